// What a node still says of a match beyond its place, held to the master's
// entries and to the request: every protein of a match with a codon change
// is its own entry's peptide there, the missed cleavages stay within the
// request's allowance, a protein's count within the query's candidates.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/seqdb/genetic_code.h"
#include "common/seqdb/seq_iter.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/run/node_record_checks.h"
#include "tests/nph_tolvex/engine/context_test_support.h"
#include "tests/nph_tolvex/engine/pmf_test_support.h"
#include "tests/nph_tolvex/run/fake_match_rules.h"
#include "tests/nph_tolvex/run/node_record_fixtures.h"

namespace vendrax {
namespace {

using testing_support::kQueries;
using testing_support::kShare;
using testing_support::masterDatabase;
using testing_support::soundHit;
using testing_support::codonMatch;
using testing_support::formCodonVariants;
using testing_support::soundMatch;

// Expects the check's answer: empty, or holding the reason.
void expectAnswer(const std::string& why, const char* reason) {
  if (*reason == 0) EXPECT_EQ(why, "");
  else EXPECT_NE(why.find(reason), std::string::npos) << why;
}

// A match read with a corrected sequencing error names, beside the entry
// it was found in, more proteins: each must hold the peptide at its place
// as the master reads its own entry there, its flanks those of the form
// the master finds.
TEST(NodeRecordBounds, EveryProteinOfACodonChangeMatchIsItsOwnEntrys) {
  test::compressed_database db;
  // Frame 1 of N1 and N4 reads MKNGFQTGSASKR, with the A of NGFQTGSASK in
  // GCG; of N2 thirteen P; of N3 MKNGFQTGSESKR.
  const std::string n1 = "ATGAAAAATGGCTTTCAAACCGGCAGCGCGAGCAAACGC";
  ASSERT_TRUE(db.prepareText(">N1 a\n" + n1 + "\n>N2 b\n" + std::string(39, 'C') +
                                 "\n>N3 c\nATGAAAAATGGCTTTCAAACCGGCAGCGAGAGCAAACGC\n>N4 d\n" + n1 + "\n",
                             kNucleicAcid));
  seq_iter iterator;
  ASSERT_TRUE(iterator.open(db.args()));
  seq_iter_master_entries entries(iterator, true, 0, [] { return genetic_code_table::kStandardCode; });
  struct protein {
    const char* name;
    std::function<void(peptide_match&)> change;
    const char* reason;  // empty: taken
  };
  const auto second = [](std::int32_t entry, const char* accession, std::int32_t start, char before, char after) {
    return [=](peptide_match& m) {
      m.proteins.push_back({.entry = entry, .frame = 1, .start = start, .end = start + 9, .count = 1,
                            .accession = accession, .before = before, .after = after});
    };
  };
  const protein cases[] = {
      {"a second protein of thirteen P", second(1, "N2", 1, 'P', 'P'), "is not the entry's residues 1 to 10"},
      {"a second protein that holds the peptide", second(2, "N3", 2, 'K', 'R'), ""},
      {"the same with other flanks", second(2, "N3", 2, 'M', 'R'), "other flanking residues than the entry"},
      {"a second protein of the same change", second(3, "N4", 2, 'K', 'R'), ""},
      {"the same with other flanks", second(3, "N4", 2, 'K', 'A'), "is not the entry's residues 2 to 11"},
      {"the first protein with other flanks", [](peptide_match& m) { m.proteins[0].after = 'K'; },
       "other flanking residues than the master's form"},
      {"the change not named where it was found", [](peptide_match& m) {
         m.codon = {};
         m.mods.positions[8] = 0;
       }, "is not the entry's residues 2 to 11"},
  };
  for (const protein& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::fake_match_rules search;
    formCodonVariants(search);
    peptide_match match = codonMatch();
    match.codon = {.kind = 0,
                   .codons = "AATGGCTTTCAAACCGGCAGCGCGAGCAAACGC",
                   .nucleotides = "AATGGCTTTCAAACCGGCAGCGAGAGCAAACGC"};
    c.change(match);
    node_record_checks checks(entries, entry_bounds{0, 3}, search.rules());
    expectAnswer(checks.peptideMatch(match, 1, false, search.masses), c.reason);
  }
}

// A node's count of missed cleavages is its word only within what the
// search allows: the request's allowance, none without an enzyme; a
// fingerprint's match state says whether it counts any. The peptide is
// NGKEVAK of entry 7, whose tryptic digest misses one cleavage.
TEST(NodeRecordBounds, MissedCleavagesStayWithinTheRequestsAllowance) {
  struct counted {
    const char* name;
    int mode;
    int missed;
    int matched;  // the protein record's match state
    const char* reason;
  };
  const counted cases[] = {
      {"one of one", query_list::kEnzyme, 1, 1, ""},
      {"seven of one", query_list::kEnzyme, 7, 1, "7 missed cleavages, where the search allows 1"},
      {"one without an enzyme", query_list::kNoEnzyme, 1, 1, "1 missed cleavages, where the search allows 0"},
      {"one marked as none", query_list::kEnzyme, 1, 2, "a match state of 2 with 1 missed cleavages"},
  };
  testing_support::fake_master_entries database = masterDatabase();
  const cleavage_rules trypsin = test::trypsin();
  for (const counted& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::fake_match_rules search;
    search.plan.mode = c.mode;
    if (c.mode == query_list::kEnzyme) search.plan.enzyme = &trypsin;
    search.plan.missedCleavages = 1;
    node_record_checks checks(database, kShare, search.rules());
    peptide_match match = soundMatch();
    match.sequence = "NGKEVAK";
    match.entryIndex = 7;
    match.peptideStart = 1;
    match.mods.init(7, false);
    match.proteins[0] = {.entry = 7, .start = 1, .end = 7, .count = 1, .accession = "YNGKEVAK", .before = 'K', .after = 'R'};
    match.missedCleavages = c.missed;
    if (c.matched == 1) expectAnswer(checks.peptideMatch(match, 1, false, search.masses), c.reason);
    protein_hit hit = soundHit();
    hit.entry = 7;
    hit.touch(1).start = 1;
    hit.touch(1).end = 7;
    hit.touch(1).mods.init(7, false);
    hit.touch(1).missedCleavages = c.missed;
    hit.touch(1).matched = c.matched;
    const mass_component* components[] = {&search.masses};
    expectAnswer(checks.proteinHit(hit, false, components), c.reason);
  }
}

// A protein's count for a query is of its entry's candidates compared with
// the query, each also among the query's candidates the node counted.
TEST(NodeRecordBounds, AProteinsCountIsNoMoreThanItsQuerysCandidates) {
  testing_support::fake_match_rules search;
  testing_support::fake_master_entries database = masterDatabase();
  for (std::int32_t count : {1, 77}) {
    SCOPED_TRACE(count);
    result_set set;
    set.init({&search.plan, kQueries});
    std::vector<peptide_match> kept{soundMatch()};
    kept[0].proteins[0].count = count;
    ASSERT_TRUE(set.peptides().restore(1, kept, true, false));
    set.restoreCompared(1, 1);
    node_record_checks checks(database, kShare, search.rules());
    expectAnswer(checks.peptideMatches(set, false, search.masses),
                 count == 1 ? "" : "has a count of 77 for query 1, which it compared with 1 candidates");
  }
}

}  // namespace
}  // namespace vendrax
