/*
 * Returns query and query_info records to their starting state and finds the prepared peaks that a
 * modification's peptide losses explain. The constructors share reset(), which for a query first
 * empties its containers through release(). ion_list::fillFromQuery() reads the query's charge
 * mask and peak windows, so both must be set before it runs.
 */
#include "nph_tolvex/model/query.h"

#include <algorithm>
#include <cstdlib>

#include "nph_tolvex/model/modification.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

query::query(int validation) { reset(validation); }

query::~query() = default;

void query::release() {
  patterns.reset();
  seqTexts.clear();
  compTexts.clear();
  compUserGiven.clear();
  composition.clear();
  tags.clear();
  peakWindows.clear();
  ions.clear();
  peakBins.clear();
  peakHits.clear();
  // Pointers obtained from ionList() are invalid from here on.
  for (std::vector<ion_list>& lists : ionLists) lists.clear();
  extraIonLists.clear();
  itModNames.clear();
  instrumentName.clear();
}

void query::reset(int validation) {
  release();
  validationOnly = validation;
  lowerWindow = upperWindow = fixedValue = 0;
  value = 0;
  number = 0;
  intensity = 0;
  flags = 0;
  minPeptideLength = maxPeptideLength = 0;
  ionCount = 0;
  blockIndex = 0;
  chargeMask = 0x100;
  ownTolerance = false;
  tolerance = 0;
  toleranceUnit = kTolerancePercent;
  pmfWidthFactor = 0;
  expectedResidues = 0;
  toleranceRatio = 0;
  rejected = false;
  // A set bit permits a record, so all ones means no restriction.
  permittedResidues.fill(~std::uint64_t{0});
  permittedTerminals.fill(~std::uint64_t{0});
  instrumentIndex = 0;
}

namespace {
bool isIonListSlot(int kind, int index) {
  return kind >= 0 && kind < query::kIonListKinds && index >= 0 && index < query::kIonListRoom;
}
}  // namespace

ion_list* query::ionList(int kind, int index) {
  if (!isIonListSlot(kind, index)) return nullptr;
  std::vector<ion_list>& lists = ionLists[static_cast<std::size_t>(kind)];
  // Sizes the whole kind at once, so pointers to its lists stay valid until release(). This
  // changes the query, so threads sharing it should use the const overload.
  if (lists.empty()) lists.resize(kIonListRoom);
  return &lists[static_cast<std::size_t>(index)];
}

const ion_list& query::ionList(int kind, int index) const {
  static const ion_list empty;
  if (!isIonListSlot(kind, index)) return empty;
  const std::vector<ion_list>& lists = ionLists[static_cast<std::size_t>(kind)];
  return lists.empty() ? empty : lists[static_cast<std::size_t>(index)];
}

namespace {

// Walks the peak windows from highest down to the first whose upper edge
// lies below the mass, collecting every window that reaches down to it;
// returns the smallest level among them (10 when none).
int collectWindows(const std::vector<peak_window>& windows, int highest, std::int64_t mass, std::vector<int>& out) {
  int smallest = 10;
  for (int i = std::min(highest, static_cast<int>(windows.size()) - 1); i >= 0; --i) {
    const peak_window& w = windows[static_cast<std::size_t>(i)];
    // Stopping here relies on upper edges not rising towards lower indexes. The highest index must
    // also leave out the closing record, whose upper edge of 0 would end the walk at once for a
    // positive mass.
    if (w.upper < mass) break;
    if (w.lower <= mass) {
      out.push_back(i);
      smallest = std::min(smallest, static_cast<int>(w.level));
    }
  }
  return smallest;
}

}  // namespace

void ion_list::fillFromQuery(const modification& record, const query& q, double precursorMz, bool averageMasses,
                             int highestWindow) {
  entries.clear();
  rank = 0;
  if (!record.hasPeptideLosses() && !record.hasRequiredPeptideLosses()) return;
  // A charge-0 precursor counts as singly charged, as for its fragment ions.
  int charge = std::abs(chargeFromMask(q.chargeMask, 1));
  // At charge 2, a loss of 98 moves a precursor m/z of 700 to 651.
  const double divisor = charge == 0 ? 1 : charge;
  const int type = averageMasses ? 1 : 0;
  // These losses add windows but leave rank alone.
  for (double loss : record.peptideLosses[type]) {
    collectWindows(q.peakWindows, highestWindow, toFixedPoint(precursorMz - loss / divisor), entries);
  }
  for (double loss : record.requiredPeptideLosses[type]) {
    int smallest = collectWindows(q.peakWindows, highestWindow, toFixedPoint(precursorMz - loss / divisor), entries);
    // The worst explained required loss decides: smallest levels of 2 and 5 give rank 5, and a
    // required loss without a window gives 10.
    rank = std::max(rank, smallest);
  }
  // A window that explains two losses is still one peak.
  std::sort(entries.begin(), entries.end());
  // unique() drops only neighbouring repeats, hence the sort before it.
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
}

query_info::query_info(int validation) { reset(validation); }

void query_info::reset(int validation) {
  validationOnly = validation;
  title.clear();
  scans.clear();
  retentionTime.clear();
  relativeMass = observedMz = intensity = 0;
  chargeMask = 0x100;
  number = 0;
  firstQueryFlags = 0;
  // The pointer is only forgotten, since the query belongs to another owner.
  firstQuery = nullptr;
}

}  // namespace vendrax
