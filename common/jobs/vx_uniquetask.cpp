/*
 * Stores a task as a fixed-width text record and keeps it in step with the entry of the job that
 * runs it in the control file. Creating a task chooses an unused id and appends its record to the
 * day's task file, all under one lock. Opening a task by id runs refresh, which looks in the
 * common file, the task's own file and the day's file in that order, then lets a live job entry
 * override the stored state. place_ and offset_ remember where the record was found or written,
 * and update rewrites it there. The job controls bypass the task files and change the mapped job
 * entry directly.
 */
#include "common/jobs/vx_uniquetask.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "common/jobs/control_file.h"
#include "common/jobs/shared_files.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace vendrax {

namespace {

constexpr int kJob = -21;
// Readers and writers lock the same first bytes of a file, whichever record they want, so this
// short region guards the whole file.
constexpr long long kLockLength = 4;

// Column and width of each field of a record.
struct column {
  int at;
  int width;
};
// Each column starts where the previous one ends (14 + 11 = 25, 69 + 245 = 314). A changed width
// moves the later columns, and records already on disk would then be misread.
constexpr column kIdCol{0, 14}, kJobCol{14, 11}, kCreatedCol{25, 11}, kStatusCol{36, 11}, kErrorCol{47, 11},
    kUpdatedCol{58, 11}, kTextCol{69, 245}, kUserCol{314, 11};

// The replacement is exactly as long as the column, so the record keeps its length: "42" in an
// 11-wide column becomes two digits and nine blanks, and a longer text loses its end.
void putField(std::string& out, column c, const std::string& text) {
  out.replace(static_cast<std::size_t>(c.at), static_cast<std::size_t>(c.width),
              text.substr(0, static_cast<std::size_t>(c.width)) +
                  std::string(static_cast<std::size_t>(c.width) - std::min<std::size_t>(text.size(), c.width), ' '));
}

// The copy ends the field with a terminator; the number parsers would otherwise run on into the
// digits of the next column.
std::string fieldText(const char* bytes, column c) { return std::string(bytes + c.at, static_cast<std::size_t>(c.width)); }

// The division drops an incomplete record at the end of the file, so the next append lands on top
// of it and the records stay aligned.
long long recordCount(long long size) { return size < vx_uniquetask::kHeaderSize ? 0 : (size - vx_uniquetask::kHeaderSize) / vx_uniquetask::kRecordSize; }

long long recordOffset(long long index) { return vx_uniquetask::kHeaderSize + vx_uniquetask::kRecordSize * index; }

// Goes through double, which is exact for ids of this form: 170000000001 is far below 2^53.
std::string idText(std::int64_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(id));
  return buf;
}

// Reads errno on entry, so it has to follow the failed call before anything else can change errno.
void reportFileError(int number, const std::string& path) {
  const std::string text = platform::os_error_text(errno);
  error_reporter::report(number, kJob, text.c_str(), path.c_str());
}

// Reports a record read or write that moved fewer bytes than a record: the C
// library's error text, or shortText when the call failed without an error
// (end of file, partial write), so no stale error text is shown.
void reportTransferError(int number, const std::string& path, ssize_t moved, const char* shortText) {
  if (moved >= 0) {
    error_reporter::report(number, kJob, shortText, path.c_str());
    return;
  }
  reportFileError(number, path);
}

// The task's state that follows a job status, or -1 to keep it.
int taskStatusOfJob(int jobStatus) {
  // Job statuses 10 and 11 count as running just as 1 does. refresh tests the same three for the
  // percentage, so a further running status has to be added in both places.
  switch (jobStatus) {
    case 0: return vx_uniquetask::kWaiting;
    case 1: case 10: case 11: return vx_uniquetask::kRunning;
    case 2: case 3: case 4: case 5: case 6: case 7: return vx_uniquetask::kFinished;
    case 8: case 9: return vx_uniquetask::kFailed;
    default: return -1;
  }
}

}  // namespace

