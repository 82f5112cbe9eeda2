#include "nph_tolvex/engine/records/protein_hit.h"

#include <algorithm>
#include <cstring>

#include "nph_tolvex/engine/records/flat_buffer.h"

namespace vendrax {

namespace {

void putDouble(flat_writer& out, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  out.put(static_cast<std::uint32_t>(bits));
  out.put(static_cast<std::uint32_t>(bits >> 32));
}

double getDouble(flat_reader& in) {
  std::uint64_t bits = in.get<std::uint32_t>();
  bits |= static_cast<std::uint64_t>(in.get<std::uint32_t>()) << 32;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Reads or writes one field of every query in turn.
template <class Queries, class Field>
void eachQuery(Queries& queries, Field field) {
  for (auto& q : queries) field(q);
}

}  // namespace

protein_hit::protein_hit(int queryCount)
    : queries(static_cast<std::size_t>(std::max(queryCount, 0))), touchedMark_(queries.size(), 0) {
  touched_.reserve(queries.size());
}

double protein_hit::bestScore(int levels) const {
  const int n = std::clamp(levels, 1, kReportLevels);
  return *std::max_element(scores.begin(), scores.begin() + n);
}

void protein_hit::addScoreOffset(double offset) {
  scoreOffset = offset;
  for (double& s : scores) s += offset;
}

void protein_hit::clear() {
  std::vector<protein_hit_query> keptQueries;
  std::vector<std::vector<unsigned char>> keptTags;
  std::vector<int> keptTouched;
  std::vector<unsigned char> keptMarks;
  keptQueries.swap(queries);
  keptTags.swap(tagRecords);
  keptTouched.swap(touched_);
  keptMarks.swap(touchedMark_);
  const bool all = touchedAll_;
  *this = protein_hit();
  queries.swap(keptQueries);
  tagRecords.swap(keptTags);
  touched_.swap(keptTouched);
  touchedMark_.swap(keptMarks);
  // Each slot copied from an empty one: its modification strings and codon
  // texts keep their room, so the next protein's matches are recorded
  // without allocating.
  const protein_hit_query empty;
  if (all) {
    for (protein_hit_query& q : queries) q = empty;
    if (!tagRecords.empty()) tagRecords.assign(queries.size(), {});
    std::fill(touchedMark_.begin(), touchedMark_.end(), 0);
  } else {
    for (int q : touched_) {
      queries[q] = empty;
      if (static_cast<std::size_t>(q) < tagRecords.size()) tagRecords[q].clear();
      touchedMark_[q] = 0;
    }
  }
  touched_.clear();
}

std::size_t protein_hit::flatSize(const protein_hit_layout& layout) const {
  return queries.size() * (modStringsFlatSize(layout.longestPeptide, layout.extraArrays) + kPerQueryFlatSize +
                           layout.tagRecordSize +
                           (layout.codonChanges ? codon_change::flatSize(layout.longestPeptide) : 0)) +
         kFixedFlatEstimate;
}

std::size_t protein_hit::flatten(const protein_hit_layout& layout, std::span<unsigned char> buffer) const {
  if (layout.longestPeptide < 0) return 0;
  flat_writer out(buffer);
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
  eachQuery(queries, [&](const protein_hit_query& q) { out.put(q.bestError); });
  eachQuery(queries, [&](const protein_hit_query& q) { out.put(q.calculatedMass); });
  eachQuery(queries, [&](const protein_hit_query& q) { out.put(q.matched); });
  eachQuery(queries, [&](const protein_hit_query& q) { out.put(q.consider); });
  eachQuery(queries, [&](const protein_hit_query& q) { out.put(q.missedCleavages); });
  eachQuery(queries, [&](const protein_hit_query& q) { q.summary.flatten(out); });
  eachQuery(queries, [&](const protein_hit_query& q) { out.put(q.count); });
  eachQuery(queries, [&](const protein_hit_query& q) { out.put(q.ionScore); });
  eachQuery(queries, [&](const protein_hit_query& q) { out.put(q.second); });
  eachQuery(queries, [&](const protein_hit_query& q) { out.put(q.excluded); });
  eachQuery(queries, [&](const protein_hit_query& q) {
    flattenModStrings(q.mods, layout.longestPeptide, layout.extraArrays, out);
  });
  eachQuery(queries, [&](const protein_hit_query& q) { out.put(q.start); });
  eachQuery(queries, [&](const protein_hit_query& q) { out.put(q.end); });
  eachQuery(queries, [&](const protein_hit_query& q) { q.substitutions.flatten(out); });
  eachQuery(queries, [&](const protein_hit_query& q) { out.put(q.expected); });
  eachQuery(queries, [&](const protein_hit_query& q) { out.put(q.refinedExpected); });
  for (bool r : refined) out.put(static_cast<std::uint8_t>(r));
  if (layout.tagRecordSize)
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const auto* record = i < tagRecords.size() ? &tagRecords[i] : nullptr;
      out.putBytes(record ? record->data() : nullptr, record ? record->size() : 0, layout.tagRecordSize);
    }
  if (layout.codonChanges)
    eachQuery(queries, [&](const protein_hit_query& q) { q.codon.flatten(out, layout.longestPeptide); });
  return out.ok() ? out.used() : 0;
}

std::size_t protein_hit::unflatten(const protein_hit_layout& layout, std::span<const unsigned char> buffer) {
  if (layout.longestPeptide < 0) return 0;
  flat_reader in(buffer);
  protein_hit h(static_cast<int>(queries.size()));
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
  auto& qs = h.queries;
  eachQuery(qs, [&](protein_hit_query& q) { q.bestError = in.get<std::int64_t>(); });
  eachQuery(qs, [&](protein_hit_query& q) { q.calculatedMass = in.get<std::int64_t>(); });
  eachQuery(qs, [&](protein_hit_query& q) { q.matched = in.get<std::int32_t>(); });
  eachQuery(qs, [&](protein_hit_query& q) { q.consider = in.get<std::int32_t>(); });
  eachQuery(qs, [&](protein_hit_query& q) { q.missedCleavages = in.get<std::int32_t>(); });
  eachQuery(qs, [&](protein_hit_query& q) { q.summary.unflatten(in); });
  eachQuery(qs, [&](protein_hit_query& q) { q.count = in.get<std::int32_t>(); });
  eachQuery(qs, [&](protein_hit_query& q) { q.ionScore = in.get<double>(); });
  eachQuery(qs, [&](protein_hit_query& q) { q.second = in.get<double>(); });
  eachQuery(qs, [&](protein_hit_query& q) { q.excluded = in.get<std::int32_t>(); });
  eachQuery(qs, [&](protein_hit_query& q) {
    unflattenModStrings(q.mods, layout.longestPeptide, layout.longestPeptide, layout.extraArrays, in);
  });
  eachQuery(qs, [&](protein_hit_query& q) { q.start = in.get<std::int32_t>(); });
  eachQuery(qs, [&](protein_hit_query& q) { q.end = in.get<std::int32_t>(); });
  eachQuery(qs, [&](protein_hit_query& q) { q.substitutions.unflatten(in); });
  eachQuery(qs, [&](protein_hit_query& q) { q.expected = in.get<double>(); });
  eachQuery(qs, [&](protein_hit_query& q) { q.refinedExpected = in.get<double>(); });
  for (auto& r : h.refined) r = in.get<std::uint8_t>() != 0;
  if (layout.tagRecordSize) {
    h.tagRecords.resize(qs.size());
    for (auto& record : h.tagRecords) unflattenTagRecord(record, layout.tagRecordSize, in);
  }
  if (layout.codonChanges) eachQuery(qs, [&](protein_hit_query& q) { q.codon.unflatten(in, layout.longestPeptide); });
  if (!in.ok()) return 0;
  *this = std::move(h);
  touchAll();
  return in.used();
}

}  // namespace vendrax
