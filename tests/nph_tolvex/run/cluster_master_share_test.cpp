// The master's thread for one node against a fake node on loopback, before
// its results: a node that refuses a line of the upload, or names other
// entries or counts than it was sent when it has finished, has refused its
// share; a node that fails the secret or answers a poll with nonsense is
// given up. An exception ends the node's thread with its status, not the
// process.
#include "nph_tolvex/run/cluster_master.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "tests/nph_tolvex/run/cluster_master_fixture.h"

namespace vendrax {
namespace {

using namespace cluster_exchange;

// A node that answers a line of the upload with anything but the greeting
// has refused its share, with its reason: the words after "Error", or the
// line that a node from before that line refused; the node is not polled.
TEST_F(ClusterMasterTest, ANodeThatRefusesALineOfTheUploadRefusesItsShare) {
  struct refusal {
    const char* refused;  // how the refused line begins
    const char* answer;
    const char* reason;
  };
  const refusal refusals[] = {
      {kCommandSearchDatabase, "Error database yeast holds 30 entries, not 56", "database yeast holds 30 entries, not 56"},
      {kCommandSearchDatabase, "Error", "it refused SEARCHDATABASE"},
      {kCommandSearchOption, "Error unknown option MinPepLenInSearch", "unknown option MinPepLenInSearch"},
      {kWorkerStartWord, "Error node busy", "node busy"},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.answer);
    restart();
    run(kSecret, [](m_socket&, const std::string&) { return true; },
        [&](const std::string& line) { return line.starts_with(r.refused) ? r.answer : kNodeGreeting; });
    EXPECT_EQ(node_.refusal, r.reason);
    expectGivenUp();
    EXPECT_FALSE(received(kCommandUploadEnd));
    EXPECT_FALSE(received(kCommandGetProgress));
  }
}

// A node that has finished names the entries it searched and their counts:
// one that names none (a node from before it named them), others than its
// share (0 to 9), or other counts than a walk of its share gives (10
// sequences of 1000 residues) did not search its share, and none of its
// results are asked for.
TEST_F(ClusterMasterTest, ANodeThatDoesNotNameItsShareWhenFinishedRefusedIt) {
  struct finish {
    const char* reply;
    const char* reason;
  };
  const finish finishes[] = {
      {"OK_FINISH 10 1000 9", "it did not report the entries it searched"},
      {"OK_FINISH 6 600 6 0 5", "it searched entries 0 to 5"},
      {"OK_FINISH 56 5600 56 0 55", "it searched entries 0 to 55"},
      {"OK_FINISH 10 1000 9 1 10", "it searched entries 1 to 10"},
      {"OK_FINISH 20 2000 18 0 9", "it counted 20 sequences in its part, not 10"},
      {"OK_FINISH 4 400 4 0 9", "it counted 4 sequences in its part, not 10"},
      {"OK_FINISH 10 1001 9 0 9", "it counted 1001 residues in its part, not 1000"},
      {"OK_FINISH 10 1000 11 0 9", "it counted more sequences after the taxonomy filter than it searched"},
  };
  for (const finish& f : finishes) {
    SCOPED_TRACE(f.reply);
    restart();
    run(kSecret, [&](m_socket& s, const std::string& line) {
      if (line == kCommandGetProgress) send(s, f.reply);
      return true;
    });
    EXPECT_EQ(node_.refusal, f.reason);
    expectGivenUp();
    EXPECT_FALSE(received(kCommandGetSizeOfResults));
  }
}

// The error-tolerant pass whose first pass kept no match has no entry to
// search: a node walks none of its share (0 to 9), and names none (its
// first entry, and the one before as its last) and no count. A node that
// says it walked entries of such a pass did not search as the pass asks;
// with entries to search, one that walked nothing did not search its share.
TEST_F(ClusterMasterTest, AnErrorTolerantPassWithNoEntryToSearchWalksNothing) {
  const struct {
    std::vector<std::int32_t> entries;  // those the pass searches
    const char* reply;
    const char* reason;  // empty: the finish is the share's
  } finishes[] = {
      {{}, "OK_FINISH 0 0 0 0 -1", ""},
      {{}, "OK_FINISH 1 100 1 0 0", "it searched entries 0 to 0"},
      {{}, "OK_FINISH 10 1000 9 0 9", "it searched entries 0 to 9"},
      {{}, "OK_FINISH 1 100 1 0 -1", "it counted 1 sequences in its part, not 0"},
      {{}, "OK_FINISH 0 100 0 0 -1", "it counted 100 residues in its part, not 0"},
      {{3, 40}, "OK_FINISH 10 1000 9 0 9", ""},
      {{3, 40}, "OK_FINISH 0 0 0 0 -1", "it searched entries 0 to -1"},
  };
  upload_.errorTolerantPass = true;
  for (const auto& f : finishes) {
    SCOPED_TRACE(std::string(f.reply) + (f.entries.empty() ? ", no entry to search" : ", entries to search"));
    restart();
    upload_.errorTolerantEntries = f.entries;
    upload_.walksNothing = f.entries.empty();
    run(kSecret, [&](m_socket& s, const std::string& line) {
      if (line == kCommandGetProgress) send(s, f.reply);
      return line == kCommandGetProgress;
    });
    EXPECT_EQ(node_.refusal, f.reason);
    EXPECT_EQ(received(kCommandGetSizeOfResults), std::string_view(f.reason).empty());
  }
}

// The counts of a walk are 64-bit wherever they are held to a share: a
// translated share of 400,000,000 entries in six frames counts more
// sequences than 32 bits hold, and a node that counted them as its walk
// gives is asked for its results.
TEST_F(ClusterMasterTest, ASequenceCountBeyond32BitsIsHeldToTheShareWhole) {
  node_.lastEntry = 399'999'999;
  node_.expected = {2'400'000'000, -1};
  for (const char* sequences : {"2400000000", "2399999999"}) {
    SCOPED_TRACE(sequences);
    restart();
    const std::string finish = std::string(kReplyFinished) + sequences + " 1000 9 0 399999999";
    run(kSecret, [&](m_socket& s, const std::string& line) {
      if (line == kCommandGetProgress) send(s, finish);
      return line == kCommandGetProgress;
    });
    const bool whole = std::string_view(sequences) == "2400000000";
    EXPECT_EQ(received(kCommandGetSizeOfResults), whole);
    EXPECT_EQ(node_.refusal, whole ? "" : "it counted 2399999999 sequences in its part, not 2400000000");
  }
}

// A node's reason reaches the master whole, up to the longest refusal a
// node sends (a path deep in a node's folders is longer than a hundred
// bytes); a longer one is cut, and says so, whether it comes as the answer
// to a line of the upload or to a poll.
TEST_F(ClusterMasterTest, ANodesReasonReachesTheMasterWholeOrMarkedCut) {
  const std::string deep = "database yeast is not as tolvex-dbprep prepared it: " + std::string(300, 'd') +
                           "/small-yeast.s00: the sequences file is not the one tolvex-dbprep prepared";
  const std::string longest = std::string(kRefusalLength - 6, 'x');
  const std::string beyond = std::string(2 * kRefusalLength, 'y');
  const std::string cut = beyond.substr(0, kRefusalLength - 5) + kCutMark;
  struct reason {
    std::string sent;
    std::string read;
  };
  for (const reason& r : {reason{deep, deep}, reason{longest, longest}, reason{beyond, cut}}) {
    SCOPED_TRACE(r.sent.size());
    restart();
    run(kSecret, [](m_socket&, const std::string&) { return true; },
        [&](const std::string& line) {
          return line.starts_with(kCommandSearchOption) ? "Error " + r.sent : std::string(kNodeGreeting);
        });
    EXPECT_EQ(node_.refusal, r.read);
    restart();
    run(kSecret, [&](m_socket& s, const std::string& line) {
      if (line == kCommandGetProgress) send(s, "Error " + r.sent);
      return false;
    });
    EXPECT_EQ(node_.refusal, r.read);
    expectGivenUp();
  }
  // The node's own cut: its refusal at the longest, its end marked.
  EXPECT_EQ(refusalLine(deep), "Error " + deep);
  EXPECT_EQ(refusalLine(beyond), "Error " + beyond.substr(0, kRefusalLength - 6 - 6) + kCutMark);
  EXPECT_EQ(refusalLine(beyond).size(), std::size_t{kRefusalLength});
}

// A node whose places of work are all taken turns the connection away at
// the handshake ("Error node busy"): its share is refused with that
// reason, not given up as a node that failed the secret.
TEST_F(ClusterMasterTest, ABusyNodeRefusesItsShareAsBusy) {
  for (const bool afterProof : {false, true}) {
    SCOPED_TRACE(afterProof ? "busy after the master's proof" : "busy at the first message");
    restart();
    std::thread busy([&] {
      m_socket s;
      s.handle = ::accept(listener_, nullptr, nullptr);
      s.connected = true;
      s.timeoutMs = 3000;
      char text[256] = {};
      if (afterProof) {
        master_challenge challenge(kSecret);
        socketReadString(s, text, sizeof text);
        socketWriteString(s, challenge.challenge(text).c_str());
      }
      socketReadString(s, text, sizeof text);
      send(s, "Error node busy");
      ::close(s.handle);
    });
    startClusterMasterThread(node_, upload_)->close();
    busy.join();
    EXPECT_EQ(node_.refusal, "node busy");
    expectGivenUp();
  }
}

TEST_F(ClusterMasterTest, ANodeWithTheWrongSecretIsGivenUpBeforeAnyCommand) {
  run("another secret", [](m_socket&, const std::string&) { return true; });
  expectGivenUp();
  EXPECT_FALSE(received(kCommandGetProgress));
}

// The job control's kill ends the node's thread as ended early; any other
// exception (memory running out while a result block is read, for one) is
// reported (394) and ends it as failed. Neither ends the process.
TEST_F(ClusterMasterTest, AnExceptionEndsTheNodesThreadWithItsStatus) {
  std::mutex mutex;
  std::vector<int> numbers;
  // 394 ends a search: here it is only recorded.
  error_reporter::setTestSink(
      [&](int number, int, const std::string&) {
        const std::lock_guard<std::mutex> lock(mutex);
        numbers.push_back(number);
      },
      false);
  struct ending {
    std::function<void()> jobControl;
    std::int32_t status;
    bool reported;
  };
  const ending endings[] = {
      {[] { throw CFinishThreadException(); }, search_thread_context::kFinishedEarly, false},
      {[] { throw std::runtime_error("not the search's own"); }, search_thread_context::kFailed, true},
  };
  for (const ending& e : endings) {
    SCOPED_TRACE(e.status);
    restart();
    numbers.clear();
    upload_.jobControl = e.jobControl;
    run(kSecret, [](m_socket&, const std::string&) { return true; });
    EXPECT_EQ(node_.status.load(), e.status);
    expectGivenUp();
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), ERR_UNKNOWN), e.reported ? 1 : 0);
  }
}

// Memory that runs out in a node's thread ends the run as in a search
// thread, on the out-of-memory path; it is no unknown error.
TEST_F(ClusterMasterTest, MemoryThatRunsOutInTheNodesThreadEndsTheRunAsOutOfMemory) {
  upload_.jobControl = [] { throw std::bad_alloc(); };
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        run(kSecret, [](m_socket&, const std::string&) { return true; });
      },
      ::testing::ExitedWithCode(255), "FATAL_ERROR: M00432\n");
}

TEST_F(ClusterMasterTest, AnUnknownReplyToAPollGivesTheNodeUp) {
  run(kSecret, [](m_socket& s, const std::string& line) {
    if (line == kCommandGetProgress) send(s, "NOT WHAT WAS ASKED");
    return true;
  });
  expectGivenUp();
  EXPECT_FALSE(received(kCommandGetSizeOfResults));
}


}  // namespace
}  // namespace vendrax
