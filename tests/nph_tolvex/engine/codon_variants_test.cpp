// Codon variants of a translated window: substitutions, frameshifts and the
// strings that describe a variant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/seqdb/genetic_code.h"
#include "nph_tolvex/engine/digest/codon_variants.h"

namespace vendrax {
namespace {

// The standard code in the 2-bit order (first + 4 second + 16 third, TCAG).
std::string standardCode2Bit() {
  const auto code = codon_variant_iterator::twoBitOrder(genetic_code_table::kStandardCode);
  return std::string(code.begin(), code.end());
}

struct variants {
  std::vector<std::string> residues;
  std::vector<int> positions;
  std::vector<int> phases;
};

variants walk(codon_variant_iterator& it) {
  variants v;
  while (it.nextVariant()) {
    v.residues.emplace_back(it.residues());
    v.positions.push_back(it.variantPosition());
    v.phases.push_back(it.phase());
  }
  return v;
}

TEST(CodonVariants, SubstitutionsOfOneCodon) {
  const std::string code = standardCode2Bit();
  const std::string dna = "ATG";
  codon_variant_iterator it;
  it.setEntry("M");
  it.startWindow(codon_variant_iterator::kText, 3, 1, reinterpret_cast<const unsigned char*>(dna.data()), 0, 0, true,
                 code.data());
  const auto v = walk(it);
  // ATG: TTG L, CTG L (the same as the last: skipped), GTG V; ACG T, AAG K,
  // AGG R; ATT I, ATC I (skipped), ATA I (skipped).
  EXPECT_EQ(v.residues, (std::vector<std::string>{"L", "V", "T", "K", "R", "I"}));
  EXPECT_EQ(it.residues(), "M");  // back to the reference
  EXPECT_EQ(it.phase(), codon_variant_iterator::kDone);
  // A code where every codon means the same residue offers nothing.
  const std::string flat(64, 'A');
  it.setEntry("A");
  it.startWindow(codon_variant_iterator::kText, 3, 1, reinterpret_cast<const unsigned char*>(dna.data()), 0, 0, false,
                 flat.data());
  EXPECT_TRUE(walk(it).residues.empty());
}

TEST(CodonVariants, FrameshiftsStopAtTheShiftedStop) {
  const std::string code = standardCode2Bit();
  // ATG ATA AGC GCT = MISA; one base on, the second codon is TAA (stop).
  const std::string dna = "ATGATAAGCGCT";
  codon_variant_iterator it;
  it.setEntry("MISA");
  it.startWindow(codon_variant_iterator::kText, 12, 1, reinterpret_cast<const unsigned char*>(dna.data()), 0, 0, false,
                 code.data());
  const auto v = walk(it);
  bool deletions = false, insertions = false;
  for (std::size_t i = 0; i < v.phases.size(); ++i) {
    if (v.phases[i] == codon_variant_iterator::kDeletion) {
      deletions = true;
      EXPECT_LE(v.positions[i], 1) << v.residues[i];
    }
    if (v.phases[i] == codon_variant_iterator::kInsertion) {
      insertions = true;
      // Insertions read on from base 3p + 2: after p = 0 come D, K, R.
      if (v.positions[i] == 0) {
        EXPECT_EQ(v.residues[i].substr(1), "DKR");
      }
    }
  }
  EXPECT_TRUE(deletions);
  EXPECT_TRUE(insertions);
  // Substitutions only: no frameshift.
  it.startWindow(codon_variant_iterator::kText, 12, 1, reinterpret_cast<const unsigned char*>(dna.data()), 0, 0, true,
                 code.data());
  for (int phase : walk(it).phases) EXPECT_EQ(phase, codon_variant_iterator::kSubstitution);
}

TEST(CodonVariants, StringsAndMassChange) {
  const std::string code = standardCode2Bit();
  const std::string dna = "GCTNGGTGGAAA";  // A, ?, W, K; the second codon has an unknown base
  codon_variant_iterator it;
  it.setEntry("AXWK");
  it.startWindow(codon_variant_iterator::kText, 12, 1, reinterpret_cast<const unsigned char*>(dna.data()), 0, 0, true,
                 code.data());
  ASSERT_TRUE(it.nextVariant());  // GCT: TCT S
  EXPECT_EQ(it.residues(), "SXWK");
  std::array<std::int64_t, 256> masses{};
  masses['A'] = 71 << 16;
  masses['S'] = 87 << 16;
  EXPECT_EQ(it.massChange(masses, 3), std::int64_t{-16} << 16);
  EXPECT_EQ(it.codonString(0, 1), "GCTNGGTGG");  // 3 per residue and 3 more
  EXPECT_EQ(it.nucleotideString(0, 1), "TCTNGGTGG");
  // Reverse strand from packed bases: frame 4 reads the complement backward.
  const unsigned char packed[] = {0x31, 0x24};  // low nibble first: T A G C
  codon_variant_iterator back;
  back.setEntry("R");
  back.startWindow(codon_variant_iterator::kPacked, 4, 4, packed, 0, 1, true, code.data());
  EXPECT_EQ(back.codonString(0, 0), "GCTA");  // the reverse complement of TAGC
}

}  // namespace
}  // namespace vendrax
