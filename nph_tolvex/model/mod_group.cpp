/*
 * Turns the modification names of a search form, and of a quantitation method when one is in use,
 * into filled mass components and one reference component that gathers the variable modifications
 * of them all. A build clears the last stage, then a short-lived builder loads the documents,
 * collects names, expands them to definitions, checks them against each other and fills the
 * components; the first failure is reported and ends the run, with the group left partly filled.
 * Names go through two registers: one refuses any repeat, the other is the numbered list that
 * indexOfModName searches. After a build, finishComponents trims and finishes the components, and
 * the remaining mass methods pass their call on to each component and the reference.
 */
#include "nph_tolvex/model/mod_group.h"

#include <strings.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "common/bridge/mod_aliases.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/form_fields.h"
#include "nph_tolvex/model/request_context.h"
#include "nph_tolvex/model/search_params.h"
#include "platform/files.h"
#include "quorlib/chemistry/vx_modification_list.h"
#include "quorlib/xml/tqm_types.h"
#include "quorlib/xml/vx_quantitation_file.h"
#include "quorlib/xml/vx_unimod_file.h"

namespace vendrax {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Protein-terminal and residue-bound forms count along with the plain terminus, so two N-terminal
// modifications are seen as rivals whatever residues they name.
bool isNtermType(int t) {
  return t == vx_modification::kNterm || t == vx_modification::kProteinNterm || t == vx_modification::kResiduesNterm ||
         t == vx_modification::kResiduesProteinNterm;
}
bool isCtermType(int t) {
  return t == vx_modification::kCterm || t == vx_modification::kProteinCterm || t == vx_modification::kResiduesCterm ||
         t == vx_modification::kResiduesProteinCterm;
}
// This test and the next depend on the numeric order of the vx_modification kinds: everything from
// kResiduesNterm up is taken as bound to residues. A kind added or moved in that enum changes the
// answers here.
bool changesResidues(int t) { return t == vx_modification::kResidues || t >= vx_modification::kResiduesNterm; }
// The protein-terminal and residue-terminal kinds, which only a variable
// modification can express.
bool onlyVariableType(int t) { return t >= vx_modification::kProteinNterm; }

// Two modifications conflict when both sit on the same kind of terminus, or when both are bound to
// residues and share a letter. One on S and T conflicts with one on T and Y at T; a plain
// N-terminal one and one on K do not, because the first is not bound to residues.
bool specificitiesConflict(const vx_modification& a, const vx_modification& b) {
  const int ta = a.getModificationType();
  const int tb = b.getModificationType();
  if ((isNtermType(ta) && isNtermType(tb)) || (isCtermType(ta) && isCtermType(tb))) return true;
  if (!changesResidues(ta) || !changesResidues(tb)) return false;
  for (char c = 'A'; c <= 'Z'; ++c) {
    if (a.isResidueModified(c) && b.isResidueModified(c)) return true;
  }
  return false;
}

// Why the file cannot be read (missing, a folder, a link to nothing, not
// permitted); none when it can.
std::optional<std::string> whyUnreadable(const std::string& path) {
  platform::file_access access = platform::access_of(path);
  if (access.state == platform::file_state::readable) return std::nullopt;
  return std::move(access.why);
}

// One non-empty list, ordinary or required, is enough to keep a modification from being fixed.
bool hasPeptideLosses(const vx_modification& d) {
  return !d.getPepNeutralLoss(0).empty() || !d.getReqPepNeutralLoss(0).empty();
}

using group_list = std::vector<const tqm_modification_groupType*>;

// The groups of a method or component with exactly this mode.
template <class Owner>
group_list groupsOf(const Owner& owner, const char* mode) {
  // The list holds bare pointers and owns nothing, so it must not be used after the quantitation
  // document it came from is gone or read again.
  group_list out;
  for (int i = 0; i < owner.countModifications(); ++i) {
    const tqm_modification_groupType* g = owner.getModifications(i);
    if (g && g->getMode() == mode) out.push_back(g);
  }
  return out;
}

}  // namespace

// Definitions with their local-definition flags.
struct mod_group::definitions {
  vx_modification_list list;
  std::vector<bool> local;

  // The flag lands at the same index as the definition, so local[i] belongs to at(i). Adding to
  // the list without adding a flag would shift the pairing for everything after it.
  void add(const vx_modification& d, bool isLocal) {
    list.addModification(&d);
    local.push_back(isLocal);
  }
  int count() const { return list.countModifications(); }
  // There is no range or null check; callers keep i between 0 and count() - 1.
  const vx_modification& at(int i) const { return *list.getModificationByNumber(i); }
};

