// The records of a kept MS/MS or sequence-query peptide match: the ion
// match summary the ion scoring fills, the substitutions of an ambiguous
// reading, the proteins the peptide was found in, and the match itself,
// each with the flat form a cluster node sends to its master.
//
// Flat forms (little-endian, fields in order):
//   ion_match_summary  matched ions (32), the N-terminal, C-terminal and
//                      all-peak counts (16 each), 2 zero bytes, the chosen
//                      and significant series masks (64 each), the matched
//                      intensity (double): 40 bytes.
//   substitution_block count (16), four positions (16 each), the four
//                      residues replaced, the four put in: 18 bytes.
//   protein_ref        entry, frame, decoy flag, mass (two 32-bit halves),
//                      start, end (seven 32-bit values), count (64-bit),
//                      the accession in a field of the caller's length (NUL
//                      padded), the residues before and after: length + 38.
//   peptide_match      missed cleavages, mass low, mass high, peptide
//                      start, entry index, matched ions (six 32-bit
//                      values); the sequence in a slot of m + 1 bytes (NUL
//                      padded); the N- and C-terminal peak counts as one
//                      32-bit value (N-terminal low), the all-peak count (32);
//                      the flat modification position strings for length m;
//                      the substitution block; the score; protein count,
//                      merge flag, the chosen and significant series masks
//                      (six 32-bit values); the quantitation component
//                      (32); the tag record's bytes
//                      when the layout has one; the codon change when the
//                      layout carries them. m is the block's longest
//                      peptide; the proteins travel as their own records.
//                      A match without a tag record writes zeros in its
//                      place, read back as no record (a scored record is
//                      not all zero: an unmatched or unused tag starts at
//                      -1, a plain tag query's shift bounds are -1, 1001).
//   codon_change       kind (32), mass change (two 32-bit halves, low
//                      first), the codon string and the nucleotide string,
//                      each in a slot of 3m + 5 bytes (NUL padded): 3m + 5
//                      holds the longest string a peptide of m residues
//                      has (3m + 4 bases) with its terminating zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nph_tolvex/model/mod_position_strings.h"

namespace vendrax {

class flat_reader;
class flat_writer;

// What the ion scoring of a kept attempt found: the ions matched, the peak
// counts of the scoring level in the N-terminal, C-terminal and all series,
// the masks of the series chosen for scoring and of those significant (bits
// of ion_series_table::typeMask), and the intensity matched.
struct ion_match_summary {
  static constexpr std::size_t kFlatSize = 40;
  std::int32_t matchedIons = 0;
  std::int16_t ntermPeaks = 0;
  std::int16_t ctermPeaks = 0;
  std::int16_t allPeaks = 0;
  std::uint64_t chosenMask = 0;
  std::uint64_t significantMask = 0;
  double matchedIntensity = 0;

  void flatten(flat_writer& out) const;
  void unflatten(flat_reader& in);
  bool operator==(const ion_match_summary&) const = default;
};

struct substitution_block {
  static constexpr int kMaxSubstitutions = 4;
  static constexpr std::size_t kFlatSize = 18;
  std::int16_t count = 0;
  std::array<std::int16_t, kMaxSubstitutions> positions{};
  std::array<char, kMaxSubstitutions> replaced{};
  std::array<char, kMaxSubstitutions> putIn{};

  void flatten(flat_writer& out) const;
  void unflatten(flat_reader& in);
  bool operator==(const substitution_block&) const = default;
};

// The codon change of a peptide read from a translated frame with one
// sequencing error put right (codon_variant_iterator): its kind (0 a
// substitution, 1 a deletion, 2 an insertion; kNone for a peptide without
// one), the reference less the variant residue masses (fixed point), the
// reference bases of the peptide's codons and the bases with the change.
struct codon_change {
  static constexpr std::int32_t kNone = -1;
  std::int32_t kind = kNone;
  std::int64_t massChange = 0;
  std::string codons;
  std::string nucleotides;

  bool present() const { return kind != kNone; }
  // The slot of either string for a longest peptide of m residues.
  static std::size_t slotSize(int m) { return 3 * static_cast<std::size_t>(m) + 5; }
  static std::size_t flatSize(int m) { return 12 + 2 * slotSize(m); }
  // A string longer than its slot fails the writer (nothing is cut).
  void flatten(flat_writer& out, int m) const;
  void unflatten(flat_reader& in, int m);
  bool operator==(const codon_change&) const = default;
};

struct protein_ref {
  static constexpr std::size_t kFixedFlatSize = 38;
  static constexpr int kPending = -1;  // count until the protein is complete

