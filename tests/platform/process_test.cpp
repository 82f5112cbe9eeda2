#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include "platform/process.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  std::string slurp(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  test_support::temp_folder folder_{"tolvex_proc"};
  std::string dir_ = folder_.path();
};

TEST_F(ProcessTest, SpawnPassesArgvUntouchedByAnyShell) {
  const std::string out = dir_ + "/args";
  // Each argument is printed on its own line; nothing is split, quoted or expanded.
  std::vector<std::string> argv = {"sh", "-c", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0\"",
                                   out, "two words", "quote \" and ' marks", "$HOME;`id`", "a\\b"};
  EXPECT_EQ(platform::spawn_and_wait(argv), 0);
  EXPECT_EQ(slurp("args"), "two words\nquote \" and ' marks\n$HOME;`id`\na\\b\n");
}

TEST_F(ProcessTest, SpawnResultsAndStdin) {
  EXPECT_EQ(platform::spawn_and_wait({"sh", "-c", "exit 7"}), 7);
  EXPECT_EQ(platform::spawn_and_wait({"sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
  EXPECT_EQ(platform::spawn_and_wait({"/no/such/program"}), -1);
  EXPECT_EQ(platform::spawn_and_wait({}), -1);
  std::ofstream(dir_ + "/in") << "hello\n";
  EXPECT_EQ(platform::spawn_and_wait({"sh", "-c", "read x; test \"$x\" = hello"}, dir_ + "/in"), 0);
  EXPECT_EQ(platform::run_shell_command("test 2 -gt 1 && exit 3"), 3);
}

TEST_F(ProcessTest, SpawnedChildrenAreCollectedWithoutWaiting) {
  const pid_t running = platform::spawn_process({"sleep", "600"});
  ASSERT_GT(running, 0);
  EXPECT_FALSE(platform::collect_if_ended(running));
  ASSERT_EQ(platform::end_process(running, 5000), platform::end_result::ended_cleanly);
  EXPECT_TRUE(platform::collect_if_ended(running));
  EXPECT_TRUE(platform::collect_if_ended(running));  // no longer a child: gone
  EXPECT_FALSE(platform::process_alive(running));

  std::ofstream(dir_ + "/in") << "hello\n";
  const pid_t quick = platform::spawn_process({"sh", "-c", "read x; echo \"$x\" > \"$0\"", dir_ + "/out"}, dir_ + "/in");
  ASSERT_GT(quick, 0);
  while (!platform::collect_if_ended(quick)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(slurp("out"), "hello\n");

  errno = 0;
  EXPECT_EQ(platform::spawn_process({"/no/such/program"}), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A child started to end with its parent goes however its parent ends: here
// the parent is killed with SIGKILL, so that none of its own code runs.
TEST_F(ProcessTest, ChildStartedToEndWithItsParentGoesWhenTheParentIsKilled) {
  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    platform::spawn_options options;
    options.parent_death_signal = SIGKILL;
    const pid_t child = platform::spawn_process({"sleep", "600"}, options);
    (void)!::write(told[1], &child, sizeof child);
    for (;;) ::pause();
  }
  pid_t child = -1;
  ASSERT_EQ(::read(told[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(told[0]);
  ::close(told[1]);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(platform::process_alive(child));
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  for (int i = 0; i < 3000 && platform::process_alive(child); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(platform::process_alive(child));
  if (platform::process_alive(child)) ::kill(child, SIGKILL);

  // Without the option the child stays.
  const pid_t stays = platform::spawn_process({"sleep", "600"});
  ASSERT_GT(stays, 0);
  std::thread([&] {
    platform::spawn_options options;
    options.parent_death_signal = SIGKILL;
    child = platform::spawn_process({"sleep", "600"}, options);
  }).join();
  // The thread that started it has ended: so has the child.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(platform::process_alive(stays));
  EXPECT_EQ(platform::end_process(stays, 5000), platform::end_result::ended_cleanly);
  platform::collect_if_ended(stays);
}

// A checked program's end is told apart: an exit status of 129 to 255 is a
// status, not a signal.
TEST_F(ProcessTest, CheckedProgramsTellHowTheyEnded) {
  using end = platform::program_outcome::end;
  const struct {
    std::vector<std::string> argv;
    end how;
    int value;
    const char* text;
  } rows[] = {
      {{"sh", "-c", "exit 255"}, end::exited, 255, "it ended with status 255"},
      {{"sh", "-c", "kill -KILL $$"}, end::signalled, SIGKILL, "it was ended by signal 9"},
      {{"sh", "-c", "exec sleep 300"}, end::timed_out, 0, "it did not end in time"},
      {{"/no/such/program"}, end::not_started, ENOENT, "it did not start: No such file or directory"},
  };
  for (const auto& row : rows) {
    const platform::program_outcome outcome = platform::run_checked_program(row.argv, 300);
    EXPECT_EQ(outcome.how, row.how) << row.text;
    EXPECT_EQ(outcome.value, row.value) << row.text;
    EXPECT_EQ(platform::outcome_text(outcome), row.text);
  }
}

// A program that ends in time keeps what it started (a service it started,
// a mail it handed to a background deliverer); one that outlives its time
// goes with everything it started. Its output goes to the log it is given,
// after what the log already holds.
TEST_F(ProcessTest, CheckedProgramsKeepTheirChildrenUnlessTheirTimeRunsOut) {
  std::ofstream(dir_ + "/in") << "hello\n";
  std::ofstream(dir_ + "/log") << "earlier\n";
  // What it starts waits for a word on a FIFO and writes it down: it can do
  // so only when it was left running.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string starts =
      "read x; echo \"$x\"; echo oops >&2; (read word < \"$1\"; echo \"$word\" > \"$1.got\") & echo $! > \"$0\"";
  const platform::program_outcome quick = platform::run_checked_program({"sh", "-c", starts, dir_ + "/kept", fifo},
                                                                        20000, dir_ + "/in", dir_ + "/log");
  EXPECT_TRUE(quick.succeeded());
  const pid_t kept = static_cast<pid_t>(std::stol(slurp("kept")));
  // Waited for with a bound far above any machine's need: the reader opens
  // the FIFO, then writes the word down.
  int writer = -1;
  for (int i = 0; i < 2000 && writer < 0; ++i) {
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (writer >= 0) {
    EXPECT_EQ(::write(writer, "delivered\n", 10), 10);
    ::close(writer);
    for (int i = 0; i < 2000 && slurp("fifo.got").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(kept, SIGKILL);  // when still there: the test's own
  EXPECT_EQ(slurp("fifo.got"), "delivered\n") << "what a program that ended in time started was killed";
  EXPECT_EQ(slurp("log"), "earlier\nhello\noops\n");
  // A log that cannot be opened does not keep the program from running.
  EXPECT_TRUE(platform::run_checked_program({"sh", "-c", "echo lost"}, 20000, "", dir_ + "/no/such/folder/log")
                  .succeeded());

  const std::string hangs = "sleep 300 & echo $! > \"$0\"; exec sleep 300";
  const platform::program_outcome late = platform::run_checked_program({"sh", "-c", hangs, dir_ + "/left"}, 3000);
  EXPECT_EQ(late.how, platform::program_outcome::end::timed_out);
  const pid_t left = static_cast<pid_t>(std::stol(slurp("left")));
  // SIGKILL takes effect at once, but the process goes when its new parent
  // collects it: waited for, with a bound far above any machine's need.
  for (int i = 0; i < 2000 && platform::process_alive(left); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(platform::process_alive(left));
}

// Standard output and error into a file, new (the owner's alone) or emptied
// first; a program that cannot run is an errno value. Either way of starting.
TEST_F(ProcessTest, SpawnIntoAFileAndProgramsThatCannotRun) {
  for (int signal : {0, SIGKILL}) {
    SCOPED_TRACE(signal);
    const std::string name = "out" + std::to_string(signal);
    platform::spawn_options options;
    options.output = dir_ + "/" + name;
    options.errors_to_output = true;
    options.parent_death_signal = signal;
    const std::pair<const char*, const char*> runs[] = {{"echo first run; echo its error >&2", "first run\nits error\n"},
                                                        {"echo second", "second\n"}};
    for (const auto& [script, written] : runs) {
      const pid_t child = platform::spawn_process({"sh", "-c", script}, options);
      ASSERT_GT(child, 0);
      ASSERT_EQ(::waitpid(child, nullptr, 0), child);
      EXPECT_EQ(slurp(name), written);
    }
    EXPECT_EQ(fs::status(options.output).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    errno = 0;
    EXPECT_EQ(platform::spawn_process({"/no/such/program"}, options), -1);
    EXPECT_EQ(errno, ENOENT);
    options.output = dir_ + "/no/such/folder/out";
    errno = 0;
    EXPECT_EQ(platform::spawn_process({"true"}, options), -1);
    EXPECT_EQ(errno, ENOENT);
  }
}

TEST_F(ProcessTest, EndProcessAndAliveness) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  EXPECT_TRUE(platform::process_alive(child));
  // A process started later than this one.
  EXPECT_GE(platform::process_start_ticks(child), platform::process_start_ticks(::getpid()));
  EXPECT_GT(platform::process_start_ticks(::getpid()), 0u);
  EXPECT_EQ(platform::end_process(child, 5000), platform::end_result::ended_cleanly);
  EXPECT_FALSE(platform::process_alive(child));  // a zombie counts as ended
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(platform::process_start_ticks(child), 0u);
  EXPECT_EQ(platform::end_process(child, 10), platform::end_result::no_such_process);

  // A child that ignores the request is killed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  child = ::fork();
  if (child == 0) {
    ::signal(SIGTERM, SIG_IGN);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(platform::end_process(child, 100), platform::end_result::terminated);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(platform::process_alive(::getpid()));
  EXPECT_TRUE(platform::process_alive(1));  // exists though we may not signal it
}

TEST_F(ProcessTest, NiceAndFigures) {
  EXPECT_EQ(platform::set_nice(0, 0 + ::getpriority(PRIO_PROCESS, 0)), 0);
  EXPECT_EQ(platform::set_nice(999999999, 0), ESRCH);
  platform::memory_disk_status s = platform::memory_and_disk(dir_);
  EXPECT_GT(s.total_memory, 0);
  EXPECT_GT(s.total_disk, 0);
  EXPECT_LE(s.free_disk, s.total_disk);
  EXPECT_GE(platform::process_elapsed_ms(), 0);
}

}  // namespace