// Names and local-definition names of one mode.
struct mod_group::names {
  std::vector<std::string> mods;
  std::vector<std::string> locals;
};

// One run of build: the lists between the steps and the checks.
class mod_group::builder {
 public:
  builder(mod_group& group, vx_unimod_file& unimod, const request_context& context, search_params& params,
          const engine_options& options)
      : g_(group), unimod_(unimod), context_(context), params_(params), options_(options), job_(context.jobNumber) {}

  bool run(const std::string& quantitationField, const std::string& fixedField, const std::string& variableField,
           vx_quantitation_file& quantitation);

 private:
  // Returns false so that a caller can report and give up in one statement.
  bool fail(message_site number, const std::string& text) {
    error_reporter::report(number, job_, text.c_str());
    return false;
  }
  // A name of the form field that names nothing: refused by the context when
  // the command line read it otherwise, else with the message given.
  bool failUnknownName(message_site number, const char* field, const std::string& name, const char* named) {
    if (context_.refuseNameReadOtherwise && context_.refuseNameReadOtherwise(field, name, named)) return false;
    return fail(number, name);
  }
  bool loadDocuments();
  bool setQuantitationMethod(const std::string& field);
  bool parseModNames(const char* field, const std::string& text, std::vector<std::string>& out);
  bool addQueryItMods(std::vector<std::string>& variable);
  bool collectGroupNames(const group_list& groups, names& out);
  bool addModNames(const std::vector<std::string>& list);
  bool mergeNames(const std::vector<std::string>& list);
  void buildDefinitionList(const std::vector<std::string>& list, const group_list& groups,
                           const tqm_componentType* component, definitions& out, definitions* baseForm) const;
  void appendUnimodDefinitions(const umod_mod_t& mod, const tqm_componentType* component, const std::string* title,
                               definitions& out, bool local) const;
  bool moveUnsuitableFixed();
  bool checkConflictsWithin(const definitions& list);
  bool checkConflicts(const definitions& a, const definitions& b);
  bool checkFixedLosses(const definitions& list);
  bool checkMethod(const tqm_methodType& method);
  bool fillComponent(mass_component& component, const tqm_componentType* quantitation);
  bool buildWithMethod(const tqm_methodType& method);

  mod_group& g_;
  vx_unimod_file& unimod_;
  const request_context& context_;
  search_params& params_;
  const engine_options& options_;
  int job_;
  // How many mass components a method needs: checkMethod sets it, and buildWithMethod may bring it
  // back to 1 before creating them.
  int componentCount_ = 1;
  // Each name accepted so far from form, method and components. mergeNames refuses a name already
  // here, whereas the group's modNames_ takes repeats silently.
  std::vector<std::string> allNames_;
  definitions fixed_;
  definitions variable_;
  // The copy handed to setMasses for each component. It is shared by all of them, so document_ and
  // this copy describe the component filled last.
  vx_unimod_file isotopeCopy_;
  const vx_unimod_file* document_ = nullptr;  // the current component's (isotopes applied or not)
};

// ---------------------------------------------------------------- names

bool mod_group::builder::parseModNames(const char* field, const std::string& text, std::vector<std::string>& out) {
  for (std::string name : splitListedNames(text)) {
    // The name as typed is kept, because translate may replace it and the alias check below needs
    // the original.
    const std::string given = name;
    const bool alias = g_.aliases_->translate(name);
    int number = 0;
    std::string errorText;
    if (g_.aliases_->getError(number, errorText)) {
      // The alias table outlives this build, so an error left in it would be found again by the
      // next name or the next build.
      g_.aliases_->clearError();
      return fail(number, errorText);
    }
    // Repeats are looked for after translation, so an alias and the full name it stands for count
    // as the same modification listed twice.
    if (contains(out, name)) return fail(ERR_DUPLICATE_MODNAME_FORM, name);
    // An alias that is also the full name of a unimod entry could mean either one, so it is
    // refused rather than resolved silently.
    if (alias && unimod_.getModificationIndexByFullName(given) >= 0) return fail(ERR_DUPLICATE_MODALIAS2, given);
    if (unimod_.getModificationIndexByFullName(name) < 0) {
      return failUnknownName(ERR_NO_SUCH_MOD, field, name, "modification of the unimod file");
    }
    out.push_back(name);
  }
  return true;
}

