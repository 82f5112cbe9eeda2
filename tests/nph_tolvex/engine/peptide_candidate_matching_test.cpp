// Candidate peptides matched against a block of queries: the mass windows
// with isotope errors and their edges, variable modifications and terminal
// variants, composition qualifiers, the recorded match and the kept lists,
// and the protein completed from an entry's matches; on real spectra, the
// peptides a peer program identified come out on top over a real database.
#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/digest/unsuspected_modification.h"
#include "nph_tolvex/engine/scoring/match_probability.h"
#include "nph_tolvex/engine/records/query_score_lists.h"
#include "nph_tolvex/model/block_query_windows.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "tests/common/seq_test_support.h"
#include "tests/nph_tolvex/engine/candidate_block_support.h"
#include "tests/nph_tolvex/engine/candidate_search.h"
#include "tests/nph_tolvex/engine/context_test_support.h"
#include "tests/nph_tolvex/engine/engine_test_support.h"
#include "tests/nph_tolvex/modification_test_support.h"

namespace vendrax {
namespace {

// Tryptic peptides (cut after K or R, not before P) with up to `missed`
// missed cleavages, as (start, end, missed cleavages).
std::vector<std::array<int, 3>> trypticPeptides(std::string_view s, int missed) {
  std::vector<int> ends;
  for (int i = 0; i < static_cast<int>(s.size()); ++i)
    if (i + 1 == static_cast<int>(s.size()) || ((s[i] == 'K' || s[i] == 'R') && s[i + 1] != 'P')) ends.push_back(i);
  std::vector<std::array<int, 3>> out;
  for (std::size_t a = 0; a < ends.size(); ++a) {
    const int start = a == 0 ? 0 : ends[a - 1] + 1;
    for (std::size_t b = a; b < ends.size() && static_cast<int>(b - a) <= missed; ++b)
      out.push_back({start, ends[b], static_cast<int>(b - a)});
  }
  return out;
}

constexpr const char* kProtein = ">P1 one\nMKWVTFISLLLLFSSAYSRGVFRRDTHKSEIAHRFKDLGEEHFKGLVLIAFSQYLQQCPFDEHVK\n";

class CandidateMatching : public model_test::ReportingTest, protected test::candidate_search {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    if (!setMasses(0.01)) GTEST_SKIP() << "config/unimod.xml is missing: scripts/setup.sh copies it";
  }

  // The fixed-point mass the matcher forms for a peptide without
  // modifications (one unit below the sum).
  std::int64_t peptideMass(std::string_view peptide) const {
    std::int64_t m = component_.fixed[0].hydrogen + component_.fixed[0].hydroxyl - 1;
    for (char c : peptide) m += component_.fixedResidue[0][static_cast<unsigned char>(c)];
    return m;
  }

  query& addQuery(std::unique_ptr<query> q, double observedMz = 0) {
    return test::addQueryWithLine(queries_, std::move(q), observedMz);
  }

  query& addMass(double value) {
    auto q = std::make_unique<query>();
    q->value = value;
    q->flags = kQueryHasValue;
    return addQuery(std::move(q));
  }

  void open(const std::string& fasta) {
    ASSERT_TRUE(db_.prepareText(fasta));
    openPrepared();
  }
  void openPrepared() { ASSERT_TRUE(thread_.setup(setupFor(db_))); }
  // Prepares the block of queries, sets the thread up for it over the
  // protein of kProtein (the same context again for every block) and
  // matches the peptide start ... end of the protein.
  bool matchInNewBlock(int start, int end) {
    prepareBlock();
    if (!db_.half() && !db_.prepareText(kProtein)) return false;
    if (!thread_.setup(setupFor(db_))) return false;
    thread_.prepareEntry();
    return matchPeptide(thread_, component_, start, end, 0, true, 0, nullptr);
  }

  // Every tryptic peptide of every entry through the matcher; the entries
  // with a match are completed.
  void searchAll(int missed = 1) {
    do {
      thread_.prepareEntry();
      bool any = false;
      const std::string_view entry(thread_.residues(), static_cast<std::size_t>(thread_.length()));
      for (const auto& [start, end, m] : trypticPeptides(entry, missed))
        if (end - start + 1 <= 60) any |= matchPeptide(thread_, component_, start, end, m, true, 0, nullptr);
      if (any)
        completeProtein(thread_, component_);
      else
        thread_.current().countUnmatchedEntry();
    } while (thread_.nextEntry());
    thread_.finish();
  }

