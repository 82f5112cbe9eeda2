// What a cluster master names and sends its nodes with each upload beside
// the job: its database ("SEARCHDATABASE") and its values of the options
// that change results ("SEARCHOPTION"), read back on the node as they were
// sent, and refused when they are not what such a line holds.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/run/cluster_options.h"
#include "nph_tolvex/run/cluster_protocol.h"

namespace vendrax {
namespace {

// Writes each identity as a line and reads it back, then gives the reader lines that each break
// the form. The number before the name is the name's length, so a name holding blanks, such as
// "NCBI nr", still ends where it should.
TEST(DatabaseLine, ADatabaseIsReadBackAsNamed) {
  // The third case takes the longest name and file, 511 and 255 characters, with both counts at
  // INT_MAX; the last shows that an empty file name is accepted, while an empty name is refused
  // below.
  const database_identity databases[] = {
      {"yeast", "small-yeast.fasta", 56, 1200, 0},
      // Names with blanks, a name and file at their rooms.
      {"NCBI nr", "nr 2024 01.fasta", 0, 0, 1},
      {std::string(511, 'n'), std::string(255, 'f'), INT_MAX, INT_MAX, 1},
      {"x", "", 1, 1, 0},
  };
  for (const database_identity& d : databases) {
    const std::string line = databaseLine(d);
    // The longest case has 766 characters of name and file before the keyword and numbers are
    // added, and it must still stay below the line size.
    EXPECT_LT(line.size(), static_cast<std::size_t>(kNodeLineSize));
    EXPECT_EQ(readDatabaseLine(line), d) << line;
  }
  // The cases without a note are a negative count, a length of 512 where 511 is the longest name
  // read back above, two blanks between numbers, and another keyword.
  for (const char* line : {"SEARCHDATABASE 56 1200 0 6 yeast",          // the name runs past the line
                           "SEARCHDATABASE 56 1200 0 0 small-yeast.fasta",  // no name
                           "SEARCHDATABASE 56 1200 5 yeast",                // a number missing
                           "SEARCHDATABASE -1 1200 0 5 yeast",
                           "SEARCHDATABASE 56 1200 0 512 yeast",
                           "SEARCHDATABASE 56  1200 0 5 yeast",
                           "SEARCHENTRIES 56 1200 0 5 yeast"})
    EXPECT_FALSE(readDatabaseLine(line)) << line;
  // After the five characters of the name come 256 more, one above the 255 of the longest file
  // name read back above.
  EXPECT_FALSE(readDatabaseLine("SEARCHDATABASE 56 1200 0 5 yeast" + std::string(256, 'f')));
}

// A record whose every carried option differs from the defaults: the node's
// record takes every value exactly, the real ones included.
TEST(SearchOptions, TheNodeTakesEveryValueTheMasterSends) {
  engine_options master;
  master.MaxSequenceLen = 70001;
  // The highest count taken: the next test has 1000001 refused.
  master.MaxQueries = 1000000;
  master.StoreModPermutations = 0;
  master.MinPeakIteration = 3;
  master.PrecursorCutOutLower = -1.5;
  // As a double this is 0.30000000000000004, so a text cut to 15 significant digits would come
  // back as 0.3 and fail the exact comparison below.
  master.PrecursorCutOutUpper = 0.1 + 0.2;
  master.MinPepLenInSearch = 9;
  master.MaxPepNumVarMods = 0;
  master.MaxVarMods = 0;
  master.MaxEtVarMods = 1;
  master.ErrTolMaxAccessions = 7;
  master.CentroidWidth = 1.0 / 3;
  master.MinVarModDelta = -50.25;
  // Needs an exponent in its text: written with a fixed number of decimals it would arrive as 0.
  master.MaxVarModDelta = 1e-300;
  // The value holds blanks itself, so only the first blank of the text may part the option's name
  // from its value.
  std::strcpy(master.ICATQuantitationMethod, "SILAC K+6 R+6");
  engine_options node;
  std::string problem;
  const std::vector<std::string> texts = searchOptionTexts(master);
  // One text for each of the 15 fields set above. An option newly sent to the nodes changes this
  // count, and then needs a value above and a comparison below.
  EXPECT_EQ(texts.size(), 15u);
  for (const std::string& text : texts) EXPECT_TRUE(takeSearchOption(text, node, problem)) << text << ": " << problem;
  // The comparisons allow no tolerance, for the real values too: a node has to work with the same
  // bits as its master.
  EXPECT_EQ(node.MaxSequenceLen, master.MaxSequenceLen);
  EXPECT_EQ(node.MaxQueries, master.MaxQueries);
  EXPECT_EQ(node.StoreModPermutations, master.StoreModPermutations);
  EXPECT_EQ(node.MinPeakIteration, master.MinPeakIteration);
  EXPECT_EQ(node.PrecursorCutOutLower, master.PrecursorCutOutLower);
  EXPECT_EQ(node.PrecursorCutOutUpper, master.PrecursorCutOutUpper);
  EXPECT_EQ(node.MinPepLenInSearch, master.MinPepLenInSearch);
  EXPECT_EQ(node.MaxPepNumVarMods, master.MaxPepNumVarMods);
  EXPECT_EQ(node.MaxVarMods, master.MaxVarMods);
  EXPECT_EQ(node.MaxEtVarMods, master.MaxEtVarMods);
  EXPECT_EQ(node.ErrTolMaxAccessions, master.ErrTolMaxAccessions);
  EXPECT_EQ(node.CentroidWidth, master.CentroidWidth);
  EXPECT_EQ(node.MinVarModDelta, master.MinVarModDelta);
  EXPECT_EQ(node.MaxVarModDelta, master.MaxVarModDelta);
  EXPECT_STREQ(node.ICATQuantitationMethod, master.ICATQuantitationMethod);
  // An empty method is a value too.
  EXPECT_TRUE(takeSearchOption("ICATQuantitationMethod ", node, problem));
  EXPECT_STREQ(node.ICATQuantitationMethod, "");
  // A method is put back first, so that the empty one afterwards comes from the call and is not
  // left from the step before. This time the text has no blank after the name.
  std::strcpy(node.ICATQuantitationMethod, "ICAT");
  EXPECT_TRUE(takeSearchOption("ICATQuantitationMethod", node, problem));
  EXPECT_STREQ(node.ICATQuantitationMethod, "");
}

// Each text is offered to a fresh record; the call must return false, give the exact message and
// leave the record's values at their defaults.
TEST(SearchOptions, AValueTheOptionCannotHoldIsRefusedAndChangesNothing) {
  struct refusal {
    std::string text;
    const char* problem;
  };
  // Several cases sit just past an edge: 2147483648 is INT_MAX + 1, and 1e400 is beyond a double.
  // A nan compares false with any bound, so a check that only looks for values too low or too high
  // would let it through. The message repeats the value as it was sent, hence nothing after
  // "cannot be " when there is none. Names must match in case as well.
  const refusal refusals[] = {
      {"MaxQueries 1000001", "option MaxQueries cannot be 1000001"},
      {"MaxQueries -1", "option MaxQueries cannot be -1"},
      // The configuration's own bounds of each option.
      {"MaxQueries 9", "option MaxQueries cannot be 9"},
      {"MaxSequenceLen 0", "option MaxSequenceLen cannot be 0"},
      {"StoreModPermutations 2", "option StoreModPermutations cannot be 2"},
      {"MinPeakIteration 0", "option MinPeakIteration cannot be 0"},
      {"MinPeakIteration 11", "option MinPeakIteration cannot be 11"},
      {"MaxVarMods -1", "option MaxVarMods cannot be -1"},
      {"MaxEtVarMods -1", "option MaxEtVarMods cannot be -1"},
      {"ErrTolMaxAccessions -1", "option ErrTolMaxAccessions cannot be -1"},
      {"CentroidWidth 0", "option CentroidWidth cannot be 0"},
      {"CentroidWidth 10", "option CentroidWidth cannot be 10"},
      {"CentroidWidth -0.5", "option CentroidWidth cannot be -0.5"},
      {"MinPepLenInSearch 2147483648", "option MinPepLenInSearch cannot be 2147483648"},
      {"MinPepLenInSearch 3.5", "option MinPepLenInSearch cannot be 3.5"},
      {"MinPepLenInSearch", "option MinPepLenInSearch cannot be "},
      {"CentroidWidth nan", "option CentroidWidth cannot be nan"},
      {"CentroidWidth 1e400", "option CentroidWidth cannot be 1e400"},
      {"CentroidWidth 0.5 Da", "option CentroidWidth cannot be 0.5 Da"},
      {"ICATQuantitationMethod " + std::string(1024, 'm'), "option ICATQuantitationMethod cannot hold that text"},
      {"ICATQuantitationMethod a\tb", "option ICATQuantitationMethod cannot hold that text"},
      {"MaxNumPeptides 5", "unknown option MaxNumPeptides"},
      {"mineplenInSearch 5", "unknown option mineplenInSearch"},
  };
  for (const refusal& r : refusals) {
    engine_options node;
    std::string problem;
    EXPECT_FALSE(takeSearchOption(r.text, node, problem)) << r.text;
    EXPECT_EQ(problem, r.problem);
    // The values compared are those of a newly made record, so the test holds whatever the
    // defaults are.
    EXPECT_EQ(node.MaxQueries, engine_options().MaxQueries);
    EXPECT_EQ(node.MinPepLenInSearch, engine_options().MinPepLenInSearch);
    EXPECT_EQ(node.CentroidWidth, engine_options().CentroidWidth);
    EXPECT_STREQ(node.ICATQuantitationMethod, engine_options().ICATQuantitationMethod);
  }
}

// A node takes each option once, and a precursor cut-out only as the
// configuration keeps one: its upper end not below its lower one.
TEST(SearchOptions, ARepeatedOptionOrACutOutTheConfigurationRefusesIsRefused) {
  std::string problem;
  // The texts already accepted, against which the next one is judged.
  const std::vector<std::string> taken = {"MaxVarMods 3", "PrecursorCutOutLower 1.5"};
  // Equal ends are allowed: 1.5 and 1.5 pass here, while 1.4 over 1.5 is refused below.
  EXPECT_TRUE(takeNextSearchOption(taken, "PrecursorCutOutUpper 1.5", problem)) << problem;
  EXPECT_TRUE(takeNextSearchOption({"PrecursorCutOutLower -1"}, "PrecursorCutOutUpper -1", problem)) << problem;
  EXPECT_TRUE(takeNextSearchOption({"PrecursorCutOutUpper 1"}, "MaxEtVarMods 2", problem)) << problem;
  struct refusal {
    std::vector<std::string> taken;
    std::string text;
    const char* problem;
  };
  // A repeat is refused even with the same value, and is found before the value is looked at:
  // "MaxVarMods -1" is reported as sent twice, not as out of range. The ends of the cut-out may
  // come in either order: a lower end of 0 after an upper one of -1 gives the same message, which
  // names the upper end.
  const refusal refusals[] = {
      {taken, "MaxVarMods 3", "option MaxVarMods sent twice"},
      {taken, "MaxVarMods 4", "option MaxVarMods sent twice"},
      {taken, "PrecursorCutOutUpper 1.4", "option PrecursorCutOutUpper cannot be below PrecursorCutOutLower"},
      {{"PrecursorCutOutUpper -1"}, "PrecursorCutOutLower 0", "option PrecursorCutOutUpper cannot be below PrecursorCutOutLower"},
      {taken, "MaxVarMods -1", "option MaxVarMods sent twice"},
      {taken, "MaxEtVarMods -1", "option MaxEtVarMods cannot be -1"},
  };
  // The same problem string serves every case, so each refusal must replace the earlier message,
  // not add to it.
  for (const refusal& r : refusals) {
    EXPECT_FALSE(takeNextSearchOption(r.taken, r.text, problem)) << r.text;
    EXPECT_EQ(problem, r.problem);
  }
}

}  // namespace
}  // namespace vendrax
