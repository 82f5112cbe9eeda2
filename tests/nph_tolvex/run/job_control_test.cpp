// Job control of a running search through its job entry, and the clean-up of
// a search's temporary files.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "common/jobs/control_file_layout.h"
#include "common/messages/error_reporter.h"
#include "common/sys/sys_utils.h"
#include "nph_tolvex/run/job_control.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/results/results_folder.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

// A short poll interval keeps the tests quick; they count polls, never
// seconds.
constexpr int kTestPollMs = 5;
// More polls than a kill waits for (it waits at most five).
constexpr std::uint64_t kLongerThanAKill = 50;
// A count a child that is to be ended never lives to see.
constexpr std::uint64_t kNeverReached = 1000000;

// Whether the test comes to hold within the time.
template <class Test>
bool holdsWithin(std::chrono::milliseconds time, Test test) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (!test()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until job control has made `count` polls more than now. The bound is
// only there so that a broken poll fails the test instead of hanging it.
bool morePolls(std::uint64_t count) {
  const std::uint64_t target = jobControlPolls() + count;
  return holdsWithin(std::chrono::seconds(60), [&] { return jobControlPolls() >= target; });
}

// Keeps a death-test child alive for that many polls of a job-control
// thread, then ends it with 0.
[[noreturn]] void liveForPolls(std::uint64_t count) {
  job_control_thread thread;
  thread.start();
  morePolls(count);
  std::_Exit(0);
}

// A job entry in memory shared with forked children (death tests), so that a
// child's writes are seen after it has ended.
class job_control_test : public ::testing::Test {
 protected:
  void SetUp() override {
    void* memory = mmap(nullptr, sizeof(job_entry), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    entry_ = new (memory) job_entry{};
    entry_->jobNumber = 77;
    processData().setJobNumber(77);
    processData().setJobEntry(entry_);
    error_reporter::resetForTest();
    setJobControlPollMs(kTestPollMs);
  }
  void TearDown() override {
    setJobControlPollMs(kJobControlPollMs);
    processData().setJobEntry(nullptr);
    processData().setJobNumber(process_data::kInitialJobNumber);
    munmap(entry_, sizeof(job_entry));
    error_reporter::resetForTest();
  }
  void request(int action) { std::atomic_ref<std::int32_t>(entry_->jobControl).store(action); }

  job_entry* entry_ = nullptr;
};

TEST_F(job_control_test, RunReturnsZeroForEveryCaller) {
  EXPECT_EQ(checkJobControl(kJobControlDriver), kJobRun);
  EXPECT_EQ(checkJobControl(0), kJobRun);
  EXPECT_EQ(checkJobControl(5), kJobRun);
}

TEST_F(job_control_test, DriverReturnsPauseAndSearchThreadWaitsUntilResumed) {
  request(kJobPause);
  EXPECT_EQ(checkJobControl(kJobControlDriver), kJobPause);
  auto waiting = std::async(std::launch::async, [] { return checkJobControl(0); });
  ASSERT_TRUE(morePolls(3));
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  request(kJobRun);
  EXPECT_EQ(waiting.get(), kJobRun);
}

TEST_F(job_control_test, PausedSearchThreadEndsByExceptionOnKill) {
  request(kJobPause);
  auto waiting = std::async(std::launch::async, [] { checkJobControl(3); });
  ASSERT_TRUE(morePolls(3));
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  request(kJobKill);
  EXPECT_THROW(waiting.get(), CFinishThreadException);
}

// A kill from job control names no signal: its message (426) is hidden.
TEST_F(job_control_test, KillFromDriverAcknowledgesEndsTheEntryAndExitsWith255) {
  request(kJobKill);
  EXPECT_EXIT(
      {
        error_reporter::setCommandLineMode(true);
        error_reporter::setConsoleWarnings(true);
        checkJobControl(kJobControlDriver);
      },
      ::testing::ExitedWithCode(255), "^$");
  EXPECT_EQ(entry_->killAcknowledged, 1);
  EXPECT_EQ(entry_->status, kJobCrashed);
  EXPECT_NE(entry_->endTime, 0);
}

// In a child of a command-line run: the termination watch started with the
// three signals at their default action, a results file with its companions
// recorded, then the signal; the child ends with 0 when the signal left it
// alive for the polls given.
void raiseAfterStartingTheWatch(int signal, const std::string& results, bool ignored, bool ending,
                                std::uint64_t polls, const std::vector<std::string>& madeSuffixes = {}) {
  error_reporter::setCommandLineMode(true);
  error_reporter::setConsoleWarnings(true);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
  if (ignored) std::signal(signal, SIG_IGN);
  startTerminationWatch();
  // The files a search makes: its claim on the results file and the
  // companions beside it, made as the search makes them in the folder it
  // records for the kill.
  results_folder made;
  recordRunFolder(&made, false);
  if (!madeSuffixes.empty() && made.claim(results) != results_folder::kClaimed) std::_Exit(3);
  for (const std::string& suffix : madeSuffixes) {
    const int fd = made.createFile(suffix, O_WRONLY);
    if (fd < 0) std::_Exit(4);
    ::close(fd);
  }
  processData().setResultsFile(results);
  if (ending) endTerminationWatch();
  std::raise(signal);
  liveForPolls(polls);
}

// A termination signal ends the run as a kill from job control: before the
// search starts as well as while it runs. Standard output ends the run as
// every failed run's does, with FATAL_ERROR and the message that names the
// signal (standard error is matched here: standard output is joined to it).
TEST_F(job_control_test, TerminationSignalsEndTheRunAsAKill) {
  const struct {
    int signal;
    const char* name;
  } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto [signal, name] : signals) {
    test_support::temp_folder folder;
    const std::string results = folder.file("F000077.dat");
    entry_->killAcknowledged = entry_->endTime = entry_->status = 0;
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          raiseAfterStartingTheWatch(signal, results, false, false, kNeverReached,
                                     {".pepres", ".sumque", ".queries", ".que.0"});
        },
        ::testing::ExitedWithCode(255),
        std::string("^FATAL_ERROR: M00520\nThe search was stopped by the signal ") + name + " \\[M00520\\]\n$")
        << signal;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << signal;
    EXPECT_EQ(entry_->killAcknowledged, 1) << signal;
    EXPECT_EQ(entry_->status, kJobCrashed) << signal;
    EXPECT_NE(entry_->endTime, 0) << signal;
  }
}

