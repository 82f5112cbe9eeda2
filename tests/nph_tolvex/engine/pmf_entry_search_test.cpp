// The peptide mass fingerprint search of database entries: the cleavage-site
// list, the screening estimate, duplicate ranges, and real yeast protein
// digests found among the entries of small-yeast.fasta.
#include "nph_tolvex/engine/pmf/pmf_entry_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/pmf/pmf_sequence_search.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/records/hit_list.h"
#include "nph_tolvex/engine/scoring/match_probability.h"
#include "nph_tolvex/engine/pmf/pmf_mixture_search.h"
#include "nph_tolvex/engine/pmf/pmf_report_group.h"
#include "nph_tolvex/engine/records/protein_hit.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "tests/common/seq_test_support.h"
#include "tests/nph_tolvex/engine/context_test_support.h"
#include "tests/nph_tolvex/engine/pmf_test_support.h"
#include "tests/nph_tolvex/model_test_support.h"
#include "tests/nph_tolvex/stage_groups_support.h"

namespace vendrax {
namespace {

struct fasta_entry {
  std::string name;
  std::string residues;
};

// The entries of TOLVEX_SHARED_DATA/yeast/small-yeast.fasta, named by their
// gene; empty when the data is absent.
std::vector<fasta_entry> readSmallYeast() {
  std::vector<fasta_entry> entries;
  const char* root = std::getenv("TOLVEX_SHARED_DATA");
  if (!root) return entries;
  std::ifstream in(std::string(root) + "/yeast/small-yeast.fasta");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '>') {
      const std::size_t gene = line.find(' ') + 1;
      entries.push_back({line.substr(gene, line.find(' ', gene) - gene), ""});
    } else if (!entries.empty()) {
      entries.back().residues += line;
    }
  }
  return entries;
}

// The thread's full match as the tests need it: every peptide of the
// cleavage-site list (fragment joins within the allowances and the block's
// lengths), unmodified, against every query window; the smallest error
// wins.
class plain_digest_scan : public pmf_peptide_scan {
 public:
  plain_digest_scan(const pmf_entry_search& search, const query_list& queries, std::int64_t terminalGroups,
                    int minLength, int maxLength)
      : search_(search), queries_(queries), groups_(terminalGroups), min_(minLength), max_(maxLength) {}

  bool scanEntry(const pmf_entry&, const std::vector<cleavage_segment>& segments, protein_hit& record) override {
    ++calls;
    const auto& prefix = search_.prefixMasses();
    bool any = false;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      for (std::size_t j = 0; j <= static_cast<std::size_t>(segments[s].allowance) && s + j < segments.size(); ++j) {
        const int start = segments[s].start;
        const int end = segments[s + j].end;
        const int length = end - start + 1;
        if (length > max_) break;
        if (length >= min_) any |= matchPeptide(prefix[end + 1] - prefix[start] - 1 + groups_, start, end, j, record);
        if (segments[s + j].allowance == 0) break;
      }
    }
    return any;
  }
  int calls = 0;

 private:
  bool matchPeptide(std::int64_t mass, int start, int end, std::size_t missed, protein_hit& record) const {
    bool any = false;
    for (int i = kFirstQueryIndex; i <= queries_.countQueries(); ++i) {
      const query& q = *queries_.queryAt(i);
      if (mass < q.lowerWindow || mass > q.upperWindow) continue;
      protein_hit_query& r = record.touch(i);
      const std::int64_t error = std::llabs(mass - q.fixedValue);
      if (r.matched && error > r.bestError) continue;
      r.matched = missed == 0 ? 2 : 1;
      r.bestError = error;
      r.calculatedMass = mass;
      r.missedCleavages = static_cast<int>(missed);
      r.start = start;
      r.end = end;
      any = true;
    }
    return any;
  }
  const pmf_entry_search& search_;
  const query_list& queries_;
  std::int64_t groups_;
  int min_, max_;
};

