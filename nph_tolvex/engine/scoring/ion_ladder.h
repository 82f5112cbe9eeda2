// The fragment ion m/z values of a candidate peptide, in fixed point.
//
// ion_ladder holds, for one peptide and one placement of its modifications,
// the two mass ladders every fragment is made from:
//   nterm[k] = N0 + f + the residues 1 ... k with their deltas (b ion of k),
//   cterm[j] = C0 + f + the residues j + 1 ... n with their deltas,
// with f the charge term (-e, or -e - 2H when the query may hold negative
// charges), and the residue limits of the dependent types (first R, first
// D/E/S/T, first K/N/Q/R from the N-terminus; last K/N/Q/R, last D/E/S/T,
// last R from the C-terminus; "none" is n + 1 or -1 so that their loops do
// not run). Every value is an exact 64-bit integer sum.
//
// forEachIon walks the values of one ion type (the codes of
// ion_series_table) with their fragment positions, in the order the
// matching generates them: N-terminal types by k upward, C-terminal types
// by j downward. Doubly charged forms are (singly + H + f) / 2 by a one-bit
// shift. Neutral-loss sums, when given, are subtracted from the ladders.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "nph_tolvex/model/ion_series_table.h"

namespace vendrax {

class mass_component;
struct frag_rules;

// The fixed-point constants the fragment values are made of.
struct fragment_constants {
  std::int64_t h = 0;
  std::int64_t co = 0;
  std::int64_t nh3 = 0;
  std::int64_t h2o = 0;
  std::int64_t c3h5no = 0;
  std::int64_t c4h7no = 0;
  std::int64_t c5h9no = 0;
  std::int64_t c3h5no2 = 0;
  std::int64_t c2hno = 0;
  std::int64_t c3h2o = 0;
  std::int64_t c4h4o = 0;
  std::int64_t c5h6o = 0;
  std::int64_t c3h2o2 = 0;
  std::int64_t electron = 0;

  // From the component's ion-series constants (computeMassConstants) and
  // element masses of the mass type.
  static fragment_constants fromComponent(const mass_component& component, int massType);
};

// Sums subtracted from the ladders: per position, the master neutral losses
// of the modified sites among 1 ... k (nterm) and among j + 1 ... n (cterm)
// and the chosen loss of residue k (immonium); for the neutral-loss types
// the sums of the other losses in the same form, with the first and last
// site positions. Null arrays count as 0.
struct ladder_losses {
  const std::int64_t* nterm = nullptr;
  const std::int64_t* cterm = nullptr;
  const std::int64_t* residue = nullptr;
  const std::int64_t* otherNterm = nullptr;
  const std::int64_t* otherCterm = nullptr;
  int firstSite = 0;
  int lastSite = 0;
};

class ion_ladder {
 public:
  static constexpr int kMaxResidues = 1001;
  static constexpr std::uint32_t kNegativeCharges = 0xFF;  // charges 8- to 1-
  static constexpr std::uint32_t kTwoOrMore = 0x1FC7F;     // |charge| >= 2
  static constexpr std::uint32_t kThreeOrMore = 0x1F83F;   // |charge| >= 3

  // For a query: the charge term from its charge mask, whether its doubly
  // charged fragments are generated (rule 2 with a charge of 2 or more, or
  // rule 3 with 3 or more), the internal fragment window, and which residue
  // limits the instrument needs.
  void prepare(const frag_rules& rules, const ion_series_table& table, std::uint32_t chargeMask,
               const fragment_constants& constants);

  // The ladders of a peptide (the text must outlive the use of the ladder);
  // deltas (null for none) holds per position k =
  // 1 ... n the delta at k, residueMass the fixed-point after-loss residue
  // masses by character code. False, leaving nothing usable, when the
  // peptide is empty, longer than kMaxResidues or a residue mass is 0 or
  // less.
  bool build(const std::array<std::int64_t, 256>& residueMass, std::string_view peptide, std::int64_t n0,
             std::int64_t c0, const std::int64_t* deltas);

  template <class Visit>
  void forEachIon(int code, const ladder_losses& losses, Visit&& visit) const;

  int length() const { return n_; }
  bool doublyCharged() const { return doubly_; }
  // The charge term f of the ladders (-e, or -e - 2H for negative charges).
  std::int64_t chargeTerm() const { return chargeTerm_; }
  std::int64_t maxInternalMass() const { return maxInternal_; }
  std::int64_t nterm(int k) const { return nterm_[k]; }
  std::int64_t cterm(int j) const { return cterm_[j]; }
  const fragment_constants& constants() const { return c_; }

  int firstR = 0, firstSted = 0, firstKnqr = 0;
  int lastKnqr = -1, lastSted = -1, lastR = -1;

 private:
  static std::int64_t at(const std::int64_t* sums, int i) { return sums ? sums[i] : 0; }
  std::int64_t doubled(std::int64_t singly) const { return (singly + c_.h + chargeTerm_) >> 1; }
  template <class Visit>
  void nterminal(int code, std::int64_t offset, int from, int to, const ladder_losses& l, const std::int64_t* extra,
                 bool doubly, Visit& visit) const;
  template <class Visit>
  void cterminal(int code, std::int64_t offset, int from, int to, const ladder_losses& l, const std::int64_t* extra,
                 bool doubly, Visit& visit) const;
  template <class Visit>
  void sideChains(int code, const ladder_losses& l, Visit& visit) const;

  fragment_constants c_;
  std::int64_t chargeTerm_ = 0;
  bool doubly_ = false;
  bool needR_ = false, needSted_ = false, needKnqr_ = false, needYKnqr_ = false, needYSted_ = false;
  std::int64_t minInternal_ = 0;
  std::int64_t maxInternal_ = 0;
  std::string_view peptide_;
  int n_ = 0;
  std::array<std::int64_t, kMaxResidues + 1> nterm_{};
  std::array<std::int64_t, kMaxResidues + 1> cterm_{};
  std::array<std::int64_t, kMaxResidues + 1> residue_{};  // R(r_k) plus its variable delta, by position
};

}  // namespace vendrax

#include "nph_tolvex/engine/scoring/ion_ladder_inl.h"
