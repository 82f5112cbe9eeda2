/*
 * Maps a file whole or in pieces and can pin its pages, either in this process or through one
 * locking process per chunk. open() chooses between these from its flags; mapView then hands out
 * addresses, replacing a partial view whenever a request falls outside it. Locking processes are
 * steered through a small record file that both sides map: this side writes the request words and
 * polls the state words. close() undoes the pinning before reset() drops the view and mapping, and
 * copies leave the pinning to the object they came from.
 */
#include "common/sys/mmapfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vendrax {

namespace {

constexpr const char* kLockerProgram = "vx-lockmem";
// 655360 bytes, the amount lockMemory adds to the soft limit before each new try.
constexpr std::uint64_t kWorkingSetStep = 0xA0000;

// Shared by the whole process and read afresh by each releaseLockers call, so it is atomic.
std::atomic<int> releaseWaitMs{mmapfile::kReleaseWaitMs};

// Word indexes of a lock record (four little-endian 32-bit words).
constexpr int kRecordWords = 4;
// This side writes the request word, 1 to ask for the lock and 0 to ask for release, and only
// reads the state word.
constexpr int kRequestWord = 0;
constexpr int kStateWord = 2;
constexpr std::uint32_t kLockerLocked = 4;
constexpr std::uint32_t kLockerReleased = 7;

// States at which lockWithHelper stops waiting for a chunk. State 4 is among them although the
// lock is then held, which is why holdsNoLock excludes it.
bool lockerEnded(std::uint32_t state) { return state == 1 || state == 4 || state == 5 || state == 6; }
// A locking process that released its chunk, or that ended without locking it.
bool holdsNoLock(std::uint32_t state) { return state == kLockerReleased || (lockerEnded(state) && state != kLockerLocked); }

// The index counts 4-byte words from the start of the file: the state of chunk 2 is word 2 * 4 + 2
// = 10, at byte 40. The access is atomic because another process changes the word through its own
// mapping.
std::uint32_t loadWord(std::byte* records, std::size_t index) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(records + index * 4))
      .load(std::memory_order_acquire);
}

void storeWord(std::byte* records, std::size_t index, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(records + index * 4))
      .store(value, std::memory_order_release);
}

// The saved number goes back into errno first, since calls made after the failure may have
// overwritten it and reportLastError is not handed one.
void reportOsError(int number, int error, const std::string& arg) {
  errno = error;
  reportLastError(number, arg.c_str());
}

// The most address space a process of this system may map: its limit
// (ulimit -v) when one is set, and never more than the 128 TiB a process of
// a 64-bit Linux system has.
std::uint64_t addressSpaceLimit() {
  constexpr std::uint64_t kUserAddressSpace = std::uint64_t{1} << 47;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUserAddressSpace;
  return std::min<std::uint64_t>(limit.rlim_cur, kUserAddressSpace);
}

// Whether a view of a whole file of that size was refused for the size
// itself: one the system cannot express, or more than the process may map.
// Address space that is merely used up is not the file's size.
bool tooLargeToMap(int error, std::int64_t size) {
  // With a limit of 4 GiB, ENOMEM for a 6 GiB file means too large, while for a 1 GiB file it
  // means the address space is used up.
  return error == EOVERFLOW || (error == ENOMEM && static_cast<std::uint64_t>(size) > addressSpaceLimit());
}

// Locking processes are started without waiting; they end once released.
// Their exit status is collected here so that none is left behind.
std::mutex lockerPidsMutex;
std::vector<pid_t> lockerPids;

// Drops the processes that have ended from the list and keeps the rest for a later call.
void reapLockers() {
  std::lock_guard<std::mutex> guard(lockerPidsMutex);
  std::erase_if(lockerPids, platform::collect_if_ended);
}

// Sets error only when it returns false. A true result says that the process was started, not that
// it has locked anything.
bool startLocker(const std::string& path, std::uint64_t offset, std::uint64_t length, int chunk, int& error) {
  char offsetText[32], lengthText[32], chunkText[16];
  // Printing through a double gives plain digits, exact up to 2^53 bytes.
  std::snprintf(offsetText, sizeof offsetText, "%.0f", static_cast<double>(offset));
  std::snprintf(lengthText, sizeof lengthText, "%.0f", static_cast<double>(length));
  std::snprintf(chunkText, sizeof chunkText, "%d", chunk);
  const pid_t pid =
      platform::spawn_process({kLockerProgram, "-f", path, "-s", offsetText, "-l", lengthText, "-o", chunkText});
  if (pid < 0) {
    error = errno;
    return false;
  }
  std::lock_guard<std::mutex> guard(lockerPidsMutex);
  lockerPids.push_back(pid);
  return true;
}

}  // namespace

