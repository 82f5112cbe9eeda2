/*
 * Walks the residue strings that one base change, loss or gain would give for a window of a
 * translated entry. Set the entry first, then start a window, which copies its residues and bases,
 * then call nextVariant until it returns false. Position, variant number and phase are kept
 * between calls, so each call resumes where the last one stopped. Tables built once give the
 * changed codons, and the frame's codon letters turn them into residues. The mass and string
 * methods describe the variant that nextVariant returned last, so they must be called before the
 * next step.
 */
#include "nph_tolvex/engine/digest/codon_variants.h"

#include <algorithm>

namespace vendrax {

namespace {

// A letter's place in this string is its base code, so the order must agree with code() and with
// the table index.
constexpr char kLetters[] = "TCAG";
constexpr char kStop = '@';

// Each table is indexed by the bases it reads, two bits a base with the first base lowest: three
// bases for a substitution, four for a deletion and two for an insertion.
struct variant_tables {
  std::array<std::array<int, codon_variant_iterator::kSubstitutions>, 64> substitution{};
  std::array<std::array<int, codon_variant_iterator::kDeletions>, 256> deletion{};
  std::array<std::array<int, codon_variant_iterator::kInsertions>, 16> insertion{};

  // For ATG this is 2 + 4 * 0 + 16 * 3 = 50.
  static int codon(int a, int b, int c) { return a + 4 * b + 16 * c; }

  variant_tables() {
    for (int index = 0; index < 64; ++index) {
      int bases[3] = {index & 3, (index >> 2) & 3, (index >> 4) & 3};
      int n = 0;
      for (int at = 0; at < 3; ++at)
        for (int b = 0; b < 4; ++b) {
          if (b == bases[at]) continue;
          int changed[3] = {bases[0], bases[1], bases[2]};
          changed[at] = b;
          substitution[index][n++] = codon(changed[0], changed[1], changed[2]);
        }
    }
    for (int w = 0; w < 256; ++w) {
      const int b[4] = {w & 3, (w >> 2) & 3, (w >> 4) & 3, (w >> 6) & 3};
      // Losing the first, second or third of four bases leaves three that form the new codon.
      // Losing the fourth would leave the original codon, so it has no entry.
      deletion[w] = {codon(b[1], b[2], b[3]), codon(b[0], b[2], b[3]), codon(b[0], b[1], b[3])};
    }
    for (int w = 0; w < 16; ++w) {
      const int b0 = w & 3, b1 = (w >> 2) & 3;
      int n = 0;
      for (int x = 0; x < 4; ++x) insertion[w][n++] = codon(x, b0, b1);
      // The skipped cases would repeat a codon: doubling b0 already came from the loop above, and
      // adding b1 after itself equals adding it before. That leaves 4 + 3 + 3 = 10 codons, the
      // size of the row.
      for (int x = 0; x < 4; ++x)
        if (x != b0) insertion[w][n++] = codon(b0, x, b1);
      for (int x = 0; x < 4; ++x)
        if (x != b1) insertion[w][n++] = codon(b0, b1, x);
    }
  }
};

// Built on first use and then shared; the language makes the initialisation of a local static
// happen once even when several threads arrive together.
const variant_tables& tables() {
  static const variant_tables t;
  return t;
}

char complement(char base) {
  switch (base) {
    case 'A': return 'T';
    case 'T': return 'A';
    case 'C': return 'G';
    case 'G': return 'C';
    default: return 'N';
  }
}

char normalised(char base) {
  const char b = static_cast<char>(base >= 'a' && base <= 'z' ? base - 32 : base);
  if (b == 'U') return 'T';
  return b == 'T' || b == 'C' || b == 'A' || b == 'G' ? b : 'N';
}

// An even nucleotide is the low half of its byte and an odd one the high half, with 1 to 4
// standing for T, C, A and G. Byte 0x32 holds C and then A. Other values give N.
char packedBase(const unsigned char* source, int nucleotide) {
  const unsigned char byte = source[nucleotide / 2];
  const int nibble = nucleotide % 2 ? byte >> 4 : byte & 15;
  return nibble >= 1 && nibble <= 4 ? kLetters[nibble - 1] : 'N';
}

}  // namespace

// Moves a letter from an index led by the first base to one led by the third: ATG goes from 16 * 2
// + 0 + 3 = 35 to 50.
std::array<char, 64> codon_variant_iterator::twoBitOrder(const char* codons) {
  std::array<char, 64> out{};
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 4; ++c) out[a + 4 * b + 16 * c] = codons[16 * a + 4 * b + c];
  return out;
}

int codon_variant_iterator::code(char base) {
  switch (base) {
    case 'C': return 1;
    case 'A': return 2;
    case 'G': return 3;
    default: return 0;
  }
}

// Only a view is kept, so the caller's residues must stay alive until the last startWindow for
// this entry.
void codon_variant_iterator::setEntry(std::string_view residues) {
  entry_ = residues;
  substitutionsOnly_ = false;
  shifted_.clear();
  // No window of an earlier entry is left open.
  position_ = -1;
  phase_ = kDone;
}

