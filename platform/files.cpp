#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"

namespace platform {

static std::string stat_path(std::string_view path) {
  std::string p = to_native_path(path);
  if (p.size() == 2 && p[1] == ':') p += '/';
  return p;
}

bool file_exists(std::string_view path) {
  struct stat st;
  return ::stat(stat_path(path).c_str(), &st) == 0;
}

bool is_directory(std::string_view path) {
  struct stat st;
  return ::stat(stat_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::time_t> file_mtime(std::string_view path) {
  struct stat st;
  if (::stat(stat_path(path).c_str(), &st) != 0) return std::nullopt;
  return st.st_mtime;
}

std::optional<std::int64_t> file_size(std::string_view path) {
  struct stat st;
  if (::stat(stat_path(path).c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

dir_search::~dir_search() { close(); }

void dir_search::set(std::string_view folder, std::string_view pattern) {
  close();
  folder_ = to_native_path(folder);
  if (folder_.empty()) folder_ = ".";
  pattern_ = pattern.empty() ? "*" : std::string(pattern);
}

bool dir_search::next(std::string& name) {
  if (!started_) {
    started_ = true;
    dir_ = ::opendir(folder_.c_str());
  }
  if (!dir_) return false;
  while (struct dirent* e = ::readdir(dir_)) {
    if (::fnmatch(pattern_.c_str(), e->d_name, 0) == 0) {
      name = e->d_name;
      return true;
    }
  }
  return false;
}

void dir_search::close() {
  if (dir_) ::closedir(dir_);
  dir_ = nullptr;
  started_ = false;
}

atomic_file::atomic_file(std::string_view target, mode_t mode) : target_(to_native_path(target)) {
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string templ = target_ + ".tmpXXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) return;
  temp_.assign(buf.data());
  ::fchmod(fd, mode);
  fp_ = ::fdopen(fd, "w");
  if (!fp_) {
    int saved = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    temp_.clear();
    errno = saved;
  }
}

atomic_file::~atomic_file() {
  if (fp_) {
    int saved = errno;
    std::fclose(fp_);
    ::unlink(temp_.c_str());
    errno = saved;
  }
}

bool atomic_file::commit() {
  if (!fp_) return false;
  bool ok = std::fflush(fp_) == 0 && !std::ferror(fp_) && ::fsync(::fileno(fp_)) == 0;
  int saved = errno;
  ok = (std::fclose(fp_) == 0) && ok;
  fp_ = nullptr;
  if (ok && ::rename(temp_.c_str(), target_.c_str()) == 0) return true;
  if (!ok) saved = saved ? saved : EIO; else saved = errno;
  ::unlink(temp_.c_str());
  errno = saved;
  return false;
}

bool write_file_atomically(std::string_view path, std::string_view content, mode_t mode) {
  atomic_file file(path, mode);
  if (!file.is_open()) return false;
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), file.get()) != content.size())
    return false;
  return file.commit();
}

bool set_group_access(std::string_view path, std::string_view group, mode_t mode) {
  std::string p = to_native_path(path);
  if (!group.empty()) {
    std::string g(group);
    std::vector<char> buf(16384);
    struct group grp, *found = nullptr;
    if (::getgrnam_r(g.c_str(), &grp, buf.data(), buf.size(), &found) != 0 || !found) {
      errno = ENOENT;
      return false;
    }
    if (::chown(p.c_str(), static_cast<uid_t>(-1), found->gr_gid) != 0) return false;
  }
  return ::chmod(p.c_str(), mode & ~static_cast<mode_t>(S_IWOTH)) == 0;
}

bool make_folders(std::string_view path, mode_t mode) {
  std::string p = to_native_path(path);
  if (p.empty()) return false;
  for (std::size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
  }
  return is_directory(p);
}

}  // namespace platform
