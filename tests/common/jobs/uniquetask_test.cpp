/*
 * Checks the task records that vx_uniquetask keeps in files: their column layout, the files in
 * which an id is looked up, and how a task follows its job in the mapped control file. The fixture
 * builds a temporary folder tree with its own configuration and makes its work folder current,
 * which is how the code under test gets to the tree. Tests write records by hand, construct a task
 * from an id and compare its answers with the bytes on disk. For a job lookup to succeed, a
 * mapping of the control file must be held first. Reported errors land in the fixture's recorder.
 */
#include <climits>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/jobs/control_file.h"
#include "common/jobs/vx_uniquetask.h"
#include "common/messages/error_reporter.h"
#include "common/jobs/fatal_hooks.h"
#include "platform/files.h"
#include "platform/mapping.h"
#include "tests/common/shared_state_support.h"

namespace vendrax {
namespace {

using task = vx_uniquetask;

// A record as the system writes it, assembled by hand from the column table.
std::string handRecord(const std::string& id, const std::string& job, const std::string& created,
                       const std::string& status, const std::string& error, const std::string& updated,
                       const std::string& text, const std::string& user) {
  // The padding is an unsigned subtraction, so a value must not be longer than its column: the
  // count would wrap to a huge number and append would throw. A value of exactly the column's
  // width, such as -9999999999 in 11 places, gets no blanks.
  auto pad = [](std::string s, std::size_t w) { return s.append(w - s.size(), ' '); };
  // The widths add up to 325 and the newline makes 326 bytes. The text starts at offset 14 + 5 *
  // 11 = 69. The tests use these numbers to cut records and columns out of a file.
  return pad(id, 14) + pad(job, 11) + pad(created, 11) + pad(status, 11) + pad(error, 11) + pad(updated, 11) +
         pad(text, 245) + pad(user, 11) + "\n";
}

class UniqueTask : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::make_folders(root_ + "/work"));
    ASSERT_TRUE(platform::make_folders(root_ + "/config"));
    ASSERT_TRUE(platform::make_folders(root_ + "/data"));
    std::ofstream(root_ + "/config/tolvex.dat") << "Options\nInterFileBasePath\t" << root_
                                                 << "/data\nTolvexControlFile\t" << root_ << "/control.dat\nend\n";
    // From here on root_ is used from another current folder, so it has to be an absolute path.
    ASSERT_EQ(::chdir((root_ + "/work").c_str()), 0);
  }
  // Back to the folder the test started in before the test's folder goes.
  void TearDown() override { ASSERT_EQ(::chdir(previous_.c_str()), 0); }

  std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // In an id such as 176578560001 the leading digits, 1765785600, are a time in seconds and the
  // last two number the tasks of that second, so the id alone leads to its folder.
  std::string dateFolder(std::int64_t id) { return root_ + "/data/" + task::getTaskDateString(id); }
  // Creates the control file and holds its mapping, as the monitor program does.
  void holdControlFile(mmapfile& monitor) {
    // An ASSERT in a helper ends only the helper, and the calling test goes on. The caller owns
    // the mapping and must keep it alive for as long as its tasks look for their job.
    ASSERT_TRUE(createControlFile(root_ + "/control.dat", 1));
    int code = 0;
    ASSERT_TRUE(monitor.open(root_ + "/control.dat", false, &code, mmapfile::kCreate, 0, true));
  }
  // Writes the task file of the id's date with the header and the records.
  std::string writeDateFile(std::int64_t id, const std::string& records) {
    // ASSERT returns without a value and cannot be used in a function that returns a string, hence
    // EXPECT.
    EXPECT_TRUE(platform::make_folders(dateFolder(id)));
    const std::string file = dateFolder(id) + "/task_id";
    // Opening without append replaces an earlier task file, which the test with the short header
    // relies on.
    std::ofstream(file, std::ios::binary) << task::kHeader << records;
    return file;
  }

  // Members are initialised in this order: the current folder is noted before SetUp changes it,
  // root_ needs folder_, and the two references need recorder_. A member moved above the one it
  // depends on would use it before it exists.
  const std::string previous_ = std::filesystem::current_path();
  const test_folder folder_{"vxtask"};
  const std::string root_ = folder_.path();
  report_recorder recorder_;
  std::vector<int>& reported_ = recorder_.numbers;
  std::vector<int>& jobs_ = recorder_.jobs;
};

