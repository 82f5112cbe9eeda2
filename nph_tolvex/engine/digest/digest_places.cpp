#include "nph_tolvex/engine/digest/digest_places.h"

#include <algorithm>
#include <array>
#include <vector>

#include "nph_tolvex/engine/digest/digestion.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"

namespace vendrax {

namespace {

// Notes the missed cleavages of every candidate at the place.
class place_counts : public candidate_sink {
 public:
  place_counts(int start, int end) : start_(start), end_(end) {}

  bool take(const peptide_candidate& c) override {
    if (c.start == start_ && c.end == end_ && c.missedCleavages >= 0 && c.missedCleavages < 32)
      counts |= 1u << c.missedCleavages;
    return false;
  }

  std::uint32_t counts = 0;

 private:
  int start_;
  int end_;
};

}  // namespace

std::uint32_t digestCounts(const block_plan& plan, std::string_view residues, int start, int end) {
  const int length = static_cast<int>(residues.size());
  if (start < 0 || start > end || end >= length) return 0;
  if (plan.enzyme == nullptr) return 1u;
  // The sites up to the residue after the place decide every join that
  // ends there; the entry is walked no further.
  const int walked = std::min(length, end + 2);
  static const std::array<std::int64_t, 256> kNoMasses{};
  entry_residues entry;
  entry.prepare(reinterpret_cast<const unsigned char*>(residues.data()), walked, kNoMasses);
  // Nothing is weighed: the scans' limits are the place's own length.
  const scan_limits limits{1, end - start + 1, true};
  const mass_window window;
  place_counts sink(start, end);
  digest_scanner scanner(entry, limits, window, sink);
  const cleavage_rules& enzyme = *plan.enzyme;
  std::vector<cleavage_segment> sites;
  if (plan.mode == query_list::kPmfMixture) {
    for (int pass = 0; pass < enzyme.countPasses(); ++pass)
      appendCleavageSegments(residues.data(), walked, enzyme, pass, plan.missedCleavages, sites);
    scanner.specificDigest(sites, isInitiatorFragment(entry, sites));
    return sink.counts;
  }
  for (int pass = 0; pass < enzyme.countPasses(); ++pass) {
    const bool initiator = buildCleavageSites(entry, enzyme, pass, plan.missedCleavages, sites);
    if (plan.semiSpecific) {
      scanner.semiSpecific(sites, initiator, mass_test::none);
    } else {
      scanner.specificDigest(sites, initiator);
    }
  }
  return sink.counts;
}

}  // namespace vendrax
