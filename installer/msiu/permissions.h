// Access rights of folders and files, kept as Unix group ownership and mode
// bits in place of access control lists.
//
// An entry names a trustee, rights, an access mode and inheritance:
// - A trustee is a Unix group, which the object then belongs to; or one of
//   the broad trustees "Everyone", "Users", "Authenticated Users" and
//   "Guests" (any case, optionally after "BUILTIN\"), which stand for the
//   mode bits of all other users. A broad trustee may be granted reading
//   and running only: an entry that would let everyone, users or guests
//   write (or take full control) is refused, so that no object becomes
//   writable by all.
// - Rights map onto read, write and execute: reading (FILE_READ_DATA,
//   GENERIC_READ), writing (FILE_WRITE_DATA, FILE_APPEND_DATA, DELETE,
//   WRITE_DAC, WRITE_OWNER, GENERIC_WRITE), running or entering
//   (FILE_EXECUTE, GENERIC_EXECUTE); GENERIC_ALL is all three. A file gets
//   the execute bit only when its owner may run it.
// - Modes: GRANT adds the bits, SET replaces them, DENY removes them,
//   REVOKE removes all of the trustee's bits.
// - Inheritance: with the object-inherit bit (1) the entry also applies to
//   every file below a folder, with the container-inherit bit (2) to every
//   folder below it. Symbolic links are never followed.
// A folder granted to a group gets the set-group-id bit, so that what is
// created in it later belongs to the group too.
#pragma once

#include <string>
#include <vector>

namespace msiu {

inline constexpr unsigned kFileGenericReadExecute = 0x1200A9;
inline constexpr unsigned kFileGenericWrite = 0x120116;
inline constexpr unsigned kFileAllAccess = 0x1F01FF;
inline constexpr int kGrantAccess = 1;
inline constexpr int kSetAccess = 2;
inline constexpr int kDenyAccess = 3;
inline constexpr int kRevokeAccess = 4;
inline constexpr unsigned kObjectInherit = 1;
inline constexpr unsigned kContainerInherit = 2;
inline constexpr unsigned kSubContainersAndObjectsInherit = 3;
inline constexpr int kSeFileObject = 1;

struct ExplicitAccess {
  std::u16string trustee;
  unsigned permissions;
  int mode;
  unsigned inheritance;
};

class ExplicitAccessList {
 public:
  void Add(const std::u16string& trustee, unsigned permissions, int mode, unsigned inheritance) {
    entries_.push_back({trustee, permissions, mode, inheritance});
  }
  void Clear() { entries_.clear(); }
  const std::vector<ExplicitAccess>& Entries() const { return entries_; }

 private:
  std::vector<ExplicitAccess> entries_;
};

// Merges the list into the rights of the named object (type SE_FILE_OBJECT)
// and writes them. With skipIfUnchanged nothing is written when the merge
// changes nothing. Returns whether it wrote. Failures: "Failed to retrieve
// DACL for: %s" (a missing object), "Failed to set entries in DACL for: %s"
// (a trustee that is no group, 0x80070534) or "Refusing to grant write access
// to \"%s\" on: %s" (a broad trustee, E_ACCESSDENIED), both before anything
// is written, and "Failed to apply new DACL to: %s".
bool ApplyDacl(const std::u16string& objectName, int objectType, const ExplicitAccessList& list,
               bool skipIfUnchanged);

}  // namespace msiu
