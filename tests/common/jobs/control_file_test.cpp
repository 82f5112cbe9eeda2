#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <new>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/jobs/control_file.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/db_mapping.h"
#include "common/sys/file_utils.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/mapping.h"
#include "platform/process.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_databases.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "tests/common/shared_state_support.h"

namespace vendrax {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

template <class T>
T at(const void* base, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(base) + offset, sizeof value);
  return value;
}

TEST(ControlFileLayout, FieldsSitAtTheirBytes) {
  std::vector<std::byte> bytes(kControlFileSize);
  auto* cf = reinterpret_cast<control_file_layout*>(bytes.data());
  database_slot& half = cf->halves[3][1];
  std::strcpy(half.name, "SwissProt");
  half.databaseState[2] = 24;
  half.monitorState[49] = 18;
  half.taxonomyColumn = 7;
  half.blastFormat = 1;
  half.lastEntry = -1;
  job_entry& e = half.jobs[5];
  e.jobNumber = 0x01020304;
  e.endTime = 1234567;
  e.status = 8;
  std::strcpy(e.type, "GET");
  e.cpuTimes = job_cpu_times{11, 22, 33};
  e.logFlag = 1;
  e.processStart = 0xA1B2C3D4u;
  e.taskId = 0x0102030405060708LL;
  e.userId = -5;

  // The offsets are the header's (its static assertions hold them to the
  // monitor's bytes): halves follow one another, slot by slot.
  const std::size_t h = (3 * 2 + 1) * kHalfSize;
  const std::size_t j = h + offsetof(database_slot, jobs) + 5 * kJobEntrySize;
  const char* b = reinterpret_cast<const char*>(bytes.data());
  EXPECT_STREQ(b + h, "SwissProt");
  EXPECT_EQ(at<std::int32_t>(b, h + offsetof(database_slot, databaseState) + 2 * 4), 24);
  EXPECT_EQ(at<std::int32_t>(b, h + offsetof(database_slot, monitorState) + 49 * 4), 18);
  EXPECT_EQ(at<std::int32_t>(b, h + offsetof(database_slot, taxonomyColumn)), 7);
  EXPECT_EQ(b[h + offsetof(database_slot, blastFormat)], 1);
  EXPECT_EQ(at<std::int32_t>(b, h + offsetof(database_slot, lastEntry)), -1);
  // Little-endian, byte by byte.
  EXPECT_EQ(b[j], 0x04);
  EXPECT_EQ(b[j + 3], 0x01);
  EXPECT_EQ(at<std::int32_t>(b, j + offsetof(job_entry, endTime)), 1234567);
  EXPECT_EQ(at<std::int32_t>(b, j + offsetof(job_entry, status)), 8);
  EXPECT_STREQ(b + j + offsetof(job_entry, type), "GET");
  EXPECT_EQ(at<std::int32_t>(b, j + offsetof(job_entry, cpuTimes) + 4), 22);
  EXPECT_EQ(b[j + offsetof(job_entry, logFlag)], 1);
  EXPECT_EQ(at<std::uint32_t>(b, j + offsetof(job_entry, processStart)), 0xA1B2C3D4u);
  EXPECT_EQ(b[j + offsetof(job_entry, taskId)], 0x08);
  EXPECT_EQ(at<std::int64_t>(b, j + offsetof(job_entry, taskId)), 0x0102030405060708LL);
  EXPECT_EQ(at<std::int32_t>(b, j + offsetof(job_entry, userId)), -5);
}

TEST(ControlFileTexts, Tables) {
  EXPECT_EQ(std::string(getDatabaseStateText(24)), "In use" + std::string(21, ' '));
  EXPECT_EQ(std::strlen(getDatabaseStateText(0)), 27u);
  EXPECT_STREQ(getDatabaseStateText(27), "");
  EXPECT_EQ(std::string(getMonitorStateText(18)), "Started up successfully" + std::string(14, ' '));
  EXPECT_EQ(std::string(getMonitorStateText(99)), "Unknown state" + std::string(24, ' '));
  EXPECT_STREQ(getJobStatusText(8), "Job crashed?  ");
  EXPECT_STREQ(getJobStatusText(11), "Job paused    ");
}

