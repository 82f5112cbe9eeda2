// The scans of a translated entry's codon variants: every candidate is
// handed on with its form's residues and prefix masses in step, no
// candidate holds a stop, and the reference is back in place afterwards.
#include "nph_tolvex/engine/digest/frame_variant_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/seqdb/genetic_code.h"
#include "engine_test_support.h"
#include "pmf_test_support.h"

namespace vendrax {
namespace {

// GCT GCT TGG TAA CAT AAA GGT CGT TTT: A A W, a stop, H K G R F.
constexpr char kBases[] = "GCTGCTTGGTAACATAAAGGTCGTTTT";
constexpr char kReference[] = "AAW@HKGRF";
constexpr int kMaxLength = 6;

struct taken_candidate {
  peptide_candidate candidate;
  std::string residues;
  int phase = 0;
  int variant = -1;  // the variant's residue in the entry; -1 for the reference
};

// Checks every candidate as it comes: its residues are those in place, the
// prefix masses agree with them, and it holds no stop.
class checking_sink : public candidate_sink {
 public:
  checking_sink(const entry_residues& entry, const codon_variant_iterator& variants)
      : entry_(entry), variants_(variants) {}

  bool take(const peptide_candidate& c) override {
    const std::string text(reinterpret_cast<const char*>(entry_.residues()) + c.start,
                           static_cast<std::size_t>(c.end - c.start + 1));
    std::int64_t sum = -1;
    for (char r : text) sum += masses_[static_cast<unsigned char>(r)];
    EXPECT_EQ(entry_.residueSum(c.start, c.end), sum) << text;
    EXPECT_EQ(text.find('@'), std::string::npos) << text;
    const int p = variants_.variantPosition();
    taken.push_back({c, text, variants_.phase(), p < 0 ? -1 : variants_.windowStart() + p});
    return false;
  }

  std::vector<taken_candidate> taken;

 private:
  const entry_residues& entry_;
  const codon_variant_iterator& variants_;
  const std::array<std::int64_t, 256> masses_ = test::residueMasses();
};

// Queries whose windows together hold the peptide masses low to high (as
// the matcher forms them: the residues less one unit), open until limit
// peptides were handed on.
class window_reach : public variant_reach {
 public:
  window_reach(const checking_sink& sink, std::int64_t low, std::int64_t high, std::size_t limit = SIZE_MAX)
      : sink_(sink), low_(low), high_(high), limit_(limit) {
    ranges_.lightest = ranges_.heaviest = &masses_;
    ranges_.lightestEnds = ranges_.heaviestEnds = -1;
  }
  const residue_ranges& ranges() const override { return ranges_; }
  bool open(std::int64_t& low, std::int64_t& high) override {
    low = low_;
    high = high_;
    return sink_.taken.size() < limit_;
  }
  void countScanWork(std::int64_t units) override { counted += units; }

  std::int64_t counted = 0;

 private:
  const checking_sink& sink_;
  const std::array<std::int64_t, 256> masses_ = test::residueMasses();
  residue_ranges ranges_;
  std::int64_t low_;
  std::int64_t high_;
  std::size_t limit_;
};

// Every peptide mass.
constexpr std::int64_t kAnyMass = std::int64_t{1} << 40;

// The test entry, or another entry's bases and their translation.
struct variant_fixture {
  const char* bases;
  const char* reference;
  std::string residues;
  entry_residues entry;
  codon_variant_iterator variants{kMaxLength};
  std::array<char, 64> codons = codon_variant_iterator::twoBitOrder(genetic_code_table::kStandardCode);
  frame_source source;
  checking_sink sink{entry, variants};
  frame_variant_scanner scanner;

  explicit variant_fixture(const char* entryBases = kBases, const char* translation = kReference)
      : bases(entryBases),
        reference(translation),
        residues(translation),
        scanner(entry, writable(), variants, source, kMaxLength, sink) {
    entry.prepare(writable(), static_cast<int>(residues.size()), test::residueMasses());
    variants.setEntry(residues);
    source.length = static_cast<int>(std::string(bases).size());
    source.bases = reinterpret_cast<const unsigned char*>(bases);
    source.codons = codons.data();
  }
  unsigned char* writable() { return reinterpret_cast<unsigned char*>(residues.data()); }