class PmfEntrySearch : public model_test::ReportingTest {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    REQUIRE_UNIMOD();
    ASSERT_TRUE(stage_.build(params_, "", ""));
    params_.peptideTolerance = 0.1;
    params_.peptideToleranceUnit = kToleranceDa;
  }
  // The block of plain masses prepared and the tables built for a trypsin
  // search with one missed cleavage.
  void prepare(const std::vector<double>& masses, bool ambiguousResidues = false, bool mixtures = false) {
    for (double mass : masses) {
      auto q = std::make_unique<query>();
      q->flags = kQueryHasValue;
      q->value = mass;
      queries_.addQuery(std::move(q), query_list::kMaxQueries, 0);
    }
    int searchMax = 0;
    bool rebuild = false;
    kinds_ = prepareQueries(queries_, params_, peak_settings{}, toFixedPoint(1.0033548), searchMax, rebuild);
    bool grouping = false;
    groups_ = groupPmfQueries(std::vector<double>(masses.size() + 1, 0.0), grouping);
    match_probability_setup m;
    m.enzyme = &enzyme_;
    m.missedCleavages = 1;
    m.peptideTolerance = params_.peptideTolerance;
    m.toleranceUnit = params_.peptideToleranceUnit;
    m.maxPeptideLength = std::min(kinds_.maxPeptideLength + 1, kMaxPeptideLength);
    m.maxProteinLength = 50001;
    probabilities_.build(m, queries_);
    pmf_search_setup s;
    s.probabilities = &probabilities_;
    s.queries = &queries_;
    s.groups = &groups_;
    s.component = &stage_.groups().component(0);
    plan_.enzyme = &enzyme_;
    plan_.missedCleavages = 1;
    plan_.minLength = kinds_.minPeptideLength;
    plan_.maxLength = kinds_.maxPeptideLength;
    plan_.ambiguousAllowed = ambiguousResidues;
    plan_.mixtures = mixtures;
    s.plan = &plan_;
    tables_.prepare(s);
    hits_.init(1, true, 10, queries_.countQueries() + 1);  // protein records by query index
  }

  plain_digest_scan scanFor(const pmf_entry_search& search) const {
    return plain_digest_scan(search, queries_, tables_.ntermGroup() + tables_.ctermGroup(), kinds_.minPeptideLength,
                             kinds_.maxPeptideLength);
  }

  // small-yeast.fasta searched as search threads search it: the entries
  // dealt in turn to `threads` contexts, each with its PMF search and a list
  // that reports `rankLimit` proteins, every entry passed to
  // search_pmf_sequence. Returns the contexts' level-0 distributions summed.
  result_set::histogram distributionOver(test::compressed_database& db, int threads, int rankLimit) {
    plan_.levels = 1;
    plan_.rankLimit = rankLimit;
    plan_.keepProteins = true;
    const search_block_data block{.plan = &plan_};
    context_setup setup;
    setup.block = &block;
    setup.iterator = db.args();  // one entry counter, shared by the contexts
    setup.results.plan = &plan_;
    setup.results.queryCount = queries_.countQueries();
    std::vector<std::unique_ptr<search_thread_context>> contexts;
    for (int t = 0; t < threads; ++t) {
      contexts.push_back(std::make_unique<search_thread_context>());
      setup.thread = t;
      EXPECT_TRUE(contexts.back()->setup(setup));
      contexts.back()->setupPmfSearch(tables_);
    }
    for (bool more = true; more;) {
      more = false;
      for (auto& context : contexts) {
        if (context->atEnd()) continue;
        plain_digest_scan scan = scanFor(*context->pmfSearch());
        search_pmf_sequence(*context, scan);
        more |= context->nextEntry();
      }
    }
    result_set::histogram sum{};
    for (auto& context : contexts)
      for (int bin = 0; bin < result_set::kHistogramBins; ++bin) sum[bin] += context->current().distribution(0)[bin];
    return sum;
  }

  // Searches every entry; returns the gene names of the hits by score.
  std::vector<std::string> searchAll(const std::vector<fasta_entry>& entries) {
    pmf_entry_search search(tables_);
    plain_digest_scan scan = scanFor(search);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const pmf_entry entry{entries[i].residues.c_str(), static_cast<int>(entries[i].residues.size()),
                            static_cast<int>(i), 0};
      if (search.search(entry, scan, hits_.spare()) == pmf_entry_search::outcome::matched)
        hits_.insert();
    }
    hits_.sortByLevel(0);
    std::vector<std::string> names;
    for (int i = 0; i < hits_.count(); ++i) names.push_back(entries[hits_.hit(i).entry].name);
    return names;
  }

  model_test::stage_groups stage_;
  search_params params_;
  cleavage_rules enzyme_ = test::trypsin();
  query_list queries_;
  block_kinds kinds_;
  pmf_groups groups_;
  match_probability_tables probabilities_;
  block_plan plan_;
  pmf_search_tables tables_;
  hit_list hits_;
};

