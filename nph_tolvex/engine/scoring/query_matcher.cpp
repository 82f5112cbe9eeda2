/*
 * Explains a tag's measured masses by enumeration: the measured side becomes mass windows once per
 * call, then sums of candidate residues are compared with them. prepare picks the checks and fills
 * the windows, with setTableCodes doing so per ion series, before expandAlternatives spells out
 * the pattern. Each spelled residue string goes to checkAlternative, which walks terminal
 * modifications, residue modifications and neutral losses in nested loops and hands the sums to
 * testMasses, which sets flags in the caller's tag. A false from testMasses travels up and ends
 * the enumeration, because nothing is left to test or the limit on combinations is passed.
 */
#include "nph_tolvex/engine/scoring/query_matcher.h"

#include <cstdlib>

#include "nph_tolvex/model/frag_rules.h"
#include "nph_tolvex/model/ion_series_table.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

namespace {

constexpr double kFixedPointUnit = 65536.0;

// The terminal-modification types whose site is a residue next to the
// terminus.
constexpr int kResiduesNtermTypes = kSiteNtermResidue | kSiteProteinNtermResidue;
constexpr int kResiduesCtermTypes = kSiteCtermResidue | kSiteProteinCtermResidue;

// One ion series a tag's masses may be read as, with the offset that turns
// the measured fragment into the tag's residues and terminal group: h x H +
// co x CO + nh3 x NH3 + h2o x H2O + n x N.
struct tag_series {
  int rule;
  int singly;
  int doubly;
  bool nterm;  // tables A and B; else C and D
  int h, co, nh3, h2o, n;
};

// Rows undo what a fragment lost or gained relative to b and y, whose offsets are zero. An a ion
// lacks the CO of a b ion, so its row adds CO; a c ion has NH3 more, so its row takes off three H
// and one N.
constexpr tag_series kTagSeries[] = {
    {kSeriesA, kIonA, kIonADouble, true, 0, 1, 0, 0, 0},
    {kSeriesANh3, kIonANh3, kIonANh3Double, true, 0, 1, 1, 0, 0},
    {kSeriesAH2o, kIonAH2o, kIonAH2oDouble, true, 0, 1, 0, 1, 0},
    {kSeriesB, kIonB, kIonBDouble, true, 0, 0, 0, 0, 0},
    {kSeriesBNh3, kIonBNh3, kIonBNh3Double, true, 0, 0, 1, 0, 0},
    {kSeriesBH2o, kIonBH2o, kIonBH2oDouble, true, 0, 0, 0, 1, 0},
    {kSeriesC, kIonC, kIonCDouble, true, -3, 0, 0, 0, -1},
    {kSeriesY, kIonY, kIonYDouble, false, 0, 0, 0, 0, 0},
    {kSeriesYNh3, kIonYNh3, kIonYNh3Double, false, 0, 0, 1, 0, 0},
    {kSeriesYH2o, kIonYH2o, kIonYH2oDouble, false, 0, 0, 0, 1, 0},
    {kSeriesX, kIonX, kIonXDouble, false, 2, -1, 0, 0, 0},
    {kSeriesZ, kIonZ, kIonZDouble, false, 0, 0, 1, 0, 0},
    {kSeriesZPlus1, kIonZ1, kIonZ1Double, false, -1, 0, 1, 0, 0},
    {kSeriesZPlus2, kIonZ2, kIonZ2Double, false, -2, 0, 1, 0, 0},
};

// A code that no row lists as doubly charged counts as singly charged, which decides the summary
// flag testMasses sets.
bool isDoublyCode(int code) {
  for (const tag_series& s : kTagSeries) {
    if (s.doubly == code) return true;
  }
  return false;
}

std::int64_t seriesOffset(const tag_series& s, const fixed_point_masses& m) {
  return s.h * m.hydrogen + s.co * m.carbonMonoxide + s.nh3 * m.ammonia + s.h2o * m.water + s.n * m.nitrogen;
}

double toDaltons(std::int64_t fixed) { return static_cast<double>(fixed) / kFixedPointUnit; }

// Whether any record of the component carries neutral losses.
bool hasNeutralLosses(const mass_component& c) {
  for (const modification_list* list : {&c.variableRecords, &c.terminalRecords, &c.fixedRecords}) {
    for (const std::unique_ptr<modification>& record : *list) {
      if (record->hasLosses) return true;
    }
  }
  return false;
}

}  // namespace

