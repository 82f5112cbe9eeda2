// The database preparation program, started as a real process: a search
// claims a job entry in the control file it prepared and walks its
// databases through the mappings it holds.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/jobs/control_file.h"
#include "common/messages/error_numbers.h"
#include "common/seqdb/seq_db_files.h"
#include "common/seqdb/seq_iter.h"
#include "common/sys/file_utils.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/shared_state_support.h"
#include "tests/support/dbprep_process.h"

namespace vendrax {
namespace {

std::vector<std::string> walk(database_slot* half, std::int32_t* counter) {
  seq_iter iter;
  seq_iter::open_args args;
  args.half = half;
  args.options = kIterReadResidues | kIterFrameLengths;
  args.useCounter = true;
  args.counter = counter;
  std::vector<std::string> residues;
  if (!iter.open(args)) return residues;
  EXPECT_EQ(iter.getMode(), 0);  // the files are mapped by the program
  do residues.emplace_back(reinterpret_cast<const char*>(iter.getSequence()), static_cast<std::size_t>(iter.getTotalLength()));
  while (iter.next());
  return residues;
}

TEST(DbPrepare, SearchesClaimEntriesAndWalkThePreparedDatabases) {
  const test_folder testFolder{"dbprep_"};
  const std::string& folder = testFolder.path();
  std::string fasta = seq_test::sharedDataFile("yeast/small-yeast.fasta");
  if (fasta.empty()) fasta = seq_test::kEmbossData + "tropomyosin.fasta";
  std::filesystem::create_directories(folder + "/db");
  std::filesystem::copy_file(fasta, folder + "/db/proteins_1.fasta");

  const std::string config =
      writeConfig(folder, "Proteins\t" + folder + "/db/proteins_*.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t2\t3\t0\n" +
                              "SwNew\t" + seq_test::kEmbossData + "swnew\tAA\t1234\t1\t1\t0\t1\t0\t0\t2\t3\t0\n");
  prepare_process program(config);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.waitUntilReady(), "ready\n");
  std::ifstream log(folder + "/monitor.log");
  const std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logText.find("Creating compressed files from " + folder + "/db/proteins_1.fasta"), std::string::npos);

  useConfigOf(folder);