// Tryptic peptides (no missed cleavage, 800 to 3000 Da) of PGK1 and TDH3 of
// small-yeast.fasta, as relative masses: residue sums of the monoisotopic
// residue masses (G 57.02146, A 71.03711, S 87.03203, P 97.05276, V
// 99.06841, T 101.04768, C 103.00919, L/I 113.08406, N 114.04293, D
// 115.02694, Q 128.05858, K 128.09496, E 129.04259, M 131.04049, H
// 137.05891, F 147.06841, R 156.10111, Y 163.06333, W 186.07931) plus water
// 18.01056, by a short python3 digest (cut after K or R, not before P).
const std::vector<double> kPgk1 = {
    1029.5706,  // LSVQDLDLK
    1102.5658,  // VDFNVPLDGK
    924.6008,   // IVAALPTIK
    1049.5406,  // YVLEHHPR
    1666.8903,  // YVVLASHLGRPNGER
    886.5124,   // ELQSLLGK
    1904.9189,  // DVTFLNDCVGPEVEAAVK
    1438.8143,  // ASAPGSVILLENLR
    1118.4992,  // YHIEEEGSR
    2215.0657,  // HELSSLADVYINDAFGTAHR
    1443.6929,  // AHSSMVGFDLPQR
    1767.0042,  // ALENPTRPFLAILGGAK
    1183.6812,  // IQLIDNLLDK
    1554.8116,  // VDSIIIGGGMAFTFK
};
const std::vector<double> kTdh3 = {
    832.4555,   // VAINGFGR
    1119.4832,  // YAGEVSHDDK
    879.4450,   // IATYQER
    2402.1753,  // DPANLPWGSSNVDIAIDSTGVFK
    2206.1013,  // VVITAPSSTAPMFVMGVNEEK
    1704.8539,  // IVSNASCTTNCLAPLAK
    2574.2999,  // VINDAFGIEEGLMTTVHSLTATQK
    1373.7150,  // TASGNIIPSSTGAAK
    1469.8341,  // VPTVDVSVVDLTVK
    1751.7791,  // LVSWYDNEYGYSTR
};

TEST(CleavageSegments, FragmentsOfOneTrypsinPass) {
  // M alone (allowance mc + 1); KP is no site; K|R, R|G; G before a stop
  // (allowance 0); the stop is skipped; K|L; the last fragment (0).
  const std::string residues = "MAKPKRG@AKL";
  std::vector<cleavage_segment> segments;
  appendCleavageSegments(residues.c_str(), static_cast<int>(residues.size()), test::trypsin(), 0, 2, segments);
  const std::vector<std::array<int, 3>> expected = {{0, 0, 3}, {1, 4, 2}, {5, 5, 2}, {6, 6, 0}, {8, 9, 2}, {10, 10, 0}};
  ASSERT_EQ(segments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(segments[i].start, expected[i][0]);
    EXPECT_EQ(segments[i].end, expected[i][1]);
    EXPECT_EQ(segments[i].allowance, expected[i][2]);
  }
  // Ambiguity counts per fragment; consecutive stops start no fragment.
  const std::string ambiguous = "AXBK@@ZK";
  segments.clear();
  appendCleavageSegments(ambiguous.c_str(), static_cast<int>(ambiguous.size()), test::trypsin(), 0, 1, segments);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].xCount, 1);
  EXPECT_EQ(segments[0].bzCount, 1);
  EXPECT_EQ(segments[0].allowance, 0);
  EXPECT_EQ(segments[1].start, 6);
  EXPECT_EQ(segments[1].bzCount, 1);
}

