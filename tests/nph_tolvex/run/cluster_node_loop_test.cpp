// The worker's command loop against a master played over a socket pair:
// what it accepts, refuses and keeps, and how it ends on a peer that breaks
// off.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/cluster/cluster_worker.h"
#include "common/cluster/definition_files.h"
#include "common/cluster/m_socket.h"
#include "common/cluster/node_admin.h"
#include "common/cluster/secure_channel.h"
#include "common/jobs/control_file.h"
#include "common/jobs/prepared_files.h"
#include "common/jobs/sequence_digest.h"
#include "common/messages/error_numbers.h"
#include "common/seqdb/seq_db_files.h"
#include "common/sys/mmapfile.h"
#include "nph_tolvex/front/cgi_variables.h"
#include "nph_tolvex/run/cluster_node.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "quorlib/config/vx_clusterparams.h"
#include "platform/pinned_files.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "tests/common/reporter_fixture.h"
#include "tests/support/string_false_positives.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

class ClusterNodeLoopTest : public testing_support::ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    // The job folder goes beneath ../tmp of the working folder.
    std::filesystem::create_directories(root_ / "cgi");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(root_ / "cgi");
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    master_.handle = pair[0];
    master_.connected = true;
    master_.timeoutMs = 5000;
    node_.handle = pair[1];
    node_.connected = true;
    node_.timeoutMs = 5000;
    // The channel as the handshake leaves it, the node's end handed over
    // through a pipe as the node service hands it.
    const char* nonces[2] = {"00112233445566778899aabbccddeeff", "ffeeddccbbaa99887766554433221100"};
    master_.channel = secure_channel::derive("secret", nonces[0], nonces[1], channel_side::master);
    node_.channel = secure_channel::derive("secret", nonces[0], nonces[1], channel_side::node);
    const int channel = channelPipe(node_);
    ASSERT_GE(channel, 0);
    node_.channel.reset();
    loop_ = std::async(std::launch::async, [this, channel] {
      return clusterNodeLoop(workerNumbers(node_, 1, channel), job_);
    });
    EXPECT_EQ(reply(), kNodeGreeting);
  }
  void TearDown() override {
    if (master_.handle >= 0) ::close(master_.handle);
    if (loop_.valid()) loop_.wait();
    ::unsetenv(kWorkerJobFolderVariable);
    control_.close();
    setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
    platform::forget_pinned_files();
    std::filesystem::current_path(previous_);
    ReporterTest::TearDown();
  }

  std::string reply() {
    char buffer[1100] = {};
    return socketReadString(master_, buffer, sizeof buffer) > 0 ? std::string(buffer) : std::string("<none>");
  }
  std::string say(const std::string& line) {
    EXPECT_TRUE(socketWriteString(master_, line.c_str()));
    return reply();
  }
  void sendBlock(const std::string& bytes) {
    std::string problem;
    EXPECT_EQ(socketWriteLargeBlock(master_, bytes.data(), static_cast<int>(bytes.size()), problem),
              static_cast<int>(bytes.size()));
  }
  // A database ready in the node's control file (the common configuration
  // names it, until the test ends), with a digest of its sequences and
  // tolvex-dbprep's record of its files (none of which is there yet).
  database_slot& readyHalf() {
    vx_tolvexoptions options;
    options.setTolvexControlFile((root_ / "tolvex.control").string());
    setCommonConfig(options, vx_clusterparams());
    EXPECT_TRUE(createControlFile(options.getTolvexControlFile(), 1));
    int code = 0;
    EXPECT_TRUE(control_.open(options.getTolvexControlFile(), false, &code, mmapfile::kCreate, 0, true));
    database_slot& half = reinterpret_cast<control_file_layout*>(control_.mapView(0, kControlFileSize))->halves[3][0];
    std::strcpy(half.name, "yeast");
    std::strcpy(half.fileName, "small-yeast.fasta");
    // The rules of the demonstration's line, under which the files are
    // prepared.
    half.accessionRule = 2;
    half.descriptionRule = 3;
    half.entryCount = 56;
    half.longestSequence = 1200;
    half.databaseState[0] = kDatabaseInUse;
    for (std::uint8_t i = 0; i < sizeof half.sequenceDigest; ++i) half.sequenceDigest[i] = i;
    const std::filesystem::path folder = root_ / "sequence" / "yeast";
    std::filesystem::create_directories(folder);
    std::strcpy(half.fullPath, (folder / "small-yeast.fasta").c_str());
    std::strcpy(half.compressedFolder, folder.c_str());
    std::string problem;
    EXPECT_TRUE(recordPreparedFiles(half, problem)) << problem;
    return half;
  }
  void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The start of every upload: the job number and the end of the environment.
  void startJob(int job) {
    EXPECT_EQ(say("JOBNUMBER " + std::to_string(job)), kNodeGreeting);
    EXPECT_EQ(say("ENVEND"), kNodeGreeting);
  }
  // A query file of one byte, the block of the first of one block.
  void sendOneByteQueryFile() {
    EXPECT_EQ(say("UPLOADDATA 1 1 2"), kNodeGreeting);
    sendBlock(std::string("q") + '\0');
  }
  void breakOff() {
    ::close(master_.handle);
    master_.handle = -1;
  }
  bool reported(int number) {
    for (const auto& r : reports())
      if (r.number == number) return true;
    return false;
  }

  m_socket master_;
  m_socket node_;
  node_job job_;
  std::future<bool> loop_;
  std::filesystem::path previous_;
  mmapfile control_;
};