  const protein_hit_query& slot(int q) { return thread_.current().entryProtein().query(q); }
};

TEST_F(CandidateMatching, WindowEdgesAndIsotopeErrors) {
  modifications({}, {});
  const double peptide = toDaltons(peptideMass("GVFR"));
  struct mass_case {
    double offset;
    int isotopeErrors;
    bool found;
  };
  const std::vector<mass_case> cases = {
      {0, 0, true},           {2 * kC13, 2, true},   {2 * kC13, 1, false}, {kC13, 1, true},
      {3.0, 2, false},        {2 * kC13, 0, false},  {0.02, 2, false},
  };
  for (const mass_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " Da, " + std::to_string(c.isotopeErrors) + " isotope errors");
    queries_.clear();
    params_.isotopeErrors = c.isotopeErrors;
    addMass(peptide + c.offset);
    // GVFR is residues 19 ... 22 of the entry.
    EXPECT_EQ(matchInNewBlock(19, 22), c.found);
    EXPECT_EQ(slot(1).matched != 0, c.found);
  }
}

// Job-control checks for the matcher: one that counts its calls and keeps
// the caller, one that meets a kill.
int jobControlCalls = 0;
int jobControlCaller = -2;
int countingCheck(int caller) {
  ++jobControlCalls;
  jobControlCaller = caller;
  return 0;
}
int killingCheck(int) { throw CFinishThreadException(); }

TEST_F(CandidateMatching, TheJobControlCheckTakesTheThreadIndexAndCanEndTheMatching) {
  modifications({}, {});
  addMass(toDaltons(peptideMass("GVFR")));
  prepareBlock();
  open(kProtein);
  thread_.prepareEntry();
  EXPECT_TRUE(matchPeptide(thread_, component_, 19, 22, 0, true, 0, &countingCheck));
  EXPECT_GT(jobControlCalls, 0);
  EXPECT_EQ(jobControlCaller, thread_.threadIndex());
  thread_.prepareEntry();
  EXPECT_THROW(matchPeptide(thread_, component_, 19, 22, 0, true, 0, &killingCheck), CFinishThreadException);
}

TEST_F(CandidateMatching, APeptideExactlyAtTheLowerEdgeIsAccepted) {
  modifications({}, {});
  const std::int64_t mass = peptideMass("GVFR");
  query& q = addMass(toDaltons(mass));
  prepareBlock();
  open(kProtein);
  thread_.prepareEntry();
  q.lowerWindow = mass;
  EXPECT_TRUE(matchPeptide(thread_, component_, 19, 22, 0, true, 0, nullptr));
  thread_.prepareEntry();
  q.lowerWindow = mass + 1;
  EXPECT_FALSE(matchPeptide(thread_, component_, 19, 22, 0, true, 0, nullptr));
  q.lowerWindow = mass - 5;
  q.upperWindow = mass;
  EXPECT_TRUE(matchPeptide(thread_, component_, 19, 22, 0, true, 0, nullptr));
  const protein_hit_query& s = slot(1);
  EXPECT_EQ(s.start, 19);
  EXPECT_EQ(s.end, 22);
  EXPECT_EQ(s.matched, 2);
  EXPECT_EQ(s.calculatedMass, mass);
  EXPECT_EQ(thread_.current().withinTolerance(1), 1);
}

TEST_F(CandidateMatching, VariableModificationsAndTerminalVariants) {
  modifications({"Carbamidomethyl (C)"}, {"Oxidation (M)", "Acetyl (Protein N-term)"});
  // Residues 0 ... 18, at the protein's start (the minimum length is 3).
  const double mk = toDaltons(peptideMass("MKWVTFISLLLLFSSAYSR"));
  const double oxidised = mk + 15.994915;
  const double acetylOxidised = oxidised + 42.010565;
  addMass(oxidised);
  addMass(acetylOxidised);
  addMass(toDaltons(peptideMass("DTHK")) + 42.010565);  // not at the protein's start
  prepareBlock();
  open(kProtein);
  thread_.prepareEntry();
  EXPECT_TRUE(matchPeptide(thread_, component_, 0, 18, 1, true, 0, nullptr));
  EXPECT_FALSE(matchPeptide(thread_, component_, 24, 27, 0, true, 0, nullptr));
  // Too short to be recorded without the protein summary.
  EXPECT_FALSE(matchPeptide(thread_, component_, 0, 1, 0, true, 0, nullptr));
  const int qOxidised = 2;  // sorted by mass, after the acetylated DTHK
  const int qAcetyl = 3;
  ASSERT_EQ(slot(qOxidised).matched, 1);  // with a missed cleavage
  ASSERT_NE(slot(qAcetyl).matched, 0);
  // The oxidation sits on the M (residue 1): its residue variable record.
  EXPECT_NE(slot(qOxidised).mods.positions[1], 0);
  EXPECT_EQ(slot(qOxidised).mods.positions[0], 0);
  EXPECT_NE(slot(qAcetyl).mods.positions[0], 0);  // the acetyl's variable number at the N-terminus
}

