// What the master takes of a node's records: every field bounded and every
// protein held to the master's own database, the checks one by one (a whole
// result exchange: node_record_exchange_test.cpp).
#include "nph_tolvex/run/node_record_checks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/seqdb/genetic_code.h"
#include "common/seqdb/seq_db_files.h"
#include "common/seqdb/seq_iter.h"
#include "tests/nph_tolvex/engine/context_test_support.h"
#include "tests/nph_tolvex/run/fake_master_entries.h"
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

// A NaN compares false with every number, so a field that is only tested for being too low or too
// high would let it through. The cases below put it into scores, masses and expected matches for
// that reason, next to infinities and huge finite values, which other conditions have to catch.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NGKEVAK of entry 7 with an error-tolerant site at the place (from 1).
peptide_match errorTolerantMatch(int place) {
  // Builds on soundMatch and then replaces everything that ties the match to its place: sequence,
  // entry, start, modification positions and protein. Entry 7 reads KNGKEVAKR, so NGKEVAK lies at
  // 1 to 7, counted from 0, with K before it and R after it.
  peptide_match match = soundMatch();
  match.sequence = "NGKEVAK";
  match.entryIndex = 7;
  match.peptideStart = 1;
  match.mods.init(7, false);
  // The positions have a slot for each terminus around the residues: 0 is the N-terminus, 1 to 7
  // are the residues of NGKEVAK and 8 is the C-terminus. Place 4 is therefore its E, place 1 its
  // N, and place 8 marks the C-terminus.
  match.mods.positions[static_cast<std::size_t>(place)] = mod_position_strings::kUnsuspectedSite;
  // Which error-tolerant modification the marked site holds: 0 is Glu->Pro (E), 1 is Amidated
  // (Protein C-term), and 2 names none in the tests' search.
  match.mods.errorTolerantEntry = 0;
  match.proteins[0] = {.entry = 7, .start = 1, .end = 7, .count = 1, .accession = "YNGKEVAK", .before = 'K', .after = 'R'};
  return match;
}

// KNGFQTGSASK of entry 3, after its initiator methionine.
peptide_match proteinStartMatch() {
  // The entry stays that of soundMatch, entry 3, which reads MKNGFQTGSASKR; only the start moves,
  // from 2 to 1. The M before the peptide is residue 0, so the peptide counts as the protein's
  // start although its own start is not 0.
  peptide_match match = soundMatch();
  match.sequence = "KNGFQTGSASK";
  match.peptideStart = 1;
  match.mods.init(11, false);
  match.proteins[0] = {.entry = 3, .start = 1, .end = 11, .count = 1, .accession = "YMR235C", .before = 'M', .after = 'R'};
  return match;
}

// NGKEVAKR, the end of entry 7, amidated there by the error-tolerant pass.
peptide_match proteinEndMatch() {
  // Taken for its entry and start only. The positions are set up again below for eight residues
  // and the site goes to the C-terminus instead of place 1, so the argument does not matter to the
  // result.
  peptide_match match = errorTolerantMatch(1);
  match.sequence = "NGKEVAKR";
  match.mods.init(8, false);
  // With eight residues the C-terminus has slot 9, one past the last residue. The peptide ends at
  // residue 8, the last of the entry, hence the '-' for the residue after it; a modification of
  // the protein's C-terminus may sit only there.
  match.mods.positions[9] = mod_position_strings::kUnsuspectedSite;
  match.mods.errorTolerantEntry = 1;
  match.proteins[0] = {.entry = 7, .start = 1, .end = 8, .count = 1, .accession = "YNGKEVAK", .before = 'K', .after = '-'};
  return match;
}

// Query 1's window (Da).
void window(testing_support::fake_match_rules& search, double lower, double upper) {
  // Masses and windows are kept in fixed point, 65536 units to the dalton, so the bounds go
  // through fixedDa. Query 1 must still be in the list when this is called, as the pointer is used
  // directly.
  search.queries.queryAt(1)->lowerWindow = testing_support::fixedDa(lower);
  search.queries.queryAt(1)->upperWindow = testing_support::fixedDa(upper);
}

// The same checks object judges a protein record and then a match that names the same protein
// twice. All three uses are of entry 3, and the database must count one read for them, so the
// entry is kept between calls. The count is tested before the ambiguous match below, which needs
// entry 4 as well.
TEST(NodeRecordChecks, SoundRecordsPassAndEachEntryIsReadOnce) {
  testing_support::fake_master_entries database = masterDatabase();
  testing_support::fake_match_rules search;
  node_record_checks checks(database, kShare, search.rules());
  protein_hit hit = soundHit();
  const mass_component* components[] = {&search.masses};
  EXPECT_EQ(checks.proteinHit(hit, false, components), "");
  peptide_match match = soundMatch();
  match.proteins.push_back(match.proteins.front());
  EXPECT_EQ(checks.peptideMatch(match, 1, false, search.masses), "");
  EXPECT_EQ(database.reads, 1);
  // A residue put in for an ambiguous one of the entry is the entry's.
  peptide_match ambiguous = soundMatch();
  ambiguous.sequence = "AALDEFK";
  ambiguous.entryIndex = 4;
  ambiguous.substitutions.count = 1;
  // Substitution positions count residues from 0, unlike modification places, which count from 1.
  // Position 2 is the L of AALDEFK: the entry holds X there, and the check has to put X back
  // before it compares the peptide with the entry, which reads AAXDEFK.
  ambiguous.substitutions.positions[0] = 2;
  ambiguous.substitutions.replaced[0] = 'X';
  ambiguous.substitutions.putIn[0] = 'L';
  ambiguous.proteins[0] = {.entry = 4, .start = 0, .end = 6, .count = 1, .accession = "YGR157W"};
  EXPECT_EQ(checks.peptideMatch(ambiguous, 1, false, search.masses), "");
}

