// The exception family of the installer support library. Installer code
// reports every failure by throwing; the PAL classes carry the line and file
// of the throw and make their message text on demand. Every class is
// copyable, as throwing by value requires.
#pragma once

#include <string>

namespace PAL {

class Exception {
 public:
  Exception(int line, const char* file) : line_(line), file_(file) {}
  virtual ~Exception() = default;
  virtual std::u16string GetMessage() const = 0;

  int GetLine() const { return line_; }
  const char* GetFile() const { return file_; }

 private:
  int line_;
  const char* file_;
};

// "Assert Failure: " followed by the expression.
class AssertFailure : public Exception {
 public:
  AssertFailure(std::u16string expression, int line, const char* file)
      : Exception(line, file), expression_(std::move(expression)) {}
  std::u16string GetMessage() const override { return u"Assert Failure: " + expression_; }

 private:
  std::u16string expression_;
};

// A failure at an offset of converted text.
class StrErrorBase : public Exception {
 public:
  StrErrorBase(unsigned offset, int line, const char* file) : Exception(line, file), offset_(offset) {}
  unsigned GetOffset() const { return offset_; }

 private:
  unsigned offset_;
};

// A number or flag that could not be read from text: reason 1 "Invalid
// input", 2 "Parsing of input incomplete".
class StrCvtError : public StrErrorBase {
 public:
  enum Reason { kNoError = 0, kInvalidInput = 1, kIncomplete = 2 };
  StrCvtError(int reason, int line, const char* file) : StrErrorBase(0, line, file), reason_(reason) {}
  int GetReason() const { return reason_; }
  std::u16string GetMessage() const override;

 private:
  int reason_;
};

// Text that cannot be converted between UTF-8 and UTF-16: reason 1 "Input
// buffer exhausted" (the text ends inside a sequence), 2 "Character sequence
// invalid or has no mapping"; the offset is that of the failing sequence in
// the input, in input units.
class StrCodeCvtError : public StrErrorBase {
 public:
  enum Reason { kNoError = 0, kInputExhausted = 1, kInvalidSequence = 2 };
  StrCodeCvtError(unsigned offset, int reason, int line, const char* file)
      : StrErrorBase(offset, line, file), reason_(reason) {}
  int GetReason() const { return reason_; }
  std::u16string GetMessage() const override;

 private:
  int reason_;
};

}  // namespace PAL
