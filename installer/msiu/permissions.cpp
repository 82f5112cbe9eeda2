/*
 * Turns a list of access entries into group ownership and mode bits for an object and, if asked,
 * the tree below it. ApplyDacl runs in fixed phases: Collect records the present rights, each
 * trustee is resolved to a group or to the other users, Apply computes new rights in memory, and
 * only then are they written. A refused or unknown trustee therefore stops the call with nothing
 * changed, while a failed write leaves the items before it changed.
 */
#include "installer/msiu/permissions.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <locale>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/msiu/msi_error.h"
#include "installer/pal/string.h"
#include "installer/pal/utf.h"
#include "platform/paths.h"

namespace msiu {

namespace {

constexpr unsigned kRead = 0x1 | 0x80000000u;
constexpr unsigned kWrite = 0x2 | 0x4 | 0x10000 | 0x40000 | 0x80000 | 0x40000000u;
constexpr unsigned kExecute = 0x20 | 0x20000000u;
constexpr unsigned kAll = 0x10000000u;

// An object's rights: its group and mode.
struct Rights {
  gid_t group;
  mode_t mode;
  bool operator==(const Rights&) const = default;
};

struct Item {
  std::string path;
  bool folder;
  Rights before;
  Rights after;
};

// An entry resolved: the group (or the other users), the bits 0-7.
struct Resolved {
  bool others;
  gid_t group;
  mode_t bits;
  int mode;
  unsigned inheritance;
};

bool IsBroadTrustee(const std::u16string& trustee) {
  std::u16string name = PAL::ToLower(trustee, std::locale::classic());
  const std::u16string builtin = u"builtin\\";
  if (name.compare(0, builtin.size(), builtin) == 0) name.erase(0, builtin.size());
  return name == u"everyone" || name == u"users" || name == u"authenticated users" || name == u"guests";
}

// One bit of a mask is enough to set its digit. kFileGenericReadExecute, 0x1200A9, contains 0x1
// and 0x20 and none of the write bits, which gives 4 + 1 = 5; kFileGenericWrite gives 2 and
// kFileAllAccess 7.
mode_t BitsOf(unsigned permissions) {
  const bool all = (permissions & kAll) != 0;
  return ((all || (permissions & kRead)) ? 4 : 0) | ((all || (permissions & kWrite)) ? 2 : 0) |
         ((all || (permissions & kExecute)) ? 1 : 0);
}

Rights Apply(Rights rights, const Resolved& entry, bool folder) {
  mode_t bits = entry.bits;
  // For a file with mode 0640 the owner has no execute bit, so an entry of 5 is reduced to 4 and
  // does not make the file runnable.
  if (!folder && (rights.mode & S_IXUSR) == 0) bits &= ~mode_t{1};
  const int shift = entry.others ? 0 : 3;
  const mode_t mask = mode_t{7} << shift;
  // An object has one group only. If the entry names another, the old group's bits do not count:
  // granting 7 to a new group on a folder with 0750 gives 0770 plus the set-group-id bit.
  const bool sameGroup = entry.others || rights.group == entry.group;
  const mode_t current = sameGroup ? (rights.mode & mask) : 0;
  mode_t next = current;
  switch (entry.mode) {
    case kGrantAccess: next = current | (bits << shift); break;
    case kSetAccess: next = bits << shift; break;
    case kDenyAccess: next = current & ~(bits << shift); break;
    case kRevokeAccess: next = 0; break;
  }
  // The named group has no bits on this object, so there is nothing to take away, and the present
  // group must keep its own.
  if (!sameGroup && (entry.mode == kDenyAccess || entry.mode == kRevokeAccess)) return rights;
  rights.mode = (rights.mode & ~mask) | next;
  if (!entry.others && (entry.mode == kGrantAccess || entry.mode == kSetAccess)) {
    rights.group = entry.group;
    if (folder) rights.mode |= S_ISGID;
  }
  return rights;
}

bool Applies(const Resolved& entry, bool top, bool folder) {
  if (top) return true;
  return folder ? (entry.inheritance & kContainerInherit) != 0 : (entry.inheritance & kObjectInherit) != 0;
}

// The object and, when an entry is inherited, everything below it (no
// symbolic link followed); false with errno set when one cannot be read.
bool Collect(const std::string& path, bool descend, std::vector<Item>& items) {
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) return false;
  // A link is left out without an error. If the named object itself is a link, items stays empty,
  // and ApplyDacl treats that as a failure.
  if (S_ISLNK(status.st_mode)) return true;
  const bool folder = S_ISDIR(status.st_mode);
  const Rights rights{status.st_gid, status.st_mode & 07777};
  // The named object is pushed first, and ApplyDacl relies on index 0 being it. Both copies start
  // from the present rights, so they differ only through entries.
  items.push_back({path, folder, rights, rights});
  if (!folder || !descend) return true;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> closeDir(dir, ::closedir);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names)
    if (!Collect(path + "/" + name, true, items)) return false;
  return true;
}

}  // namespace

