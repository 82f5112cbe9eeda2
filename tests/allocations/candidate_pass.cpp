/*
 * Runs the search's per-candidate matching over a small FASTA file and counts the heap allocations
 * inside matchPeptide. The constructor builds the queries, the masses and modifications, the
 * candidate block and the enzyme, then makes one uncounted pass to warm the thread context. Each
 * pass digests the entries and hands the candidates to the sink, which brackets matchPeptide with
 * the allocation counter and sorts the figures by whether a query was compared. Later passes reuse
 * the same thread context, so its grown buffers are what a counted pass measures.
 */
#include "tests/allocations/candidate_pass.h"

#include <cstdlib>
#include <string>

#include "tests/nph_tolvex/engine/engine_test_support.h"
#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"
#include "quorlib/chemistry/vx_enzyme.h"
#include "tests/allocations/allocation_counter.h"

namespace vendrax::test {

namespace {

// Used for both the fragment tolerance in params_ and the candidate block, which have to agree.
constexpr double kTolerance = 0.5;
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
    // compared() sums over all queries, so an uncounted pass skips it. It is read outside the
    // counting window, as are the figures, so the measuring itself adds nothing to the count.
    const std::int64_t comparedBefore = count_ ? r.compared() : 0;
    const std::int64_t before = test_support::allocationsCounted();
    // On for matchPeptide alone: allocations made by the digest or by preparing an entry do not
    // enter the figures.
    test_support::countAllocations(count_);
    const bool matched = matchPeptide(r.thread_, r.component_, c.start, c.end, c.missedCleavages, c.fullySpecific,
                                      c.xCount, nullptr);
    test_support::countAllocations(false);
    if (!count_) return matched;
    const std::int64_t made = test_support::allocationsCounted() - before;
    // The rise of the total is the number of queries this candidate was scored against: 40 before
    // and 43 after make 3 pairs. Zero means that no query took it, and its allocations are kept
    // apart so that a test can check both paths.
    const std::int64_t scored = r.compared() - comparedBefore;
    ++f.candidates;
    f.pairs += scored;
    if (scored == 0) {
      ++f.unscoredCandidates;
      f.unscoredAllocations += made;
    } else {
      f.scoredAllocations += made;
    }
    // The digest gets the same answer whether or not the pass counts.
    return matched;
  }

 private:
  candidate_pass& run_;
  bool count_;
};

candidate_pass::candidate_pass(const std::vector<std::string>& variable, bool errorTolerant, int entryLimit)
    : errorTolerant_(errorTolerant), entryLimit_(entryLimit) {
  // Sets the variable only where the environment has none, so a caller's own data directory wins
  // and the getenv below cannot return null.
  if (!std::getenv("TOLVEX_SHARED_DATA")) setenv("TOLVEX_SHARED_DATA", TOLVEX_SHARED_DATA, 0);
  const auto spectra = readDemoSpectra();
  const std::string fasta = std::string(std::getenv("TOLVEX_SHARED_DATA")) + "/yeast/small-yeast.fasta";
  // Leaves before ready_ is set, so a caller can tell missing data from a failed measurement.
  // prepareComponent relies on the unimod check, since it dereferences the result untested.
  if (spectra.empty() || !model_test::publicUnimod() || !database_.prepare(fasta)) return;
  prepareComponent(variable);
  for (const auto& s : spectra)
    for (int charge : {2, 3}) addQueryWithLine(queries_, queryOf(s, charge), s.precursorMz);
  // Needs the queries and the component, so it comes after both are filled.
  prepareBlock();
  vx_enzyme trypsin;
  trypsin.setTitle("Trypsin");
  // Cuts after K or R, except where P follows.
  trypsin.addCutter(vx_enzyme::kCterm, "KR", "P");
  enzyme_.fillFromEnzyme(trypsin);
  ready_ = pass();  // brings the context's buffers to their sizes
}

bool candidate_pass::pass(bool count) {
  context_setup s;
  s.massComponent = &component_;
  s.block = &block_;
  s.iterator = database_.args();
  s.results.plan = &plan_;
  s.results.queryCount = queries_.countQueries();
  if (!thread_.setup(s)) return false;
  sink sink(*this, count);
  const scan_limits limits{kinds_.minPeptideLength, kinds_.maxPeptideLength, true};
  const mass_window window = mass_window::of(component_);
  const auto& masses = component_.fixedResidue[0];
  int entries = 0;
  // The first entry is handled before nextEntry is called, so the body must not assume that
  // nextEntry has run.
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

// Queries are numbered from 1, hence the inclusive upper bound.
std::int64_t candidate_pass::compared() const {
  std::int64_t total = 0;
  for (int q = 1; q <= queries_.countQueries(); ++q) total += thread_.current().compared(q);
  return total;
}

// The order matters: the masses come first, then the parameters that the modification calls read,
// then the modifications themselves, and last the steps that apply them and compute constants from
// the result.
void candidate_pass::prepareComponent(const std::vector<std::string>& variable) {
  const auto& unimod = *model_test::publicUnimod();
  bool applied = false;
  component_.setMasses(unimod, unimodCopy_, applied, "", nullptr, context_);
  params_.maxVarMods = 9;
  params_.peptideTolerance = 3;
  params_.peptideToleranceUnit = kToleranceDa;
  params_.fragmentTolerance = kTolerance;
  params_.fragmentToleranceUnit = kToleranceDa;
  params_.fragRules.push_back(trapRules());
  params_.ionTables.emplace_back();
  // The rules and the ion tables grow in step, so back() of one list belongs to back() of the
  // other.
  params_.ionTables.back().buildOrder(params_.fragRules.back(), false);
  params_.singlePassErrorTolerant = errorTolerant_;
  const vx_modification_list fixed = model_test::unimodList({"Carbamidomethyl (C)"});
  component_.addFixedModifications(unimod, fixed, {}, context_);
  const vx_modification_list variables = model_test::unimodList(variable);
  // One flag for each variable modification, so the two lists have equal length.
  component_.addVariableModifications(unimod, variables, std::vector<bool>(variable.size(), false), false, params_,
                                      context_);
  if (errorTolerant_) component_.addErrorTolerantModifications(unimod, params_, context_);
  component_.applyFixedToMasses(params_);
  component_.finishErrorTolerant(params_, context_, options_);
  component_.finishVariable(params_, context_);
  component_.computeMassConstants(0);
}

void candidate_pass::prepareBlock() {
  prepareCandidateBlock({queries_, params_, kinds_, statistics_, logScores_}, component_, kTolerance, 1.0033548,
                        block_);
  // Set after prepareCandidateBlock so that these values stand whatever it wrote into the block.
  block_.minPeptideLength = 3;
  block_.maxVarMods = 5;
  plan_.stage = errorTolerant_ ? 1 : 0;
}

}  // namespace vendrax::test
