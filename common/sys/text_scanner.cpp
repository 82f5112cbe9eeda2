/*
 * Keeps a stretch of the input in one buffer and slides it forward: attach or setText sizes the
 * window, moves consume characters by raising position_, and fillBelow shifts the unread rest to
 * the front and reads behind it. That one function also counts the bytes, feeds the sink and
 * applies the expected size. Once atEndOfInput_ is set, no refill reads again until the next
 * attach. setExpectedSize has to come before attach, because both the window size and the limit on
 * reads are taken from it.
 */
#include "common/sys/text_scanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/sys/file_utils.h"

namespace vendrax {

namespace {
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
}

// largestWindow_ is declared before lowWater_ and so is initialised first, which the clamp relies
// on. The window of 0 gives a one-byte buffer, so current() points at a NUL before any input is
// attached.
text_scanner::text_scanner(upload_sink* sink, std::size_t lowWater, bool firstTap, bool secondTap,
                           std::size_t largestWindow)
    : firstTap_(firstTap),
      secondTap_(secondTap),
      largestWindow_(std::max(largestWindow, kSmallestWindow)),
      lowWater_(std::clamp<std::size_t>(lowWater, 1, largestWindow_)),
      sink_(sink) {
  setWindow(0);
}

void text_scanner::setWindow(std::size_t window) {
  // The buffer is kept unless it is too small or more than about twice the need: with capacity
  // 4097, a window of 2047 reuses it and one of 2000 allocates anew.
  if (window + 1 > capacity_ || window + 1 < capacity_ / 2) {
    buffer_ = std::make_unique_for_overwrite<char[]>(window + 1);
    capacity_ = window + 1;
  }
  window_ = window;
  position_ = 0;
  dataEnd_ = 0;
  buffer_[0] = '\0';
}

std::size_t text_scanner::windowFor(std::FILE* file) const {
  std::int64_t size = expectedSize_ > 0 ? expectedSize_ : -1;
  struct stat status {};
  if (file && ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
    const off_t at = ::ftello(file);
    const std::int64_t left = std::max<std::int64_t>(status.st_size - (at > 0 ? at : 0), 0);
    // The smaller of two known lengths counts: 10,000 expected with 6,000 left in the file gives
    // 6,000.
    size = size < 0 ? left : std::min(size, left);
  }
  if (size < 0) return largestWindow_;
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(size, kSmallestWindow, static_cast<std::int64_t>(largestWindow_)));
}

text_scanner::~text_scanner() { closeOwnedFile(); }

void text_scanner::closeOwnedFile() {
  if (file_ && ownsFile_) std::fclose(file_);
  file_ = nullptr;
  ownsFile_ = false;
}

std::size_t text_scanner::read(char* buffer, std::size_t count) {
  std::size_t got = file_ ? std::fread(buffer, 1, count, file_) : 0;
  // A short count ends the input, whether it comes from end of file, a read error or having no
  // file.
  if (got < count) atEndOfInput_ = true;
  return got;
}

void text_scanner::attach(std::FILE* file, bool owns) {
  closeOwnedFile();
  file_ = file;
  ownsFile_ = owns;
  setWindow(windowFor(file));
  bytesRead_ = 0;
  atEndOfInput_ = false;
  // Needs bytesRead_ and atEndOfInput_ reset first; with the end flag still set from an earlier
  // input, nothing would be read.
  fill();
  if (unread() >= sizeof kByteOrderMark &&
      std::memcmp(current(), kByteOrderMark, sizeof kByteOrderMark) == 0)
    advance(sizeof kByteOrderMark);
}

bool text_scanner::open(const char* path, const char* mode, bool owns) {
  std::FILE* file = openFile(path, mode, true);
  if (!file) return false;
  attach(file, owns);
  return true;
}

void text_scanner::setText(const char* text, std::size_t length) {
  closeOwnedFile();
  setWindow(length);
  std::memcpy(buffer_.get(), text, length);
  buffer_[length] = '\0';
  position_ = 0;
  dataEnd_ = length;
  expectedSize_ = static_cast<std::int64_t>(length);
  bytesRead_ = expectedSize_;
  atEndOfInput_ = true;
}

void text_scanner::fill() { fillBelow(lowWater_); }

