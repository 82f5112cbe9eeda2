// Residue frequency tables for decoy sequences: the cumulative frequencies
// of a database's residues, read from its statistics file, from which a
// decoy sequence is drawn, and the seed of a sequence's decoy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vendrax {

struct database_slot;

// Cumulative residue frequencies from which decoy sequences are drawn.
class residue_frequencies {
 public:
  static constexpr std::uint32_t kScale = 1u << 30;

  residue_frequencies() = default;
  virtual ~residue_frequencies() = default;
  residue_frequencies(const residue_frequencies&) = default;
  residue_frequencies& operator=(const residue_frequencies&) = default;

  void clear();
  // Appends a row with a cumulative value already on the 2^30 scale; the
  // table counts as normalised.
  void add(char letter, std::uint32_t cumulative);
  // Appends a row from a residue count.
  void addCount(char letter, std::uint64_t count);
  // Scales the cumulative counts to 2^30 (once), each residue in proportion
  // to its exact count, however small; an all-zero table becomes empty.
  void normalise();
  // Copies the rows of other and normalises.
  void assignFrom(const residue_frequencies& other);
  // Reads the "Residue\tFrequency" table of the half's statistics file
  // (nucleic acids: T, C, A, G and the rest as N) and normalises. A file
  // without that table, or no file at all, gives an empty table; false when
  // the file is there (or cannot be told absent) and cannot be read.
  bool loadFromStats(const database_slot* half);
  // Writes count letters drawn by the generator seeded with seed, after
  // skipping skip draws. An empty table writes 'X'.
  void generate(std::uint32_t seed, std::int64_t skip, std::int64_t count, char* out) const;

  int size() const { return static_cast<int>(letters_.size()); }
  char letter(int row) const { return letters_[row]; }
  std::uint32_t value(int row) const { return static_cast<std::uint32_t>(cumulative_[row]); }
  bool isNormalised() const { return normalised_; }

 private:
  bool normalised_ = false;
  std::uint64_t total_ = 0;
  // Per bucket of draws (a draw's top bits): the first row whose cumulative
  // value reaches the bucket's lowest draw, where a draw's search starts.
  static constexpr int kBucketShift = 20;
  void indexRows();

  std::vector<char> letters_;
  std::vector<std::uint64_t> cumulative_;
  std::vector<std::uint32_t> bucketRows_;
};

// The decoy seed of a sequence's bytes (a Fletcher-style checksum over
// blocks of 256 sign-extended bytes).
std::uint32_t sequenceChecksum(const unsigned char* bytes, std::size_t count);

}  // namespace vendrax
