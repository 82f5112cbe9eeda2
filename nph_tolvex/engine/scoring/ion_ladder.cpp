/*
 * Builds the two running mass sums from which a peptide's fragment values are read, one from each
 * terminus. For a query, prepare fixes the charge term and the residue classes needed; build then
 * runs for each peptide and modification placement and relies on both. The charge term is put in
 * at the start of each ladder, so every entry carries it exactly once.
 */
#include "nph_tolvex/engine/scoring/ion_ladder.h"

#include "nph_tolvex/model/frag_rules.h"
#include "nph_tolvex/model/mass_component.h"

namespace vendrax {

namespace {

// The residue classes of the dependent ion types.
constexpr std::string_view kR = "R";
constexpr std::string_view kSted = "DEST";
constexpr std::string_view kKnqr = "KNQR";

}  // namespace

fragment_constants fragment_constants::fromComponent(const mass_component& component, int massType) {
  const auto& k = component.massConstants;
  fragment_constants c;
  c.h = k[kConstH];
  c.co = k[kConstCO];
  c.nh3 = k[kConstNH3];
  c.h2o = k[kConstH2O];
  c.c3h5no = k[kConstC3H5NO];
  c.c4h7no = k[kConstC4H7NO];
  c.c5h9no = k[kConstC5H9NO];
  c.c3h5no2 = k[kConstC3H5NO2];
  c.c2hno = k[kConstC2HNO];
  c.c3h2o = k[kConstC3H2O];
  c.c4h4o = k[kConstC4H4O];
  c.c5h6o = k[kConstC5H6O];
  c.c3h2o2 = k[kConstC3H2O2];
  // Of the constants, only the electron mass is picked by mass type here.
  c.electron = component.fixed[massTableIndex(massType)].electron;
  return c;
}

void ion_ladder::prepare(const frag_rules& rules, const ion_series_table& table, std::uint32_t chargeMask,
                         const fragment_constants& constants) {
  c_ = constants;
  chargeTerm_ = -c_.electron - ((chargeMask & kNegativeCharges) ? 2 * c_.h : 0);
  doubly_ = (rules.uses(kSeriesDoublyIf2Plus) && (chargeMask & kTwoOrMore)) ||
            (rules.uses(kSeriesDoublyIf3Plus) && (chargeMask & kThreeOrMore));
  minInternal_ = rules.minInternalMass;
  maxInternal_ = rules.maxInternalMass;
  needR_ = table.dUsed || table.vwUsed;
  needSted_ = table.h2oUsed;
  needKnqr_ = table.nh3Used;
  // The C-terminal limits have flags of their own, so a class can be searched from one end and not
  // the other.
  needYKnqr_ = table.yNh3Used;
  needYSted_ = table.yH2oUsed;
}

bool ion_ladder::build(const std::array<std::int64_t, 256>& residueMass, std::string_view peptide, std::int64_t n0,
                       std::int64_t c0, const std::int64_t* deltas) {
  const int n = static_cast<int>(peptide.size());
  // Length and text are reset first and set again only at the end, so a failed build reports
  // length 0.
  n_ = 0;
  peptide_ = {};
  if (n < 1 || n > kMaxResidues) return false;
  nterm_[0] = n0 + chargeTerm_;
  for (int k = 1; k <= n; ++k) {
    const std::int64_t mass = residueMass[static_cast<unsigned char>(peptide[k - 1])];
    // Tests the residue mass alone, before any delta is added.
    if (mass <= 0) return false;
    // The residue as placed: with the variable modification at k, whose
    // neutral loss the immonium ion subtracts.
    residue_[k] = mass + (deltas ? deltas[k] : 0);
    nterm_[k] = nterm_[k - 1] + residue_[k];
  }
  cterm_[n] = c0 + chargeTerm_;
  // Runs downward from the C-terminus. With residues 100, 200, 300 and no deltas, cterm[1] is c0 +
  // f + 500, while nterm[2] is n0 + f + 300.
  for (int j = n - 1; j >= 0; --j) cterm_[j] = cterm_[j + 1] + residue_[j + 1];
  // The residue limits the instrument needs: the first residue k of a class
  // from the N-terminus (n + 1: none), the last one from the C-terminus as
  // j = k - 1, since r(j + 1) = r_k (-1: none).
  const auto first = [&](bool needed, std::string_view letters) {
    const std::size_t i = needed ? peptide.find_first_of(letters) : std::string_view::npos;
    return i == std::string_view::npos ? n + 1 : static_cast<int>(i) + 1;
  };
  const auto last = [&](bool needed, std::string_view letters) {
    const std::size_t i = needed ? peptide.find_last_of(letters) : std::string_view::npos;
    return i == std::string_view::npos ? -1 : static_cast<int>(i);
  };
  // For PEPTIDER, when all classes are needed, firstR is 8 and firstSted 2, while lastR is 7 and
  // lastSted 6. A class that is not needed is treated as absent, which saves the search.
  firstR = first(needR_, kR);
  firstSted = first(needSted_, kSted);
  firstKnqr = first(needKnqr_, kKnqr);
  lastR = last(needR_, kR);
  lastSted = last(needYSted_, kSted);
  lastKnqr = last(needYKnqr_, kKnqr);
  n_ = n;
  peptide_ = peptide;
  return true;
}

}  // namespace vendrax