  const auto expected = seq_test::readFasta(fasta);
  for (const char* name : {"Proteins", "SwNew"}) {
    SCOPED_TRACE(name);
    mmapfile control;
    job_entry* entry = nullptr;
    database_slot* half = createJobEntry(name, 42, 0, "user", "", "title", "MIS", 1, 0, "f", control, &entry);
    ASSERT_NE(half, nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->jobNumber, 42);
    std::int32_t counter = half->firstEntry - 1;
    const auto residues = walk(half, &counter);
    if (std::string(name) == "Proteins") {
      ASSERT_EQ(residues.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(residues[i], expected[i].residues) << i;
      EXPECT_EQ(std::string(half->fileName), "proteins_1.fasta");
      // The statistics the nodes are told: the FASTA file's time, its longest
      // accession, and the compression time of the statistics file.
      std::size_t longestAccession = 0;
      for (const auto& e : expected) longestAccession = std::max(longestAccession, seq_test::firstWord(e.title).size());
      EXPECT_EQ(half->accessionRoom, static_cast<std::int32_t>(longestAccession) + 1);
      EXPECT_EQ(half->fastaTime, getFileModificationTime((folder + "/db/proteins_1.fasta").c_str()));
      EXPECT_EQ(half->taxonomyCount, half->entryCount);
      stats_file_values stats;
      std::string statsName;
      ASSERT_TRUE(readStatsFile(getStatsFileName(half, statsName), -1, stats));
      EXPECT_GT(half->compressedTime, 0);
      EXPECT_EQ(half->compressedTime, stats.compressedTime);
    } else {
      EXPECT_EQ(residues.size(), 9u);
    }
    markJobDone(half, 42, 0, 0, false, nullptr);
  }

  EXPECT_EQ(program.stop(), 0);
  // Its log says it stopped, and what that means for searches.
  const std::string output = program.output();
  const std::string stopped = "tolvex-dbprep: stopped by SIGTERM: its databases are marked unused, and searches are "
                              "refused until it is started again\n";
  EXPECT_EQ(output.substr(output.size() - std::min(output.size(), stopped.size())), stopped);
  // Once stopped, the monitor state no longer admits searches.
  report_recorder recorder;
  mmapfile control;
  job_entry* entry = nullptr;
  EXPECT_EQ(createJobEntry("Proteins", 43, 0, "user", "", "", "MIS", 1, 0, "f", control, &entry), nullptr);
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
}

// A database that cannot be prepared is never put in use, so no search
// walks it, and the program's output names it with the cause: the file and
// the system's error text (a FASTA file whose folder is missing has no error
// file to point to), or what the file lacks, with its error file when one
// could be written.
TEST(DbPrepare, DatabaseThatCannotBePreparedIsNamedWithTheCause) {
  const test_folder testFolder{"dbprep_unusable_"};
  const std::string& folder = testFolder.path();
  std::filesystem::create_directories(folder + "/db/folder.fasta");
  std::ofstream(folder + "/db/empty.fasta") << "no title line here\n";
  // Its error file cannot be written: a folder, not empty, stands at its name.
  std::ofstream(folder + "/db/unlisted.fasta") << "no title line here\n";
  std::filesystem::create_directories(folder + "/db/unlisted.errors");
  std::ofstream(folder + "/db/unlisted.errors/kept") << "a file of the folder\n";
  const std::string columns = "\tAA\t1234\t1\t0\t1\t2\t0\t0\t2\t3\t0\n";
  const std::string config =
      writeConfig(folder, "Missing\t" + folder + "/absent/human.fasta" + columns + "Folder\t" + folder +
                              "/db/folder.fasta" + columns + "Empty\t" + folder + "/db/empty.fasta" + columns +
                              "Unlisted\t" + folder + "/db/unlisted.fasta" + columns);
  prepare_process program(config);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.waitUntilReady(),
            "tolvex-dbprep: database Missing is left out: cannot open " + folder +
                "/absent/human.fasta: No such file or directory\n"
                "tolvex-dbprep: database Folder is left out: cannot read " + folder + "/db/folder.fasta: Is a directory"
                "; its problems are listed in " + folder + "/db/folder.errors\n"
                "tolvex-dbprep: database Empty is left out: " + folder + "/db/empty.fasta holds no sequences: no line "
                "begins with '>', or every entry was left out; its problems are listed in " + folder +
                "/db/empty.errors\ntolvex-dbprep: database Unlisted is left out: " + folder + "/db/unlisted.fasta "
                "holds no sequences: no line begins with '>', or every entry was left out\nready\n");
  std::ifstream errors(folder + "/db/empty.errors");
  const std::string errorText((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
  EXPECT_NE(errorText.find(folder + "/db/empty.fasta holds no sequences"), std::string::npos) << errorText;

  useConfigOf(folder);
  for (const char* name : {"Missing", "Folder", "Empty", "Unlisted"}) {
    SCOPED_TRACE(name);
    report_recorder recorder;
    mmapfile control;
    job_entry* entry = nullptr;
    EXPECT_EQ(createJobEntry(name, 42, 0, "user", "", "title", "MIS", 1, 0, "f", control, &entry), nullptr);
    EXPECT_EQ(recorder.numbers, std::vector<int>{ERR_NO_DATABASE});
  }
  EXPECT_EQ(program.stop(), 0);
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A database whose accession rule takes no accession from some of its
// titles is prepared, and the program's output names the rule, how many
// titles it matched of how many, and the first it missed: searches name the
// protein of such an entry by an empty accession. A rule number that the
// PARSE section does not define is said to be so; a rule that matches every
// title gives no line.
TEST(DbPrepare, AccessionRuleThatMissesTitlesIsNamed) {
  const test_folder testFolder{"dbprep_rules_"};
  const std::string& folder = testFolder.path();
  std::filesystem::create_directories(folder + "/db");
  for (const char* file : {"twoglob.fasta", "tropomyosin.fasta", "ops.fasta"})
    std::filesystem::copy_file(seq_test::kEmbossData + file, folder + "/db/" + file);
  std::filesystem::copy_file(seq_test::kEmbossData + "ops.fasta", folder + "/db/named.fasta");
  // Its second title with a blank after '>': the shipped rule matches it by
  // an empty group.
  std::string blank = readWhole(seq_test::kEmbossData + "ops.fasta");
  blank.insert(blank.find(">OPSD_CAMAB") + 1, " ");
  std::ofstream(folder + "/db/blank.fasta") << blank;
  const auto line = [&](const std::string& name, const std::string& file, int rule) {
    return name + "\t" + folder + "/db/" + file + "\tAA\t1234\t1\t1\t1\t2\t0\t0\t" + std::to_string(rule) + "\t3\t0\n";
  };
  const std::string config =
      writeConfig(folder,
                  line("Globins", "twoglob.fasta", 4) + line("Trop", "tropomyosin.fasta", 5) +
                      line("Ops", "ops.fasta", 9) + line("Named", "named.fasta", 2) + line("Blank", "blank.fasta", 2),
                  "", "RULE_4\t\">[^ ]* \\([A-Z][0-9][0-9A-Z]\\{4\\}\\) \"\nRULE_5\t\">sp|\\([^|]*\\)|\"\n");
  prepare_process program(config);
  ASSERT_TRUE(program.started());
  const std::string advice = "\"); searches name the protein of such an entry by an empty accession. Correct RULE_";
  const std::string where = " of the PARSE section of " + config +
                            ", or the rule number of the database's line, and start tolvex-dbprep again\n";
  EXPECT_EQ(program.waitUntilReady(),
            "tolvex-dbprep: database Globins: its accession rule 4 \">[^ ]* \\([A-Z][0-9][0-9A-Z]\\{4\\}\\) \" matched "
            "1 of the 2 titles of " + folder + "/db/twoglob.fasta (the first it missed: \">HBA_BOVFRAG Hemoglobin "
            "subunit alpha (Alpha-globin) fragment (Hemoglobin alpha chain)" + advice + "4" + where +
            "tolvex-dbprep: database Trop: its accession rule 5 \">sp|\\([^|]*\\)|\" matched 0 of the 13 titles of " +
            folder + "/db/tropomyosin.fasta (the first it missed: \">embl:BF056441 BF056441; 7k05a04.x1 NCI_CGAP_GC6 "
            "Homo sapiens cDNA clone IMAGE:3443238 3' similar to..." + advice + "5" + where +
            "tolvex-dbprep: database Ops: its accession rule 9 (not defined in the PARSE section) matched 0 of the 2 "
            "titles of " + folder + "/db/ops.fasta (the first it missed: \">OPSD_ALLMI P52202 Rhodopsin" + advice +
            "9" + where + "tolvex-dbprep: database Blank: its accession rule 2 \">\\([^ ]*\\)\" matched 1 of the 2 "
            "titles of " + folder + "/db/blank.fasta (the first it missed: \"> OPSD_CAMAB Q17292 Rhodopsin" + advice +
            "2" + where + "ready\n");

  // Every one is prepared and searched.
  useConfigOf(folder);
  for (const char* name : {"Globins", "Trop", "Ops", "Named", "Blank"}) {
    SCOPED_TRACE(name);
    mmapfile control;
    job_entry* entry = nullptr;
    database_slot* half = createJobEntry(name, 42, 0, "user", "", "title", "MIS", 1, 0, "f", control, &entry);
    ASSERT_NE(half, nullptr);
    markJobDone(half, 42, 0, 0, false, nullptr);
  }
  EXPECT_EQ(program.stop(), 0);
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
}

// Entries longer than MaxSequenceLen (50000 residues unless set) are left
// out, and the program says how many and where the first is: no search
// finds them.
TEST(DbPrepare, EntriesLeftOutAsTooLongAreCountedWithTheFirst) {
  const test_folder testFolder{"dbprep_long_"};
  const std::string& folder = testFolder.path();
  std::filesystem::create_directories(folder + "/db");
  std::ofstream(folder + "/db/long.fasta") << ">SHORT1\nMKVLAAGIK\n>LONG1\n" << std::string(50001, 'A') << "\n>SHORT2\n"
                                           << "PEPTIDER\n>LONG2\n" << std::string(30000, 'L') << "\n"
                                           << std::string(30000, 'K') << "\n";
  std::ofstream(folder + "/db/short.fasta") << ">SHORT1\n" << std::string(50000, 'A') << "\n";
  const auto line = [&](const std::string& name, const std::string& file) {
    return name + "\t" + folder + "/db/" + file + "\tAA\t1234\t1\t1\t1\t2\t0\t0\t2\t3\t0\n";
  };
  const std::string config = writeConfig(folder, line("Long", "long.fasta") + line("Short", "short.fasta"));
  prepare_process program(config);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.waitUntilReady(),
            "tolvex-dbprep: database Long: 2 entries of " + folder + "/db/long.fasta are longer than MaxSequenceLen "
            "(50000 residues) and left out, so that no search finds them (the first: line 3 of the FASTA file, "
            "accession LONG1); raise MaxSequenceLen in the Options section of " + config + " to search them, and "
            "start tolvex-dbprep again\nready\n");
  useConfigOf(folder);
  mmapfile control;
  job_entry* entry = nullptr;
  database_slot* half = createJobEntry("Long", 42, 0, "user", "", "title", "MIS", 1, 0, "f", control, &entry);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->entryCount, 2);
  EXPECT_EQ(half->skippedTooLong, 2);
  markJobDone(half, 42, 0, 0, false, nullptr);
  EXPECT_EQ(program.stop(), 0);
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
}

// The control file holds 64 databases: a 65th active line is left out,
// named with the limit, and a search of it is refused (message 27); the 64
// before it are prepared.
TEST(DbPrepare, DatabaseBeyondTheControlFilesSlotsIsLeftOutNamingTheLimit) {
  const test_folder testFolder{"dbprep_slots_"};
  const std::string& folder = testFolder.path();
  std::filesystem::create_directories(folder + "/db");
  std::string databases;
  for (int n = 1; n <= kDatabaseSlots + 1; ++n) {
    // Appended, not "D" + to_string(n): GCC 12 at -O3 warns of a copy
    // that cannot happen in the string it inserts into.
    std::string name = "D";
    name += std::to_string(n);
    std::ofstream(folder + "/db/" + name + ".fasta") << ">" << name << "\nMKVLAAGIKPEPTIDER\n";
    databases += name + "\t" + folder + "/db/" + name + ".fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t2\t3\t0\n";
  }
  const std::string config = writeConfig(folder, databases);
  prepare_process program(config);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.waitUntilReady(),
            "tolvex-dbprep: database D65 is left out: the control file holds 64 databases, and the earlier active "
            "lines of the Databases section of " + config + " take every one; a search of it is refused. Make "
            "another database inactive to prepare it\nready\n");
  useConfigOf(folder);
  for (const char* name : {"D64", "D65"}) {
    SCOPED_TRACE(name);
    report_recorder recorder;
    mmapfile control;
    job_entry* entry = nullptr;
    database_slot* half = createJobEntry(name, 42, 0, "user", "", "title", "MIS", 1, 0, "f", control, &entry);
    EXPECT_EQ(half != nullptr, std::string(name) == "D64");
    if (half) markJobDone(half, 42, 0, 0, false, nullptr);
    else EXPECT_EQ(recorder.numbers, std::vector<int>{ERR_NO_DATABASE});
  }
  EXPECT_EQ(program.stop(), 0);
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
}

