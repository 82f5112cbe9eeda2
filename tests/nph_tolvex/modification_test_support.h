// Shared by the tests of the modification records, mass components and
// modification groups: definitions made by hand, the public unimod document,
// and a component whose element masses are the usual monoisotopic and
// average ones.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/request_context.h"
#include "nph_tolvex/model/tolerances.h"
#include "quorlib/chemistry/vx_modification.h"
#include "quorlib/chemistry/vx_modification_list.h"
#include "quorlib/xml/vx_unimod_file.h"
#include "tests/nph_tolvex/model_test_support.h"

namespace vendrax::model_test {

// Monoisotopic residue and group masses nobody here computed: the amino-acid
// residue masses and unimod deltas every proteomics table lists.
namespace mono {
constexpr double H = 1.007825035;
constexpr double O = 15.99491463;
constexpr double Water = 18.010564684;
constexpr double C = 103.009184477;
constexpr double D = 115.026943031;
constexpr double E = 129.042593095;
constexpr double I = 113.084064015;
constexpr double K = 128.094963011;
constexpr double M = 131.040484645;
constexpr double P = 97.052763875;
constexpr double S = 87.032028435;
constexpr double T = 101.047678505;
constexpr double Oxidation = 15.994915;
constexpr double Carbamidomethyl = 57.021464;
constexpr double Phospho = 79.966331;
constexpr double PhosphoLoss = 97.976896;  // H3PO4
constexpr double Acetyl = 42.010565;
}  // namespace mono

// A component whose element masses are set by hand (no unimod document).
inline void setElementMasses(mass_component& component) {
  const double hydrogen[2] = {1.007825035, 1.00794};
  const double oxygen[2] = {15.99491463, 15.9994};
  for (int t = 0; t < 2; ++t) {
    component.masses[t].hydrogen = hydrogen[t];
    component.masses[t].oxygen = oxygen[t];
    component.masses[t].hydroxyl = hydrogen[t] + oxygen[t];
    component.fixed[t].hydrogen = toFixedPoint(hydrogen[t]);
    component.fixed[t].hydroxyl = toFixedPoint(hydrogen[t] + oxygen[t]);
  }
}

// A residue definition of the letters with the delta, computed against the
// built-in masses.
inline vx_modification residueDefinition(const std::string& title, const std::string& letters, double delta) {
  vx_modification d;
  d.setTitle(title);
  d.setModificationType(vx_modification::kResidues);
  for (char c : letters) d.addResidue(c, 0, 0);
  d.setDelta(delta, delta);
  return d;
}

inline vx_modification terminalDefinition(const std::string& title, int type, double delta) {
  vx_modification d;
  d.setTitle(title);
  d.setModificationType(type);
  d.setDelta(delta, delta);
  return d;
}

inline void setLosses(vx_modification& d, const std::vector<double>& losses, const std::vector<bool>& masters) {
  d.setNeutralLoss(losses, losses, masters);
}

// The public unimod document of the configuration folder (placed there by
// scripts/setup.sh), read once; null when it is not there.
const vx_unimod_file* publicUnimod();

#define REQUIRE_UNIMOD()                                                                    \
  if (!vendrax::model_test::publicUnimod())                                                 \
  GTEST_SKIP() << "config/unimod.xml is missing: scripts/setup.sh copies it from openms-common"

// Definitions of the public unimod document by full name.
inline vx_modification_list unimodList(const std::vector<std::string>& names) {
  vx_modification_list list;
  for (const std::string& name : names) {
    vx_modification definition;
    EXPECT_TRUE(definition.setFromUnimodByName(name, *publicUnimod())) << name;
    list.addModification(&definition);
  }
  return list;
}

inline request_context testContext() {
  request_context context;
  context.jobNumber = 7;
  return context;
}

}  // namespace vendrax::model_test