// Start and length are cut to the entry and to the longest window, so out-of-range values shorten
// the window instead of failing. The codons pointer is kept and not copied, so the table must
// outlive the walk; a null table or an empty window leaves nothing to walk.
void codon_variant_iterator::startWindow(int kind, int sourceLength, int frame, const unsigned char* source, int start,
                                         int length, bool substitutionsOnly, const char* codons) {
  codons_ = codons;
  substitutionsOnly_ = substitutionsOnly;
  start_ = std::clamp(start, 0, static_cast<int>(entry_.size()));
  const int rest = static_cast<int>(entry_.size()) - start_;
  length = length <= 0 ? rest : std::min(length, rest);
  length = std::min(length, maxLength_);
  reference_.assign(entry_.substr(static_cast<std::size_t>(start_), static_cast<std::size_t>(length)));
  buffer_ = reference_;
  nucleotides_.clear();
  const bool reverse = frame > 3;
  const int offset = (std::clamp(frame, 1, 6) - 1) % 3;
  // The extra base lets a deletion in the last codon read its four bases: 10 residues need bases 0
  // to 30. Fewer are stored when the source ends first.
  const int wanted = 3 * length + 1;
  for (int i = 0; i < wanted; ++i) {
    // The reverse strand is read downwards from the end of the source and complemented. With 100
    // bases, frame 5 and start 10, the first base is 100 - 30 - 1 - 1 = 68; frame 2 with the same
    // start begins at 31.
    const int n = reverse ? sourceLength - 3 * start_ - offset - 1 - i : 3 * start_ + offset + i;
    if (n < 0 || n >= sourceLength) break;
    const char base = kind == kPacked ? packedBase(source, n) : normalised(static_cast<char>(source[n]));
    nucleotides_ += reverse ? complement(base) : base;
  }
  position_ = -1;
  phase_ = codons_ && length > 0 ? kSubstitution : kDone;
  p_ = 0;
  variant_ = 0;
}

char codon_variant_iterator::codonAt(int nucleotide) const {
  if (nucleotide < 0 || nucleotide + 3 > static_cast<int>(nucleotides_.size())) return kStop;
  const char* b = nucleotides_.data() + nucleotide;
  return translate(code(b[0]) + 4 * code(b[1]) + 16 * code(b[2]));
}

// A variant must change the residue, must not be a stop and must differ from the one just given at
// this position. Only repeats in a row are dropped, since buffer_ holds just the last variant.
bool codon_variant_iterator::accept(int p, char residue) const {
  return residue != kStop && residue != buffer_[p] && residue != reference_[p];
}

void codon_variant_iterator::beginShifted(int phase) {
  buffer_ = reference_;
  position_ = -1;
  shifted_.clear();
  // Phase 1 reads the codons from one base later, phase 2 from one earlier
  // (after the first codon), up to the first stop.
  for (int i = 0; i < static_cast<int>(reference_.size()); ++i) {
    // Index i stays in line with residue i, which is why a first letter is stored at all. After a
    // deletion in codon 0, which uses up bases 0 to 3, residue 1 starts at base 4; after an
    // insertion, which uses up bases 0 and 1, it starts at base 2.
    const char r = i == 0 ? reference_[0] : codonAt(phase == kDeletion ? 3 * i + 1 : 3 * i - 1);  // 0 is never read
    if (r == kStop) break;
    shifted_ += r;
  }
  phase_ = phase;
  p_ = 0;
  variant_ = 0;
}

// The variant number is advanced before a residue is tested, so a call after a return goes on with
// the next variant of the same codon. The reference is put back whenever a new position begins.
bool codon_variant_iterator::nextVariant() {
  const variant_tables& t = tables();
  const int length = static_cast<int>(reference_.size());
  while (phase_ != kDone) {
    if (phase_ == kSubstitution) {
      for (; p_ < length; ++p_, variant_ = 0) {
        if (variant_ == 0) buffer_ = reference_;
        if (3 * p_ + 3 > static_cast<int>(nucleotides_.size())) continue;
        const char* b = nucleotides_.data() + 3 * p_;
        const int index = code(b[0]) + 4 * code(b[1]) + 16 * code(b[2]);
        while (variant_ < kSubstitutions) {
          const char r = translate(t.substitution[index][variant_++]);
          if (!accept(p_, r)) continue;
          buffer_[p_] = r;
          position_ = p_;
          return true;
        }
      }
      if (substitutionsOnly_) break;
      beginShifted(kDeletion);
      continue;
    }
    // Frameshifts: positions up to the end of the shifted translation.
    const int last = std::min(static_cast<int>(shifted_.size()), length - 1);
    const int count = phase_ == kDeletion ? kDeletions : kInsertions;
    for (; p_ <= last; ++p_, variant_ = 0) {
      const int bases = phase_ == kDeletion ? 4 : 2;
      // Later positions need bases even further on, so the phase can end here.
      if (3 * p_ + bases > static_cast<int>(nucleotides_.size())) break;
      const char* b = nucleotides_.data() + 3 * p_;
      int window = 0;
      // Packs the bases as the tables expect them: T then G gives 0 + 4 * 3 = 12.
      for (int i = 0; i < bases; ++i) window |= code(b[i]) << (2 * i);
      if (variant_ == 0) buffer_ = reference_;
      while (variant_ < count) {
        const int codon = phase_ == kDeletion ? t.deletion[window][variant_] : t.insertion[window][variant_];
        ++variant_;
        const char r = translate(codon);
        if (!accept(p_, r)) continue;
        // Keeps the residues before the position, adds the changed one and continues in the
        // shifted frame. With position 4 and 8 shifted residues the result has 4 + 1 + 3 = 8
        // residues, so a variant can be shorter than the reference when the new frame meets a
        // stop.
        buffer_.resize(static_cast<std::size_t>(p_));
        buffer_ += r;
        if (p_ + 1 < static_cast<int>(shifted_.size())) buffer_ += shifted_.substr(static_cast<std::size_t>(p_) + 1);
        position_ = p_;
        return true;
      }
    }
    if (phase_ == kDeletion) {
      beginShifted(kInsertion);
      continue;
    }
    break;
  }
  buffer_ = reference_;
  position_ = -1;
  phase_ = kDone;
  return false;
}

