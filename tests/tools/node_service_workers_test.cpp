// The workers the node service starts for a master's search, and the job
// folders it makes for them: a worker's folder goes when that worker ends,
// however it ended, and no folder the service did not make for it goes
// with it: not the folder of a worker of the same job that another service
// sharing "../tmp" started, nor one of a worker that a restarted service's
// earlier run started, nor a link planted at the folder's name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

#include "common/cluster/node_admin.h"
#include "tests/tools/node_test_support.h"

namespace vendrax {
namespace {

using namespace node_testing;

// The search mode of the start line (with the worker bit) tells the
// stand-in worker what to do once it has written the master's query file
// into its job folder and answered the folder's name.
constexpr int kLivesWithItsConnection = 4097;
constexpr int kKilled = 4098;               // ends by SIGKILL, as the out-of-memory killer sends it
constexpr int kPutsALinkInItsPlace = 4099;  // a link to ../outside, the folder moved to ../moved

// An installation whose search program is a stand-in worker; the services
// the tests start run it, so that they share its "../tmp". Without a
// folder handed, the stand-in makes its own, as the search program does. It
// writes on the bare connection, and only when the service handed it the
// connection's channel on a pipe.
class NodeServiceWorkers : public node_fixture {
 protected:
  void SetUp() override {
    node_fixture::SetUp();
    writeFile(install_ + "/cgi/worker",
              "#!/bin/sh\n"
              "[ -p /dev/fd/4 ] || exit 1\n"
              "folder=${TOLVEX_NODE_JOB_FOLDER:-$(mkdir -p ../tmp && mktemp -d ../tmp/job7_XXXXXX)}\n"
              "echo spectra > \"$folder/F7.dat.que.0\"\n"
              "case $1 in\n"
              "  4098) printf '%s\\000' \"$folder\" >&3; kill -KILL $$ ;;\n"
              "  4099) mv \"$folder\" ../moved && ln -s ../outside \"$folder\"; printf '%s\\000' \"$folder\" >&3 ;;\n"
              "  *) printf '%s\\000' \"$folder\" >&3; cat <&3 > /dev/null ;;\n"
              "esac\n",
              0755);
  }

  std::vector<std::string> worker() const { return {"--worker", install_ + "/cgi/worker"}; }

  // Starts a worker of job 7 on the connection; its job folder.
  std::string startJob(hand_master& master, int mode) {
    EXPECT_TRUE(master.isOpen());
    const std::string named = master.askForPlainReply("TOLVEX 0 " + std::to_string(mode) + " 7");
    EXPECT_EQ(named.rfind("../tmp/job7_", 0), 0u) << named;
    return install_ + "/cgi/" + named;
  }

