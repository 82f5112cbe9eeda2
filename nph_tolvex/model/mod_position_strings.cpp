/*
 * Sizes, copies and serialises the site codes, loss choices and error-tolerant numbers of a
 * peptide match. The sizes are set by init; assignFrom and unflatten overwrite bytes inside them
 * and never grow a text, so a target has to be sized first. The flat form carries neither its
 * length nor a mark for the extra arrays, so writer and reader must agree on both beforehand.
 */
#include "nph_tolvex/model/mod_position_strings.h"

#include <algorithm>
#include <cstring>

namespace vendrax {

namespace {

void putInt32(unsigned char* out, std::uint32_t value) {
  // Shifting instead of copying memory fixes the byte order on every host: 0x01020304 is written
  // as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t getInt32(const unsigned char* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return value;
}

// Copies min(source size, room) bytes.
template <class T>
void copyWhatFits(unsigned char* out, const std::vector<T>& source, std::size_t room) {
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
  if (!source.empty()) std::memcpy(out, source.data(), std::min(source.size(), room));
}

template <class T>
void readWhatFits(std::vector<T>& target, const unsigned char* in, std::size_t room) {
  if (!target.empty()) std::memcpy(target.data(), in, std::min(target.size(), room));
}

// Offsets of the flat form for the target length m.
struct flat_layout {
  // text, choices and extra are area lengths, numbers and firstExtra are offsets. For m = 10 the
  // texts take 13 bytes each, the numbers start at 26, the extra arrays at 46 with 32 bytes each,
  // and the block ends at 110 = 8 * 10 + 30.
  explicit flat_layout(std::size_t m)
      : text(m + 3), choices(m + 3), numbers(2 * m + 6), firstExtra(2 * m + 26), extra(3 * m + 2) {}
  std::size_t text;
  std::size_t choices;
  std::size_t numbers;
  std::size_t firstExtra;
  std::size_t extra;
};

}  // namespace

void mod_position_strings::init(int n, bool withExtraArrays) {
  length_ = std::max(0, n);
  positions.assign(static_cast<std::size_t>(length_) + 3, 0);
  lossChoices.assign(static_cast<std::size_t>(length_) + 3, '0');
  errorTolerantEntry = kUnsetEntry;
  errorTolerantLoss = 0;
  // Even a peptide of length 0 gets 2 bytes here, because hasExtraArrays tells the two kinds of
  // record apart by a non-empty array.
  const std::size_t extra = withExtraArrays ? 3 * static_cast<std::size_t>(length_) + 2 : 0;
  firstExtra.assign(extra, 0);
  secondExtra.assign(extra, 0);
}

void mod_position_strings::assignFrom(const mod_position_strings& other) {
  if (this == &other) return;
  // The shorter side sets the count: from a record of length 5 into one of length 8, the first 8
  // of 11 bytes are replaced and the last 3 stay.
  auto copyPrefix = [](auto& target, const auto& source) {
    std::copy_n(source.begin(), std::min(target.size(), source.size()), target.begin());
  };
  copyPrefix(positions, other.positions);
  copyPrefix(lossChoices, other.lossChoices);
  errorTolerantEntry = other.errorTolerantEntry;
  errorTolerantLoss = other.errorTolerantLoss;
  extraDelta = other.extraDelta;
  extraValue = other.extraValue;
  if (hasExtraArrays() && other.hasExtraArrays()) {
    copyPrefix(firstExtra, other.firstExtra);
    copyPrefix(secondExtra, other.secondExtra);
  }
}

void mod_position_strings::release() {
  positions = {};
  lossChoices = {};
  firstExtra = {};
  secondExtra = {};
  length_ = 0;
}

std::size_t mod_position_strings::flatSize(int m) const {
  if (m < 0) return 0;
  const std::size_t size = static_cast<std::size_t>(m);
  return hasExtraArrays() ? 8 * size + 30 : 2 * size + 26;
}

std::size_t mod_position_strings::flatten(std::span<unsigned char> buffer, int m) const {
  const std::size_t size = flatSize(m);
  // The whole block is checked before the first write, so the offsets below need no checks of
  // their own.
  if (size == 0 || buffer.size() < size) return 0;
  const flat_layout at(static_cast<std::size_t>(m));
  unsigned char* out = buffer.data();
  copyWhatFits(out, positions, at.text);
  copyWhatFits(out + at.text, lossChoices, at.choices);
  unsigned char* numbers = out + at.numbers;
  putInt32(numbers, static_cast<std::uint32_t>(errorTolerantEntry));
  putInt32(numbers + 4, static_cast<std::uint32_t>(errorTolerantLoss));
  // The delta goes through unsigned before the shift, so a negative value keeps its bit pattern:
  // -1 becomes eight bytes of 0xFF.
  putInt32(numbers + 8, static_cast<std::uint32_t>(static_cast<std::uint64_t>(extraDelta)));
  putInt32(numbers + 12, static_cast<std::uint32_t>(static_cast<std::uint64_t>(extraDelta) >> 32));
  putInt32(numbers + 16, static_cast<std::uint32_t>(extraValue));
  if (hasExtraArrays()) {
    copyWhatFits(out + at.firstExtra, firstExtra, at.extra);
    copyWhatFits(out + at.firstExtra + at.extra, secondExtra, at.extra);
  }
  return size;
}

std::size_t mod_position_strings::unflatten(std::span<const unsigned char> buffer, int m) {
  // The expected size follows from this record's own arrays, not from the data: for m = 10 it is
  // 110 bytes with them and 46 without.
  const std::size_t size = flatSize(m);
  if (size == 0 || buffer.size() < size) return 0;
  const flat_layout at(static_cast<std::size_t>(m));
  const unsigned char* in = buffer.data();
  readWhatFits(positions, in, at.text);
  readWhatFits(lossChoices, in + at.text, at.choices);
  const unsigned char* numbers = in + at.numbers;
  errorTolerantEntry = static_cast<std::int32_t>(getInt32(numbers));
  errorTolerantLoss = static_cast<std::int32_t>(getInt32(numbers + 4));
  // The high half is widened to 64 bits before it is shifted; a shift by 32 on a 32-bit value
  // would be undefined.
  extraDelta = static_cast<std::int64_t>(getInt32(numbers + 8) | static_cast<std::uint64_t>(getInt32(numbers + 12)) << 32);
  extraValue = static_cast<std::int32_t>(getInt32(numbers + 16));
  if (hasExtraArrays()) {
    readWhatFits(firstExtra, in + at.firstExtra, at.extra);
    readWhatFits(secondExtra, in + at.firstExtra + at.extra, at.extra);
  }
  return size;
}

}  // namespace vendrax