TEST_F(PmfEntrySearch, YeastDigestFindsItsProteinFirst) {
  const std::vector<fasta_entry> entries = readSmallYeast();
  if (entries.empty()) GTEST_SKIP() << "shared test data not found: TOLVEX_SHARED_DATA/yeast/small-yeast.fasta";
  prepare(kPgk1);
  const std::vector<std::string> names = searchAll(entries);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "PGK1");
  const protein_hit& top = hits_.hit(0);
  EXPECT_GT(top.scores[0], 50);
  if (names.size() > 1) {
    EXPECT_LT(hits_.hit(1).scores[0], top.scores[0] / 2);
  }
  // The protein mass is the residue sum plus water (python3: 44710.82 Da).
  EXPECT_NEAR(top.mass, 44710.82, 0.01);
  int matched = 0;
  for (int q = 0; q < top.queryCount(); ++q) matched += top.query(q).matched && top.terms(q).consider ? 1 : 0;
  EXPECT_EQ(matched, static_cast<int>(kPgk1.size()));
}

TEST_F(PmfEntrySearch, TwoProteinDigestsFindBoth) {
  const std::vector<fasta_entry> entries = readSmallYeast();
  if (entries.empty()) GTEST_SKIP() << "shared test data not found: TOLVEX_SHARED_DATA/yeast/small-yeast.fasta";
  std::vector<double> masses = kPgk1;
  masses.insert(masses.end(), kTdh3.begin(), kTdh3.end());
  prepare(masses, false, true);
  const std::vector<std::string> names = searchAll(entries);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ((std::set<std::string>{names[0], names[1]}), (std::set<std::string>{"PGK1", "TDH3"}));

  // The best mixture is the two of them, far above either alone.
  pmf_mixture_search mixtures(groups_, queries_.countQueries(), 50);
  mixtures.setSequences(static_cast<double>(entries.size()));
  pmf_options options;
  options.intensityGroups = false;
  EXPECT_EQ(chooseReportGroup(mixtures, hits_, options), 0);
  ASSERT_GE(mixtures.mixtureCount(), 1);
  std::set<std::string> members;
  for (int m : mixtures.mixture(0).members) members.insert(entries[hits_.hit(m).entry].name);
  EXPECT_EQ(members, (std::set<std::string>{"PGK1", "TDH3"}));
  EXPECT_GT(mixtures.mixture(0).value, hits_.hit(0).scores[0] + mixtures.threshold());
}

// Where an entry counts in the score distributions depends on the entry
// alone: small-yeast.fasta searched with PGK1's masses by one context whose
// list never fills, by one that reports a single protein (its list full
// after four), and by three contexts that take the entries in turn, as
// search threads do, gives the same distribution (summed over the
// contexts), each entry counted once. An entry screened out against its
// thread's list, whose report level rises as the list fills, was counted
// in bin 0.
TEST_F(PmfEntrySearch, DistributionsCountEachEntryByItsOwnScore) {
  test::compressed_database db;
  if (!db.prepare(seq_test::sharedDataFile("yeast/small-yeast.fasta")))
    GTEST_SKIP() << "shared test data not found: yeast/small-yeast.fasta";
  prepare(kPgk1);
  const result_set::histogram roomy = distributionOver(db, 1, 20);
  EXPECT_EQ(std::accumulate(roomy.begin(), roomy.end(), 0u), 56u);
  EXPECT_GT(std::count_if(roomy.begin() + 1, roomy.end(), [](std::uint32_t n) { return n > 0; }), 5)
      << "the entries other than PGK1 are scored too";
  EXPECT_EQ(distributionOver(db, 1, 1), roomy) << "a list that fills";
  EXPECT_EQ(distributionOver(db, 3, 1), roomy) << "three contexts";
}

TEST_F(PmfEntrySearch, ScreeningOfShortEntries) {
  // One query at the mass of GGGGGK (trypsin, no modifications).
  const std::string residues = "GGGGGK";
  const double mass = 5 * 57.02146 + 128.09496 + 18.01056;
  prepare({mass});
  pmf_entry_search search(tables_);
  const pmf_entry entry{residues.c_str(), 6, 0, 0};
  search.buildPrefixMasses(entry);
  search.buildSegments(entry);
  EXPECT_TRUE(search.canReachScreeningLevel(entry));

  // The window's edges are inclusive: a window starting exactly at the
  // peptide's value matches, one a unit above does not.
  query& q = *queries_.queryAt(1);
  const std::int64_t value = search.prefixMasses()[6] - 1 + tables_.ntermGroup() + tables_.ctermGroup();
  q.lowerWindow = value;
  EXPECT_TRUE(search.canReachScreeningLevel(entry));
  q.lowerWindow = value + 1;
  EXPECT_FALSE(search.canReachScreeningLevel(entry));
  q.lowerWindow = value - 100;
  q.upperWindow = value;
  EXPECT_TRUE(search.canReachScreeningLevel(entry));

  // With an "X" in the fragment the estimate does not use it.
  const std::string withX = "GGXGGK";
  const pmf_entry ambiguous{withX.c_str(), 6, 1, 0};
  search.buildPrefixMasses(ambiguous);
  search.buildSegments(ambiguous);
  EXPECT_FALSE(search.canReachScreeningLevel(ambiguous));
}