std::string vx_uniquetask::formatRecord(const task_record& r, bool& cut) {
  std::string out(kRecordSize, ' ');
  char buf[64];
  putField(out, kIdCol, idText(r.taskId));
  auto number = [&](column c, long value) {
    std::snprintf(buf, sizeof buf, "%ld", value);
    putField(out, c, buf);
  };
  number(kJobCol, r.jobNumber);
  number(kCreatedCol, r.createdAt);
  number(kStatusCol, r.status);
  number(kErrorCol, r.errorNumber);
  number(kUpdatedCol, r.updatedAt);
  // A longer text keeps its first kTextWidth - 1 characters. writeRecord passes the loss on as
  // kTextCut, which update still counts as success.
  cut = r.text.size() >= static_cast<std::size_t>(kTextWidth) + 1;
  putField(out, kTextCol, cut ? r.text.substr(0, kTextWidth - 1) : r.text);
  number(kUserCol, r.userId);
  // Set after the fields, so that no column can overwrite the line end.
  out[kRecordSize - 1] = '\n';
  return out;
}

namespace {

// Fields of a record read as the C library reads them, except that a value
// beyond its type never wraps: an integer gives the nearer end of int, a time
// the nearer end of 64 bits, and a task id that is no finite number within
// 64 bits gives 0 (no task).
int intField(const char* bytes, column c) { return platform::scan_int(fieldText(bytes, c)).value_or(0); }

std::int64_t timeField(const char* bytes, column c) {
  return std::strtoll(fieldText(bytes, c).c_str(), nullptr, 10);
}

// The 0.001 makes up for a value that reads slightly below a whole number before the cast cuts off
// the fraction: 41.9995 becomes 42.0005 and gives 42, not 41. The range test has to come before
// the cast, because converting a double that does not fit in 64 bits is undefined.
std::int64_t taskIdField(const char* bytes, column c) {
  const double id = std::strtod(fieldText(bytes, c).c_str(), nullptr) + 0.001;
  constexpr double kLimit = 9.2e18;  // below 2^63
  return std::isfinite(id) && id > -kLimit && id < kLimit ? static_cast<std::int64_t>(id) : 0;
}

}  // namespace

// The caller must supply a whole record: the columns reach up to byte 324 and no length is checked
// here.
vx_uniquetask::task_record vx_uniquetask::parseRecord(const char* bytes) {
  task_record r;
  r.taskId = taskIdField(bytes, kIdCol);
  r.jobNumber = intField(bytes, kJobCol);
  r.createdAt = timeField(bytes, kCreatedCol);
  r.status = intField(bytes, kStatusCol);
  r.errorNumber = intField(bytes, kErrorCol);
  r.updatedAt = timeField(bytes, kUpdatedCol);
  r.text = fieldText(bytes, kTextCol);
  // Removes the padding. For a field of blanks only, find_last_not_of gives npos, npos + 1 wraps
  // to 0 and the text becomes empty. Blanks that ended the original text are lost too.
  r.text.erase(r.text.find_last_not_of(" \n") + 1);
  r.userId = intField(bytes, kUserCol);
  return r;
}

// An id is the creation second times 100 plus a counter, so dividing by 100 gives back the time:
// 170000000001 gives 1700000000. The day is taken in local time, so processes sharing the folders
// need the same time zone to find the same one.
std::string vx_uniquetask::getTaskDateString(std::int64_t taskId) {
  std::time_t t = static_cast<std::time_t>(taskId / 100);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

vx_uniquetask::vx_uniquetask(std::int64_t taskId) : config_("../config/tolvex.dat", 0, nullptr) {
  if (!config_.isOk()) {
    error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, kJob, config_.lastErrorText().c_str());
    lastError_ = kConfigErrors;
  }
  // The id has to be in place before refresh, which searches by it and derives the file names from
  // it.
  record_.taskId = taskId;
  record_.status = kUnknown;
  refresh();
}

// While no id is chosen, the creation time times 100 stands in for it. This lets the creating
// constructor find the day's folder before it has picked an id. Only a folder newly made here is
// given the shared permissions.
std::string vx_uniquetask::taskFolder(bool create) const {
  std::string folder = config_.getTolvexOptions()->getInterFileBasePath() + "/" +
                       getTaskDateString(record_.taskId ? record_.taskId : static_cast<std::int64_t>(record_.createdAt) * 100);
  if (create && !platform::is_directory(folder) && makeDirectoryPath(folder.c_str()))
    shareProductFile(folder);
  return folder;
}

// Place 0 is the common file, 1 the task's own file and 2 the day's file. The last two depend on
// record_.taskId at the time of the call, so the path changes with the id.
std::string vx_uniquetask::placePath(int place) const {
  switch (place) {
    case 0: return kCommonTaskFile;
    case 1: return taskFolder(false) + "/E" + idText(record_.taskId) + ".task";
    default: return taskFolder(false) + "/task_id";
  }
}

