/*
 * Builds the matcher's inputs in steps that depend on each other: masses and parameters first,
 * then modifications, then the block from the queries added by that time, and last the context
 * set-up. The steps share the object's members, and the block and set-up hold pointers to them, so
 * the object must stay in place while a context uses them.
 */
#include "tests/nph_tolvex/engine/candidate_search.h"

#include "tests/nph_tolvex/engine/candidate_block_support.h"
#include "tests/nph_tolvex/engine/engine_test_support.h"

namespace vendrax::test {

bool candidate_search::setMasses(double peptideTolerance) {
  if (!model_test::publicUnimod()) return false;
  bool applied = false;
  if (!component_.setMasses(*model_test::publicUnimod(), copy_, applied, "", nullptr, context_)) return false;
  params_.maxVarMods = 9;
  params_.peptideTolerance = peptideTolerance;
  params_.peptideToleranceUnit = kToleranceDa;
  params_.fragmentTolerance = kFragmentTolerance;
  params_.fragmentToleranceUnit = kToleranceDa;
  params_.fragRules.push_back(trapRules());
  params_.ionTables.emplace_back();
  // Built from the rules just added, so rules and ion tables stay paired by index.
  params_.ionTables.back().buildOrder(params_.fragRules.back(), false);
  return true;
}

// Needs a setMasses that returned true, because the unimod file is dereferenced here unchecked.
void candidate_search::modifications(const std::vector<std::string>& fixed, const std::vector<std::string>& variable,
                                     bool errorTolerant) {
  const auto& unimod = *model_test::publicUnimod();
  params_.singlePassErrorTolerant = errorTolerant;
  const vx_modification_list f = model_test::unimodList(fixed);
  component_.addFixedModifications(unimod, f, {}, context_);
  const vx_modification_list v = model_test::unimodList(variable);
  component_.addVariableModifications(unimod, v, std::vector<bool>(variable.size(), false), false, params_,
                                      context_);
  if (errorTolerant) component_.addErrorTolerantModifications(unimod, params_, context_);
  component_.applyFixedToMasses(params_);
  component_.finishErrorTolerant(params_, context_, options_);
  component_.finishVariable(params_, context_);
  component_.computeMassConstants(0);
}

// The shared preparation leaves the length and modification limits to its caller, so they are set
// after it. The stage reaches the block through its pointer to the plan.
void candidate_search::prepareBlock(int stage) {
  prepareCandidateBlock({queries_, params_, kinds_, statistics_, logScores_}, component_, kFragmentTolerance, kC13,
                        block_);
  block_.minPeptideLength = 3;
  block_.maxVarMods = 5;
  plan_.stage = stage;
}

context_setup candidate_search::setupFor(compressed_database& db) {
  context_setup s;
  s.massComponent = &component_;
  s.block = &block_;
  // Taking the arguments also resets the database's shared counter to -1.
  s.iterator = db.args();
  s.results.plan = &plan_;
  s.results.queryCount = queries_.countQueries();
  return s;
}

}  // namespace vendrax::test
