// The forms of a peptide window of a translated nucleic-acid entry that one
// sequencing error would produce: every single-base substitution inside one
// codon (phase 0), and a one-base deletion (phase 1) or insertion (phase 2)
// that shifts the reading frame from one codon onward. The iterator walks
// the variants of one window, keeps the variant residues, and describes the
// chosen variant (mass change, codon string, nucleotide string).
//
// Codon index: code(first) + 4 code(second) + 16 code(third) with T 0, C 1,
// A 2, G 3 (U as T, anything else as 0), as the genetic code's 2-bit table.
// Unknown bases are kept and shown as "N".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vendrax {

class codon_variant_iterator {
 public:
  static constexpr int kSubstitutions = 9;
  static constexpr int kDeletions = 3;
  static constexpr int kInsertions = 10;
  enum source_kind : int { kText = 0, kPacked = 1 };
  enum phase_code : int { kSubstitution = 0, kDeletion = 1, kInsertion = 2, kDone = 3 };

  explicit codon_variant_iterator(int maxPeptideLength = 1000) : maxLength_(maxPeptideLength) {}

  // A genetic code's 64 codon letters (index 16 first + 4 second + third)
  // in the iterator's index order.
  static std::array<char, 64> twoBitOrder(const char* codons);

  // The longest window (the longest peptide of the search).
  void setMaxLength(int maxPeptideLength) { maxLength_ = maxPeptideLength; }

  // The entry's residues; any window of an earlier entry is given up.
  void setEntry(std::string_view residues);
  // Extracts the window's nucleotides (frame 1 to 3 forward, 4 to 6 on the
  // reverse strand) from a text or packed (4-bit, two a byte) source and
  // copies the reference residues; a length of 0 or less means the rest of
  // the entry. codons: the frame's 64 letters in 2-bit index order.
  void startWindow(int kind, int sourceLength, int frame, const unsigned char* source, int start, int length,
                   bool substitutionsOnly, const char* codons);
  // The next variant; false when every phase is done (the reference
  // residues are then back).
  bool nextVariant();
  // Abandons the current phase.
  void skipPhase();

  // Reference less variant residue masses from the variant position to the
  // peptide end (only the position itself in phase 0); 0 without a variant.
  std::int64_t massChange(const std::array<std::int64_t, 256>& residueMass, int peptideEnd) const;
  std::string codonString(int start, int end) const;
  std::string nucleotideString(int start, int end) const;

  std::string_view residues() const { return buffer_; }
  std::string_view reference() const { return reference_; }
  // The window's first residue in the entry; the variant position counts
  // from there.
  int windowStart() const { return start_; }
  int variantPosition() const { return position_; }
  int phase() const { return phase_; }

 private:
  static int code(char base);
  char translate(int index) const { return codons_[index]; }
  char codonAt(int nucleotide) const;  // the residue of the three bases from there ('@' when short)
  int variantCodon() const;            // the codon index of the current variant
  void beginShifted(int phase);
  bool accept(int p, char residue) const;

  int maxLength_;
  std::string_view entry_;
  std::string nucleotides_;  // the window's bases as letters
  std::string reference_;
  std::string buffer_;
  std::string shifted_;  // the shifted translation of phases 1 and 2
  int start_ = 0;
  bool substitutionsOnly_ = false;
  const char* codons_ = nullptr;
  int position_ = -1;
  int phase_ = kDone;
  int p_ = 0;        // position being varied
  int variant_ = 0;  // next variant number in the table
};

}  // namespace vendrax
