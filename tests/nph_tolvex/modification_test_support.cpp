/*
 * Loads the unimod document on the first call and gives that result to later calls; a null is kept
 * too, so a document added during the run goes unnoticed.
 */
#include "tests/nph_tolvex/modification_test_support.h"

#include <fstream>
#include "tests/support/build_paths.h"

namespace vendrax::model_test {

const vx_unimod_file* publicUnimod() {
  static const vx_unimod_file* unimod = []() -> const vx_unimod_file* {
    const std::string config = test_support::sourceDir() + "/config/";
    if (!std::ifstream(config + "unimod.xml")) return nullptr;
    // Not deleted, so the pointer stays valid until the process ends.
    auto* file = new vx_unimod_file(config + "unimod.xml", config + "unimod_2.xsd", nullptr);
    EXPECT_TRUE(file->isOk()) << file->lastErrorText();
    return file;
  }();
  return unimod;
}

}  // namespace vendrax::model_test
