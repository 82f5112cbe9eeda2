// Genetic codes and the translation of nucleic-acid sequences.
//
// genetic_code_table holds, for each NCBI genetic code id 0..49, the codon
// letters in three lookup forms that the search indexes directly:
// - codons: 64 letters indexed 16 * first + 4 * second + third, bases T 0,
//   C 1, A 2, G 3 (the NCBI order); '@' marks a stop codon;
// - forward and reverse: 4096 letters indexed by three 4-bit base codes
//   (first | second << 4 | third << 8), so that a packed codon translates
//   with one lookup; reverse gives the amino acid of the complementary codon
//   (each base complemented, order kept); indexes with a code outside 1..4
//   hold 'X';
// - codons2bit: 64 letters indexed first | second << 2 | third << 4 with the
//   2-bit bases T 0, C 1, A 2, G 3.
// Code 1 (the standard code) is always built; the others come from NCBI
// taxonomy "gencode.dmp" files under "../taxonomy/".
//
// The 4-bit base code of compressed nucleic-acid sequences: 0 end, 1 T (also
// U), 2 C, 3 A, 4 G, 5 any other letter (read back as N); two bases per byte,
// the first in the low four bits, ending with a zero code.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace vendrax {

class taxonomy_rule_config;

enum base_code : unsigned char {
  kBaseEnd = 0,
  kBaseT = 1,
  kBaseC = 2,
  kBaseA = 3,
  kBaseG = 4,
  kBaseOther = 5,
};

// Forms in which a sequence is handed to unpackSequence and translateFrame;
// any other value means plain letters.
enum sequence_kind : int {
  kSequencePacked4Bit = 2,   // the 4-bit base code above
  kSequenceBlast2Bit = 3,    // BLAST NCBI2na: four bases a byte, first base in the top bits
};

struct genetic_code_table {
  static constexpr int kMaxCodes = 50;
  static constexpr int kCodonCount = 64;
  static constexpr int kPackedIndexCount = 4096;
  static constexpr char kStop = '@';
  // The standard code (NCBI genetic code 1) in TCAG order.
  static constexpr const char* kStandardCode =
      "FFLLSSSSYY@@CC@WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG";

  bool loaded;
  char codons[kMaxCodes][kCodonCount];
  char forward[kMaxCodes][kPackedIndexCount];
  char reverse[kMaxCodes][kPackedIndexCount];
  char codons2bit[kMaxCodes][kCodonCount];
  bool present[kMaxCodes];
  // The first gencode file that could not be opened and the system's
  // reason (both empty while every file was read).
  std::string missingFile;
  std::string missingReason;

  genetic_code_table() { reset(); }

  // Not loaded, no code present, no file missing, nothing reported.
  void reset();
  // Builds code 1, then reads each gencode file of the rule in order, or
  // "gencode.dmp" when the rule names none or there is no rule. A file that
  // cannot be opened is a warning (message 412): the codes already built
  // stay and the search goes on.
  void load(const taxonomy_rule_config* rule);
  // The 64 codon letters of a code; null when id is outside 0..49 or the
  // code is not present.
  const char* getCodons(int id) const;
  // The codon letters that translate an entry whose taxonomy gives code id.
  // A code that is not present gives the standard code: when a gencode file
  // could not be opened the code may be in it, so the search cannot go on
  // and message 12 (which ends it) names the file and the code; otherwise
  // the code is undefined and message 400 is reported once per code.
  const char* codonsForEntry(int id, int jobNumber) const;

  // Reads one NCBI gencode dump file (path as given); a file that cannot be
  // opened is reported as above and recorded as missing.
  void readGencodeFile(const char* path);

 private:
  // Fills the forward, reverse and 2-bit forms of a code from its codons and
  // marks it present.
  void buildForms(int id);

  mutable std::atomic<bool> reported_[kMaxCodes];
};

// The amino-acid letter of three letters under a code's 64 codon letters:
// upper-case T, C, A and G index the table, any other letter gives 'X'.
char translateCodon(const char* letters, const char* codons);

// Decodes a sequence to letters into out (room for length + 1) and returns
// their count: kSequencePacked4Bit decodes 4-bit codes (T, C, A, G, N) up to
// the first zero code, kSequenceBlast2Bit decodes 2-bit bytes ("ACGT", first
// base in the top bits), any other kind copies the text up to a NUL. At most
// length letters are written; out is NUL-terminated.
int unpackSequence(const unsigned char* source, char* out, int kind, int length);

// Packs length letters in the 4-bit code into out and writes the closing zero
// byte behind them (out holds (length + 1) / 2 + 1 bytes). Returns the packed
// length, (length + 1) / 2, without the closing byte; an odd last base
// stands alone in the low four bits of its byte.
int packSequence(const char* letters, unsigned char* out, int length);

// The letters from last to first with A<->T, C<->G (U gives A); any other
// letter gives '?'. out holds length + 1 bytes and is NUL-terminated.
void reverseComplement(const char* letters, char* out, int length);

// Translates one reading frame of a nucleic-acid sequence (frames 1 to 3
// forward from offsets 0 to 2, frames 4 to 6 on the reverse complement from
// offsets 0 to 2) under a code's codon letters. Returns the number of amino
// acids written to out, which is NUL-terminated. When the translation would
// need more than room - 1 letters, message 104 is reported with the
// sequence's first 49 letters, tooLong is set and the letters that fit are
// returned. A frame outside 1..6, an empty sequence or a missing code give 0.
int translateFrame(const unsigned char* sequence, int frame, int kind, int length,
                   const char* codons, char* out, int room, bool& tooLong);

// One whole reading frame of a sequence of length bases, as translateFrame
// gives it, into out, which then holds exactly its letters (reusing out's
// storage). The room given is a third of the bases plus two, which every
// frame fits, so no frame is ever cut. Returns the number of letters.
int translateWholeFrame(const unsigned char* sequence, int frame, int kind, int length, const char* codons,
                        std::string& out);

}  // namespace vendrax