std::size_t text_scanner::fillBelow(std::size_t threshold) {
  if (atEndOfInput_) return 0;
  std::size_t unreadCount = unread();
  if (unreadCount >= threshold || unreadCount >= window_) return 0;
  std::size_t room = window_ - unreadCount;
  if (expectedSize_ > 0) {
    std::int64_t remaining = std::max<std::int64_t>(expectedSize_ - bytesRead_, 0);
    if (remaining == 0) {
      // Everything announced has come; nothing past it is read.
      atEndOfInput_ = true;
      return 0;
    }
    room = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(room), remaining));
  }
  // The two ranges can overlap, hence memmove. This shift is what invalidates pointers into the
  // window.
  std::memmove(buffer_.get(), current(), unreadCount);
  position_ = 0;
  dataEnd_ = unreadCount;
  char* start = buffer_.get() + dataEnd_;
  std::size_t got = read(start, room);
  if (got == 0 && bytesRead_ == 0) {
    // An empty input (a later empty read only ends an input that filled
    // every read before it).
    buffer_[dataEnd_] = '\0';
    if (sink_) sink_->noData();
    return 0;
  }
  // bytesRead_ is raised only after both taps, so here it is still the input offset of the chunk's
  // first byte.
  if (got > 0 && sink_ && firstTap_) sink_->copyToLastQueryFile(start, got, bytesRead_);
  if (got > 0 && sink_ && secondTap_) sink_->copyToInputFile(start, got, bytesRead_);
  bytesRead_ += static_cast<std::int64_t>(got);
  // With 1000 bytes expected and 700 delivered, the short read has set the end flag and the sink
  // is told 700 and 1000.
  if (atEndOfInput_ && expectedSize_ > 0 && expectedSize_ != bytesRead_ && sink_)
    sink_->lengthMismatch(bytesRead_, expectedSize_);
  if (expectedSize_ > 0 && bytesRead_ >= expectedSize_) atEndOfInput_ = true;
  dataEnd_ += got;
  buffer_[dataEnd_] = '\0';
  return got;
}

bool text_scanner::advance(std::int64_t n) { return move(n, true); }

bool text_scanner::advanceOver(std::int64_t n) { return move(n, false); }

// Each pass uses up at most what is held, then refills: from a full window of 10,485,760, a move
// of 25,000,000 takes two full steps and one of 4,028,480. At a NUL the position stays on it, so
// the result is still true.
bool text_scanner::move(std::int64_t n, bool stopAtNul) {
  while (n > 0) {
    fill();
    if (unread() == 0) break;
    std::size_t step = static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(unread())));
    const void* nul = stopAtNul ? std::memchr(current(), '\0', step) : nullptr;
    if (nul) {
      position_ = static_cast<const char*>(nul) - buffer_.get();
      break;
    }
    position_ += step;
    n -= static_cast<std::int64_t>(step);
  }
  fill();
  return unread() > 0;
}

bool text_scanner::advanceTo(const char* pointer) {
  const char* target = pointer ? pointer : end();
  // The distance is taken before any refill, since it survives a shift of the buffer and the
  // pointer does not. A pointer behind the position gives a negative distance and no move.
  return advance(target - current());
}

bool text_scanner::skipTo(const char* text) {
  std::string_view wanted(text ? text : "");
  if (wanted.empty()) return true;
  if (wanted.size() > window_) {
    while (advance(static_cast<std::int64_t>(unread()))) {}
    return false;
  }
  for (;;) {
    fillBelow(std::max(lowWater_, wanted.size()));
    std::string_view held(current(), unread());
    std::size_t at = held.find(wanted);
    if (at != std::string_view::npos) {
      position_ += at;
      fill();
      return true;
    }
    // Keep the tail that may begin an occurrence completed by the next read.
    std::size_t keep = std::min(held.size(), wanted.size() - 1);
    // Searching for "BEGIN" in data that ends in "xBEG" keeps those 4 characters, so that "IN"
    // from the next read completes the match.
    position_ += held.size() - keep;
    if (fillBelow(wanted.size()) == 0) {
      position_ = dataEnd_;
      fill();
      return false;
    }
  }
}

bool text_scanner::nextLine() {
  for (;;) {
    fill();
    if (unread() == 0) return false;
    std::string_view held(current(), unread());
    std::size_t at = held.find_first_of("\r\n");
    if (at != std::string_view::npos) {
      position_ += at;
      break;
    }
    position_ = dataEnd_;
  }
  // The line end may be the last character held. Without a second one in view, the LF of a split
  // CR LF would count as another line.
  fillBelow(2);
  char first = *current();
  char second = unread() > 1 ? current()[1] : '\0';
  bool pair = (first == '\r' && second == '\n') || (first == '\n' && second == '\r');
  position_ += pair ? 2 : 1;
  fill();
  return unread() > 0;
}

}  // namespace vendrax
