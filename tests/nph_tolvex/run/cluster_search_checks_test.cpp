// What a cluster master settles once for a search, whatever the number of
// its blocks: the digest lines of its database and definitions, the walks
// of the shares, and the record of what each node was sent of the
// definition files. A master whose database has
// no digests of its pieces cannot share the search.
#include "nph_tolvex/run/cluster_search_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/bridge/cluster_node.h"
#include "common/bridge/common_config.h"
#include "common/cluster/sent_definitions.h"
#include "common/jobs/control_file_layout.h"
#include "common/jobs/sequence_digest.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/seq_db_files.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "tests/common/reporter_fixture.h"

namespace vendrax {
namespace {

// The job number the checks report their messages under.
constexpr int kJob = 7;

class ClusterSearchChecksTest : public testing_support::ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    std::filesystem::create_directories(root_ / "cgi");
    std::filesystem::create_directories(root_ / "data");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(root_ / "cgi");
    vx_tolvexoptions options;
    options.setErrorLogFile((root_ / "errorlog.txt").string());
    options.setTolvexControlFile((root_ / "data" / "tolvex.control").string());
    setCommonConfig(options, vx_clusterparams());
    writeText(root_ / "config" / "enzymes", "Title:Trypsin\nCleavage:KR\nRestrict:P\nCterm\n*\n");
    writeText(root_ / "config" / "tolvex.dat", "PARSE\nRULE_2\t\">\\([^ ]*\\)\"\nend\n");
    const std::filesystem::path folder = root_ / "sequence" / "yeast";
    std::strcpy(half_.name, "yeast");
    std::strcpy(half_.fileName, "small-yeast.fasta");
    std::strcpy(half_.fullPath, (folder / "small-yeast.fasta").c_str());
    std::strcpy(half_.compressedFolder, folder.c_str());
    half_.entryCount = 3;
    for (std::uint8_t i = 0; i < sizeof half_.sequenceDigest; ++i) half_.sequenceDigest[i] = i + 1;
    // An index of three entries of 100, 200 and 300 residues.
    std::string index;
    for (std::uint32_t length : {100u, 200u, 300u}) {
      index_record record{};
      record.length = length;
      index.append(reinterpret_cast<const char*>(&record), sizeof record);
    }
    writeText(folder / "small-yeast.i00", index);
    writeText(folder / "small-yeast.a00", "accessions");
    std::string problem;
    EXPECT_TRUE(recordPieceDigests(half_, problem)) << problem;
  }
  void TearDown() override {
    setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
    std::filesystem::current_path(previous_);
    ReporterTest::TearDown();
  }
  static void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::filesystem::path previous_;
  database_slot half_{};
};

// Every block of a search sends the lines settled for the first, though a
// definition file changed in between, and a share walked once is not read
// again: the index removed after the first block gives the same walk.
TEST_F(ClusterSearchChecksTest, TheChecksOfASearchAreSettledOnceForAllItsBlocks) {
  cluster_search_checks checks;
  ASSERT_TRUE(checks.settle(half_, {}, kJob, {}));
  const std::vector<std::string> first = checks.digestLines();
  ASSERT_EQ(first.size(), 11u);
  EXPECT_EQ(first[0], "SEARCHSEQUENCES 0102030405060708090a0b0c0d0e0f10");
  EXPECT_EQ(first[3], "SEARCHPIECE - taxonomy");
  const part_walk walk = checks.walk(&half_, {1, 2}, 0);
  EXPECT_EQ(walk.sequences, 2);
  EXPECT_EQ(walk.residues, 500);

  writeText(root_ / "config" / "enzymes", "Title:Trypsin\nCleavage:KR\nCterm\n*\n");
  std::filesystem::remove(root_ / "sequence" / "yeast" / "small-yeast.i00");
  ASSERT_TRUE(checks.settle(half_, {}, kJob, {}));
  EXPECT_EQ(checks.digestLines(), first);
  const part_walk again = checks.walk(&half_, {1, 2}, 0);
  EXPECT_EQ(again.sequences, walk.sequences);
  EXPECT_EQ(again.residues, walk.residues);
  // A share not walked before is read now: without the index its residues
  // are not known.
  EXPECT_EQ(checks.walk(&half_, {0, 0}, 0).residues, -1);
  // The next search digests the files afresh.
  cluster_search_checks next;
  ASSERT_TRUE(next.settle(half_, {}, kJob, {}));
  EXPECT_NE(next.digestLines()[4], first[4]);
}