const std::string kGreeting = kNodeGreeting;

// The edge cases of a whole upload: a job number line without its number,
// a foreign environment variable, a name at and beyond its room, the residue
// table, a query file of the first of three blocks, an unknown command.
TEST_F(ClusterNodeLoopTest, AnUploadKeepsWhatTheMasterSentAndRefusesWhatDoesNotFit) {
  EXPECT_EQ(say("JOBNUMBER"), "Error");
  EXPECT_TRUE(reported(ERR_IPC_JOBNUMBER));
  // The environment lines are still accepted after it.
  EXPECT_EQ(say("ENVSTART"), kGreeting);
  EXPECT_EQ(say("ENV CONTENT_TYPE multipart/form-data; boundary=xyz"), kGreeting);
  EXPECT_EQ(say("ENV LD_PRELOAD /tmp/evil.so"), kGreeting);
  EXPECT_EQ(say("ENV CONTENT_TYPEX other"), kGreeting);
  EXPECT_EQ(say("ENVEND"), kGreeting);
  EXPECT_EQ(say("UPLOADSTART 17 0 1 0 0 0 1 0 0"), kGreeting);
  EXPECT_EQ(say("ITMODQUERY 256"), "Error");
  EXPECT_TRUE(reported(ERR_IPC_UPLOAD_LEN));
  EXPECT_EQ(say("ITMODQUERY 255"), kGreeting);
  sendBlock(std::string(255, 'm'));
  EXPECT_EQ(say("INSTRUMENTQUERY 8"), kGreeting);
  sendBlock("ESI-TRAP");
  EXPECT_EQ(say("DBSTATS 2"), kGreeting);
  EXPECT_EQ(say("DBSTATS_LETTER A 536870912"), kGreeting);
  EXPECT_EQ(say("DBSTATS_LETTER C 1073741824"), kGreeting);
  EXPECT_EQ(say("SEARCHENTRIES 10 37"), kGreeting);
  EXPECT_EQ(say("UPLOADDATA 1 3 1001"), kGreeting);
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
  sendBlock(std::string(1000, 'q') + '\0');
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
  EXPECT_EQ(say("FROBNICATE 1"), "Error");
  EXPECT_TRUE(reported(ERR_IPC_NOT_UPLOAD_CMND));
  EXPECT_EQ(say("UPLOADEND"), kGreeting);
  ASSERT_TRUE(loop_.get());

  EXPECT_EQ(job_.job, 17);
  EXPECT_TRUE(job_.switches[kSwitchAutoSelectCharge]);
  EXPECT_TRUE(job_.switches[kSwitchDecoy]);
  EXPECT_EQ(job_.environment, std::vector<std::string>{"CONTENT_TYPE multipart/form-data; boundary=xyz"});
  EXPECT_EQ(job_.queryOnlyModNames, std::vector<std::string>{std::string(255, 'm')});
  EXPECT_EQ(job_.instruments, std::vector<std::string>{"ESI-TRAP"});
  ASSERT_EQ(job_.residueFrequencies.size(), 2u);
  EXPECT_EQ(job_.residueFrequencies[1], (std::pair<char, std::uint32_t>{'C', 1073741824u}));
  ASSERT_TRUE(job_.entriesSent);
  EXPECT_EQ(job_.entries.first, 10);
  EXPECT_EQ(job_.entries.last, 37);
  // A master that names no database speaks the protocol without its
  // extensions: its polls are answered in their first form.
  EXPECT_FALSE(job_.databaseNamed);
  EXPECT_EQ(job_.blockIndex, 0);
  EXPECT_EQ(job_.blockCount, 3);
  EXPECT_EQ(std::filesystem::path(job_.queryFile).filename(), "F17.dat.que.0");
  EXPECT_EQ(std::filesystem::file_size(job_.queryFile), 1000u);
}

