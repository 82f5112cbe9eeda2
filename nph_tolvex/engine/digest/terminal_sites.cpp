/*
 * Finds the terminal site type at which a modification can sit on a peptide. The requested types
 * are tried one bit at a time, and the first that the peptide's end residues and place in the
 * protein allow is returned.
 */
#include "nph_tolvex/engine/digest/terminal_sites.h"

#include "nph_tolvex/model/modification.h"

namespace vendrax {

namespace {

bool lists(const modification& m, char residue) { return m.residueFlags[static_cast<unsigned char>(residue)] != 0; }

bool fits(int site, const modification& m, const peptide_termini& p) {
  switch (site) {
    case kSitePeptideNterm:
    case kSitePeptideCterm: return true;
    case kSiteProteinNterm: return p.proteinStart;
    case kSiteProteinCterm: return p.proteinEnd;
    case kSiteNtermResidue: return lists(m, p.first);
    case kSiteCtermResidue: return lists(m, p.last);
    case kSiteProteinNtermResidue: return p.proteinStart && lists(m, p.first);
    case kSiteProteinCtermResidue: return p.proteinEnd && lists(m, p.last);
    // A bit in the walked range that is no terminal type never fits.
    default: return false;
  }
}

}  // namespace

int firstFittingTerminalSite(int types, const modification& m, const peptide_termini& peptide) {
  // Bit order is the precedence when several requested types fit.
  for (int site = kSitePeptideNterm; site <= kSiteProteinCtermResidue; site <<= 1) {
    if ((types & site) && fits(site, m, peptide)) return site;
  }
  return 0;
}

}  // namespace vendrax
