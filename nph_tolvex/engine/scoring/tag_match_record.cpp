/*
 * Resets a match record and moves it to and from its flat byte form; both copies walk the values
 * in the same order, which must change in both together.
 */
#include "nph_tolvex/engine/scoring/tag_match_record.h"

#include "nph_tolvex/engine/records/flat_buffer.h"

namespace vendrax {

void tag_match_record::clear() {
  // Of the three arrays just starts is reset, since matched tests that one alone.
  starts.fill(kNoMatch);
  shiftFrom = kNoShiftFrom;
  shiftTo = kNoShiftTo;
}

bool tag_match_record::copyTo(std::span<unsigned char> buffer) const {
  if (buffer.size() < tagMatchRecordSize) return false;
  flat_writer out(buffer);
  for (const auto* values : {&starts, &ends, &ionValues})
    for (std::int16_t v : *values) out.put(v);
  out.put(shiftFrom);
  out.put(shiftTo);
  return out.ok();
}

bool tag_match_record::copyFrom(std::span<const unsigned char> buffer) {
  if (buffer.size() < tagMatchRecordSize) return false;
  flat_reader in(buffer);
  for (auto* values : {&starts, &ends, &ionValues})
    for (std::int16_t& v : *values) v = in.get<std::int16_t>();
  shiftFrom = in.get<std::int16_t>();
  shiftTo = in.get<std::int16_t>();
  return in.ok();
}

}  // namespace vendrax