// Creates a missing file with the header as its content, so callers that only want to look must
// test for the file first. On kNoError the caller owns fd and has to close it.
int vx_uniquetask::openTaskFile(const std::string& path, int& fd) {
  // A file that is there but cannot be opened (a link to nothing) is not
  // made afresh.
  const bool existed = platform::presence_of(path) != platform::path_presence::absent;
  fd = openSharedFile(path, O_RDWR, existed ? std::string() : std::string(kHeader));
  if (fd < 0) {
    reportFileError(ERR_FAILED_TO_OPEN_FILE_QUIET, path);
    return existed ? kOpenFailed : kCreateFailed;
  }
  return kNoError;
}

// A failed close is a result of its own, since some file systems report a lost write only at that
// point.
int vx_uniquetask::closeTaskFile(int fd, const std::string& path) {
  if (closeRaw(fd) == 0) return kNoError;
  error_reporter::report(ERR_FAILED_TO_CLOSE_FILE, kJob, path.c_str());
  return kCloseFailed;
}

// The caller holds the lock. A short read counts as a failure and leaves record unchanged.
int vx_uniquetask::readRecord(int fd, long long offset, task_record& record) {
  char bytes[kRecordSize];
  const ssize_t got = ::pread(fd, bytes, kRecordSize, offset);
  if (got != kRecordSize) {
    reportTransferError(ERR_READING_FILE_QUIET, placePath(place_), got, "unexpected end of file");
    return kReadFailed;
  }
  record = parseRecord(bytes);
  return kNoError;
}

int vx_uniquetask::writeRecord(int fd, long long offset, const task_record& record) {
  bool cut = false;
  const std::string bytes = formatRecord(record, cut);
  const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), offset);
  if (put != kRecordSize) {
    reportTransferError(ERR_WRITING_FILE_QUIET, placePath(place_), put, "incomplete write");
    return kWriteFailed;
  }
  // Set only after a complete write, so a failed one does not move the remembered position.
  offset_ = offset;
  return cut ? kTextCut : kNoError;
}

// Searches an open task file for the id; -1 when absent or unreadable.
static long long findInOpen(int fd, std::int64_t id, vx_uniquetask::task_record& found) {
  // Scans from the first record, and the first match wins; found is changed only on a match.
  const long long count = recordCount(static_cast<long long>(::lseek(fd, 0, SEEK_END)));
  char bytes[vx_uniquetask::kRecordSize];
  for (long long i = 0; i < count; ++i) {
    if (::pread(fd, bytes, sizeof bytes, recordOffset(i)) != vx_uniquetask::kRecordSize) return -1;
    vx_uniquetask::task_record r = vx_uniquetask::parseRecord(bytes);
    if (r.taskId == id) {
      found = r;
      return recordOffset(i);
    }
  }
  return -1;
}

// The return value and result are separate: an absent id gives -1 with kNoError, while a failed
// close sets result although the offset is valid. id is taken by value because refresh passes
// record_ as found as well.
long long vx_uniquetask::findRecord(const std::string& path, std::int64_t id, task_record& found, int& result) {
  int fd = -1;
  result = openTaskFile(path, fd);
  if (result != kNoError) return -1;
  // A file whose lock is not had (message 267) is not read: another
  // process may be half-way through a record.
  const bool locked = lockFileRegion(fd, 0, kLockLength, false) == 0;
  const long long offset = locked ? findInOpen(fd, id, found) : -1;
  if (locked) {
    unlockFileRegion(fd, 0, kLockLength);
  } else {
    result = kReadFailed;
  }
  int closed = closeTaskFile(fd, path);
  if (closed != kNoError) result = closed;
  return offset;
}

