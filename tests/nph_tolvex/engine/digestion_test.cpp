// Digestion: cleavage sites of real enzymes, the specific digest with missed
// cleavages and the initiator methionine, stops of translated entries,
// ambiguous residues, and the semi-specific and enzyme-free scans checked
// against a brute-force enumeration of the same candidates.
#include "nph_tolvex/engine/digest/digestion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine_test_support.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "quorlib/chemistry/vx_enzyme.h"

namespace vendrax {
namespace {

cleavage_rules makeRules(std::initializer_list<std::tuple<int, const char*, const char*>> cutters,
                         bool independent = false) {
  vx_enzyme enzyme;
  enzyme.setTitle("test");
  for (const auto& [side, cleave, restricting] : cutters) enzyme.addCutter(side, cleave, restricting);
  enzyme.setIndependent(independent);
  cleavage_rules rules;
  rules.fillFromEnzyme(enzyme);
  return rules;
}

cleavage_rules trypsin() { return makeRules({{vx_enzyme::kCterm, "KR", "P"}}); }

// Collects the candidates as (start, end, missed cleavages, fully specific).
class collector : public candidate_sink {
 public:
  bool take(const peptide_candidate& c) override {
    seen.insert({c.start, c.end, c.missedCleavages, c.fullySpecific});
    xCounts.push_back(c.xCount);
    return true;
  }
  std::set<std::tuple<int, int, int, bool>> seen;
  std::vector<int> xCounts;
};

struct digest_fixture {
  std::string sequence;
  entry_residues entry;
  std::vector<cleavage_segment> sites;
  bool initiator = false;