  std::int32_t entry = 0;
  std::int32_t frame = 0;
  std::int32_t decoy = 0;
  double mass = 0;
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::int64_t count = kPending;  // candidates of the entry compared with the query
  std::string accession;
  char before = '-';
  char after = '-';

  static std::size_t flatSize(std::size_t accessionLength) { return accessionLength + kFixedFlatSize; }
  bool operator==(const protein_ref&) const = default;
};

// What a flat peptide match holds: the longest peptide m of the block,
// whether the modification strings carry their extra arrays, the size of a
// tag record (0 when the queries have no tags), and whether the matches
// carry codon changes (a search of a translated database).
struct peptide_match_layout {
  int longestPeptide = 0;
  bool extraArrays = false;
  std::size_t tagRecordSize = 0;
  bool codonChanges = false;
};

struct peptide_match {
  static constexpr std::size_t kFixedFlatSize = 86;
  // The most proteins a flat match may announce; a larger count is refused.
  static constexpr std::int32_t kMaxProteins = 1 << 16;

  std::int32_t missedCleavages = 0;
  std::int64_t mass = 0;  // fixed point
  std::int32_t peptideStart = 0;  // residue index in the entry; low half of the ordering key
  std::int32_t entryIndex = 0;    // high half of the ordering key
  // The ion match summary's values (its intensity is not kept).
  std::int32_t matchedIons = 0;
  std::string sequence;
  std::int16_t ntermPeaks = 0;
  std::int16_t ctermPeaks = 0;
  std::int16_t allPeaks = 0;
  mod_position_strings mods;
  substitution_block substitutions;
  double score = 0;
  std::vector<protein_ref> proteins;
  bool merged = false;
  std::uint64_t chosenMask = 0;
  std::uint64_t significantMask = 0;
  std::int32_t quantComponent = 0;
  std::vector<unsigned char> tagRecord;  // the tag scorer's record, carried as is
  codon_change codon;

  std::int64_t orderingKey() const {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(entryIndex)) << 32 |
                                     static_cast<std::uint32_t>(peptideStart));
  }
};

std::size_t peptideMatchFlatSize(const peptide_match_layout& layout);
// The database entries that a record read from another computer may name:
// those of the part it searched.
struct entry_bounds {
  std::int64_t first = 0;
  std::int64_t last = -1;
  bool holds(std::int64_t entry) const { return entry >= first && entry <= last; }
};
// Write the record at the start of the buffer and return its size; 0 when
// the buffer is too short (then nothing useful was written).
std::size_t flattenPeptideMatch(const peptide_match& match, const peptide_match_layout& layout,
                                std::span<unsigned char> buffer);
// Read a record; 0 (the record unchanged) when the buffer is too short,
// the record names an entry outside entries or its score is not a number. The proteins are not part of
// the record: the protein count is kept in `proteins.size()` with default
// entries, to be filled by the caller.
std::size_t unflattenPeptideMatch(peptide_match& match, const peptide_match_layout& layout,
                                  std::span<const unsigned char> buffer, const entry_bounds& entries);
std::size_t flattenProteinRef(const protein_ref& ref, std::size_t accessionLength, std::span<unsigned char> buffer);
// Read a protein; 0 (the protein unchanged) when the buffer is too short or
// the protein's entry lies outside entries.
std::size_t unflattenProteinRef(protein_ref& ref, std::size_t accessionLength, std::span<const unsigned char> buffer,
                                const entry_bounds& entries);

// The flat modification strings of a peptide of length n for the target
// length m, read into a record made for n (used by every record that holds
// them): false when the buffer is short.
bool flattenModStrings(const mod_position_strings& mods, int m, bool extraArrays, flat_writer& out);
bool unflattenModStrings(mod_position_strings& mods, int n, int m, bool extraArrays, flat_reader& in);
std::size_t modStringsFlatSize(int m, bool extraArrays);

// A tag record of the given flat size read as is; all zero bytes (what a
// match or query without one is written as) read as no record, so the
// results writer leaves out its tag lines as for a match found here.
void unflattenTagRecord(std::vector<unsigned char>& record, std::size_t size, flat_reader& in);

}  // namespace vendrax