// A database's prepared files are its own. One FASTA file on two lines (by
// one path or another), or a FASTA file whose name differs from an earlier
// database's only in its extension, would have the later preparation write
// over the earlier one's pieces, statistics and record, and decide what a
// search of the earlier one reads; a second line of the same name would
// take the first one's slot; a database file that bears a prepared file's
// name would be replaced by the preparation. Each is left out, naming the
// earlier database and the file, and the first is searched under its own
// rules.
TEST(DbPrepare, DatabasesWhosePreparedFilesWouldBeAnothersAreLeftOut) {
  const test_folder testFolder{"dbprep_owners_"};
  const std::string& folder = testFolder.path();
  std::filesystem::create_directories(folder + "/db");
  std::filesystem::copy_file(seq_test::kEmbossData + "ops.fasta", folder + "/db/ops.fasta");
  std::filesystem::copy_file(seq_test::kEmbossData + "tropomyosin.fasta", folder + "/db/ops.fa");
  std::filesystem::copy_file(seq_test::kEmbossData + "twoglob.fasta", folder + "/db/globins.fasta");
  const auto line = [&](const std::string& name, const std::string& file, int rule) {
    return name + "\t" + folder + "/db/" + file + "\tAA\t1234\t1\t1\t1\t2\t0\t0\t" + std::to_string(rule) + "\t3\t0\n";
  };
  const std::string config = writeConfig(
      folder,
      line("Ops", "ops.fasta", 2) + line("OpsByNumber", "ops.fasta", 4) + line("OpsSpelled", "./ops.fasta", 2) +
          line("OpsShort", "ops.fa", 2) + line("Ops", "globins.fasta", 2) + line("OpsStats", "ops.stats", 2),
      "", "RULE_4\t\">[^ ]* \\([^ ]*\\)\"\n");
  prepare_process program(config);
  ASSERT_TRUE(program.started());
  const std::string db = folder + "/db/";
  const std::string again = " (the Databases section of " + config + ") and start tolvex-dbprep again\n";
  const std::string sameFile = "; both databases are on that file, and its prepared files serve one database, under "
                               "one set of rules: give ";
  EXPECT_EQ(program.waitUntilReady(),
            "tolvex-dbprep: database OpsByNumber is left out: its prepared file " + db + "ops.i00 is database Ops's, "
            "prepared from " + db + "ops.fasta" + sameFile + "OpsByNumber a copy of the file under a name of its own" +
            again + "tolvex-dbprep: database OpsSpelled is left out: its prepared file " + db + "./ops.i00 is "
            "database Ops's, prepared from " + db + "ops.fasta" + sameFile + "OpsSpelled a copy of the file under a "
            "name of its own" + again + "tolvex-dbprep: database OpsShort is left out: its prepared file " + db +
            "ops.i00 is database Ops's, prepared from " + db + "ops.fasta; the prepared files are named after the "
            "database's file without its extension, and " + db + "ops.fa differs from it only there: give one of "
            "the two files another name" + again + "tolvex-dbprep: database Ops is left out: an earlier active line "
            "of the Databases section of " + config + " has the same name, and searches name a database by it; give "
            "it another name\ntolvex-dbprep: database OpsStats is left out: " + db + "ops.stats bears the name of a "
            "file tolvex-dbprep writes beside a database's file, which the preparation would replace; give the "
            "database's file another name\nready\n");

  // The first database's accessions are its own rule's (the first word),
  // and its entries are the file's.
  EXPECT_NE(readWhole(db + "ops.a00").find("OPSD_ALLMI"), std::string::npos);
  EXPECT_EQ(readWhole(db + "ops.a00").find("P52202"), std::string::npos);
  useConfigOf(folder);
  {
    mmapfile control;
    job_entry* entry = nullptr;
    database_slot* half = createJobEntry("Ops", 42, 0, "user", "", "title", "MIS", 1, 0, "f", control, &entry);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(std::string(half->fullPath), db + "ops.fasta");
    std::int32_t counter = half->firstEntry - 1;
    EXPECT_EQ(walk(half, &counter).size(), seq_test::readFasta(db + "ops.fasta").size());
    markJobDone(half, 42, 0, 0, false, nullptr);
  }
  for (const char* name : {"OpsByNumber", "OpsSpelled", "OpsShort", "OpsStats"}) {
    SCOPED_TRACE(name);
    report_recorder recorder;
    mmapfile control;
    job_entry* entry = nullptr;
    EXPECT_EQ(createJobEntry(name, 42, 0, "user", "", "title", "MIS", 1, 0, "f", control, &entry), nullptr);
    EXPECT_EQ(recorder.numbers, std::vector<int>{ERR_NO_DATABASE});
  }
  EXPECT_EQ(program.stop(), 0);
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
}