class ControlFile : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.setTolvexControlFile(dir_ + "/vx-searchcontrol.dat");
    options_.setTolvexJobIdFile(dir_ + "/jobid.txt");
    options_.setGetSeqJobIdFile(dir_ + "/seqjobid.txt");
    options_.setSearchLogFile(dir_ + "/searches.log");
    options_.setErrorLogFile(dir_ + "/errorlog.txt");
    options_.setUniqueJobStartNumber(100);
    setCommonConfig(options_, cluster_);
  }

  // Plays the monitor: creates the control file and holds its mapping, with
  // SwissProt in slot 1 in use on sub-cluster 0.
  control_file_layout* startMonitor() {
    EXPECT_TRUE(createControlFile(options_.getTolvexControlFile(), 1));
    int code = 0;
    EXPECT_TRUE(monitor_.open(options_.getTolvexControlFile(), false, &code, mmapfile::kCreate, 0, true));
    auto* cf = reinterpret_cast<control_file_layout*>(monitor_.mapView(0, kControlFileSize));
    cf->halves[0][0].monitorState[0] = kMonitorStartedUp;
    for (auto& half : cf->halves[1]) {
      half.threads = &half == &cf->halves[1][0] ? 100 : 101;  // tells the halves apart in any view
      std::strcpy(half.name, "SwissProt");
      std::strcpy(half.path, "/db/sprot*.fasta");
      half.databaseState[0] = kDatabaseInUse;
    }
    return cf;
  }

  job_entry* claim(database_slot** half = nullptr, const char* user = "alice", const char* type = "MIS",
                   int monitorHalf = kAnyHalf) {
    job_entry* entry = nullptr;
    database_slot* h = createJobEntry("SwissProt", ++jobs_, 0, user, "a@b.c", "title", type, 1, 7, "F001.dat",
                                      searchMapping_, &entry, monitorHalf);
    if (half) *half = h;
    return entry;
  }

  const test_folder folder_{"vxctl"};
  const std::string dir_ = folder_.path();
  vx_tolvexoptions options_;
  vx_clusterparams cluster_;
  mmapfile monitor_;
  mmapfile searchMapping_;
  report_recorder recorder_;
  std::vector<int>& reported_ = recorder_.numbers;
  int jobs_ = 0;
};

