// Shared inputs of the engine tests: fixed-point fragment constants and
// residue masses from the elements' and amino acids' monoisotopic masses
// (carbamidomethyl C), and MS/MS spectra read from the shared demo data.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nph_tolvex/engine/scoring/ion_ladder.h"
#include "nph_tolvex/model/frag_rules.h"
#include "nph_tolvex/model/query.h"

namespace vendrax::test {

inline constexpr double kHydrogen = 1.00782503207;
inline constexpr double kOxygen = 15.99491461956;
inline constexpr double kNitrogen = 14.0030740048;
inline constexpr double kCarbon = 12.0;
inline constexpr double kElectron = 0.00054857990946;
inline constexpr double kProton = kHydrogen - kElectron;

fragment_constants elementConstants();
// Monoisotopic residue masses by character code, C with carbamidomethyl.
std::array<std::int64_t, 256> residueMasses();
double residueMass(char letter);
std::int64_t ntermGroup();  // H
std::int64_t ctermGroup();  // OH

struct spectrum {
  std::string title;
  int scan = 0;
  double precursorMz = 0;
  std::vector<std::pair<double, double>> peaks;  // m/z, intensity
};

// The spectra of TOLVEX_SHARED_DATA/yeast/demo.mgf; empty when absent.
std::vector<spectrum> readDemoSpectra();
// An MS/MS query of a spectrum at one charge: relative mass, charge mask,
// its peaks as fragment ions explained by either terminus.
std::unique_ptr<query> queryOf(const spectrum& s, int charge);

// The spectra of the demo data that a peer program identified confidently
// (data/demo_identifications.tsv, read from the source tree).
struct identification {
  int scan = 0;
  int charge = 0;
  std::string peptide;
};
std::vector<identification> readIdentifications();

// Fragmentation rules of an ion trap: b, y and their doubly charged forms
// with the usual losses.
frag_rules trapRules();

// A gencode.dmp line of the vertebrate mitochondrial code 2 (TCAG order):
// TGA is Trp, ATA Met, AGA and AGG stops.
std::string mitochondrialGencodeLine();

}  // namespace vendrax::test