TEST_F(CandidateMatching, KeptModificationStringsTakeTheComponentsNumbers) {
  // The acetyl comes first among the variable modifications, so the
  // oxidation (residue variable record 0) is variable modification 2.
  modifications({}, {"Acetyl (Protein N-term)", "Oxidation (M)"});
  addMass(2000);
  prepareBlock();
  open(kProtein);
  peptide_match match;
  match.sequence = "MKWVTFISLLLLFSSAYSR";
  match.mods.init(19, false);
  match.mods.positions[1] = 1;  // the oxidation on the M
  match.mods.positions[0] = 1;  // the acetyl's variable number at the N-terminus
  match.score = 30;
  ASSERT_TRUE(thread_.target()->peptides().keepPeptideMatch(1, match, {}, false));
  search_thread_context* contexts[] = {&thread_};
  expandModificationStrings(contexts);
  const peptide_match& kept = thread_.target()->peptides().matches(1)[0];
  int oxidation = 0;
  for (std::size_t v = 0; v < component_.variableRecords.size(); ++v)
    if (component_.variableRecords[v]->title == "Oxidation (M)") oxidation = static_cast<int>(v) + 1;
  ASSERT_EQ(oxidation, 2);
  EXPECT_EQ(kept.mods.positions[1], oxidation);
  EXPECT_EQ(kept.mods.positions[0], 1);
  EXPECT_EQ(kept.mods.positions[2], 0);
}

TEST_F(CandidateMatching, QueriesMayForbidModifications) {
  modifications({}, {"Oxidation (M)"});
  query& q = addMass(toDaltons(peptideMass("MKWVTFISLLLLFSSAYSR")) + 15.994915);
  prepareBlock();
  open(kProtein);
  thread_.prepareEntry();
  EXPECT_TRUE(matchPeptide(thread_, component_, 0, 18, 1, true, 0, nullptr));
  q.permittedResidues[0] = 0;  // its IT_MODS permit none
  thread_.prepareEntry();
  EXPECT_FALSE(matchPeptide(thread_, component_, 0, 18, 1, true, 0, nullptr));
}

TEST_F(CandidateMatching, CompositionQualifiers) {
  modifications({}, {});
  struct composition_case {
    std::string residues;
    int count;
    bool found;
  };
  // WVTFISLLLLFSSAYSR: one W, four S, no D.
  const std::vector<composition_case> cases = {
      {"W", composition_term::kAnyCount, true}, {"D", composition_term::kAnyCount, false},
      {"S", 4, true},   {"S", 3, false},  {"D", 0, true},
  };
  for (const composition_case& c : cases) {
    SCOPED_TRACE(c.residues + " " + std::to_string(c.count));
    queries_.clear();
    query& q = addMass(toDaltons(peptideMass("WVTFISLLLLFSSAYSR")));
    q.composition.push_back({c.residues, c.count});
    q.flags |= kQueryComposition;
    EXPECT_EQ(matchInNewBlock(2, 18), c.found);
  }
}