// Adds the names that only queries ask for to the form's variable names, and cuts
// queryOnlyModNames down to those really added, once each. With A on the form and A, B, B from
// queries, the variable list becomes A, B and the query-only list B. An unknown name fails before
// params_ is changed.
bool mod_group::builder::addQueryItMods(std::vector<std::string>& variable) {
  std::vector<std::string> queryOnly;
  for (const std::string& name : params_.queryOnlyModNames) {
    if (contains(variable, name) || contains(queryOnly, name)) continue;
    if (unimod_.getModificationIndexByFullName(name) < 0) return fail(ERR_NO_SUCH_MOD, name);
    variable.push_back(name);
    queryOnly.push_back(name);
  }
  params_.queryOnlyModNames = queryOnly;
  return true;
}

// Appends to what out already holds, so a name given in two groups of the same mode is refused
// just like one given twice in a single group.
bool mod_group::builder::collectGroupNames(const group_list& groups, names& out) {
  for (const tqm_modification_groupType* group : groups) {
    for (int i = 0; i < group->countModFiles(); ++i) {
      const std::string name = group->getModFile(i);
      if (contains(out.mods, name) || contains(out.locals, name)) return fail(ERR_DUPLICATE_MODNAME_METHOD, name);
      if (unimod_.getModificationIndexByFullName(name) < 0) return fail(ERR_NO_SUCH_MOD, name);
      out.mods.push_back(name);
    }
    for (int i = 0; i < group->countLocalDefinitions(); ++i) {
      // A local definition carries its own content, so its title is checked for repeats but not
      // looked up in the unimod document.
      const std::string name = group->getLocalDefinition(i)->getTitle();
      if (contains(out.mods, name) || contains(out.locals, name)) return fail(ERR_DUPLICATE_MODNAME_METHOD, name);
      out.locals.push_back(name);
    }
  }
  return true;
}

// Repeats are skipped before the limit is tested, so a name already listed cannot trip
// kMaxModNames. New names go to the end, which keeps the positions given by indexOfModName stable
// during a build.
bool mod_group::builder::addModNames(const std::vector<std::string>& list) {
  for (const std::string& name : list) {
    if (contains(g_.modNames_, name)) continue;
    if (g_.countModNames() >= kMaxModNames) {
      error_reporter::report(ERR_TOO_MANY_MODS_IN_SEARCH, job_, kMaxModNames);
      return false;
    }
    g_.modNames_.push_back(name);
  }
  return true;
}

// The strict counterpart of addModNames: a name seen before ends the build. As the components'
// names are merged here too, one modification cannot appear in two components, or in both a
// component and the method-wide lists.
bool mod_group::builder::mergeNames(const std::vector<std::string>& list) {
  for (const std::string& name : list) {
    if (contains(allNames_, name)) return fail(ERR_DUPLICATE_MOD, name);
    allNames_.push_back(name);
  }
  return true;
}

// ---------------------------------------------------------------- definitions

void mod_group::builder::appendUnimodDefinitions(const umod_mod_t& mod, const tqm_componentType* component,
                                                 const std::string* title, definitions& out, bool local) const {
  // Isotope substitution changes the entry in place, so it is done on a copy; the shared unimod
  // document must stay as read for the other components.
  umod_mod_t substituted(mod);
  if (component) substituted.applyIsotopeSubstitutions(unimod_, *component);
  const vx_modification_list list(substituted, unimod_);
  for (int i = 0; i < list.countModifications(); ++i) {
    const vx_modification* d = list.getModificationByNumber(i);
    // One entry can expand to several definitions with different titles. A given title keeps just
    // the matching ones; a null title keeps them all, as local definitions need.
    if (d && (!title || d->getTitle() == *title)) out.add(*d, local);
  }
}

void mod_group::builder::buildDefinitionList(const std::vector<std::string>& list, const group_list& groups,
                                             const tqm_componentType* component, definitions& out,
                                             definitions* baseForm) const {
  // Both outputs are emptied first, so calling this again replaces the earlier result instead of
  // adding to it.
  out = definitions();
  if (baseForm) *baseForm = definitions();
  for (const std::string& name : list) {
    const int index = unimod_.getModificationIndexByFullName(name);
    // A name without an entry is passed over here without a message; parseModNames, addQueryItMods
    // and collectGroupNames have already refused unknown ones.
    if (index >= 0) appendUnimodDefinitions(*unimod_.getModificationByNumber(index), component, &name, out, false);
  }
  // Every group of the mode gives its base-form entries and local
  // definitions.
  for (const tqm_modification_groupType* group : groups) {
    // The null test sits in the loop condition: without a baseForm list the unmodified entries are
    // skipped and the loop over local definitions still runs.
    for (int i = 0; baseForm && i < group->countUnmodified(); ++i) {
      umod_mod_t unmodified;
      unmodified.setFromUnmodified(*group->getUnmodified(i));
      const vx_modification_list entries(unmodified, unimod_);
      // An unmodified entry contributes its first definition at most, and nothing when it expands
      // to none.
      if (entries.countModifications() > 0) baseForm->add(*entries.getModificationByNumber(0), false);
    }
    for (int i = 0; i < group->countLocalDefinitions(); ++i) {
      umod_mod_t local;
      local.setFromLocalDefinition(*group->getLocalDefinition(i), unimod_);
      appendUnimodDefinitions(local, component, nullptr, out, true);
    }
  }
}

