/*
 * Opens, refills and closes the file behind nextLine, which calls fill when the buffered bytes do
 * not settle where a line ends.
 */
#include "common/seqdb/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vendrax {

line_reader::line_reader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

line_reader::~line_reader() {
  if (fd_ >= 0) ::close(fd_);
}

void line_reader::fill() {
  // Keep the unfinished line at the front and grow the buffer for it.
  bufferOffset_ += begin_;
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  // The move shifted the bytes, so remembered line-end indexes no longer hold.
  newlineAt_ = carriageReturnAt_ = kUnknown;
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
  // A failed read also ends the file; only readError tells it apart.
  if (got < 0) readError_ = errno;
  if (got <= 0) eof_ = true;
  else end_ += static_cast<std::size_t>(got);
}

}  // namespace vendrax
