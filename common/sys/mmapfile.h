// Shared, read-mostly access to large files through named mappings: the
// control file, the sequence database files and the lock-record files of the
// memory-locking program. The owner creates the mapping from the file; other
// processes open it by name (platform/mapping.h). The owner may pin the pages
// in memory itself or through locking processes ("vx-lockmem"), one chunk of
// the file per process, which report their state in the file's lock-record
// file "<path>.lck".
//
// One object serves one thread. Threads that share a mapping each take a copy:
// a copy shares the source's mapping and whole-file view (reference counted,
// so it stays valid even when the source is closed first) and maps its own
// partial views. Every failure is a numbered message (when reporting is on)
// and an error code; close() is always safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/mapping.h"

namespace vendrax {

class mmapfile {
 public:
  // Open flags.
  static constexpr std::uint32_t kCreate = 0x1;              // own the mapping
  static constexpr std::uint32_t kLockThroughLockers = 0x4;  // with kLock: lock by vx-lockmem
  static constexpr std::uint32_t kNoView = 0x8;              // open-existing: views on demand
  static constexpr std::uint32_t kLock = 0x10;               // pin pages; with kCreate: whole view
  // Bits 16-31: chunk size in megabytes for the locking processes.
  static constexpr std::uint32_t chunkFlags(std::uint32_t megabytes) { return megabytes << 16; }

  // Lock states.
  static constexpr int kNotLocked = 0;
  static constexpr int kLockedHere = 1;
  static constexpr int kLockedByLockers = 2;

  mmapfile();
  mmapfile(const mmapfile& source);
  mmapfile& operator=(const mmapfile& source);
  ~mmapfile();

  // Opens the file's mapping (see the flags). errorCode receives 0 or the
  // number of the failing message (47, 48, 49, 50), and getSystemError the
  // system's error number of the failure. Messages are raised only when
  // reportErrors is set.
  bool open(const std::string& path, bool readOnly, int* errorCode, std::uint32_t flags,
            std::uint32_t extraViewSize, bool reportErrors);

  // Address of the byte at file offset with at least length bytes mapped
  // behind it, or null (outside the file, or the view cannot be mapped).
  std::byte* mapView(std::uint64_t offset, std::size_t length);

  // Pins the pages of a range of the file; true when locked.
  bool lockView(std::uint64_t offset, std::size_t length);
  // Pins the pages of an address range, raising the locked-memory limit step
  // by step when it is in the way; true when locked.
  bool lockMemory(void* address, std::size_t length);

  // Starts one locking process per chunk of the file and waits for each to
  // report; the lock state becomes 2 when every chunk was locked. When only
  // some were, their locking processes are released and the state stays 0.
  void lockWithHelper(int chunkMegabytes);
  // Asks the locking processes of a file to release it and removes its lock
  // record file once all have; message 283 after 10 seconds
  // (kReleaseWaitMs) without that.
  static void releaseLockers(const std::string& path);
  static constexpr int kReleaseWaitMs = 10000;
  // Sets that wait (at least 1 ms) for the rest of the process; tests
  // shorten it.
  static void setReleaseWaitMs(int ms);

  void close();

  bool isOpen() const { return open_; }
  std::int64_t getFileSize() const { return fileSize_; }
  const std::string& getName() const { return name_; }
  int getLockState() const { return lockState_; }
  // The system's error number (errno) of the last open or view that failed
  // since the file was opened (for example ENOMEM when the address space is
  // used up); 0 while none has.
  int getSystemError() const { return systemError_; }
  bool isWholeFileView() const { return wholeView_; }
  bool isCopy() const { return copy_; }
  std::uint64_t getViewOffset() const { return viewOffset_; }
  std::size_t getViewSize() const { return viewSize_; }

  // Chunk size in bytes used for a requested chunk size in megabytes.
  static std::uint64_t lockerChunkBytes(int chunkMegabytes);
  // Path of a file's lock-record file.
  static std::string lockFileName(const std::string& path);

 private:
  void copyFrom(const mmapfile& source);
  void reset();
  bool report() const { return reportErrors_; }
  // Messages 73 and 38 for a range that could not be locked.
  void reportLockFailure(int error, const void* address, std::size_t length) const;

  std::int64_t fileSize_ = 0;
  std::uint64_t viewOffset_ = 0;
  std::byte* viewBase_ = nullptr;
  std::byte* lockAddress_ = nullptr;
  std::string name_;
  std::size_t wantedViewSize_ = 0;
  std::size_t viewSize_ = 0;
  std::size_t lockLength_ = 0;
  int lockState_ = kNotLocked;
  int systemError_ = 0;
  bool readOnly_ = false;
  bool wholeView_ = false;
  bool open_ = false;
  bool copy_ = false;
  bool created_ = false;
  bool reportErrors_ = true;
  std::size_t granularity_;
  std::shared_ptr<platform::file_mapping> mapping_;
  std::shared_ptr<platform::mapped_view> view_;
};

}  // namespace vendrax