// Moves to the variable list each fixed definition that has more than one neutral loss, has
// peptide losses, or has a protein-terminal or residue-terminal kind. If A has two neutral losses
// and B has one, A ends up variable and B stays fixed. The move is reported but does not stop the
// build; failure comes from the name limit or from two remaining fixed definitions that conflict.
bool mod_group::builder::moveUnsuitableFixed() {
  definitions kept;
  for (int i = 0; i < fixed_.count(); ++i) {
    const vx_modification& d = fixed_.at(i);
    if (d.getNeutralLoss(0).size() > 1 || hasPeptideLosses(d) || onlyVariableType(d.getModificationType())) {
      error_reporter::report(ERR_MOD_CAN_ONLY_BE_VAR, job_, d.getTitle().c_str());
      variable_.add(d, fixed_.local[i]);
      // Fixed names are not put in the numbered list by run, so a definition that becomes variable
      // has to be entered at this point.
      if (!addModNames({d.getTitle()})) return false;
    } else {
      kept.add(d, fixed_.local[i]);
    }
  }
  fixed_ = std::move(kept);
  return checkConflictsWithin(fixed_);
}

bool mod_group::builder::checkConflictsWithin(const definitions& list) {
  for (int i = 0; i < list.count(); ++i) {
    // Starting at i + 1 compares each pair once and keeps a definition from being held against
    // itself.
    for (int j = i + 1; j < list.count(); ++j) {
      if (!specificitiesConflict(list.at(i), list.at(j))) continue;
      error_reporter::report(ERR_SPECIFICITIES_CONFLICT, job_, list.at(i).getTitle().c_str(),
                             list.at(j).getTitle().c_str());
      return false;
    }
  }
  return true;
}

bool mod_group::builder::checkConflicts(const definitions& a, const definitions& b) {
  for (int i = 0; i < a.count(); ++i) {
    for (int j = 0; j < b.count(); ++j) {
      if (!specificitiesConflict(a.at(i), b.at(j))) continue;
      error_reporter::report(ERR_SPECIFICITIES_CONFLICT, job_, a.at(i).getTitle().c_str(), b.at(j).getTitle().c_str());
      return false;
    }
  }
  return true;
}

// Tests the same three conditions as moveUnsuitableFixed, but here each one is an error: these
// definitions have to act as fixed and cannot be turned into variable ones.
bool mod_group::builder::checkFixedLosses(const definitions& list) {
  for (int i = 0; i < list.count(); ++i) {
    const vx_modification& d = list.at(i);
    if (d.getNeutralLoss(0).size() > 1) return fail(ERR_MULTIPLE_NL_NOT_ALLOWED, d.getTitle());
    if (hasPeptideLosses(d)) return fail(ERR_PEPTIDE_NL_NOT_ALLOWED, d.getTitle());
    if (onlyVariableType(d.getModificationType())) return fail(ERR_MODTYPE_NOT_ALLOWED, d.getTitle());
  }
  return true;
}

// ---------------------------------------------------------------- the method

