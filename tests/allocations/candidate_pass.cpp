#include "tests/allocations/candidate_pass.h"

#include <cstdlib>
#include <string>

#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"
#include "quorlib/chemistry/vx_enzyme.h"
#include "tests/allocations/allocation_counter.h"
#include "tests/nph_tolvex/engine/candidate_block_support.h"
#include "tests/nph_tolvex/engine/engine_test_support.h"

namespace vendrax::test {

namespace {

constexpr double kPeptideTolerance = 3;
constexpr int kMissedCleavages = 2;

}  // namespace

// Hands each candidate to matchPeptide, as the search threads' sink does
// for a candidate without ambiguous residues.
class candidate_pass::sink : public candidate_sink {
 public:
  sink(candidate_pass& run, bool count) : run_(run), count_(count) {}
  bool take(const peptide_candidate& c) override {
    candidate_pass& r = run_;
    figures& f = r.counted;
    const std::int64_t comparedBefore = count_ ? r.compared() : 0;
    const std::int64_t before = test_support::allocationsCounted();
    test_support::countAllocations(count_);
    const bool matched = matchPeptide(r.thread_, r.component_, c.start, c.end, c.missedCleavages, c.fullySpecific,
                                      c.xCount, nullptr);
    test_support::countAllocations(false);
    if (!count_) return matched;
    const std::int64_t made = test_support::allocationsCounted() - before;
    const std::int64_t scored = r.compared() - comparedBefore;
    ++f.candidates;
    f.pairs += scored;
    if (scored == 0) {
      ++f.unscoredCandidates;
      f.unscoredAllocations += made;
    } else {
      f.scoredAllocations += made;
    }
    return matched;
  }

 private:
  candidate_pass& run_;
  bool count_;
};

candidate_pass::candidate_pass(const std::vector<std::string>& variable, bool errorTolerant, int entryLimit,
                               int spectrumLimit)
    : entryLimit_(entryLimit) {
  if (!std::getenv("TOLVEX_SHARED_DATA")) setenv("TOLVEX_SHARED_DATA", TOLVEX_SHARED_DATA, 0);
  auto spectra = readDemoSpectra();
  if (spectrumLimit > 0 && spectra.size() > static_cast<std::size_t>(spectrumLimit)) spectra.resize(spectrumLimit);
  const std::string fasta = std::string(std::getenv("TOLVEX_SHARED_DATA")) + "/yeast/small-yeast.fasta";
  if (spectra.empty() || !setMasses(kPeptideTolerance) || !db_.prepare(fasta)) return;
  modifications({"Carbamidomethyl (C)"}, variable, errorTolerant);
  for (const auto& s : spectra)
    for (int charge : {2, 3}) addQueryWithLine(queries_, queryOf(s, charge), s.precursorMz);
  prepareBlock(errorTolerant ? 1 : 0);
  vx_enzyme trypsin;
  trypsin.setTitle("Trypsin");
  trypsin.addCutter(vx_enzyme::kCterm, "KR", "P");
  enzyme_.fillFromEnzyme(trypsin);
  ready_ = pass();  // brings the context's buffers to their sizes
}

bool candidate_pass::pass(bool count) {
  if (!thread_.setup(setupFor(db_))) return false;
  sink sink(*this, count);
  const scan_limits limits{kinds_.minPeptideLength, kinds_.maxPeptideLength, true};
  const mass_window window = mass_window::of(component_);
  const auto& masses = component_.fixedResidue[0];
  int entries = 0;
  do {
    thread_.prepareEntry();
    entry_.prepare(reinterpret_cast<const unsigned char*>(thread_.residues()), thread_.length(), masses);
    const bool initiator = buildCleavageSites(entry_, enzyme_, 0, kMissedCleavages, sites_);
    if (digest_scanner(entry_, limits, window, sink).specificDigest(sites_, initiator))
      completeProtein(thread_, component_);
    else
      thread_.current().countUnmatchedEntry();
  } while ((entryLimit_ == 0 || ++entries < entryLimit_) && thread_.nextEntry());
  thread_.finish();
  return true;
}

std::int64_t candidate_pass::compared() const {
  std::int64_t total = 0;
  for (int q = 1; q <= queries_.countQueries(); ++q) total += thread_.current().compared(q);
  return total;
}

}  // namespace vendrax::test
