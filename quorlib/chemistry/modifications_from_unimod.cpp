// Modification definitions from the unimod document: one definition per
// specificity group of a unimod modification, its title the group's full
// name, its masses computed against masses built from the same document.
#include <algorithm>
#include <memory>

#include "quorlib/chemistry/vx_masses_file.h"
#include "quorlib/chemistry/vx_mod_file.h"
#include "quorlib/chemistry/vx_modification.h"
#include "quorlib/chemistry/vx_modification_list.h"
#include "platform/numbers.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/xml/umod_specificity_groups.h"
#include "quorlib/xml/umod_types.h"
#include "quorlib/xml/vx_unimod_file.h"

namespace vendrax {

namespace {

constexpr const char* kSubstitution = "AA substitution";

// Bits of the kinds of definition a whole file takes from unimod.
constexpr int kOrdinary = 1;
constexpr int kHidden = 2;
constexpr int kSubstitutions = 4;

// Substitution is tested before hidden, so a hidden substitution is governed by kSubstitutions
// alone: flags 5 (1 + 4) admit ordinary definitions and all substitutions, hidden or not, but no
// other hidden ones.
bool admitted(const vx_modification& definition, int flags) {
  if (definition.isSubstitution()) return (flags & kSubstitutions) != 0;
  return (flags & (definition.isHidden() ? kHidden : kOrdinary)) != 0;
}

}  // namespace

// Classification, hidden state and losses are taken from the first member, so the group must not
// be empty; the other members contribute only their sites. Losses and residues are added without
// clearing here, so callers pass a new definition or one just set to defaults.
void vx_modification::setFromUnimodGroup(const umod_mod_t& mod, const umod_specificity_group& group,
                                         std::shared_ptr<const vx_masses_file> masses) {
  const umod_specificity_t& first = *group.members.front();
  setHidden(first.getHidden());
  substitution_ = first.getClassification() == kSubstitution;
  // Must come before the terminal masses are read through masses_ below.
  setOwnMasses(std::move(masses));
  double nterm[2], cterm[2];
  for (int t = 0; t < 2; ++t) {
    nterm[t] = masses_->getNtermMass(t);
    cterm[t] = masses_->getCtermMass(t);
  }

  for (int i = 0; i < mod.countIgnores(); ++i) addIgnoreMass(mod.getIgnore(i)->getMonoMass(), mod.getIgnore(i)->getAvgeMass());

  std::vector<double> loss[2];
  std::vector<bool> master;
  for (int i = 0; i < first.countNeutralLosses(); ++i) {
    const umod_NeutralLoss_t* nl = first.getNeutralLoss(i);
    loss[0].push_back(nl->getMonoMass());
    loss[1].push_back(nl->getAvgeMass());
    // The sense is inverted: a loss whose flag is not set is marked as master.
    master.push_back(!nl->getFlag());
  }
  setNeutralLoss(loss[0], loss[1], master);

  std::vector<double> peptide[2][2];  // [required][mass type]
  for (int i = 0; i < first.countPepNeutralLosses(); ++i) {
    const umod_NeutralLoss_t* nl = first.getPepNeutralLoss(i);
    // The flag itself picks the row, 0 for optional and 1 for required losses.
    peptide[nl->getFlag()][0].push_back(nl->getMonoMass());
    peptide[nl->getFlag()][1].push_back(nl->getAvgeMass());
  }
  setPepNeutralLoss(peptide[0][0], peptide[0][1]);
  setReqPepNeutralLoss(peptide[1][0], peptide[1][1]);

  setModificationType(group.siteType);
  // Sites are read as residues only for kinds that name residues; otherwise the N of a site such
  // as "N-term" would be added as a residue.
  if (group.siteType == kResidues || group.siteType >= kResiduesNterm)
    for (const umod_specificity_t* member : group.members)
      if (!member->getSite().empty()) addResidue(member->getSite()[0], 0, 0);

  const umod_composition_t* delta = mod.getDelta();
  double mono = delta ? delta->getMonoMass() : 0, average = delta ? delta->getAvgeMass() : 0;
  switch (group.siteType) {
    case kResidues: setDelta(mono, average); break;
    case kNterm: case kProteinNterm: case kResiduesNterm: case kResiduesProteinNterm:
      // A residue gets the bare mass change, but a terminus gets its whole new mass: a delta of
      // 42.0106 on a terminus of 1.0078 is stored as 43.0184. The default case does the same with
      // the C-terminal mass.
      setSecondaryDelta(mono + nterm[0], average + nterm[1]);
      break;
    default: setTertiaryDelta(mono + cterm[0], average + cterm[1]); break;
  }
  setTitle(group.fullName);
}

// The defaults are set first, so an unknown title leaves a default definition behind, not the
// previous one. The index finds only the modification; its groups are then walked for the one with
// exactly this title.
bool vx_modification::setFromUnimodByName(const std::string& fullTitle, const vx_unimod_file& unimod) {
  setDefaults();
  int index = unimod.getModificationIndexByFullName(fullTitle);
  if (index < 0) return false;
  const umod_mod_t& mod = *unimod.getModificationByNumber(index);
  for (const umod_specificity_group& group : specificityGroups(mod)) {
    if (group.fullName != fullTitle) continue;
    platform::c_locale_scope locale;
    setFromUnimodGroup(mod, group, std::make_shared<const vx_masses_file>(unimod));
    return true;
  }
  return false;
}

// Builds masses for this one modification; a caller with many should build them once and use the
// overload below.
void vx_modification_list::addFromUnimod(const umod_mod_t& mod, const vx_unimod_file& unimod) {
  addFromUnimod(mod, std::make_shared<const vx_masses_file>(unimod));
}

// Replaces the list's content. Each definition is handed the same shared masses.
void vx_modification_list::addFromUnimod(const umod_mod_t& mod, const std::shared_ptr<const vx_masses_file>& masses) {
  clear();
  platform::c_locale_scope locale;
  for (const umod_specificity_group& group : specificityGroups(mod)) {
    auto definition = std::make_unique<vx_modification>();
    definition->setFromUnimodGroup(mod, group, masses);
    entries_.push_back(std::move(definition));
  }
  // Stable, so titles that differ only in case keep the order of their groups.
  std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return compareNoCase(a->getTitle().c_str(), b->getTitle().c_str()) < 0;
  });
}

vx_mod_file::vx_mod_file(const vx_unimod_file& unimod, int flags)
    : vx_definition_file(kDefaultFileName, kDefaultFileName) {
  setFromUnimod(unimod, flags);
}

void vx_mod_file::setFromUnimod(const vx_unimod_file& unimod, int flags) {
  setDefaults();
  // Built once and shared by every definition, instead of once per modification.
  ownMasses_ = std::make_shared<const vx_masses_file>(unimod);
  masses_ = ownMasses_.get();
  vx_modification_list work;
  for (int m = 0; m < unimod.countModifications(); ++m) {
    work.addFromUnimod(*unimod.getModificationByNumber(m), ownMasses_);
    // Admitted definitions are moved out, leaving null entries in work; the clear at the start of
    // the next addFromUnimod drops them before anything sorts or reads them.
    for (auto& definition : work.entries_)
      if (admitted(*definition, flags)) modifications_.add(std::move(definition));
  }
  // Each batch was sorted only within its own modification, so the whole file still needs sorting.
  modifications_.sortByTitle();
}

}  // namespace vendrax