bool mod_group::builder::checkMethod(const tqm_methodType& method) {
  // Exclusive groups tell components apart, so they are accepted inside a component and refused at
  // method level. Fixed groups are the reverse, as the loop below enforces.
  if (!groupsOf(method, "exclusive").empty()) {
    error_reporter::report(ERR_EXCLUSIVEGROUP_IN_METHOD, job_);
    return false;
  }
  int plain = 0;
  for (int i = 0; i < method.countComponents(); ++i) {
    const tqm_componentType& c = *method.getComponent(i);
    const bool exclusive = !groupsOf(c, "exclusive").empty();
    const bool isotopes = c.countIsotopes() > 0;
    g_.exclusiveGroupsPresent = g_.exclusiveGroupsPresent || exclusive;
    g_.isotopesPresent = g_.isotopesPresent || isotopes;
    if (!exclusive && !isotopes) ++plain;
    if (!groupsOf(c, "fixed").empty()) {
      error_reporter::report(ERR_FIXEDGROUP_IN_COMPONENT, job_);
      return false;
    }
  }
  const std::string& name = g_.methodName;
  // The components must all be of one sort: exclusive, isotope or plain. With three components,
  // two having isotopes and one plain, plain is 1 and the method is refused with
  // ERR_ISOTOPES_EMPTY_MIXED. A component having both exclusive groups and isotopes sets both
  // flags and is refused by the first test.
  if (g_.exclusiveGroupsPresent && g_.isotopesPresent) return fail(ERR_ISOTOPES_MODS_MIXED, name);
  if (g_.isotopesPresent && plain > 0) return fail(ERR_ISOTOPES_EMPTY_MIXED, name);
  if (g_.exclusiveGroupsPresent && plain > 0) return fail(ERR_MODS_EMPTY_MIXED, name);
  // Plain components do not differ in mass, so one mass component serves them all, however many
  // the method lists.
  if (!g_.exclusiveGroupsPresent && !g_.isotopesPresent) {
    componentCount_ = 1;
    return true;
  }
  componentCount_ = method.countComponents();
  if (componentCount_ > kMaxComponents) {
    error_reporter::report(ERR_TOO_MANY_MASS_COMBINATIONS, job_, kMaxComponents);
    return false;
  }
  // A message and no more: the build carries on with the one component.
  if (componentCount_ == 1) error_reporter::report(ERR_SINGLE_EXCLUSIVE_GROUP, job_, name.c_str());
  return true;
}

bool mod_group::builder::fillComponent(mass_component& component, const tqm_componentType* quantitation) {
  bool applied = false;
  // This has to come first, because it decides through applied which document the modifications
  // below are read against.
  if (!component.setMasses(unimod_, isotopeCopy_, applied, g_.methodName, quantitation, context_)) return false;
  document_ = applied ? &isotopeCopy_ : &unimod_;
  component.addFixedModifications(*document_, fixed_.list, fixed_.local, context_);
  // The flag tells the component whether it is the reference, which is why run creates reference_
  // before anything is filled.
  component.addVariableModifications(*document_, variable_.list, variable_.local, &component == g_.reference_.get(),
                                     params_, context_);
  return true;
}

bool mod_group::builder::buildWithMethod(const tqm_methodType& method) {
  // Without a constrained search, exclusive modifications are treated as variable ones, so a
  // single component can hold them all. Isotopes change the masses themselves and still need a
  // component each.
  if (!g_.constrainSearch && !g_.isotopesPresent) componentCount_ = 1;
  for (int i = 0; i < componentCount_; ++i) g_.components_.push_back(std::make_unique<mass_component>());
  // The reference is filled without a method component, so it gets no isotope substitution from
  // the method.
  if (!fillComponent(*g_.reference_, nullptr)) return false;
  // Each method component fills a mass component of its own only when there
  // is one for each (plain components share the one mass component).
  const bool ownComponents = (g_.constrainSearch || g_.isotopesPresent) && componentCount_ == method.countComponents();
  // A method without components searches its method-level modifications.
  if (method.countComponents() == 0) return fillComponent(*g_.components_[0], nullptr);
  // Moves on only when components have their own target; otherwise it stays 0 and every method
  // component adds to components_[0].
  std::size_t next = 0;
  for (int k = 0; k < method.countComponents(); ++k) {
    const tqm_componentType& quantitation = *method.getComponent(k);
    names exclusiveNames;
    names variableNames;
    const group_list exclusiveGroups = groupsOf(quantitation, "exclusive");
    const group_list variableGroups = groupsOf(quantitation, "variable");
    if (!collectGroupNames(exclusiveGroups, exclusiveNames) || !collectGroupNames(variableGroups, variableNames)) {
      return false;
    }
    for (const std::vector<std::string>* list :
         {&exclusiveNames.mods, &exclusiveNames.locals, &variableNames.mods, &variableNames.locals}) {
      if (!addModNames(*list) || !mergeNames(*list)) return false;
    }
    // Null for a component without isotopes, which leaves its definitions unsubstituted and its
    // masses set as for a search without a method.
    const tqm_componentType* isotopes = quantitation.countIsotopes() > 0 ? &quantitation : nullptr;
    definitions exclusive;
    definitions baseForm;
    definitions componentVariable;
    buildDefinitionList(variableNames.mods, variableGroups, isotopes, componentVariable, nullptr);
    buildDefinitionList(exclusiveNames.mods, exclusiveGroups, isotopes, exclusive, &baseForm);

    // Exclusive definitions may not share a site with each other, with the base form, with this
    // component's variable list or with the method-wide lists. Base-form entries are held against
    // those last three lists as well. Overlap between two variable lists is not tested here.
    if (!checkConflictsWithin(exclusive) || !checkConflicts(exclusive, componentVariable) ||
        !checkConflicts(exclusive, baseForm) || !checkConflicts(exclusive, fixed_) ||
        !checkConflicts(exclusive, variable_) || !checkConflicts(baseForm, componentVariable) ||
        !checkConflicts(baseForm, variable_) || !checkConflicts(baseForm, fixed_)) {
      return false;
    }
    if (!checkFixedLosses(fixed_)) return false;
    // Exclusive definitions act as fixed only in a constrained search, so only then must they meet
    // the limits of fixed ones. Otherwise they are added as variable, where several neutral losses
    // are acceptable.
    if (g_.constrainSearch && (!checkFixedLosses(exclusive) || !checkFixedLosses(baseForm))) return false;

    mass_component& target = *g_.components_[next];
    // A shared component is filled on the first pass alone; filling it again would add the
    // method-wide fixed and variable modifications once more for each method component.
    if (k == 0 || ownComponents) {
      if (!fillComponent(target, isotopes)) return false;
    }
    target.name = quantitation.getName();
    if (g_.constrainSearch) {
      target.addExclusiveModifications(*document_, exclusive.list, exclusive.local, context_);
    } else {
      target.addVariableModifications(*document_, exclusive.list, exclusive.local, false, params_, context_);
    }
    target.addVariableModifications(*document_, componentVariable.list, componentVariable.local, false, params_,
                                    context_);
    if (ownComponents) ++next;
    // The reference collects the modifications of every method component, so that mapIndexes can
    // later relate each component's own indexes to one common set. They are read against the plain
    // unimod document.
    for (const definitions* list : {&exclusive, &componentVariable}) {
      g_.reference_->addVariableModifications(unimod_, list->list, list->local, true, params_, context_);
    }
  }
  return true;
}