  digest_fixture(std::string text, const cleavage_rules& rules, int missedCleavages, int pass = 0)
      : sequence(std::move(text)) {
    entry.prepare(reinterpret_cast<const unsigned char*>(sequence.data()), static_cast<int>(sequence.size()),
                  test::residueMasses());
    initiator = buildCleavageSites(entry, rules, pass, missedCleavages, sites);
  }
  // The candidates as "peptide:missed cleavages".
  std::vector<std::string> candidates(const collector& c) const {
    std::vector<std::string> out;
    for (const auto& [s, e, mc, specific] : c.seen)
      out.push_back(sequence.substr(s, e - s + 1) + ":" + std::to_string(mc));
    return out;
  }
};

std::vector<std::pair<int, int>> siteRanges(const std::vector<cleavage_segment>& sites) {
  std::vector<std::pair<int, int>> out;
  for (const cleavage_segment& s : sites) out.emplace_back(s.start, s.end);
  return out;
}

TEST(CleavageSites, TrypsinCutsAfterKAndRButNotBeforeP) {
  digest_fixture f("AKPGRWKAR", trypsin(), 1);
  EXPECT_EQ(siteRanges(f.sites), (std::vector<std::pair<int, int>>{{0, 4}, {5, 6}, {7, 8}}));
  EXPECT_FALSE(f.initiator);
  EXPECT_EQ(f.sites.back().allowance, 0);
  EXPECT_EQ(f.sites[0].allowance, 1);
}

TEST(CleavageSites, IndependentRulesGiveOnePassPerRule) {
  // Asp-N (before D) and Lys-C (after K), independent: pass 0 is the
  // N-terminal rule, pass 1 the C-terminal one.
  const cleavage_rules rules = makeRules({{vx_enzyme::kNterm, "D", ""}, {vx_enzyme::kCterm, "K", ""}}, true);
  ASSERT_EQ(rules.countPasses(), 2);
  digest_fixture asp("GGDAAKCC", rules, 0, 0);
  EXPECT_EQ(siteRanges(asp.sites), (std::vector<std::pair<int, int>>{{0, 1}, {2, 7}}));
  digest_fixture lys("GGDAAKCC", rules, 0, 1);
  EXPECT_EQ(siteRanges(lys.sites), (std::vector<std::pair<int, int>>{{0, 5}, {6, 7}}));
}

TEST(CleavageSites, StopsCloseFragmentsAndBelongToNone) {
  digest_fixture f("AK@@GGR@", trypsin(), 2);
  EXPECT_EQ(siteRanges(f.sites), (std::vector<std::pair<int, int>>{{0, 1}, {4, 6}}));
  EXPECT_EQ(f.sites[0].allowance, 0);  // closed by the stop
  EXPECT_EQ(f.sites[1].allowance, 0);
}

// The specific digest: each case's candidates as "peptide:missed
// cleavages", in the order of their start and end; every one is fully
// specific.
TEST(SpecificDigest, CandidatesOfEachCase) {
  struct digest_case {
    const char* what;
    const char* sequence;
    int missedCleavages;
    scan_limits limits;
    bool initiator;  // the sequence starts with a methionine that is cut off
    std::vector<std::string> candidates;
  } cases[] = {
      // AAKGGGR (7) and GGGRCCK (7) exceed the maximum length.
      {"length limits", "AAKGGGRCCK", 1, {1, 6, false}, false, {"AAK:0", "GGGR:0", "CCK:0"}},
      {"missed cleavages", "AAKGGGRCCK", 1, {1, 10, false}, false,
       {"AAK:0", "AAKGGGR:1", "GGGR:0", "GGGRCCK:1", "CCK:0"}},
      // Peptides with and without the initiator methionine: MAAK spans the
      // methionine cut and still counts no missed cleavage.
      {"initiator methionine", "MAAKGGR", 0, {2, 20, false}, true, {"MAAK:0", "AAK:0", "GGR:0"}},
      // An ambiguous residue ends the join unless allowed.
      {"ambiguous residue refused", "AAKGXGRCCK", 2, {1, 20, false}, false, {"AAK:0", "CCK:0"}},
      {"ambiguous residue allowed", "AAKGXGRCCK", 2, {1, 20, true}, false,
       {"AAK:0", "AAKGXGR:1", "AAKGXGRCCK:2", "GXGR:0", "GXGRCCK:1", "CCK:0"}},
      // No peptide spans a stop.
      {"stops", "GAK@GGRAAK@CK", 3, {1, 20, false}, false, {"GAK:0", "GGR:0", "GGRAAK:1", "AAK:0", "CK:0"}},
  };
  for (const digest_case& c : cases) {
    digest_fixture f(c.sequence, trypsin(), c.missedCleavages);
    EXPECT_EQ(f.initiator, c.initiator) << c.what;
    collector found;
    mass_window window;
    digest_scanner(f.entry, c.limits, window, found).specificDigest(f.sites, f.initiator);
    EXPECT_EQ(f.candidates(found), c.candidates) << c.what;
    for (const auto& [s, e, mc, specific] : found.seen) EXPECT_TRUE(specific) << c.what << " " << s << "-" << e;
  }
}

// A window for residue sums between low and high daltons.
mass_window windowOf(double low, double high) {
  mass_window w;
  w.residueSumLow = static_cast<std::int64_t>(low * 65536);
  w.residueSumHigh = static_cast<std::int64_t>(high * 65536);
  w.lowestTerminal = w.highestTerminal = test::ntermGroup() + test::ctermGroup();
  w.lowestQueryMass = w.residueSumLow + w.lowestTerminal;
  w.highestQueryMass = w.residueSumHigh + w.lowestTerminal;
  return w;
}

// Every candidate of the length limits in the window, with one cleaved end
// (semi) or any ends (no enzyme), counted the slow way.
std::set<std::pair<int, int>> bruteForce(const digest_fixture& f, const scan_limits& limits, const mass_window& w,
                                         bool semi, int missedCleavages = 0) {
  std::set<int> starts, ends;
  for (const cleavage_segment& s : f.sites) {
    starts.insert(s.start);
    ends.insert(s.end);
  }
  std::set<std::pair<int, int>> out;
  const int n = f.entry.length();
  for (int s = 0; s < n; ++s) {
    for (int e = s + limits.minLength - 1; e < n && e - s + 1 <= limits.maxLength; ++e) {
      const std::int64_t sum = f.entry.residueSum(s, e);
      if (sum < w.residueSumLow || sum > w.residueSumHigh) continue;
      if (f.entry.holdsStop(s, e)) continue;
      if (semi) {
        if (!starts.count(s) && !ends.count(e)) continue;
        // Within the fragments a peptide may span.
        int fragments = 0;
        for (const cleavage_segment& site : f.sites) fragments += site.end >= s && site.start <= e;
        const int allowed = missedCleavages + 1 + (s == 0 && f.initiator);
        if (fragments > allowed) continue;
      }
      out.insert({s, e});
    }
  }
  return out;
}

std::set<std::pair<int, int>> ranges(const collector& c) {
  std::set<std::pair<int, int>> out;
  for (const auto& [s, e, mc, specific] : c.seen) out.insert({s, e});
  return out;
}

// A real yeast protein (the N-terminus of enolase 1, ENO1_YEAST).
constexpr const char* kEnolase =
    "MAVSKVYARSVYDSRGNPTVEVELTTEKGVFRSIVPSGASTGVHEALEMRDGDKSKWMGKGVLHAVKNVNDVIAPAFVKANIDVKDQKAVDDFLISLDGT";

TEST(SemiSpecificScan, ExactAndRangeScansMatchBruteForce) {
  digest_fixture f(kEnolase, trypsin(), 1);
  const scan_limits limits{4, 30, false};
  const mass_window w = windowOf(900, 1500);
  const std::set<std::pair<int, int>> expected = bruteForce(f, limits, w, true, 1);
  ASSERT_GT(expected.size(), 20u);

  collector exact;
  digest_scanner(f.entry, limits, w, exact).semiSpecific(f.sites, f.initiator, mass_test::exact);
  EXPECT_EQ(ranges(exact), expected);

  // With one residue mass per letter the range scan's sums are the exact
  // masses plus the terminal groups.
  f.entry.prepareRanges(test::residueMasses(), test::residueMasses());
  collector range;
  digest_scanner(f.entry, limits, w, range).semiSpecific(f.sites, f.initiator, mass_test::range);
  std::set<std::pair<int, int>> rangeSet = ranges(range);
  for (const auto& r : expected) EXPECT_TRUE(rangeSet.count(r)) << r.first << "-" << r.second;

  // Only candidates cleaved at both ends are fully specific.
  for (const auto& [s, e, mc, specific] : exact.seen) {
    const bool bothEnds = (s == 0 || s == 1 || f.sequence[s - 1] == 'K' || f.sequence[s - 1] == 'R') &&
                          (e + 1 == static_cast<int>(f.sequence.size()) ||
                           ((f.sequence[e] == 'K' || f.sequence[e] == 'R') && f.sequence[e + 1] != 'P'));
    EXPECT_EQ(specific, bothEnds) << f.sequence.substr(s, e - s + 1);
  }
}

TEST(NoEnzymeScan, ExactAndRangeScansMatchBruteForce) {
  digest_fixture f(kEnolase, trypsin(), 0);
  const scan_limits limits{3, 25, false};
  const mass_window w = windowOf(700, 1100);
  const std::set<std::pair<int, int>> expected = bruteForce(f, limits, w, false);
  ASSERT_GT(expected.size(), 100u);

  collector exact;
  digest_scanner(f.entry, limits, w, exact).noEnzyme(mass_test::exact);
  EXPECT_EQ(ranges(exact), expected);

  f.entry.prepareRanges(test::residueMasses(), test::residueMasses());
  collector range;
  digest_scanner(f.entry, limits, w, range).noEnzyme(mass_test::range);
  EXPECT_EQ(ranges(range), expected);
}

TEST(NoEnzymeScan, AmbiguousResiduesWidenTheWindow) {
  // GGXGG: X counts as 111 Da in the table; with the widening the sum may
  // lie up to W - X above or X - G below.
  digest_fixture f("GGXGGSSS", trypsin(), 0);
  std::array<std::int64_t, 256> masses = test::residueMasses();
  masses['X'] = static_cast<std::int64_t>(111 * 65536.0);
  f.entry.prepare(reinterpret_cast<const unsigned char*>(f.sequence.data()), 8, masses);
  mass_window w = windowOf(400, 420);
  w.widenLow = static_cast<std::int64_t>(80 * 65536.0);
  w.widenHigh = static_cast<std::int64_t>(60 * 65536.0);
  collector strict;
  digest_scanner(f.entry, scan_limits{2, 10, false}, w, strict).noEnzyme(mass_test::exact);
  for (const auto& [s, e, mc, specific] : strict.seen) EXPECT_EQ(f.entry.xCount(s, e), 0);
  collector open;
  digest_scanner(f.entry, scan_limits{2, 10, true}, w, open).noEnzyme(mass_test::exact);
  EXPECT_GT(open.seen.size(), strict.seen.size());
  bool sawX = false;
  for (int x : open.xCounts) sawX = sawX || x == 1;
  EXPECT_TRUE(sawX);
}

// The progress count an entry adds: in proportion to the scan's start
// positions while it runs, each scope's share of the 100 in turn, never
// backwards, and the whole 100 once the entry is done.
TEST(ScanProgress, CreditsTheEntryWhileTheScanRuns) {
  std::atomic<std::int64_t> counter{0};
  scan_progress progress;
  progress.startEntry(counter);
  progress.scope(0, 2);
  progress.step(5, 10);
  EXPECT_EQ(counter.load(), 25);
  progress.step(3, 10);
  EXPECT_EQ(counter.load(), 25);
  progress.scope(1, 2);
  EXPECT_EQ(counter.load(), 50);
  progress.finishEntry();
  EXPECT_EQ(counter.load(), 100);

  // An enzyme-free scan of a real protein: the candidates see the count
  // rise from 0 towards 100 with the starts.
  class progress_watch : public candidate_sink {
   public:
    explicit progress_watch(const std::atomic<std::int64_t>& c) : counter_(c) {}
    bool take(const peptide_candidate&) override {
      seen.push_back(counter_.load());
      return true;
    }
    std::vector<std::int64_t> seen;

   private:
    const std::atomic<std::int64_t>& counter_;
  };
  digest_fixture f(kEnolase, trypsin(), 0);
  progress.startEntry(counter);
  progress_watch watch(counter);
  digest_scanner(f.entry, scan_limits{3, 25, false}, windowOf(700, 1100), watch, &progress)
      .noEnzyme(mass_test::exact);
  ASSERT_FALSE(watch.seen.empty());
  EXPECT_TRUE(std::is_sorted(watch.seen.begin(), watch.seen.end()));
  EXPECT_EQ(watch.seen.front(), 100);
  EXPECT_GE(watch.seen.back(), 190);
  EXPECT_LT(watch.seen.back(), 200);
  progress.finishEntry();
  EXPECT_EQ(counter.load(), 200);
}

}  // namespace
}  // namespace vendrax