query_matcher::window query_matcher::fragmentWindow(std::int64_t centre) const {
  const double x = toDaltons(centre);
  const unsigned unit = static_cast<unsigned>(params_->fragmentToleranceUnit);
  return {toFixedPoint(toleranceLow(x, params_->fragmentTolerance, unit)),
          toFixedPoint(toleranceHigh(x, params_->fragmentTolerance, unit))};
}

// The tolerances are applied one after the other, the peptide tolerance to the edges the fragment
// tolerance gave. With plain dalton tolerances of 0.5 and 1.0, a centre of 500 would span 498.5 to
// 501.5.
query_matcher::window query_matcher::precursorSideWindow(std::int64_t centre) const {
  const double x = toDaltons(centre);
  const unsigned fragmentUnit = static_cast<unsigned>(params_->fragmentToleranceUnit);
  const unsigned peptideUnit = static_cast<unsigned>(params_->peptideToleranceUnit);
  const double low = toleranceLow(x, params_->fragmentTolerance, fragmentUnit);
  const double high = toleranceHigh(x, params_->fragmentTolerance, fragmentUnit);
  return {toFixedPoint(toleranceLow(low, params_->peptideTolerance, peptideUnit)),
          toFixedPoint(toleranceHigh(high, params_->peptideTolerance, peptideUnit))};
}

// Keeps the addresses of its arguments for the helpers and resets the matcher's own state, so one
// matcher can serve several calls. The tag's flags are not reset here: the result is true also
// when an earlier charge had already made the tag valid.
bool query_matcher::prepare(double precursorMass, int charge, tag_qualifier& tag, const frag_rules& rules,
                            const mass_component& component, const search_params& params) {
  tag_ = &tag;
  component_ = &component;
  params_ = &params;
  combinations_ = 0;
  placement_.setup(component.terminalRecords, component.residueVariableRecords, component.fixedRecords,
                   component.errorTolerantRecords, component.jobNumber());
  differenceCheck_ = doubledDifferenceCheck_ = wholePeptideCheck_ = false;
  tables_ = {};

  const unsigned peptideUnit = static_cast<unsigned>(params.peptideToleranceUnit);
  precursorWindow_ = {toFixedPoint(toleranceLow(precursorMass, params.peptideTolerance, peptideUnit)),
                      toFixedPoint(toleranceHigh(precursorMass, params.peptideTolerance, peptideUnit))};
  const std::int64_t m1 = toFixedPoint(tag.lowMass);
  const std::int64_t m2 = toFixedPoint(tag.highMass);
  const bool averageMasses = params.massType == search_params::kAverage;
  // The upper mass may be written as the precursor's m/z or as its relative mass. The m/z form is
  // kept apart because only that one lets tables B and C be read as doubly charged.
  const bool highIsPrecursorAtCharge =
      precursorWindow_.holds(toFixedPoint(mzToRelativeMass(tag.highMass, charge, averageMasses)));
  const bool highIsPrecursor = precursorWindow_.holds(m2) || highIsPrecursorAtCharge;

  // Neutral fragment masses: the measured m/z less a proton (plus one for a
  // negative charge), singly and as a doubly charged reading.
  const fixed_point_masses& f = component.fixed[massTableIndex(params.massType)];
  const std::int64_t proton = charge >= 0 ? -(f.hydrogen - f.electron) : f.hydrogen - f.electron;
  // A low mass of 0 means none was given, so it stays 0 instead of turning into a proton's mass
  // below zero. For a positive charge an m/z of 500 reads as about 498.993 singly and 997.985
  // doubly charged.
  const std::int64_t n1 = m1 != 0 ? m1 + proton : 0;
  const std::int64_t n2 = m2 + proton;
  const std::int64_t d1 = m1 != 0 ? 2 * m1 + 2 * proton : 0;
  const std::int64_t d2 = 2 * m2 + 2 * proton;
  const int absCharge = std::abs(charge);
  const bool doublyAllowed =
      (rules.uses(kSeriesDoublyIf2Plus) && absCharge >= 2) || (rules.uses(kSeriesDoublyIf3Plus) && absCharge >= 3);
  const bool chargeIsTwo = absCharge == 2;

  if (m1 != 0) {
    if (highIsPrecursor && hasNeutralLosses(component)) {
      // A neutral loss can take any share of the mass: the fragment types
      // are accepted without a mass test.
      tag.valid = true;
      // tables_ stays disabled here, so testMasses does not revisit these flags and has only the
      // difference checks left to try.
      for (const tag_series& s : kTagSeries) {
        tag_qualifier::ion_fit_table& table = tag.tables[s.nterm ? tag_qualifier::kTableB : tag_qualifier::kTableC];
        table.singlyFits = table.fits[s.singly] = true;
        if (highIsPrecursorAtCharge && chargeIsTwo) table.doublyFits = table.fits[s.doubly] = true;
      }
    } else if (highIsPrecursor) {
      for (int t : {tag_qualifier::kTableB, tag_qualifier::kTableC}) {
        tables_[static_cast<std::size_t>(t)].enabled = true;
        setTableCodes(t, n1, n2, false, rules);
        if (highIsPrecursorAtCharge && chargeIsTwo) setTableCodes(t, d1, d2, true, rules);
      }
    }
    differenceCheck_ = true;
    // Subtracting cancels the proton of both masses, so the raw values will do. Masses of 400 and
    // 450 ask for residues of 50, or of 100 when both are doubly charged.
    differenceWindow_ = fragmentWindow(m2 - m1);
    if (absCharge > 1) {
      doubledDifferenceCheck_ = true;
      doubledDifferenceWindow_ = fragmentWindow(2 * (m2 - m1));
    }
  } else {
    wholePeptideCheck_ = highIsPrecursor;
    for (int t : {tag_qualifier::kTableA, tag_qualifier::kTableD}) {
      tables_[static_cast<std::size_t>(t)].enabled = true;
      setTableCodes(t, 0, n2, false, rules);
      if (doublyAllowed) setTableCodes(t, 0, d2, true, rules);
    }
  }

  std::string work;
  // The return value only says whether to go on, so it is dropped; the outcome stands in the tag.
  expandAlternatives(tag.pattern.text(), 0, work);
  return tag.valid;
}