TEST_F(CandidateMatching, PeptideNeutralLossPeaksOfTheModifications) {
  vx_modification phospho = model_test::residueDefinition("Phospho (ST)", "ST", model_test::mono::Phospho);
  phospho.setPepNeutralLoss({model_test::mono::PhosphoLoss}, {model_test::mono::PhosphoLoss});
  vx_modification_list definitions;
  definitions.addModification(&phospho);
  component_.addVariableModifications(*model_test::publicUnimod(), definitions, {true}, false, params_, context_);
  component_.applyFixedToMasses(params_);
  component_.finishVariable(params_, context_);
  ASSERT_EQ(component_.countResidueVariable(), 1);

  // A doubly charged precursor at 800 m/z: a peak where it lost H3PO4, one
  // far from it, and one above the precursor, which is not looked at.
  const double mz = 800;
  const double lossPeak = mz - model_test::mono::PhosphoLoss / 2;
  auto record = std::make_unique<query>();
  record->value = (mz - test::kProton) * 2;
  record->chargeMask = 1 << 10;
  record->flags = kQueryHasValue | kQueryIons | kQuerySeriesFlags;
  for (double m : {500.0, lossPeak, 1300.0}) record->ions.push_back({m, 100, kQuerySeriesFlags});
  record->ionCount = 3;
  query& q = addQuery(std::move(record), mz);
  prepareMsmsPeaks(q, {0.5, 3, false, 0.25});
  const mass_component* components[] = {&component_};
  preparePeptideLossLists(queries_, components, nullptr, false);
  const ion_list& list = std::as_const(q).ionList(1, 0);
  ASSERT_EQ(list.count(), 1);
  const peak_window& w = q.peakWindows[list.entries[0]];
  EXPECT_LE(w.lower, toFixedPoint(lossPeak));
  EXPECT_GE(w.upper, toFixedPoint(lossPeak));
  EXPECT_EQ(list.rank, 0);  // no required loss
  EXPECT_EQ(std::as_const(q).ionList(0, 0).count(), 0);  // the plain terminal record has no losses
}

TEST_F(CandidateMatching, SortedBlockPutsErrorTolerantTagQueriesLast) {
  addMass(1200);
  addMass(800);
  query& tagged = addMass(500);
  tagged.flags |= kQueryErrorTolerantTag;
  addMass(1000);
  sortQueries(queries_);
  std::vector<double> values;
  for (int i = 1; i <= queries_.countQueries(); ++i) {
    const query& q = *queries_.queryAt(i);
    values.push_back(q.value);
    EXPECT_EQ(q.blockIndex, i);
    EXPECT_EQ(queries_.queryInfoAt(q.number)->firstQuery, &q);  // each query still finds its line
  }
  EXPECT_EQ(values, (std::vector<double>{800, 1000, 1200, 500}));
  EXPECT_EQ(queries_.ordinaryQueries, 3);
  EXPECT_EQ(queries_.queryInfoAt(4)->relativeMass, 500);  // its line went last too
  const int bad[] = {1, 1, 2, 3};
  EXPECT_FALSE(queries_.reorderQueries(bad));
  EXPECT_EQ(queries_.queryAt(1)->value, 800);
}

// The demo spectra that a peer program identified, searched against the
// real database they came from.
TEST_F(CandidateMatching, IdentifiedSpectraFindTheirPeptidesInTheRealDatabase) {
  const auto spectra = test::readDemoSpectra();
  const std::string fasta = seq_test::sharedDataFile("yeast/small-yeast.fasta");
  if (spectra.empty() || fasta.empty()) GTEST_SKIP() << "shared test data not found (demo.mgf, small-yeast.fasta)";
  modifications({"Carbamidomethyl (C)"}, {});
  params_.peptideTolerance = 3;
  const auto ids = test::readIdentifications();
  std::map<int, const test::spectrum*> byScan;
  for (const auto& s : spectra) byScan[s.scan] = &s;
  for (const auto& id : ids) addQuery(test::queryOf(*byScan.at(id.scan), id.charge), byScan.at(id.scan)->precursorMz);
  prepareBlock();
  ASSERT_TRUE(db_.prepare(fasta));
  openPrepared();
  searchAll(2);

  const result_set& set = *thread_.target();
  int found = 0;
  for (int q = 1; q <= queries_.countQueries(); ++q) {
    const query& record = *queries_.queryAt(q);
    const auto kept = set.peptides().matches(q);
    ASSERT_FALSE(kept.empty()) << q;
    // The query's identification: the one whose spectrum gave this value.
    std::string expected;
    for (const auto& id : ids)
      if (std::abs((byScan.at(id.scan)->precursorMz - test::kProton) * id.charge - record.value) < 1e-9)
        expected = id.peptide;
    found += kept[0].sequence == expected;
    EXPECT_GT(set.compared(q), 0);
    EXPECT_TRUE(set.hasMatch(q));
    const protein_ref& ref = kept[0].proteins.at(0);
    EXPECT_FALSE(ref.accession.empty());
    EXPECT_NE(ref.count, protein_ref::kPending);  // completed with its protein
    EXPECT_GT(ref.mass, 1000);
    EXPECT_GE(kept[0].score, set.reportLevel(q));
  }
  // Every confidently identified spectrum finds its peptide first.
  EXPECT_EQ(found, queries_.countQueries());
}

