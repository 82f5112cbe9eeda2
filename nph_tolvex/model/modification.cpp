/*
 * Describes what one modification does to residue masses, terminal groups and neutral losses, and
 * resolves variable modifications against fixed ones. A record is filled from a unimod definition
 * as floating-point pairs, one value per mass type; updateFixedPoint then derives the integer
 * values for the mass type in use. The conflict tests read the floating-point tables, while
 * subtractFixed and hasNoEffect work on the derived integers, so updateFixedPoint has to run
 * before them. reduceAgainstFixed drives these steps over a whole list. Records keep a pointer to
 * the component_masses they were made with, which must outlive them.
 */
#include "nph_tolvex/model/modification.h"

#include <algorithm>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/model/component_masses.h"
#include "nph_tolvex/model/request_context.h"
#include "nph_tolvex/model/tolerances.h"
#include "quorlib/chemistry/vx_modification.h"

namespace vendrax {

namespace {

// fillFromDefinition makes typeMask by shifting 1 by the definition's type number, and the site
// masks are tested against that result. If the two numberings drifted apart, modifications would
// be filed under the wrong site, so the build stops instead.
static_assert(kSiteResidue == 1 << vx_modification::kResidues && kSitePeptideNterm == 1 << vx_modification::kNterm &&
              kSitePeptideCterm == 1 << vx_modification::kCterm &&
              kSiteProteinNterm == 1 << vx_modification::kProteinNterm &&
              kSiteProteinCterm == 1 << vx_modification::kProteinCterm &&
              kSiteNtermResidue == 1 << vx_modification::kResiduesNterm &&
              kSiteCtermResidue == 1 << vx_modification::kResiduesCterm &&
              kSiteProteinNtermResidue == 1 << vx_modification::kResiduesProteinNterm &&
              kSiteProteinCtermResidue == 1 << vx_modification::kResiduesProteinCterm,
              "the site type bits are the definition types' bits");

// The termini are counted separately: one loss at each end does not qualify, two at the same end
// do.
bool hasMoreThanOneTerminalLoss(const modification& m) {
  return m.nterm.losses.count() > 1 || m.cterm.losses.count() > 1;
}

// The definition's losses, masters first, into list; the first master loss
// into defaultLoss. Returns the number of master losses.
int fillLosses(const vx_modification& definition, loss_list& list, double* defaultLoss) {
  const std::vector<double> mono = definition.getNeutralLoss(0);
  const std::vector<double> average = definition.getNeutralLoss(1);
  const std::vector<bool> flags = definition.getNeutralLossRequired();
  const std::size_t count = std::min(mono.size(), average.size());
  // A loss without a flag of its own counts as a master, so a flag list that is short or empty
  // still yields usable losses.
  auto isMaster = [&](std::size_t i) { return i >= flags.size() || flags[i]; };
  list.clear();
  defaultLoss[0] = defaultLoss[1] = 0;
  int masters = 0;
  // Two passes put the masters first and keep the definition's order within both groups. Losses 0,
  // 98, 80 with flags false, true, true are stored as 98, 80, 0; the default becomes 98 and the
  // result is 2. Masters therefore hold the indexes 0 to masters - 1.
  for (bool wantMaster : {true, false}) {
    for (std::size_t i = 0; i < count; ++i) {
      if (isMaster(i) != wantMaster) continue;
      if (wantMaster && masters++ == 0) {
        defaultLoss[0] = mono[i];
        defaultLoss[1] = average[i];
      }
      list.fixedPoint[0].push_back(toFixedPoint(mono[i]));
      list.fixedPoint[1].push_back(toFixedPoint(average[i]));
      list.master.push_back(wantMaster ? 1 : 0);
    }
  }
  return masters;
}

void copyPairs(const vx_modification& definition, std::vector<double> (&target)[2],
               std::vector<double> (vx_modification::*getter)(int) const) {
  for (int t = 0; t < 2; ++t) target[t] = (definition.*getter)(t);
}

void appendPairs(std::vector<double> (&target)[2], const std::vector<double> (&source)[2]) {
  for (int t = 0; t < 2; ++t) target[t].insert(target[t].end(), source[t].begin(), source[t].end());
}

// A nonzero delta in either mass type is enough.
bool modifiesLetter(const modification& m, int letter) {
  return m.residueMass[0][letter] != 0 || m.residueMass[1][letter] != 0;
}

}  // namespace

void loss_list::clear() {
  fixedPoint[0].clear();
  fixedPoint[1].clear();
  master.clear();
}

// The constructor already reads the owner's hydrogen and hydroxyl masses through reset, so these
// should be set before records are made.
modification::modification(component_masses& owner) : owner_(&owner) { reset(); }

// A terminal mass is that of the whole group, not a delta: an unmodified terminus holds H or OH
// rather than 0. updateFixedPoint relies on this when it decides whether a terminus differs.
void modification::clearTerminalParts() {
  nterm = terminal_part();
  cterm = terminal_part();
  for (int t = 0; t < 2; ++t) {
    nterm.mass[t] = owner_->masses[t].hydrogen;
    cterm.mass[t] = owner_->masses[t].hydroxyl;
  }
}

void modification::reset() {
  index = ntermIndex = ctermIndex = equivalentIndex = -1;
  title.clear();
  serial = 0;
  merged = residueModification = duplicate = split = hasLosses = substitution = hidden = false;
  typeMask = 0;
  serialMask = variableMask = 0;
  clearTerminalParts();
  for (int t = 0; t < 2; ++t) {
    std::fill(std::begin(residueMass[t]), std::end(residueMass[t]), 0.0);
    std::fill(std::begin(residueLoss[t]), std::end(residueLoss[t]), 0.0);
    residueDelta[t] = defaultResidueLoss[t] = 0;
    ignoreMasses[t].clear();
    requiredPeptideLosses[t].clear();
    peptideLosses[t].clear();
  }
  residueFlags.fill(0);
  residueCount = 0;
  fixedDelta = fixedDeltaLessLoss = 0;
  residueLosses.clear();
  kind = kVariable;
}

// Returns false only for a definition that modifies B, X or Z, and that test comes before the
// first assignment, so a refused record keeps its former content. The two messages about master
// losses do not make the result false.
bool modification::fillFromDefinition(const vx_modification& definition, int kindValue,
                                      const request_context& context) {
  const std::string definitionTitle = definition.getTitle();
  if (definition.isResidueModified('B') || definition.isResidueModified('X') || definition.isResidueModified('Z')) {
    error_reporter::report(ERR_AMBIGUOUS_RESIDUES_IN_MOD, context.jobNumber, definitionTitle.c_str());
    return false;
  }
  title = definitionTitle;
  index = ntermIndex = ctermIndex = -1;
  const int type = definition.getModificationType();
  typeMask = 1 << type;
  clearTerminalParts();
  residueLosses.clear();
  residueModification = false;
  for (int t = 0; t < 2; ++t) residueDelta[t] = defaultResidueLoss[t] = 0;

  // The losses belong to the site that is modified. These pointers start at the residue's list and
  // are redirected for a terminal type, so that one fillLosses call serves all three cases.
  loss_list* losses = &residueLosses;
  double* defaultLoss = defaultResidueLoss;
  if (type == vx_modification::kResidues) {
    residueModification = true;
    for (int t = 0; t < 2; ++t) residueDelta[t] = definition.getDelta(t);
  } else if (typeMask & kCtermSiteTypes) {
    cterm.present = true;
    // This replaces the hydroxyl mass that clearTerminalParts has just put there; the N-terminal
    // branch does the same with hydrogen.
    for (int t = 0; t < 2; ++t) cterm.mass[t] = definition.getTertiaryDelta(t);
    losses = &cterm.losses;
    defaultLoss = cterm.defaultLoss;
  } else if (typeMask & kNtermSiteTypes) {
    nterm.present = true;
    for (int t = 0; t < 2; ++t) nterm.mass[t] = definition.getSecondaryDelta(t);
    losses = &nterm.losses;
    defaultLoss = nterm.defaultLoss;
  }
  const int masters = fillLosses(definition, *losses, defaultLoss);
  if (masters > kMaxMasterLosses) {
    error_reporter::report(ERR_TOO_MANY_MASTER_NL, context.jobNumber, title.c_str(), masters, kMaxMasterLosses);
  } else if (masters == 0 && losses->count() > 0) {
    error_reporter::report(ERR_NO_MASTER_NL, context.jobNumber, title.c_str());
  }

  serial = owner_->nextSerial();
  // Serial 1 takes bit 0 and serial 3 gives the mask 4. Serials above 64 get an empty mask, since
  // shifting a 64-bit value that far is undefined.
  serialMask = serial >= 1 && serial <= 64 ? std::uint64_t{1} << (serial - 1) : 0;

  for (int letter = 0; letter < kResidueCount; ++letter) {
    const char code = static_cast<char>('A' + letter);
    const bool flagged = definition.isResidueModified(code);
    residueFlags[static_cast<unsigned char>(code)] = flagged ? 1 : 0;
    for (int t = 0; t < 2; ++t) {
      residueMass[t][letter] = definition.getResidueModDelta(t, code);
      // For a terminal type defaultResidueLoss is still 0, as its loss went to the terminal part.
      // Its flagged letters thus name the residues at which it may sit without giving them a loss.
      residueLoss[t][letter] = flagged ? defaultResidueLoss[t] : 0;
    }
  }
  residueCount = definition.countModifiedResidues();
  duplicate = split = substitution = false;
  hasLosses = losses->count() > 0;
  variableMask = 0;
  for (int t = 0; t < 2; ++t) {
    ignoreMasses[t].clear();
    for (int i = 0; i < definition.countIgnoreMasses(); ++i) ignoreMasses[t].push_back(definition.getIgnoreMass(t, i));
  }
  copyPairs(definition, requiredPeptideLosses, &vx_modification::getReqPepNeutralLoss);
  copyPairs(definition, peptideLosses, &vx_modification::getPepNeutralLoss);
  hidden = definition.isHidden();
  kind = kindValue;
  return true;
}

// Derives the integers afresh from the floating-point values, which also undoes an earlier
// subtractFixed. With a residue delta of 80 and a default loss of 98, fixedDelta stands for 80 and
// fixedDeltaLessLoss for -18.
void modification::updateFixedPoint(int massType) {
  const int t = massTableIndex(massType);
  auto update = [t](terminal_part& part, std::int64_t unmodified) {
    part.fixedMass = toFixedPoint(part.mass[t]);
    part.fixedMassLessLoss = toFixedPoint(part.mass[t] - part.defaultLoss[t]);
    // Either value is enough: a group whose intact mass equals the unmodified one still matters
    // when its default loss changes the mass.
    part.differs = part.fixedMass != unmodified || part.fixedMassLessLoss != unmodified;
    part.losses.massType = t;
  };
  update(nterm, owner_->fixed[t].hydrogen);
  update(cterm, owner_->fixed[t].hydroxyl);
  fixedDelta = toFixedPoint(residueDelta[t]);
  fixedDeltaLessLoss = toFixedPoint(residueDelta[t] - defaultResidueLoss[t]);
  residueLosses.massType = t;
}

// Without withResidues the target keeps its own residue masses, flags and deltas, while the
// terminal parts, masks and loss lists are still taken over. The owner stays the target's own in
// both cases.
void modification::copyFrom(const modification& source, bool withResidues, bool withTitle) {
  if (this == &source) return;
  if (withTitle) title = source.title;
  serial = source.serial;
  index = source.index;
  ntermIndex = source.ntermIndex;
  ctermIndex = source.ctermIndex;
  merged = source.merged;
  residueModification = source.residueModification;
  typeMask = source.typeMask;
  serialMask = source.serialMask;
  nterm = source.nterm;
  cterm = source.cterm;
  if (withResidues) {
    for (int t = 0; t < 2; ++t) {
      std::copy(std::begin(source.residueMass[t]), std::end(source.residueMass[t]), residueMass[t]);
      std::copy(std::begin(source.residueLoss[t]), std::end(source.residueLoss[t]), residueLoss[t]);
      residueDelta[t] = source.residueDelta[t];
      defaultResidueLoss[t] = source.defaultResidueLoss[t];
      ignoreMasses[t] = source.ignoreMasses[t];
    }
    residueFlags = source.residueFlags;
    residueCount = source.residueCount;
    duplicate = source.duplicate;
    fixedDelta = source.fixedDelta;
    fixedDeltaLessLoss = source.fixedDeltaLessLoss;
    split = source.split;
    hasLosses = source.hasLosses;
    substitution = source.substitution;
  }
  variableMask = source.variableMask;
  for (int t = 0; t < 2; ++t) {
    requiredPeptideLosses[t] = source.requiredPeptideLosses[t];
    peptideLosses[t] = source.peptideLosses[t];
  }
  residueLosses = source.residueLosses;
  hidden = source.hidden;
  kind = source.kind;
}

std::unique_ptr<modification> modification::copy() const {
  auto record = std::make_unique<modification>(*owner_);
  record->copyFrom(*this, true, true);
  return record;
}

// Both records must change the same letter in the same mass type; flags alone do not count, so a
// terminal modification limited to certain residues shares nothing unless it has residue deltas.
bool modification::sharesResidue(const modification& other) const {
  for (int letter = 0; letter < kResidueCount; ++letter) {
    for (int t = 0; t < 2; ++t) {
      if (residueMass[t][letter] != 0 && other.residueMass[t][letter] != 0) return true;
    }
  }
  return false;
}

// The caller chooses the codes, which must not be 0, as that means no conflict. The tests run in a
// fixed order and the first hit wins: two records that clash at the N-terminus and at a residue
// yield ntermCode.
int modification::conflictsWith(const modification& other, int ntermCode, int ctermCode, int residueCode) const {
  if (nterm.present && other.nterm.present) return ntermCode;
  if (cterm.present && other.cterm.present) return ctermCode;
  if (hasMoreThanOneTerminalLoss(*this) && hasMoreThanOneTerminalLoss(other)) return residueCode;
  if (sharesResidue(other)) return residueCode;
  return 0;
}

// Compares the floating-point masses exactly and in both mass types. Titles and neutral losses
// play no part, so two modifications of equal mass count as the same.
bool modification::differsFrom(const modification& other) const {
  if (nterm.present != other.nterm.present || cterm.present != other.cterm.present) return true;
  for (int t = 0; t < 2; ++t) {
    if (nterm.mass[t] != other.nterm.mass[t] || cterm.mass[t] != other.cterm.mass[t]) return true;
    for (int letter = 0; letter < kResidueCount; ++letter) {
      if (residueMass[t][letter] != other.residueMass[t][letter]) return true;
    }
  }
  return false;
}

void modification::mergeFrom(const modification& source, bool withResidues) {
  title = source.title;
  // A merged record stands for several modifications, so it has no single serial; serialMask
  // collects their bits instead. Merging serials 1 and 3 gives the mask 5.
  serial = 0;
  serialMask |= source.serialMask;
  typeMask |= source.typeMask;
  merged = true;
  hasLosses = hasLosses || source.hasLosses;
  substitution = substitution || source.substitution;
  // A terminal part of the source takes the place of this record's part
  // whole, its losses included: the source's modification replaces the one
  // at that terminus.
  if (source.nterm.present) {
    nterm = source.nterm;
    ntermIndex = source.ntermIndex;
  }
  if (source.cterm.present) {
    cterm = source.cterm;
    ctermIndex = source.ctermIndex;
  }
  // Counting a letter only when its flag is new keeps residueCount equal to the number of flagged
  // letters when both records name the same residue.
  auto addFlag = [this](int code) {
    if (residueFlags[code]) return;
    residueFlags[code] = 1;
    ++residueCount;
  };
  // These flags are merged whatever withResidues says, because they belong to the terminal site;
  // the residue masses are left alone here.
  if (source.typeMask & kTerminalResidueSiteTypes) {
    for (int code = 'A'; code <= 'Z'; ++code) {
      if (source.residueFlags[code]) addFlag(code);
    }
  }
  if (withResidues && source.residueModification) {
    residueModification = true;
    for (int letter = 0; letter < kResidueCount; ++letter) {
      for (int t = 0; t < 2; ++t) {
        // A nonzero source value replaces the present one and is not added to it: 57 on C merged
        // with 58 on C gives 58. Letters the source leaves at 0 keep their mass.
        if (source.residueMass[t][letter] != 0) residueMass[t][letter] = source.residueMass[t][letter];
        if (source.residueLoss[t][letter] != 0) residueLoss[t][letter] = source.residueLoss[t][letter];
      }
      if (source.residueFlags['A' + letter]) addFlag('A' + letter);
    }
    fixedDelta = source.fixedDelta;
    fixedDeltaLessLoss = source.fixedDeltaLessLoss;
    split = source.split;
    if (source.residueLosses.count() > 0) residueLosses = source.residueLosses;
  }
  // Peptide losses accumulate over the merged modifications, unlike the terminal parts, which are
  // replaced. Repeated values are not removed.
  appendPairs(requiredPeptideLosses, source.requiredPeptideLosses);
  appendPairs(peptideLosses, source.peptideLosses);
}

// Expresses this record relative to a fixed one that already applies: a variable delta of 58
// against a fixed 57 leaves 1. Both records need updateFixedPoint for the same mass type first.
// Running it twice with the same fixed record would subtract the delta twice.
void modification::subtractFixed(const modification& fixedRecord) {
  auto sameGroup = [](const terminal_part& a, const terminal_part& b) {
    // The group has to match with and without its default loss; equal intact masses with different
    // losses remain a real difference.
    return b.present && a.fixedMass == b.fixedMass && a.fixedMassLessLoss == b.fixedMassLessLoss;
  };
  if (sameGroup(nterm, fixedRecord.nterm)) nterm.differs = false;
  if (sameGroup(cterm, fixedRecord.cterm)) cterm.differs = false;
  if (fixedRecord.residueModification) {
    fixedDelta -= fixedRecord.fixedDelta;
    fixedDeltaLessLoss -= fixedRecord.fixedDeltaLessLoss;
  }
}

bool modification::hasNoEffect() const {
  return !nterm.differs && !cterm.differs && fixedDelta == 0 && fixedDeltaLessLoss == 0;
}

int modification::nthResidue(int n) const {
  for (int code = 'A'; code <= 'Z'; ++code) {
    // n counts from 0 and, through the short circuit, drops only at flagged letters: with S, T and
    // Y flagged, n = 1 gives T. When no such residue is left the result is 256, which is no
    // character code.
    if (residueFlags[code] && n-- == 0) return code;
  }
  return 256;
}

// Separates the residues that a fixed modification also changes from the others, since a record
// has one fixedDelta for all its residues and subtracting is right only for the shared ones. With
// the variable record on S and T and the fixed one on S, the record at position keeps S and a new
// record with T goes to the end of the list.
void splitAgainstFixed(modification_list& variable, std::size_t position, const modification& fixed) {
  modification& record = *variable[position];
  if (!record.sharesResidue(fixed)) return;
  auto fixedModifies = [&fixed](int code) { return modifiesLetter(fixed, code - 'A'); };
  bool allShared = true;
  for (int code = 'A'; code <= 'Z'; ++code) {
    if (record.residueFlags[code] && !fixedModifies(code)) allShared = false;
  }
  // With every flagged residue shared there is nothing to separate, and the caller can subtract
  // from the record as it is.
  if (allShared) return;
  // The copy has to be taken before the record is narrowed, or the residues meant for it would be
  // gone.
  std::unique_ptr<modification> rest = record.copy();
  rest->keepResidues([&](int code) { return !fixedModifies(code); });
  record.keepResidues(fixedModifies);
  variable.push_back(std::move(rest));
}

void reduceAgainstFixed(int massType, modification_list& variable, const modification_list& fixed) {
  enum { kResidueConflict = 1, kNtermConflict = 2, kCtermConflict = 3 };
  // The size is read anew on each turn, so records appended by a split are reached later and are
  // tested against the whole fixed list themselves.
  for (std::size_t i = 0; i < variable.size();) {
    // The fixed records are not updated here; their integers must already be there for the same
    // mass type.
    variable[i]->updateFixedPoint(massType);
    for (const std::unique_ptr<modification>& f : fixed) {
      const int code = variable[i]->conflictsWith(*f, kNtermConflict, kCtermConflict, kResidueConflict);
      if (code == 0) continue;
      if (code == kResidueConflict) splitAgainstFixed(variable, i, *f);
      variable[i]->subtractFixed(*f);
      break;
    }
    // A variable modification equal to the fixed one, such as 57 against 57 on C, ends at 0 and is
    // dropped. Erasing moves the next record to position i, so i advances only when the record
    // stays.
    if (variable[i]->hasNoEffect()) {
      variable.erase(variable.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace vendrax