// A signal that was ignored when the run started (nohup) stays ignored, and
// one that comes while the run writes its last results does not end it.
TEST_F(job_control_test, IgnoredSignalsAndTheRunsOwnEndAreLeftAlone) {
  test_support::temp_folder folder;
  const std::string results = folder.write("F000077.dat.part", "x");
  EXPECT_EXIT(raiseAfterStartingTheWatch(SIGHUP, results, true, false, kLongerThanAKill), ::testing::ExitedWithCode(0),
              "");
  EXPECT_EXIT(raiseAfterStartingTheWatch(SIGTERM, results, false, true, kLongerThanAKill),
              ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::exists(results));
  EXPECT_EQ(entry_->killAcknowledged, 0);
}

TEST_F(job_control_test, PriorityChangeIsAppliedLocallyOutsideACluster) {
  // In a child, so that the test process keeps its own priority.
  std::atomic_ref<std::int32_t>(entry_->priority).store(-20);
  EXPECT_EXIT(
      {
        checkJobControl(kJobControlDriver);
        std::_Exit(getpriority(PRIO_PROCESS, 0) == niceForPriority(-20) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(job_control_test, JobControlThreadAppliesAKillWhileTheDriverWaits) {
  request(kJobKill);
  EXPECT_EXIT(
      {
        liveForPolls(kNeverReached);
      },
      ::testing::ExitedWithCode(255), "");
}

// The threads of this process.
std::size_t threadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// While it runs, the thread applies what is written into the job entry at
// its polls; stop() ends it, after which it polls no more. In a child, so
// that the test process keeps its own priority; the priorities only lower it
// (nice 10, then 19), which needs no privilege.
TEST_F(job_control_test, JobControlThreadPollsUntilStopped) {
  const auto niceIs = [](int priority) { return getpriority(PRIO_PROCESS, 0) == niceForPriority(priority); };
  EXPECT_EXIT(
      {
        const std::size_t threads = threadCount();
        job_control_thread thread;
        thread.start();
        if (threadCount() != threads + 1) std::_Exit(1);
        std::atomic_ref<std::int32_t>(entry_->priority).store(-5);
        // The poll under way may have read the entry before the write.
        if (!morePolls(2) || !niceIs(-5)) std::_Exit(2);
        thread.stop();
        const std::uint64_t stopped = jobControlPolls();
        if (!holdsWithin(std::chrono::seconds(5), [&] { return threadCount() == threads; })) std::_Exit(3);
        std::atomic_ref<std::int32_t>(entry_->priority).store(-20);
        if (jobControlPolls() != stopped || niceIs(-20)) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(job_control_test, NoTimeLimitWithoutASession) {
  processData().maxExecutionTime = 1;
  processData().startTime = std::time(nullptr) - 100;
  EXPECT_EQ(checkJobControl(kJobControlDriver), kJobRun);
  processData().maxExecutionTime = 0;
}

// The files a search makes next to its results file, besides the results
// file, its claim (".part") and its flag file (".flg").
constexpr const char* kCompanions[] = {".inp",      ".sumque",   ".sumqued", ".etsumque", ".pepres",
                                       ".pepresd",  ".etpepres", ".queries", ".tmp",      ".tmp.unsort",
                                       ".que.1",    ".que.17"};

struct cleanup_case {
  const char* name;
  bool fileGiven;
  bool completed;
  bool written;  // this search wrote the results file and its flag file
  bool resultsStays;
  bool inputStays;
  bool flagStays;
  bool sectionsStay;
};

class delete_temp_files_test : public ::testing::TestWithParam<cleanup_case> {};

TEST_P(delete_temp_files_test, RemovesWhatTheSearchMade) {
  const cleanup_case& c = GetParam();
  test_support::temp_folder folder;
  const std::string results = folder.file(c.name);
  results_folder made;
  const auto make = [&made](const std::string& suffix) {
    const int fd = made.createFile(suffix, O_WRONLY);
    ASSERT_GE(fd, 0) << suffix;
    ::close(fd);
  };
  ASSERT_EQ(made.claim(results), results_folder::kClaimed);
  for (const char* companion : kCompanions) make(companion);
  if (c.written) {
    ASSERT_TRUE(made.install());
    make(".flg");
  } else {
    // The results file and flag file of an earlier search of that name.
    folder.write(std::string(c.name), "an earlier search's results");
    folder.write(std::string(c.name) + ".flg", "");
  }
  folder.write("other.dat.que.1", "another search's query file");
  deleteTempFiles(made, c.completed, results, c.fileGiven);

  auto exists = [&](const std::string& suffix) { return std::filesystem::exists(results + suffix); };
  EXPECT_EQ(exists(""), c.resultsStays);
  EXPECT_EQ(exists(".inp"), c.inputStays);
  EXPECT_EQ(exists(".flg"), c.flagStays);
  EXPECT_EQ(exists(".part"), c.sectionsStay && !c.written);
  for (const char* companion : kCompanions) {
    const std::string suffix = companion;
    if (suffix == ".inp") continue;
    EXPECT_EQ(exists(suffix), c.sectionsStay) << suffix;
  }
  EXPECT_TRUE(std::filesystem::exists(folder.file("other.dat.que.1")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, delete_temp_files_test,
    ::testing::Values(
        // A completed search keeps its results file and flag file.
        cleanup_case{"F001234.dat", false, true, true, true, false, true, false},
        // An interrupted one loses both; upper-case ".DAT" is accepted.
        cleanup_case{"F001234.DAT", false, false, true, false, true, false, false},
        // Without -f, a name not ending in ".dat" is not touched at all.
        cleanup_case{"results.txt", false, false, true, true, true, true, true},
        // With -f it is.
        cleanup_case{"results.txt", true, true, true, true, false, true, false},
        // A search that failed before writing its results file: the results
        // and flag file of the earlier search of that name stay (-f naming
        // an existing file, or a job number used before).
        cleanup_case{"F001234.dat", false, false, false, true, true, true, false},
        cleanup_case{"old.txt", true, false, false, true, true, true, false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A search refused the results file another search holds removes nothing
// of that search's files, though they have the names of its own.
TEST(delete_temp_files, ASearchWithoutTheClaimRemovesNothing) {
  test_support::temp_folder folder;
  const std::string results = folder.file("F000042.dat");
  results_folder first;
  ASSERT_EQ(first.claim(results), results_folder::kClaimed);
  for (const char* companion : kCompanions) ::close(first.createFile(companion, O_WRONLY));
  results_folder refused;
  EXPECT_EQ(refused.claim(results), results_folder::kTaken);
  deleteTempFiles(refused, false, results, false);
  refused.close();
  EXPECT_TRUE(std::filesystem::exists(results + ".part"));
  for (const char* companion : kCompanions) EXPECT_TRUE(std::filesystem::exists(results + companion)) << companion;
}

// Without a path nothing goes, not even the files of the search's own claim.
TEST(delete_temp_files, RemovesNothingWithoutAPath) {
  test_support::temp_folder folder;
  const std::string results = folder.file("F000042.dat");
  results_folder own;
  ASSERT_EQ(own.claim(results), results_folder::kClaimed);
  for (const char* companion : kCompanions) ::close(own.createFile(companion, O_WRONLY));
  for (const bool given : {false, true}) deleteTempFiles(own, false, "", given);
  EXPECT_TRUE(std::filesystem::exists(results + ".part"));
  for (const char* companion : kCompanions) EXPECT_TRUE(std::filesystem::exists(results + companion)) << companion;
}

}  // namespace
}  // namespace vendrax