TEST_F(CandidateMatching, TwoQueriesOfOnePeptideCountOnceTowardTheProtein) {
  const auto spectra = test::readDemoSpectra();
  if (spectra.empty()) GTEST_SKIP() << "shared test data not found (demo.mgf)";
  modifications({"Carbamidomethyl (C)"}, {});
  params_.peptideTolerance = 3;
  for (const auto& s : spectra)
    if (s.scan == 11 || s.scan == 62) addQuery(test::queryOf(s, 2), s.precursorMz);
  ASSERT_EQ(queries_.countQueries(), 2);
  prepareBlock();
  open(">YEAST1\nMSAKNFLETVELQVGLKAGWR\n");
  thread_.prepareEntry();
  ASSERT_TRUE(matchPeptide(thread_, component_, 4, 16, 0, true, 0, nullptr));
  protein_hit& protein = thread_.current().entryProtein();
  ASSERT_GT(protein.query(1).ionScore, 0);
  ASSERT_GT(protein.query(2).ionScore, 0);
  scoreProteinQueries(thread_, protein);
  EXPECT_EQ(protein.terms(1).consider + protein.terms(2).consider, 1);
  // With intensity groups the query of the lower group counts, whatever
  // the scores.
  const int larger = protein.terms(1).consider ? 1 : 2;
  std::vector<int> groups(3, 0);
  groups[larger] = 1;
  block_.queryGroups = &groups;
  scoreProteinQueries(thread_, protein);
  EXPECT_EQ(protein.terms(larger).consider, 0);
  EXPECT_EQ(protein.terms(3 - larger).consider, 1);
  block_.queryGroups = nullptr;
  EXPECT_TRUE(completeProtein(thread_, component_));
  ASSERT_EQ(thread_.current().hits().count(), 1);
  const protein_hit& hit = thread_.current().hits().hit(0);
  EXPECT_EQ(hit.entry, 0);
  EXPECT_GT(hit.scores[0], 0);
  // The protein's mass: its residues and the terminal groups.
  double mass = 18.010565;
  for (char c : std::string("MSAKNFLETVELQVGLKAGWR")) mass += toDaltons(component_.fixedResidue[0][static_cast<unsigned char>(c)]);
  EXPECT_NEAR(hit.mass, mass, 1e-3);
}

// Two plain masses with sequence qualifiers that match one peptide score
// nothing, so their contributions tie. Each is raised by its qualifier
// chance at the peptide's length: the query whose qualifier a random
// peptide meets more often stays counted, wherever it stands in the block.
// Without the tables the earlier query would win the tie.
TEST_F(CandidateMatching, DuplicateQueriesAreRaisedByTheirQualifierChances) {
  modifications({}, {});
  const std::string peptide = "WVTFISLLLLFSSAYSR";
  const int length = static_cast<int>(peptide.size());
  const double mass = toDaltons(peptideMass(peptide));
  for (const bool looseFirst : {false, true}) {
    SCOPED_TRACE(looseFirst ? "the loose qualifier first" : "the strict qualifier first");
    queries_.clear();
    const char* qualifiers[] = {"SEQ(N-WVTFIS)", "SEQ(C-R)"};
    if (looseFirst) std::swap(qualifiers[0], qualifiers[1]);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(addMass(mass + 0.001 * i).addSeqQualifier(qualifiers[i], i + 1));
    prepareBlock();
    const int loose = looseFirst ? 1 : 2;
    match_probability_setup setup;
    setup.component = &component_;
    setup.peptideTolerance = 0.01;
    setup.toleranceUnit = kToleranceDa;
    setup.maxPeptideLength = 60;
    setup.maxProteinLength = 1000;
    match_probability_tables tables;
    tables.build(setup, queries_);
    ASSERT_LT(tables.qualifierProbability(3 - loose, length), tables.qualifierProbability(loose, length));
    block_.probabilities = &tables;
    open(kProtein);
    thread_.prepareEntry();
    ASSERT_TRUE(matchPeptide(thread_, component_, 2, 18, 0, true, 0, nullptr));
    protein_hit& protein = thread_.current().entryProtein();
    ASSERT_TRUE(protein.query(1).matched && protein.query(2).matched);
    scoreProteinQueries(thread_, protein);
    EXPECT_EQ(protein.terms(loose).consider, 1);
    EXPECT_EQ(protein.terms(3 - loose).consider, 0);
    block_.probabilities = nullptr;
  }
}

