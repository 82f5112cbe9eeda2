/*
 * Builds text and writes it to a file through a buffered stream while counting the lines. Opening
 * by path or adopting a descriptor resets the count and the error state. Text then goes through
 * one write routine that does nothing once a step has failed, so callers can write on unchecked
 * and learn the outcome from close.
 */
#include "nph_tolvex/results/results_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/written_files.h"

namespace vendrax {

namespace {

// Formats into a stack buffer first and goes to the heap only when the result needs it: 511
// characters still fit, 512 do not. The first pass uses a copy because it consumes its argument
// list, and the second pass needs args intact.
std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

}  // namespace

void appendf(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  out += vformat(format, args);
  va_end(args);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Must stay in step with escapeLineBreaks: "a\r\nb" holds 4 bytes and counts as 6.
std::size_t writtenSize(std::string_view text) {
  return text.size() + static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
                                                               [](char c) { return c == '\r' || c == '\n'; }));
}

std::string escapeLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

bool line_file::create(const std::string& path, bool exclusive) {
  return openWith(path, exclusive ? O_EXCL : O_TRUNC);
}

bool line_file::openForAppend(const std::string& path) { return openWith(path, O_APPEND); }

bool line_file::openWith(const std::string& path, int mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | mode;
  const int fd = ::open(path.c_str(), flags, 0660);
  // The mode given to open is narrowed by the umask; the file is meant for
  // the product's group as well.
  if (fd >= 0) ::fchmod(fd, 0660);
  return adopt(fd, path);
}

bool line_file::adopt(int fd, const std::string& path) {
  abandon();
  error_ = 0;
  failedStep_ = "";
  lines = 0;
  path_ = path;
  if (fd < 0) return false;
  file_ = platform::open_written_stream(fd, "w");
  fd_ = file_ ? fd : -1;
  return file_ != nullptr;
}

void line_file::put(std::string_view bytes) {
  if (!file_ || error_ || bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("write");
}

void line_file::line(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos)
    put(escapeLineBreaks(text));
  else
    put(text);
  put("\n");
  ++lines;
}

void line_file::linef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  line(text);
}

void line_file::textBlock(std::string_view text, bool finalLineEnd) {
  // A break is held back until the next character or the end of the text, so "a\r\n\r\nb" gives
  // "a\nb" and adds one line. Empty text writes nothing.
  std::string out;
  bool inBreak = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      inBreak = true;
      continue;
    }
    if (inBreak) {
      out += '\n';
      ++lines;
      inBreak = false;
    }
    out += c;
  }
  if (inBreak || (finalLineEnd && !out.empty() && out.back() != '\n')) {
    out += '\n';
    ++lines;
  }
  put(out);
}

// The buffer must not be empty: a read of zero bytes counts as the end of the file. The count is
// taken from the caller, not checked against the bytes.
bool line_file::append(int fd, int count, std::string& buffer) {
  if (fd < 0) {
    // A failed open's result can be passed straight in, and its errno is kept as the reason.
    if (!errno) errno = EBADF;
    fail("read");
    return false;
  }
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read");
    if (n <= 0) break;
    put(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  lines += count;
  return error_ == 0;
}

void line_file::fail(const char* step) {
  if (error_) return;
  // A nonzero error_ marks the file as failed, so a zero errno is stored as EIO.
  error_ = errno ? errno : EIO;
  failedStep_ = step;
}

bool line_file::close() {
  if (!file_) return error_ == 0;
  // Flushed first, since the sync reaches only what has left the stream's buffer, and synced
  // before fclose ends the descriptor.
  if (std::fflush(file_) != 0) fail("write");
  if (!error_ && !platform::sync_file(fd_)) fail("sync");
  if (std::fclose(file_) != 0) fail("close");
  file_ = nullptr;
  fd_ = -1;
  // The later steps may have changed errno, so the first failure's value is put back.
  if (error_) errno = error_;
  return error_ == 0;
}

void line_file::abandon() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  fd_ = -1;
}

}  // namespace vendrax
