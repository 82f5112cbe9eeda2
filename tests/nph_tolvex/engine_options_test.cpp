// The engine's options record, the database lookup and pattern compilation.
#include "nph_tolvex/model/engine_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/messages/error_numbers.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/config/vx_databases.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "tests/nph_tolvex/model_test_support.h"

namespace vendrax {
namespace {

// Checks how an engine options record is filled from a configuration, how a database is found by
// name and how a pattern is compiled, along with the messages each step reports. Configuration
// text passes through readDat into a vx_datfile, whose Options section copyEngineOptions copies
// into a record; the tests then compare that record with the section or with literal values.
// Messages gather in reports_, which all calls of a test share, so a test that runs several cases
// has to clear it between them.
class EngineOptionsTest : public model_test::ReportingTest {
 protected:
  // Reads a main configuration file of the given text.
  std::unique_ptr<vx_datfile> readDat(const std::string& text) {
    // The name is the same on each call, so a second call within a test overwrites the text of the
    // first.
    std::filesystem::path path = root_ / "tolvex.dat";
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before vx_datfile opens the path.
    std::ofstream(path, std::ios::binary) << text;
    auto dat = std::make_unique<vx_datfile>(path.string(), 0, nullptr);
    EXPECT_TRUE(dat->isOk()) << dat->lastErrorText();
    return dat;
  }
};

// Every field of a record copied from an Options section equals the
// section's value for its key.
void expectEqualsOptions(const engine_options& e, const vx_tolvexoptions& o) {
  // One line for each field: a field missing from this list goes unchecked. The fields whose value
  // may differ from the section's are compared with literals in the tests instead.
  EXPECT_EQ(e.SaveLastQueryAsc, o.getSaveLastQueryAsc());
  EXPECT_EQ(e.SaveEveryLastQueryAsc, o.getSaveEveryLastQueryAsc());
  EXPECT_EQ(e.LastQueryAscFile, o.getLastQueryAscFile());
  EXPECT_EQ(e.InterFileBasePath, o.getInterFileBasePath());
  EXPECT_EQ(e.InterFileRelPath, o.getInterFileRelPath());
  EXPECT_EQ(e.ResultsPerlScript, o.getResultsPerlScript());
  EXPECT_EQ(e.ResultsFullURL, o.getResultsFullURL());
  EXPECT_EQ(e.NoResultsScript, o.getNoResultsScript());
  EXPECT_EQ(e.TestDirectory, o.getTestDirectory());
  EXPECT_EQ(e.TolvexCmdLine, o.getTolvexCmdLine());
  EXPECT_EQ(e.TolvexControlFile, o.getTolvexControlFile());
  EXPECT_EQ(e.TolvexNodeControlFile, o.getTolvexNodeControlFile());
  EXPECT_EQ(e.TolvexJobIdFile, o.getTolvexJobIdFile());
  EXPECT_EQ(e.GetSeqJobIdFile, o.getGetSeqJobIdFile());
  EXPECT_EQ(e.LogoImageFile, o.getLogoImageFile());
  EXPECT_EQ(e.UniqueJobStartNumber, o.getUniqueJobStartNumber());
  EXPECT_EQ(e.MassDecimalPlaces, o.getMassDecimalPlaces());
  EXPECT_EQ(e.IntensitySigFigs, o.getIntensitySigFigs());
  EXPECT_EQ(e.EmailUsersEnabled, o.getEmailUsersEnabled());
  EXPECT_EQ(e.EmailErrorsEnabled, o.getEmailErrorsEnabled());
  EXPECT_EQ(e.EncryptURL, o.getEncryptURL());
  EXPECT_EQ(e.ForkForUnixApache, o.getForkForUnixApache());
  EXPECT_EQ(e.UnixWebUserGroup, o.getUnixWebUserGroup());
  EXPECT_EQ(e.SeparateLockMem, o.getSeparateLockMem());
  EXPECT_EQ(e.TolvexMessage, o.getTolvexMessage());
  EXPECT_EQ(e.MaxSequenceLen, o.getMaxSequenceLen());
  EXPECT_EQ(e.MaxNumPeptides, o.getMaxNumPeptides());
  EXPECT_EQ(e.MoveOldDbToOldDir, o.getMoveOldDbToOldDir());
  EXPECT_EQ(e.RemoveOldIndexFiles, o.getRemoveOldIndexFiles());
  EXPECT_EQ(e.MaxDescriptionLen, o.getMaxDescriptionLen());
  EXPECT_EQ(e.Vmemory, o.getVmemory());
  EXPECT_EQ(e.MaxConcurrentSearches, o.getMaxConcurrentSearches());
  EXPECT_EQ(e.MaxSearchesPerUser, o.getMaxSearchesPerUser());
  EXPECT_EQ(e.MinPepLenInPepSummary, o.getMinPepLenInPepSummary());
  EXPECT_EQ(e.CentroidWidth, o.getCentroidWidth());
  EXPECT_EQ(e.MaxQueries, o.getMaxQueries());
  EXPECT_EQ(e.ProteinsInResultsFile, o.getProteinsInResultsFile());
  EXPECT_EQ(e.StoreModPermutations, o.getStoreModPermutations());
  EXPECT_EQ(e.MinPeakIteration, o.getMinPeakIteration());
  // Holds only while the section's text fits the record's field, since a longer one is cut by the
  // copy.
  EXPECT_EQ(e.FormVersion, o.getFormVersion());
  EXPECT_EQ(e.SplitNumberOfQueries, o.getSplitNumberOfQueries());
  EXPECT_EQ(e.SplitDataFileSize, o.getSplitDataFileSize());
  EXPECT_EQ(e.PrecursorCutOutLower, o.getPrecursorCutOutLower());
  EXPECT_EQ(e.PrecursorCutOutUpper, o.getPrecursorCutOutUpper());
  EXPECT_EQ(e.AutoSelectCharge, o.getAutoSelectCharge());
  EXPECT_EQ(e.MinPepLenInSearch, o.getMinPepLenInSearch());
  EXPECT_EQ(e.MaxPepNumVarMods, o.getMaxPepNumVarMods());
  EXPECT_EQ(e.IteratePMFIntensities, o.getIteratePMFIntensities());
  EXPECT_EQ(e.ICATQuantitationMethod, o.getICATQuantitationMethod());
  EXPECT_EQ(e.MaxVarMods, o.getMaxVarMods());
  EXPECT_EQ(e.MaxEtVarMods, o.getMaxEtVarMods());
  EXPECT_EQ(e.ErrTolMaxAccessions, o.getErrTolMaxAccessions());
}

TEST_F(EngineOptionsTest, ARecordFromTheDefaultConfigurationEqualsTheOptionsDefaults) {
  engine_options record;
  // The record's starting values differ from the configuration's defaults in
  // places; the copy takes the configuration's.
  EXPECT_EQ(record.MassDecimalPlaces, 3);
  EXPECT_EQ(record.InterFileRelPath, "..\\data");

  vx_datfile dat;  // every section at its defaults
  copyEngineOptions(*dat.getTolvexOptions(), record);
  expectEqualsOptions(record, *dat.getTolvexOptions());
  // These four are not covered by expectEqualsOptions.
  EXPECT_TRUE(record.ResultsFileFormatNot21);
  EXPECT_FALSE(record.EtOutputProteins);
  EXPECT_EQ(record.MinVarModDelta, -130.0);
  EXPECT_EQ(record.MaxVarModDelta, 1770.0);

  // The same from a file without an Options section.
  auto fromFile = readDat("Databases\nend\n");
  engine_options second;
  copyEngineOptions(*fromFile->getTolvexOptions(), second);
  // Compared with a newly built section rather than the file's own, so this also shows that a
  // missing section reads as the defaults.
  expectEqualsOptions(second, vx_tolvexoptions());
}

// Each row is the body of an Options section with the values and messages expected from it.
// MaxQueries is held at 1000000: 2000000 comes down to it, while 999999 passes unchanged. Of the
// versions tried, 2.1 clears the format flag and 2.0 leaves it set. EtOutputProteins turns on for
// 1 but not for 2.
TEST_F(EngineOptionsTest, ValuesTheCopyDecidesItself) {
  struct row {
    const char* lines;
    int maxQueries;
    bool not21;
    bool etOutput;
    double minDelta, maxDelta;
    std::vector<int> messages = {};
  } rows[] = {
      {"MaxQueries 2000000\n", 1000000, true, false, -130.0, 1770.0},
      {"MaxQueries 999999\nResultsFileFormatVersion 2.1\n", 999999, false, false, -130.0, 1770.0},
      {"ResultsFileFormatVersion 2.0\n", 10000, true, false, -130.0, 1770.0},
      // The first line of the section is found like any other.
      {"EtOutputProteins 1\nMinVarModDelta -50.5\nMaxVarModDelta 800\n", 10000, true, true, -50.5, 800.0},
      {"EtOutputProteins 2\nMinVarModDelta abc\nMaxVarModDelta\n", 10000, true, false, -130.0, 1770.0,
       {ERR_IN_CONFIGURATION_FILE_QUIET}},
      // Read whole: a decimal comma or text after the number is named, the
      // default kept.
      {"MinVarModDelta -50,5\nMaxVarModDelta 800x\n", 10000, true, false, -130.0, 1770.0,
       {ERR_IN_CONFIGURATION_FILE_QUIET, ERR_IN_CONFIGURATION_FILE_QUIET}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.lines);
    auto dat = readDat(std::string("Options\n") + r.lines + "end\n");
    // A new record for each row is needed because a cleared format flag stays cleared: the second
    // row's 2.1 would otherwise leave false for the third row, which expects true.
    engine_options record;
    copyEngineOptions(*dat->getTolvexOptions(), record);
    EXPECT_EQ(record.MaxQueries, r.maxQueries);
    EXPECT_EQ(record.ResultsFileFormatNot21, r.not21);
    EXPECT_EQ(record.EtOutputProteins, r.etOutput);
    EXPECT_EQ(record.MinVarModDelta, r.minDelta);
    EXPECT_EQ(record.MaxVarModDelta, r.maxDelta);
    // Counts messages from both reading the file and copying, in the order reported.
    EXPECT_EQ(numbers(), r.messages);
    reports_.clear();
  }
  // Once cleared, the format flag is not set again by a later copy.
  engine_options record;
  // The file object returned by readDat lives until the end of the full statement, so the section
  // pointer stays valid during the copy.
  copyEngineOptions(*readDat("Options\nResultsFileFormatVersion 2.1\nend\n")->getTolvexOptions(), record);
  copyEngineOptions(*readDat("Options\nResultsFileFormatVersion 2.0\nend\n")->getTolvexOptions(), record);
  EXPECT_FALSE(record.ResultsFileFormatNot21);
}

TEST_F(EngineOptionsTest, TextsLongerThanTheirFieldAreCutAndPathsTakenWhole) {
  vx_tolvexoptions options;
  // 23 characters, of which the record keeps the first 19.
  options.setFormVersion("1.01-with-a-long-suffix");
  // Paths of an installation that lies deep: every one is taken whole.
  const std::string deep = "/srv/" + std::string(300, 'd');
  // The folder alone has 305 characters, so this path has 310.
  options.setInterFileBasePath(deep + "/data");
  options.setLastQueryAscFile(deep + "/logs/lastquery.asc");
  options.setTolvexControlFile(deep + "/data/tolvex.control");
  engine_options record;
  copyEngineOptions(options, record);
  // Compares the characters up to the terminating zero, so the cut text must still be terminated.
  EXPECT_STREQ(record.FormVersion, "1.01-with-a-long-su");
  EXPECT_EQ(record.InterFileBasePath, deep + "/data");
  EXPECT_EQ(record.LastQueryAscFile, deep + "/logs/lastquery.asc");
  EXPECT_EQ(record.TolvexControlFile, deep + "/data/tolvex.control");
}

TEST_F(EngineOptionsTest, DatabasesAreFoundByExactNameAmongTheActiveOnes) {
  auto dat = readDat(
      "Databases\n"
      "# Yeast\t../sequence/Yeast/current/Yeast_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\t0\n"
      "Human\t../sequence/Human/current/Human_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\t0\n"
      "Mouse\t../sequence/Mouse/current/Mouse_*.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t2\t3\t0\t0\n"
      "end\n");
  // The index expected below rests on this count, so the test stops here if it is wrong.
  ASSERT_EQ(dat->getDatabases()->countDatabases(), 3);
  // The leading # makes Yeast inactive but leaves it in the list as entry 0, followed by Human as
  // 1 and Mouse as 2.
  ASSERT_FALSE(dat->getDatabases()->getDatabase(0)->isActive());

  // Neither a valid index here nor the -1 of a failed lookup, so a lookup that left it untouched
  // would show.
  int index = 7;
  auto mouse = findDatabaseByName(*dat->getDatabases(), "Mouse", index, 0);
  ASSERT_NE(mouse, nullptr);
  EXPECT_EQ(index, 2);  // the inactive database counts
  EXPECT_STREQ(mouse->name, "Mouse");
  EXPECT_EQ(mouse->threads, 2);
  EXPECT_TRUE(numbers().empty());

  // Differs from Mouse only in case, which is enough to fail.
  EXPECT_EQ(findDatabaseByName(*dat->getDatabases(), "mouse", index, 52), nullptr);
  EXPECT_EQ(index, -1);
  // Yeast is in the list but inactive, and is reported just like an unknown name.
  EXPECT_EQ(findDatabaseByName(*dat->getDatabases(), "Yeast", index, 52), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(numbers(), (std::vector<int>{ERR_NO_DATABASE, ERR_NO_DATABASE}));
  EXPECT_NE(reports_[0].text.find("(mouse)"), std::string::npos);
  EXPECT_EQ(reports_[1].job, 52);
}

TEST_F(EngineOptionsTest, PatternsCompileWithTheExtendedSyntax) {
  regex_t pattern;
  // The operators |, + and ? need the extended syntax. In MKRKA the group takes K, R and K, and
  // the optional class takes A. In MKRP the class refuses P, so the end is not reached. A failed
  // compile stops the test before regexec can use the pattern.
  ASSERT_TRUE(compileRegex(&pattern, "^M(K|R)+[^P]?$", 0));
  EXPECT_EQ(::regexec(&pattern, "MKRKA", 0, nullptr, 0), 0);
  EXPECT_NE(::regexec(&pattern, "MKRP", 0, nullptr, 0), 0);
  ::regfree(&pattern);
  EXPECT_TRUE(numbers().empty());

  // The open parenthesis is never closed. The pattern is not freed afterwards, since a failed
  // compile leaves nothing valid to free.
  EXPECT_FALSE(compileRegex(&pattern, "PEP(TIDE", 64));
  const auto& got = reports_;
  // Two messages for one fault: the first quotes the pattern, the second gives the reason. Both
  // carry the job number passed in.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].number, ERR_COMPILE_PATT);
  EXPECT_NE(got[0].text.find("PEP(TIDE"), std::string::npos);
  EXPECT_EQ(got[1].number, ERR_PATT_ERROR);
  EXPECT_EQ(got[0].job, 64);
  EXPECT_EQ(got[1].job, 64);
  // The reason's wording depends on the C library, so only a text longer than the fixed beginning
  // is required.
  EXPECT_GT(got[1].text.size(), std::string("Error in sequence query - ").size());
}

}  // namespace
}  // namespace vendrax