// The matcher's working records live in the context, and the result sets
// keep their records from one set-up to the next: a peptide matched after
// a longer one (with variable modifications, scored, kept) and a new
// set-up is recorded exactly as on a new context.
TEST_F(CandidateMatching, AMatchAfterOtherCandidatesIsRecordedAsOnANewContext) {
  const auto spectra = test::readDemoSpectra();
  if (spectra.empty()) GTEST_SKIP() << "shared test data not found (demo.mgf)";
  modifications({"Carbamidomethyl (C)"}, {"Oxidation (M)", "Deamidated (NQ)"});
  params_.peptideTolerance = 3;
  const std::string protein = "MSAKNFLETVELQVGLKAGWR";
  for (const auto& s : spectra) {
    if (s.scan != 11 && s.scan != 62) continue;
    addQuery(test::queryOf(s, 2), s.precursorMz);
    // The same peaks at the mass of the whole protein with its M oxidised:
    // the longer candidate is scored too, over its placements.
    auto whole = test::queryOf(s, 2);
    whole->value = toDaltons(peptideMass(protein)) + model_test::mono::Oxidation;
    whole->fixedValue = toFixedPoint(whole->value);
    addQuery(std::move(whole));
  }
  ASSERT_EQ(queries_.countQueries(), 4);
  prepareBlock();
  open(">YEAST1\n" + protein + "\n");
  // NFLETVELQVGLK (with its N and Q sites) against every query: the
  // entry's protein record and the kept matches.
  auto matchPeptideOfScan11 = [&] {
    thread_.prepareEntry();
    matchPeptide(thread_, component_, 4, 16, 0, true, 0, nullptr);
    std::ostringstream out;
    result_set& set = thread_.current();
    for (int q = 1; q <= queries_.countQueries(); ++q) {
      const protein_hit_query& slot = set.entryProtein().query(q);
      out << q << ": " << slot.matched << ' ' << slot.ionScore << ' ' << slot.calculatedMass << ' '
          << slot.summary.matchedIons << ' ' << slot.summary.chosenMask << ' ' << slot.count << ' '
          << std::string(slot.mods.positions.begin(), slot.mods.positions.end()) << '|'
          << std::string(slot.mods.lossChoices.begin(), slot.mods.lossChoices.end()) << ' ' << set.compared(q);
      for (const peptide_match& m : set.peptides().matches(q))
        out << " [" << m.sequence << ' ' << m.score << ' ' << m.mass << ' ' << m.allPeaks << ' '
            << std::string(m.mods.positions.begin(), m.mods.positions.end()) << ' ' << m.proteins.size() << ' '
            << m.proteins[0].before << m.proteins[0].after << m.proteins[0].accession << ']';
      out << '\n';
    }
    return out.str();
  };
  // The (candidate, query) pairs scored at the protein's mass (or below).
  const double wholeMass = toDaltons(peptideMass(protein));
  auto scored = [&](bool whole) {
    std::int64_t pairs = 0;
    for (int q = 1; q <= queries_.countQueries(); ++q)
      if ((queries_.queryAt(q)->value > wholeMass) == whole) pairs += thread_.current().compared(q);
    return pairs;
  };
  const std::string fresh = matchPeptideOfScan11();
  EXPECT_GT(scored(false), 0);
  EXPECT_GT(slot(1).ionScore + slot(2).ionScore, 20);

  openPrepared();
  thread_.prepareEntry();
  ASSERT_TRUE(matchPeptide(thread_, component_, 0, static_cast<int>(protein.size()) - 1, 3, true, 0, nullptr));
  EXPECT_GT(scored(true), 1);  // the whole protein, in several forms
  openPrepared();
  EXPECT_EQ(matchPeptideOfScan11(), fresh);
}

