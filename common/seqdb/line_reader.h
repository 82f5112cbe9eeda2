// A text file (FASTA or reference file) read line by line, as database
// compression reads it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendrax {

// The first line end (LF or CR) of the text, or null when it holds none.
inline const char* findLineEnd(const char* text, std::size_t length) {
  const char* newline = static_cast<const char*>(std::memchr(text, '\n', length));
  const std::size_t before = newline ? static_cast<std::size_t>(newline - text) : length;
  const char* carriageReturn = static_cast<const char*>(std::memchr(text, '\r', before));
  return carriageReturn ? carriageReturn : newline;
}

// Reads a text file (FASTA or reference file) line by line through a large
// buffer, keeping the 64-bit offset of each line's start.
class line_reader {
 public:
  explicit line_reader(const std::string& path);
  ~line_reader();
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // The descriptor of the open file, or -1.
  int descriptor() const { return fd_; }
  // The errno of a failed read, or 0.
  int readError() const { return readError_; }

  // The next line without its line end (valid until the next call), or
  // nullopt at the end of the file. offset receives the line's start. A
  // line ends at LF, CR LF or CR alone, as the programs that write FASTA
  // files end them.
  std::optional<std::string_view> nextLine(std::uint64_t& offset) {
    while (true) {
      const std::size_t stop = std::min(nextIndexOf('\n', newlineAt_), nextIndexOf('\r', carriageReturnAt_));
      const char* start = buffer_.data() + begin_;
      const char* end = buffer_.data() + end_;
      // A CR last in the buffer may be the first half of a CR LF.
      if (stop < end_ && (stop + 1 < end_ || buffer_[stop] == '\n' || eof_)) {
        const char* next = buffer_.data() + stop + 1;
        if (buffer_[stop] == '\r' && next < end && *next == '\n') ++next;
        return take(start, buffer_.data() + stop, next, offset);
      }
      if (eof_) {
        if (start == end) return std::nullopt;
        return take(start, end, end, offset);
      }
      fill();
    }
  }

  // How many lines nextLine has given: the number of the last one, from 1.
  std::uint64_t lineNumber() const { return lineNumber_; }

 private:
  void fill();
  // The index of the first c from begin_ on (end_ when there is none),
  // remembered in cached until begin_ passes it or the buffer is filled, so
  // that a file with one kind of line end is not searched to the buffer's
  // end for the other kind at every line.
  std::size_t nextIndexOf(char c, std::size_t& cached) {
    if (cached == kUnknown || cached < begin_) {
      const void* at = std::memchr(buffer_.data() + begin_, c, end_ - begin_);
      cached = at ? static_cast<std::size_t>(static_cast<const char*>(at) - buffer_.data()) : end_;
    }
    return cached;
  }
  std::string_view take(const char* start, const char* stop, const char* next, std::uint64_t& offset) {
    offset = bufferOffset_ + begin_;
    begin_ = static_cast<std::size_t>(next - buffer_.data());
    ++lineNumber_;
    return std::string_view(start, static_cast<std::size_t>(stop - start));
  }

  int fd_;
  std::vector<char> buffer_ = std::vector<char>(1 << 22);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t bufferOffset_ = 0;
  bool eof_ = false;
  int readError_ = 0;
  std::uint64_t lineNumber_ = 0;
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  std::size_t newlineAt_ = kUnknown;
  std::size_t carriageReturnAt_ = kUnknown;
};

}  // namespace vendrax