mmapfile::mmapfile() : granularity_(platform::mapping_granularity()) {}

mmapfile::mmapfile(const mmapfile& source) : granularity_(platform::mapping_granularity()) { copyFrom(source); }

// Without the self-check, close() would wipe the very fields that are about to be copied.
mmapfile& mmapfile::operator=(const mmapfile& source) {
  if (this != &source) {
    close();
    copyFrom(source);
  }
  return *this;
}

mmapfile::~mmapfile() { close(); }

// Expects an empty object, as both callers provide. A partial view is not taken over: view_ stays
// null and the copy's first mapView maps its own. The locked range is not copied either, and copy_
// keeps close() from releasing what the source holds.
void mmapfile::copyFrom(const mmapfile& source) {
  fileSize_ = source.fileSize_;
  name_ = source.name_;
  wantedViewSize_ = source.wantedViewSize_;
  lockState_ = source.lockState_;
  readOnly_ = source.readOnly_;
  open_ = source.open_;
  created_ = source.created_;
  reportErrors_ = source.reportErrors_;
  copy_ = true;
  mapping_ = source.mapping_;
  if (source.wholeView_) {
    // The whole-file view is shared; the reference keeps it mapped.
    view_ = source.view_;
    viewBase_ = source.viewBase_;
    viewOffset_ = source.viewOffset_;
    viewSize_ = source.viewSize_;
    wholeView_ = true;
  }
}

// Clears everything but granularity_, which belongs to the system and not to the file. Dropping
// view_ and mapping_ gives up only this object's references; copies keep theirs.
void mmapfile::reset() {
  fileSize_ = 0;
  viewOffset_ = 0;
  viewBase_ = nullptr;
  lockAddress_ = nullptr;
  name_.clear();
  wantedViewSize_ = 0;
  viewSize_ = 0;
  lockLength_ = 0;
  lockState_ = kNotLocked;
  systemError_ = 0;
  readOnly_ = false;
  wholeView_ = false;
  open_ = false;
  copy_ = false;
  created_ = false;
  reportErrors_ = true;
  mapping_.reset();
  view_.reset();
}

bool mmapfile::open(const std::string& path, bool readOnly, int* errorCode, std::uint32_t flags,
                    std::uint32_t extraViewSize, bool reportErrors) {
  close();
  int code = 0;
  // Must follow close(), whose reset() turns reporting on again.
  reportErrors_ = reportErrors;
  const bool create = flags & kCreate;
  const bool lockers = (flags & kLockThroughLockers) && (flags & kLock);
  auto size = platform::file_size(path);
  if (!size) {
    systemError_ = errno;
    if (report()) reportOsError(ERR_FAILED_TO_OPEN_MMAP_FILE, systemError_, path);
    code = ERR_FAILED_TO_OPEN_MMAP_FILE;
  } else {
    wantedViewSize_ = granularity_ + extraViewSize;
    readOnly_ = readOnly;
    name_ = path;
    fileSize_ = *size;
    // This path makes no mapping, so mapView returns null afterwards. It succeeds even when the
    // chunks could not be locked; the caller learns that from getLockState.
    if (lockers) {
      lockWithHelper(static_cast<int>(flags >> 16));
      if (errorCode) *errorCode = 0;
      open_ = true;
      return true;
    }
    int error = 0;
    if (create) {
      bool fileFailed = false;
      mapping_ = platform::file_mapping::create(path, readOnly, error, &fileFailed);
      if (!mapping_) {
        code = fileFailed ? ERR_FAILED_TO_OPEN_MMAP_FILE : ERR_FAILED_TO_CREATE_MMAP;
        systemError_ = error;
        if (report()) reportOsError(code, error, path);
      } else {
        created_ = true;
      }
    } else {
      mapping_ = platform::file_mapping::open_existing(path, readOnly, error);
      if (!mapping_) {
        code = ERR_FAILED_TO_CREATE_MMAP_1;
        systemError_ = error;
        if (report()) reportOsError(code, error, path);
      }
    }
    // With kCreate the whole file is mapped only if kLock is set too, and kNoView plays no part.
    // Without kCreate it is mapped unless kNoView is set.
    if (mapping_ && (create ? (flags & kLock) != 0 : (flags & kNoView) == 0)) {
      view_ = mapping_->map(0, static_cast<std::size_t>(fileSize_), error);
      if (!view_) {
        code = ERR_FAILED_TO_CREATE_MMAP_P;
        systemError_ = error;
        // Said too large only when the system refused the view for its size.
        if (report()) reportOsError(tooLargeToMap(error, fileSize_) ? ERR_FILE_TOO_BIG_TO_MAP : code, error, path);
      } else {
        wholeView_ = true;
        viewBase_ = view_->data();
        viewSize_ = view_->size();
      }
    }
    // The result is not looked at: a file that cannot be pinned still opens, with the state left
    // at kNotLocked.
    if (view_ && (create || (flags & kLock))) lockView(0, static_cast<std::size_t>(fileSize_));
  }
  viewOffset_ = 0;
  open_ = code == 0;
  if (errorCode) *errorCode = code;
  return open_;
}