// The record keeps what each node was sent (a file name may hold a blank);
// one that cannot be read as a record is none (every file counts as not
// sent), and with no node to send to nothing goes and nothing is recorded.
TEST_F(ClusterSearchChecksTest, TheRecordKeepsWhatEachNodeWasSent) {
  const std::string record = sentDefinitionsFile();
  const std::string enzymes = fileDigestText("../config/enzymes");
  cluster_node node1, node2;
  std::strcpy(node1.address, "127.0.0.1");
  node1.port = 5001;
  std::strcpy(node2.address, "127.0.0.1");
  node2.port = 5002;
  std::strcpy(node2.hostName, "node2");
  const sent_definitions sent = {
      {sentDefinitionsNode(node1), {{"../config/enzymes", enzymes}, {"../taxonomy/my nodes.dmp", kNoDefinition}}},
      {sentDefinitionsNode(node2), {{"../config/enzymes", std::string(64, 'a')}}}};
  ASSERT_TRUE(writeSentDefinitions(record, sent));
  EXPECT_EQ(readSentDefinitions(record), sent);

  for (const char* text : {"not a record\n", "-  ../config/enzymes\n", "- 127.0.0.1:5001/\n",
                           "ABCD 127.0.0.1:5001/ ../config/enzymes\n"}) {
    writeText(record, text);
    EXPECT_TRUE(readSentDefinitions(record).empty()) << text;
  }
  std::filesystem::remove(record);
  std::filesystem::create_directory(record);
  EXPECT_TRUE(readSentDefinitions(record).empty());
  std::filesystem::remove(record);

  EXPECT_EQ(sendChangedDefinitions(definitionDigests(half_, {}), {}, 1).copies, 0);
  EXPECT_FALSE(std::filesystem::exists(record));
}

// Two writers (two searches, or a search and tolvex-dbprep) that read the
// record before either wrote: each changes only the entries it sent, an
// entry the other changed after the read is dropped (which copy the node
// kept last is not known), and a node away loses its entries.
TEST_F(ClusterSearchChecksTest, AWriterChangesTheRecordOnlyInWhatItSent) {
  const std::string record = sentDefinitionsFile();
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
  const sent_definitions read = {{"n1", {{"../config/tolvex.dat", a}, {"../config/enzymes", a}}},
                                 {"n2", {{"../config/enzymes", a}}}};
  ASSERT_TRUE(writeSentDefinitions(record, read));
  // The other writer sends n1 its configuration, and n3 its enzymes file.
  ASSERT_TRUE(recordSentDefinitions(
      record, {.before = read, .taken = {{"n1", {{"../config/tolvex.dat", b}}}, {"n3", {{"../config/enzymes", b}}}},
                 .away = {}}));
  // This one, from its older read, sends n1 its enzymes file and its
  // configuration too; n2 is away.
  ASSERT_TRUE(recordSentDefinitions(
      record, {.before = read,
               .taken = {{"n1", {{"../config/enzymes", c}, {"../config/tolvex.dat", d}}}},
               .away = {"n2"}}));
  const sent_definitions expected = {{"n1", {{"../config/enzymes", c}}}, {"n3", {{"../config/enzymes", b}}}};
  EXPECT_EQ(readSentDefinitions(record), expected);
}

// Without the digests of its pieces (or of its sequences) the master names
// its own database and why, and the search ends there: no line is sent to
// any node, and no node is blamed.
TEST_F(ClusterSearchChecksTest, AMasterWithoutTheDigestsOfItsPiecesCannotShareTheSearch) {
  const auto settleAndSay = [this] {
    error_reporter::setTestSink(
        [](int number, int, const std::string& text) { std::fprintf(stderr, "%d %s\n", number, text.c_str()); }, true);
    cluster_search_checks checks;
    checks.settle(half_, {}, kJob, {});
  };
  std::filesystem::remove(root_ / "sequence" / "yeast" / "small-yeast.digests");
  EXPECT_EXIT(settleAndSay(), ::testing::ExitedWithCode(ERR_CLUSTER_MASTER_CANNOT_SHARE % 256),
              "521 The cluster master cannot share the search of database yeast among its nodes: it cannot read "
              "the digests of its pieces in .*small-yeast.digests");
  std::string problem;
  ASSERT_TRUE(recordPieceDigests(half_, problem)) << problem;
  std::memset(half_.sequenceDigest, 0, sizeof half_.sequenceDigest);
  EXPECT_EXIT(settleAndSay(), ::testing::ExitedWithCode(ERR_CLUSTER_MASTER_CANNOT_SHARE % 256),
              "521 The cluster master cannot share the search of database yeast among its nodes: it has no digest "
              "of its sequences");
}

}  // namespace
}  // namespace vendrax
