// Service control over the local process layer and the settings store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/service_control.h"
#include "platform/kv_store.h"
#include "tests/support/string_false_positives.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

// Gives a test its own store file, its own service program and a record of the messages raised.
// Members are initialised in the order they are declared, so folder_ must stay above root_, which
// is built from its path; program_ starts empty and is filled in by SetUp.
class ServiceControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(root_.c_str(), 0755);  // services run under an account of their own
    // This comes before any service call, so the tests write to registry.dat in the temporary
    // folder and not to the store that TearDown names again.
    setServiceStoreFile(root_ + "/registry.dat");
    // Keeps the number and the text and ignores the second integer. The sink holds this, so it
    // must be taken away before the fixture is destroyed.
    error_reporter::setTestSink([this](int number, int, const std::string& text) {
      numbers_.push_back(number);
      texts_.push_back(text);
    });
    // A service program: runs until asked to stop.
    program_ = root_ + "/service.sh";
    // A shell runs its trap once the command in the foreground has ended, so the short sleep
    // bounds how long a stop request waits, here to about 0.05 seconds. The stream is a temporary
    // that closes at the end of the statement, so the script is complete on disk before it is run.
    std::ofstream(program_) << "#!/bin/sh\ntrap 'exit 0' TERM\nwhile :; do sleep 0.05; done\n";
    ::chmod(program_.c_str(), 0755);
  }
  void TearDown() override {
    error_reporter::setTestSink(nullptr);
    setServiceStoreFile("../config/registry.dat");
  }
  test_support::temp_folder folder_{"tolvex_services"};
  std::string root_ = folder_.path(), program_;
  std::vector<int> numbers_;
  std::vector<std::string> texts_;
};

// Takes one service through creation, start, stop and deletion. Later steps build on the state the
// earlier ones left, so the steps that must succeed are asserted and not merely expected.
TEST_F(ServiceControl, LifeOfAService) {
  EXPECT_FALSE(serviceExists(nullptr, "TolvexNodeService", false));
  ASSERT_TRUE(createService("", "TolvexNodeService", "Tolvex Node Service", program_.c_str(), false));
  // The whole list is compared, so this also shows that asking for a service that does not exist
  // yet, with false as the last argument, raised no message.
  EXPECT_EQ(numbers_, std::vector<int>{ERR_INSTALLED_SERVICE});
  // Created under an empty computer name and found under localhost: both lead to the same local
  // store.
  EXPECT_TRUE(serviceExists("localhost", "TolvexNodeService", false));
  EXPECT_FALSE(isServiceRunning("", "TolvexNodeService"));

  ASSERT_TRUE(startService("", "TolvexNodeService"));
  EXPECT_TRUE(isServiceRunning("", "TolvexNodeService"));
  // Never with the super-user's rights.
  {
    // A second handle on the same file: the process id has to be in the file for this to find it,
    // not just in the memory of the code that started the service.
    platform::kv_store store(root_ + "/registry.dat");
    std::string pid;
    ASSERT_TRUE(store.get("Services\\TolvexNodeService", "Pid", pid));
    struct stat st = {};
    // The owner of a process's directory under /proc is normally the account the process runs as.
    // The call fails if the process has already ended, so it also shows that the recorded id is
    // live.
    ASSERT_EQ(::stat(("/proc/" + pid).c_str(), &st), 0);
    // A super-user can hand the service to another account, so it must have done so. Any other
    // user cannot switch accounts, and the service keeps the tester's own.
    if (::geteuid() == 0) EXPECT_NE(st.st_uid, 0u);
    else EXPECT_EQ(st.st_uid, ::geteuid());
  }
  EXPECT_TRUE(startService("", "TolvexNodeService"));  // already running
  ASSERT_TRUE(stopService("", "TolvexNodeService"));
  EXPECT_FALSE(isServiceRunning("", "TolvexNodeService"));
  // Drops the messages of the steps so far, so that the next comparison sees those of the refused
  // stop alone.
  numbers_.clear();
  EXPECT_FALSE(stopService("", "TolvexNodeService"));  // not running: refused
  EXPECT_EQ(numbers_, std::vector<int>{ERR_FAIL_STOP_SERVICE});

  // Started again so that the deletion below meets a running service and not one that is already
  // stopped.
  ASSERT_TRUE(startService("", "TolvexNodeService"));
  EXPECT_TRUE(deleteService("", "TolvexNodeService"));  // stops it first
  EXPECT_FALSE(serviceExists("", "TolvexNodeService", false));
}