// Serves the request from the current view when it fits, otherwise maps a new one. An address from
// a partial view therefore holds only until a later call needs another range.
std::byte* mmapfile::mapView(std::uint64_t offset, std::size_t length) {
  if (!mapping_) return nullptr;
  if (view_) {
    if (std::byte* p = view_->at(offset, length)) return p;
    if (wholeView_) return nullptr;  // outside the file
  }
  // The old view goes before the new one is mapped, so that the two do not take up address space
  // together.
  view_.reset();
  viewBase_ = nullptr;
  viewSize_ = 0;
  const std::uint64_t size = static_cast<std::uint64_t>(fileSize_);
  // Comparing with size - offset avoids the overflow that offset + length could have; the first
  // test keeps that subtraction from wrapping. An empty file fails here for any offset.
  if (offset >= size || length > size - offset) return nullptr;
  // A view has to start on a granularity boundary. With granularity 4096, wanted size 4096, offset
  // 10000 and length 100, aligned is 8192 and want is 4096 + 1808 = 5904, cut if the file ends
  // sooner.
  std::uint64_t aligned = offset - offset % granularity_;
  std::uint64_t want = std::max<std::uint64_t>(length, wantedViewSize_) + (offset - aligned);
  want = std::min(want, size - aligned);
  int error = 0;
  view_ = mapping_->map(aligned, static_cast<std::size_t>(want), error);
  if (!view_) {
    systemError_ = error;
    if (report()) reportOsError(ERR_FAILED_TO_CREATE_MMAP_P, error, name_);
    return nullptr;
  }
  viewOffset_ = aligned;
  viewBase_ = view_->data();
  viewSize_ = view_->size();
  return view_->at(offset, length);
}

// Maps the range through mapView, widens it to whole granules and pins it. A length of 0 or a
// range outside the file fails. The range is remembered so that close() can unlock it.
bool mmapfile::lockView(std::uint64_t offset, std::size_t length) {
  lockState_ = kLockedHere;
  std::byte* start = length ? mapView(offset, length) : nullptr;
  if (!start) {
    lockState_ = kNotLocked;
    return false;
  }
  std::byte* viewEnd = viewBase_ + viewSize_;
  std::uint64_t rel = static_cast<std::uint64_t>(start - viewBase_);
  std::byte* from = viewBase_ + (rel - rel % granularity_);
  std::uint64_t endRel = rel + length;
  // The outer remainder leaves an end that is already aligned alone. With granularity 4096, a
  // start at 5000 and length 3000 give 4096 to 8192; the end is then cut to the view, which may
  // stop inside a granule.
  endRel += (granularity_ - endRel % granularity_) % granularity_;
  std::byte* to = std::min(viewBase_ + endRel, viewEnd);
  if (!lockMemory(from, static_cast<std::size_t>(to - from))) {
    lockState_ = kNotLocked;
    return false;
  }
  lockAddress_ = from;
  lockLength_ = static_cast<std::size_t>(to - from);
  if (report()) error_reporter::report(ERR_SUCCESSFUL_LOCK, -1, name_.c_str());
  return true;
}