// Runs fn on the first job entry with this task's id and returns whether there was one. fn gets
// the entry in the mapped memory, not a copy, so its changes go straight into the control file's
// mapping. It must not keep the reference, as the mapping object ends with this call.
template <class Fn>
bool vx_uniquetask::withJobEntry(bool readOnly, Fn fn) {
  if (!config_.isOk()) return false;
  mmapfile file;
  int code = 0;
  const std::string path = config_.getTolvexOptions()->getTolvexControlFile();
  if (!file.open(path, readOnly, &code, 0, 0, false)) {
    // The job entries can be reached only while a program (the monitor or a
    // running search) holds the control file's mapping.
    const std::string why = code == ERR_FAILED_TO_CREATE_MMAP_1 ? std::string("no running program holds its mapping")
                                                                : platform::os_error_text(errno);
    error_reporter::report(code, kJob, path.c_str(), why.c_str());
    return false;
  }
  const auto size = static_cast<std::size_t>(file.getFileSize());
  // A size that is no multiple of a half means another layout, in which the entries would be read
  // from wrong positions.
  if (size % kHalfSize != 0) {
    error_reporter::report(ERR_INCOMPATIBLE_VXSEARCHCONTROL, kJob);
    return false;
  }
  const std::size_t halves = std::min<std::size_t>(size / kHalfSize, std::size_t(kDatabaseSlots) * kHalvesPerSlot);
  for (std::size_t h = 0; h < halves; ++h) {
    auto* half = reinterpret_cast<database_slot*>(file.mapView(h * kHalfSize, kHalfSize));
    // A half that cannot be mapped or has an empty path is passed over, and the search goes on
    // with the next one.
    if (!half || half->path[0] == '\0') continue;
    for (job_entry& e : half->jobs)
      if (e.taskId == record_.taskId) {
        fn(e);
        return true;
      }
  }
  return false;
}

// Returns true when a stored record or a job entry was found. A record found in one place ends the
// search, so a later place is tried only when the earlier ones gave none.
bool vx_uniquetask::refresh() {
  int result = kNoError;
  bool found = false;
  if (platform::file_exists(kCommonTaskFile) && (offset_ = findRecord(kCommonTaskFile, record_.taskId, record_, result)) >= 0) {
    place_ = 0;
    found = true;
  } else if (platform::file_exists(placePath(1))) {
    // The task's own file holds its record at offset 0 with no header before it, so no search is
    // needed. If reading it fails, the day's file is not tried.
    place_ = 1;
    offset_ = 0;
    int fd = -1;
    if ((result = openTaskFile(placePath(1), fd)) == kNoError) {
      const bool locked = lockFileRegion(fd, 0, kLockLength, false) == 0;
      result = locked ? readRecord(fd, 0, record_) : kReadFailed;
      if (locked) unlockFileRegion(fd, 0, kLockLength);
      const int closed = closeTaskFile(fd, placePath(1));
      if (result == kNoError) result = closed;
      found = result == kNoError;
    }
  } else if (platform::file_exists(placePath(2)) &&
             (offset_ = findRecord(placePath(2), record_.taskId, record_, result)) >= 0) {
    place_ = 2;
    found = true;
  } else {
    record_.status = kUnknown;
    offset_ = -1;
  }
  if (result != kNoError) lastError_ = result;

  // Kept so that the file is rewritten only when the job has changed the stored status; a new
  // percentage alone causes no write.
  const int before = record_.status;
  bool entryFound = withJobEntry(true, [&](const job_entry& e) {
    // The length is bounded because a name that fills the array has no terminator.
    record_.text = std::string(e.fileName, strnlen(e.fileName, sizeof e.fileName));
    const int status = taskStatusOfJob(e.status);
    if (status < 0) return;
    record_.status = status;
    if (e.status == 1 || e.status == 10 || e.status == 11) percent_ = e.percentComplete;
    if (status == kFinished) percent_ = 100;
    // Job statuses 8 and 9 both become kFailed; the error numbers -1 and -2 keep them apart.
    if (e.status == 8) record_.errorNumber = -1;
    if (e.status == 9) record_.errorNumber = -2;
  });
  // The stored job number and user id stay as they are.
  if (entryFound && found && record_.status != before)
    update(record_.status, record_.errorNumber, record_.text, record_.jobNumber, record_.userId);
  return found || entryFound;
}