// PGK1 with a protein N-terminal acetyl on MSLSSK and an oxidised
// methionine in AHSSMVGFDLPQR (python3: residue sums plus water plus
// 42.01057 and 15.99491; no unmodified peptide of PGK1 with up to two
// missed cleavages lies within 0.3 Da of either).
const std::vector<double> kModifiedPgk1 = {693.3367, 1459.6878};

TEST_F(PmfEntrySearch, ScreeningTriesTheVariableModifications) {
  const std::vector<fasta_entry> entries = readSmallYeast();
  if (entries.empty()) GTEST_SKIP() << "shared test data not found: TOLVEX_SHARED_DATA/yeast/small-yeast.fasta";
  const fasta_entry& pgk1 = entries[5];
  ASSERT_EQ(pgk1.name, "PGK1");
  const pmf_entry entry{pgk1.residues.c_str(), static_cast<int>(pgk1.residues.size()), 5, 0};
  for (const char* variable : {"", "Oxidation (M),Acetyl (Protein N-term)"}) {
    ASSERT_TRUE(stage_.build(params_, "", variable));
    for (double mass : kModifiedPgk1) {
      SCOPED_TRACE(mass);
      queries_.clear();
      prepare({mass});
      pmf_entry_search search(tables_);
      search.buildPrefixMasses(entry);
      search.buildSegments(entry);
      EXPECT_EQ(search.canReachScreeningLevel(entry), *variable != 0) << variable;
    }
  }
}

TEST_F(PmfEntrySearch, LongEntriesSkipTheEstimate) {
  prepare({1000.5});
  pmf_entry_search search(tables_);
  plain_digest_scan scan = scanFor(search);
  for (int length : {2999, 3000}) {
    const std::string residues(static_cast<std::size_t>(length), 'G');
    const pmf_entry entry{residues.c_str(), length, 0, 0};
    EXPECT_EQ(search.search(entry, scan, hits_.spare()), pmf_entry_search::outcome::unmatched);
  }
  EXPECT_EQ(scan.calls, 1);  // only the entry of 3000 residues is digested without the estimate
}

// A protein whose queries all matched residues 4 to 12.
protein_hit sameRange(int queries) {
  protein_hit record(queries + 1);  // by query index, entry 0 unused
  for (int i = kFirstQueryIndex; i <= queries; ++i) {
    protein_hit_query& q = record.touch(i);
    q.matched = 2;
    q.start = 4;
    q.end = 12;
  }
  return record;
}

TEST_F(PmfEntrySearch, DuplicateRangesCountOnce) {
  prepare({1000.5, 1000.6, 1000.7});
  pmf_entry_search search(tables_);
  protein_hit record = sameRange(3);
  record.touch(3).start = 13;
  search.flagDuplicateQueries(record);
  EXPECT_EQ(record.terms(1).consider, 1);
  EXPECT_EQ(record.terms(2).consider, 0);
  EXPECT_EQ(record.terms(3).consider, 1);
}

TEST_F(PmfEntrySearch, LowerIntensityGroupWinsADuplicateRange) {
  prepare({1000.5, 1000.6});
  groups_.groupOf = {0, 1, 0};  // the later query is in the more intense group
  plan_.intensityGroups = true;
  const pmf_search_setup grouped = tables_.setup();
  tables_.prepare(grouped);
  pmf_entry_search search(tables_);
  protein_hit record = sameRange(2);
  search.flagDuplicateQueries(record);
  EXPECT_EQ(record.terms(1).consider, 0);
  EXPECT_EQ(record.terms(2).consider, 1);
}

}  // namespace
}  // namespace vendrax
