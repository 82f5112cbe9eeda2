// A whole result exchange of a node (its answers played over a socket
// pair) whose records fail the master's checks: the share is refused with
// the reason, and nothing is merged.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/cluster/m_socket.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/records/hit_list.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/run/cluster_master.h"
#include "nph_tolvex/run/cluster_results.h"
#include "nph_tolvex/run/node_record_checks.h"
#include "tests/common/reporter_fixture.h"
#include "tests/nph_tolvex/engine/pmf_test_support.h"
#include "tests/nph_tolvex/run/fake_master_entries.h"
#include "tests/nph_tolvex/run/fake_match_rules.h"
#include "tests/nph_tolvex/run/node_record_fixtures.h"

namespace vendrax {
namespace {

using testing_support::kQueries;
using testing_support::masterDatabase;
using testing_support::soundHit;
using testing_support::soundMatch;

// The result holds a pointer to the plan, so the plan is static: the master's context, the node's
// context and the upload all point to the same block_plan, which outlives them.
result_set_settings settings() {
  static block_plan plan = [] {
    block_plan p;
    p.maxLength = 30;  // the node's capacity (12) is within the block's peptides
    p.keepProteins = true;
    p.rankLimit = 5;
    return p;
  }();
  return {&plan, kQueries};
}

std::unique_ptr<search_thread_context> context(mass_component& component) {
  static const search_block_data block{.plan = settings().plan};
  context_setup setup;
  setup.massComponent = &component;
  setup.block = &block;
  setup.openIterator = false;
  setup.clusterMaster = true;
  setup.results = settings();
  auto c = std::make_unique<search_thread_context>();
  c->setup(setup);
  return c;
}

// The closing zero byte is part of the string and counts in its size(), so it is sent along with
// the text.
std::string greetingLine(const std::string& numbers) { return std::string(kNodeGreeting) + " " + numbers + '\0'; }

// Everything a node sends from its answer to "GETSIZEOFRESULTS" on, for one
// protein record and the given match of query 1.
std::string nodeAnswers(const protein_hit& record, const peptide_match& match) {
  constexpr int m = 12;
  hit_list list;
  // Queries are numbered from 1, so every per-query array here has kQueries + 1 places and the
  // match goes into place 1.
  list.init(1, true, 5, kQueries + 1);
  list.spare() = record;
  list.insert();
  const protein_hit_layout layout = clusterHitLayout(m, {});
  std::vector<unsigned char> flat(list.flatHitSize(layout), 0);
  list.flattenHit(0, layout, flat);
  std::vector<component_results> peptides(1);
  peptides[0].matches.resize(kQueries + 1);
  peptides[0].compared.assign(kQueries + 1, 1);
  peptides[0].scores.resize(kQueries + 1);
  peptides[0].matches[1].push_back(match);
  std::int64_t entries = 0;
  const std::vector<unsigned char> block = flattenPeptideResults(peptides, m, {}, entries);
  const std::size_t accession = proteinEntryAccessionLength(peptides);
  const std::vector<unsigned char> proteins = flattenProteinEntries(peptides, accession);
  // Built from iterators rather than a C string, so zero bytes inside the flattened records are
  // kept.
  const auto bytes = [](const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); };
  // The stream is read in this order: each greeting line gives the byte size of the flat part sent
  // after it, and the first also gives the capacity m with which both records and peptides were
  // flattened. A size that differs from its part would shift everything behind it.
  return greetingLine("1 0 " + std::to_string(flat.size()) + " " + std::to_string(m)) + bytes(flat) +
         std::string(kHistogramAreaSize, '\0') + greetingLine(std::to_string(block.size())) + bytes(block) +
         greetingLine(std::to_string(proteins.size()) + " 1") + bytes(proteins) + greetingLine("0");
}

class NodeRecordExchangeTest : public testing_support::ReporterTest {
 protected:
  // Plays the node's answers to clusterFetchResults; whether it fetched.
  bool fetch(const std::string& answers) {
    master_upload upload;
    upload.start.job = 1;
    upload.results = settings();
    // The master's own hit list is the merge target, so its count after a fetch tells whether
    // anything was merged.
    upload.targetHits = &own_->resultSet(search_thread_context::kTarget)->hits();
    upload.entries = &database_;
    upload.matchRules = search_.rules();
    // A fresh node for each fetch, so a refusal from an earlier case can't be mistaken for this
    // one's.
    node_ = std::make_unique<node_search>();
    node_->firstEntry = 0;
    node_->lastEntry = 9;
    node_->sequences = 10;
    node_->contexts.push_back(context(search_.masses));
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The answers are sent from a second thread, without waiting for requests, because a send
    // larger than the socket's buffer would block until the master reads. MSG_NOSIGNAL turns a
    // closed master end into an error instead of a SIGPIPE that would kill the test, and the
    // shutdown lets the master see the end of the stream.
    std::thread node([&] {
      ::send(pair[1], answers.data(), answers.size(), MSG_NOSIGNAL);
      ::shutdown(pair[1], SHUT_WR);
    });
    m_socket master;
    master.handle = pair[0];
    master.connected = true;
    master.timeoutMs = 3000;
    const bool fetched = clusterFetchResults(*node_, master, upload);
    ::close(pair[0]);
    // The master's end is closed before the join: after a refusal unread answers may remain, and a
    // send still blocked on them fails only once that end is gone. The node's end stays open until
    // the thread has finished with it.
    node.join();
    ::close(pair[1]);
    return fetched;
  }

