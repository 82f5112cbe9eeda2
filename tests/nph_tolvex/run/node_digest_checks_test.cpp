// What the master takes of a node's peptide places: every place is one the
// search's digest gives, with a count of missed cleavages the digest gives
// it there, for each kind of enzyme the enzymes file defines (specific,
// semi-specific, several rules together or independent, none), the
// error-tolerant pass's relaxed enzyme and the fingerprint mode. The entry
// is YLR043C of the shared yeast database: a node that holds the secret
// answers KLDVDELGDVAQ (after Y, before K) for the tryptic LDVDELGDVAQK,
// its place, flanks, accession and mass all the entry's.
#include <gtest/gtest.h>

#include <string>

#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/run/node_record_checks.h"
#include "quorlib/chemistry/vx_enzymes_file.h"
#include "tests/common/seq_test_support.h"
#include "tests/nph_tolvex/run/fake_master_entries.h"
#include "tests/nph_tolvex/run/fake_match_rules.h"

namespace vendrax {
namespace {

constexpr std::int32_t kEntry = 5;
const entry_bounds kWhole{0, 9};

// The enzymes of the tests, in the enzymes file's form: its own Trypsin and
// semiTrypsin, and trypsin's rule with Asp-N's, together and independent.
constexpr const char* kEnzymes =
    "Title:Trypsin\nCleavage:KR\nRestrict:P\nCterm\n*\n"
    "Title:semiTrypsin\nCleavage:KR\nRestrict:P\nCterm\nSemiSpecific:1\n*\n"
    "Title:Trypsin+AspN\nCleavage[0]:KR\nRestrict[0]:P\nCterm[0]\nCleavage[1]:BD\nNterm[1]\n*\n"
    "Title:Trypsin|AspN\nCleavage[0]:KR\nRestrict[0]:P\nCterm[0]\nCleavage[1]:BD\nNterm[1]\nIndependent:1\n*\n";

// YLR043C as the shared yeast database holds it; empty when absent.
std::string ylr043c() {
  const std::string path = seq_test::sharedDataFile("yeast/small-yeast.fasta");
  if (path.empty()) return {};
  for (const seq_test::fasta_entry& e : seq_test::readFasta(path))
    if (seq_test::firstWord(e.title) == "YLR043C") return e.residues;
  return {};
}

// The node's match of the peptide at first to last of the entry, with its
// count of missed cleavages, and the entry's own flanks.
peptide_match placed(const std::string& residues, int first, int last, int missed) {
  peptide_match match;
  match.sequence = residues.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
  match.entryIndex = kEntry;
  match.peptideStart = first;
  match.missedCleavages = missed;
  match.score = 20;
  match.mods.init(static_cast<int>(match.sequence.size()), false);
  protein_ref ref;
  ref.entry = kEntry;
  ref.start = first;
  ref.end = last;
  ref.before = first > 0 ? residues[static_cast<std::size_t>(first) - 1] : '-';
  ref.after = last + 1 < static_cast<int>(residues.size()) ? residues[static_cast<std::size_t>(last) + 1] : '-';
  ref.count = 1;
  ref.accession = "YLR043C";
  match.proteins.push_back(ref);
  return match;
}

struct digest_case {
  const char* name;
  const char* enzyme;  // null: none
  int mode;
  int stage;
  bool semiSpecific;  // as the driver sets it: the enzyme's flag, or the second pass
  int allowed;        // missed cleavages
  int first, last, missed;
  const char* reason;  // empty: taken
};

const char* const kNotGiven = "is none the search's digest";
const char* const kOtherCount = "missed cleavages, which the search's digest";

const digest_case kCases[] = {
    // The forgery of the issue, and the tryptic peptide it stands for.
    {"tryptic LDVDELGDVAQK", "Trypsin", query_list::kEnzyme, 0, false, 0, 54, 65, 0, ""},
    {"KLDVDELGDVAQ for it", "Trypsin", query_list::kEnzyme, 0, false, 0, 53, 64, 0, kNotGiven},
    {"KLDVDELGDVAQ, one missed", "Trypsin", query_list::kEnzyme, 0, false, 1, 53, 64, 1, kNotGiven},
    // Missed cleavages counted as the digest counts them.
    {"one missed cleavage", "Trypsin", query_list::kEnzyme, 0, false, 1, 54, 78, 1, ""},
    {"one missed, claimed none", "Trypsin", query_list::kEnzyme, 0, false, 1, 54, 78, 0, kOtherCount},
    {"none missed, claimed one", "Trypsin", query_list::kEnzyme, 0, false, 1, 54, 65, 1, kOtherCount},
    {"after the initiator methionine", "Trypsin", query_list::kEnzyme, 0, false, 0, 1, 5, 0, ""},
    {"with the initiator methionine", "Trypsin", query_list::kEnzyme, 0, false, 0, 0, 5, 0, ""},
    // Semi-specific: one end may be any.
    {"semi: cleaved start", "semiTrypsin", query_list::kEnzyme, 0, true, 0, 54, 64, 0, ""},
    {"semi: cleaved end", "semiTrypsin", query_list::kEnzyme, 0, true, 0, 55, 65, 0, ""},
    {"semi: neither end", "semiTrypsin", query_list::kEnzyme, 0, true, 0, 53, 64, 0, kNotGiven},
    {"specific: cleaved end only", "Trypsin", query_list::kEnzyme, 0, false, 0, 55, 65, 0, kNotGiven},
    // The error-tolerant pass: the enzyme semi-specific, one more missed
    // cleavage.
    {"second pass: semi with one more", "Trypsin", query_list::kEnzyme, 1, true, 1, 55, 78, 1, ""},
    {"second pass: neither end", "Trypsin", query_list::kEnzyme, 1, true, 1, 53, 64, 0, kNotGiven},
    // Two rules together: a peptide from an Asp-N cut to a trypsin one,
    // past two more Asp-N sites; applied one at a time, no pass gives it.
    {"rules together", "Trypsin+AspN", query_list::kEnzyme, 0, false, 2, 55, 65, 2, ""},
    {"rules together, too few allowed", "Trypsin+AspN", query_list::kEnzyme, 0, false, 1, 55, 65, 2,
     "2 missed cleavages, where the search allows 1"},
    {"independent rules: mixed ends", "Trypsin|AspN", query_list::kEnzyme, 0, false, 2, 55, 65, 2, kNotGiven},
    {"independent rules: trypsin's pass", "Trypsin|AspN", query_list::kEnzyme, 0, false, 0, 54, 65, 0, ""},
    {"independent rules: Asp-N's pass", "Trypsin|AspN", query_list::kEnzyme, 0, false, 0, 57, 60, 0, ""},
    // The fingerprint mode's sites of both passes.
    {"fingerprint mode", "Trypsin", query_list::kPmfMixture, 0, false, 0, 54, 65, 0, ""},
    {"fingerprint mode: no cut", "Trypsin", query_list::kPmfMixture, 0, false, 0, 53, 64, 0, kNotGiven},
    // Without an enzyme every place, none missed.
    {"no enzyme", nullptr, query_list::kNoEnzyme, 0, false, 0, 53, 64, 0, ""},
    {"no enzyme, one missed", nullptr, query_list::kNoEnzyme, 0, false, 0, 53, 64, 1,
     "1 missed cleavages, where the search allows 0"},
};

void expectAnswer(const std::string& why, const char* reason) {
  if (*reason == 0) EXPECT_EQ(why, "");
  else EXPECT_NE(why.find(reason), std::string::npos) << why;
}

TEST(NodeDigestChecks, EveryPeptidePlaceIsOneTheSearchsDigestGives) {
  const std::string residues = ylr043c();
  if (residues.empty()) GTEST_SKIP() << "no shared yeast data";
  vx_enzymes_file file;
  ASSERT_TRUE(file.readFromText(kEnzymes));
  testing_support::fake_master_entries database({{kEntry, {"YLR043C", residues}}});
  for (const digest_case& c : kCases) {
    SCOPED_TRACE(c.name);
    cleavage_rules enzyme;
    testing_support::fake_match_rules search;
    if (c.enzyme != nullptr) {
      const vx_enzyme* defined = file.getEnzymeByName(c.enzyme);
      ASSERT_NE(defined, nullptr);
      enzyme.fillFromEnzyme(*defined);
      search.plan.enzyme = &enzyme;
    }
    search.plan.mode = c.mode;
    search.plan.stage = c.stage;
    search.plan.semiSpecific = c.semiSpecific;
    search.plan.missedCleavages = c.allowed;
    node_record_checks checks(database, kWhole, search.rules());
    peptide_match match = placed(residues, c.first, c.last, c.missed);
    expectAnswer(checks.peptideMatch(match, 1, false, search.masses), c.reason);
    // A protein record's match at the place, as a fingerprint keeps it.
    protein_hit hit(3);
    hit.entry = kEntry;
    protein_hit_query& slot = hit.touch(1);
    slot.matched = matchStateFor(c.missed);
    slot.missedCleavages = c.missed;
    slot.start = c.first;
    slot.end = c.last;
    slot.count = 1;
    slot.mods.init(c.last - c.first + 1, false);
    const mass_component* components[] = {&search.masses};
    expectAnswer(checks.proteinHit(hit, false, components), c.reason);
  }
}

// A peptide found in several entries names each: every one of its places
// is held to the digest, not only the first.
TEST(NodeDigestChecks, EachProteinOfAMatchIsHeldToTheDigest) {
  vx_enzymes_file file;
  ASSERT_TRUE(file.readFromText(kEnzymes));
  cleavage_rules trypsin;
  trypsin.fillFromEnzyme(*file.getEnzymeByName("Trypsin"));
  testing_support::fake_match_rules search;
  search.plan.enzyme = &trypsin;
  // GEPTIDEK after a cut in entry 1, after Y (no cut) in entry 2.
  testing_support::fake_master_entries database({{1, {"E1", "AKGEPTIDEKA"}}, {2, {"E2", "AYGEPTIDEKA"}}});
  node_record_checks checks(database, kWhole, search.rules());
  peptide_match match = placed("AKGEPTIDEKA", 2, 9, 0);
  match.entryIndex = 1;
  match.proteins[0].entry = 1;
  match.proteins[0].accession = "E1";
  EXPECT_EQ(checks.peptideMatch(match, 1, false, search.masses), "");
  protein_ref other = match.proteins[0];
  other.entry = 2;
  other.accession = "E2";
  other.before = 'Y';
  match.proteins.push_back(other);
  expectAnswer(checks.peptideMatch(match, 1, false, search.masses),
               "at 2 to 9 of entry 2 is none the search's digest by Trypsin gives there");
}

}  // namespace
}  // namespace vendrax