  // The reference residues and prefix masses are back in place.
  void expectReference() const {
    EXPECT_EQ(residues, reference);
    entry_residues fresh;
    fresh.prepare(reinterpret_cast<const unsigned char*>(reference), static_cast<int>(residues.size()),
                  test::residueMasses());
    for (int i = 0; i <= static_cast<int>(residues.size()); ++i) EXPECT_EQ(entry.prefixMass(i), fresh.prefixMass(i)) << i;
  }
  std::set<std::pair<int, int>> referenceRanges() const {
    std::set<std::pair<int, int>> out;
    for (const taken_candidate& t : sink.taken)
      if (t.variant < 0) out.insert({t.candidate.start, t.candidate.end});
    return out;
  }
};

TEST(FrameVariantScan, EnzymeFreeScanTriesEveryStretchAndItsVariantsWithoutAStop) {
  variant_fixture f;
  window_reach everything(f.sink, -kAnyMass, kAnyMass);
  f.scanner.noEnzyme(everything);
  f.expectReference();
  // The reference: every stretch up to the longest peptide that holds no
  // stop, single residues too.
  std::set<std::pair<int, int>> expected;
  const std::string reference = kReference;
  for (int s = 0; s < static_cast<int>(reference.size()); ++s)
    for (int e = s; e < std::min<int>(reference.size(), s + kMaxLength); ++e)
      if (reference.substr(s, e - s + 1).find('@') == std::string::npos) expected.insert({s, e});
  EXPECT_EQ(f.referenceRanges(), expected);
  const auto any = [&](auto test) { return std::any_of(f.sink.taken.begin(), f.sink.taken.end(), test); };
  // The stop codon TAA read as TAT (Y) and the like lets a peptide run on.
  EXPECT_TRUE(any([](const taken_candidate& t) { return t.variant == 3 && t.candidate.start < 3 && t.candidate.end > 3; }));
  for (int phase : {codon_variant_iterator::kDeletion, codon_variant_iterator::kInsertion})
    EXPECT_TRUE(any([&](const taken_candidate& t) { return t.phase == phase && t.variant >= 0; })) << phase;
  // Every variant candidate covers its variant.
  EXPECT_FALSE(any([](const taken_candidate& t) {
    return t.variant >= 0 && (t.variant < t.candidate.start || t.variant > t.candidate.end);
  }));
}

// The scans that weigh their forms, each over the test entry.
struct weighed_scan {
  const char* name;
  void (*run)(frame_variant_scanner& scanner, variant_reach& reach);
};

std::vector<cleavage_segment> trypticSites() {
  const std::string reference = kReference;
  entry_residues entry;
  entry.prepare(reinterpret_cast<const unsigned char*>(reference.data()), static_cast<int>(reference.size()),
                test::residueMasses());
  std::vector<cleavage_segment> sites;
  buildCleavageSites(entry, test::trypsin(), 0, 1, sites);
  return sites;
}

const std::vector<weighed_scan> kWeighedScans = {
    {"enzyme-free", [](frame_variant_scanner& scanner, variant_reach& reach) { scanner.noEnzyme(reach); }},
    {"semi-specific N end",
     [](frame_variant_scanner& scanner, variant_reach& reach) { scanner.semiSpecificNterm(trypticSites(), false, reach); }},
    {"semi-specific C end",
     [](frame_variant_scanner& scanner, variant_reach& reach) { scanner.semiSpecificCterm(trypticSites(), reach); }},
};

// Only the peptides whose mass a query window can hold are handed on: the
// same ones, in the same order, as a scan of every peptide would hand on
// within the window, and the scan counts less work. Once no query is
// open, the scan ends with the reference in place.
TEST(FrameVariantScan, WeighedScansHandOnOnlyWhatAnOpenQueryCanTake) {
  const std::array<std::int64_t, 256> masses = test::residueMasses();
  const auto massOf = [&](const std::string& residues) {
    std::int64_t sum = -1;
    for (char r : residues) sum += masses[static_cast<unsigned char>(r)];
    return sum;
  };
  for (const weighed_scan& scan : kWeighedScans) {
    SCOPED_TRACE(scan.name);
    variant_fixture all;
    window_reach everything(all.sink, -kAnyMass, kAnyMass);
    scan.run(all.scanner, everything);
    ASSERT_GT(all.sink.taken.size(), 4u);
    // Within 20 Da of the middle peptide handed on.
    const std::int64_t middle = massOf(all.sink.taken[all.sink.taken.size() / 2].residues);
    const std::int64_t low = middle - 20 * 65536, high = middle + 20 * 65536;
    std::vector<std::string> expected;
    for (const taken_candidate& t : all.sink.taken)
      if (massOf(t.residues) >= low && massOf(t.residues) <= high)
        expected.push_back(t.residues + " " + std::to_string(t.variant));
    ASSERT_LT(expected.size(), all.sink.taken.size());

    variant_fixture f;
    window_reach window(f.sink, low, high);
    scan.run(f.scanner, window);
    f.expectReference();
    std::vector<std::string> taken;
    for (const taken_candidate& t : f.sink.taken) taken.push_back(t.residues + " " + std::to_string(t.variant));
    EXPECT_EQ(taken, expected);
    EXPECT_GT(window.counted, 0);
    EXPECT_LT(window.counted, everything.counted);

    variant_fixture g;
    window_reach closing(g.sink, -kAnyMass, kAnyMass, 3);
    scan.run(g.scanner, closing);
    g.expectReference();
    EXPECT_EQ(g.sink.taken.size(), 3u);
  }
}

TEST(FrameVariantScan, ACandidateIsTriedWithEachSubstitutionOfItsCodons) {
  variant_fixture f;
  peptide_candidate c;
  c.start = c.end = 1;
  c.missedCleavages = 1;
  f.scanner.withSubstitutions(c);
  f.expectReference();
  // GCT: TCT CCT ACT, GTT GAT GGT; GCC GCA GCG are A again.
  std::vector<std::string> seen;
  for (const taken_candidate& t : f.sink.taken) {
    seen.push_back(t.residues);
    EXPECT_EQ(t.candidate.missedCleavages, 1);
    EXPECT_EQ(t.phase, codon_variant_iterator::kSubstitution);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "S", "P", "T", "V", "D", "G"}));
}

