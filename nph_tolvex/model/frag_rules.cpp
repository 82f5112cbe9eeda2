#include "nph_tolvex/model/frag_rules.h"

#include "nph_tolvex/model/tolerances.h"
#include "quorlib/chemistry/vx_instrument_rules.h"

namespace vendrax {

namespace {
// a, b, c, x, y, z, z+1, z+2.
constexpr int kPrimarySeries[] = {5, 8, 11, 12, 13, 16, 21, 25};
}  // namespace

void frag_rules::fill(const vx_instrument_rules& instrument) {
  name = instrument.getTitle();
  series_[1] = instrument.isSinglyCharged();
  series_[2] = instrument.isDoublyChargedIf2Plus();
  series_[3] = instrument.isDoublyChargedIf3Plus();
  for (int series = vx_instrument_rules::kMinSeries; series <= kMaxSeries; ++series) {
    series_[series] = instrument.isSeriesUsed(series);
  }
  minInternalMass = toFixedPoint(instrument.getMinInternalMass());
  maxInternalMass = toFixedPoint(instrument.getMaxInternalMass());
}

int frag_rules::countIonSeries() const {
  int n = 0;
  for (int series : kPrimarySeries) n += series_[series] ? 1 : 0;
  return doublyCharged() ? 2 * n : n;
}

}  // namespace vendrax
