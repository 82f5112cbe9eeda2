/*
 * Checks what a fatal error does to the running job entry: depending on the cluster setting and
 * role, it is marked kJobCrashed with an end time or left alone. One test calls the hooks directly
 * on a local entry; the other reports an error in a forked process and reads the mark back through
 * a file both map. The hook context is global, so configure comes before any hook call and
 * TearDown clears it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "common/bridge/common_config.h"
#include "common/jobs/control_file_layout.h"
#include "common/messages/error_reporter.h"
#include "common/jobs/fatal_hooks.h"
#include "common/sys/mmapfile.h"
#include "platform/files.h"
#include "platform/mapping.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "tests/common/shared_state_support.h"

namespace vendrax {
namespace {

class FatalHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.setErrorLogFile(dir_ + "/errorlog.txt");
    options_.setMonitorLogFile(dir_ + "/monitor.log");
  }
  // A role or entry pointer left in the global context would otherwise reach the next test.
  void TearDown() override { fatalHookContext() = fatal_hook_context{}; }

  void configure(bool enabled, int role) {
    cluster_.setEnabled(enabled);
    setCommonConfig(options_, cluster_);
    fatalHookContext().clusterRole = role;
  }

  // Declared before dir_, which is initialised from it.
  const test_folder folder_{"vxhook"};
  const std::string dir_ = folder_.path();
  vx_tolvexoptions options_;
  vx_clusterparams cluster_;
};

TEST_F(FatalHooks, OnlyANodeMarksItsRunningEntry) {
  job_entry entry{};
  entry.jobNumber = 12;
  entry.status = kJobSearching;
  struct Case {
    bool enabled;
    int role;
    bool marks;
  };
  // A role of 0 or above marks only with the cluster enabled: {true, 3} does, {true, -1} and
  // {false, 0} do not.
  for (const Case& c : {Case{false, 0, false}, Case{true, -1, false}, Case{true, -2, false}, Case{true, 0, true},
                        Case{true, 3, true}}) {
    // Without this reset, {true, 3} would pass on the mark {true, 0} left behind.
    entry.endTime = 0;
    entry.status = kJobSearching;
    configure(c.enabled, c.role);
    fatalHookContext().jobEntry = &entry;
    fatalErrorHook(51);
    EXPECT_EQ(entry.status, c.marks ? kJobCrashed : kJobSearching) << c.enabled << " " << c.role;
    EXPECT_EQ(entry.endTime != 0, c.marks);
  }
  // Still enabled with role 3, so only the entry's own state can prevent the mark.
  entry.endTime = 99;  // already ended: left alone
  entry.status = kJobDone;
  fatalErrorHook(51);
  EXPECT_EQ(entry.status, kJobDone);
  fatalHookContext().jobEntry = nullptr;
  fatalErrorHook(51);  // no entry: nothing to do
  taskFatalErrorHook(51);  // no task either
}

// A message that ends the search, reported in a real process on a node, leaves
// the job entry of the shared control file marked crashed.
TEST_F(FatalHooks, ReporterEndsTheSearchThroughTheHook) {
  configure(true, 0);
  const std::string path = dir_ + "/control.dat";
  // The temporary stream closes with this statement, so the file has its full size before it is
  // mapped.
  std::ofstream(path, std::ios::binary) << std::string(kHalfSize, '\0');
  mmapfile owner;
  int code = 0;
  ASSERT_TRUE(owner.open(path, false, &code, mmapfile::kCreate | mmapfile::kLock, 0, true));
  auto* half = reinterpret_cast<database_slot*>(owner.mapView(0, kHalfSize));
  ASSERT_NE(half, nullptr);
  half->jobs[3].jobNumber = 44;
  half->jobs[3].status = kJobSearching;
  pid_t pid = ::fork();
  // The child maps the file itself and leaves by _exit, which skips the exit handlers inherited
  // from the parent. Status 1 means its open failed, 2 that report returned; the parent expects
  // 51, the reported message.
  if (pid == 0) {
    mmapfile search;
    int c = 0;
    if (!search.open(path, false, &c, 0, 0, false)) ::_exit(1);
    auto* mine = reinterpret_cast<database_slot*>(search.mapView(0, kHalfSize));
    fatalHookContext().jobEntry = &mine->jobs[3];
    setCommandLineMode(true);
    setFatalErrorCallback(fatalErrorHook);
    error_reporter::report(51, 44);
    ::_exit(2);  // not reached
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 51);
  EXPECT_EQ(half->jobs[3].status, kJobCrashed);
  EXPECT_NE(half->jobs[3].endTime, 0);
}

}  // namespace
}  // namespace vendrax