// A path with '*' and no extension matches the files the preparation
// writes beside the FASTA file, all newer than it: every start resolves it
// to the FASTA file all the same.
TEST(DbPrepare, APatternResolvesOverTheDatabasesFilesOnly) {
  const test_folder testFolder{"dbprep_pattern_"};
  const std::string& folder = testFolder.path();
  std::filesystem::create_directories(folder + "/db");
  const std::string fasta = folder + "/db/ops.fasta";
  std::filesystem::copy_file(seq_test::kEmbossData + "ops.fasta", fasta);
  std::filesystem::last_write_time(fasta, std::filesystem::last_write_time(fasta) - std::chrono::hours(1));
  const std::string config =
      writeConfig(folder, "Ops\t" + folder + "/db/ops*\tAA\t1234\t1\t1\t1\t2\t0\t0\t2\t3\t0\n");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    prepare_process program(config);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.waitUntilReady(), "ready\n");
    useConfigOf(folder);
    mmapfile control;
    job_entry* entry = nullptr;
    database_slot* half = createJobEntry("Ops", 42, 0, "user", "", "title", "MIS", 1, 0, "f", control, &entry);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(std::string(half->fullPath), fasta);
    markJobDone(half, 42, 0, 0, false, nullptr);
    control.close();
    EXPECT_EQ(program.stop(), 0);
    setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
  }
}

