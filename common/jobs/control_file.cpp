#include "common/jobs/control_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string_view>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/jobs/control_file_text.h"
#include "common/jobs/shared_files.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/messages/printable_text.h"
#include "common/sys/file_utils.h"
#include "common/sys/memory.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "quorlib/config/vx_tolvexoptions.h"

namespace vendrax {

namespace {

// The counter file's locks, both at its first byte: the one that claims job
// entries and the one that hands out job numbers.
constexpr long long kEntryLockLength = 1;
constexpr long long kNumberLockLength = 4;

constexpr std::size_t kHalves = static_cast<std::size_t>(kDatabaseSlots) * kHalvesPerSlot;

// The database half at a flat index (slot * 2 + half).
template <class Layout>
auto& halfAt(Layout* file, std::size_t index) {
  return file->halves[index / kHalvesPerSlot][index % kHalvesPerSlot];
}

bool isSearch(const job_entry& e) {
  return loadInt(e.startTime) != 0 && loadInt(e.endTime) == 0 && std::strncmp(e.type, "GET", 3) != 0;
}

// The control file mapped for counting: for reading and writing when it may
// be written (entries of ended processes are then marked), else read-only;
// null when it cannot be opened.
control_file_layout* openForCounting(mmapfile& file, std::size_t& halves, bool& writable) {
  int code = 0;
  const std::string path = getCommonOptions().getTolvexControlFile();
  writable = file.open(path, false, &code, 0, 0, false);
  if (!writable && !file.open(path, true, &code, 0, 0, false)) return nullptr;
  halves = std::min<std::size_t>(static_cast<std::size_t>(file.getFileSize()) / kHalfSize, kHalves);
  return reinterpret_cast<control_file_layout*>(file.mapView(0, halves * kHalfSize));
}

// Whether the process that runs the entry's search has ended: its process id
// names no running process, or names one that started at another time than
// the search (a later program that got the same id). An entry without a
// process id, or a process whose start cannot be read, counts as running.
bool searchProcessEnded(const job_entry& e) {
  const pid_t pid = static_cast<pid_t>(loadInt(e.processId));
  if (pid <= 0) return false;
  if (!platform::process_alive(pid)) return true;
  const std::uint32_t started = std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(e.processStart)).load();
  const std::uint64_t ticks = platform::process_start_ticks(pid);
  return started != 0 && ticks != 0 && static_cast<std::uint32_t>(ticks) != started;
}

// Takes one of the counter file's locks (fd open on path). One that is not
// had ends the search (message 581, naming the lock and the file), with fd
// closed: no job number and no job entry is handed out without its lock.
bool lockCounter(int fd, long long length, const char* lock, const std::string& path, int job) {
  if (lockFileRegion(fd, 0, length, true) == 0) return true;
  const int error = errno;
  closeRaw(fd);
  const std::string reason = error == EAGAIN ? "another process holds it" : platform::os_error_text(error);
  error_reporter::report(ERR_LOCK_NOT_HAD, job, lock, path.c_str(), reason.c_str());
  return false;
}

// Marks the entries crashed (status 8, ended now) whose search process has
// ended. It happens under the lock that claims entries, and each entry is
// looked at again there, so that an entry a new search took over meanwhile
// is left alone.
void markEndedSearches(const std::vector<job_entry*>& entries) {
  // Without the counter file no entry was ever claimed through it.
  const int fd = ::open(getCommonOptions().getTolvexJobIdFile().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  if (lockFileRegion(fd, 0, kEntryLockLength, false) == 0) {
    const std::int32_t now = static_cast<std::int32_t>(std::time(nullptr));
    for (job_entry* e : entries) {
      if (!isSearch(*e) || !searchProcessEnded(*e)) continue;
      storeInt(e->status, kJobCrashed);
      storeInt(e->endTime, now);
    }
    unlockFileRegion(fd, 0, kEntryLockLength);
  }
  closeRaw(fd);
}

// Counts the running searches that match. An entry whose process has ended
// is not counted, and is marked crashed when the file may be written.
template <class Match>
int countJobs(Match match) {
  mmapfile file;
  std::size_t halves = 0;
  bool writable = false;
  control_file_layout* cf = openForCounting(file, halves, writable);
  if (!cf) return 0;
  int count = 0;
  std::vector<job_entry*> ended;
  for (std::size_t h = 0; h < halves; ++h)
    for (job_entry& e : halfAt(cf, h).jobs) {
      if (!isSearch(e)) continue;
      if (searchProcessEnded(e))
        ended.push_back(&e);
      else if (match(e))
        ++count;
    }
  if (writable && !ended.empty()) markEndedSearches(ended);
  return count;
}

// The endings of the files the preparation writes beside a database's
// file, after the file's name without its extension; and the letters of its
// pieces, by kind.
constexpr const char* kStatsEnding = ".stats";
constexpr const char* kNoTaxonomyMatchEnding = ".NoTaxonomyMatch.txt";
constexpr const char* kNamesEnding = ".nam";
constexpr const char* kErrorsEnding = ".errors";
constexpr const char* kDigestsEnding = ".digests";
constexpr const char* kPreparedEnding = ".prepared";
constexpr const char* kPreparedEndings[] = {kStatsEnding,  kNoTaxonomyMatchEnding, kNamesEnding,
                                            kErrorsEnding, kDigestsEnding,         kPreparedEnding};
constexpr char kPieceLetters[] = "isat";

const char* nameWithEnding(const database_slot* half, std::string& out, const char* ending) {
  out.clear();
  if (half) out = platform::without_extension(textOf(half->fullPath)) + ending;
  return out.c_str();
}

std::string padded(const char* text, std::size_t width) {
  std::string s = text;
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// The half of a slot that takes this search, or -1. The monitor program's
// test search takes the half it names, when that half holds a database
// prepared for searching.
int chooseHalf(const database_slot (&slot)[kHalvesPerSlot], int monitorHalf, int subCluster) {
  if (monitorHalf != kAnyHalf) {
    const bool named = monitorHalf >= 0 && monitorHalf < kHalvesPerSlot;
    return named && loadInt(slot[monitorHalf].databaseState[subCluster]) == kDatabaseInUse ? monitorHalf : -1;
  }
  const std::int32_t m0 = loadInt(slot[0].replacing[subCluster]);
  const std::int32_t m1 = loadInt(slot[1].replacing[subCluster]);
  if (m0 == 0 && m1 == 1) return 0;
  if (m1 == 0 && m0 == 1) return 1;
  for (int h = 0; h < kHalvesPerSlot; ++h)
    if (loadInt(slot[h].databaseState[subCluster]) == kDatabaseInUse) return h;
  return -1;
}

// Claims an entry of the half; the caller holds the counter file's lock.
// Null when every entry runs.
job_entry* claimEntry(database_slot& half, int jobNumber) {
  while (true) {
    job_entry* candidate = nullptr;
    std::int32_t candidateEnd = 0;
    bool candidateGet = false;
    for (job_entry& e : half.jobs) {
      if (loadInt(e.jobNumber) == 0) {
        storeInt(e.endTime, 0);
        storeInt(e.jobNumber, jobNumber);
        return &e;
      }
      const std::int32_t end = loadInt(e.endTime);
      if (end == 0) continue;
      const bool isGet = std::strncmp(e.type, "GET", 3) == 0;
      const bool better = isGet ? (!candidate || !candidateGet || candidateEnd > end)
                                : (candidate && !candidateGet && candidateEnd > end) || !candidate;
      if (better) {
        candidate = &e;
        candidateEnd = end;
        candidateGet = isGet;
      }
    }
    if (!candidate) return nullptr;
    // The monitor may clear an ended entry meanwhile: claim it only if its
    // end time is still the one seen, else look again.
    std::int32_t expected = candidateEnd;
    if (std::atomic_ref<std::int32_t>(candidate->endTime).compare_exchange_strong(expected, 0)) {
      storeInt(candidate->jobNumber, jobNumber);
      return candidate;
    }
  }
}

// Makes a claimed entry this process's, still under the claim's lock: a
// count that finds the entry's earlier process ended must not take the
// entry for that process's any more.
void takeEntry(job_entry& e) {
  const pid_t self = ::getpid();
  storeInt(e.processId, static_cast<std::int32_t>(self));
  std::atomic_ref<std::uint32_t>(e.processStart)
      .store(static_cast<std::uint32_t>(platform::process_start_ticks(self)), std::memory_order_release);
  storeInt(e.startTime, static_cast<std::int32_t>(std::time(nullptr)));
}

void fillEntry(job_entry& e, int subCluster, const char* userName, const char* userEmail, const char* title,
               const char* type, int enzymeFlag, int userId, const char* fileName) {
  e.priority = 0;
  e.duration1 = e.duration2 = e.percentComplete = e.jobControl = 0;
  e.cpuTimes = job_cpu_times{0, 0, 0};
  e.killAcknowledged = e.reserved436 = 0;
  // A reused entry must not point at the previous search's task.
  e.taskId = 0;
  std::memset(e.type, 0, sizeof e.type);
  if (type) std::memcpy(e.type, type, strnlen(type, 3));
  e.enzymeFlag = enzymeFlag;
  e.userId = userId;
  setText(e.address, std::getenv("REMOTE_ADDR"));
  setText(e.userName, userName);
  setText(e.userEmail, userEmail);
  setText(e.title, title);
  setText(e.fileName, fileName);
  e.subCluster = subCluster;
  storeInt(e.status, kJobSearching);
}

// Log fields are one line of tab-separated text: tabs, line ends and the
// rest that is not printable text are escaped as in messages.
std::string logField(const char* text) { return printableText(text); }

}  // namespace

int findDatabaseSlot(const control_file_layout* controlFile, const char* name, bool allowFree) {
  if (!controlFile || !name) return -1;
  for (int s = kDatabaseSlots - 1; s >= 0; --s)
    if (std::strncmp(controlFile->halves[s][0].name, name, sizeof controlFile->halves[s][0].name) == 0) return s;
  if (allowFree)
    for (int s = 0; s < kDatabaseSlots; ++s)
      if (controlFile->halves[s][0].name[0] == '\0') return s;
  return -1;
}

const char* getDatabaseFileName(int kind, std::string& out, const database_slot* half) {
  out.clear();
  if (!half) return out.c_str();
  char ending[8];
  if (half->blastFormat) {
    static const char* const kBlastEndings[] = {"in", "sq", "hr"};
    if (kind < 0 || kind > 2) return out.c_str();
    const char t = half->sequenceType == 0 ? 'p' : 'n';
    const std::string full = textOf(half->fullPath);
    std::snprintf(ending, sizeof ending, ".%cin", t);
    const std::string base = platform::file_exists(full + ending) ? full : platform::without_extension(full);
    std::snprintf(ending, sizeof ending, ".%c%s", t, kBlastEndings[kind]);
    out = base + ending;
    return out.c_str();
  }
  out = pieceFileName(kind, textOf(half->compressedFolder), *half);
  return out.c_str();
}

std::string pieceFileName(int kind, const std::string& folder, const database_slot& half) {
  if (kind < 0 || kind > 3 || (kind == kTaxonomyFile && half.taxonomyColumn <= 0)) return std::string();
  const char ending[] = {'.', kPieceLetters[kind], '0', '0', '\0'};
  return folder + "/" + platform::without_extension(textOf(half.fileName)) + ending;
}

const char* getStatsFileName(const database_slot* half, std::string& out) {
  return nameWithEnding(half, out, kStatsEnding);
}
const char* getNoTaxonomyMatchFileName(const database_slot* half, std::string& out) {
  return nameWithEnding(half, out, kNoTaxonomyMatchEnding);
}
const char* getNamesFileName(const database_slot* half, std::string& out) {
  return nameWithEnding(half, out, kNamesEnding);
}
const char* getErrorsFileName(const database_slot* half, std::string& out) {
  return nameWithEnding(half, out, kErrorsEnding);
}
const char* getPieceDigestsFileName(const database_slot* half, std::string& out) {
  return nameWithEnding(half, out, kDigestsEnding);
}
const char* getPreparedFilesFileName(const database_slot* half, std::string& out) {
  return nameWithEnding(half, out, kPreparedEnding);
}

bool isPreparedFileName(std::string_view name) {
  const auto endsWith = [name](std::string_view ending) {
    return name.size() > ending.size() && name.substr(name.size() - ending.size()) == ending;
  };
  for (const char* ending : kPreparedEndings)
    if (endsWith(ending)) return true;
  // A piece: '.', its letter and its two-digit number.
  if (name.size() > 4) {
    const std::string_view piece = name.substr(name.size() - 4);
    if (piece[0] == '.' && piece[1] != '\0' && std::strchr(kPieceLetters, piece[1]) != nullptr &&
        std::isdigit(static_cast<unsigned char>(piece[2])) && std::isdigit(static_cast<unsigned char>(piece[3])))
      return true;
  }
  // A save on its way, or one a kill left behind.
  return name.find(platform::kTemporaryFileMark) != std::string_view::npos;
}

const char* getDatabaseStateText(int state) {
  static const char* const kTexts[] = {
      "Not in use",                  "Preparing to run 1st test",   "Running 1st test",
      "Halted: No test .asc file",   "About to convert NA to AA",   "Converting NA to AA",
      "Converted NA to AA",          "Failed to convert NA to AA",  "About to compress files",
      "Creating compressed files",   "Mapping on cluster master",   "Failed to map on master",
      "Compressed files -> cluster", "Finished compressing files",  "Halted: Failed to compress",
      "Halted: First test failed",   "First test timed out",        "First test just run OK",
      "Waiting for other DB to end", "All srches on this db done",  "Halted: Failed to move db",
      "Trying to memory map files",  "Just enabled memory mapping", "Trying to unmap files",
      "In use",                      "Halted: Failed to map",       "Waiting"};
  static const auto padded27 = [] {
    std::array<std::string, std::size(kTexts)> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = padded(kTexts[i], 27);
    return out;
  }();
  return state >= 0 && state < static_cast<int>(padded27.size()) ? padded27[state].c_str() : "";
}

const char* getMonitorStateText(int state) {
  static const char* const kTexts[] = {"Starting up",
                                       "Checking that Tolvex Nodes exist",
                                       "Tolvex node not found",
                                       "Tolvex node RPC server found",
                                       "Tolvex node RPC server not found",
                                       "Checking Tolvex node services",
                                       "Failed to check Tolvex node service",
                                       "Checking Tolvex node service binaries",
                                       "Failed to update Tolvex node binary",
                                       "Install/start Tolvex node services",
                                       "Failed to start Tolvex node services",
                                       "Checking Tolvex nodes service running",
                                       "Tolvex nodes services not running",
                                       "Checking dates Tolvex node binaries",
                                       "Failed to update Tolvex node binaries",
                                       "Loading DB information",
                                       "Failed to load DB information",
                                       "Request to shut down received - wait",
                                       "Started up successfully",
                                       "Shutting down Tolvex Nodes",
                                       "Shut down successfully",
                                       "Unknown state"};
  static const auto padded37 = [] {
    std::array<std::string, std::size(kTexts)> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = padded(kTexts[i], 37);
    return out;
  }();
  const int unknown = static_cast<int>(padded37.size()) - 1;
  return padded37[state >= 0 && state < unknown ? state : unknown].c_str();
}

const char* getJobStatusText(int status) {
  static const char* const kTexts[] = {"Wait in queue ", "Searching.... ", "Search done   ", "User read res ",
                                       "User mailed   ", "No email addr ", "Email failed  ", "No email setup",
                                       "Job crashed?  ", "Job killed    ", "Job paused    ", "Job paused    ",
                                       "JS_Last...... "};
  return status >= 0 && status < static_cast<int>(std::size(kTexts)) ? kTexts[status] : "";
}

bool createControlFile(const std::string& path, int jobNumber) {
  std::string bytes(kControlFileSize, '\0');
  auto* layout = reinterpret_cast<control_file_layout*>(bytes.data());
  for (std::size_t h = 0; h < kHalves; ++h) halfAt(layout, h).newFileMarker = -1;
  // The caller names the system's reason: errno outlives the report.
  const auto fail = [&](message_site number) {
    const int error = errno;
    error_reporter::report(number, jobNumber, path.c_str());
    errno = error;
    return false;
  };
  if (!platform::write_file_atomically(path, bytes, kSharedFileMode)) return fail(ERR_WRITING_FILE);
  if (!shareProductFile(path)) return fail(ERR_NO_SHARE_CONTROL_FILE);
  return true;
}

int countActiveJobs() {
  return countJobs([](const job_entry&) { return true; });
}

int countActiveJobsMatching(const char* address, int* maxPercent) {
  if (!address || !*address) return 0;
  return countJobs([&](const job_entry& e) {
    if (std::strncmp(e.address, address, sizeof e.address) != 0) return false;
    if (maxPercent) *maxPercent = std::max(*maxPercent, static_cast<int>(loadInt(e.percentComplete)));
    return true;
  });
}

int countActiveJobsWithKey(int subCluster) {
  return countJobs([&](const job_entry& e) { return loadInt(e.subCluster) == subCluster; });
}

namespace {

// Why the control file could not be opened and mapped for a job entry.
// Memory or address space that ran out ends the run on the out-of-memory path
// (out_of_memory is thrown); a control file that is missing or that no
// monitor holds mapped means the monitor is not running (message 327); any
// other failure is named with the system's text (message 12).
void reportUnopenedControlFile(int error, const std::string& path, int jobNumber, int subCluster) {
  throwIfOutOfMemory(error);
  if (error == ENOENT) {
    error_reporter::report(ERR_NO_VX_MONITOR, jobNumber, subCluster);
  } else {
    error_reporter::report(ERR_OPEN_FILE, jobNumber, path.c_str(), "writing", platform::os_error_text(error).c_str());
  }
}

}  // namespace

bool controlFileUsable(int jobNumber) {
  const std::string& path = getCommonOptions().getTolvexControlFile();
  mmapfile controlFile;
  int code = 0;
  if (controlFile.open(path, false, &code, 0, 0, false)) return true;
  const int error = controlFile.getSystemError();
  if (error == ENOENT) return true;
  reportUnopenedControlFile(error, path, jobNumber, 0);
  return false;
}

database_slot* createJobEntry(const char* database, int jobNumber, int subCluster, const char* userName,
                              const char* userEmail, const char* title, const char* type, int enzymeFlag,
                              int userId, const char* fileName, mmapfile& controlFile, job_entry** entry,
                              int monitorHalf) {
  if (entry) *entry = nullptr;
  // The entry names the results file whole or not at all: a cut name would
  // lead whoever reads the entry (a task's status) to another file.
  if (const std::size_t length = fileName ? std::strlen(fileName) : 0; length >= sizeof(job_entry::fileName)) {
    error_reporter::report(ERR_RESULTS_PATH_NOT_HELD, jobNumber, fileName, static_cast<int>(length),
                           static_cast<int>(sizeof(job_entry::fileName) - 1));
    return nullptr;
  }
  const vx_tolvexoptions& options = getCommonOptions();
  int code = 0;
  if (!controlFile.open(options.getTolvexControlFile(), false, &code, 0, 0, true)) {
    reportUnopenedControlFile(controlFile.getSystemError(), options.getTolvexControlFile(), jobNumber, subCluster);
    return nullptr;
  }
  auto* cf = reinterpret_cast<control_file_layout*>(controlFile.mapView(0, kControlFileSize));
  if (!cf) {
    // Smaller than the layout this program was built for: a search without
    // its entry ends here rather than run on.
    error_reporter::report(ERR_NO_MAP_CONTROL_FILE, jobNumber, options.getTolvexControlFile().c_str(),
                           "it is smaller than the control file of this version; restart the monitor program");
    return nullptr;
  }
  if (subCluster < 0 || subCluster >= kSubClusters ||
      loadInt(cf->halves[0][0].monitorState[subCluster]) != kMonitorStartedUp) {
    error_reporter::report(ERR_NO_VX_MONITOR, jobNumber, subCluster);
    return nullptr;
  }
  const int slot = findDatabaseSlot(cf, database, true);
  const int h = slot < 0 ? -1 : chooseHalf(cf->halves[slot], monitorHalf, subCluster);
  if (h < 0) {
    error_reporter::report(ERR_NO_DATABASE, jobNumber, database ? database : "");
    return nullptr;
  }
  database_slot& half = cf->halves[slot][h];

  // The claim happens only under the counter file's one-byte lock.
  const std::string counter = options.getTolvexJobIdFile();
  const int fd = openSharedFileReported(counter, O_RDWR, "writing", jobNumber, "1");
  if (fd < 0) return nullptr;
  if (!lockCounter(fd, kEntryLockLength, "the job entries", counter, jobNumber)) return nullptr;
  job_entry* claimed = claimEntry(half, jobNumber);
  if (claimed) takeEntry(*claimed);
  unlockFileRegion(fd, 0, kEntryLockLength);
  if (closeRaw(fd) != 0) error_reporter::report(ERR_FAILED_TO_CLOSE_FILE, jobNumber, counter.c_str());
  if (!claimed) {
    error_reporter::report(ERR_RAN_OUT_OF_JOB_SLOTS, jobNumber);
    return nullptr;
  }
  fillEntry(*claimed, subCluster, userName, userEmail, title, type, enzymeFlag, userId, fileName);
  if (entry) *entry = claimed;
  return &half;
}

const database_slot* findSearchHalf(const char* database, int subCluster, mmapfile& controlFile) {
  int code = 0;
  if (subCluster < 0 || subCluster >= kSubClusters ||
      !controlFile.open(getCommonOptions().getTolvexControlFile(), true, &code, 0, 0, false))
    return nullptr;
  const auto* cf = reinterpret_cast<const control_file_layout*>(controlFile.mapView(0, kControlFileSize));
  const int slot = findDatabaseSlot(cf, database, false);
  const int h = slot < 0 ? -1 : chooseHalf(cf->halves[slot], kAnyHalf, subCluster);
  return h < 0 ? nullptr : &cf->halves[slot][h];
}

void markJobDone(database_slot* half, int jobNumber, int duration1, int duration2, bool logFlag,
                 cpu_times* cpuTimes) {
  const std::int32_t pid = static_cast<std::int32_t>(::getpid());
  for (job_entry& e : half ? std::span<job_entry>(half->jobs) : std::span<job_entry>()) {
    if (loadInt(e.jobNumber) != jobNumber || e.processId != pid || loadInt(e.endTime) != 0) continue;
    e.duration1 = duration1;
    e.duration2 = duration2;
    const cpu_times now;
    e.cpuTimes = job_cpu_times{now.user, now.kernel, now.elapsed};
    if (cpuTimes) *cpuTimes = now;
    e.logFlag = logFlag ? 1 : 0;
    storeInt(e.status, kJobDone);
    storeInt(e.endTime, static_cast<std::int32_t>(std::time(nullptr)));
    return;
  }
  error_reporter::report(ERR_FAILED_TO_FIND_OLD_JOB, jobNumber);
}

bool markJobFailed(database_slot* half, int jobNumber, bool logFlag) {
  for (job_entry& e : half ? std::span<job_entry>(half->jobs) : std::span<job_entry>()) {
    if (loadInt(e.jobNumber) != jobNumber) continue;
    const cpu_times now;
    e.cpuTimes = job_cpu_times{now.user, now.kernel, now.elapsed};
    e.duration1 = e.duration2 = 0;
    e.logFlag = logFlag ? 1 : 0;
    storeInt(e.status, kJobCrashed);
    storeInt(e.endTime, static_cast<std::int32_t>(std::time(nullptr)));
    writeJobLogLine(half, &e);
    return true;
  }
  error_reporter::report(ERR_FAILED_TO_FIND_OLD_JOB, jobNumber);
  return false;
}

namespace {
// The count of a counter file's text: a whole number from 0 below the
// largest job number, with blanks and line ends around it.
std::optional<std::int64_t> readCounterText(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  const std::optional<std::int64_t> count = platform::parse_whole(text.substr(first, last - first + 1));
  if (!count || *count < 0 || *count >= std::numeric_limits<int>::max()) return std::nullopt;
  return count;
}
}  // namespace

int getNextJobNumber(bool forSequenceRetrieval) {
  const vx_tolvexoptions& options = getCommonOptions();
  int value = options.getUniqueJobStartNumber();
  const std::string path = forSequenceRetrieval ? options.getGetSeqJobIdFile() : options.getTolvexJobIdFile();
  const int fd = openSharedFileReported(path, O_RDWR, "writing", -1, std::to_string(value));
  if (fd < 0) return -1;
  if (!lockCounter(fd, kNumberLockLength, "the job numbers", path, -1)) return -1;
  char text[33] = {};
  const ssize_t got = ::pread(fd, text, 32, 0);
  // A count that cannot be read is no count of 0: numbers would be handed
  // out again.
  if (got < 0) {
    const int error = errno;
    unlockFileRegion(fd, 0, kNumberLockLength);
    closeRaw(fd);
    error_reporter::report(ERR_SEARCH_FILE_NOT_WRITTEN, -1, "read", path.c_str(), platform::os_error_text(error).c_str());
    return -1;
  }
  if (got > 0) {
    // Read whole, blanks and a line end around it allowed (a shorter number
    // written over a longer one leaves blanks behind it): text that is no
    // count is no count of 0 either.
    const std::string_view written(text, static_cast<std::size_t>(got));
    const std::optional<std::int64_t> count = readCounterText(written);
    if (!count) {
      unlockFileRegion(fd, 0, kNumberLockLength);
      closeRaw(fd);
      const std::string reason = "it holds \"" + std::string(written.substr(0, 20)) + "\", which is no count of searches";
      error_reporter::report(ERR_SEARCH_FILE_NOT_WRITTEN, -1, "read", path.c_str(), reason.c_str());
      return -1;
    }
    value = static_cast<int>(*count);
  }
  ++value;
  char out[32];
  if (forSequenceRetrieval && value > 999) {
    value = 1;
    std::snprintf(out, sizeof out, "1    ");
  } else {
    std::snprintf(out, sizeof out, "%d", value);
  }
  const std::size_t n = std::strlen(out);
  errno = 0;
  const bool written = ::pwrite(fd, out, n, 0) == static_cast<ssize_t>(n);
  const int error = errno != 0 ? errno : EIO;
  unlockFileRegion(fd, 0, kNumberLockLength);
  const bool closed = closeRaw(fd) == 0;
  // A number the counter does not keep would be handed out again.
  if (!written) {
    error_reporter::report(ERR_SEARCH_FILE_NOT_WRITTEN, -1, "write", path.c_str(), platform::os_error_text(error).c_str());
    return -1;
  }
  if (!closed) error_reporter::report(ERR_FAILED_TO_CLOSE_FILE, -1, path.c_str());
  return value;
}

void writeJobLogLine(const database_slot* half, const job_entry* entry) {
  if (!half || !entry || !entry->logFlag) return;
  const std::string path = getCommonOptions().getSearchLogFile();
  const int fd = openSharedFileReported(path, O_WRONLY | O_APPEND, "a", entry->jobNumber);
  if (fd < 0) return;
  const bool locked = lockFileRegion(fd, 0, 4, false) == 0;
  std::string text;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size == 0)
    text = "Job#\tPID \tDatabase\tUser name\tUser email\tSearch Title\tintermediate filename\tStart time\tDur\t"
           "Job status\tPri\tType\tEnz\t Address\tUser ID\n";
  char when[32] = "";
  std::time_t start = entry->startTime;
  if (ctime_r(&start, when)) when[std::strcspn(when, "\n")] = '\0';
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%4d\t%4d\t", entry->jobNumber, entry->processId);
  text += buf;
  for (const std::string& field : {textOf(half->name), textOf(entry->userName), textOf(entry->userEmail),
                                   textOf(entry->title), textOf(entry->fileName)})
    text += logField(field.c_str()) + "\t";
  std::snprintf(buf, sizeof buf, "%s\t%3d\t%s\t%3d\t", when, entry->endTime - entry->startTime,
                getJobStatusText(entry->status), entry->priority);
  text += buf;
  text += logField(textOf(entry->type).c_str()) + "\t" + (entry->enzymeFlag ? "Yes" : "No") + "\t" +
          logField(textOf(entry->address).c_str()) + "\t" + std::to_string(entry->userId) + "\n";
  if (!writeRaw(fd, text.data(), text.size()))
    error_reporter::report(ERR_WRITING_FILE_1, entry->jobNumber, errno, path.c_str());
  if (locked) unlockFileRegion(fd, 0, 4);
  closeRaw(fd);
}

}  // namespace vendrax