TEST(FrameVariantScan, SemiSpecificScansKeepOneCleavedEnd) {
  variant_fixture f;
  std::vector<cleavage_segment> sites;
  const bool initiator = buildCleavageSites(f.entry, test::trypsin(), 0, 1, sites);
  ASSERT_FALSE(initiator);
  const auto fragmentAt = [&](int residue, bool start) {
    return std::any_of(sites.begin(), sites.end(),
                       [&](const cleavage_segment& s) { return (start ? s.start : s.end) == residue; });
  };
  window_reach everything(f.sink, -kAnyMass, kAnyMass);
  f.scanner.semiSpecificNterm(sites, initiator, everything);
  f.expectReference();
  ASSERT_FALSE(f.sink.taken.empty());
  for (const taken_candidate& t : f.sink.taken) {
    EXPECT_TRUE(fragmentAt(t.candidate.start, true)) << t.residues;
    EXPECT_EQ(t.candidate.fullySpecific, fragmentAt(t.candidate.end, false)) << t.residues;
  }
  f.sink.taken.clear();
  f.scanner.semiSpecificCterm(sites, everything);
  f.expectReference();
  // Only AAW is three residues long: its end with the starts after its first
  // residue, and the W's neighbour A varied.
  EXPECT_EQ(f.referenceRanges(), (std::set<std::pair<int, int>>{{1, 2}, {2, 2}}));
  for (const taken_candidate& t : f.sink.taken) {
    EXPECT_EQ(t.candidate.end, 2) << t.residues;
    EXPECT_FALSE(t.candidate.fullySpecific) << t.residues;
  }
  EXPECT_EQ(f.sink.taken.size(), 2u + 6u) << "the reference's two starts and A's six substitutions";
}

// Each peptide of a semi-specific scan, of the reference and of each form,
// is handed on with as many missed cleavages as the entry's cleavage sites
// it crosses: a start inside a later fragment than the join's first
// is that fragment's join, which crosses fewer sites. GASK LLAK FDVR, one
// missed cleavage: the peptides that end at LLAK's K and start inside
// LLAK miss none.
TEST(FrameVariantScan, SemiSpecificScansCountTheSitesEachPeptideCrosses) {
  // GGT GCT TCT AAA CTT CTT GCT AAA TTT GAT GTT CGT
  constexpr char kTrypticBases[] = "GGTGCTTCTAAACTTCTTGCTAAATTTGATGTTCGT";
  constexpr char kTryptic[] = "GASKLLAKFDVR";
  const struct {
    const char* name;
    bool cleavedStart;
  } scans[] = {{"semi-specific N end", true}, {"semi-specific C end", false}};
  for (const auto& scan : scans) {
    SCOPED_TRACE(scan.name);
    variant_fixture f(kTrypticBases, kTryptic);
    std::vector<cleavage_segment> sites;
    const bool initiator = buildCleavageSites(f.entry, test::trypsin(), 0, 1, sites);
    ASSERT_EQ(sites.size(), 3u);
    window_reach everything(f.sink, -kAnyMass, kAnyMass);
    if (scan.cleavedStart) {
      f.scanner.semiSpecificNterm(sites, initiator, everything);
    } else {
      f.scanner.semiSpecificCterm(sites, everything);
    }
    f.expectReference();
    ASSERT_FALSE(f.sink.taken.empty());
    bool startsInsideLaterFragment = false;
    for (const taken_candidate& t : f.sink.taken) {
      const peptide_candidate& c = t.candidate;
      const auto crossed = std::count_if(sites.begin(), sites.end(), [&](const cleavage_segment& site) {
        return site.end >= c.start && site.end < c.end;
      });
      EXPECT_EQ(c.missedCleavages, crossed) << t.residues << " at " << c.start << " to " << c.end;
      startsInsideLaterFragment = startsInsideLaterFragment || (c.start > 4 && c.end == 7);
    }
    EXPECT_EQ(startsInsideLaterFragment, !scan.cleavedStart);
  }
}

}  // namespace
}  // namespace vendrax