// In the error-tolerant stage a peptide that scores for a query as it is
// is not kept for it again with an unsuspected modification, whatever the
// thread's list held when the peptide came: a thread that met the entry
// first and one whose list was already full of better matches (other
// entries it searched) keep the same forms of the peptide.
TEST_F(CandidateMatching, ErrorTolerantFormsDoNotDependOnWhatTheThreadsListHeld) {
  const auto spectra = test::readDemoSpectra();
  if (spectra.empty()) GTEST_SKIP() << "shared test data not found (demo.mgf)";
  modifications({}, {"Oxidation (M)"}, true);
  params_.peptideTolerance = 3;
  for (const auto& s : spectra)
    if (s.scan == 141) addQuery(test::queryOf(s, 3), s.precursorMz);
  ASSERT_EQ(queries_.countQueries(), 1);
  prepareBlock(1);
  plan_.identity = {true, true};  // as the driver sets the error-tolerant stage up
  open(">YEAST1\nMSAKNFLETVELQVGLKAGWR\n");
  // NFLETVELQVGLK, searched with whatever the list holds already; the
  // forms of it kept.
  auto keptForms = [&](double filledTo) {
    openPrepared();
    thread_.prepareEntry();
    peptide_match other;
    for (int i = 0; filledTo > 0 && i < peptide_match_lists::kReported; ++i) {
      other.sequence = "GGGK" + std::string(static_cast<std::size_t>(i), 'A');
      other.mods.init(static_cast<int>(other.sequence.size()), false);
      other.score = filledTo + i;
      thread_.current().peptides().keepPeptideMatch(1, other, protein_ref{}, false);
    }
    matchPeptide(thread_, component_, 4, 16, 0, true, 0, nullptr);
    std::vector<std::pair<std::int64_t, std::int32_t>> forms;
    for (const peptide_match& m : thread_.current().peptides().matches(1))
      if (m.sequence == "NFLETVELQVGLK") forms.emplace_back(scoreHundredths(m.score), m.mods.errorTolerantEntry);
    return std::pair{forms, thread_.current().topScores()[1].scores[0]};
  };
  const auto [fresh, best] = keptForms(0);
  ASSERT_FALSE(fresh.empty());
  const std::int64_t plain = fresh.front().first;
  for (const auto& [score, row] : fresh) EXPECT_EQ(row, mod_position_strings::kUnsetEntry) << score;
  // A form with an unsuspected modification outscores the peptide as it
  // is; a list full of matches between the two keeps neither.
  ASSERT_GT(scoreHundredths(best), plain);
  const auto [full, fullBest] = keptForms((static_cast<double>(plain) + 1) / 100);
  EXPECT_TRUE(full.empty());
  EXPECT_EQ(scoreHundredths(fullBest), scoreHundredths(best));
}

// Without an enzyme, at a peptide tolerance of 1000 Da and with three
// variable modifications, one spectrum's query costs far more scoring work
// in one entry than the bound of the entry: the work counted for it stops
// at the bound, the query takes nothing more from the entry (its compared
// count stays) and, as the block's only query, turns every further
// candidate away. The next entry starts again from none; the mark over the
// block stays.
TEST_F(CandidateMatching, WorkForAQueryStopsAtTheBoundOfAnEntry) {
  const auto spectra = test::readDemoSpectra();
  if (spectra.empty()) GTEST_SKIP() << "shared test data not found (demo.mgf)";
  modifications({}, {"Oxidation (M)", "Phospho (ST)", "Deamidated (NQ)"});
  params_.peptideTolerance = 1000;
  addQuery(test::queryOf(spectra.front(), 2), spectra.front().precursorMz);
  prepareBlock();
  std::string protein;
  while (protein.size() < 400) protein += "MSTNQGLSTKPESTNAQDMTSR";
  open(">WIDE\n" + protein + "\n");
  thread_.prepareEntry();
  result_set& set = thread_.current();
  const int length = static_cast<int>(protein.size());
  std::int64_t comparedAtBound = -1;
  for (int start = 0; start < length && comparedAtBound < 0; ++start) {
    for (int end = start + 4; end < std::min(length, start + 30); ++end) {
      matchPeptide(thread_, component_, start, end, 0, false, 0, nullptr);
      if (set.boundedInEntry(1)) {
        comparedAtBound = set.compared(1);
        break;
      }
      ASSERT_LT(set.workInEntry(1), entryWorkBound(length));
    }
  }
  ASSERT_GE(comparedAtBound, 0) << "the bound was not reached";
  EXPECT_TRUE(set.bounded(1));
  EXPECT_EQ(set.boundedCountInEntry(), 1);
  for (int end = 4; end < 30; ++end) EXPECT_FALSE(matchPeptide(thread_, component_, 0, end, 0, false, 0, nullptr));
  EXPECT_EQ(set.compared(1), comparedAtBound);

  thread_.prepareEntry();
  EXPECT_FALSE(set.boundedInEntry(1));
  EXPECT_EQ(set.workInEntry(1), 0);
  EXPECT_EQ(set.boundedCountInEntry(), 0);
  EXPECT_TRUE(set.bounded(1));
  for (int end = 4; end < 30 && set.compared(1) == comparedAtBound; ++end)
    matchPeptide(thread_, component_, 0, end, 0, false, 0, nullptr);
  EXPECT_GT(set.compared(1), comparedAtBound);
  EXPECT_GT(set.workInEntry(1), 0);
}

