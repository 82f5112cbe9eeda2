// A text file (FASTA or reference file) read line by line, as database
// compression reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendrax {

// Reads a text file (FASTA or reference file) line by line through a large
// buffer, keeping the 64-bit offset of each line's start.
class line_reader {
 public:
  explicit line_reader(const std::string& path);
  ~line_reader();
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // The errno of a failed read, or 0.
  int readError() const { return readError_; }

  // The next line without its line end (valid until the next call), or
  // nullopt at the end of the file. offset receives the line's start.
  std::optional<std::string_view> nextLine(std::uint64_t& offset) {
    while (true) {
      const char* start = buffer_.data() + begin_;
      const char* end = buffer_.data() + end_;
      const char* newline = static_cast<const char*>(std::memchr(start, '\n', end - start));
      if (newline != nullptr || eof_) {
        if (start == end) return std::nullopt;
        const char* stop = newline ? newline : end;
        offset = bufferOffset_ + begin_;
        begin_ = static_cast<std::size_t>((newline ? newline + 1 : end) - buffer_.data());
        std::size_t length = static_cast<std::size_t>(stop - start);
        if (length > 0 && start[length - 1] == '\r') --length;
        return std::string_view(start, length);
      }
      fill();
    }
  }

 private:
  void fill();

  int fd_;
  std::vector<char> buffer_ = std::vector<char>(1 << 22);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t bufferOffset_ = 0;
  bool eof_ = false;
  int readError_ = 0;
};

}  // namespace vendrax