// Sizes beyond what a node takes are refused before anything is read or
// reserved; the loop goes on.
TEST_F(ClusterNodeLoopTest, AnnouncedSizesBeyondTheirBoundsAreRefused) {
  startJob(5);
  for (const char* line : {"UPLOADFORM 99999999999999", "UPLOADFORM -1", "UPLOADDATA 1 1 9999999999999",
                           "UPLOADDATA 4 3 10", "ETPROTEINLISTSIZE 4000000000", "DBSTATS 256",
                           "INSTRUMENTQUERY -1", "UPLOADSTART 5 1 1", "SEARCHENTRIES -1 5", "SEARCHENTRIES 9 7",
                           "SEARCHENTRIES 1 4294967296", "SEARCHENTRIES 3"})
    EXPECT_EQ(say(line), "Error") << line;
  // A residue line of another kind ends the table.
  EXPECT_EQ(say("DBSTATS 3"), kGreeting);
  EXPECT_EQ(say("DBSTATS_LETTER AB 5"), "Error");
  EXPECT_TRUE(reported(ERR_IPC_DEBUG));
  EXPECT_EQ(say("ETPROTEINLISTSIZE 2"), kGreeting);
  const std::int32_t entries[2] = {42, 7};
  sendBlock(std::string(reinterpret_cast<const char*>(entries), sizeof entries));
  EXPECT_EQ(say("SEARCH_ENDED"), kGreeting);
  loop_.get();
  EXPECT_EQ(job_.errorTolerantEntries, (std::set<std::int32_t>{7, 42}));
  EXPECT_FALSE(job_.entriesSent);
}

// The upload of an error-tolerant second pass: the seventh switch, an empty
// entry list (no block follows it) and then the entries the pass searches.
TEST_F(ClusterNodeLoopTest, TheSecondPassKeepsTheEntriesTheMasterSends) {
  startJob(9);
  EXPECT_EQ(say("UPLOADSTART 9 0 0 0 0 0 0 1 0"), kGreeting);
  EXPECT_EQ(say("ETPROTEINLISTSIZE 0"), kGreeting);
  EXPECT_EQ(say("ETPROTEINLISTSIZE 3"), kGreeting);
  const std::int32_t entries[3] = {3, 9, 11};
  sendBlock(std::string(reinterpret_cast<const char*>(entries), sizeof entries));
  sendOneByteQueryFile();
  EXPECT_EQ(say("UPLOADEND"), kGreeting);
  ASSERT_TRUE(loop_.get());
  EXPECT_TRUE(job_.switches[kSwitchErrorTolerantPass]);
  EXPECT_EQ(job_.errorTolerantEntries, (std::set<std::int32_t>{3, 9, 11}));
}