TEST(UniqueTaskRecord, ColumnsAsWritten) {
  task::task_record r;
  r.taskId = 176578560001LL;
  r.jobNumber = 1234;
  r.createdAt = 1765785600;
  r.status = 3;
  r.errorNumber = -2;
  r.updatedAt = 1765785601;
  r.text = "../data/20251215/F001234.dat";
  r.userId = 7;
  // Starts as true so that the check below shows formatRecord sets it even when nothing is cut.
  bool cut = true;
  const std::string bytes = task::formatRecord(r, cut);
  EXPECT_FALSE(cut);
  EXPECT_EQ(bytes, handRecord("176578560001", "1234", "1765785600", "3", "-2", "1765785601",
                              "../data/20251215/F001234.dat", "7"));
  const task::task_record back = task::parseRecord(bytes.data());
  EXPECT_EQ(back.taskId, r.taskId);
  EXPECT_EQ(back.text, r.text);
  EXPECT_EQ(back.userId, 7);
  EXPECT_EQ(back.errorNumber, -2);

  // An empty text becomes 245 blanks, and one of exactly 245 characters fills the column uncut. Of
  // 300 characters 244 are kept, followed by a blank.
  r.text.clear();
  EXPECT_EQ(task::formatRecord(r, cut).substr(69, 245), std::string(245, ' '));
  r.text = std::string(245, 'x');
  EXPECT_EQ(task::formatRecord(r, cut).substr(69, 245), r.text);
  EXPECT_FALSE(cut);
  r.text = std::string(300, 'y');
  EXPECT_EQ(task::formatRecord(r, cut).substr(69, 245), std::string(244, 'y') + " ");
  EXPECT_TRUE(cut);

  // Another writer: right-justified numbers, an id written with decimals.
  const std::string other = handRecord("123.999999", "       12", "  100", "  1", "0", "5", "some file   ", "   3");
  const task::task_record parsed = task::parseRecord(other.data());
  // The id is rounded to the nearest whole number; truncation would give 123.
  EXPECT_EQ(parsed.taskId, 124);
  EXPECT_EQ(parsed.jobNumber, 12);
  EXPECT_EQ(parsed.createdAt, 100);
  EXPECT_EQ(parsed.text, "some file");
  EXPECT_EQ(parsed.userId, 3);

  // Numbers beyond their types never wrap: an id that is no finite 64-bit
  // number means no task, integers give the nearer end of their range.
  for (const char* id : {"1e300", "-1e300", "inf", "nan", "99999999999999"}) {
    const task::task_record hostile =
        task::parseRecord(handRecord(id, "99999999999", "99999999999", "-9999999999", "0", "5", "f", "1").data());
    // The 14 nines just fill the id column and fit 64 bits, so that id is kept, while the other
    // four give 0.
    EXPECT_EQ(hostile.taskId, std::string(id) == "99999999999999" ? 99999999999999 : 0) << id;
    EXPECT_EQ(hostile.jobNumber, INT_MAX);
    // The same eleven nines that are clamped for the job number pass unchanged here, because the
    // creation time has a wider type than int.
    EXPECT_EQ(hostile.createdAt, 99999999999);
    EXPECT_EQ(hostile.status, INT_MIN);
  }
}

TEST_F(UniqueTask, FoundInTheDateFileAndUpdatedThere) {
  mmapfile monitor;
  holdControlFile(monitor);
  const std::int64_t id = 176578560002LL;
  const std::string first = handRecord("176578560001", "0", "1765785600", "1", "0", "0", " ", "0");
  // The tail of 14 characters is shorter than a record. It must not disturb the lookup and must
  // still be there after the update.
  const std::string file = writeDateFile(
      id, first + handRecord("176578560002", "0", "1765785600", "1", "0", "0", " ", "5") + "partial record");
  task t(id);
  EXPECT_EQ(t.getStatus(), task::kNew);
  EXPECT_EQ(t.lastErrorCode(), task::kNoError);
  // Place 2 is the task file of the id's date. User 5 stands only in the second record, which
  // shows that the right one was read.
  EXPECT_EQ(t.getPlace(), 2);
  EXPECT_EQ(t.getUserID(), 5);
  // A text that is too long does not make update fail: it returns true, and lastErrorCode tells of
  // the cut.
  EXPECT_TRUE(t.update(task::kRunning, 0, std::string(300, 'z'), 42, 5));
  EXPECT_EQ(t.lastErrorCode(), task::kTextCut);
  const std::string after = read(file);
  // The size is 741 bytes, as before the update, so the record was overwritten in place and not
  // appended.
  ASSERT_EQ(after.size(), 75u + 2 * 326 + 14);
  EXPECT_EQ(after.substr(75, 326), first);  // the other record is untouched
  const task::task_record r = task::parseRecord(after.data() + 75 + 326);
  EXPECT_EQ(r.status, task::kRunning);
  EXPECT_EQ(r.jobNumber, 42);
  EXPECT_EQ(r.text, std::string(244, 'z'));
  EXPECT_TRUE(reported_.empty());
}