// A configuration of one small database: a copy of a real FASTA file in
// the folder.
std::string smallConfig(const std::string& folder) {
  std::filesystem::create_directories(folder + "/db");
  std::filesystem::copy_file(seq_test::kEmbossData + "tropomyosin.fasta", folder + "/db/trop.fasta");
  return writeConfig(folder, "Trop\t" + folder + "/db/trop.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t2\t3\t0\n");
}

// Whether a search of the folder's configuration claims a job entry of its
// database.
bool searchable(const std::string& folder) {
  useConfigOf(folder);
  report_recorder recorder;
  mmapfile control;
  job_entry* entry = nullptr;
  database_slot* half = createJobEntry("Trop", 42, 0, "user", "", "title", "MIS", 1, 0, "f", control, &entry);
  if (half != nullptr) markJobDone(half, 42, 0, 0, false, nullptr);
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
  return half != nullptr;
}

// What a second program on the folder's control file says.
std::string refusal(const std::string& folder, pid_t running) {
  const std::string pid = std::to_string(running);
  return "tolvex-dbprep: the tolvex-dbprep of process " + pid + " already serves the control file " + folder +
         "/control.dat (its lock file " + folder + "/control.dat.lock); searches use that one: stop it first (kill " +
         pid + ") to start another\n";
}

