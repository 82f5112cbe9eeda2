/*
 * Stores what one protein matched, with a slot only for the queries it touched, and turns that
 * record into a flat run of bytes and back. A per-query table gives the index of a slot, and the
 * list of touched queries gives both the number of slots in use and the work that clearing has to
 * do. Slots are emptied before they are used again, because touch hands out an old slot just as it
 * finds it. Writer and reader must go through the same fields in the same order, since the bytes
 * name no field.
 */
#include "nph_tolvex/engine/records/protein_hit.h"

#include <algorithm>
#include <cstring>

#include "nph_tolvex/engine/records/flat_buffer.h"

namespace vendrax {

namespace {

// Low half first: 1.0 has the bits 0x3FF0000000000000 and is written as 0, then 0x3FF00000.
void putDouble(flat_writer& out, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  out.put(static_cast<std::uint32_t>(bits));
  out.put(static_cast<std::uint32_t>(bits >> 32));
}

// The two reads stand in separate statements so that the low half is surely taken first. The high
// half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
double getDouble(flat_reader& in) {
  std::uint64_t bits = in.get<std::uint32_t>();
  bits |= static_cast<std::uint64_t>(in.get<std::uint32_t>()) << 32;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

// Compares with a default slot rather than with zeros, because bestError starts at 0x7FFFFFFF.
bool protein_hit_query::holdsData() const {
  const protein_hit_query untouched;
  return bestError != untouched.bestError || calculatedMass != 0 || matched != 0 || missedCleavages != 0 ||
         !(summary == untouched.summary) || count != 0 || ionScore != 0 || second != 0 || excluded != 0 ||
         start != 0 || end != 0 || !(substitutions == untouched.substitutions) || codon.present();
}

// A negative count gives an empty record. The terms take their size from slotOf_, so slotOf_ must
// stay declared before terms_.
protein_hit::protein_hit(int queryCount)
    : slotOf_(static_cast<std::size_t>(std::max(queryCount, 0)), -1), terms_(slotOf_.size()) {}

const protein_hit_query& protein_hit::untouchedSlot() {
  static const protein_hit_query untouched;
  return untouched;
}

// With levels at 0 or below the first score is returned, so the search for the maximum always has
// an element to look at.
double protein_hit::bestScore(int levels) const {
  const int n = std::clamp(levels, 1, kReportLevels);
  return *std::max_element(scores.begin(), scores.begin() + n);
}

// The scores add up over several calls, but scoreOffset holds the last offset alone: subtracting
// it gives back the plain score only after a single call.
void protein_hit::addScoreOffset(double offset) {
  scoreOffset = offset;
  for (double& s : scores) s += offset;
}

void protein_hit::touchAll() {
  for (int q = 0; q < queryCount(); ++q) touch(q);
}

// Assigning a default record resets every plain field, constructed back to 1 included. The vectors
// are swapped out before and back in after, or their memory would be lost with the old record.
void protein_hit::clear() {
  std::vector<std::int32_t> keptSlotOf;
  std::vector<protein_hit_query> keptSlots;
  std::vector<int> keptTouched;
  std::vector<protein_hit_terms> keptTerms;
  std::vector<std::vector<unsigned char>> keptTags;
  keptSlotOf.swap(slotOf_);
  keptSlots.swap(slots_);
  keptTouched.swap(touched_);
  keptTerms.swap(terms_);
  keptTags.swap(tagRecords);
  // Must be read before the assignment below, which sets the flag back to false.
  const bool spread = termsSpread_;
  *this = protein_hit();
  slotOf_.swap(keptSlotOf);
  slots_.swap(keptSlots);
  touched_.swap(keptTouched);
  terms_.swap(keptTerms);
  tagRecords.swap(keptTags);
  // Each slot copied from an empty one: its modification strings and codon
  // texts keep their room, so the next protein's matches are recorded
  // without allocating.
  const protein_hit_query& empty = untouchedSlot();
  // Only the tag records of touched queries are emptied, so whoever writes one must touch its
  // query too. The outer vector keeps its size.
  for (int q : touched_) {
    const auto at = static_cast<std::size_t>(q);
    slots_[static_cast<std::size_t>(slotOf_[at])] = empty;
    slotOf_[at] = -1;
    if (at < tagRecords.size()) tagRecords[at].clear();
    if (!spread) terms_[at] = protein_hit_terms{};
  }
  // Terms written for an untouched query leave no trace in touched_, so here the whole array is
  // reset.
  if (spread) std::fill(terms_.begin(), terms_.end(), protein_hit_terms{});
  touched_.clear();
}

// The used slots are copied into a vector of just their number; their indexes stay the same, so
// slotOf_ remains valid. The record next must have been cleared, since its own slotOf_ is left as
// it is and would otherwise point into emptied slots.
void protein_hit::passRoomTo(protein_hit& next) {
  const auto used = static_cast<std::ptrdiff_t>(touched_.size());
  std::vector<protein_hit_query> kept(slots_.begin(), slots_.begin() + used);
  std::vector<int> keptTouched(touched_);
  const protein_hit_query& empty = untouchedSlot();
  // touch does not reset a slot it reuses, so these must be empty before next receives them.
  for (std::ptrdiff_t i = 0; i < used; ++i) slots_[static_cast<std::size_t>(i)] = empty;
  next.slots_.swap(slots_);
  next.touched_.swap(touched_);
  next.touched_.clear();
  slots_ = std::move(kept);
  touched_ = std::move(keptTouched);
}

// For 100 queries the fixed parts come to 100 x 138 + 200 = 14000 bytes; modification strings, tag
// records and codon changes are added per query.
std::size_t protein_hit::flatSize(const protein_hit_layout& layout) const {
  return slotOf_.size() * (modStringsFlatSize(layout.longestPeptide, layout.extraArrays) + kPerQueryFlatSize +
                           layout.tagRecordSize +
                           (layout.codonChanges ? codon_change::flatSize(layout.longestPeptide) : 0)) +
         kFixedFlatEstimate;
}

// Room is checked once, after the last field, so on a return of 0 the buffer's content is not to
// be used. sortKey is not written, and a record read back has it at 0.
std::size_t protein_hit::flatten(const protein_hit_layout& layout, std::span<unsigned char> buffer) const {
  if (layout.longestPeptide < 0) return 0;
  flat_writer out(buffer);
  // One field of every query's slot, or of its score terms, in turn.
  const auto eachSlot = [&](auto field) {
    for (int q = 0; q < queryCount(); ++q) field(query(q));
  };
  const auto eachTerms = [&](auto field) {
    // The method is const, so this takes the const terms, which leaves termsSpread_ alone.
    for (int q = 0; q < queryCount(); ++q) field(terms(q));
  };
  out.put(entry);
  out.put(hasMatches);
  out.put(frame);
  out.put(constructed);
  putDouble(out, mass);
  putDouble(out, scoreOffset);
  for (auto r : ranks) out.put(r);
  for (auto s : scores) out.put(s);
  out.put(bestRank);
  out.put(levelsWithin);
  eachSlot([&](const protein_hit_query& q) { out.put(q.bestError); });
  eachSlot([&](const protein_hit_query& q) { out.put(q.calculatedMass); });
  eachSlot([&](const protein_hit_query& q) { out.put(q.matched); });
  eachTerms([&](const protein_hit_terms& t) { out.put(t.consider); });
  eachSlot([&](const protein_hit_query& q) { out.put(q.missedCleavages); });
  eachSlot([&](const protein_hit_query& q) { q.summary.flatten(out); });
  eachSlot([&](const protein_hit_query& q) { out.put(q.count); });
  eachSlot([&](const protein_hit_query& q) { out.put(q.ionScore); });
  eachSlot([&](const protein_hit_query& q) { out.put(q.second); });
  eachSlot([&](const protein_hit_query& q) { out.put(q.excluded); });
  eachSlot([&](const protein_hit_query& q) {
    flattenModStrings(q.mods, layout.longestPeptide, layout.extraArrays, out);
  });
  eachSlot([&](const protein_hit_query& q) { out.put(q.start); });
  eachSlot([&](const protein_hit_query& q) { out.put(q.end); });
  eachSlot([&](const protein_hit_query& q) { q.substitutions.flatten(out); });
  eachTerms([&](const protein_hit_terms& t) { out.put(t.expected); });
  eachTerms([&](const protein_hit_terms& t) { out.put(t.refinedExpected); });
  for (bool r : refined) out.put(static_cast<std::uint8_t>(r));
  if (layout.tagRecordSize)
    for (std::size_t i = 0; i < slotOf_.size(); ++i) {
      // tagRecords may be shorter than the number of queries; a missing record is written with
      // length 0 but still fills its tagRecordSize bytes, which keeps later fields in place.
      const auto* record = i < tagRecords.size() ? &tagRecords[i] : nullptr;
      out.putBytes(record ? record->data() : nullptr, record ? record->size() : 0, layout.tagRecordSize);
    }
  if (layout.codonChanges)
    eachSlot([&](const protein_hit_query& q) { q.codon.flatten(out, layout.longestPeptide); });
  return out.ok() ? out.used() : 0;
}

// Reads into a separate record and moves it over this one only when all was read. Neither the
// number of queries nor the layout is in the bytes: both must equal those the writer used.
std::size_t protein_hit::unflatten(const protein_hit_layout& layout, std::span<const unsigned char> buffer) {
  if (layout.longestPeptide < 0) return 0;
  flat_reader in(buffer);
  protein_hit h(queryCount());
  h.entry = in.get<std::int32_t>();
  h.hasMatches = in.get<std::int32_t>();
  h.frame = in.get<std::int32_t>();
  h.constructed = in.get<std::int32_t>();
  h.mass = getDouble(in);
  h.scoreOffset = getDouble(in);
  for (auto& r : h.ranks) r = in.get<std::int32_t>();
  for (auto& s : h.scores) s = in.get<double>();
  h.bestRank = in.get<std::int32_t>();
  h.levelsWithin = in.get<std::int32_t>();
  // The fields come query after query, field after field: every slot is
  // read into a full array first, and kept below when it holds anything.
  std::vector<protein_hit_query> qs(slotOf_.size());
  // Every query has terms, so they are read straight into place, past the accessor that would note
  // the writing.
  auto& ts = h.terms_;
  const auto eachSlot = [&](auto field) {
    for (auto& q : qs) field(q);
  };
  const auto eachTerms = [&](auto field) {
    for (auto& t : ts) field(t);
  };
  eachSlot([&](protein_hit_query& q) { q.bestError = in.get<std::int64_t>(); });
  eachSlot([&](protein_hit_query& q) { q.calculatedMass = in.get<std::int64_t>(); });
  eachSlot([&](protein_hit_query& q) { q.matched = in.get<std::int32_t>(); });
  eachTerms([&](protein_hit_terms& t) { t.consider = in.get<std::int32_t>(); });
  eachSlot([&](protein_hit_query& q) { q.missedCleavages = in.get<std::int32_t>(); });
  eachSlot([&](protein_hit_query& q) { q.summary.unflatten(in); });
  eachSlot([&](protein_hit_query& q) { q.count = in.get<std::int64_t>(); });
  eachSlot([&](protein_hit_query& q) { q.ionScore = in.get<double>(); });
  eachSlot([&](protein_hit_query& q) { q.second = in.get<double>(); });
  eachSlot([&](protein_hit_query& q) { q.excluded = in.get<std::int32_t>(); });
  eachSlot([&](protein_hit_query& q) {
    unflattenModStrings(q.mods, layout.longestPeptide, layout.longestPeptide, layout.extraArrays, in);
  });
  eachSlot([&](protein_hit_query& q) { q.start = in.get<std::int32_t>(); });
  eachSlot([&](protein_hit_query& q) { q.end = in.get<std::int32_t>(); });
  eachSlot([&](protein_hit_query& q) { q.substitutions.unflatten(in); });
  eachTerms([&](protein_hit_terms& t) { t.expected = in.get<double>(); });
  eachTerms([&](protein_hit_terms& t) { t.refinedExpected = in.get<double>(); });
  for (auto& r : h.refined) r = in.get<std::uint8_t>() != 0;
  if (layout.tagRecordSize) {
    h.tagRecords.resize(qs.size());
    for (auto& record : h.tagRecords) unflattenTagRecord(record, layout.tagRecordSize, in);
  }
  if (layout.codonChanges) eachSlot([&](protein_hit_query& q) { q.codon.unflatten(in, layout.longestPeptide); });
  // Checked before any slot is taken over, so that values from a short buffer do not get into the
  // record.
  if (!in.ok()) return 0;
  for (std::size_t q = 0; q < qs.size(); ++q) {
    const bool tagged = q < h.tagRecords.size() && !h.tagRecords[q].empty();
    // A query with nothing but a tag record is touched as well, or clear would not find that
    // record. A slot holding only modification strings is dropped.
    if (qs[q].holdsData() || tagged) h.touch(static_cast<int>(q)) = std::move(qs[q]);
  }
  // The terms of untouched queries were filled above without the accessor, so the next clear has
  // to reset them all.
  h.termsSpread_ = true;
  *this = std::move(h);
  return in.used();
}

}  // namespace vendrax