TEST_F(UniqueTask, RecordCountsFollowTheLength) {
  const std::int64_t id = 176578560001LL;
  ASSERT_TRUE(platform::make_folders(dateFolder(id)));
  // One byte short of the 75-byte header, so the file has no room for a record and the task is not
  // found.
  std::ofstream(dateFolder(id) + "/task_id", std::ios::binary) << std::string(task::kHeader).substr(0, 74);
  EXPECT_EQ(task(id).getStatus(), task::kUnknown);
  writeDateFile(id, handRecord("176578560001", "0", "0", "1", "0", "0", " ", "0"));
  EXPECT_EQ(read(dateFolder(id) + "/task_id").size(), 401u);
  EXPECT_EQ(task(id).getStatus(), task::kNew);
}

TEST_F(UniqueTask, OwnFileAndCommonFileArePlacesToo) {
  const std::int64_t id = 176578560003LL;
  ASSERT_TRUE(platform::make_folders(dateFolder(id)));
  // A task's own file carries the id in its name and holds the record without a header, so the
  // record starts at offset 0.
  const std::string own = dateFolder(id) + "/E176578560003.task";
  std::ofstream(own, std::ios::binary) << handRecord("176578560003", "0", "0", "1", "0", "0", " ", "0");
  {
    task t(id);
    EXPECT_EQ(t.getPlace(), 1);
    EXPECT_EQ(t.getStatus(), task::kNew);
    EXPECT_TRUE(t.update(task::kFinished, 0, "F1.dat", 9, 0));
  }
  EXPECT_EQ(read(own).size(), 326u);
  EXPECT_EQ(task::parseRecord(read(own).data()).status, task::kFinished);
  // The common task file comes first.
  std::ofstream(root_ + "/data/task_id", std::ios::binary)
      << task::kHeader << handRecord("176578560003", "0", "0", "2", "0", "0", "common", "0");
  task t(id);
  // The id now stands in two files. Place 0 wins over the own file at place 1, and status and text
  // come from that record.
  EXPECT_EQ(t.getPlace(), 0);
  EXPECT_EQ(t.getStatus(), task::kWaiting);
  EXPECT_EQ(t.getText(), "common");
}

TEST_F(UniqueTask, FollowsTheJobEntryAndKeepsJobNumberAndUser) {
  const std::int64_t id = 176578560004LL;
  const std::string file = writeDateFile(id, handRecord("176578560004", "77", "0", "3", "0", "0", "old", "12"));
  mmapfile monitor;
  holdControlFile(monitor);
  // The job goes into the block at offset 5 * kHalfSize, at index 9, so the lookup has to search
  // beyond the first block and its first entry. What is written through this view is seen by later
  // lookups without any file write.
  auto* half = reinterpret_cast<database_slot*>(monitor.mapView(5 * kHalfSize, kHalfSize));
  std::strcpy(half->path, "/db/x*.fasta");
  job_entry& e = half->jobs[9];
  e.jobNumber = 77;
  e.taskId = id;
  e.status = 9;
  std::strcpy(e.fileName, "../data/F77.dat");

  {
    // Constructing the task is enough to bring the record up to date. Status 9 in the job entry
    // becomes kFailed with error number -2, and the entry's file name replaces the old text.
    task t(id);
    EXPECT_EQ(t.getStatus(), task::kFailed);
    EXPECT_EQ(t.getErrorNumber(), -2);
    EXPECT_EQ(t.getText(), "../data/F77.dat");
  }
  const std::string once = read(file);
  const task::task_record r = task::parseRecord(once.data() + 75);
  EXPECT_EQ(r.status, task::kFailed);
  EXPECT_EQ(r.errorNumber, -2);
  EXPECT_EQ(r.jobNumber, 77);
  EXPECT_EQ(r.userId, 12);
  // Nothing changed: nothing is written, so the file keeps the change time
  // set here (a write would make it the present).
  const timespec long_ago[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), long_ago, 0), 0);
  task again(id);
  EXPECT_EQ(read(file), once);
  struct stat after{};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000);

  e.status = 1;
  e.percentComplete = 40;
  task running(id);
  EXPECT_EQ(running.getStatus(), task::kRunning);
  EXPECT_EQ(running.getPercentComplete(), 40);
  EXPECT_TRUE(running.pauseJob());
  EXPECT_EQ(e.jobControl, 2);
  EXPECT_TRUE(running.killJob());
  EXPECT_EQ(e.jobControl, 1);
  // The entry holds the priority negated: 5 is stored as -5, and getPriority turns the sign back.
  EXPECT_TRUE(running.setPriority(5));
  EXPECT_EQ(e.priority, -5);
  EXPECT_EQ(running.getPriority(), 5);
  // Without its id in the entry the existing task object no longer finds its job, so control calls
  // fail and the priority reads 0. The entry is thus checked at the call and not just at
  // construction.
  e.taskId = 0;
  EXPECT_FALSE(running.resumeJob());
  EXPECT_EQ(running.getPriority(), 0);
}

