// Residue frequency tables, and the seed of a sequence's decoy.
#include "common/seqdb/residue_frequencies.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/jobs/control_file.h"
#include "common/jobs/control_file_layout.h"
#include "common/seqdb/seq_db_files.h"
#include "platform/files.h"

namespace vendrax {

void residue_frequencies::clear() { *this = residue_frequencies(); }

void residue_frequencies::add(char letter, std::uint32_t cumulative) {
  letters_.push_back(letter);
  cumulative_.push_back(cumulative);
  normalised_ = true;
  total_ = 1;
  indexRows();
}

void residue_frequencies::addCount(char letter, std::uint64_t count) {
  total_ += count;
  letters_.push_back(letter);
  cumulative_.push_back(total_);
  indexRows();
}

void residue_frequencies::normalise() {
  if (normalised_) return;
  normalised_ = true;
  // Scaled from the exact counts, so that every residue counted is drawn,
  // however rare: a small database's decoys hold every letter it holds (a
  // nucleic acid's decoy of one letter alone translates to no peptide).
  if (total_ == 0) {
    letters_.clear();
    cumulative_.clear();
  }
  for (std::uint64_t& value : cumulative_) {
    value = static_cast<std::uint64_t>(static_cast<double>(value) / static_cast<double>(total_) * kScale);
  }
  total_ = 1;
  indexRows();
}

void residue_frequencies::indexRows() {
  bucketRows_.assign(std::size_t{kScale >> kBucketShift}, 0);
  for (std::size_t bucket = 0; bucket < bucketRows_.size(); ++bucket) {
    const std::uint64_t lowest = std::uint64_t{bucket} << kBucketShift;
    bucketRows_[bucket] =
        static_cast<std::uint32_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), lowest) - cumulative_.begin());
  }
}

void residue_frequencies::assignFrom(const residue_frequencies& other) {
  *this = other;
  normalise();
}

bool residue_frequencies::loadFromStats(const database_slot* half) {
  clear();
  std::string path;
  // No statistics file: no table. One that is there and cannot be read:
  // not the table it holds.
  const platform::file_state state = platform::access_of(getStatsFileName(half, path)).state;
  if (state != platform::file_state::readable) return state == platform::file_state::absent;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  bool inTable = false;
  std::uint64_t others = 0;
  const bool nucleic = half->sequenceType == kNucleicAcid;
  while (std::getline(in, line)) {
    if (!inTable) {
      inTable = line.size() > 16 && line.compare(0, 17, "Residue\tFrequency") == 0;
      continue;
    }
    if (line.empty() || line[0] == '\r' || line[0] == ' ' || line[0] == '\0') break;
    if (line.size() < 3 || line[1] != '\t') break;
    const char letter = line[0];
    const std::uint64_t count = std::strtoull(line.c_str() + 2, nullptr, 10);
    if (!nucleic) addCount(letter, count);
    else if (std::strchr("TCAG", letter) != nullptr) addCount(letter, count);
    else others += count;
  }
  if (in.bad()) {
    clear();
    return false;
  }
  if (nucleic && inTable) addCount('N', others);
  normalise();
  return true;
}

void residue_frequencies::generate(std::uint32_t seed, std::int64_t skip, std::int64_t count, char* out) const {
  if (letters_.empty()) {
    std::fill_n(out, std::max<std::int64_t>(count, 0), 'X');
    return;
  }
  std::uint32_t x = seed;
  for (std::int64_t i = 0; i < skip; ++i) x = (x * 16807u) & 0x3FFFFFFFu;
  // The first row whose cumulative value reaches the draw: from the row
  // where the draw's bucket starts, rarely more than a step or two on.
  const std::size_t rows = cumulative_.size();
  for (std::int64_t i = 0; i < count; ++i) {
    x = (x * 16807u) & 0x3FFFFFFFu;
    std::size_t row = bucketRows_[x >> kBucketShift];
    while (row < rows && cumulative_[row] < x) ++row;
    out[i] = row == rows ? letters_.back() : letters_[row];
  }
}

std::uint32_t sequenceChecksum(const unsigned char* bytes, std::size_t count) {
  std::uint32_t s1 = 65535, s2 = 65535;
  while (count > 0) {
    const std::size_t block = std::min<std::size_t>(count, 256);
    for (std::size_t i = 0; i < block; ++i) {
      const std::uint16_t value = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<signed char>(bytes[i])));
      s1 += value;
      s2 += s1;
    }
    bytes += block;
    count -= block;
    s1 = (s1 >> 16) + (s1 & 0xFFFF);
    s2 = (s2 >> 16) + (s2 & 0xFFFF);
  }
  return ((s2 << 16) + (s2 & 0xFFFF0000u)) | ((s1 >> 16) + (s1 & 0xFFFF));
}

}  // namespace vendrax