// A second program on a control file would make the file anew under the
// first and, once stopped, leave every search refused: it is refused, names
// the first's process id and leaves the control file to it. --running tells
// the id while one runs, and exit code 3 once none does.
TEST(DbPrepare, SecondProgramOnTheControlFileIsRefusedNamingTheFirst) {
  const test_folder testFolder{"dbprep_second_"};
  const std::string& folder = testFolder.path();
  const std::string config = smallConfig(folder);
  prepare_process first(config, folder + "/first.out");
  ASSERT_EQ(first.waitUntilReady(), "ready\n");
  {
    prepare_process look(config, folder + "/look.out", {"--running"});
    EXPECT_EQ(look.waitUntilReady(), std::to_string(first.pid()) + "\n");
    EXPECT_EQ(look.stop(), 0);
  }
  prepare_process second(config, folder + "/second.out");
  EXPECT_EQ(second.waitUntilReady(), refusal(folder, first.pid()));
  EXPECT_EQ(second.stop(), 1);
  EXPECT_TRUE(searchable(folder));

  EXPECT_EQ(first.stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder + "/control.dat.lock"));
  prepare_process look(config, folder + "/look.out", {"--running"});
  EXPECT_EQ(look.waitUntilReady(), "");
  EXPECT_EQ(look.stop(), 3);
}

