// Placements of variable modifications on a peptide's sites.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "nph_tolvex/engine/digest/mod_site_enumerator.h"
#include "tests/support/string_false_positives.h"

namespace vendrax {
namespace {

constexpr unsigned char kEmpty = 0xFF;

// Prefix counts of the positions of a protein whose letter is in letters.
std::vector<int> sitesOf(const std::string& protein, const std::string& letters) {
  std::vector<int> prefix(protein.size() + 1, 0);
  for (std::size_t i = 0; i < protein.size(); ++i)
    prefix[i + 1] = prefix[i] + (letters.find(protein[i]) != std::string::npos);
  return prefix;
}

struct enumerator_fixture {
  enumerator_fixture(const std::string& peptide, std::vector<std::string> letters, std::vector<int> wanted)
      : text(peptide), codes(peptide.size(), kEmpty), deltas(peptide.size(), 0), copies(std::move(wanted)) {
    for (std::size_t m = 0; m < letters.size(); ++m) {
      tables.push_back(sitesOf(peptide, letters[m]));
      records.push_back({std::int64_t{1000} * static_cast<std::int64_t>(m + 1), false, static_cast<int>(m)});
    }
    for (const auto& t : tables) rows.push_back(t.data());
    e.init(16, 256, 0, kEmpty);
  }
  int setup() {
    return e.setupForPeptide(rows, 0, static_cast<int>(text.size()) - 1, codes.data(), deltas.data(), records, copies);
  }
  std::string placement() const {
    std::string s;
    for (unsigned char c : codes) s += c == kEmpty ? '.' : static_cast<char>('0' + c);
    return s;
  }
  std::vector<std::string> all() {
    std::vector<std::string> seen;
    e.placeAll();
    seen.push_back(placement());
    while (e.next()) seen.push_back(placement());
    return seen;
  }
  std::string text;
  std::vector<unsigned char> codes;
  std::vector<std::int64_t> deltas;
  std::vector<int> copies;
  std::vector<std::vector<int>> tables;
  std::vector<const int*> rows;
  std::vector<mod_site_enumerator::mod_record> records;
  mod_site_enumerator e;
};

TEST(ModSiteEnumerator, ExhaustiveOverCopies) {
  enumerator_fixture f("MAMAMK", {"M"}, {2});
  EXPECT_EQ(f.setup(), mod_site_enumerator::kExhaustive);
  EXPECT_EQ(f.e.combinations(), 3);
  EXPECT_EQ(f.all(), (std::vector<std::string>{"0.0...", "0...0.", "..0.0."}));
  EXPECT_EQ(f.deltas[2], 1000);
  EXPECT_EQ(f.deltas[0], 0);
}

TEST(ModSiteEnumerator, FullModificationIsNeverMoved) {
  enumerator_fixture f("STKKK", {"ST", "K"}, {2, 1});  // two copies on two sites: fixed
  ASSERT_EQ(f.setup(), mod_site_enumerator::kExhaustive);
  const auto seen = f.all();
  EXPECT_EQ(seen, (std::vector<std::string>{"001..", "00.1.", "00..1"}));
}

TEST(ModSiteEnumerator, OccupiedPositionsAreNotUsed) {
  enumerator_fixture f("MMMM", {"M"}, {1});
  f.codes[1] = 7;  // a fixed or earlier placement
  ASSERT_EQ(f.setup(), mod_site_enumerator::kExhaustive);
  EXPECT_EQ(f.e.freeSites(0), 3);
  const auto seen = f.all();
  EXPECT_EQ(seen.size(), 3u);
  for (const auto& s : seen) EXPECT_EQ(s[1], '0' + 7) << s;
  f.e.clearFrom(0, 0);
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
  EXPECT_EQ(f.placement(), "." + std::string(1, '0' + 7) + "..");
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
}

TEST(ModSiteEnumerator, LimitedRuleAndPlacementLimit) {
  const std::string peptide(40, 'S');
  enumerator_fixture f(peptide, {"S"}, {3});  // C(40, 3) = 9880
  EXPECT_EQ(f.setup(), mod_site_enumerator::kLimited);
  f.e.placeAll();
  int steps = 0;
  std::set<std::string> distinct;
  while (f.e.next()) {
    ++steps;
    distinct.insert(f.placement());
    const auto& held = f.e.positions(0);
    EXPECT_EQ(std::set<int>(held.begin(), held.end()).size(), 3u);  // three copies on three sites
  }
  EXPECT_EQ(steps, 256);
  EXPECT_GT(distinct.size(), 1u);
  EXPECT_FALSE(f.e.next());
}

// The limited rule comes back to placements it has made; nextDistinct
// gives each once, in the order of its first production by plain steps,
// and ends at the first step that repeats one (or at the placement limit):
// it takes exactly one step per placement it gives. Peptides of yeast
// enolase 2 (and one rich in sites) with oxidation (M), phosphorylation (ST) and deamidation (NQ)
// in every mix of 0 to 3 copies, with shared sites allowed or not, with and
// without a position held by another code; and a long run of one site
// letter.
TEST(ModSiteEnumerator, DistinctStepsEndAtTheFirstRepeat) {
  const std::string peptides[] = {"MAVSKVYARSVYDSRGNPTVEVELTTEK", "GVFRSIVPSGASTGVHEALEMRDEDK", "GVMNAVNNVNNVIAAAFVK",
                                  "NVPLYQHLADLSKSKTSPYVLPVPFLNVLNGGSHAGGALALQEFMIAPTGAK", "TFAEAMRIGSEVYHNLK", "SASTNSPMSTNLSQTSEKSDNTSAMRGT"};
  int limited = 0;
  auto check = [&](enumerator_fixture& f, const std::string& label) {
    const int rule = f.setup();
    if (rule == 0 || f.e.combinations() == 0) return;
    limited += rule == mod_site_enumerator::kLimited;
    std::vector<std::string> firsts;
    for (const auto& p : f.all())
      if (std::find(firsts.begin(), firsts.end(), p) == firsts.end()) firsts.push_back(p);
    f.e.placeAll();
    std::vector<std::string> distinct{f.placement()};
    while (f.e.nextDistinct()) distinct.push_back(f.placement());
    EXPECT_EQ(distinct, firsts) << label;
    EXPECT_EQ(f.e.steps(), static_cast<int>(distinct.size())) << label;
  };
  for (const std::string& peptide : peptides)
    for (int copies = 0; copies < 64; ++copies)
      for (const bool overlap : {false, true})
        for (const bool occupied : {false, true}) {
          enumerator_fixture f(peptide, {"M", "ST", "NQ"}, {copies & 3, (copies >> 2) & 3, copies >> 4});
          for (auto& r : f.records) r.overlap = overlap;
          if (occupied) f.codes[1] = 7;
          check(f, peptide + " copies " + std::to_string(copies) + (overlap ? " shared" : "") +
                       (occupied ? " occupied" : ""));
        }
  enumerator_fixture run(std::string(40, 'S'), {"S"}, {3});
  check(run, "40 S");
  EXPECT_GT(limited, 100);
}

TEST(ModSiteEnumerator, SingleCopyAndRequiredSites) {
  const std::string peptide = "PEPTSDEK";
  std::vector<unsigned char> codes(peptide.size(), 0);
  std::vector<std::int64_t> deltas(peptide.size(), 0);
  std::array<bool, 256> letters{};
  letters['S'] = letters['T'] = true;
  mod_site_enumerator e;
  e.init(16, 256, 127, 0);
  EXPECT_EQ(e.setupSingle(peptide.data(), peptide.data() + peptide.size() - 1, codes.data(), deltas.data(), letters, 42), 2);
  e.placeAll();
  EXPECT_EQ(codes[3], 127);
  EXPECT_EQ(deltas[3], 42);
  EXPECT_TRUE(e.next());
  EXPECT_EQ(codes[4], 127);
  EXPECT_EQ(codes[3], 0);
  // Required: one S or T must stay without the placement code.
  const std::vector<int> required = {1};
  const auto st = sitesOf(peptide, "ST");
  const std::vector<const int*> tables = {st.data()};
  EXPECT_TRUE(e.startRequired(tables, required));
  int count = 1;
  while (e.nextRequired(tables, required)) ++count;
  EXPECT_GE(count, 1);
}

}  // namespace
}  // namespace vendrax
