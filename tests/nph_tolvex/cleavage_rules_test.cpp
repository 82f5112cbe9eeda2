// The engine's enzyme tables, cut test and cleavage probabilities.
#include "nph_tolvex/model/cleavage_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quorlib/chemistry/vx_enzymes_file.h"
#include "tests/config/io_test_support.h"
#include "tests/support/build_paths.h"

namespace vendrax {
namespace {

// Indexes the table from 'A', so the residue must be an upper-case letter.
double f(char residue) { return aminoAcidFrequencies[residue - 'A']; }

// Each rule gives the side of the cut, the residues cut at and the neighbours that prevent the
// cut. With independent set, the rules become separate passes instead of working together.
vx_enzyme makeEnzyme(const char* title, std::initializer_list<std::tuple<int, const char*, const char*>> rules,
                     bool independent = false) {
  vx_enzyme enzyme;
  enzyme.setTitle(title);
  for (const auto& [side, cleave, restricting] : rules) enzyme.addCutter(side, cleave, restricting);
  enzyme.setIndependent(independent);
  return enzyme;
}

TEST(CleavageRules, TrypsinLikeEnzyme) {
  cleavage_rules rules;
  rules.fillFromEnzyme(makeEnzyme("Trypsin", {{vx_enzyme::kCterm, "KR", "P"}}));
  EXPECT_STREQ(rules.title(), "Trypsin");
  EXPECT_TRUE(rules.isSingleRule());
  EXPECT_EQ(rules.countCtermRules(), 1);
  EXPECT_EQ(rules.countNtermRules(), 0);
  // Must come before the call to cleavageProbability(): probability() only returns the stored
  // result, which is 0 until that call has worked it out.
  EXPECT_EQ(rules.probability(), 0.0);
  // A cut needs K or R followed by anything but P, hence the product: 0.11081 x 0.949445 =
  // 0.10521.
  double expected = (f('K') + f('R')) * (1 - f('P'));  // 0.11081 x 0.949445
  EXPECT_NEAR(rules.cleavageProbability(), expected, 1e-12);
  EXPECT_NEAR(rules.probability(), 0.10521, 1e-5);
  // The first argument is the rule's index, the second its side: 0 for C-terminal, 1 for
  // N-terminal. An index or side without a rule gives 0.
  EXPECT_NEAR(rules.ruleProbability(0, 0), expected, 1e-12);
  EXPECT_EQ(rules.ruleProbability(1, 0), 0.0);
  EXPECT_EQ(rules.ruleProbability(0, 1), 0.0);
  EXPECT_EQ(rules.ruleProbability(0, 2), 0.0);
  // The simple form leaves the blocking P out, so it is just f(K) + f(R).
  EXPECT_NEAR(rules.simpleCleavageProbability(), 0.11081, 1e-12);
  double even[26];
  std::fill(std::begin(even), std::end(even), 0.5);
  EXPECT_NEAR(rules.simpleCleavageProbability(even), 1.0, 1e-12);  // 0.5 + 0.5

  // Tables: the cleave table marks the cleavage residues; the neighbour table
  // allows every letter but P, and nothing outside A to Z.
  EXPECT_EQ(rules.ctermCleave(0)['K'], 1);
  // Look-ups are case-sensitive: a lower-case residue in a sequence matches no rule.
  EXPECT_EQ(rules.ctermCleave(0)['k'], 0);
  EXPECT_EQ(rules.ctermAllowed(0)['A'], 1);
  EXPECT_EQ(rules.ctermAllowed(0)['P'], 0);
  EXPECT_EQ(rules.ctermAllowed(0)['*'], 0);
  EXPECT_EQ(rules.ctermAllowed(0)[0xC4], 0);
  EXPECT_TRUE(rules.cutsBetween(0, 'K', 'A'));
  EXPECT_FALSE(rules.cutsBetween(0, 'K', 'P'));
  EXPECT_FALSE(rules.cutsBetween(0, 'A', 'K'));
  // 'X' + 10 is 'b', outside A to Z, so it is no allowed neighbour.
  EXPECT_FALSE(rules.cutsBetween(0, 'K', 'X' + 10));
  EXPECT_TRUE(rules.canEndPeptide(0, 'R'));
  EXPECT_FALSE(rules.canEndPeptide(0, 'A'));
  // The start of a peptide is the right-hand neighbour of a C-terminal cut, so any letter but the
  // blocking P will do.
  EXPECT_TRUE(rules.canStartPeptide(0, 'A'));
  EXPECT_FALSE(rules.canStartPeptide(0, 'P'));

  rules.release();
  EXPECT_EQ(rules.countCtermRules(), 0);
  EXPECT_FALSE(rules.isSingleRule());
  EXPECT_STREQ(rules.title(), "");
  // With no rules left, the cut test answers false for any pass.
  EXPECT_FALSE(rules.cutsBetween(0, 'K', 'A'));
}

TEST(CleavageRules, AspNLikeEnzyme) {
  cleavage_rules rules;
  rules.fillFromEnzyme(makeEnzyme("Asp-N", {{vx_enzyme::kNterm, "d", ""}}));
  // One rule, yet not a "single rule": an N-terminal rule doesn't qualify.
  EXPECT_FALSE(rules.isSingleRule());
  EXPECT_NEAR(rules.cleavageProbability(), 0.052655, 1e-12);
  EXPECT_NEAR(rules.ruleProbability(0, 1), 0.052655, 1e-12);
  EXPECT_EQ(rules.ntermCleave(0)['D'], 1);  // read in upper case
  EXPECT_TRUE(rules.cutsBetween(0, 'A', 'D'));
  EXPECT_FALSE(rules.cutsBetween(0, 'D', 'A'));
  EXPECT_TRUE(rules.canStartPeptide(0, 'D'));
  // The cut falls before D, and with no blockers the residue on its left may be anything.
  EXPECT_TRUE(rules.canEndPeptide(0, 'W'));
}

TEST(CleavageRules, ProbabilityWhenRulesDisagreeAboutABlocker) {
  // Both rules cleave K; only one is stopped by P, so P does not block K.
  cleavage_rules rules;
  rules.fillFromEnzyme(makeEnzyme("Lys-C twice", {{vx_enzyme::kCterm, "K", "P"}, {vx_enzyme::kCterm, "K", ""}}));
  EXPECT_FALSE(rules.isSingleRule());
  // No factor for P here: the second rule cuts K whatever follows, so the result is f(K) alone.
  EXPECT_NEAR(rules.cleavageProbability(), f('K'), 1e-12);
  EXPECT_TRUE(rules.cutsBetween(0, 'K', 'P'));

  // Both sides together: P_N + P_C - P_N x P_C.
  rules.fillFromEnzyme(makeEnzyme("mixed", {{vx_enzyme::kCterm, "K", "P"}, {vx_enzyme::kNterm, "D", ""}}));
  // The product n * c is taken off because a position such as K before D satisfies both rules and
  // would be counted twice.
  double c = f('K') * (1 - f('P')), n = f('D');
  EXPECT_NEAR(rules.cleavageProbability(), n + c - n * c, 1e-12);
}

TEST(CleavageRules, IndependentRulesCutOnePassAtATime) {
  cleavage_rules rules;
  rules.fillFromEnzyme(
      makeEnzyme("LysC+AspN", {{vx_enzyme::kCterm, "K", "P"}, {vx_enzyme::kNterm, "D", ""}}, true));
  // Two independent rules make two passes, each applying one rule alone.
  ASSERT_EQ(rules.countPasses(), 2);
  // Pass 0 is the N-terminal rule, pass 1 the C-terminal one.
  EXPECT_TRUE(rules.cutsBetween(0, 'A', 'D'));
  EXPECT_FALSE(rules.cutsBetween(0, 'K', 'A'));
  EXPECT_TRUE(rules.cutsBetween(1, 'K', 'A'));
  EXPECT_FALSE(rules.cutsBetween(1, 'A', 'D'));
  // A pass beyond the last cuts nothing, and no residue can end a peptide in it.
  EXPECT_FALSE(rules.cutsBetween(2, 'K', 'A'));
  EXPECT_TRUE(rules.canStartPeptide(0, 'D'));
  // In pass 0 the only cuts are those before D, so no other residue can start a peptide.
  EXPECT_FALSE(rules.canStartPeptide(0, 'A'));
  EXPECT_TRUE(rules.canStartPeptide(1, 'A'));
  EXPECT_TRUE(rules.canEndPeptide(1, 'K'));
  EXPECT_FALSE(rules.canEndPeptide(1, 'A'));
  EXPECT_FALSE(rules.canEndPeptide(5, 'K'));

  // The same rules without the independent flag share one pass. Refilling the object replaces its
  // earlier rules, with no release() needed in between.
  rules.fillFromEnzyme(makeEnzyme("LysC+AspN", {{vx_enzyme::kCterm, "K", "P"}, {vx_enzyme::kNterm, "D", ""}}));
  EXPECT_EQ(rules.countPasses(), 1);
  EXPECT_TRUE(rules.cutsBetween(0, 'A', 'D'));
  EXPECT_TRUE(rules.cutsBetween(0, 'K', 'A'));
  EXPECT_TRUE(rules.canStartPeptide(0, 'A'));  // after a lysine cut
  EXPECT_TRUE(rules.canEndPeptide(0, 'A'));    // before an aspartate cut
}

TEST(CleavageRules, LongTitlesAreCut) {
  cleavage_rules rules;
  // 60 characters go in and the first 49 are kept.
  rules.fillFromEnzyme(makeEnzyme(std::string(60, 'T').c_str(), {{vx_enzyme::kCterm, "K", ""}}));
  EXPECT_EQ(std::string(rules.title()), std::string(49, 'T'));
}

// The peptides of a protein under one pass of the enzyme.
std::vector<std::string> digest(const cleavage_rules& rules, int pass, const std::string& sequence) {
  std::vector<std::string> peptides;
  std::size_t start = 0;
  // Stops one residue early because the test needs a right-hand neighbour; writing it as i + 1 <
  // size() also keeps an empty sequence from wrapping round. With trypsin, MKRDAKPL gives MK, R
  // and DAKPL: the second K is followed by P, so it stays uncut.
  for (std::size_t i = 0; i + 1 < sequence.size(); ++i) {
    if (!rules.cutsBetween(pass, sequence[i], sequence[i + 1])) continue;
    peptides.push_back(sequence.substr(start, i + 1 - start));
    start = i + 1;
  }
  peptides.push_back(sequence.substr(start));
  return peptides;
}

// The enzymes of the shipped file against an independent digestion of real
// yeast proteins: python's regular expressions, written from the enzymes'
// published rules.
TEST(CleavageRules, ShippedEnzymesDigestYeastProteinsAsTheirRulesSay) {
  const char* data = std::getenv("TOLVEX_SHARED_DATA");
  std::string fasta = data ? std::string(data) + "/yeast/small-yeast.fasta" : "";
  if (fasta.empty() || !std::filesystem::exists(fasta)) GTEST_SKIP() << "shared test data not found: " << fasta;
  if (!io_test::havePython()) GTEST_SKIP() << "python3 not available";

  io_test::TempFolder folder;
  // The patterns match positions, not residues, so splitting loses no letter: a look-behind stands
  // for a C-terminal cut, a look-ahead for an N-terminal one. The steps of LysC+AspN follow the
  // order of the passes, N-terminal rule first.
  ASSERT_TRUE(io_test::runPython(folder, R"(import re
rules = [('Trypsin', 0, r'(?<=[KR])(?!P)'), ('semiTrypsin', 0, r'(?<=[KR])(?!P)'),
         ('Lys-C', 0, r'(?<=K)(?!P)'), ('Asp-N', 0, r'(?=[BD])'), ('Formic_acid', 0, r'(?<=[BD])|(?=[BD])'),
         ('LysC+AspN', 0, r'(?=D)'), ('LysC+AspN', 1, r'(?<=K)(?!P)')]
proteins, name = {}, None
for line in open(')" + fasta + R"('):
    line = line.strip()
    if line.startswith('>'):
        name = line[1:].split()[0]
        proteins[name] = ''
    elif name:
        proteins[name] += line
with open('expected.txt', 'w') as out:
    for name in list(proteins)[:6]:
        for enzyme, step, pattern in rules:
            peptides = [p for p in re.split(pattern, proteins[name]) if p]
            out.write('%s\t%d\t%s\t%s\t%s\n' % (enzyme, step, name, proteins[name], ' '.join(peptides)))
)"));

  vx_enzymes_file file(test_support::sourceDir() + "/config/enzymes", nullptr);
  ASSERT_TRUE(file.isOk()) << file.lastErrorText();
  // Added to the enzymes read from the file so that the loop can find it by name like the others.
  // It becomes the last entry, which the index of "None" further down relies on.
  file.addEnzyme(makeEnzyme("LysC+AspN", {{vx_enzyme::kCterm, "K", "P"}, {vx_enzyme::kNterm, "D", ""}}, true));

  std::ifstream expected(folder.path() + "/expected.txt");
  std::string line;
  int compared = 0;
  while (std::getline(expected, line)) {
    std::istringstream fields(line);
    std::string enzymeName, protein, sequence, peptidesText;
    int pass = 0;
    // The name is read up to the tab; the next three fields hold no spaces and can be read as
    // words.
    std::getline(fields, enzymeName, '\t');
    fields >> pass >> protein >> sequence;
    // Skips the tab before the peptides, which are separated by spaces and so need the rest of the
    // line.
    fields.ignore(1);
    std::getline(fields, peptidesText);
    std::vector<std::string> peptides;
    std::istringstream words(peptidesText);
    for (std::string p; words >> p;) peptides.push_back(p);

    const vx_enzyme* enzyme = file.getEnzymeByName(enzymeName);
    ASSERT_NE(enzyme, nullptr) << enzymeName;
    cleavage_rules rules;
    rules.fillFromEnzyme(*enzyme);
    EXPECT_EQ(digest(rules, pass, sequence), peptides) << enzymeName << " pass " << pass << " of " << protein;
    ++compared;
  }
  // Six proteins times seven rules, 42 lines. Without this check an empty or short file of
  // expectations would pass unnoticed.
  EXPECT_EQ(compared, 6 * 7);

  // Semi-specific trypsin cuts where trypsin does, and says so.
  cleavage_rules semi;
  semi.fillFromEnzyme(*file.getEnzymeByName("semiTrypsin"));
  EXPECT_TRUE(semi.isSemiSpecific());
  // No enzyme: no rule, so no cut anywhere; every sub-sequence is a candidate.
  cleavage_rules none;
  // The last index is the LysC+AspN added above, so the file's own last enzyme, "None", is at the
  // count less 2.
  none.fillFromEnzyme(*file.getEnzyme(file.countEnzymes() - 2));
  EXPECT_STREQ(none.title(), "None");
  EXPECT_EQ(none.countNtermRules() + none.countCtermRules(), 0);
  EXPECT_EQ(digest(none, 0, "MKRDAKPL"), std::vector<std::string>{"MKRDAKPL"});
}

}  // namespace
}  // namespace vendrax
