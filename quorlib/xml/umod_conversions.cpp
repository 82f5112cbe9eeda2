// Unimod modifications built from a quantitation method: local definitions
// and "unmodified" entries, and the isotope-labelled variant of a
// modification for a component that substitutes isotopes for elements.
#include "quorlib/xml/tqm_types.h"
#include "quorlib/xml/umod_types.h"
#include "quorlib/xml/vx_unimod_file.h"

namespace vendrax {

namespace {

// The element's masses, or nothing when the unimod file has no such element.
struct element_masses {
  // These zeros are what massesOf returns for an unknown symbol, so such an element adds nothing
  // to a sum and the conversion goes on without an error.
  double mono = 0;
  double avge = 0;
};

element_masses massesOf(const vx_unimod_file& unimod, const std::string& symbol) {
  const umod_elem_t* e = unimod.getElementByName(symbol);
  return e == nullptr ? element_masses{} : element_masses{e->getMonoMass(), e->getAvgeMass()};
}

// The element that replaces a symbol under the component's isotopes: the
// first isotope entry whose old symbol equals it exactly, else the symbol.
std::string substitute(const tqm_componentType& component, const std::string& symbol) {
  // The result is not looked up again: with the entries C to 13C and 13C to X, the symbol C gives
  // 13C.
  for (int i = 0; i < component.countIsotopes(); ++i) {
    const tqm_isotopeType* iso = component.getIsotope(i);
    if (iso->getOld() == symbol) return iso->getNew();
  }
  return symbol;
}

// Copies the element references of a quantitation composition.
template <class Source>
void copyComposition(umod_composition_t& target, const Source& source,
                     const vx_unimod_file& unimod) {
  target.clearElements();
  target.clearComposition();
  double mono = 0, avge = 0;
  for (int i = 0; i < source.countElements(); ++i) {
    const umod_elem_ref_t ref(*source.getElement(i));
    target.addElement(ref);
    // The masses come from the unimod element table, not from the source. For H 2 and O 1 the
    // monoisotopic sum is 2 * 1.007825 + 15.994915 = 18.010565. An element the table lacks stays
    // in the list but adds no mass.
    const element_masses m = massesOf(unimod, ref.getSymbol());
    mono += ref.getNumber() * m.mono;
    avge += ref.getNumber() * m.avge;
  }
  target.setAvgeMass(avge);
  target.setMonoMass(mono);
}

}  // namespace

// ---------------------------------------------------------------- element references

umod_elem_ref_t::umod_elem_ref_t(const tqm_elementRefType& source) { setFromElementRef(source); }

void umod_elem_ref_t::setFromElementRef(const tqm_elementRefType& source) {
  // Reset first, so an attribute the source lacks gets its default and not a value from an earlier
  // call.
  setDefaults();
  if (source.hasSymbol()) setSymbol(source.getSymbol());
  if (source.hasNumber()) setNumber(source.getNumber());
}

// ---------------------------------------------------------------- compositions

umod_composition_t::umod_composition_t(const tqm_compositionType& source,
                                       const vx_unimod_file& unimod) {
  setFromComposition(source, unimod);
}

void umod_composition_t::setFromComposition(const tqm_compositionType& source,
                                            const vx_unimod_file& unimod) {
  copyComposition(*this, source, unimod);
}

void umod_composition_t::applyIsotopeSubstitutions(const vx_unimod_file& unimod,
                                                   const tqm_componentType& component) {
  // Without isotopes the masses are left as they are, even where they differ from the sum over the
  // elements; such a component therefore does not undo an earlier labelling.
  if (component.countIsotopes() == 0) return;
  double mono = 0, avge = 0;
  for (int i = 0; i < countElements(); ++i) {
    const umod_elem_ref_t* ref = getElement(i);
    // Only the lookup uses the replacement; the references keep their symbols. The masses are thus
    // rebuilt from the original elements each time, so a repeated call gives the same result, and
    // another component with isotopes replaces the earlier labelling instead of adding to it. Six
    // C under C to 13C go from 72 to 6 * 13.00335 = 78.0201.
    const element_masses m = massesOf(unimod, substitute(component, ref->getSymbol()));
    mono += ref->getNumber() * m.mono;
    avge += ref->getNumber() * m.avge;
  }
  // The presence flags stay as they were.
  const bool hasMono = hasMonoMass(), hasAvge = hasAvgeMass();
  setMonoMass(mono);
  setAvgeMass(avge);
  // A mass that was absent holds the new number but still counts as absent.
  if (!hasMono) monoMass_.present = false;
  if (!hasAvge) avgeMass_.present = false;
}

// ---------------------------------------------------------------- neutral losses

umod_NeutralLoss_t::umod_NeutralLoss_t(const tqm_NeutralLossType& source,
                                       const vx_unimod_file& unimod) {
  setFromNeutralLoss(source, unimod);
}

umod_NeutralLoss_t::umod_NeutralLoss_t(const tqm_PepNeutralLossType& source,
                                       const vx_unimod_file& unimod) {
  setFromPepNeutralLoss(source, unimod);
}

void umod_NeutralLoss_t::setFromNeutralLoss(const tqm_NeutralLossType& source,
                                            const vx_unimod_file& unimod) {
  copyComposition(*this, source, unimod);
  // copyComposition does not touch the flag, so a value from an earlier source has to be cleared
  // here.
  clearFlag();
  if (source.hasFlag()) setFlag(source.getFlag());
}

void umod_NeutralLoss_t::setFromPepNeutralLoss(const tqm_PepNeutralLossType& source,
                                               const vx_unimod_file& unimod) {
  copyComposition(*this, source, unimod);
  clearFlag();
  // For a peptide neutral loss the required attribute takes the place of the flag.
  if (source.hasRequired()) setFlag(source.getRequired());
}

// ---------------------------------------------------------------- specificities

umod_specificity_t::umod_specificity_t(const tqm_specificityType& source,
                                       const vx_unimod_file& unimod) {
  setFromSpecificity(source, unimod);
}

void umod_specificity_t::setFromSpecificity(const tqm_specificityType& source,
                                            const vx_unimod_file& unimod) {
  setDefaults();
  for (int i = 0; i < source.countNeutralLosses(); ++i) {
    addNeutralLoss(umod_NeutralLoss_t(*source.getNeutralLoss(i), unimod));
  }
  for (int i = 0; i < source.countPepNeutralLosses(); ++i) {
    addPepNeutralLoss(umod_NeutralLoss_t(*source.getPepNeutralLoss(i), unimod));
  }
  if (source.hasSite()) setSite(source.getSite());
  if (source.hasPosition()) setPosition(source.getPosition());
  // Converted specificities all land in group 0, so the full-name code joins those of one
  // modification: sites S and T at position Anywhere with the title X give "X (ST)".
  setSpecGroup(0);
}

// ---------------------------------------------------------------- modifications

umod_mod_t::umod_mod_t(const tqm_local_definitionType& source, const vx_unimod_file& unimod) {
  setFromLocalDefinition(source, unimod);
}

umod_mod_t::umod_mod_t(const tqm_unmodifiedType& source) { setFromUnmodified(source); }

void umod_mod_t::setFromLocalDefinition(const tqm_local_definitionType& source,
                                        const vx_unimod_file& unimod) {
  setDefaults();
  for (int i = 0; i < source.countSpecificities(); ++i) {
    addSpecificity(umod_specificity_t(*source.getSpecificity(i), unimod));
  }
  if (source.hasDelta()) {
    // The pointer handed to setDelta is valid only until this block ends. A source without a delta
    // leaves the state that setDefaults made.
    const umod_composition_t delta(*source.getDelta(), unimod);
    setDelta(&delta);
  }
  for (int i = 0; i < source.countIgnores(); ++i) {
    addIgnore(umod_composition_t(*source.getIgnore(i), unimod));
  }
  setTitle(source.getTitle());
  setFullName(source.getTitle());
}

void umod_mod_t::setFromUnmodified(const tqm_unmodifiedType& source) {
  setDefaults();
  umod_specificity_t spec;
  if (source.hasSite()) spec.setSite(source.getSite());
  if (source.hasPosition()) spec.setPosition(source.getPosition());
  addSpecificity(spec);
  umod_composition_t delta;
  // The zeros are set explicitly so that the entry has a delta with both masses given, not one
  // whose masses are missing. With no elements in it, an isotope substitution sums to zero again.
  delta.setAvgeMass(0);
  delta.setMonoMass(0);
  setDelta(&delta);
  setTitle("unmodified");
  setFullName("unmodified");
}

void umod_mod_t::applyIsotopeSubstitutions(const vx_unimod_file& unimod,
                                           const tqm_componentType& component) {
  // The substitution changes this modification in place, so a caller that still needs the
  // unlabelled masses must copy it beforehand.
  if (component.countIsotopes() == 0) return;
  if (getDelta() != nullptr) getDelta()->applyIsotopeSubstitutions(unimod, component);
  for (int i = 0; i < countIgnores(); ++i) getIgnore(i)->applyIsotopeSubstitutions(unimod, component);
  for (int s = 0; s < countSpecificities(); ++s) {
    umod_specificity_t* spec = getSpecificity(s);
    // Losses are recomputed too, because the atoms lost carry the same label as those in the
    // delta. A loss of N 1 and H 3 under N to 15N goes from 17.026549 to 3 * 1.007825 + 15.000109
    // = 18.023584.
    for (int i = 0; i < spec->countNeutralLosses(); ++i) {
      spec->getNeutralLoss(i)->applyIsotopeSubstitutions(unimod, component);
    }
    for (int i = 0; i < spec->countPepNeutralLosses(); ++i) {
      spec->getPepNeutralLoss(i)->applyIsotopeSubstitutions(unimod, component);
    }
  }
}

}  // namespace vendrax