TEST_F(ServiceControl, ProgramLocation) {
  ASSERT_TRUE(createService("", "svc", "Service", program_.c_str(), true));
  EXPECT_TRUE(numbers_.empty());  // interactive: no message
  std::string path;
  ASSERT_TRUE(getServiceBinary("", "svc", path, false));
  EXPECT_EQ(path, program_);
  // A path that differs only in case changes nothing and reports nothing.
  std::string upper = program_;
  // toupper is defined for values of unsigned char and EOF. Without the inner cast, a byte above
  // 127 in the path could reach it as a negative number where char is signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The result is true although nothing is written: the read that follows still gives the path in
  // its first spelling.
  EXPECT_TRUE(changeServiceBinary("", "svc", upper.c_str(), false));
  EXPECT_TRUE(numbers_.empty());
  ASSERT_TRUE(getServiceBinary("", "svc", path, false));
  EXPECT_EQ(path, program_);
  EXPECT_TRUE(changeServiceBinary("", "svc", "/opt/tolvex/bin/vx-tolvexnode.exe", false));
  // A real change raises exactly one message, and the list still being empty before it shows that
  // neither the creation nor the reads added one.
  EXPECT_EQ(numbers_, std::vector<int>{ERR_CHANGE_SERVICE_BIN});
}

TEST_F(ServiceControl, RefusedAndFailingServices) {
  struct {
    const char* name;
    const char* program;
  } refused[] = {
      {"relative", "bin/vx-tolvexnode.exe"},  // programs by absolute path only
      {"a/b", "/bin/true"},                   // not a name
      {"", "/bin/true"},
  };
  // The first case pairs a usable name with a bad program, the other two a bad name with a usable
  // program, so a failure points to the rule that was missed.
  for (const auto& r : refused) {
    numbers_.clear();
    EXPECT_FALSE(createService("", r.name, "x", r.program, false)) << r.name;
    EXPECT_EQ(numbers_, std::vector<int>{ERR_FAIL_CREATE_SERVICE}) << r.name;
  }
  ASSERT_TRUE(createService("", "svc", "Service", program_.c_str(), false));
  numbers_.clear();
  EXPECT_FALSE(createService("", "svc", "Service", program_.c_str(), false));  // exists
  // A name already in use is refused under the same number as a malformed request, so the number
  // alone does not tell the two apart.
  EXPECT_EQ(numbers_, std::vector<int>{ERR_FAIL_CREATE_SERVICE});

  // A program that ends at once did not start.
  std::string quitter = root_ + "/quit.sh";
  std::ofstream(quitter) << "#!/bin/sh\nexit 3\n";
  ::chmod(quitter.c_str(), 0755);
  // Creation succeeds because it does not depend on how the program behaves; the early exit shows
  // up at the start.
  ASSERT_TRUE(createService("", "quitter", "Quitter", quitter.c_str(), false));
  numbers_.clear();
  EXPECT_FALSE(startService("", "quitter"));
  EXPECT_EQ(numbers_, std::vector<int>{ERR_FAIL_START_SERVICE});

  numbers_.clear();
  EXPECT_FALSE(startService("", "missing"));
  EXPECT_FALSE(isServiceRunning("", "missing"));
  // An unknown service gives one message for the start and one for the query. The outer
  // parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(numbers_, (std::vector<int>{ERR_FAIL_OPEN_SERVICE, ERR_FAIL_OPEN_SERVICE}));
  ASSERT_FALSE(texts_.empty());
  EXPECT_NE(texts_.back().find("missing on local computer"), std::string::npos);
}

TEST_F(ServiceControl, OtherComputersAreNotReachable) {
  EXPECT_TRUE(canReachServiceManager(""));
  EXPECT_TRUE(canReachServiceManager("127.0.0.1"));
  EXPECT_FALSE(canReachServiceManager("node7.example.org"));
  EXPECT_FALSE(isServiceRunning("node7.example.org", "TolvexNodeService"));
  // The three reachability checks above raised nothing, not even for the other computer; the
  // single message comes from the query for the service.
  EXPECT_EQ(numbers_, std::vector<int>{ERR_FAIL_OPEN_SCMANAGER});
  ASSERT_FALSE(texts_.empty());
  // The literal stands for two backslashes followed by the name, the form in which the message
  // gives a remote computer.
  EXPECT_NE(texts_.back().find("\\\\node7.example.org"), std::string::npos);
}