TEST_F(ControlFile, NewFileHasMarkersAndGroupOnlyMode) {
  ASSERT_TRUE(createControlFile(options_.getTolvexControlFile(), 1));
  const std::string bytes = readFile(options_.getTolvexControlFile());
  ASSERT_EQ(bytes.size(), kControlFileSize);
  EXPECT_EQ(at<std::int32_t>(bytes.data(), offsetof(database_slot, newFileMarker)), -1);
  EXPECT_EQ(at<std::int32_t>(bytes.data(), 127 * kHalfSize + offsetof(database_slot, newFileMarker)), -1);
  EXPECT_EQ(at<std::int32_t>(bytes.data(), offsetof(database_slot, newFileMarker) - 4), 0);
  struct stat st;
  ASSERT_EQ(::stat(options_.getTolvexControlFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_FALSE(createControlFile(dir_ + "/missing/control.dat", 1));
  EXPECT_EQ(reported_, std::vector<int>{46});
}

TEST_F(ControlFile, ClaimFillsTheEntryAndMarksItDone) {
  control_file_layout* cf = startMonitor();
  ::setenv("REMOTE_ADDR", "10.0.0.9", 1);
  database_slot* half = nullptr;
  job_entry* e = claim(&half);
  ::unsetenv("REMOTE_ADDR");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(half->threads, 100);  // both halves in use: half 0
  // The search's view and the monitor's are the same bytes.
  const job_entry& seen = cf->halves[1][0].jobs[0];
  EXPECT_EQ(seen.jobNumber, 1);
  EXPECT_EQ(seen.status, kJobSearching);
  EXPECT_EQ(seen.processId, ::getpid());
  EXPECT_STREQ(seen.address, "10.0.0.9");
  EXPECT_STREQ(seen.type, "MIS");
  EXPECT_EQ(countActiveJobs(), 1);
  int percent = 5;
  EXPECT_EQ(countActiveJobsMatching("10.0.0.9", &percent), 1);
  EXPECT_EQ(percent, 5);  // the value on entry is kept when it is larger
  cf->halves[1][0].jobs[0].percentComplete = 40;
  EXPECT_EQ(countActiveJobsMatching("10.0.0.9", &percent), 1);
  EXPECT_EQ(percent, 40);
  EXPECT_EQ(countActiveJobsMatching("10.0.0.90", &percent), 0);
  EXPECT_EQ(countActiveJobsMatching("", &percent), 0);
  EXPECT_EQ(countActiveJobsWithKey(0), 1);
  EXPECT_EQ(countActiveJobsWithKey(1), 0);

  cpu_times times;
  markJobStarted(half, 1, 3, 4, true, &times);
  EXPECT_EQ(seen.status, kJobDone);
  EXPECT_NE(seen.endTime, 0);
  EXPECT_EQ(seen.duration2, 4);
  EXPECT_EQ(countActiveJobs(), 0);
  EXPECT_TRUE(reported_.empty());
  markJobDone(half, 1, 0, 0, false, nullptr);  // already ended
  EXPECT_EQ(reported_, std::vector<int>{52});

  // A "GET" entry is never counted, by any of the three counts.
  ::setenv("REMOTE_ADDR", "10.0.0.9", 1);
  job_entry* get = claim(nullptr, "bob", "GET");
  ::unsetenv("REMOTE_ADDR");
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(countActiveJobs(), 0);
  EXPECT_EQ(countActiveJobsMatching("10.0.0.9", &percent), 0);
  EXPECT_EQ(countActiveJobsWithKey(0), 0);
}

// The entry of a search whose process ended without ending it (killed,
// crashed) stops counting and is marked crashed; a live search keeps
// counting.
TEST_F(ControlFile, EntryOfAnEndedProcessIsMarkedCrashedWhenCounted) {
  startMonitor();
  database_slot* half = nullptr;
  job_entry* live = claim(&half);
  job_entry* gone = claim();
  job_entry* reused = claim();
  job_entry* unknownStart = claim();
  ASSERT_TRUE(live && gone && reused && unknownStart);
  EXPECT_EQ(live->processId, ::getpid());
  EXPECT_EQ(live->processStart, static_cast<std::uint32_t>(platform::process_start_ticks(::getpid())));
  EXPECT_NE(live->processStart, 0u);
  // A process that has ended and been collected.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  gone->processId = child;
  // This process's id, but another start: a later program with the id.
  reused->processStart = live->processStart + 1;
  // An entry that holds no start counts by its process id alone.
  unknownStart->processStart = 0;

  EXPECT_EQ(countActiveJobs(), 2);
  for (job_entry* e : {gone, reused}) {
    EXPECT_EQ(e->status, kJobCrashed);
    EXPECT_NE(e->endTime, 0);
  }
  for (job_entry* e : {live, unknownStart}) {
    EXPECT_EQ(e->status, kJobSearching);
    EXPECT_EQ(e->endTime, 0);
  }
  EXPECT_STREQ(getJobStatusText(gone->status), "Job crashed?  ");
  // The marked entries are ended for good: later counts and claims see them
  // as any ended entry.
  EXPECT_EQ(countActiveJobs(), 2);
  EXPECT_EQ(countActiveJobsWithKey(0), 2);
  EXPECT_TRUE(reported_.empty());
}

TEST_F(ControlFile, RefusalsAreReported) {
  job_entry* e = claim();
  EXPECT_EQ(e, nullptr);  // no monitor: no mapping to open
  control_file_layout* cf = startMonitor();
  cf->halves[0][0].monitorState[0] = 15;
  EXPECT_EQ(claim(), nullptr);
  cf->halves[0][0].monitorState[0] = kMonitorStartedUp;
  job_entry* entry = nullptr;
  EXPECT_EQ(createJobEntry("TrEMBL", 9, 0, "u", "", "", "MIS", 0, 0, "", searchMapping_, &entry), nullptr);
  cf->halves[1][0].databaseState[0] = 0;
  cf->halves[1][1].databaseState[0] = 0;
  EXPECT_EQ(claim(), nullptr);
  EXPECT_EQ(reported_.back(), 27);
  EXPECT_EQ(std::count(reported_.begin(), reported_.end(), 327), 2);
  EXPECT_EQ(std::count(reported_.begin(), reported_.end(), 27), 2);
  // A user name chooses no half, whatever it says.
  cf->halves[1][0].databaseState[0] = kDatabaseInUse;
  database_slot* half = nullptr;
  ASSERT_NE(claim(&half, "Monitor Test DB 1"), nullptr);
  EXPECT_EQ(half->threads, 100);
  // The monitor's test search takes the half it names, once that half holds
  // a database prepared for searching; before, message 27 names the
  // database.
  EXPECT_EQ(claim(&half, "alice", "MIS", 1), nullptr);
  EXPECT_EQ(reported_.back(), 27);
  cf->halves[1][1].databaseState[0] = kDatabaseInUse;
  ASSERT_NE(claim(&half, "alice", "MIS", 1), nullptr);
  EXPECT_EQ(half->threads, 101);
  // A replacement marker sends searches to the other half.
  cf->halves[1][0].replacing[0] = 1;
  ASSERT_NE(claim(&half), nullptr);
  EXPECT_EQ(half->threads, 101);
  // A results path longer than an entry holds (99 bytes) is refused, never
  // cut; one of 99 bytes is entered whole.
  const std::string fits = "/srv/" + std::string(94, 'r');
  ASSERT_NE(createJobEntry("SwissProt", 20, 0, "u", "", "", "MIS", 0, 0, fits.c_str(), searchMapping_, &entry),
            nullptr);
  EXPECT_EQ(std::string(entry->fileName), fits);
  const std::string deep = fits + "/F000021.dat";
  EXPECT_EQ(createJobEntry("SwissProt", 21, 0, "u", "", "", "MIS", 0, 0, deep.c_str(), searchMapping_, &entry),
            nullptr);
  EXPECT_EQ(reported_.back(), 589);
  EXPECT_EQ(entry, nullptr);
}

// A control file that cannot be mapped because the address space is used up
// is memory running out, not a monitor that is not running: the claim takes
// the out-of-memory path (out_of_memory is thrown, as by any allocation that
// fails) instead of reporting message 327. In a child whose address space is
// held to less above its present size than the control file takes.
TEST_F(ControlFile, ControlFileMapWithoutAddressSpaceIsMemoryRunningOut) {
  startMonitor();
  const auto claimWithoutAddressSpace = [this] {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + kControlFileSize / 4;
    const struct rlimit held = {limit, limit};
    if (::setrlimit(RLIMIT_AS, &held) != 0) std::_Exit(3);
    try {
      claim();
    } catch (const std::bad_alloc&) {
      std::_Exit(std::count(reported_.begin(), reported_.end(), 327) == 0 ? 0 : 2);
    }
    std::_Exit(1);
  };
  EXPECT_EXIT(claimWithoutAddressSpace(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ControlFile, FullHalfReusesTheEarliestEndedEntryAndElseEndsTheSearch) {
  control_file_layout* cf = startMonitor();
  database_slot* half = nullptr;
  for (int i = 0; i < kJobEntries; ++i) ASSERT_NE(claim(&half), nullptr);
  half->jobs[40].endTime = 500;
  half->jobs[70].endTime = 300;
  std::strcpy(half->jobs[90].type, "GET");
  half->jobs[90].endTime = 900;
  job_entry* e = claim();
  EXPECT_EQ(e, &half->jobs[90]);  // an ended "GET" entry goes first
  EXPECT_EQ(e->endTime, 0);
  EXPECT_EQ(claim(), &half->jobs[70]);
  EXPECT_EQ(claim(), &half->jobs[40]);
  EXPECT_EQ(cf->halves[1][0].jobs[40].jobNumber, jobs_);
  // Message 51 ends the search (the test sink keeps this process alive).
  EXPECT_EQ(claim(), nullptr);
  EXPECT_EQ(reported_, std::vector<int>{51});
}

TEST_F(ControlFile, FailedJobIsLoggedWithHeader) {
  startMonitor();
  database_slot* half = nullptr;
  job_entry* e = claim(&half, "al\tice\nx");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(markJobFinished(half, 1, true));
  EXPECT_EQ(e->status, kJobCrashed);
  EXPECT_FALSE(markJobFailed(half, 77, true));
  EXPECT_EQ(reported_, std::vector<int>{52});
  const std::string log = readFile(options_.getSearchLogFile());
  const std::string header =
      "Job#\tPID \tDatabase\tUser name\tUser email\tSearch Title\tintermediate filename\tStart time\tDur\tJob "
      "status\tPri\tType\tEnz\t Address\tUser ID\n";
  ASSERT_EQ(log.compare(0, header.size(), header), 0) << log;
  // The whole line, byte for byte: the start time is the C library's
  // local-time text without its line end.
  char when[32] = "";
  const std::time_t start = e->startTime;
  ASSERT_NE(ctime_r(&start, when), nullptr);
  when[std::strlen(when) - 1] = '\0';
  char expected[256];
  std::snprintf(expected, sizeof expected, "   1\t%4d\tSwissProt\tal\\tice\\nx\ta@b.c\ttitle\tF001.dat\t%s\t%3d\t"
                "Job crashed?  \t  0\tMIS\tYes\t\t7\n", static_cast<int>(::getpid()), when,
                e->endTime - e->startTime);
  EXPECT_EQ(log.substr(header.size()), expected);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  struct stat st;
  ASSERT_EQ(::stat(options_.getSearchLogFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(ControlFile, JobNumbers) {
  EXPECT_EQ(getNextJobNumber(false), 101);  // created holding the start number
  EXPECT_EQ(getNextJobNumber(false), 102);
  EXPECT_EQ(readFile(options_.getTolvexJobIdFile()), "102");
  std::ofstream(options_.getTolvexJobIdFile()) << "999";
  EXPECT_EQ(getNextJobNumber(false), 1000);
  std::ofstream(options_.getGetSeqJobIdFile()) << "999";
  EXPECT_EQ(getNextJobNumber(true), 1);
  EXPECT_EQ(readFile(options_.getGetSeqJobIdFile()), "1    ");
  EXPECT_EQ(getNextJobNumber(true), 2);
  struct stat st;
  ASSERT_EQ(::stat(options_.getTolvexJobIdFile().c_str(), &st), 0);
  ::unlink(options_.getGetSeqJobIdFile().c_str());
  getNextJobNumber(true);
  ASSERT_EQ(::stat(options_.getGetSeqJobIdFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(ControlFile, CounterThatCannotBeOpenedStopsTheClaim) {
  startMonitor();
  ASSERT_TRUE(platform::make_folders(options_.getTolvexJobIdFile()));  // a folder: exists, cannot be opened
  EXPECT_EQ(claim(), nullptr);
  EXPECT_EQ(reported_, std::vector<int>{12});
}

// A control file smaller than this version's layout gives no entry, and
// says so with a message that ends the search.
TEST_F(ControlFile, ControlFileOfAnotherLayoutEndsTheClaim) {
  startMonitor();
  ASSERT_EQ(::truncate(options_.getTolvexControlFile().c_str(), kControlFileSize / 2), 0);
  EXPECT_EQ(claim(), nullptr);
  EXPECT_EQ(reported_, std::vector<int>{285});
}

// Another description (another process, or a search stopped with Ctrl-Z)
// holds the counter file's first byte past the wait: no number and no entry
// is handed out, the counter keeps its count, and the message names the
// lock and the file. Once the lock is free both work again.
TEST_F(ControlFile, CounterLockNotHadHandsOutNoNumberAndNoEntry) {
  startMonitor();
  const std::string counter = options_.getTolvexJobIdFile();
  EXPECT_EQ(getNextJobNumber(false), 101);
  setLockWaitMs(20);
  const int holder = ::open(counter.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(platform::lock_region(holder, 0, 1, 0), 0);
  EXPECT_EQ(getNextJobNumber(false), -1);
  EXPECT_EQ(claim(), nullptr);
  ASSERT_EQ(reported_, (std::vector<int>{581, 581}));
  EXPECT_EQ(recorder_.texts[0], "Could not lock the job numbers in " + counter + ": another process holds it");
  EXPECT_EQ(recorder_.texts[1], "Could not lock the job entries in " + counter + ": another process holds it");
  EXPECT_EQ(readFile(counter), "101");
  ::close(holder);
  setLockWaitMs(kLockWaitMs);
  EXPECT_EQ(getNextJobNumber(false), 102);
  EXPECT_NE(claim(), nullptr);
}

// A counter's text is read whole: blanks and a line end around the count
// are allowed; text that is no count hands out no number (it is no count of
// 0, after which numbers would be handed out again) and names the file.
TEST_F(ControlFile, CounterTextIsReadWhole) {
  const std::string counter = options_.getTolvexJobIdFile();
  const struct {
    const char* text;
    int number;  // -1: refused
  } rows[] = {{"12\n", 13}, {"  40  ", 41}, {"7\r\n", 8}, {"", 101}, {"12abc", -1}, {"abc", -1},
              {"1e3", -1}, {"-5", -1}, {"   ", -1}, {"99999999999999999999", -1}};
  for (const auto& row : rows) {
    std::ofstream(counter, std::ios::trunc) << row.text;
    reported_.clear();
    EXPECT_EQ(getNextJobNumber(false), row.number) << "\"" << row.text << "\"";
    if (row.number < 0) {
      EXPECT_EQ(reported_, (std::vector<int>{ERR_SEARCH_FILE_NOT_WRITTEN})) << row.text;
      EXPECT_EQ(readFile(counter), row.text) << "the counter is kept as it was";
    } else {
      EXPECT_TRUE(reported_.empty()) << row.text;
    }
  }
}

// Several processes take numbers and claim entries at once.
TEST_F(ControlFile, ConcurrentProcessesNeverShareAnEntryOrANumber) {
  control_file_layout* cf = startMonitor();
  constexpr int kProcesses = 6;
  constexpr int kClaims = 15;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int status = 0;
      for (int i = 0; i < kClaims; ++i) {
        const int number = getNextJobNumber(false);
        mmapfile mapping;
        job_entry* entry = nullptr;
        if (!createJobEntry("SwissProt", number, 0, "u", "", "", "MIS", 0, 0, "", mapping, &entry) || !entry ||
            entry->jobNumber != number)
          status = 1;
      }
      ::_exit(status);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<int> numbers;
  int claimed = 0;
  for (const job_entry& e : cf->halves[1][0].jobs)
    if (e.jobNumber) {
      ++claimed;
      numbers.insert(e.jobNumber);
    }
  EXPECT_EQ(claimed, kProcesses * kClaims);
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kProcesses * kClaims));
  EXPECT_EQ(*numbers.begin(), 101);
  EXPECT_EQ(*numbers.rbegin(), 100 + kProcesses * kClaims);
  EXPECT_EQ(readFile(options_.getTolvexJobIdFile()), std::to_string(100 + kProcesses * kClaims));
}

TEST_F(ControlFile, DatabaseFileNames) {
  database_slot half{};
  std::strcpy(half.fileName, "sprot_57.fasta");
  std::strcpy(half.fullPath, dir_.c_str());
  std::strcat(half.fullPath, "/sprot_57.fasta");
  std::strcpy(half.compressedFolder, "../SwissProt");
  std::string out;
  EXPECT_EQ(std::string(getDatabaseFileName(kSequenceFile, out, &half)), "../SwissProt/sprot_57.s00");
  EXPECT_STREQ(getDatabaseFileName(kTaxonomyFile, out, &half), "");
  half.taxonomyColumn = 1;
  EXPECT_EQ(std::string(getDatabaseFileName(kTaxonomyFile, out, &half)), "../SwissProt/sprot_57.t00");
  EXPECT_EQ(std::string(getStatsFileName(&half, out)), dir_ + "/sprot_57.stats");
  EXPECT_STREQ(getErrorsFileName(nullptr, out), "");
  half.blastFormat = 1;
  half.sequenceType = 1;
  EXPECT_EQ(std::string(getDatabaseFileName(kIndexFile, out, &half)), dir_ + "/sprot_57.nin");
  std::ofstream(dir_ + "/sprot_57.fasta.nin");
  EXPECT_EQ(std::string(getDatabaseFileName(2, out, &half)), dir_ + "/sprot_57.fasta.nhr");
}

}  // namespace
}  // namespace vendrax

namespace vendrax {
namespace {

vx_databaseoptions databaseLine(const std::string& line, bool active = true) {
  vx_databaseoptions db;
  std::string name, tooLong;
  EXPECT_TRUE(db.parseLine(line, name, tooLong)) << line;
  db.setActive(active);
  return db;
}

TEST_F(ControlFile, PiecesOfAPathWithoutFolderLieBesideIt) {
  database_slot half{};
  copyDatabaseToHalf(databaseLine("Local\tlocal_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t0\t0\t0\t0"), half, 0, false);
  EXPECT_STREQ(half.compressedFolder, ".");
  std::strcpy(half.fileName, "local_01.fasta");
  std::string name;
  EXPECT_STREQ(getDatabaseFileName(kIndexFile, name, &half), "./local_01.i00");
}

// The control file's path fields hold 255 bytes: a longer path (here of a
// database lying deep, set as the configuration's reader never gives it) is
// refused, never cut to another file's path.
TEST_F(ControlFile, PathsLongerThanTheControlFileHoldsAreRefusedNotCut) {
  const std::string line = "\tAA\t1234\t1\t1\t1\t1\t0\t0\t0\t0\t0\t0";
  const std::string fits = "/srv/" + std::string(239, 'd') + "/db_*.fasta";  // 255 bytes
  database_slot half{};
  vx_databaseoptions db = databaseLine("Deep\t" + fits + line);
  EXPECT_EQ(copyDatabaseToHalf(db, half, 0, false), "");
  EXPECT_EQ(std::string(half.path), fits);
  const std::string longer = "/srv/" + std::string(239, 'd') + "/a_database_*.fasta";  // 263 bytes
  db.setPath(longer);
  EXPECT_EQ(copyDatabaseToHalf(db, half, 0, false),
            "the path " + longer + " is 263 bytes long, and the control file holds paths of at most 255 bytes");
  EXPECT_EQ(std::string(half.path), fits);  // the half is left as it was

  std::vector<std::byte> bytes(kControlFileSize);
  auto* cf = reinterpret_cast<control_file_layout*>(bytes.data());
  vx_databases dbs;
  dbs.addDatabase(db);
  copyDatabaseSettings(dbs, cf, false, 3);
  EXPECT_EQ(reported_, std::vector<int>{588});
  EXPECT_EQ(findDatabaseSlot(cf, "Deep", false), -1);
}

TEST_F(ControlFile, DatabaseSettingsFillBothHalves) {
  std::vector<std::byte> bytes(kControlFileSize);
  auto* cf = reinterpret_cast<control_file_layout*>(bytes.data());
  std::strcpy(cf->halves[0][0].name, "Old");
  cf->halves[0][0].lastEntry = 77;
  std::strcpy(cf->halves[1][0].name, "NCBInr");
  cf->halves[1][0].lastEntry = 55;
  vx_databases dbs;
  dbs.addDatabase(databaseLine("SwissProt\t/db/sprot/sprot*.fasta\tAA\t1234\t1\t1\t1\t4\t1\t1\t2\t3\t4\t5"));
  dbs.addDatabase(databaseLine("NCBInr\t/db/nr/nr_?.fasta\tNA\t1234\t1\t0\t0\t2\t0\t0\t6\t7\t8"));
  dbs.addDatabase(databaseLine("Fixed\t/db/fixed.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t0\t0\t0\t0"));
  dbs.addDatabase(databaseLine("Off\t/db/off*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t0\t0\t0\t0", false));
  copyDatabaseSettings(dbs, cf, false, 3);
  const database_slot& sp = cf->halves[2][1];  // slot 0 is taken by "Old": first free is 2
  EXPECT_STREQ(sp.name, "SwissProt");
  EXPECT_STREQ(sp.path, "/db/sprot/sprot*.fasta");
  EXPECT_STREQ(sp.compressedFolder, "/db/sprot");
  EXPECT_EQ(sp.threads, 4);
  EXPECT_EQ(sp.lockInMemory, 1);
  EXPECT_EQ(sp.fullTextInReference, 1);
  EXPECT_EQ(sp.accessionRule, 2);
  EXPECT_EQ(sp.taxonomyColumn, 5);
  EXPECT_EQ(sp.blastFormat, 0);
  EXPECT_EQ(sp.slotIndex, 2);
  EXPECT_EQ(sp.lastEntry, -1);
  const database_slot& nr = cf->halves[1][0];
  EXPECT_EQ(nr.sequenceType, 1);
  EXPECT_EQ(nr.blastFormat, 1);
  EXPECT_EQ(nr.lastEntry, 55);  // same name: the portion stays
  EXPECT_EQ(cf->halves[1][1].lastEntry, -1);
  EXPECT_STREQ(cf->halves[3][0].name, "");  // a fixed path is not copied
  EXPECT_EQ(findDatabaseSlot(cf, "Off", false), -1);
  copyDatabaseSettings(dbs, cf, true, 3);
  EXPECT_STREQ(cf->halves[2][0].compressedFolder, "../SwissProt");
  EXPECT_TRUE(reported_.empty());
  for (auto& slot : cf->halves) std::strcpy(slot[0].name, "Taken");
  copyDatabaseSettings(dbs, cf, true, 3);
  EXPECT_EQ(std::count(reported_.begin(), reported_.end(), 43), 3);
}

TEST_F(ControlFile, DatabaseFilesOpenedByOwnerThenBySearch) {
  database_slot half{};
  std::strcpy(half.fileName, "db.fasta");
  std::strcpy(half.compressedFolder, dir_.c_str());
  half.memoryMapped = 1;
  half.longestSequence = 5000;
  for (const char* piece : {"/db.i00", "/db.s00", "/db.a00"}) std::ofstream(dir_ + piece) << "pieces";
  mmapfile search[4];
  EXPECT_FALSE(openDatabaseFiles(&half, search, 0));  // the owner has not mapped them yet
  half.filesMapped[0] = 1;
  EXPECT_FALSE(openDatabaseFiles(&half, search, 0));
  EXPECT_EQ(std::count(reported_.begin(), reported_.end(), 49), 3);
  mmapfile owner[4];
  ASSERT_TRUE(openDatabaseFiles(&half, owner, 1));
  EXPECT_EQ(half.lockState[0], 0);
  ASSERT_TRUE(openDatabaseFiles(&half, search, 0));
  EXPECT_TRUE(search[0].isWholeFileView());
  EXPECT_FALSE(search[1].isWholeFileView());
  EXPECT_FALSE(search[3].isOpen());  // no taxonomy piece
  EXPECT_NE(search[1].mapView(2, 4), nullptr);
}

// The files the preparation writes beside a database's file, by name: what
// a pattern of a Databases line never resolves to.
TEST(PreparedFileNames, AreKnownByTheirEndings) {
  const struct {
    const char* name;
    bool prepared;
  } cases[] = {
      {"small-yeast.i00", true},       {"small-yeast.s00", true},
      {"small-yeast.a00", true},       {"small-yeast.t00", true},
      {"small-yeast.s12", true},       {"small-yeast.stats", true},
      {"small-yeast.errors", true},    {"small-yeast.digests", true},
      {"small-yeast.prepared", true},  {"small-yeast.nam", true},
      {"small-yeast.NoTaxonomyMatch.txt", true},
      {".small-yeast.stats.tolvex-tmp.Ab3xYz", true},
      {"small-yeast.fasta", false},    {"small-yeast.fa", false},
      {"small-yeast", false},          {"small-yeast.x00", false},
      {"small-yeast.s0", false},       {"small-yeast.ref", false},
      {"small-yeast.pin", false},      {".stats", false},
      {"a00", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPreparedFileName(c.name), c.prepared) << c.name;
}

}  // namespace
}  // namespace vendrax
