// Writing the results file and its temporary section files line by line:
// every line written is counted, because the file's index gives absolute
// line numbers, and a CR or LF inside a written value is escaped so that a
// value can never start a new line or a new section.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vendrax {

// One open file with the number of lines written to it. The first failed
// write is remembered (its errno and step) and every later write is skipped.
// Every write, the sync and the close go through platform/written_files.h.
class line_file {
 public:
  line_file() = default;
  line_file(const line_file&) = delete;
  line_file& operator=(const line_file&) = delete;
  ~line_file() { abandon(); }

  // Creates (or truncates) the file readable and writable by owner and
  // group only; never follows a symbolic link at the last component. With
  // exclusive, fails when the file exists. False with errno set on failure.
  bool create(const std::string& path, bool exclusive);
  // Opens the file for appending, creating it as create does.
  bool openForAppend(const std::string& path);
  // Writes to a descriptor opened elsewhere (taken over: closed with the
  // file); path names it in messages. False (errno kept) for -1.
  bool adopt(int fd, const std::string& path);
  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // One line: the text with CR and LF escaped, then a line end.
  void line(std::string_view text);
  // printf-formatted line (the format holds no line end).
  void linef(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A text copied character by character, every run of CR and LF written as
  // one line end and counted; with finalLineEnd, a line end closes the text
  // when it does not end with one.
  void textBlock(std::string_view text, bool finalLineEnd);
  // Appends the rest of an open file's bytes (holding lines lines) in
  // chunks of the buffer's size. False when it cannot be read (errno set).
  bool append(int fd, int lines, std::string& buffer);

  // Flushes, syncs to disk and closes; false (errno set) when any write,
  // the flush, the sync or the close failed.
  bool close();
  // Closes without caring for errors (the file is to be removed).
  void abandon();

  int lines = 0;
  int error() const { return error_; }
  // What failed first: "write", "sync", "close", or "read" for the file
  // append reads (empty while nothing has).
  const char* failedStep() const { return failedStep_; }

 private:
  bool openWith(const std::string& path, int mode);
  void put(std::string_view bytes);
  // Remembers errno as the failure of step, unless one came before.
  void fail(const char* step);
  std::FILE* file_ = nullptr;  // writes through platform/written_files.h
  int fd_ = -1;                // file_'s descriptor, for the sync
  std::string path_;
  int error_ = 0;
  const char* failedStep_ = "";
};

// printf into a std::string (appended).
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text between double quotes, every double quote inside doubled.
std::string quoted(std::string_view text);
// CR becomes "\r" and LF "\n" (two characters each); other bytes unchanged.
std::string escapeLineBreaks(std::string_view text);
// The bytes text takes in a line as written: escapeLineBreaks(text).size().
std::size_t writtenSize(std::string_view text);

}  // namespace vendrax
