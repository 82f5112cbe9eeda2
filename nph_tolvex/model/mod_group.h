// The modification groups of a search stage: turns the modifications a
// search asks for into the array of mass components. It reads the search
// form's fixed and variable modification names (MODS, IT_MODS), the names
// single queries bring in their IT_MODS qualifiers and, with a quantitation
// method, that method's modification groups and components; maps old names
// through the alias table, looks every name up in the unimod document,
// checks the combination for conflicts, and builds one mass component per
// quantitation component (at most 16), or one without a method, plus a
// reference component that holds every modification of the search.
//
// Quantitation: an exclusive group belongs to one component. With the
// method's constrain search on, every component gets a mass component of
// its own with its exclusive modifications applied like fixed ones; with it
// off (and no isotopes) all components share one mass component in which
// the exclusive modifications are variable.
//
// Main thread only: build per stage, finishComponents once the queries are
// known, the preparation per stage and block, reset at the end of the run.
// The components are read-only once finishComponents has run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nph_tolvex/model/mass_component.h"

namespace vendrax {

class mod_aliases;
class tqm_componentType;
class tqm_methodType;
class tqm_modification_groupType;
class vx_modification_list;
class vx_quantitation_file;
class vx_unimod_file;
struct block_query_windows;
struct engine_options;
struct request_context;
struct search_params;

class mod_group {
 public:
  static constexpr int kMaxComponents = 16;
  static constexpr int kMaxModNames = 100;

  // Where the installation keeps the documents the groups read.
  struct document_paths {
    std::string unimod = "../config/unimod.xml";
    std::string unimodSchema = "../html/xmlns/schema/unimod_2/unimod_2.xsd";
    std::string quantitation = "../config/quantitation.xml";
    std::string quantitationSchema = "../html/xmlns/schema/quantitation_1/quantitation_1.xsd";
    std::string aliases = "../config/mod_aliases";
  };

  mod_group();
  explicit mod_group(document_paths paths);
  mod_group(const mod_group&) = delete;
  mod_group& operator=(const mod_group&) = delete;
  ~mod_group();

  // Builds the stage's mass components from the QUANTITATION, MODS and
  // IT_MODS fields; reads the unimod document (and the quantitation
  // document when a method is used) into the program's objects. With ICAT
  // on, the method is the options' ICATQuantitationMethod. False when a
  // numbered message stopped the building.
  bool build(const std::string& quantitationField, const std::string& fixedField, const std::string& variableField,
             vx_unimod_file& unimod, vx_quantitation_file& quantitation, const request_context& context,
             search_params& params, const engine_options& options);
  // Frees the components, the reference component and the alias table and
  // clears everything else.
  void reset();
  // Drops the query-only variable modifications beyond MaxVarMods and
  // finishes the reference component and every component; the search
  // parameters' peptide-loss flags gather every component's.
  void finishComponents(search_params& params, const request_context& context, const engine_options& options);

  // The preparations of every component, then the reference component's.
  void computeMassConstants(const search_params& params);
  void prepareComponents(const search_params& params, const block_query_windows& queries);
  // Returns the 13C allowance in bins (of the reference component).
  int setMassLimits(const search_params& params, const block_query_windows& queries);

  // Position of the name among the modification names (exact), -1 when absent.
  int indexOfModName(const std::string& name) const;
  int countModNames() const { return static_cast<int>(modNames_.size()); }
  // Message 326 for the first name of list that other also holds; false then.
  bool reportSharedName(const std::vector<std::string>& list, const std::vector<std::string>& other,
                        const request_context& context) const;

  int countComponents() const { return static_cast<int>(components_.size()); }
  mass_component& component(int index) { return *components_[static_cast<std::size_t>(index)]; }
  const mass_component& component(int index) const { return *components_[static_cast<std::size_t>(index)]; }
  const mass_component* referenceComponent() const { return reference_.get(); }
  // The alias table the names of the last build went through (null before).
  const mod_aliases* aliases() const { return aliases_.get(); }

  bool quantitationInUse = false;  // a quantitation method is in use
  std::string methodName;
  bool exclusiveGroupsPresent = false;  // some component of the method has exclusive groups
  bool isotopesPresent = false;         // some component has isotope substitutions
  bool constrainSearch = false;         // the method's constrain_search
  bool hasComp = false;
  std::string comp;             // the method's comp text
  bool unimodLoaded = false;    // the unimod document was read for the stage

 private:
  struct definitions;
  struct names;
  class builder;
  friend class builder;

  void clearStage();

  document_paths paths_;
  std::vector<std::unique_ptr<mass_component>> components_;
  std::unique_ptr<mass_component> reference_;
  std::vector<std::string> modNames_;
  std::unique_ptr<mod_aliases> aliases_;
  // The unimod document read from paths_ (null until a read succeeds): its
  // content does not change, so the stages after the first build from it.
  const vx_unimod_file* unimodRead_ = nullptr;
};

}  // namespace vendrax
