/*
 * Checks the helpers for priorities, commands, threads, processes and processor binding, largely
 * against the running system. Messages are caught by a sink that stores their numbers, and
 * comparing the whole list reveals surplus messages as well as missing ones. The processor table
 * is mostly tested on a model machine whose masks a test can alter, so those results do not depend
 * on the host. Work that would harm the test program itself, such as giving up the right to create
 * tasks, is done in a forked child that answers through its exit status.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/messages/error_reporter.h"
#include "common/sys/cpu_table.h"
#include "common/sys/sys_utils.h"
#include "common/sys/vx_thread.h"
#include "platform/process.h"
#include "quorlib/config/vx_processors.h"
#include "tests/config/model_machine.h"

using namespace vendrax;

namespace {

// Base for the tests that check messages; it keeps the numbers and drops the texts. The sink holds
// this, so TearDown removes it before the object goes.
class Reported : public ::testing::Test {
 protected:
  void SetUp() override {
    error_reporter::setTestSink([this](int number, int, const std::string&) { numbers_.push_back(number); });
  }
  void TearDown() override { error_reporter::setTestSink(nullptr); }
  std::vector<int> numbers_;
};

TEST(Priority, ClassTable) {
  // The cases sit on both sides of each border: up to -13 gives 19, -12 to -5 gives 10, -4 to 4
  // gives 0, 5 to 12 gives -5, and 13 upwards gives -10. Values far outside, such as -99 and 99,
  // fall into the outer bands.
  const std::pair<int, int> cases[] = {{-99, 19}, {-20, 19}, {-13, 19}, {-12, 10}, {-5, 10}, {-4, 0}, {-3, 0},
                                       {4, 0},    {5, -5},   {12, -5},  {13, -10}, {20, -10}, {99, -10}};
  for (auto [priority, nice] : cases) EXPECT_EQ(niceForPriority(priority), nice) << priority;
  // Lowering our own priority needs no privilege.
  EXPECT_TRUE(setProcessPriority(-20, 0));
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 19);
  // Raising it back is refused without privilege, and must not crash.
  if (geteuid() != 0) {
    EXPECT_FALSE(setProcessPriority(0, 0));
  }
  // The process id lies above the largest one Linux hands out, so there can be no such process.
  EXPECT_FALSE(setProcessPriority(0, 999999999));
}

struct TokenCase {
  const char* text;
  std::vector<std::string> tokens;
};

TEST(CommandToken, Table) {
  const TokenCase cases[] = {
      {"  a b,c\td", {"a", "b", "c", "d"}},
      {"\"x y\" \"z\"", {"x y", "z"}},
      {"a \"b c\"", {"a", "\"b", "c\""}},  // mode chosen by the first token only
      {"\"open", {}},
      {"a  ,, ", {"a"}},
      {"a\r\nb\nc\r\n", {"a", "b", "c"}},  // one a line, as a text area sends them
      {"\r\n\"x y\"\r\n\"z\"\n", {"x y", "z"}},
      {"", {}},
  };
  for (const TokenCase& c : cases) {
    // Both overloads must split the text alike, whether or not the caller keeps the quoted flag.
    for (bool twoArgs : {false, true}) {
      // A fresh writable copy for each run, because the tokenizer takes a plain char pointer. The
      // position starts at 0 and is carried from call to call, which is how the next token is
      // found.
      std::string text = c.text;
      int position = 0;
      bool quoted = false;
      std::vector<std::string> got;
      while (char* t = twoArgs ? nextCommandToken(text.data(), position) : nextCommandToken(text.data(), position, quoted))
        got.push_back(t);
      EXPECT_EQ(got, c.tokens) << c.text << (twoArgs ? " (two arguments)" : "");
    }
  }
  int position = 0;
  EXPECT_EQ(nextCommandToken(nullptr, position), nullptr);
}

TEST(SmallHelpers, TrailingSlashAndCommands) {
  // One slash of either kind is removed, not a run of them: "dir//" keeps its first.
  char a[] = "dir\\", b[] = "dir//", c[] = "dir";
  removeTrailingSlash(a);
  removeTrailingSlash(b);
  removeTrailingSlash(c);
  EXPECT_STREQ(a, "dir");
  EXPECT_STREQ(b, "dir/");
  EXPECT_STREQ(c, "dir");
  EXPECT_EQ(getProcessId(), static_cast<int>(getpid()));

  // A writable array, since runCommand turns the backslash into a slash in the caller's own text.
  // The exit with 4 is reached only if the directory test succeeds, so the status also shows that
  // the converted path was the one run.
  char command[] = "test -d \\tmp && exit 4";
  EXPECT_EQ(runCommand(command), 4);
  EXPECT_STREQ(command, "test -d /tmp && exit 4");
  // Set to values the call has to overwrite, so that the 0 and false checked below cannot be left
  // over from here.
  int number = 9, status = 0;
  bool flag = true;
  // The result is true although the command ended with 2: the exit status comes back separately,
  // through the last argument.
  EXPECT_TRUE(runSystemCommand("exit 2", number, flag, status));
  EXPECT_EQ(status, 2);
  EXPECT_EQ(number, 0);
  EXPECT_FALSE(flag);
  EXPECT_TRUE(runSystemCommand("true", status));
  EXPECT_EQ(status, 0);

  memory_disk_record r;
  getMemoryAndDiskStatus("/tmp", r);
  EXPECT_GT(r.totalMemory, 0);
  EXPECT_GE(r.availableDisk, 0);
}

// Carries results from the thread to the test. The indexes and flags passed in this document are
// never -2, so that value means the thread did not write. The plain integers are read after the
// wait.
struct ThreadData {
  std::atomic<int> runs{0};
  int seenIndex = -2;
  int seenFlag = -2;
};

void countRun(vx_thread* t) {
  auto* d = static_cast<ThreadData*>(t->getArgument());
  d->seenIndex = t->getIndex();
  d->seenFlag = t->getFlag();
  volatile double x = 0;
  // The volatile variable keeps the compiler from removing a loop whose result nobody uses.
  for (int i = 0; i < 2000000; ++i) x = x + i;  // some CPU time of its own
  t->recordCpuTimes();
  // Counted last, so a count of 1 means that the fields above have been written and the times
  // recorded.
  ++d->runs;
}

TEST_F(Reported, ThreadRunsWithArgumentAndRecordsTimes) {
  ThreadData data;
  auto* t = new vx_thread(countRun, &data, 3, 1, 0x20000);
  ASSERT_TRUE(t->started());
  t->wait();
  EXPECT_EQ(data.runs, 1);
  EXPECT_EQ(data.seenIndex, 3);
  EXPECT_EQ(data.seenFlag, 1);
  ASSERT_NE(t->getTimes(), nullptr);
  cpu_times sum;
  sum.user = sum.kernel = 0;
  // Adding the same record twice must give double the value, which shows that add accumulates and
  // does not replace.
  sum.add(*t->getTimes());
  sum.add(*t->getTimes());
  EXPECT_EQ(sum.user, 2 * t->getTimes()->user);
  t->close();
  // Closing discards the recorded times, so they have to be read before that.
  EXPECT_EQ(t->getTimes(), nullptr);
  delete t;
  EXPECT_TRUE(numbers_.empty());
  EXPECT_TRUE(threadsAvailable());
}

// The processors a thread runs on, read by the thread itself (bits 0 to 63).
void readOwnProcessors(vx_thread* t) {
  platform::get_thread_affinity(*static_cast<std::uint64_t*>(t->getArgument()));
}

// Started on a processor of the process, a thread runs there alone from
// its start; on none, on every processor of the process; on one the system
// does not have, on every processor of the process too, said by message
// 147.
TEST_F(Reported, ThreadRunsOnItsProcessor) {
  std::uint64_t process = 0;
  ASSERT_EQ(platform::get_thread_affinity(process), 0);
  ASSERT_NE(process, 0u);
  // The number of the lowest bit set is the first processor this process may use; a mask of binary
  // 1100 gives 2. Processor 0 is not assumed, since the process may be barred from it.
  const int usable = std::countr_zero(process);
  constexpr int kNoSuchProcessor = CPU_SETSIZE - 1;
  struct placed {
    int processor;
    std::uint64_t runsOn;
    std::vector<int> reported;
  };
  const placed cases[] = {
      {usable, std::uint64_t{1} << usable, {}}, {-1, process, {}}, {kNoSuchProcessor, process, {147}}};
  for (const placed& c : cases) {
    SCOPED_TRACE(c.processor);
    numbers_.clear();
    std::uint64_t seen = 0;
    vx_thread t(readOwnProcessors, &seen, 2, 0, 0x20000, c.processor);
    ASSERT_TRUE(t.started());
    t.wait();
    EXPECT_EQ(seen, c.runsOn);
    EXPECT_EQ(numbers_, c.reported);
  }
}

TEST_F(Reported, ThreadThatCannotStart) {
  // In a child process that may not create any more tasks, the start fails.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The limit on tasks does not hold back the super-user, so the child first moves to an
    // ordinary account. Exit codes 10 and 11 mark a failed preparation, apart from the result bits
    // below.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
    struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(11);
    ThreadData data;
    auto* t = new vx_thread(countRun, &data, -1, 0, 0x20000);
    // The exit status adds up bits: 1 if the thread started, 4 if the error was not EAGAIN, 2 if
    // the messages were wrong or the work ran. A status of 6 means the last two together.
    int code = t->started() ? 1 : 0;
    // Its creator learns why, to tell a lack of resources from other faults.
    if (t->startError() != EAGAIN) code |= 4;
    // Waiting for and closing a thread that never started must return, or the child would hang and
    // the parent with it.
    t->wait();
    t->close();
    delete t;
    if (numbers_ != std::vector<int>{333} || data.runs != 0) code |= 2;
    // Leaves at once, so the child neither carries on with the remaining tests nor flushes output
    // buffers copied from the parent.
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Reported, KillProcessMessages) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  EXPECT_TRUE(processExists(child));
  EXPECT_TRUE(killProcess(child));
  EXPECT_EQ(numbers_, std::vector<int>{287});
  // The child has not been waited for yet, so the system still holds its entry; a process that has
  // ended must count as gone all the same.
  EXPECT_FALSE(processExists(child));
  // Collects the child, which frees its entry, so the second kill finds no process and reports
  // 286.
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(killProcess(child));
  EXPECT_EQ(numbers_, (std::vector<int>{287, 286}));
}

class CpuTableTest : public Reported {
 protected:
  tolvex_test::model_machine machine_ = tolvex_test::twoPackages();
};

TEST_F(CpuTableTest, EmptyTableBindsNothing) {
  cpu_table table;
  EXPECT_EQ(table.getRowCount(), 64);
  vx_processors info(0, 0, machine_);
  table.init(info, {"SwissProt", "NCBInr"}, {}, {});
  EXPECT_EQ(table.getChosenMask(), 0xFFu);
  EXPECT_EQ(table.getLogicalPerPhysical(), 4);
  // With no sets given, a lookup yields -1, which means the thread is not bound.
  for (int row = 0; row < 64; ++row) EXPECT_EQ(table.getProcessor(row, 0), -1);
  EXPECT_TRUE(numbers_.empty());
}

TEST_F(CpuTableTest, ProcessorSetAndDatabaseSets) {
  vx_processors info(0, 0, machine_);
  cpu_table table;
  std::vector<std::string> databases(70);
  for (int i = 0; i < 70; ++i) databases[i] = "db" + std::to_string(i);
  table.init(info, databases, {1, 2, 5},
             {{"db1", {2, 3, 5}}, {"db69", {1}}, {"unlisted", {1}}});
  EXPECT_EQ(table.getRowCount(), 70);
  // Processors 1, 2 and 5 give bits 2 + 4 + 32 = 38, which is 0x26.
  EXPECT_EQ(table.getChosenMask(), 0x26u);
  // The row is the database's place in the list and the second argument the thread's place in its
  // set. An excluded processor keeps its place: in {2, 3, 5}, thread 1 gets -1 and thread 2 still
  // gets 5.
  EXPECT_EQ(table.getProcessor(1, 0), 2);
  EXPECT_EQ(table.getProcessor(1, 1), -1);  // 3 is outside the chosen set: its thread is not bound
  EXPECT_EQ(table.getProcessor(1, 3), -1);  // nor is a thread beyond the set's processors
  EXPECT_EQ(table.getProcessor(1, 2), 5);
  EXPECT_EQ(table.getProcessor(69, 0), 1);
  EXPECT_EQ(table.getProcessor(0, 0), -1);
  EXPECT_EQ(table.getProcessor(70, 0), -1);
  EXPECT_EQ(table.rowOf("db69"), 69);
  EXPECT_EQ(table.rowOf("unlisted"), -1);
  EXPECT_EQ(numbers_, std::vector<int>{151});
}

TEST_F(CpuTableTest, UnavailableProcessorKeepsWholeMask) {
  machine_.processMask = machine_.systemMask = 0x0F;
  vx_processors info(0, 0, machine_);
  cpu_table table;
  table.init(info, {}, {1, 9}, {});
  // The request is dropped as a whole because 9 is not available; keeping just processor 1 would
  // have given 0x02.
  EXPECT_EQ(table.getChosenMask(), 0x0Fu);
  EXPECT_EQ(numbers_, std::vector<int>{148});
}

TEST_F(CpuTableTest, ApplyAffinityUsesTheWholeMask) {
  // This test narrows the affinity of the running test thread, so the old mask is saved here and
  // put back at the end. Threads started later would otherwise inherit the single processor.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  // Built from the real machine and not the model, because applyAffinity acts on the system the
  // test runs on.
  vx_processors real;
  int first = -1;
  for (int i = 0; i < 64 && first < 0; ++i)
    if (real.getProcessAffinityMask() & (1ull << i)) first = i;
  ASSERT_GE(first, 0);
  cpu_table table;
  table.init(real, {}, {first}, {});
  table.applyAffinity();
  cpu_set_t now;
  ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
  EXPECT_EQ(CPU_COUNT(&now), 1);
  EXPECT_TRUE(CPU_ISSET(first, &now));
  sched_setaffinity(0, sizeof before, &before);
  EXPECT_TRUE(numbers_.empty());
}

}  // namespace