TEST_F(ServiceControl, Settings) {
  const char* key = "Software\\Vendrax\\Tolvex\\1.00";
  char buffer[64];
  EXPECT_FALSE(readRegistryValue(key, "TolvexNodePort", buffer, sizeof buffer));
  // The number is written as a number but read back as decimal text, which is why the reads below
  // compare strings.
  EXPECT_TRUE(setRegistryDword(key, "TolvexNodePort", 5001));
  ASSERT_TRUE(readRegistryValue(key, "tolvexnodeport", buffer, sizeof buffer));  // names in any case
  EXPECT_STREQ(buffer, "5001");
  // A value that does not fit is not read cut short ("50" is another port).
  char small[4], exact[5];
  // "5001" takes five bytes with its terminator, so an array of four is one short and the array of
  // five used below fits exactly.
  EXPECT_FALSE(readRegistryValue(key, "TolvexNodePort", small, sizeof small));
  // Fails for the same reason as the plain read, but also raises a message.
  EXPECT_FALSE(readRegistryValueReported(key, "TolvexNodePort", small, sizeof small));
  EXPECT_EQ(numbers_.back(), ERR_CANT_GET_MONITOR_DIR);
  numbers_.clear();
  ASSERT_TRUE(readRegistryValue(key, "TolvexNodePort", exact, sizeof exact));
  EXPECT_STREQ(exact, "5001");
  EXPECT_FALSE(setRegistryString(key, "TolvexNodeFolder", "C:/Tolvex\nNode"));  // no line breaks

  // Remote forms: an empty name gives false; a value that already holds the
  // text reports nothing; a change is reported.
  EXPECT_FALSE(setRemoteRegistryString("", key, "TolvexNodeFolder", "/srv/node/bin"));
  EXPECT_TRUE(setRemoteRegistryString("localhost", key, "TolvexNodeFolder", "/srv/node/bin"));
  // The list was cleared before the exact read, so this single entry also shows that the read, the
  // refused line break and the empty computer name raised nothing.
  EXPECT_EQ(numbers_, std::vector<int>{ERR_SUCCESS_UPDATE_REGISTRY});
  EXPECT_TRUE(setRemoteRegistryString("localhost", key, "TolvexNodeFolder", "/srv/node/bin"));
  EXPECT_EQ(numbers_.size(), 1u);
  EXPECT_FALSE(setRemoteRegistryDword("node7.example.org", key, "TolvexNodePort", 5002));
  EXPECT_EQ(numbers_.back(), ERR_FAIL_REMOTE_REGISTRY);
  EXPECT_FALSE(readRegistryValueReported(key, "Missing", buffer, sizeof buffer));
  EXPECT_EQ(numbers_.back(), ERR_CANT_GET_MONITOR_DIR);

  // The store is for the owner only.
  struct stat st = {};
  ASSERT_EQ(::stat((root_ + "/registry.dat").c_str(), &st), 0);
  // The mask drops the file type and leaves the permission bits: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Four threads write ten values each to one file, and all 40 must be there afterwards. If a writer
// saved a copy it had read before another writer's change, that change would be missing here.
TEST(KvStore, ConcurrentWritersLoseNothing) {
  test_support::temp_folder folder("tolvex_kv");
  const std::string path = folder.file("store.dat");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      // A handle per thread, so the file is all the writers share and the ordering cannot come
      // from a common object. The number t is captured by value because the loop goes on changing
      // it.
      platform::kv_store store(path);
      TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
      for (int i = 0; i < 10; ++i) EXPECT_EQ(store.set("K" + std::to_string(t), std::to_string(i), "v"), 0);
      TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
    });
  for (auto& w : writers) w.join();
  // Opened after the writers have been joined, so the check reads what reached the file.
  platform::kv_store store(path);
  std::string value;
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(store.get("K" + std::to_string(t), std::to_string(i), value));
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
}

// The running program as a service: a stop request calls the stop routine,
// then the service is recorded as stopped.
std::atomic<bool> stopCalled{false};
std::atomic<bool> working{false};

// The stopper waits until the work has begun, then sends SIGTERM to its own process. That leads
// runAsService to call the stop routine, which sets stopCalled; the work sees the flag and
// returns, and runAsService comes back with true. The signal must not come early, since its
// default action would end the whole test program.
TEST_F(ServiceControl, RunAsService) {
  stopCalled = false;
  std::thread stopper([] {
    while (!working) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(::getpid(), SIGTERM);
  });
  bool ran = runAsService(
      "TolvexNodeService",
      [] {
        working = true;
        while (!stopCalled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      },
      [] { stopCalled = true; });
  // A std::thread that is destroyed while still joinable ends the program, so the join comes
  // before the checks.
  stopper.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(stopCalled);
  platform::kv_store store(root_ + "/registry.dat");
  std::string state;
  ASSERT_TRUE(store.get("Services\\TolvexNodeService", "State", state));
  EXPECT_EQ(state, "stopped");
}

}  // namespace
}  // namespace vendrax
