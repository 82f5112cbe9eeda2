// Shared by the tests of the search parameters, the query qualifiers and the
// tag plausibility check: the modification groups of a search stage built
// and finished from the search form's MODS and IT_MODS fields against the
// public unimod document of the configuration folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/request_context.h"
#include "nph_tolvex/model/search_params.h"
#include "quorlib/xml/vx_quantitation_file.h"
#include "quorlib/xml/vx_unimod_file.h"
#include "tests/nph_tolvex/modification_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

namespace vendrax::model_test {

class stage_groups {
 public:
  stage_groups() {
    const std::string config = test_support::sourceDir() + "/config/";
    paths_.unimod = config + "unimod.xml";
    paths_.unimodSchema = config + "unimod_2.xsd";
    paths_.quantitation = config + "quantitation.xml";
    paths_.quantitationSchema = config + "quantitation_1.xsd";
    paths_.aliases = folder_.file("mod_aliases");
    options_.MaxVarMods = 9;
  }

  // Builds and finishes the groups of fixed and variable (comma-separated
  // full names) and the quantitation method (empty: none) for params; false
  // when a message stopped the building.
  bool build(search_params& params, const std::string& fixed, const std::string& variable,
             const std::string& method = "") {
    params.maxVarMods = 9;
    groups_ = std::make_unique<mod_group>(paths_);
    if (!groups_->build(method, fixed, variable, unimod_, quantitation_, context_, params, options_)) return false;
    groups_->finishComponents(params, context_, options_);
    groups_->computeMassConstants(params);
    return true;
  }

  const mod_group& groups() const { return *groups_; }
  mod_group& groups() { return *groups_; }
  // The documents the groups read.
  const vx_unimod_file& unimod() const { return unimod_; }
  const vx_quantitation_file& quantitation() const { return quantitation_; }

 private:
  test_support::temp_folder folder_;
  mod_group::document_paths paths_;
  vx_unimod_file unimod_;
  vx_quantitation_file quantitation_;
  request_context context_ = testContext();
  engine_options options_;
  std::unique_ptr<mod_group> groups_;
};

}  // namespace vendrax::model_test