// Programs started at the same instant: one serves, every other is refused
// naming it.
TEST(DbPrepare, ProgramsStartedTogetherLeaveOneServing) {
  const test_folder testFolder{"dbprep_together_"};
  const std::string& folder = testFolder.path();
  const std::string config = smallConfig(folder);
  std::vector<std::unique_ptr<prepare_process>> programs;
  for (int i = 0; i < 4; ++i)
    programs.push_back(std::make_unique<prepare_process>(config, folder + "/out" + std::to_string(i)));
  std::vector<std::string> outputs;
  for (auto& program : programs) outputs.push_back(program->waitUntilReady());
  ASSERT_EQ(std::count(outputs.begin(), outputs.end(), "ready\n"), 1);
  const std::size_t serving = std::find(outputs.begin(), outputs.end(), "ready\n") - outputs.begin();
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (i == serving) continue;
    EXPECT_EQ(outputs[i], refusal(folder, programs[serving]->pid())) << i;
    EXPECT_EQ(programs[i]->stop(), 1);
  }
  EXPECT_TRUE(searchable(folder));
  EXPECT_EQ(programs[serving]->stop(), 0);
}

// What stands at the lock file's name when the program starts. A lock file
// left by a killed program, or one naming a live process that holds no
// lock, is replaced: whether a program runs is the lock's to say, never the
// id's. A symbolic link or a folder is never written through or removed:
// the program is refused, says what stands there, and makes no control
// file.
TEST(DbPrepare, LeftOverLockFileIsReplacedAndAnythingElseRefused) {
  struct lock_case {
    const char* name;
    std::function<void(const std::string& folder, const std::string& config, const std::string& lock)> place;
    std::string refused;  // what stands there; empty when replaced
  };
  const lock_case cases[] = {
      {"left by a killed program",
       [](const std::string& folder, const std::string& config, const std::string& lock) {
         prepare_process killed(config, folder + "/killed.out");
         ASSERT_EQ(killed.waitUntilReady(), "ready\n");
         const pid_t pid = killed.pid();
         ::kill(pid, SIGKILL);
         killed.stop();
         EXPECT_EQ(readWhole(lock), std::to_string(pid) + "\n");
       },
       ""},
      {"naming a live process", [](const std::string&, const std::string&, const std::string& lock) {
         std::ofstream(lock) << ::getpid() << "\n";
       },
       ""},
      {"empty", [](const std::string&, const std::string&, const std::string& lock) { std::ofstream{lock}; }, ""},
      {"symbolic link",
       [](const std::string& folder, const std::string&, const std::string& lock) {
         std::filesystem::create_symlink(folder + "/precious", lock);
       },
       "a symbolic link"},
      {"folder",
       [](const std::string&, const std::string&, const std::string& lock) {
         std::filesystem::create_directory(lock);
       },
       "a folder"},
  };
  for (const lock_case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_folder testFolder{"dbprep_lock_"};
    const std::string& folder = testFolder.path();
    const std::string config = smallConfig(folder);
    const std::string lock = folder + "/control.dat.lock";
    std::ofstream(folder + "/precious") << "keep\n";
    c.place(folder, config, lock);
    std::filesystem::remove(folder + "/control.dat");
    prepare_process program(config, folder + "/program.out");
    if (c.refused.empty()) {
      EXPECT_EQ(program.waitUntilReady(), "ready\n");
      EXPECT_EQ(readWhole(lock), std::to_string(program.pid()) + "\n");
      EXPECT_TRUE(searchable(folder));
      EXPECT_EQ(program.stop(), 0);
    } else {
      EXPECT_EQ(program.waitUntilReady(), "tolvex-dbprep: cannot claim the control file " + folder +
                                              "/control.dat: " + c.refused + " stands at " + lock +
                                              ", where the lock file belongs; remove it\n");
      EXPECT_EQ(program.stop(), 1);
      EXPECT_FALSE(std::filesystem::exists(folder + "/control.dat"));
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(lock)));
    }
    EXPECT_EQ(readWhole(folder + "/precious"), "keep\n");
  }
}