// One field at a time is spoiled in a record that otherwise passes, so the reason found must come
// from the rule under test. The reason is looked for as a part of the answer, since the answer
// also says which record and query it is about.
TEST(NodeRecordChecks, AProteinRecordOutsideItsEntryOrBoundsIsRefused) {
  struct refused {
    const char* name;
    std::function<void(protein_hit&)> change;
    const char* reason;
  };
  // Entry 3 has 13 residues, numbered 0 to 12, so an end of 13 is the first that must be refused;
  // the ends near the limits of an int are there because a length or index worked out from them
  // could overflow. Query 2's place is checked although the query has no match. A score of 1e300
  // is finite and positive, so only the upper limit can refuse it.
  const refused cases[] = {
      {"end far before the entry", [](protein_hit& h) { h.touch(1).end = -1000000000; }, "peptide place 2 to -1000000000"},
      {"end at the largest int", [](protein_hit& h) { h.touch(1).end = INT32_MAX; }, "peptide place 2 to 2147483647"},
      {"end just past the entry", [](protein_hit& h) { h.touch(1).end = 13; }, "in an entry of 13 residues"},
      {"negative start", [](protein_hit& h) { h.touch(1).start = -1; }, "peptide place -1 to 11"},
      {"an unmatched query's place", [](protein_hit& h) { h.touch(2).end = 40; }, "for query 2"},
      {"frame 7", [](protein_hit& h) { h.frame = 7; }, "it names frame 7 of entry 3"},
      {"a frame in a protein database", [](protein_hit& h) { h.frame = 1; }, "it names frame 1 of entry 3"},
      {"entry outside the share", [](protein_hit& h) { h.entry = 12; }, "it names entry 12, outside its share"},
      {"entry the master lacks", [](protein_hit& h) { h.entry = 5; }, "which the master cannot read"},
      {"score not a number", [](protein_hit& h) { h.scores[3] = kNaN; }, "a score that is not a number"},
      {"mass not a number", [](protein_hit& h) { h.mass = kNaN; }, "mass or score offset"},
      {"ion score infinite", [](protein_hit& h) { h.touch(1).ionScore = INFINITY; }, "a score that is not a number"},
      {"a match's negative ion score", [](protein_hit& h) { h.touch(1).ionScore = -1e300; },
       "for query 1 a negative score"},
      {"a match's ion score above the search's", [](protein_hit& h) { h.touch(1).ionScore = 1e300; },
       "for query 1 a score above 33841, the highest the search gives its query"},
      {"a match's ions beyond its query's peaks", [](protein_hit& h) { h.touch(1).summary.matchedIons = 2000000000; },
       "for query 1 2000000000 matched ions, more than its query's 0 peaks"},
      {"expected matches not a number", [](protein_hit& h) { h.terms(2).expected = kNaN; }, "expected matches"},
      {"match state", [](protein_hit& h) { h.touch(1).matched = 5; }, "a match state of 5"},
      {"negative count", [](protein_hit& h) { h.touch(1).count = -3; }, "a negative count"},
      {"levels within", [](protein_hit& h) { h.levelsWithin = 11; }, "rank summary"},
      {"substitutions", [](protein_hit& h) { h.touch(1).substitutions.count = 9; }, "a substitution count of 9"},
      {"a match's oxidation on N", [](protein_hit& h) { h.touch(1).mods.positions[1] = 1; },
       "for query 1 a modification Oxidation (M) on N at place 1, where it does not apply"},
      {"a match's protein N-terminal acetyl inside the protein", [](protein_hit& h) { h.touch(1).mods.positions[0] = 3; },
       "for query 1 a terminal modification where the protein lets none sit"},
      {"a match's substitution of a residue the entry lacks", [](protein_hit& h) {
         // The match starts at residue 2, so position 2 of the peptide is residue 4 of
         // MKNGFQTGSASKR, an F. The record says the entry holds X there, and that is what gets it
         // refused.
         h.touch(1).substitutions = {.count = 1, .positions = {2}, .replaced = {'X'}, .putIn = {'L'}};
       }, "for query 1 a substitution of a residue the entry does not hold there"},
      {"a match in an empty entry", [](protein_hit& h) {
         // Places are inclusive at both ends, so 0 to 0 claims one residue. Entry 6 has none,
         // which makes even the smallest place one outside the entry.
         h.entry = 6;
         h.touch(1).start = h.touch(1).end = 0;
       }, "for query 1 a match at 0 to 0 in an entry of 0 residues"},
      {"a match's codon change", [](protein_hit& h) { h.touch(1).codon.kind = 0; },
       "for query 1 a codon change in a search that forms no codon variants"},
      {"loss choice",
       [](protein_hit& h) {
         mod_position_strings& mods = h.touch(1).mods;
         mods.init(10, false);
         mods.lossChoices[1] = '\n';
       },
       "neutral loss"},
  };
  testing_support::fake_master_entries database = masterDatabase();
  for (const refused& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::fake_match_rules search;
    // Search and checks are made anew for each case, so nothing kept from one record can affect
    // the next. The database is shared, as the cases only read from it.
    node_record_checks checks(database, kShare, search.rules());
    protein_hit hit = soundHit();
    c.change(hit);
    const mass_component* components[] = {&search.masses};
    const std::string why = checks.proteinHit(hit, false, components);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST(NodeRecordChecks, AMatchThatIsNotTheMastersEntryIsRefused) {
  struct refused {
    const char* name;
    std::function<void(peptide_match&)> change;
    const char* reason;
  };
  // NGFQTGSSAK has the same residues as the entry's NGFQTGSASK with A and S exchanged, so its mass
  // is the same and only a comparison letter by letter can refuse it. The flanks have two rules of
  // their own: W is a residue but not the R the entry has at 12, while a newline is no residue at
  // all.
  const refused cases[] = {
      {"another accession", [](peptide_match& m) { m.proteins[0].accession = "FORGED_YMR235C"; },
       "in entry 3 names the entry otherwise than the master's database"},
      {"another peptide", [](peptide_match& m) { m.sequence = "NGFQTGSSAK"; },
       "its peptide NGFQTGSSAK in entry 3 is not the entry's residues 2 to 11"},
      {"a longer peptide", [](peptide_match& m) { m.sequence = "NGFQTGSASKR"; }, "is not the entry's residues"},
      {"a substitution of another residue", [](peptide_match& m) {
         // Position 7 is residue 2 + 7 = 9 of the entry, an A. Putting the claimed X back gives
         // NGFQTGSXSK, which still differs from NGFQTGSASK, so a substitution cannot hide a
         // residue that the entry does not have.
         m.sequence = "NGFQTGSLSK";
         m.substitutions = {.count = 1, .positions = {7}, .replaced = {'X'}, .putIn = {'L'}};
       }, "is not the entry's residues"},
      {"end beyond the entry", [](peptide_match& m) { m.proteins[0].end = 2000000000; }, "lies at 2 to 2000000000"},
      {"negative start", [](peptide_match& m) { m.proteins[0].start = -1000000000; }, "lies at -1000000000 to 11"},
      {"flanking residue", [](peptide_match& m) { m.proteins[0].after = 'W'; }, "other flanking residues"},
      {"flank no residue", [](peptide_match& m) { m.proteins[0].before = '\n'; }, "no residue before it"},
      {"frame 7", [](peptide_match& m) { m.proteins[0].frame = 7; }, "it names frame 7 of entry 3"},
      {"decoy flag", [](peptide_match& m) { m.proteins[0].decoy = 2; }, "decoy flag 2"},
      {"protein mass", [](peptide_match& m) { m.proteins[0].mass = kNaN; }, "protein mass"},
      {"protein outside the share", [](peptide_match& m) { m.proteins[0].entry = 12; }, "entry 12, outside its share"},
      {"no protein", [](peptide_match& m) { m.proteins.clear(); }, "no protein"},
      {"no peptide", [](peptide_match& m) { m.sequence.clear(); }, "without a peptide"},
      {"other letters", [](peptide_match& m) { m.sequence[3] = '\r'; }, "other than residue letters"},
      {"score", [](peptide_match& m) { m.score = kNaN; }, "a score that is not a number"},
      {"negative score", [](peptide_match& m) { m.score = -1e300; }, "a negative score"},
      {"score above the search's", [](peptide_match& m) { m.score = 1e300; },
       "a score above 33841, the highest the search gives its query"},
      {"negative ions", [](peptide_match& m) { m.matchedIons = -1; }, "a negative count"},
      {"ions beyond the query's peaks", [](peptide_match& m) { m.matchedIons = 2000000000; },
       "2000000000 matched ions, more than its query's 0 peaks"},
      {"substitution outside", [](peptide_match& m) {
         // The peptide has ten residues, positions 0 to 9, so 10 is the first position outside it.
         m.substitutions = {.count = 1, .positions = {10}, .replaced = {'X'}, .putIn = {'L'}};
       }, "a substitution outside its peptide"},
      {"codon change kind", [](peptide_match& m) { m.codon.kind = 9; }, "a codon change kind of 9"},
  };
  testing_support::fake_master_entries database = masterDatabase();
  for (const refused& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::fake_match_rules search;
    node_record_checks checks(database, kShare, search.rules());
    peptide_match match = soundMatch();
    c.change(match);
    const std::string why = checks.peptideMatch(match, 1, false, search.masses);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

// What a match claims beyond its place is held to what the search forms:
// each claim a node may make of its own is refused, naming it.
TEST(NodeRecordChecks, AMatchClaimingWhatTheSearchDoesNotFormIsRefused) {
  // The change is given the search as well as the match, because many of these claims are right or
  // wrong only under certain rules: the window, the pass, the isotope errors allowed or the
  // terminal combinations formed.
  struct refused {
    const char* name;
    std::function<void(peptide_match&, testing_support::fake_match_rules&)> change;
    const char* reason;  // empty: taken
  };
  // Codes on residues and codes on termini are numbered apart. At a terminus, 2 is Acetyl (N-term)
  // and 3 is Acetyl (Protein N-term); on a residue, 1 is Oxidation (M) and 2 is no modification of
  // this search, which is why code 2 passes in slot 0 but is refused on the Q at place 4.
  const refused cases[] = {
      {"a substitution of a plain residue", [](peptide_match& m, auto&) {
         // The substitution gives position 7, counted from 0, while the answer names place 8,
         // counted from 1. A is a definite residue, not an ambiguity letter, so there is nothing
         // to expand.
         m.sequence = "NGFQTGSSSK";
         m.substitutions = {.count = 1, .positions = {7}, .replaced = {'A'}, .putIn = {'S'}};
       }, "a substitution of A at place 8, which the search does not expand"},
      {"a substitution of B by L", [](peptide_match& m, auto&) {
         // B stands for D or N. The peptide keeps its N at that position, so what is refused here
         // is the reading L itself, whatever the peptide holds.
         m.substitutions = {.count = 1, .positions = {0}, .replaced = {'B'}, .putIn = {'L'}};
       }, "a substitution of B at place 1 by L, not one of its readings"},
      {"a codon change in a plain search", [](peptide_match& m, auto&) { m.codon.kind = 0; },
       "a codon change in a search that forms no codon variants"},
      // The mass is the master's sum (NGFQTGSASK: 995.467 Da), whatever
      // the node claims.
      {"a peptide 80 Da off its query, claiming a mass inside", [](peptide_match& m, auto& search) {
         // The claimed 1075.55 is the middle of the window, but the master's own sum of 995.467
         // lies about 77 Da below its lower bound. Judged by the claim, the match would pass.
         window(search, 1072.55, 1078.55);
         m.mass = testing_support::fixedDa(1075.55);
       }, "a calculated mass of 995.467178 outside the tolerance of query 1"},
      {"a peptide inside its query, claiming 40 Da more", [](peptide_match& m, auto& search) {
         // The opposite case: 995.467 lies inside 992.39 to 998.39, so the match is taken although
         // the claimed 1035.467 lies outside. The claim is replaced by the master's sum and is no
         // ground for refusal.
         window(search, 992.39, 998.39);
         m.mass = testing_support::fixedDa(1035.467);
       }, ""},
      {"a peptide one 13C spacing below, allowed", [](peptide_match&, auto& search) {
         // One 13C spacing is about 1.00335 Da, so 995.467 becomes 996.470, which lies between
         // 996.4 and 996.5. Without the isotope error allowed the peptide would miss this narrow
         // window.
         window(search, 996.4, 996.5);
         search.params.isotopeErrors = 1;
       }, ""},
      {"a peptide two 13C spacings below, one allowed", [](peptide_match&, auto& search) {
         // Two spacings give about 997.474, which would fit, but one allowed error reaches only
         // 996.470 and leaves the peptide below 997.4.
         window(search, 997.4, 997.5);
         search.params.isotopeErrors = 1;
       }, "outside the tolerance of query 1"},
      {"an oxidation that would bring it into its query", [](peptide_match& m, auto& search) {
         // An oxidation adds 15.995 Da and would bring 995.467 to 1011.462, inside the window. The
         // site is on an N, so the match is refused for the modification; a mass that fits does
         // not excuse a modification that cannot sit there.
         window(search, 1010, 1012);
         m.mods.positions[1] = 1;
       }, "Oxidation (M) on N at place 1, where it does not apply"},
      {"a query the master does not hold", [](peptide_match&, auto& search) { search.queries.clear(); },
       "a match of query 1, which the master does not hold"},
      {"a decoy protein among the targets", [](peptide_match& m, auto&) { m.proteins[0].decoy = 1; },
       "its peptide NGFQTGSASK in entry 3 is a decoy protein in its target matches"},
      // Modification sites: the codes number the component's modifications.
      {"Oxidation (M) on an asparagine", [](peptide_match& m, auto&) { m.mods.positions[1] = 1; },
       "its peptide match NGFQTGSASK has a modification Oxidation (M) on N at place 1, where it does not apply"},
      {"Acetyl (N-term) on the N-terminus", [](peptide_match& m, auto&) { m.mods.positions[0] = 2; }, ""},
      {"Acetyl (N-term) on the C-terminus", [](peptide_match& m, auto&) { m.mods.positions[11] = 2; },
       "a modification Acetyl (N-term) on the C-terminus, where it does not apply"},
      {"a code beyond the search's", [](peptide_match& m, auto&) { m.mods.positions[4] = 2; },
       "a modification code 2 on Q at place 4, not one of the search's"},
      {"positions shorter than the peptide", [](peptide_match& m, auto&) { m.mods.init(5, false); },
       "modification positions shorter than its peptide"},
      // Error-tolerant sites: only in the error-tolerant pass, where the
      // modification applies.
      {"Glu->Pro (E) on E in the error-tolerant pass", [](peptide_match& m, auto& search) {
         // The helper's match replaces the whole sound match, and stage 1 makes the search the
         // error-tolerant pass. Place 4 of NGKEVAK is its E, the residue Glu->Pro (E) applies to.
         m = errorTolerantMatch(4);
         search.plan.stage = 1;
       }, ""},
      {"Glu->Pro (E) on N in the error-tolerant pass", [](peptide_match& m, auto& search) {
         m = errorTolerantMatch(1);
         search.plan.stage = 1;
       }, "its peptide match NGKEVAK has an error-tolerant Glu->Pro (E) on N at place 1, where it does not apply"},
      {"Glu->Pro (E) on E in the first pass", [](peptide_match& m, auto&) { m = errorTolerantMatch(4); },
       "an error-tolerant Glu->Pro (E) on E at place 4 outside the error-tolerant pass"},
      // A modification of a protein's terminus only where the peptide is
      // one; a terminal variant only of the search's.
      {"Acetyl (Protein N-term) inside its protein", [](peptide_match& m, auto&) { m.mods.positions[0] = 3; },
       "its peptide match NGFQTGSASK has Acetyl (Protein N-term) at a terminus, where none of its proteins lets it sit"},
      {"Acetyl (Protein N-term) after the initiator methionine", [](peptide_match& m, auto&) {
         m = proteinStartMatch();
         m.mods.positions[0] = 3;
       }, ""},
      {"Acetyl (Protein N-term) inside one protein, at the start of another", [](peptide_match& m, auto&) {
         const peptide_match atStart = proteinStartMatch();
         m = atStart;
         m.mods.positions[0] = 3;
         // The protein in which the peptide lies inside, after an R, goes in front of the one
         // whose start it is. One protein that lets the modification sit is enough, and a check
         // that looked only at the first would refuse this match.
         m.proteins.insert(m.proteins.begin(), {.entry = 8, .start = 3, .end = 13, .count = 1,
                                                .accession = "YINSIDE", .before = 'R', .after = 'R'});
       }, ""},
      {"a terminal variant the search does not form", [](peptide_match& m, auto& search) {
         // Takes away the last terminal combination of the component, the one with code 3 at the
         // N-terminus and 0 at the C-terminus. The place in the protein is still right, so the
         // refusal can only come from the list of combinations.
         search.masses.terminalRecords.pop_back();
         m = proteinStartMatch();
         m.mods.positions[0] = 3;
       }, "terminal modification codes 3 and 0, not a combination the search forms"},
      {"Amidated (Protein C-term) at the protein's end", [](peptide_match& m, auto& search) {
         m = proteinEndMatch();
         search.plan.stage = 1;
       }, ""},
      {"Amidated (Protein C-term) inside its protein", [](peptide_match& m, auto& search) {
         // Slot 8 is the C-terminus of the seven-residue peptide, but entry 7 goes on with an R
         // after it, so the peptide's end is not the protein's. With that R included,
         // proteinEndMatch passes.
         m = errorTolerantMatch(8);
         m.mods.errorTolerantEntry = 1;
         search.plan.stage = 1;
       }, "its peptide match NGKEVAK has Amidated (Protein C-term) at a terminus, where none of its proteins lets it sit"},
      {"Glu->Pro (E) on E in a single-pass error-tolerant search", [](peptide_match& m, auto& search) {
         // The stage is left as it was: a search that does its error-tolerant work in a single
         // pass may hold such sites without being in the second pass.
         m = errorTolerantMatch(4);
         search.params.singlePassErrorTolerant = true;
       }, ""},
      {"an error-tolerant site of no modification", [](peptide_match& m, auto& search) {
         m = errorTolerantMatch(4);
         m.mods.errorTolerantEntry = 2;
         search.plan.stage = 1;
       }, "an error-tolerant site on E at place 4 without an error-tolerant modification of the search"},
  };
  testing_support::fake_master_entries database = masterDatabase();
  for (const refused& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::fake_match_rules search;
    peptide_match match = soundMatch();
    // The change comes before the checks are made, as it may alter the search whose rules they are
    // given.
    c.change(match, search);
    node_record_checks checks(database, kShare, search.rules());
    const std::string why = checks.peptideMatch(match, 1, false, search.masses);
    if (*c.reason == 0) EXPECT_EQ(why, "");
    else EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  // A target protein in the decoy list is refused as well.
  testing_support::fake_match_rules search;
  node_record_checks checks(database, kShare, search.rules());
  peptide_match match = soundMatch();
  // The same match passes as a target match, so only the flag for decoy matches makes the
  // difference. The whole text is compared here, not a part of it.
  EXPECT_EQ(checks.peptideMatch(match, 1, true, search.masses), "its peptide NGFQTGSASK in entry 3 is a target protein in its decoy matches");
}

// The calculated mass written is the master's sum of the peptide's residues
// and modifications, whatever the node sent.
TEST(NodeRecordChecks, AMatchsMassIsTheMastersSum) {
  using testing_support::fixedDa;
  using rules = testing_support::fake_match_rules;
  struct summed {
    const char* name;
    std::function<void(peptide_match&, rules&)> change;
    // The expected mass is worked out from the search's own residue masses, so that it agrees to
    // the last fixed-point unit with what the checks sum; the comparison below allows no
    // tolerance.
    std::function<std::int64_t(const rules&)> mass;
  };
  const summed cases[] = {
      {"plain", [](peptide_match&, rules&) {}, [](const rules& r) { return r.plainMass("NGFQTGSASK"); }},
      {"acetylated N-terminus", [](peptide_match& m, rules&) { m.mods.positions[0] = 2; },
       [](const rules& r) {
         // The acetylated terminus takes the place of the plain hydrogen. Both are converted to
         // fixed point before they are subtracted, because the acetyl's mass converted alone could
         // differ by one unit and the comparison is exact.
         return r.plainMass("NGFQTGSASK") + fixedDa(rules::kHydrogen + rules::kAcetyl) - fixedDa(rules::kHydrogen);
       }},
      {"oxidised methionine", [](peptide_match& m, rules&) {
         m.sequence = "MKNGFQTGSASK";
         m.mods.init(12, false);
         m.mods.positions[1] = 1;
         m.proteins[0] = {.entry = 3, .start = 0, .end = 11, .count = 1, .accession = "YMR235C", .before = '-', .after = 'R'};
       }, [](const rules& r) { return r.plainMass("MKNGFQTGSASK") + fixedDa(rules::kOxidation); }},
      {"Glu->Pro (E) in the error-tolerant pass", [](peptide_match& m, rules& r) {
         // The site is the E at place 4, which is read as P: 97.05276 - 129.04259 changes the
         // peptide's mass by -31.98983 Da.
         m = errorTolerantMatch(4);
         r.plan.stage = 1;
       }, [](const rules& r) { return r.plainMass("NGKEVAK") + fixedDa(97.05276 - 129.04259); }},
      {"Amidated (Protein C-term) in the error-tolerant pass", [](peptide_match& m, rules& r) {
         m = proteinEndMatch();
         r.plan.stage = 1;
       }, [](const rules& r) {
         // At the C-terminus the amidation is added to the hydroxyl already there, again as the
         // difference of two converted values.
         return r.plainMass("NGKEVAKR") + fixedDa(rules::kHydroxyl + rules::kAmidation) - fixedDa(rules::kHydroxyl);
       }},
      {"a residue put in for X", [](peptide_match& m, rules&) {
         m.sequence = "AALDEFK";
         m.entryIndex = 4;
         // X has no definite mass to add, so the sum has to use the L put in for it and come out
         // as that of AALDEFK.
         m.substitutions = {.count = 1, .positions = {2}, .replaced = {'X'}, .putIn = {'L'}};
         m.mods.init(7, false);
         m.proteins[0] = {.entry = 4, .start = 0, .end = 6, .count = 1, .accession = "YGR157W", .before = '-', .after = '-'};
       }, [](const rules& r) { return r.plainMass("AALDEFK"); }},
  };
  testing_support::fake_master_entries database = masterDatabase();
  for (const summed& c : cases) {
    SCOPED_TRACE(c.name);
    rules search;
    peptide_match match = soundMatch();
    c.change(match, search);
    // Set after the change so that every case starts from a wrong claim of 5000 Da. The check has
    // to overwrite it in the match it is given, which is why the match is not const.
    match.mass = fixedDa(5000);
    node_record_checks checks(database, kShare, search.rules());
    EXPECT_EQ(checks.peptideMatch(match, 1, false, search.masses), "");
    EXPECT_EQ(match.mass, c.mass(search));
  }
}

// A protein record's match has the master's mass, under the component
// whose mass the node claims when more than one holds it.
TEST(NodeRecordChecks, AProteinRecordsMatchHasTheMastersMass) {
  using testing_support::fixedDa;
  testing_support::fake_master_entries database = masterDatabase();
  testing_support::fake_match_rules light, heavy;
  // Only K differs between the two components. NGFQTGSASK has one K, so its light mass of 995.467
  // becomes 1003.481 under the heavy component.
  heavy.masses.fixedResidue[0]['K'] += fixedDa(8.014199);
  const mass_component* components[] = {&light.masses, &heavy.masses};
  const std::int64_t lightMass = light.plainMass("NGFQTGSASK"), heavyMass = heavy.plainMass("NGFQTGSASK");
  struct claim {
    const char* name;
    std::int64_t claimed;
    std::pair<double, double> window;
    std::int64_t written;  // 0: refused
  };
  // A claim picks a component only if it equals that component's mass and that mass fits the
  // window. 999.9 equals neither and both fit, so the first component listed is taken, although
  // the heavy mass is the nearer one. With a window from 1000 the light mass no longer fits and
  // the heavy one is written in spite of the claim.
  const claim cases[] = {
      {"the light mass", lightMass, {990, 1010}, lightMass},
      {"the heavy mass", heavyMass, {990, 1010}, heavyMass},
      {"a mass of neither", fixedDa(999.9), {990, 1010}, lightMass},
      {"the light mass where only the heavy one fits", lightMass, {1000, 1010}, heavyMass},
      {"a mass inside, of a peptide outside", fixedDa(1075), {1070, 1080}, 0},
  };
  for (const claim& c : cases) {
    SCOPED_TRACE(c.name);
    // The window is set on the light search because its rules are the ones handed to the checks;
    // the heavy search only lends its masses. It has to be set for each case, since both searches
    // are shared by them all.
    light.queries.queryAt(1)->lowerWindow = fixedDa(c.window.first);
    light.queries.queryAt(1)->upperWindow = fixedDa(c.window.second);
    node_record_checks checks(database, kShare, light.rules());
    protein_hit hit = soundHit();
    hit.touch(1).calculatedMass = c.claimed;
    const std::string why = checks.proteinHit(hit, false, components);
    if (c.written == 0) {
      EXPECT_NE(why.find("for query 1 a calculated mass of 995.467178 outside the tolerance of query 1"),
                std::string::npos) << why;
      continue;
    }
    EXPECT_EQ(why, "");
    EXPECT_EQ(hit.query(1).calculatedMass, c.written);
  }
}

// A codon change is one the master forms of its own nucleotide entry at
// the match's place; what is written of it is the master's.
TEST(NodeRecordChecks, ACodonChangeIsOneTheMasterFormsOfItsEntry) {
  test::compressed_database db;
  // Frame 1 reads MKNGFQTGSASKR; the A of NGFQTGSASK is GCG.
  ASSERT_TRUE(db.prepareText(">N1 nucleic\nATGAAAAATGGCTTTCAAACCGGCAGCGCGAGCAAACGC\n", kNucleicAcid));
  seq_iter iterator;
  ASSERT_TRUE(iterator.open(db.args()));
  seq_iter_master_entries entries(iterator, true, 0, [] { return genetic_code_table::kStandardCode; });
  // GCG read as GAG: NGFQTGSESK, the codons from the peptide's first on.
  const std::string codons = "AATGGCTTTCAAACCGGCAGCGCGAGCAAACGC";
  // The bases are grouped from the peptide's N on, so the A at place 8 is the codon at offsets 21
  // to 23, and only offset 22 differs, C in the entry and A as read. The last three bases, CGC,
  // are the R after the peptide.
  const std::string read = "AATGGCTTTCAAACCGGCAGCGAGAGCAAACGC";
  struct claimed {
    const char* name;
    std::function<void(peptide_match&, testing_support::fake_match_rules&)> change;
    const char* reason;  // empty: taken
  };
  // From GCG, one changed base cannot give W, whose only codon TGG differs from it in two. The
  // last case switches semiSpecific off and the search then forms no codon variants at all, so the
  // same sound claim is refused.
  const claimed cases[] = {
      {"one base of GCG changed", [](peptide_match&, auto&) {}, ""},
      {"the strings as far as a window that ends with the peptide", [&](peptide_match& m, auto&) {
         // The ten codons of the peptide take 30 bases, so 28 end inside the last one but well
         // past the changed codon at 21 to 23, and the shorter strings are taken. Cut to 12 bases,
         // as in a later case, they end before the change and are refused.
         m.codon.codons = codons.substr(0, 28);
         m.codon.nucleotides = read.substr(0, 28);
       }, ""},
      {"a residue no single base change gives", [](peptide_match& m, auto&) { m.sequence = "NGFQTGSWSK"; },
       "a codon change that the master does not form of its entry's bases at residues 2 to 11"},
      {"another peptide of another length", [](peptide_match& m, auto&) {
         // The positions are sized for the fifteen residues and the mark is set again, so the
         // match is consistent in itself and is refused for its peptide, which cannot be the
         // entry's ten residues at 2 to 11.
         m.sequence = "WHATEVERWEWANTK";
         m.mods.init(15, false);
         m.mods.positions[8] = mod_position_strings::kUnsuspectedSite;
       }, "is not the entry's residues 2 to 11"},
      {"bases the entry does not hold", [](peptide_match& m, auto&) { m.codon.nucleotides[0] = 'G'; },
       "does not form"},
      {"codons cut short", [&](peptide_match& m, auto&) { m.codon.codons = codons.substr(0, 12); }, "does not form"},
      {"the mark on another residue", [](peptide_match& m, auto&) {
         // Place 8 is the residue the entry's bases change; the mark now sits on the G at place 2,
         // whose codon GGC is the same in both strings.
         m.mods.positions[8] = 0;
         m.mods.positions[2] = mod_position_strings::kUnsuspectedSite;
       }, "does not form"},
      {"a base dropped, in a search with an enzyme", [](peptide_match& m, auto&) { m.codon.kind = 1; },
       "a codon change of kind 1 in a search that changes only one base of a codon"},
      {"a search that forms no codon variants", [](peptide_match&, auto& search) { search.plan.semiSpecific = false; },
       "a codon change in a search that forms no codon variants"},
  };
  for (const claimed& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::fake_match_rules search;
    formCodonVariants(search);
    peptide_match match = codonMatch();
    // The mass change of 77 is wrong on purpose: a match that is taken must come back with the
    // master's value in its place.
    match.codon = {.kind = 0, .massChange = 77, .codons = codons, .nucleotides = read};
    c.change(match, search);
    const std::string sent = match.codon.codons;
    node_record_checks checks(entries, entry_bounds{0, 0}, search.rules());
    const std::string why = checks.peptideMatch(match, 1, false, search.masses);
    if (*c.reason != 0) {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      continue;
    }
    EXPECT_EQ(why, "");
    // The change is the entry's residue less the one read, A less E, 71.03711 - 129.04259 =
    // -58.00548 Da. The codon string stays as it was sent, also when it was the shortened one.
    EXPECT_EQ(match.codon.massChange, search.masses.fixedResidue[0]['A'] - search.masses.fixedResidue[0]['E']);
    EXPECT_EQ(match.codon.codons, sent);
  }
}

// The search marks a codon change's residue in place of a variable
// modification it put there: a node's mass that holds one is taken where
// the changed residue is one the modification holds, and any other is
// refused. Frame 1 reads MKNGFQTGSASKR with T as ACG, which one base
// changes to ATG (M) or AAG (K); Oxidation (M) is the search's.
TEST(NodeRecordChecks, ACodonChangesResidueMayHoldAVariableModification) {
  test::compressed_database db;
  ASSERT_TRUE(db.prepareText(">N1 nucleic\nATGAAAAATGGCTTTCAAACGGGCAGCGCGAGCAAACGC\n", kNucleicAcid));
  seq_iter iterator;
  ASSERT_TRUE(iterator.open(db.args()));
  seq_iter_master_entries entries(iterator, true, 0, [] { return genetic_code_table::kStandardCode; });
  const std::string codons = "AATGGCTTTCAAACGGGCAGCGCGAGCAAACGC";
  constexpr double kOxidation = testing_support::fake_match_rules::kOxidation;
  const struct {
    const char* name;
    const char* peptide;
    const char* read;
    double delta;  // Da beyond the peptide's plain mass
    bool taken;
  } cases[] = {
      {"M plain", "NGFQMGSASK", "AATGGCTTTCAAATGGGCAGCGCGAGCAAACGC", 0, true},
      {"M oxidised", "NGFQMGSASK", "AATGGCTTTCAAATGGGCAGCGCGAGCAAACGC", kOxidation, true},
      {"M with a delta no modification gives", "NGFQMGSASK", "AATGGCTTTCAAATGGGCAGCGCGAGCAAACGC", 42.010565, false},
      {"K with oxidation's delta", "NGFQKGSASK", "AATGGCTTTCAAAAGGGCAGCGCGAGCAAACGC", kOxidation, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Serves only to work out the claimed mass, which must be known before the search under test
    // can be made, as that takes its window when it is constructed.
    testing_support::fake_match_rules plain;
    const std::int64_t mass = plain.plainMass(c.peptide) + testing_support::fixedDa(c.delta);
    const double daltons = static_cast<double>(mass) / 65536.0;
    // Query 1's window is half a dalton to each side of the claimed mass. A delta the master does
    // not accept leaves its own sum some 16 or 42 Da below the window, and so both refusals speak
    // of the tolerance.
    testing_support::fake_match_rules search({{daltons - 0.5, daltons + 0.5}});
    formCodonVariants(search);
    peptide_match match = codonMatch();
    match.sequence = c.peptide;
    // codonMatch marks place 8, the residue changed in the other tests. That mark is cleared and
    // set at place 5, since a mark on a residue that did not change would be refused for itself.
    match.mods.positions[8] = 0;
    match.mods.positions[5] = mod_position_strings::kUnsuspectedSite;
    match.codon = {.kind = 0, .codons = codons, .nucleotides = c.read};
    match.mass = mass;
    node_record_checks checks(entries, entry_bounds{0, 0}, search.rules());
    const std::string why = checks.peptideMatch(match, 1, false, search.masses);
    if (!c.taken) {
      EXPECT_NE(why.find("outside the tolerance of query 1"), std::string::npos) << why;
      continue;
    }
    EXPECT_EQ(why, "");
    // For the oxidised M the mass written back keeps the modification's delta, although no code in
    // the positions shows it.
    EXPECT_EQ(match.mass, mass);
  }
}

// The mass of a protein is the master's, whatever the node sent.
TEST(NodeRecordChecks, AProteinsMassIsTheMasters) {
  testing_support::fake_master_entries database({{3, {"YK", "AAK"}}});
  testing_support::fake_match_rules search;
  node_record_checks checks(database, kShare, search.rules());
  // The residues A, A and K with a hydrogen and a hydroxyl for the ends: 142.07422 + 128.09496 +
  // 18.010565 = 288.179745 Da. The fixed-point values are rounded, hence the tolerance below.
  const double mass = 2 * 71.03711 + 128.09496 + 1.007825 + 17.00274;
  protein_hit hit = soundHit();
  hit.mass = 99999;
  // The sound record's place runs from 2 to 11, beyond this entry of three residues. Ending it at
  // 2 leaves the single K, so the record passes and the mass is what is tested.
  hit.touch(1).end = 2;
  const mass_component* components[] = {&search.masses};
  EXPECT_EQ(checks.proteinHit(hit, false, components), "");
  EXPECT_NEAR(hit.mass, mass, 1e-4);
  peptide_match match = soundMatch();
  match.sequence = "AAK";
  match.proteins[0] = {.entry = 3, .mass = 12345, .start = 0, .end = 2, .count = 1, .accession = "YK"};
  EXPECT_EQ(checks.peptideMatch(match, 1, false, search.masses), "");
  EXPECT_NEAR(match.proteins[0].mass, mass, 1e-4);
}

// A translated database's entry is its frame's translation: a match is held
// to the residues of its frame, read from the master's own database.
TEST(NodeRecordChecks, ATranslatedMatchIsHeldToItsFramesTranslation) {
  test::compressed_database db;
  // Frame 1 reads MKNGFQTGSASKR.
  ASSERT_TRUE(db.prepareText(">N1 nucleic\nATGAAAAATGGCTTTCAAACCGGCAGCGCGAGCAAACGC\n", kNucleicAcid));
  seq_iter iterator;
  ASSERT_TRUE(iterator.open(db.args()));
  seq_iter_master_entries entries(iterator, true, 0, [] { return genetic_code_table::kStandardCode; });
  struct translated {
    const char* name;
    std::function<void(peptide_match&)> change;
    const char* reason;  // empty: taken
  };
  // The wrong frame is refused for its residues and not for its number: frame 2 is a valid frame
  // of a nucleotide entry, but it translates to something else at 2 to 11. The wrong flank M is
  // the entry's residue 0, while the one before the peptide is the K at 1.
  const translated cases[] = {
      {"the frame's residues", [](peptide_match&) {}, ""},
      {"another peptide", [](peptide_match& m) { m.sequence = "NGFQTGSSAK"; }, "is not the entry's residues 2 to 11"},
      {"another frame", [](peptide_match& m) { m.proteins[0].frame = 2; }, "is not the entry's residues 2 to 11"},
      {"other flanks", [](peptide_match& m) { m.proteins[0].before = 'M'; }, "other flanking residues"},
  };
  for (const translated& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::fake_match_rules search;
    node_record_checks checks(entries, entry_bounds{0, 0}, search.rules());
    peptide_match match = soundMatch();
    // The database has one entry, number 0, and its frame 1 reads the same residues as entry 3 of
    // the protein tests. The peptide, place and flanks of soundMatch can therefore stay; only
    // entry, frame and accession have to be set, before the case makes its change.
    match.entryIndex = 0;
    match.proteins[0].entry = 0;
    match.proteins[0].frame = 1;
    match.proteins[0].accession = "N1";
    c.change(match);
    const std::string why = checks.peptideMatch(match, 1, false, search.masses);
    if (*c.reason == 0) EXPECT_EQ(why, "");
    else EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace vendrax