// A master that breaks off in the middle of a block: the worker ends
// without a job.
TEST_F(ClusterNodeLoopTest, ABlockCutShortEndsTheLoopWithoutAJob) {
  startJob(5);
  EXPECT_EQ(say("UPLOADFORM 100"), kGreeting);
  const std::string part(10, 'f');
  EXPECT_TRUE(socketWriteBytes(master_, part.data(), static_cast<int>(part.size())));
  breakOff();
  EXPECT_FALSE(loop_.get());
  EXPECT_TRUE(job_.form.empty());
}

// The node service hands the worker the job folder it made: the query file
// goes there, and no folder of the worker's own is made.
TEST_F(ClusterNodeLoopTest, TheQueryFileGoesIntoTheFolderTheServiceHanded) {
  std::filesystem::create_directories(root_ / "tmp" / "job5_Handed");
  ::setenv(kWorkerJobFolderVariable, "../tmp/job5_Handed", 1);
  startJob(5);
  sendOneByteQueryFile();
  EXPECT_EQ(say("UPLOADEND"), kGreeting);
  ASSERT_TRUE(loop_.get());
  EXPECT_EQ(job_.queryFile, "../tmp/job5_Handed/F5.dat.que.0");
  EXPECT_EQ(std::filesystem::file_size(root_ / "tmp" / "job5_Handed" / "F5.dat.que.0"), 1u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "tmp"), {}), 1);
}

// A handed name that is a link, even to a folder, is not taken: the query
// file is never written through it.
TEST_F(ClusterNodeLoopTest, AHandedLinkIsNoJobFolder) {
  std::filesystem::create_directories(root_ / "elsewhere");
  std::filesystem::create_directories(root_ / "tmp");
  std::filesystem::create_directory_symlink(root_ / "elsewhere", root_ / "tmp" / "job5_Linked");
  ::setenv(kWorkerJobFolderVariable, "../tmp/job5_Linked", 1);
  startJob(5);
  sendOneByteQueryFile();
  // Ends the loop of a worker that took some other folder.
  EXPECT_TRUE(socketWriteString(master_, "UPLOADEND"));
  EXPECT_FALSE(loop_.get());
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "elsewhere"));
}

// The master's values of the options that change results are kept when the
// node can take them; a name or value it cannot take, or a repeated option,
// is refused with why.
TEST_F(ClusterNodeLoopTest, TheMastersOptionValuesAreKeptOrRefusedWithWhy) {
  startJob(5);
  EXPECT_EQ(say("SEARCHOPTION MaxEtVarMods 4"), kGreeting);
  EXPECT_EQ(say("SEARCHOPTION PrecursorCutOutLower -1.5"), kGreeting);
  EXPECT_EQ(say("SEARCHOPTION ICATQuantitationMethod SILAC K+6 R+6"), kGreeting);
  EXPECT_EQ(say("SEARCHOPTION Frobnicate 1"), "Error unknown option Frobnicate");
  EXPECT_EQ(say("SEARCHOPTION MaxQueries 1000001"), "Error option MaxQueries cannot be 1000001");
  EXPECT_EQ(say("SEARCHOPTION CentroidWidth inf"), "Error option CentroidWidth cannot be inf");
  EXPECT_EQ(say("SEARCHOPTION"), "Error no option");
  // What the node's own configuration would refuse, a second value of an
  // option taken, and a cut-out whose upper end lies below its lower one.
  EXPECT_EQ(say("SEARCHOPTION MaxVarMods -1"), "Error option MaxVarMods cannot be -1");
  EXPECT_EQ(say("SEARCHOPTION MaxEtVarMods 4"), "Error option MaxEtVarMods sent twice");
  EXPECT_EQ(say("SEARCHOPTION PrecursorCutOutUpper -2"),
            "Error option PrecursorCutOutUpper cannot be below PrecursorCutOutLower");
  EXPECT_EQ(say("UPLOADEND"), kGreeting);
  loop_.get();
  EXPECT_EQ(job_.searchOptions, (std::vector<std::string>{"MaxEtVarMods 4", "PrecursorCutOutLower -1.5",
                                                          "ICATQuantitationMethod SILAC K+6 R+6"}));
}