// The window of every series of one terminus in one table. The centre is
// the tag's residues plus the terminal group that the measured masses give:
//   A: Nhigh + H + dN            (tag + N-terminal group)
//   B: Nhigh - Nlow - H + dN     (tag + C-terminal group)
//   C: Nhigh - Nlow + H + dC     (tag + N-terminal group)
//   D: Nhigh - H + dC            (tag + C-terminal group)
// where Nlow and Nhigh are the neutral readings of the two masses and dN, dC
// the series' offset.
void query_matcher::setTableCodes(int table, std::int64_t nlow, std::int64_t nhigh, bool doubly,
                                  const frag_rules& rules) {
  const fixed_point_masses& f = component_->fixed[massTableIndex(params_->massType)];
  const bool nterm = table == tag_qualifier::kTableA || table == tag_qualifier::kTableB;
  // The precursor's side also carries the peptide tolerance.
  const bool precursorSide = table == tag_qualifier::kTableB || table == tag_qualifier::kTableC;
  table_windows& t = tables_[static_cast<std::size_t>(table)];
  for (const tag_series& s : kTagSeries) {
    if (s.nterm != nterm || !rules.makesSeries(s.rule)) continue;
    const int code = doubly ? s.doubly : s.singly;
    // The H terms below convert between a neutral fragment and a terminal group. For the peptide
    // AG cut after A, table B has 146.069 - 71.037 - 1.008 = 74.024, which is G at 57.021 plus the
    // OH group at 17.003.
    std::int64_t centre = nhigh - nlow + seriesOffset(s, f);
    switch (table) {
      case tag_qualifier::kTableA: centre += f.hydrogen; break;
      case tag_qualifier::kTableB: centre -= f.hydrogen; break;
      case tag_qualifier::kTableC: centre += f.hydrogen; break;
      case tag_qualifier::kTableD: centre -= f.hydrogen; break;
      default: break;
    }
    // A c or x reading that leaves nothing for the residues is no reading.
    const bool cOrX = s.singly == kIonC || s.singly == kIonX;
    if (cOrX && centre <= 0) continue;
    t.codes[code] = precursorSide ? precursorSideWindow(centre) : fragmentWindow(centre);
    t.codeEnabled[code] = true;
  }
}

// Depth-first expansion: plain letters are appended, then each choice of the first set or group is
// followed by a recursion over the rest of the pattern. work is one shared buffer, so every return
// cuts it back to the length it had on entry. A[GS]T gives AGT, then AST.
bool query_matcher::expandAlternatives(const std::string& pattern, std::size_t at, std::string& work) {
  const std::size_t mark = work.size();
  auto restore = [&](bool result) {
    work.resize(mark);
    return result;
  };
  while (at < pattern.size() && pattern[at] != '[' && pattern[at] != '(') work += pattern[at++];
  if (at == pattern.size()) return restore(checkAlternative(work));
  const char close = pattern[at] == '[' ? ']' : ')';
  const std::size_t end = pattern.find(close, at);
  if (end == std::string::npos) return restore(true);
  const std::string_view choices(pattern.data() + at + 1, end - at - 1);
  const std::size_t inner = work.size();
  // The bound includes the size so that an empty part after a last bar is offered too: (G|) gives
  // G and then nothing. For a set, the break at the end prevents such an extra empty choice.
  for (std::size_t from = 0; from <= choices.size();) {
    // A set offers each letter, a group each "|"-separated part.
    std::size_t to = close == ']' ? from + 1 : choices.find('|', from);
    if (to == std::string_view::npos || to > choices.size()) to = choices.size();
    work.resize(inner);
    work.append(choices.substr(from, to - from));
    if (!expandAlternatives(pattern, end + 1, work)) return restore(false);
    from = close == ']' ? to : to + 1;
    if (close == ']' && from == choices.size()) break;
  }
  return restore(true);
}