// A configuration or control file that cannot be used ends the program
// with code 1 and one line that names the file; for a relative path it says
// what the path is from the working directory and to run the program from
// the cgi folder, where an installation's relative paths start.
TEST(DbPrepare, UnusableFilesAreNamedWithWhereTheyWereSought) {
  const test_folder testFolder{"dbprep_bad_"};
  const std::string& folder = testFolder.path();
  std::filesystem::create_directories(folder + "/config");
  std::filesystem::create_directories(folder + "/elsewhere");
  std::ofstream(folder + "/config/tolvex.dat") << "Options\nTolvexControlFile\t../data/tolvex.control\nend\n";
  const std::string advice = "; run the program from the cgi folder of the installation)\n";
  const struct {
    std::string config;
    std::string line;
  } cases[] = {
      {folder + "/config/missing.dat", "tolvex-dbprep: cannot find the configuration " + folder + "/config/missing.dat\n"},
      {"../config/wrong.dat", "tolvex-dbprep: cannot find the configuration ../config/wrong.dat (" + folder +
                                  "/config/wrong.dat, which is ../config/wrong.dat from the working directory " +
                                  folder + "/elsewhere" + advice},
      {"../config/tolvex.dat", "tolvex-dbprep: cannot claim the control file ../data/tolvex.control: cannot open its "
                               "folder ../data: No such file or directory (" +
                                   folder +
                                   "/data/tolvex.control, which is ../data/tolvex.control from the working directory " +
                                   folder + "/elsewhere" + advice},
  };
  const std::string previous = std::filesystem::current_path().string();
  std::filesystem::current_path(folder + "/elsewhere");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    prepare_process program(c.config, folder + "/dbprep.out");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.waitUntilReady(), c.line);
    EXPECT_EQ(program.stop(), 1);
  }
  std::filesystem::current_path(previous);
}

// The sub-cluster is read whole: a value that is no whole number, or none
// of the sub-clusters, is named before anything is read.
TEST(DbPrepare, SubClusterThatIsNoWholeNumberIsNamed) {
  const test_folder testFolder{"dbprep_subcluster_"};
  const std::string& folder = testFolder.path();
  for (const std::string& value : std::vector<std::string>{"1x", "1e0", "0,5", "-1", std::to_string(kSubClusters)}) {
    SCOPED_TRACE(value);
    prepare_process program(folder + "/none.dat", folder + "/dbprep.out", {"-s", value});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.waitUntilReady(), "tolvex-dbprep: -s " + value + ": the sub-cluster is a whole number from 0 to " +
                                            std::to_string(kSubClusters - 1) + "\n");
    EXPECT_EQ(program.stop(), 1);
  }
}

}  // namespace
}  // namespace vendrax