  testing_support::fake_master_entries database_ = masterDatabase();
  testing_support::fake_match_rules search_;
  // Must stay declared after search_, whose masses it is built from; members are initialised in
  // order of declaration.
  std::unique_ptr<search_thread_context> own_ = context(search_.masses);
  std::unique_ptr<node_search> node_;
};

// The baseline for the refusals below: they start from the same sound records and alter one of
// them.
TEST_F(NodeRecordExchangeTest, ASoundNodeIsTaken) {
  EXPECT_TRUE(fetch(nodeAnswers(soundHit(), soundMatch())));
  EXPECT_EQ(node_->refusal, "");
  EXPECT_EQ(own_->resultSet(search_thread_context::kTarget)->hits().count(), 1);
}

TEST_F(NodeRecordExchangeTest, ANodeWhoseRecordsAreNotTheMastersDatabaseIsRefusedWithTheReason) {
  protein_hit farEnd = soundHit();
  farEnd.touch(1).end = -1000000000;
  peptide_match forged = soundMatch();
  forged.proteins[0].accession = "FORGED_YMR235C";
  peptide_match otherPeptide = soundMatch();
  // The sound NGFQTGSASK with its eighth and ninth residues swapped, so composition and mass agree
  // and only the comparison with the entry's residues can tell.
  otherPeptide.sequence = "NGFQTGSSAK";
  peptide_match substituted = soundMatch();
  substituted.sequence = "NGFQTGSSSK";
  // Positions count from 0 but the reason's places from 1: position 7 is reported as place 8.
  // Putting the A back there gives NGFQTGSASK, the entry's own residues.
  substituted.substitutions = {.count = 1, .positions = {7}, .replaced = {'A'}, .putIn = {'S'}};
  // KNGFQTGSAS for the tryptic NGFQTGSASK: its residues, mass, accession
  // and flanks, but no peptide the search's trypsin digest gives.
  const cleavage_rules trypsin = test::trypsin();
  // Set before the loop, so all cases are checked with this enzyme, not only the last. The plan
  // keeps a pointer, so trypsin has to live through every fetch.
  search_.plan.enzyme = &trypsin;
  peptide_match shifted = soundMatch();
  shifted.sequence = "KNGFQTGSAS";
  // Entry places count from 0: M is at 0, K at 1 and NGFQTGSASK at 2 to 11. Shifted one to the
  // left, the peptide covers 1 to 10, with M before it and the K of place 11 after it.
  shifted.proteins[0] = {.entry = 3, .start = 1, .end = 10, .count = 1, .accession = "YMR235C", .before = 'M', .after = 'K'};
  struct refused {
    const char* name;
    std::string answers;
    const char* reason;
  };
  const refused cases[] = {
      {"protein record's peptide end", nodeAnswers(farEnd, soundMatch()),
       "its protein record of entry 3 has for query 1 the peptide place 2 to -1000000000 in an entry of 13 residues"},
      {"forged accession", nodeAnswers(soundHit(), forged),
       "its peptide NGFQTGSASK in entry 3 names the entry otherwise than the master's database"},
      {"peptide the master does not hold", nodeAnswers(soundHit(), otherPeptide),
       "its peptide NGFQTGSSAK in entry 3 is not the entry's residues 2 to 11"},
      {"substitution of a plain residue", nodeAnswers(soundHit(), substituted),
       "its peptide match NGFQTGSSSK has a substitution of A at place 8, which the search does not expand"},
      {"no peptide of the digest", nodeAnswers(soundHit(), shifted),
       "its peptide KNGFQTGSAS at 1 to 10 of entry 3 is none the search's digest by Trypsin gives there"},
  };
  // The cases share own_, so a count of 0 also shows that no earlier case left a record behind.
  for (const refused& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(fetch(c.answers));
    EXPECT_EQ(node_->refusal, c.reason);
    EXPECT_EQ(own_->resultSet(search_thread_context::kTarget)->hits().count(), 0);
  }
}

}  // namespace
}  // namespace vendrax