// The node takes its part only of the database the master names: its own
// (the half a search of it takes, in the node's control file) must agree
// with it; else it answers how they differ.
TEST_F(ClusterNodeLoopTest, TheNodeTakesItsPartOnlyOfTheDatabaseTheMasterNames) {
  database_slot& half = readyHalf();
  database_identity named = identityOf(half);

  startJob(5);
  EXPECT_EQ(say(databaseLine(named)), kGreeting);
  named.entries = 30;
  EXPECT_EQ(say(databaseLine(named)), "Error database yeast holds 56 entries, not 30");
  named.name = "yeast2";
  EXPECT_EQ(say(databaseLine(named)), "Error no database yeast2 ready");
  EXPECT_EQ(say("SEARCHDATABASE 56 1200 0 99 yeast"), "Error");
  EXPECT_EQ(say("SEARCH_ENDED"), kGreeting);
  loop_.get();
  EXPECT_TRUE(job_.databaseNamed);
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
}

// The node takes its part only when the digests of the master's sequences
// and of each definition the search reads are those of its own; else it
// names what differs. They speak of the database named before them.
TEST_F(ClusterNodeLoopTest, TheNodeTakesItsPartOnlyWithTheMastersSequencesAndDefinitions) {
  database_slot& half = readyHalf();
  writeText(root_ / "config" / "enzymes", "Title:Trypsin\nCleavage:KR\nRestrict:P\nCterm\n*\n");
  writeText(root_ / "config" / "unimod.xml", "<unimod/>\n");
  writeText(root_ / "config" / "tolvex.dat",
            "Databases\nyeast\t../sequence/yeast/small-yeast.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n\n"
            "PARSE\nRULE_2\t\">\\([^ ]*\\)\"\nRULE_3\t\">[^ ]* \\(.*\\)\"\nend\n");
  // The master's: the same files, but for those a search of a protein
  // database without a quantitation method or a taxonomy choice does not
  // read (the quantitation methods and schema, the taxonomy choices,
  // usernodes.dmp, gencode.dmp), which it does not ask.
  const std::vector<std::string> master = digestLines(sequenceDigestText(half), {}, definitionDigests(half, {}));
  ASSERT_EQ(master.size(), 8u);
  const auto quantitation = definitionDigests(half, {.quantitation = true});
  EXPECT_EQ(std::count_if(quantitation.begin(), quantitation.end(),
                          [](const definition_digest& d) {
                            return d.name == kQuantitationFile || d.name == kQuantitationSchemaFile;
                          }),
            2);
  for (const std::string& line : master) EXPECT_EQ(line.find("../taxonomy/"), std::string::npos) << line;
  half.sequenceType = kNucleicAcid;
  const auto nucleic = definitionDigests(half, {});
  half.sequenceType = 0;
  EXPECT_EQ(std::count(nucleic.begin(), nucleic.end(),
                       definition_digest{kDefaultGeneticCodesFile, fileDigestText(kDefaultGeneticCodesFile)}),
            1);
  EXPECT_EQ(master[0], "SEARCHSEQUENCES 000102030405060708090a0b0c0d0e0f");

  startJob(5);
  EXPECT_EQ(say(master[0]), "Error no database named before its digests");
  EXPECT_EQ(say(databaseLine(identityOf(half))), kGreeting);
  for (const std::string& line : master) EXPECT_EQ(say(line), kGreeting) << line;
  // A master that still asks for usernodes.dmp is answered.
  EXPECT_EQ(say("SEARCHDEFINITION - ../taxonomy/usernodes.dmp"), kGreeting);
  EXPECT_EQ(say("SEARCHSEQUENCES 000102030405060708090a0b0c0d0e0e"),
            "Error database yeast holds other sequences than the master's");
  EXPECT_EQ(say("SEARCHSEQUENCES 000102030405060708090A0B0C0D0E0F"), "Error");
  EXPECT_EQ(say("SEARCHSEQUENCES"), "Error");
  // A definition edited on the node (another search of the master may
  // have sent it a newer one) and one it lacks: the node asks for the
  // search's bytes, and searches with them when their digest is the one
  // named (its own copy left as it is); other bytes are refused, naming
  // the file. Bytes not asked for are refused.
  EXPECT_EQ(say("DEFINITIONBYTES 4"), "Error");
  const std::string mastersEnzymes = "Title:Trypsin\nCleavage:KR\nRestrict:P\nCterm\n*\n";
  writeText(root_ / "config" / "enzymes", "Title:Trypsin\nCleavage:KR\nCterm\n*\n");
  EXPECT_EQ(say(master[1]), kReplySendDefinition);
  EXPECT_EQ(say("DEFINITIONBYTES " + std::to_string(mastersEnzymes.size() - 1)), kGreeting);
  sendBlock(mastersEnzymes.substr(1));
  EXPECT_EQ(reply(), "Error its ../config/enzymes differs from the master's");
  // Both asked for before the bytes of either come (the master sends its
  // lines without waiting for each answer): the bytes come in the order
  // asked.
  std::filesystem::remove(root_ / "config" / "unimod.xml");
  EXPECT_EQ(say(master[1]), kReplySendDefinition);
  EXPECT_EQ(say(master[2]), kReplySendDefinition);
  EXPECT_EQ(say("DEFINITIONBYTES " + std::to_string(mastersEnzymes.size())), kGreeting);
  sendBlock(mastersEnzymes);
  EXPECT_EQ(reply(), kGreeting);
  EXPECT_EQ(say("DEFINITIONBYTES 10"), kGreeting);
  sendBlock("<unimod/>\n");
  EXPECT_EQ(reply(), kGreeting);
  EXPECT_EQ(definitionFileBytes("../config/enzymes"), mastersEnzymes);
  EXPECT_EQ(readText(root_ / "config" / "enzymes"), "Title:Trypsin\nCleavage:KR\nCterm\n*\n");
  EXPECT_EQ(say(master[1]), kGreeting);
  EXPECT_FALSE(std::filesystem::exists(root_ / "config" / "unimod.xml"));
  EXPECT_EQ(say("SEARCHDEFINITION - ../../../etc/passwd"), "Error no definition file ../../../etc/passwd");
  EXPECT_EQ(say("SEARCHDEFINITION 12 ../config/enzymes"), "Error");
  // Another accession rule in the node's configuration.
  const std::string rules = master[master.size() - 2];
  EXPECT_EQ(say(rules), kGreeting);
  writeText(root_ / "config" / "tolvex.dat",
            "Databases\nyeast\t../sequence/yeast/small-yeast.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n\n"
            "PARSE\nRULE_2\t\">\\([^|]*\\)\"\nRULE_3\t\">[^ ]* \\(.*\\)\"\nend\n");
  // The node asks for the search's bytes of the configuration; bytes that
  // do not give the master's digest of its rules are refused.
  EXPECT_EQ(say(rules), kReplySendDefinition);
  const std::string own = readText(root_ / "config" / "tolvex.dat");
  EXPECT_EQ(say("DEFINITIONBYTES " + std::to_string(own.size())), kGreeting);
  sendBlock(own);
  EXPECT_EQ(reply(), "Error its ../config/tolvex.dat PARSE differs from the master's");
  EXPECT_EQ(say("SEARCH_ENDED"), kGreeting);
  loop_.get();
}

