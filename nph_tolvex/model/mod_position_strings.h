// Where the modifications of one peptide match sit and which neutral loss
// was chosen at each site. A peptide hit carries one; the scoring code fills
// it, the hit lists copy it, and the result records and the cluster protocol
// move it in its flat form.
//
// For a peptide of n residues both texts hold n + 3 bytes: byte 0 the
// N-terminus, bytes 1 to n the residues, byte n + 1 the C-terminus and one
// spare byte. A position code is the variable-modification number of the
// mass component (127 marks the site of an unsuspected mass delta); a
// neutral-loss choice is '0' where no alternative applies, else '1' plus the
// index of the chosen master loss. Both are byte arrays, not terminated
// strings.
//
// Flat form for a target length m (the receiving side's; usually n), with
// 32-bit integers little-endian:
//   0        m + 3   position codes
//   m + 3    m + 3   neutral-loss choices
//   2m + 6   4       error-tolerant entry
//   2m + 10  4       error-tolerant loss
//   2m + 14  8       extra mass delta (low 32 bits, then high 32 bits)
//   2m + 22  4       the value stored with the delta
//   2m + 26  3m + 2  first extra array   } only when the record has
//   5m + 28  3m + 2  second extra array  } both arrays
// 8m + 30 bytes with the extra arrays, 2m + 26 without. A record of another
// length contributes what fits (min(n, m) + 3 bytes of each text, min(3n, 3m)
// + 2 of each array); the rest of each area is left as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vendrax {

class mod_position_strings {
 public:
  static constexpr std::int32_t kUnsetEntry = -2;     // no error-tolerant modification chosen
  static constexpr std::int32_t kUnsuspectedEntry = -1;  // an unsuspected mass delta (site code 127)
  static constexpr unsigned char kUnsuspectedSite = 127;

  mod_position_strings() = default;
  mod_position_strings(const mod_position_strings&) = default;
  mod_position_strings& operator=(const mod_position_strings&) = default;
  // Moves hand the texts over: the kept matches are moved within their
  // lists without copying (or allocating).
  mod_position_strings(mod_position_strings&&) noexcept = default;
  mod_position_strings& operator=(mod_position_strings&&) noexcept = default;

  // Texts for a peptide of n residues: the choices all '0', the codes 0;
  // error-tolerant entry -2, loss 0; the two extra arrays of 3n + 2 bytes
  // when asked for.
  void init(int n, bool withExtraArrays);
  // Copies what fits of the other record's texts and extra arrays (both
  // records must have them), and its four numbers; nothing is resized.
  void assignFrom(const mod_position_strings& other);
  // Frees the texts and arrays (length 0).
  void release();

  bool hasExtraArrays() const { return !firstExtra.empty(); }
  int length() const { return length_; }
  // The flat size for the target length m (0 for a negative m).
  std::size_t flatSize(int m) const;
  // Writes the flat form for length m at the start of the buffer; returns
  // the bytes of the block (flatSize(m)), or 0 when the buffer is too short
  // or m is negative (nothing is written then).
  std::size_t flatten(std::span<unsigned char> buffer, int m) const;
  // Reads the flat form for length m into the record (what fits of it);
  // returns the bytes of the block, or 0 when the buffer is too short or m
  // is negative (the record is not changed then).
  std::size_t unflatten(std::span<const unsigned char> buffer, int m);

  std::vector<unsigned char> positions;  // n + 3 position codes
  std::vector<char> lossChoices;         // n + 3 choices
  std::int32_t errorTolerantEntry = kUnsetEntry;
  std::int32_t errorTolerantLoss = 0;  // the chosen loss plus one; 0 when none
  std::int64_t extraDelta = 0;         // fixed point: the unsuspected mass delta
  std::int32_t extraValue = 0;         // kept with the delta and moved with it unchanged
  std::vector<unsigned char> firstExtra;   // 3n + 2 bytes, or none
  std::vector<unsigned char> secondExtra;  // likewise

 private:
  std::int32_t length_ = 0;
};

}  // namespace vendrax