  std::string install_ = root_ + "/install";
};

// Two services share the installation's "../tmp", and one of them is
// restarted while its worker runs. Of the three workers of job 7, the one
// killed loses its folder with the master's query file once it has ended;
// the others keep theirs. A live worker's folder goes when it ends.
TEST_F(NodeServiceWorkers, AWorkerEndingRemovesOnlyTheFolderMadeForIt) {
  const int first = startNode(kSecret, worker()).port;
  const int second = startNode(kSecret, worker()).port;
  auto ofTheEarlierRun = std::make_unique<hand_master>(first);
  const std::string earlier = startJob(*ofTheEarlierRun, kLivesWithItsConnection);
  stopNode(0);
  const int restarted = startNode(kSecret, worker()).port;
  auto ofTheOtherService = std::make_unique<hand_master>(second);
  const std::string other = startJob(*ofTheOtherService, kLivesWithItsConnection);
  struct stat st = {};
  ASSERT_EQ(::lstat(other.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u) << std::oct << (st.st_mode & 0777);
  {
    hand_master master(restarted);
    const std::string killed = startJob(master, kKilled);
    EXPECT_TRUE(eventually([&] { return !fs::exists(killed); })) << killed;
  }
  EXPECT_NE(nodeLog(2).find("worker 7"), std::string::npos);
  for (const std::string& folder : {earlier, other})
    EXPECT_EQ(readFile(folder + "/F7.dat.que.0"), "spectra\n") << folder;
  ofTheOtherService.reset();  // its worker ends with the connection
  EXPECT_TRUE(eventually([&] { return !fs::exists(other); })) << other;
  EXPECT_EQ(readFile(earlier + "/F7.dat.que.0"), "spectra\n");
}

// A worker that puts a link to a folder outside in place of its job folder
// ends: the service follows no link and removes nothing it did not make.
TEST_F(NodeServiceWorkers, ALinkInPlaceOfTheFolderIsLeftAlone) {
  writeFile(install_ + "/outside/kept.txt", "kept");
  const int port = startNode(kSecret, worker()).port;
  std::string folder;
  {
    hand_master master(port);
    folder = startJob(master, kPutsALinkInItsPlace);
  }
  const std::string kept = install_ + "/outside/kept.txt";
  const auto saidLeftAlone = [&] {
    return readFile(nodeHome(0) + "/node.out").find("left alone") != std::string::npos;
  };
  // Until the service has said so, or has removed what it must not.
  eventually([&] { return saidLeftAlone() || !fs::exists(kept); });
  EXPECT_EQ(readFile(kept), "kept");
  EXPECT_TRUE(fs::is_symlink(folder));
  EXPECT_TRUE(saidLeftAlone()) << readFile(nodeHome(0) + "/node.out");
  EXPECT_EQ(readFile(install_ + "/moved/F7.dat.que.0"), "spectra\n");
}

// The folder made for a worker that cannot be started goes at once.
TEST_F(NodeServiceWorkers, AWorkerThatCannotStartLeavesNoFolder) {
  const int port = startNode(kSecret, {"--worker", install_ + "/cgi/missing"}).port;
  hand_master master(port);
  ASSERT_TRUE(master.isOpen());
  EXPECT_EQ(master.ask("TOLVEX 0 4097 7"), "Error the search program could not be started");
  EXPECT_TRUE(fs::is_empty(install_ + "/tmp"));
}

// A node that the system refuses threads (a shim preloaded into it fails
// every thread it asks for while a file exists): a worker it starts
// meanwhile is still collected, its folder going when it ends; a master's
// connection that would need a thread of its own ends, told as message 538
// with the master's address; and once threads can be had again the same
// service serves the next master.
TEST_F(NodeServiceWorkers, ANodeRefusedThreadsEndsOneConnectionAndGoesOn) {
  fs::create_directories(nodeHome(0) + "/logs");  // the node's error log is <home>/logs/errorlog.txt
  const std::string refusing = root_ + "/no_threads";
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string previous = sanitizer ? sanitizer : "";
  ::setenv("LD_PRELOAD", (test_support::binaryDir() + "/tests/tools/libno_thread_while.so").c_str(), 1);
  ::setenv("TOLVEX_NO_THREAD_WHILE", refusing.c_str(), 1);
  ::setenv("ASAN_OPTIONS", (previous + (previous.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
  const int port = startNode(kSecret, worker()).port;
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("TOLVEX_NO_THREAD_WHILE");
  if (sanitizer)
    ::setenv("ASAN_OPTIONS", previous.c_str(), 1);
  else
    ::unsetenv("ASAN_OPTIONS");
  std::string folder;
  {
    hand_master master(port);
    ASSERT_TRUE(master.isOpen());
    writeFile(refusing, "");
    folder = startJob(master, kLivesWithItsConnection);
    EXPECT_FALSE(hand_master(port).isOpen()) << "a master was served without a thread";
  }
  // The worker ends with its connection, and is collected.
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder); })) << folder;
  fs::remove(refusing);
  hand_master next(port);
  ASSERT_TRUE(next.isOpen()) << readFile(nodeHome(0) + "/node.out");
  EXPECT_EQ(next.ask("ARE_YOU_THERE"), kNodeGreeting);
  stopNode(0);
  const std::string log = readFile(nodeHome(0) + "/logs/errorlog.txt");
  EXPECT_NE(log.find("M00538"), std::string::npos) << log;
  EXPECT_NE(log.find("The node service ended a connection from 127.0.0.1: no thread could be made for it"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace vendrax
