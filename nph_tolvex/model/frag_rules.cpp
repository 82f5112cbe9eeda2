/*
 * Copies an instrument's fragmentation settings into a flag array indexed by series number, and
 * counts the primary series from those flags.
 */
#include "nph_tolvex/model/frag_rules.h"

#include "nph_tolvex/model/tolerances.h"
#include "quorlib/chemistry/vx_instrument_rules.h"

namespace vendrax {

namespace {
// The primary series.
constexpr int kPrimarySeries[] = {kSeriesA, kSeriesB, kSeriesC,      kSeriesX,
                                  kSeriesY, kSeriesZ, kSeriesZPlus1, kSeriesZPlus2};
}  // namespace

void frag_rules::fill(const vx_instrument_rules& instrument) {
  name = instrument.getTitle();
  series_[kSeriesSingly] = instrument.isSinglyCharged();
  series_[kSeriesDoublyIf2Plus] = instrument.isDoublyChargedIf2Plus();
  series_[kSeriesDoublyIf3Plus] = instrument.isDoublyChargedIf3Plus();
  for (int series = vx_instrument_rules::kMinSeries; series <= kMaxSeries; ++series) {
    series_[series] = instrument.isSeriesUsed(series);
  }
  // Fixed point here means 65536 units per dalton, as in kDefaultMaxInternalMass.
  minInternalMass = toFixedPoint(instrument.getMinInternalMass());
  maxInternalMass = toFixedPoint(instrument.getMaxInternalMass());
}

// With b, y, y* and doubly charged fragments in use, n is 2, as y* is no primary series, and the
// result is 4.
int frag_rules::countIonSeries() const {
  int n = 0;
  for (int series : kPrimarySeries) n += series_[series] ? 1 : 0;
  return doublyCharged() ? 2 * n : n;
}

}  // namespace vendrax
