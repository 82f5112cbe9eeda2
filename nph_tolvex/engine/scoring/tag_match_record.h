// The best combination of sequence-tag matches of a peptide: per tag of the
// query the first and last residue (0-based, in the peptide as written)
// of the stretch it matched and the ion type code that explained it, -1
// as start for a tag without match; and, for an error-tolerant tag, the
// residue range [shiftFrom, shiftTo] in which the unknown mass shift lies.
//
// Flat form (604 bytes, 16-bit little-endian values): the 100 starts, the
// 100 ends, the 100 ion values, shiftFrom, shiftTo. A kept peptide match
// and a protein record carry it in this form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vendrax {

class tag_match_record {
 public:
  static constexpr int kMaxTags = 100;
  static constexpr std::int16_t kNoMatch = -1;
  static constexpr std::int16_t kNoShiftFrom = -1;
  static constexpr std::int16_t kNoShiftTo = 1001;

  // Every start -1, shiftFrom -1, shiftTo 1001; ends and ion values are
  // left as they were.
  void clear();
  // The flat form into the first tagMatchRecordSize bytes; false (nothing
  // written) when the buffer is shorter.
  bool copyTo(std::span<unsigned char> buffer) const;
  // Reads the flat form; false (the record unchanged) when the buffer is
  // shorter than tagMatchRecordSize.
  bool copyFrom(std::span<const unsigned char> buffer);

  bool matched(int tag) const { return tag >= 0 && tag < kMaxTags && starts[tag] != kNoMatch; }
  // Whether an error-tolerant shift range was recorded.
  bool hasShiftRange() const { return shiftFrom != kNoShiftFrom || shiftTo != kNoShiftTo; }

  std::array<std::int16_t, kMaxTags> starts{};
  std::array<std::int16_t, kMaxTags> ends{};
  std::array<std::int16_t, kMaxTags> ionValues{};
  std::int16_t shiftFrom = kNoShiftFrom;
  std::int16_t shiftTo = kNoShiftTo;
};

inline constexpr std::size_t tagMatchRecordSize = 3 * tag_match_record::kMaxTags * 2 + 4;
static_assert(tagMatchRecordSize == 604);

}  // namespace vendrax