// The node takes its part only when its index, accessions and taxonomy
// ids are the master's, and, in a search that reads the taxonomy tree,
// when the database's taxonomy rule and the nodes files it names are the
// master's too; else it names the piece or the file.
TEST_F(ClusterNodeLoopTest, TheNodeTakesItsPartOnlyWithTheMastersPiecesAndTaxonomy) {
  database_slot& half = readyHalf();
  const std::filesystem::path folder = root_ / "sequence" / "yeast";
  std::strcpy(half.fullPath, (folder / "small-yeast.fasta").c_str());
  std::strcpy(half.compressedFolder, folder.c_str());
  half.taxonomyColumn = 1;
  for (const char* piece : {"small-yeast.i00", "small-yeast.a00", "small-yeast.t00"})
    writeText(folder / piece, std::string("the piece ") + piece);
  writeText(root_ / "config" / "tolvex.dat",
            "Databases\nyeast\t../sequence/yeast/small-yeast.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t1\nend\n\n"
            "Taxonomy_1\nEnabled\t1\nNodesFiles\tNCBI:nodes.dmp\nTaxID\t4932\nend\n");
  writeText(root_ / "taxonomy" / "nodes.dmp", "1\t|\t1\t|\n4751\t|\t1\t|\n4932\t|\t4751\t|\n");
  std::string problem;
  ASSERT_TRUE(recordPieceDigests(half, problem)) << problem;
  // Last, as tolvex-dbprep writes it: the record of the files prepared
  // under the database's taxonomy rule.
  ASSERT_TRUE(recordPreparedFiles(half, problem)) << problem;
  const auto pieces = pieceDigests(half);
  ASSERT_TRUE(pieces);
  EXPECT_EQ((*pieces)[1].piece, "accessions");
  const std::vector<std::string> master =
      digestLines(sequenceDigestText(half), *pieces, definitionDigests(half, {.taxonomyChoice = true}));
  ASSERT_EQ(master.size(), 13u);
  EXPECT_EQ(master[1].substr(0, std::strlen("SEARCHPIECE ")), "SEARCHPIECE ");
  EXPECT_EQ(master.back().substr(master.back().rfind(' ')), " ../taxonomy/nodes.dmp");

  startJob(5);
  EXPECT_EQ(say(databaseLine(identityOf(half))), kGreeting);
  for (const std::string& line : master) EXPECT_EQ(say(line), kGreeting) << line;
  // The node's accessions prepared from another file, and a node whose
  // database has no taxonomy piece.
  writeText(folder / "small-yeast.a00", "other accessions");
  ASSERT_TRUE(recordPieceDigests(half, problem)) << problem;
  EXPECT_EQ(say(master[1]), kGreeting);
  EXPECT_EQ(say(master[2]), "Error its accessions piece small-yeast.a00 differs from the master's");
  std::filesystem::remove(folder / "small-yeast.t00");
  ASSERT_TRUE(recordPieceDigests(half, problem)) << problem;
  EXPECT_EQ(say(master[3]), "Error database yeast has no taxonomy piece");
  EXPECT_EQ(say("SEARCHPIECE - taxonomy"), kGreeting);
  // Digests that cannot be read are none.
  writeText(folder / "small-yeast.digests", "index -\naccessions -\n");
  EXPECT_EQ(say(master[1]), "Error database yeast has no digests of its pieces: prepare it again");
  EXPECT_EQ(say("SEARCHPIECE - sequences"), "Error");
  EXPECT_EQ(say("SEARCHPIECE 12 index"), "Error");
  // 4932 moved to another parent in the node's nodes file, and the rule's
  // fixed id changed in the node's configuration.
  writeText(root_ / "taxonomy" / "nodes.dmp", "1\t|\t1\t|\n4751\t|\t1\t|\n4932\t|\t33208\t|\n");
  EXPECT_EQ(say(master.back()), kReplySendDefinition);
  EXPECT_EQ(say("DEFINITIONBYTES 3"), kGreeting);
  sendBlock("1\t|");
  EXPECT_EQ(reply(), "Error its ../taxonomy/nodes.dmp differs from the master's");
  const std::string rule = master[master.size() - 2];
  EXPECT_EQ(say(rule), kGreeting);
  writeText(root_ / "config" / "tolvex.dat",
            "Databases\nyeast\t../sequence/yeast/small-yeast.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t1\nend\n\n"
            "Taxonomy_1\nEnabled\t1\nNodesFiles\tNCBI:nodes.dmp\nTaxID\t4930\nend\n");
  EXPECT_EQ(say(rule), kReplySendDefinition);
  const std::string own = readText(root_ / "config" / "tolvex.dat");
  EXPECT_EQ(say("DEFINITIONBYTES " + std::to_string(own.size())), kGreeting);
  sendBlock(own);
  EXPECT_EQ(reply(), "Error its ../config/tolvex.dat TAXONOMY differs from the master's");
  EXPECT_EQ(say("SEARCHDEFINITION - ../taxonomy/names.dmp"), "Error no definition file ../taxonomy/names.dmp");
  EXPECT_EQ(say("SEARCH_ENDED"), kGreeting);
  loop_.get();
}