bool ApplyDacl(const std::u16string& objectName, int objectType, const ExplicitAccessList& list,
               bool skipIfUnchanged) {
  const std::string path = platform::to_native_path(PAL::ToNarrow(objectName));
  bool inherits = false;
  for (const ExplicitAccess& entry : list.Entries()) inherits |= (entry.inheritance & 3) != 0;
  std::vector<Item> items;
  if (objectType != kSeFileObject)
    ThrowError(PAL::HResultFromWin32(PAL::kErrorInvalidParameter), u"Failed to retrieve DACL for: %s", objectName);
  if (!Collect(path, inherits, items) || items.empty())
    ThrowError(PAL::HResultFromWin32(PAL::Win32ErrorFromErrno(items.empty() && errno == 0 ? ENOENT : errno)),
               u"Failed to retrieve DACL for: %s", objectName);

  std::vector<Resolved> resolved;
  for (const ExplicitAccess& entry : list.Entries()) {
    const mode_t bits = BitsOf(entry.permissions);
    if (IsBroadTrustee(entry.trustee)) {
      // Tests the mapped bits, so rights such as DELETE or WRITE_DAC count as writing too. Denying
      // and revoking pass, because they only remove bits.
      if ((bits & 2) != 0 && (entry.mode == kGrantAccess || entry.mode == kSetAccess))
        ThrowError(PAL::kE_ACCESSDENIED, u"Refusing to grant write access to \"%s\" on: %s", entry.trustee,
                   objectName);
      resolved.push_back({true, 0, bits, entry.mode, entry.inheritance});
      continue;
    }
    const group* found = ::getgrnam(PAL::ToNarrow(entry.trustee).c_str());
    if (found == nullptr)
      ThrowError(PAL::HResultFromWin32(PAL::kErrorNoneMapped), u"Failed to set entries in DACL for: %s", objectName);
    resolved.push_back({false, found->gr_gid, bits, entry.mode, entry.inheritance});
  }

  bool changed = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Entries work in list order, each on the result of the one before: granting 7 and then
    // denying 2 leaves 5, while the reverse order leaves 7.
    for (const Resolved& entry : resolved)
      if (Applies(entry, i == 0, items[i].folder)) items[i].after = Apply(items[i].after, entry, items[i].folder);
    changed |= !(items[i].after == items[i].before);
  }
  if (skipIfUnchanged && !changed) return false;

  for (const Item& item : items) {
    // chown comes first because it may clear the set-group-id bit, which chmod then sets again.
    // The owner argument -1 leaves the owner as it is.
    const bool ok = (item.after.group == item.before.group || ::chown(item.path.c_str(), -1, item.after.group) == 0) &&
                    ::chmod(item.path.c_str(), item.after.mode) == 0;
    if (!ok)
      ThrowError(PAL::HResultFromWin32(PAL::Win32ErrorFromErrno(errno)), u"Failed to apply new DACL to: %s",
                 objectName);
  }
  return true;
}

}  // namespace msiu