// ---------------------------------------------------------------- build

bool mod_group::builder::loadDocuments() {
  const document_paths& paths = g_.paths_;
  // The file is read again unless this same object was read successfully with the same two file
  // names.
  const bool read = g_.unimodRead_ == &unimod_ && unimod_.getFileName() == paths.unimod &&
                    unimod_.getSchemaFileName() == paths.unimodSchema;
  if (!read) {
    // Cleared before reading, so that after a failed attempt the next build does not take the
    // object for a loaded one.
    g_.unimodRead_ = nullptr;
    unimod_.setFileName(paths.unimod);
    unimod_.setSchemaFileName(paths.unimodSchema);
    if (!unimod_.readFile() || !unimod_.isOk()) {
      // A file that cannot be read is named with why; one that was read and
      // is not valid, with its schema.
      if (const std::optional<std::string> why = whyUnreadable(paths.unimod)) {
        error_reporter::report(ERR_UNIMODXML_UNREADABLE, job_, paths.unimod.c_str(), why->c_str());
      } else {
        error_reporter::report(ERR_CANNOT_LOAD_UNIMODXML, job_, paths.unimod.c_str(), paths.unimodSchema.c_str());
      }
      return false;
    }
    g_.unimodRead_ = &unimod_;
  }
  g_.unimodLoaded = true;
  if (g_.aliases_) return true;
  g_.aliases_ = std::make_unique<mod_aliases>();
  if (g_.aliases_->load(paths.aliases.c_str())) return true;
  // A table that failed to load is not kept: the next build tries again.
  int number = 0;
  std::string text;
  g_.aliases_->getError(number, text);
  g_.aliases_.reset();
  return fail(number, text);
}

// An ICAT search takes its method from the options: an empty field or "none" in any letter case
// gives way to it, while a different name is a conflict. Any method is refused with an
// error-tolerant search of either kind. With no method left, this succeeds and quantitationInUse
// stays false.
bool mod_group::builder::setQuantitationMethod(const std::string& field) {
  auto isNone = [](const std::string& m) { return m.empty() || strcasecmp(m.c_str(), "none") == 0; };
  std::string method = field;
  if (context_.icat) {
    const std::string icat = options_.ICATQuantitationMethod;
    if (!isNone(method) && method != icat) return fail(ERR_CONFLICT_ICAT_QMETHOD, method);
    method = icat;
  }
  if (isNone(method)) return true;
  if (params_.singlePassErrorTolerant || params_.twoPassErrorTolerant) {
    return fail(ERR_CONFLICT_ETSEARCH_QMETHOD, method);
  }
  g_.quantitationInUse = true;
  g_.methodName = method;
  return true;
}

