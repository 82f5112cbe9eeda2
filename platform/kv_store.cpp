/*
 * Keeps key, name and value triples as tab-separated lines of one text file, with no entries held
 * in memory between calls. Lookups load the file without the lock, relying on writers to replace
 * it by rename. Setting and removing each hand a lambda to one shared routine, which locks, loads,
 * applies the lambda and writes back only when it reports a change.
 */
#include "platform/kv_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/locks.h"

namespace platform {

namespace {

constexpr int kLockWaitMs = 10000;

// The explicit length 4 puts NUL in the set; without it the string would end before that
// character.
bool clean(const std::string& text) { return text.find_first_of(std::string("\t\r\n\0", 4)) == std::string::npos; }

// Case-insensitive equality: keys and names match in any case, as the
// settings they stand in for do.
bool same(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

int kv_store::load(std::vector<entry>& entries) const {
  entries.clear();
  std::ifstream in(path_, std::ios::binary);
  if (!in) return errno == ENOENT ? 0 : errno;
  std::string line;
  while (std::getline(in, line)) {
    std::size_t a = line.find('\t');
    std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;  // not written by us
    // For K, tab, N, tab, V the tabs sit at 1 and 3, so the parts are substr(0, 1), substr(2, 1)
    // and substr(4).
    entries.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return 0;
}

bool kv_store::get(const std::string& key, const std::string& name, std::string& value) const {
  std::vector<entry> entries;
  if (load(entries) != 0) return false;
  for (const entry& e : entries)
    if (same(e.key, key) && same(e.name, name)) {
      value = e.value;
      return true;
    }
  return false;
}

template <class Change>
int kv_store::change(Change apply) {
  // The lock is on a file of its own because a save renames a new file over path_: a lock on the
  // replaced file would not hold off a writer that opens the new one.
  int lock = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return errno;
  int rc = lock_region(lock, 0, 1, kLockWaitMs);
  if (rc == 0) {
    std::vector<entry> entries;
    rc = load(entries);
    if (rc == 0 && apply(entries)) {
      std::ostringstream out;
      for (const entry& e : entries) out << e.key << '\t' << e.name << '\t' << e.value << '\n';
      if (!write_file_atomically(path_, out.str(), 0600)) rc = errno;
    }
  }
  ::close(lock);  // drops the lock
  return rc;
}

int kv_store::set(const std::string& key, const std::string& name, const std::string& value) {
  // An empty value is accepted; an empty key or name is not.
  if (!clean(key) || !clean(name) || !clean(value) || key.empty() || name.empty()) return EINVAL;
  return change([&](std::vector<entry>& entries) {
    for (entry& e : entries)
      if (same(e.key, key) && same(e.name, name)) {
        // Storing the value already held returns false, so the file is not rewritten.
        if (e.value == value) return false;
        e.value = value;
        return true;
      }
    entries.push_back({key, name, value});
    return true;
  });
}

int kv_store::remove(const std::string& key, const std::string& name) {
  return change([&](std::vector<entry>& entries) {
    std::size_t before = entries.size();
    std::erase_if(entries, [&](const entry& e) { return same(e.key, key) && same(e.name, name); });
    // Removing a name that is not there leaves the size equal, skips the write and returns 0.
    return entries.size() != before;
  });
}

int kv_store::remove_key(const std::string& key) {
  return change([&](std::vector<entry>& entries) {
    std::size_t before = entries.size();
    std::erase_if(entries, [&](const entry& e) { return same(e.key, key); });
    return entries.size() != before;
  });
}

}  // namespace platform