// What a node compares of the master's database with its own, and the
// first difference it names.
TEST(DatabaseDifference, TheFirstDifferenceIsNamed) {
  const database_identity named{"yeast", "small-yeast.fasta", 56, 1200, 0};
  const residue_table frequencies{{'A', 536870912}, {'C', 1073741824}};
  struct difference {
    database_identity own;
    residue_table ownFrequencies;
    const char* named;
  };
  const difference differences[] = {
      {named, frequencies, ""},
      {{"yeast", "yeast-proteome.fasta", 6049, 4910, 0}, frequencies,
       "database yeast is the file yeast-proteome.fasta, not small-yeast.fasta"},
      {{"yeast", "small-yeast.fasta", 56, 1200, 1}, frequencies, "database yeast holds sequences of type 1, not 0"},
      {{"yeast", "small-yeast.fasta", 6049, 4910, 0}, frequencies, "database yeast holds 6049 entries, not 56"},
      {{"yeast", "small-yeast.fasta", 56, 1199, 0}, frequencies,
       "database yeast has a longest sequence of 1199, not 1200"},
      {named, {{'A', 536870913}, {'C', 1073741824}}, "database yeast has other residue frequencies"},
      {named, {}, "database yeast has other residue frequencies"},
      {{"other", "small-yeast.fasta", 56, 1200, 0}, frequencies, "no database yeast"},
  };
  for (const difference& d : differences)
    EXPECT_EQ(databaseDifference(named, frequencies, d.own, d.ownFrequencies), d.named);
}

