// Sliding-window reader over a large text (an uploaded peak list, a query
// file). The user moves forward by characters, to a pointer, to the next
// occurrence of a text or past the next line end; the scanner refills its
// window from the source as the position nears the end of the data held, so
// that it never holds more than 10,485,760 unread characters plus a
// terminating NUL. Large moves read the input once, window by window.
//
// The characters from current() up to end() are valid and followed by a NUL.
// Pointers into the window stay valid until the next move or fill, which may
// shift the unread characters to the start of the buffer. The window is
// sized to the input where its length is known (the expected size, or what
// is left of a regular file; at least 4 KB) and is never cleared, so a
// short input costs a short window.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace vendrax {

// Told by the scanner about the data it reads (implemented by the upload
// reader of the request front end).
class upload_sink {
 public:
  virtual ~upload_sink() = default;
  // A read brought no bytes.
  virtual void noData() = 0;
  // The first and second data taps: each chunk read, with the input offset
  // of its first byte (each called only when its switch is on).
  virtual void copyToLastQueryFile(const char* data, std::size_t count, std::int64_t offset) = 0;
  virtual void copyToInputFile(const char* data, std::size_t count, std::int64_t offset) = 0;
  // The input ended with a size other than the expected one.
  virtual void lengthMismatch(std::int64_t bytesRead, std::int64_t expectedSize) = 0;
};

class text_scanner {
 public:
  static constexpr std::size_t kWindow = 0xA00000;  // 10,485,760 characters
  static constexpr std::size_t kSmallestWindow = 0x1000;

  // sink may be null. lowWater: a move refills only when fewer than this
  // many unread characters remain (taken as 1 to the largest window).
  // largestWindow: the most unread characters a file's window holds (taken
  // as at least kSmallestWindow); tests give a small one to cross window
  // boundaries with short inputs.
  text_scanner(upload_sink* sink, std::size_t lowWater, bool firstTap, bool secondTap,
               std::size_t largestWindow = kWindow);
  text_scanner(const text_scanner&) = delete;
  text_scanner& operator=(const text_scanner&) = delete;
  virtual ~text_scanner();

  // Reads up to count bytes from the attached FILE; fewer than asked sets
  // the at-end-of-input flag. Users may read from another source instead.
  virtual std::size_t read(char* buffer, std::size_t count);

  // Closes a previously owned file, sizes and empties the window, resets the
  // position and the bytes read (the expected size stays), fills, and skips
  // a UTF-8 byte-order mark at the start.
  void attach(std::FILE* file, bool owns);
  // Opens the file with openFile (message 12 when it fails) and attaches it.
  bool open(const char* path, const char* mode, bool owns);
  // Scans a text in memory: a copy of length characters, expected size =
  // length, at the end of input. A text longer than the window gets a
  // buffer of its size.
  void setText(const char* text, std::size_t length);

  // Refills when fewer than the low-water mark of unread characters remain
  // and the input has not ended. Called by every move.
  void fill();
  void refill() { fill(); }
  // Fills until at least count characters (at most the window) are unread
  // or the input has ended: for a reader that must see further ahead than
  // the low-water mark.
  void fillAhead(std::size_t count) { fillBelow(std::min(count, window_)); }

  // Moves forward n characters (n <= 0: no move), refilling as needed and
  // stopping early at a NUL. True when unread text remains.
  bool advance(std::int64_t n);
  // The same without the stop at a NUL: for binary input such as a posted
  // request body, whose NUL bytes are data.
  bool advanceOver(std::int64_t n);
  // Moves to a pointer into the window (null: to the end of the data held).
  bool advanceTo(const char* pointer);
  // Moves to the first character of the next occurrence of text at or after
  // the position; also across window boundaries. An empty text does not
  // move. False when the input ends first (the position is then at the end).
  bool skipTo(const char* text);
  // Moves past the next line end: "\r\n" and "\n\r" count as one, any other
  // CR or LF alone. False when no unread text remains after it.
  bool nextLine();

  const char* current() const { return buffer_.get() + position_; }
  char* current() { return buffer_.get() + position_; }
  const char* end() const { return buffer_.get() + dataEnd_; }
  std::size_t position() const { return position_; }
  std::size_t dataEnd() const { return dataEnd_; }
  std::size_t unread() const { return dataEnd_ - position_; }
  bool atEndOfInput() const { return atEndOfInput_; }
  std::int64_t bytesRead() const { return bytesRead_; }
  std::int64_t expectedSize() const { return expectedSize_; }
  // 0: not known. Set before attach to bound the reads.
  void setExpectedSize(std::int64_t size) { expectedSize_ = size; }
  std::FILE* file() const { return file_; }

 protected:
  // Marks the input as ended (for sources that read otherwise).
  void setAtEndOfInput() { atEndOfInput_ = true; }

 private:
  // fill with a threshold: reads when fewer than threshold characters are
  // unread. Returns the number of bytes read.
  std::size_t fillBelow(std::size_t threshold);
  bool move(std::int64_t n, bool stopAtNul);
  void closeOwnedFile();

  // Empties the window and makes it hold up to window characters and the
  // NUL after them.
  void setWindow(std::size_t window);
  // The window for reading the file: the largest window unless the input's
  // length is known.
  std::size_t windowFor(std::FILE* file) const;

  std::unique_ptr<char[]> buffer_;  // capacity_ bytes, uninitialised beyond dataEnd_
  std::size_t capacity_ = 0;
  std::size_t window_ = 0;  // unread characters held at most
  std::size_t position_ = 0;
  std::size_t dataEnd_ = 0;
  std::int64_t expectedSize_ = 0;
  std::int64_t bytesRead_ = 0;
  bool atEndOfInput_ = false;
  bool firstTap_;
  bool secondTap_;
  std::size_t largestWindow_;
  std::size_t lowWater_;
  upload_sink* sink_;
  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
};

}  // namespace vendrax