// Writes the whole record from memory, so changes another process made since the last refresh are
// replaced. The new values stay in record_ even when the write fails. A cut text returns true but
// leaves kTextCut in lastError_.
bool vx_uniquetask::update(int status, int errorNumber, const std::string& text, int jobNumber, int userId) {
  record_.status = status;
  record_.errorNumber = errorNumber;
  record_.text = text;
  record_.jobNumber = jobNumber;
  record_.userId = userId;
  record_.updatedAt = static_cast<long>(std::time(nullptr));
  const std::string path = placePath(place_);
  const long long offset = place_ == 1 ? 0 : offset_;
  // A negative offset means that no record was found, so there is no position to write to.
  if (offset < 0) {
    lastError_ = kWriteFailed;
    return false;
  }
  int fd = -1;
  int result = openTaskFile(path, fd);
  if (result == kNoError) {
    const bool locked = lockFileRegion(fd, 0, kLockLength, false) == 0;
    result = locked ? writeRecord(fd, offset, record_) : kWriteFailed;
    if (locked) unlockFileRegion(fd, 0, kLockLength);
    int closed = closeTaskFile(fd, path);
    if (result == kNoError) result = closed;
  }
  lastError_ = result;
  return result == kNoError || result == kTextCut;
}

// The lock on the day's file is held from the search for a free id until the record is written.
// Releasing it in between would let two processes take the same id.
vx_uniquetask::vx_uniquetask() : config_("../config/tolvex.dat", 0, nullptr) {
  if (!config_.isOk()) {
    error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, kJob, config_.lastErrorText().c_str());
    lastError_ = kConfigErrors;
  }
  // Must come before taskFolder, which names the folder from this time while the id is still 0.
  record_.createdAt = static_cast<long>(std::time(nullptr));
  record_.status = kUnknown;
  taskFolder(true);
  const std::string datePath = placePath(2);
  int fd = -1;
  lastError_ = openTaskFile(datePath, fd);
  if (lastError_ != kNoError) return;
  // Without the lock another process may choose the same id: no task is
  // made (message 267 names the file).
  if (lockFileRegion(fd, 0, kLockLength, false) != 0) {
    closeTaskFile(fd, datePath);
    lastError_ = kWriteFailed;
    return;
  }
  task_record scratch;
  // A task created in second 1700000000 tries 170000000001, then 170000000002 and so on, until the
  // id is in neither the common file nor the day's file and has no file of its own. Each candidate
  // goes into record_.taskId first, because placePath(1) builds the file name from it.
  for (std::int64_t k = 1;; ++k) {
    const std::int64_t candidate = static_cast<std::int64_t>(record_.createdAt) * 100 + k;
    int result = kNoError;
    record_.taskId = candidate;
    // The existence test keeps findRecord from creating an empty common file.
    const bool inCommon = platform::file_exists(kCommonTaskFile) && findRecord(kCommonTaskFile, candidate, scratch, result) >= 0;
    // A task file that cannot be looked at keeps its number.
    const bool fileTaken = platform::presence_of(placePath(1)) != platform::path_presence::absent;
    if (inCommon || fileTaken || findInOpen(fd, candidate, scratch) >= 0) continue;
    break;
  }
  record_.status = kNew;
  record_.updatedAt = record_.createdAt;
  // Set before the write, because writeRecord takes the path for its error message from place_,
  // and later updates go there too.
  place_ = 2;
  const long long count = recordCount(static_cast<long long>(::lseek(fd, 0, SEEK_END)));
  lastError_ = writeRecord(fd, recordOffset(count), record_);
  unlockFileRegion(fd, 0, kLockLength);
  int closed = closeTaskFile(fd, datePath);
  if (lastError_ == kNoError) lastError_ = closed;
}

// Only leaves a request in the job entry: true means that an entry was found, not that the job has
// stopped.
bool vx_uniquetask::killJob() {
  return withJobEntry(false, [](job_entry& e) { e.jobControl = 1; });
}
bool vx_uniquetask::pauseJob() {
  return withJobEntry(false, [](job_entry& e) { e.jobControl = 2; });
}
// Writing 0 clears whatever request is in the entry, a kill as well as a pause.
bool vx_uniquetask::resumeJob() {
  return withJobEntry(false, [](job_entry& e) { e.jobControl = 0; });
}
// The entry holds the priority negated, so 5 is stored as -5, and getPriority turns the sign back.
bool vx_uniquetask::setPriority(int priority) {
  return withJobEntry(false, [&](job_entry& e) { e.priority = -priority; });
}
// Gives 0 when the task has no job entry, which cannot be told from a real priority of 0.
int vx_uniquetask::getPriority() {
  int priority = 0;
  withJobEntry(true, [&](const job_entry& e) { priority = -e.priority; });
  return priority;
}

}  // namespace vendrax