bool query_matcher::checkAlternative(const std::string& residues) {
  const int length = static_cast<int>(residues.size());
  // Longer than any peptide: nothing of the search can explain it.
  if (length == 0 || length > var_mod_placement::kMaxPeptideLength) return true;
  const mass_component& c = *component_;
  const int type = massTableIndex(params_->massType);
  const fixed_point_masses& f = c.fixed[type];

  std::int64_t fragmentBase = 0;
  std::int64_t peptideBase = 0;
  // Holds per residue the record numbers that may modify it. Two records on one residue and one on
  // another give 3 x 2 = 6 combinations, as unmodified counts too.
  std::vector<std::vector<int>> choices(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    const unsigned char letter = static_cast<unsigned char>(residues[static_cast<std::size_t>(i)]);
    fragmentBase += c.fixedAfterLoss[letter];
    peptideBase += c.fixedResidue[type][letter];
    for (int j = 0; j < c.countResidueVariable(); ++j) {
      if (c.residueVariableRecords[static_cast<std::size_t>(j)]->residueFlags[letter]) {
        choices[static_cast<std::size_t>(i)].push_back(j);
      }
    }
  }
  const unsigned char first = static_cast<unsigned char>(residues.front());
  const unsigned char last = static_cast<unsigned char>(residues.back());
  lossText_.assign(static_cast<std::size_t>(length) + 2, '0');
  // Residue i has its code at i + 1; the first and last places belong to no residue and stay -1.
  std::vector<std::int32_t> codes(static_cast<std::size_t>(length) + 2, -1);
  std::vector<int> choice(static_cast<std::size_t>(length), -1);

  const int states = c.terminalRecords.empty() ? 1 : static_cast<int>(c.terminalRecords.size());
  for (int state = 0; state < states; ++state) {
    const modification* record =
        c.terminalRecords.empty() ? nullptr : c.terminalRecords[static_cast<std::size_t>(state)].get();
    // A residue-specific terminal modification sits on the residue at its
    // terminus: the tag's first residue for tables A and B, its last for C
    // and D (the other way round for the C-terminus).
    bool admitAB = true;
    bool admitCD = true;
    // State 0 is exempt from the residue test. A type mask holding both kinds must pass both
    // tests, hence the running ands.
    if (record && state > 0) {
      if (record->typeMask & kResiduesNtermTypes) {
        admitAB = admitAB && record->residueFlags[first];
        admitCD = admitCD && record->residueFlags[last];
      }
      if (record->typeMask & kResiduesCtermTypes) {
        admitAB = admitAB && record->residueFlags[last];
        admitCD = admitCD && record->residueFlags[first];
      }
    }
    if (!admitAB && !admitCD) continue;
    const std::int64_t ntermFragment = record ? record->nterm.fixedMassLessLoss : f.hydrogen;
    const std::int64_t ctermFragment = record ? record->cterm.fixedMassLessLoss : f.hydroxyl;
    const std::int64_t ntermPeptide = record ? record->nterm.fixedMass : f.hydrogen;
    const std::int64_t ctermPeptide = record ? record->cterm.fixedMass : f.hydroxyl;

    std::fill(choice.begin(), choice.end(), -1);
    for (;;) {
      sums s;
      s.residues = fragmentBase;
      s.peptide = peptideBase + ntermPeptide + ctermPeptide;
      for (int i = 0; i < length; ++i) {
        const int k = choice[static_cast<std::size_t>(i)];
        const int j = k < 0 ? -1 : choices[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
        codes[static_cast<std::size_t>(i) + 1] = j;
        if (j < 0) continue;
        const modification& mod = *c.residueVariableRecords[static_cast<std::size_t>(j)];
        s.residues += mod.fixedDeltaLessLoss;
        s.peptide += mod.fixedDelta;
      }
      s.ntermGroup = ntermFragment;
      s.ctermGroup = ctermFragment;
      placement_.startPeptide(residues.data(), length, codes.data(), -1, false, false, state, lossText_.data(),
                              nullptr);
      if (placement_.isActive()) {
        // Each choice of the neutral losses, subtracted where it belongs.
        do {
          std::int64_t nterm = 0;
          std::int64_t total = 0;
          std::int64_t cterm = 0;
          placement_.terminalAndTotalDeltas(nterm, total, cterm);
          sums lost = s;
          // The total includes both terminal shares, so these come off first: a total of 115 with
          // 17 at the N-terminus takes 98 from the residues. The peptide sum keeps its value, as
          // the losses are applied to fragments only.
          lost.residues -= total - nterm - cterm;
          lost.ntermGroup -= nterm;
          lost.ctermGroup -= cterm;
          if (!testMasses(lost, admitAB, admitCD)) return false;
        } while (placement_.nextCombination() >= 0);
      } else if (!testMasses(s, admitAB, admitCD)) {
        return false;
      }
      // The next residue choice, as an odometer from the last residue.
      int i = length - 1;
      // With one modification on the first of two residues and two on the last, the choices run
      // (-1,-1), (-1,0), (-1,1), (0,-1), (0,0), (0,1). A residue past its last record wraps to -1
      // and carries to the left; a carry out of the first residue leaves i at -1 and ends the
      // state.
      for (; i >= 0; --i) {
        int& k = choice[static_cast<std::size_t>(i)];
        if (++k < static_cast<int>(choices[static_cast<std::size_t>(i)].size())) break;
        k = -1;
      }
      if (i < 0) break;
    }
  }
  return true;
}

bool query_matcher::testMasses(const sums& s, bool admitAB, bool admitCD) {
  // Counted before testing, so the limit holds over the whole call, across all alternatives, and
  // the combination that passes it is not tested.
  if (++combinations_ > kMaxCombinations) return false;
  tag_qualifier& tag = *tag_;
  // A check once met is not tested again, and one met at an earlier charge counts as met here as
  // well.
  auto test = [&tag](bool check, bool& met, const window& w, std::int64_t mass) {
    if (check && !met && w.holds(mass)) met = tag.valid = true;
  };
  test(differenceCheck_, tag.differenceFits, differenceWindow_, s.residues);
  test(doubledDifferenceCheck_, tag.doubledDifferenceFits, doubledDifferenceWindow_, s.residues);
  test(wholePeptideCheck_, tag.wholePeptideFits, precursorWindow_, s.peptide);
  // These masses must be built the same way as the centres in setTableCodes; changing one side
  // alone would shift the windows against them.
  const struct {
    int table;
    bool admitted;
    std::int64_t mass;
  } readings[] = {{tag_qualifier::kTableA, admitAB, s.residues + s.ntermGroup},
                  {tag_qualifier::kTableB, admitAB, s.residues + s.ctermGroup},
                  {tag_qualifier::kTableC, admitCD, s.residues + s.ntermGroup},
                  {tag_qualifier::kTableD, admitCD, s.residues + s.ctermGroup}};
  for (const auto& r : readings) {
    const table_windows& t = tables_[static_cast<std::size_t>(r.table)];
    if (!t.enabled || !r.admitted) continue;
    tag_qualifier::ion_fit_table& fits = tag.tables[static_cast<std::size_t>(r.table)];
    for (int code = 0; code < tag_qualifier::kIonTypeCount; ++code) {
      if (!t.codeEnabled[code] || fits.fits[code] || !t.codes[code].holds(r.mass)) continue;
      fits.fits[code] = tag.valid = true;
      (isDoublyCode(code) ? fits.doublyFits : fits.singlyFits) = true;
    }
  }
  return anyCheckLeft();
}

// Has to know the same checks as testMasses: one tested there but absent here could end the
// enumeration before it was met. Returning false early saves the remaining combinations, since
// they could not change the tag.
bool query_matcher::anyCheckLeft() const {
  const tag_qualifier& tag = *tag_;
  if ((differenceCheck_ && !tag.differenceFits) || (doubledDifferenceCheck_ && !tag.doubledDifferenceFits) ||
      (wholePeptideCheck_ && !tag.wholePeptideFits)) {
    return true;
  }
  for (int table = 0; table < tag_qualifier::kTableCount; ++table) {
    const table_windows& t = tables_[static_cast<std::size_t>(table)];
    if (!t.enabled) continue;
    for (int code = 0; code < tag_qualifier::kIonTypeCount; ++code) {
      if (t.codeEnabled[code] && !tag.tables[static_cast<std::size_t>(table)].fits[code]) return true;
    }
  }
  return false;
}

}  // namespace vendrax