bool mod_group::builder::run(const std::string& quantitationField, const std::string& fixedField,
                             const std::string& variableField, vx_quantitation_file& quantitation) {
  if (!loadDocuments() || !setQuantitationMethod(quantitationField)) return false;

  std::vector<std::string> formVariable;
  std::vector<std::string> formFixed;
  // The query names must join after the form's variable names are parsed; the other way round, a
  // name given by both would fail as a duplicate in the form.
  if (!parseModNames("IT_MODS", variableField, formVariable) || !addQueryItMods(formVariable) ||
      !parseModNames("MODS", fixedField, formFixed)) {
    return false;
  }

  const tqm_methodType* method = nullptr;
  names variableNames;
  names fixedNames;
  group_list variableGroups;
  group_list fixedGroups;
  if (g_.quantitationInUse) {
    const document_paths& paths = g_.paths_;
    quantitation.setFileName(paths.quantitation);
    quantitation.setSchemaFileName(paths.quantitationSchema);
    if (!quantitation.readFile() || !quantitation.isOk()) {
      // As for the unimod file: why, when it cannot be opened.
      if (const std::optional<std::string> why = whyUnreadable(paths.quantitation)) {
        error_reporter::report(ERR_QUANTITATIONXML_UNREADABLE, job_, paths.quantitation.c_str(), why->c_str());
      } else {
        error_reporter::report(ERR_CANNOT_LOAD_QUANTITATIONXML, job_, paths.quantitation.c_str(),
                               paths.quantitationSchema.c_str());
      }
      return false;
    }
    method = quantitation.getMethodByName(g_.methodName);
    if (!method) {
      return failUnknownName(ERR_NO_SUCH_QMETHOD, "QUANTITATION", g_.methodName,
                             "method of the quantitation file");
    }
    params_.quantitation = true;
    // Must come before buildWithMethod, which relies on the component count and the two presence
    // flags set here.
    if (!checkMethod(*method)) return false;
    g_.constrainSearch = method->getConstrainSearch();
    g_.hasComp = method->hasComp();
    if (g_.hasComp) g_.comp = method->getComp();
    variableGroups = groupsOf(*method, "variable");
    fixedGroups = groupsOf(*method, "fixed");
    if (!collectGroupNames(variableGroups, variableNames) || !collectGroupNames(fixedGroups, fixedNames)) return false;
  }

  // The form's names join the method's; a variable name the method already
  // has is no longer one that only queries bring.
  for (const std::string& name : formVariable) {
    if (!contains(variableNames.mods, name)) {
      variableNames.mods.push_back(name);
    } else {
      std::erase(params_.queryOnlyModNames, name);
    }
  }
  for (const std::string& name : formFixed) {
    if (!contains(fixedNames.mods, name)) fixedNames.mods.push_back(name);
  }
  // A name given for the same mode by form and method was joined above and passes. One that is
  // both fixed and variable, or a form name equal to a local definition's title, appears in two of
  // these lists and is refused.
  for (const std::vector<std::string>* list :
       {&variableNames.mods, &fixedNames.mods, &variableNames.locals, &fixedNames.locals}) {
    if (!mergeNames(*list)) return false;
  }
  // Fixed names are left out on purpose; the list numbers the modifications that can vary.
  if (!addModNames(variableNames.mods) || !addModNames(variableNames.locals)) return false;

  buildDefinitionList(variableNames.mods, variableGroups, nullptr, variable_, nullptr);
  buildDefinitionList(fixedNames.mods, fixedGroups, nullptr, fixed_, nullptr);
  // Needs both lists complete, since it takes from one and adds to the other, and must run before
  // any component is filled from them.
  if (!moveUnsuitableFixed()) return false;

  g_.reference_ = std::make_unique<mass_component>();
  if (method) return buildWithMethod(*method);

  g_.components_.push_back(std::make_unique<mass_component>());
  mass_component& only = *g_.components_[0];
  if (!fillComponent(only, nullptr) || !fillComponent(*g_.reference_, nullptr)) return false;
  // Reached only without a quantitation method, so there is exactly one component to receive the
  // error-tolerant modifications.
  if (context_.errorTolerantStage(params_.singlePassErrorTolerant)) {
    only.addErrorTolerantModifications(unimod_, params_, context_);
  }
  return true;
}

// ---------------------------------------------------------------- mod_group

mod_group::mod_group() = default;

mod_group::mod_group(document_paths paths) : paths_(std::move(paths)) {}

mod_group::~mod_group() = default;