TEST_F(UniqueTask, TaskHookMarksTheTaskFailed) {
  const std::int64_t id = 176578560005LL;
  const std::string file = writeDateFile(id, handRecord("176578560005", "0", "0", "1", "0", "0", " ", "0"));
  fatal_hook_context& context = fatalHookContext();
  // The test never deletes this task: the hook takes it over and must leave the pointer null.
  context.task = new task(id);
  context.resultsFile = "F5.dat";
  context.jobNumber = 5;
  context.userId = 3;
  taskFatalErrorHook(454);
  EXPECT_EQ(context.task, nullptr);
  const task::task_record r = task::parseRecord(read(file).data() + 75);
  EXPECT_EQ(r.status, task::kFailed);
  EXPECT_EQ(r.errorNumber, 454);
  EXPECT_EQ(r.text, "F5.dat");
  EXPECT_EQ(r.userId, 3);
  // The context outlives the test, so it is reset to keep this file name and these numbers out of
  // later tests.
  context = fatal_hook_context{};
}

TEST_F(UniqueTask, NewTasksInOneSecondGetTheNextNumbers) {
  std::vector<pid_t> pids;
  int pipes[2][2];
  for (auto& p : pipes) ASSERT_EQ(::pipe(p), 0);
  for (auto& p : pipes) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Without an id the constructor makes a new task. Two processes share no memory here, so
      // they have to agree on the numbers through the files.
      task t;
      std::int64_t id = t.lastErrorCode() == task::kNoError ? t.getTaskID() : -1;
      if (::write(p[1], &id, sizeof id) != sizeof id) ::_exit(2);
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    std::int64_t id = 0;
    ASSERT_EQ(::read(pipes[i][0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
    ::waitpid(pids[i], nullptr, 0);
    ids.push_back(id);
  }
  // Either child may have been first, so the ids are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  ASSERT_GT(ids[0], 0);
  // Dividing by 100 leaves the second. The children may fall on two sides of a second's change,
  // and then the numbers need not be 1 and 2.
  if (ids[0] / 100 == ids[1] / 100) {
    EXPECT_EQ(ids[0] % 100, 1);
    EXPECT_EQ(ids[1] % 100, 2);
  }
  task first(ids[0]);
  EXPECT_EQ(first.getStatus(), task::kNew);
  EXPECT_EQ(first.getPlace(), 2);
  struct stat st;
  ASSERT_EQ(::stat((dateFolder(ids[0]) + "/task_id").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_EQ(::stat(dateFolder(ids[0]).c_str(), &st), 0);
  // The mask 07777 keeps the set-group-ID bit in view, which 0777 would hide. With that bit on the
  // folder, new files in it take the folder's group.
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(read(dateFolder(ids[0]) + "/task_id").substr(0, 75), task::kHeader);
}

TEST_F(UniqueTask, FileAndControlFileFailuresAreReported) {
  const std::int64_t id = 176578560006LL;
  writeDateFile(id, handRecord("176578560006", "0", "0", "1", "0", "0", " ", "0"));
  // One byte more than kHalfSize is not a whole number of halves, which is reported as 452 while
  // the task is still read from its file.
  std::ofstream(root_ + "/control.dat", std::ios::binary) << std::string(kHalfSize + 1, '\0');
  mmapfile monitor;
  int code = 0;
  ASSERT_TRUE(monitor.open(root_ + "/control.dat", false, &code, mmapfile::kCreate, 0, true));
  task t(id);
  EXPECT_EQ(t.getStatus(), task::kNew);
  EXPECT_EQ(reported_, std::vector<int>{452});
  // A common task file that cannot be opened.
  ASSERT_TRUE(platform::make_folders(root_ + "/data/task_id"));
  task broken(id);  // still found in its date's file
  EXPECT_EQ(broken.getStatus(), task::kNew);
  const auto at = std::find(reported_.begin(), reported_.end(), 411);
  ASSERT_NE(at, reported_.end());
  // Numbers and job numbers are recorded in step, so the index of 411 also finds the job number
  // reported with it.
  EXPECT_EQ(jobs_[static_cast<std::size_t>(at - reported_.begin())], -21);
}

TEST_F(UniqueTask, LookupsWithoutAHeldControlFileSaySo) {
  const std::int64_t id = 176578560008LL;
  writeDateFile(id, handRecord("176578560008", "0", "0", "1", "0", "0", " ", "0"));
  const std::string control = root_ + "/control.dat";
  // No control file at all, then one that no running program holds.
  for (int round = 0; round < 2; ++round) {
    recorder_.numbers.clear();
    recorder_.jobs.clear();
    recorder_.texts.clear();
    task t(id);
    EXPECT_EQ(t.getStatus(), task::kNew);  // the task file is still read
    EXPECT_FALSE(t.killJob());
    EXPECT_FALSE(t.pauseJob());
    const int expected = round == 0 ? 47 : 49;
    // Three lookups give three reports: one from the constructor, one from killJob and one from
    // pauseJob.
    EXPECT_EQ(reported_, std::vector<int>(3, expected));
    EXPECT_EQ(jobs_, std::vector<int>(3, -21));
    ASSERT_FALSE(recorder_.texts.empty());
    EXPECT_NE(recorder_.texts[0].find(control), std::string::npos) << recorder_.texts[0];
    EXPECT_NE(recorder_.texts[0].find(round == 0 ? "No such file" : "no running program holds its mapping"),
              std::string::npos)
        << recorder_.texts[0];
    // Prepares the second round, in which the file exists but nobody holds its mapping.
    ASSERT_TRUE(createControlFile(control, 1));
  }
}

TEST_F(UniqueTask, ShortRecordIsAReadErrorWithItsOwnText) {
  mmapfile monitor;
  holdControlFile(monitor);
  const std::int64_t id = 176578560007LL;
  ASSERT_TRUE(platform::make_folders(dateFolder(id)));
  const std::string own = dateFolder(id) + "/E176578560007.task";
  // Only 100 of the 326 bytes are written. The control file is held above so that 409 is the sole
  // report.
  std::ofstream(own, std::ios::binary) << handRecord("176578560007", "0", "0", "1", "0", "0", " ", "0").substr(0, 100);
  task t(id);
  EXPECT_EQ(t.lastErrorCode(), task::kReadFailed);
  EXPECT_EQ(t.getStatus(), task::kUnknown);
  ASSERT_EQ(reported_, std::vector<int>{409});
  EXPECT_EQ(jobs_[0], -21);
  // Not the error text of some earlier, unrelated call.
  EXPECT_EQ(recorder_.texts[0], "Error 'unexpected end of file' trying to read from file " + own);
}

TEST_F(UniqueTask, ConfigurationErrorsAreReported) {
  ::unlink((root_ + "/config/tolvex.dat").c_str());
  // The constructor does not throw on a missing configuration; the failure shows in lastErrorCode
  // and in the report.
  task t(176578560009LL);
  EXPECT_EQ(t.lastErrorCode(), task::kConfigErrors);
  EXPECT_EQ(t.getStatus(), task::kUnknown);
  ASSERT_FALSE(reported_.empty());
  EXPECT_EQ(reported_[0], 412);
  EXPECT_EQ(jobs_[0], -21);
}

}  // namespace
}  // namespace vendrax