// Enters the next phase at its first position. With substitutions only, or in the insertion phase,
// no phase follows and the walk ends with the reference restored.
void codon_variant_iterator::skipPhase() {
  if (phase_ == kSubstitution && !substitutionsOnly_) {
    beginShifted(kDeletion);
  } else if (phase_ == kDeletion) {
    beginShifted(kInsertion);
  } else {
    buffer_ = reference_;
    position_ = -1;
    phase_ = kDone;
  }
}

std::int64_t codon_variant_iterator::massChange(const std::array<std::int64_t, 256>& residueMass,
                                                int peptideEnd) const {
  if (position_ < 0 || position_ > peptideEnd) return 0;
  const int last = phase_ == kSubstitution ? position_ : peptideEnd;
  std::int64_t change = 0;
  for (int i = position_; i <= last; ++i) {
    // Both strings are checked for length, because a frameshift variant may end early; the missing
    // residues then count as no mass. The cast keeps the index from being negative.
    if (i < static_cast<int>(reference_.size())) change += residueMass[static_cast<unsigned char>(reference_[i])];
    if (i < static_cast<int>(buffer_.size())) change -= residueMass[static_cast<unsigned char>(buffer_[i])];
  }
  return change;
}

// The bases run past the peptide by as many as the phase reads at one codon. Residues 2 to 4 in
// the deletion phase give 9 + 4 = 13 bases from base 6, cut at the end of what was stored.
std::string codon_variant_iterator::codonString(int start, int end) const {
  const int extra = phase_ == kDeletion ? 4 : (phase_ == kInsertion ? 2 : 3);
  const int from = std::max(3 * start, 0);
  const int count = std::max(3 * (end - start + 1) + extra, 0);
  if (from >= static_cast<int>(nucleotides_.size())) return {};
  return nucleotides_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(count));
}

// Needs a current variant. The number is one less than variant_, which nextVariant has already
// moved past the variant it returned.
int codon_variant_iterator::variantCodon() const {
  const variant_tables& t = tables();
  const char* b = nucleotides_.data() + 3 * position_;
  const int v = variant_ - 1;
  if (phase_ == kSubstitution) return t.substitution[code(b[0]) + 4 * code(b[1]) + 16 * code(b[2])][v];
  int window = 0;
  const int bases = phase_ == kDeletion ? 4 : 2;
  for (int i = 0; i < bases; ++i) window |= code(b[i]) << (2 * i);
  return phase_ == kDeletion ? t.deletion[window][v] : t.insertion[window][v];
}

std::string codon_variant_iterator::nucleotideString(int start, int end) const {
  const std::string region = codonString(start, end);
  if (position_ < 0) return region;
  const int from = std::max(3 * start, 0);
  std::string out = nucleotides_.substr(static_cast<std::size_t>(from),
                                        static_cast<std::size_t>(std::max(3 * position_ - from, 0)));
  const int codon = variantCodon();
  for (int i = 0; i < 3; ++i) out += kLetters[(codon >> (2 * i)) & 3];
  const int skip = phase_ == kDeletion ? 4 : (phase_ == kInsertion ? 2 : 3);
  // Copying resumes after the original bases that the new codon replaces. For position 2 that is
  // base 10 after a deletion, 8 after an insertion and 9 after a substitution.
  const std::size_t after = static_cast<std::size_t>(3 * position_ + skip);
  if (after < nucleotides_.size()) out += nucleotides_.substr(after);
  // The tail above runs to the end of the window, so the result is cut to the length of the
  // unchanged string.
  out.resize(std::min(out.size(), region.size()));
  return out;
}

}  // namespace vendrax