// Tries once, then raises the soft limit a step at a time and tries again after each raise. The
// raised limit stays in force on success, since the pinned pages count against it, and is put back
// on failure.
bool mmapfile::lockMemory(void* address, std::size_t length) {
  int error = platform::lock_pages(address, length);
  if (error == 0) return true;
  platform::memlock_limits first;
  if (!platform::get_memlock_limits(first)) {
    // The limits cannot be read: there is nothing to raise, so give up.
    if (report()) reportOsError(ERR_FAILED_TO_GET_WORK_SET_SIZE, errno, name_);
    return false;
  }
  // The limit holds back at most the range's own pages: once it has been
  // raised by more than that, something else is in the way (a privileged
  // process is not held back by the limit at all).
  const std::uint64_t mostNeeded = length + 2 * granularity_;
  // For 1 MiB and granularity 4096, mostNeeded is 1056768: two raises, 1310720 bytes together,
  // pass it, and the next round gives up.
  while (true) {
    platform::memlock_limits now;
    if (!platform::get_memlock_limits(now)) {
      if (report()) reportOsError(ERR_FAILED_TO_GET_WORK_SET_SIZE, errno, name_);
      break;
    }
    if (now.soft == platform::kMemlockUnlimited || now.soft - first.soft > mostNeeded) {
      reportLockFailure(error, address, length);
      break;
    }
    // The hard limit is lifted only when the new soft limit would exceed it.
    platform::memlock_limits raised{now.soft + kWorkingSetStep, std::max(now.hard, now.soft + kWorkingSetStep)};
    if (!platform::set_memlock_limits(raised)) {
      if (report()) {
        // Saved at once, because building the text may change errno.
        const int raiseError = errno;
        // The file's path whole, then the limits asked for.
        const std::string text = name_ + " - (" + std::to_string(now.soft + length + 8192) + ", " +
                                 std::to_string(now.hard + length + 8192) + "). Trying to lock " +
                                 std::to_string(length) + " bytes";
        reportOsError(ERR_FAILED_TO_SET_WORK_SET_SIZE, raiseError, text);
      }
      break;
    }
    error = platform::lock_pages(address, length);
    if (error == 0) return true;
    if (error != ENOMEM) {
      // Only ENOMEM tells of the limit once it is above zero.
      reportLockFailure(error, address, length);
      break;
    }
  }
  // Reached only through the breaks above, so each failure after the first reading restores the
  // limits.
  platform::set_memlock_limits(first);
  return false;
}

void mmapfile::reportLockFailure(int error, const void* address, std::size_t length) const {
  if (!report()) return;
  reportOsError(ERR_FAILED_TO_LOCK_MEM, error, name_);
  char text[128];
  std::snprintf(text, sizeof text, "Trying to lock %zu bytes at address %" PRIxPTR, length,
                reinterpret_cast<std::uintptr_t>(address));
  error_reporter::report(ERR_DEBUG_STRING, -1, text);
}

// A size outside 2 to 2048 becomes 512, which includes the 0 of flags without a chunk size.
// Widening before the multiplication lets 2048 MB, or 2147483648 bytes, fit.
std::uint64_t mmapfile::lockerChunkBytes(int chunkMegabytes) {
  int mb = (chunkMegabytes < 2 || chunkMegabytes > 2048) ? 512 : chunkMegabytes;
  return static_cast<std::uint64_t>(mb) * 1048576u;
}

std::string mmapfile::lockFileName(const std::string& path) { return path + ".lck"; }