// The alias table and the note of which unimod object was read are kept, so the next build can
// skip loading them again.
void mod_group::clearStage() {
  components_.clear();
  reference_.reset();
  modNames_.clear();
  quantitationInUse = exclusiveGroupsPresent = isotopesPresent = constrainSearch = hasComp = unimodLoaded = false;
  methodName.clear();
  comp.clear();
}

void mod_group::reset() {
  clearStage();
  aliases_.reset();
}

// Clears first, so a failed build leaves nothing of the previous stage behind. The builder holds
// references to these arguments and ends with the call.
bool mod_group::build(const std::string& quantitationField, const std::string& fixedField,
                      const std::string& variableField, vx_unimod_file& unimod, vx_quantitation_file& quantitation,
                      const request_context& context, search_params& params, const engine_options& options) {
  clearStage();
  builder b(*this, unimod, context, params, options);
  return b.run(quantitationField, fixedField, variableField, quantitation);
}

void mod_group::finishComponents(search_params& params, const request_context& context,
                                 const engine_options& options) {
  // The largest number by which any component exceeds MaxVarMods, or 0. With a limit of 9 and
  // components of 11 and 8 variable modifications it is 2, and that same figure is then used for
  // the reference and every component.
  int excess = 0;
  for (const auto& c : components_) excess = std::max(excess, c->countVariable() - options.MaxVarMods);
  std::vector<std::string>& queryOnly = params.queryOnlyModNames;
  if (reference_) reference_->dropQueryOnlyVariable(queryOnly, excess);
  for (const auto& c : components_) c->dropQueryOnlyVariable(queryOnly, excess);
  // Shortened after the components have seen the full list. Names go from the end: five names with
  // an excess of 2 leave three. The min keeps the subtraction from wrapping when the excess is
  // larger than the list.
  queryOnly.resize(queryOnly.size() - std::min<std::size_t>(queryOnly.size(), static_cast<std::size_t>(excess)));

  // The reference is finished before the components, because mapIndexes below matches them against
  // its final variable list.
  if (reference_) {
    reference_->applyFixedToMasses(params);
    reference_->finishVariable(params, context);
  }
  // Reset first and then combined over the components, so one component with such losses is enough
  // to set the flag and nothing remains from an earlier stage.
  params.peptideNeutralLosses = params.requiredPeptideNeutralLosses = false;
  for (const auto& c : components_) {
    c->applyFixedToMasses(params);
    c->finishErrorTolerant(params, context, options);
    c->finishVariable(params, context);
    if (reference_) c->mapIndexes(*reference_);
    params.peptideNeutralLosses = params.peptideNeutralLosses || c->peptideNeutralLosses;
    params.requiredPeptideNeutralLosses = params.requiredPeptideNeutralLosses || c->requiredPeptideNeutralLosses;
  }
}

void mod_group::computeMassConstants(const search_params& params) {
  for (const auto& c : components_) c->computeMassConstants(params.massType);
  if (reference_) reference_->computeMassConstants(params.massType);
}

void mod_group::prepareComponents(const search_params& params, const block_query_windows& queries) {
  for (const auto& c : components_) c->prepareFixedPointMasses(params, queries);
  if (reference_) reference_->prepareFixedPointMasses(params, queries);
}

// Returns the isotope allowance in half-dalton bins; 70000 fixed-point units, for example, are
// 70000 >> 15 = 2 bins. Each call replaces the previous result, so the reference's value is the
// one returned when it exists. Zero can also mean that its mass range covered no bins.
int mod_group::setMassLimits(const search_params& params, const block_query_windows& queries) {
  int allowance = 0;
  for (const auto& c : components_) allowance = c->setMassLimits(params, queries);
  if (reference_) allowance = reference_->setMassLimits(params, queries);
  return allowance;
}

// Gives the zero-based position in the numbered list, or -1 for a name not in it; callers must
// test for -1 before using it as an index.
int mod_group::indexOfModName(const std::string& name) const {
  const auto at = std::find(modNames_.begin(), modNames_.end(), name);
  return at == modNames_.end() ? -1 : static_cast<int>(at - modNames_.begin());
}

// True means that the lists have no name in common. The first shared name is reported and ends the
// search with false, so further ones go unmentioned.
bool mod_group::reportSharedName(const std::vector<std::string>& list, const std::vector<std::string>& other,
                                 const request_context& context) const {
  for (const std::string& name : list) {
    if (!contains(other, name)) continue;
    error_reporter::report(ERR_DUPLICATE_MOD, context.jobNumber, name.c_str());
    return false;
  }
  return true;
}

}  // namespace vendrax