// The bound weighs what scoring costs, not how many placements of the
// modifications are scored: the same peptide scored again and again
// reaches the bound of its entry in fewer scorings when every ion series
// of the instrument is matched (internal fragments included) than with the
// ion-trap series, and a peptide with the same sites but more residues in
// fewer than the short one.
TEST_F(CandidateMatching, TheBoundWeighsIonSeriesAndPeptideLength) {
  const auto spectra = test::readDemoSpectra();
  if (spectra.empty()) GTEST_SKIP() << "shared test data not found (demo.mgf)";
  modifications({}, {"Oxidation (M)", "Phospho (ST)"});
  params_.peptideTolerance = 1000;
  addQuery(test::queryOf(spectra.front(), 2), spectra.front().precursorMz);
  // Residues 0 ... 9 and 10 ... 29: the same sites, the second with ten
  // more residues. The entry is short, so its bound is the floor.
  const std::string shortPeptide = "MSTGSAKSTR";
  const std::string longPeptide = "MSTGSAKSTGAGGAGLAGVR";
  const std::string entry = shortPeptide + longPeptide;
  ASSERT_EQ(entryWorkBound(static_cast<int>(entry.size())), kWorkPerEntry);
  const auto scoringsToBound = [&](bool everySeries, int start, int end) {
    frag_rules& rules = params_.fragRules.back();
    rules = test::trapRules();
    for (int series = 1; everySeries && series <= frag_rules::kMaxSeries; ++series) rules.setUsed(series, true);
    params_.ionTables.back() = {};
    params_.ionTables.back().buildOrder(rules, false);
    prepareBlock();
    open(">W\n" + entry + "\n");
    thread_.prepareEntry();
    for (int scorings = 1; scorings <= 1'000'000; ++scorings) {
      matchPeptide(thread_, component_, start, end, 0, false, 0, nullptr);
      if (thread_.current().boundedInEntry(1)) return scorings;
    }
    return 0;
  };
  const int trapShort = scoringsToBound(false, 0, 9);
  const int everyShort = scoringsToBound(true, 0, 9);
  const int trapLong = scoringsToBound(false, 10, 29);
  ASSERT_GT(trapShort, 0);
  EXPECT_GT(everyShort, 0);
  EXPECT_GT(trapLong, 0);
  EXPECT_LT(everyShort, trapShort);
  EXPECT_LT(trapLong, trapShort);
}

// In error-tolerant matching each unsuspected modification tried is work:
// a single pass without enzyme over an entry ends at its bound, the tries
// of the unsuspected modifications counted (they serve all the block's
// queries at once, and here the block holds one).
TEST_F(CandidateMatching, UnsuspectedModificationTriesCountTowardsTheBound) {
  const auto spectra = test::readDemoSpectra();
  if (spectra.empty()) GTEST_SKIP() << "shared test data not found (demo.mgf)";
  modifications({}, {"Oxidation (M)"}, true);
  params_.peptideTolerance = 3;
  addQuery(test::queryOf(spectra.front(), 2), spectra.front().precursorMz);
  prepareBlock();
  plan_.sequenceQuery = true;  // a single error-tolerant pass, as the driver sets it up
  std::string protein;
  while (protein.size() < 300) protein += "MSTNQGLSTKPESTNAQDMTSR";
  open(">ET\n" + protein + "\n");
  thread_.prepareEntry();
  const int length = static_cast<int>(protein.size());
  result_set& set = thread_.current();
  for (int start = 0; start < length && !set.boundedInEntry(1); ++start)
    for (int end = start + 4; end < std::min(length, start + 20) && !set.boundedInEntry(1); ++end)
      matchPeptide(thread_, component_, start, end, 0, false, 0, nullptr);
  EXPECT_TRUE(set.boundedInEntry(1));
  EXPECT_GE(set.sharedWorkPerQuery(), entryWorkBound(length));
}

}  // namespace
}  // namespace vendrax
