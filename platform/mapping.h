// Named shared file mappings, in place of named Win32 file mappings.
//
// A mapping is the real file mapped with mmap(MAP_SHARED): every process that
// maps the same file sees the same pages, and writes reach the file. The
// mapping's name is the file's canonical path (realpath). An owner "creates"
// the mapping, which registers the name in the mapping registry; other
// processes "open" it by name, which succeeds only while a holder (the owner
// or an earlier opener) still holds the registration, as a named kernel object
// exists only while a handle to it is open.
//
// Registry: one marker file per name in the registry folder, held with an
// open-file-description read lock by every holder. The last holder to leave
// removes the marker under a write lock, so an opener never joins a mapping
// whose holders are all gone. The folder lies inside the installation, and
// is used only when nobody but the product can have planted anything in it:
// it must be a real folder of this user or of root that others may not write
// to, and markers are never reached through a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Offsets of partial views are multiples of this (the page size).
std::size_t mapping_granularity();

// The canonical form of an existing file's path, used as the mapping's name;
// empty (errno set) when the path cannot be resolved.
std::string canonical_mapping_name(std::string_view path);

// Folder holding the registry markers (created on first use, readable and
// writable by the owner and its group only, new markers taking its group).
// Defaults to the environment variable TOLVEX_MAPPING_REGISTRY when set, else
// default_mapping_registry(); every process of one installation must use the
// same folder. Tests point it at a folder of their own before any mapping is
// made. Not thread-safe against concurrent mapping calls.
// Sets the folder for this process only (children read the environment).
void set_mapping_registry(std::string folder);
const std::string& mapping_registry();
// "../data/mappings" from the current folder, made absolute: the programs of
// an installation run in its "bin" folder, so the registry lies in its
// "data" folder beside the control file ("../data/tolvex.control").
std::string default_mapping_registry();
// Why this process may not register mappings in the registry folder, before
// it writes anything: EPERM for a folder of another account (not root) or
// one that others may write to, ELOOP for a link or a file at its name, or
// the error of the look. 0 when it may, and when the folder is not there
// yet (its first owner creates it).
int mapping_registry_refusal();

class mapped_view;

// One holder's handle on a named mapping. Shared by the views mapped from it:
// the name stays registered while the handle or any of its views lives.
class file_mapping : public std::enable_shared_from_this<file_mapping> {
 public:
  // Owner side: opens the existing file (read-only or read-write) and
  // registers its name. Mapping a file that another owner already registered
  // joins that registration, as creating an existing named mapping does.
  // Null with error (an errno value) on failure; EINVAL for an empty file.
  // file_failed (when given) tells whether the file itself could not be
  // opened, as opposed to the mapping not being made.
  static std::shared_ptr<file_mapping> create(std::string_view path, bool read_only, int& error,
                                              bool* file_failed = nullptr);

  // Other side: joins the mapping registered under the file's name. ENOENT
  // when no live holder registered it, even if the file itself exists.
  static std::shared_ptr<file_mapping> open_existing(std::string_view path, bool read_only, int& error);

  ~file_mapping();
  file_mapping(const file_mapping&) = delete;
  file_mapping& operator=(const file_mapping&) = delete;

  const std::string& name() const { return name_; }
  std::int64_t size() const { return size_; }
  bool read_only() const { return read_only_; }

  // Maps [offset, offset + length) of the file. offset must be a multiple of
  // mapping_granularity() and the range must lie within the file's size when
  // the mapping was opened (EINVAL otherwise). Null with error on failure.
  std::shared_ptr<mapped_view> map(std::uint64_t offset, std::size_t length, int& error);

 private:
  file_mapping() = default;
  static std::shared_ptr<file_mapping> open(std::string_view path, bool read_only, bool create, int& error,
                                            bool* file_failed);

  std::string name_;
  std::int64_t size_ = 0;
  bool read_only_ = true;
  int file_fd_ = -1;
  int registry_fd_ = -1;
  int marker_fd_ = -1;
  std::string marker_name_;
};

// A mapped range of a file. Unmapped when the last reference goes; it keeps
// its mapping (and so the name) alive until then, so a view never dangles.
class mapped_view {
 public:
  ~mapped_view();
  mapped_view(const mapped_view&) = delete;
  mapped_view& operator=(const mapped_view&) = delete;

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }
  // File offset of the view's first byte.
  std::uint64_t offset() const { return offset_; }

  // Bounds-checked access by file offset: the address of [file_offset,
  // file_offset + length) when the whole range lies in the view, else null.
  std::byte* at(std::uint64_t file_offset, std::size_t length) const;

 private:
  friend class file_mapping;
  mapped_view(std::shared_ptr<file_mapping> mapping, std::byte* data, std::size_t size, std::uint64_t offset)
      : mapping_(std::move(mapping)), data_(data), size_(size), offset_(offset) {}

  std::shared_ptr<file_mapping> mapping_;
  std::byte* data_;
  std::size_t size_;
  std::uint64_t offset_;
};

// Pins or unpins the pages of an address range in physical memory. 0 on
// success, else the errno value (ENOMEM when the locked-memory limit would be
// exceeded, EPERM without the right to lock at all).
int lock_pages(const void* address, std::size_t length);
int unlock_pages(const void* address, std::size_t length);

// The process's locked-memory limit (RLIMIT_MEMLOCK): the stand-in for the
// working-set minimum (soft) and maximum (hard). Raising the hard limit needs
// privilege. false with errno set on failure.
inline constexpr std::uint64_t kMemlockUnlimited = ~std::uint64_t{0};
struct memlock_limits {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};
bool get_memlock_limits(memlock_limits& limits);
bool set_memlock_limits(const memlock_limits& limits);

}  // namespace platform