// Writes a fresh record file, starts the locking processes one after another and counts the chunks
// that reach state 4. The state stays kNotLocked on every path but full success.
void mmapfile::lockWithHelper(int chunkMegabytes) {
  // Lockers of an earlier run listen to the same record file, so they are released before it is
  // replaced.
  releaseLockers(name_);
  lockState_ = kNotLocked;
  view_.reset();
  viewBase_ = nullptr;
  viewSize_ = 0;
  wholeView_ = false;

  const std::uint64_t chunk = lockerChunkBytes(chunkMegabytes);
  const std::uint64_t size = static_cast<std::uint64_t>(fileSize_);
  // 1300 MB in chunks of 512 gives three: 512, 512 and 276. An exact multiple such as 1024 MB also
  // gives three, the last with length 0.
  const std::size_t count = static_cast<std::size_t>(size / chunk + 1);
  const std::string lockPath = lockFileName(name_);
  std::size_t lockedChunks = 0;
  {
    std::vector<std::uint32_t> records(count * kRecordWords, 0);
    for (std::size_t g = 0; g < count; ++g) records[g * kRecordWords + kRequestWord] = 1;
    std::string bytes(reinterpret_cast<const char*>(records.data()), records.size() * 4);
    if (!platform::write_file_atomically(lockPath, bytes, 0660)) return;
  }
  {
    // Lives in its own block so that the record file is closed here before it is released or
    // removed below.
    mmapfile lockFile;
    int code = 0;
    std::byte* records = nullptr;
    if (lockFile.open(lockPath, false, &code, kCreate, static_cast<std::uint32_t>(count * 16), true))
      records = lockFile.mapView(0, count * 16);
    // If the records could not be mapped, no process is started and the count stays 0.
    for (std::size_t g = 0; records && g < count; ++g) {
      const std::uint64_t offset = g * chunk;
      const std::uint64_t length = std::min(chunk, size - offset);
      int error = 0;
      bool started = startLocker(name_, offset, length, static_cast<int>(g), error);
      const std::size_t stateWord = g * kRecordWords + kStateWord;
      // Two waits per chunk: 10 seconds for the first sign of life, a state other than 0, then 60
      // seconds for the outcome.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (started && loadWord(records, stateWord) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (loadWord(records, stateWord) == 0) {
        reportOsError(ERR_CANNOT_SPAWN, started ? ETIMEDOUT : error, kLockerProgram);
        // The remaining chunks are still tried, though the file can no longer count as locked.
        continue;
      }
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!lockerEnded(loadWord(records, stateWord)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (loadWord(records, stateWord) == kLockerLocked) ++lockedChunks;
    }
  }
  // Only a file locked in every chunk counts as locked: a partial lock is
  // released so that nobody takes it for a whole one.
  if (lockedChunks == count) {
    lockState_ = kLockedByLockers;
  } else if (lockedChunks > 0) {
    releaseLockers(name_);
  } else {
    std::remove(lockPath.c_str());
  }
}

void mmapfile::setReleaseWaitMs(int ms) { releaseWaitMs.store(std::max(1, ms)); }

// Works from the record file alone, so it needs no object and also reaches lockers that another
// process started. Without a record file there is nothing to release.
void mmapfile::releaseLockers(const std::string& path) {
  reapLockers();
  const std::string lockPath = lockFileName(path);
  auto size = platform::file_size(lockPath);
  if (!size) return;
  // Each record takes 16 bytes; a file shorter than one record names no locker and is simply
  // removed.
  const std::size_t count = static_cast<std::size_t>(*size) / 16;
  if (count == 0) {
    std::remove(lockPath.c_str());
    return;
  }
  bool allReleased = false;
  {
    mmapfile lockFile;
    int code = 0;
    if (!lockFile.open(lockPath, false, &code, kCreate, 0, true)) return;
    std::byte* records = lockFile.mapView(0, count * 16);
    if (!records) return;
    // All requests are withdrawn before the waiting starts, so the lockers can release their
    // chunks side by side under one deadline.
    for (std::size_t g = 0; g < count; ++g) storeWord(records, g * kRecordWords + kRequestWord, 0);
    // A look every second until the wait is over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(releaseWaitMs.load());
    for (;;) {
      allReleased = true;
      for (std::size_t g = 0; g < count; ++g)
        allReleased = allReleased && holdsNoLock(loadWord(records, g * kRecordWords + kStateWord));
      const auto left = deadline - std::chrono::steady_clock::now();
      // Tested after the look, so the states are read at least once and once more when the time is
      // up. A wait of 2500 ms looks at about 0, 1, 2 and 2.5 seconds.
      if (allReleased || left <= std::chrono::steady_clock::duration::zero()) break;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::seconds(1)));
    }
  }
  reapLockers();
  // The record file stays when a locker has not answered, so a later call can ask again.
  if (allReleased) {
    std::remove(lockPath.c_str());
  } else {
    error_reporter::report(ERR_VX_LOCKMEM_PIPE, -1);
  }
}

// Lockers are released while name_ is still known, and pages are unlocked while the view is still
// mapped; reset() ends both. A second call finds everything cleared and does nothing more.
void mmapfile::close() {
  // A copy carries the source's lock state, so without the copy_ test a closing copy would release
  // the lock under the others.
  if (lockState_ == kLockedByLockers && !copy_) {
    releaseLockers(name_);
    lockState_ = kNotLocked;
  }
  if (view_ && created_ && !copy_ && lockState_ != kNotLocked && lockAddress_) {
    int error = platform::unlock_pages(lockAddress_, lockLength_);
    if (error != 0 && report()) reportOsError(ERR_FAILED_TO_MUNLOCK, error, name_);
  }
  reset();
}

}  // namespace vendrax
