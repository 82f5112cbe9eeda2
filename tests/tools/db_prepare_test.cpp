// The database preparation program, started as a real process: a search
// claims a job entry in the control file it prepared and walks its
// databases through the mappings it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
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
  // Once stopped, the monitor state no longer admits searches.
  report_recorder recorder;
  mmapfile control;
  job_entry* entry = nullptr;
  EXPECT_EQ(createJobEntry("Proteins", 43, 0, "user", "", "", "MIS", 1, 0, "f", control, &entry), nullptr);
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
}

// A database that holds no sequence is refused: it is never put in use, so
// no search walks it (read from its files, not mapped), and its error file
// says why.
TEST(DbPrepare, DatabaseWithoutSequencesIsRefused) {
  const test_folder testFolder{"dbprep_empty_"};
  const std::string& folder = testFolder.path();
  std::filesystem::create_directories(folder + "/db");
  std::ofstream(folder + "/db/empty.fasta") << "no title line here\n";
  const std::string config =
      writeConfig(folder, "Empty\t" + folder + "/db/empty.fasta\tAA\t1234\t1\t0\t1\t2\t0\t0\t2\t3\t0\n");
  prepare_process program(config);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.waitUntilReady(),
            "tolvex-dbprep: compressing " + folder + "/db/empty.fasta failed; see its .errors file\nready\n");
  std::ifstream errors(folder + "/db/empty.errors");
  const std::string errorText((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
  EXPECT_NE(errorText.find(folder + "/db/empty.fasta holds no sequences"), std::string::npos) << errorText;

  useConfigOf(folder);
  {
    report_recorder recorder;
    mmapfile control;
    job_entry* entry = nullptr;
    EXPECT_EQ(createJobEntry("Empty", 42, 0, "user", "", "title", "MIS", 1, 0, "f", control, &entry), nullptr);
    EXPECT_EQ(recorder.numbers, std::vector<int>{ERR_NO_DATABASE});
  }
  EXPECT_EQ(program.stop(), 0);
  setCommonConfig(vx_tolvexoptions(), vx_clusterparams());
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
      {"../config/tolvex.dat", "tolvex-dbprep: cannot create the control file ../data/tolvex.control (" + folder +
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

}  // namespace
}  // namespace vendrax