TEST(CgiVariablesTest, ANodeReadsTheMastersLinesByTheirBeginning) {
  setNodeCgiLines(std::vector<std::string>{"CONTENT_TYPE multipart/form-data; boundary=a",
                                           "CONTENT_LENGTH 20", "CONTENT_TYPE multipart/form-data; boundary=b"});
  EXPECT_STREQ(getCgiVar("CONTENT_TYPE"), "multipart/form-data; boundary=b");
  // The first seven letters of a stored name match the last such line.
  EXPECT_STREQ(getCgiVar("CONTENT"), "multipart/form-data; boundary=b");
  EXPECT_STREQ(getCgiVar("CONTENT_LENGTH"), "20");
  EXPECT_EQ(getCgiVar("SERVER_SOFTWARE"), nullptr);
  setNodeCgiLines(std::nullopt);
  ::setenv("SERVER_SOFTWARE", "test-server", 1);
  EXPECT_STREQ(getCgiVar("SERVER_SOFTWARE"), "test-server");
  ::unsetenv("SERVER_SOFTWARE");
}

// A worker searches only with the channel the node service hands it through
// a pipe: not with none, a channel handle that is its connection or a file,
// nor with a pipe holding anything but a channel's state.
TEST(ClusterWorkerChannel, AWorkerWithoutItsChannelDoesNotSearch) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  m_socket node;
  node.handle = pair[1];
  node.connected = true;
  node.channel = secure_channel::derive("secret", "00", "11", channel_side::node);
  const auto pipeHolding = [](const std::string& bytes) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    return ends[0];
  };
  const std::string state = node.channel->state();
  test_support::temp_folder folder("tolvex_worker_channel");
  std::ofstream(folder.file("state"), std::ios::binary) << state;
  struct {
    const char* name;
    int handle;
    bool searches;
  } cases[] = {{"no handle open", 900, false},
               {"the connection itself", pair[1], false},
               {"a file holding a state", ::open(folder.file("state").c_str(), O_RDONLY), false},
               {"an empty pipe", pipeHolding(""), false},
               {"a state cut short", pipeHolding(state.substr(0, state.size() - 1)), false},
               {"the handed state", pipeHolding(state), true}};
  for (const auto& c : cases) {
    m_socket taken;
    int processors = 0;
    EXPECT_EQ(readWorkerNumbers(workerNumbers(node, 1, c.handle), taken, processors), c.searches) << c.name;
    EXPECT_EQ(taken.channel != nullptr, c.searches) << c.name;
  }
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace vendrax
