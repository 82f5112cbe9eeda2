#include "platform/pinned_files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "platform/paths.h"

namespace platform {

namespace {

struct pinned_file {
  bool read = false;  // the first read was made
  file_access access;
  int error = 0;  // errno of a first read that found no bytes
  std::string bytes;
};

struct pinned_store {
  std::mutex mutex;
  std::map<std::string, pinned_file> files;
};

pinned_store& store() {
  static pinned_store* pins = new pinned_store;  // never destroyed: a thread may read while the process ends
  return *pins;
}

std::string keyOf(std::string_view path) {
  return std::filesystem::path(to_native_path(path)).lexically_normal().string();
}

// The pinned file of the path, read now when this is its first read; null
// when the path is not pinned. Called with the store's lock held.
const pinned_file* pinnedFile(std::string_view path) {
  auto found = store().files.find(keyOf(path));
  if (found == store().files.end()) return nullptr;
  pinned_file& file = found->second;
  if (!file.read) {
    errno = 0;
    file.access = read_whole_file_on_disk(path, kMaxPinnedFileSize, file.bytes);
    file.error = file.access.state == file_state::absent ? ENOENT : errno != 0 ? errno : EIO;
    file.read = true;
  }
  return &file;
}

// A descriptor open for reading on a copy of the bytes, at their start.
int openOnBytes(const std::string& bytes) {
  const int fd = ::memfd_create("pinned", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void pin_on_first_read(std::string_view path) {
  const std::lock_guard<std::mutex> lock(store().mutex);
  store().files.try_emplace(keyOf(path));
}

void pin_bytes(std::string_view path, std::string bytes) {
  const std::lock_guard<std::mutex> lock(store().mutex);
  pinned_file& file = store().files[keyOf(path)];
  file = pinned_file{true, {file_state::readable, {}}, 0, std::move(bytes)};
}

void forget_pinned_files() {
  const std::lock_guard<std::mutex> lock(store().mutex);
  store().files.clear();
}

std::optional<file_access> open_pinned(std::string_view path, int& fd) {
  fd = -1;
  const std::lock_guard<std::mutex> lock(store().mutex);
  const pinned_file* file = pinnedFile(path);
  if (file == nullptr) return std::nullopt;
  if (file->access.state != file_state::readable) {
    errno = file->error;
    return file->access;
  }
  fd = openOnBytes(file->bytes);
  if (fd < 0) return file_access{file_state::unreadable, "cannot be read from memory: " + std::string(std::strerror(errno))};
  return file->access;
}

std::optional<file_access> read_pinned(std::string_view path, std::string& bytes) {
  bytes.clear();
  const std::lock_guard<std::mutex> lock(store().mutex);
  const pinned_file* file = pinnedFile(path);
  if (file == nullptr) return std::nullopt;
  if (file->access.state == file_state::readable) bytes = file->bytes;
  errno = file->error;
  return file->access;
}

std::optional<std::FILE*> open_pinned_stream(std::string_view path, const char* mode) {
  if (mode == nullptr || mode[0] != 'r' || std::strchr(mode, '+') != nullptr) return std::nullopt;
  int fd = -1;
  if (!open_pinned(path, fd)) return std::nullopt;
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, "r");
  if (stream == nullptr) ::close(fd);
  return stream;
}

}  // namespace platform
