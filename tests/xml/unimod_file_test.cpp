// The unimod document against the public unimod database.
#include "quorlib/xml/vx_unimod_file.h"

#include <gtest/gtest.h>

#include "tests/xml/xml_test_support.h"

namespace vendrax {
namespace {

using test::allErrors;
using test::publicUnimod;
using test::temp_folder;

TEST(UnimodFile, PublicFileReadsAndValidates) {
  const vx_unimod_file& u = publicUnimod();
  ASSERT_TRUE(u.isOk()) << allErrors(*u.getErrorHandler());
  EXPECT_EQ(u.getErrorHandler()->countErrors(), 0) << allErrors(*u.getErrorHandler());
  EXPECT_EQ(u.countElements(), 39);
  EXPECT_EQ(u.getNumberOfModifications(), 1505);
  EXPECT_EQ(u.countAminoAcids(), 24);
  EXPECT_EQ(u.getNumberOfModBricks(), 55);
  EXPECT_EQ(u.validate(), "");
}

// Published monoisotopic and average deltas of well-known modifications and
// their selectable full names (visible, non-substitution groups).
TEST(UnimodFile, WellKnownModifications) {
  struct row {
    const char* title;
    double mono;
    double avge;
    std::vector<std::string> names;
  } rows[] = {
      {"Phospho", 79.966331, 79.9799, {"Phospho (ST)", "Phospho (Y)"}},
      {"Oxidation", 15.994915, 15.9994, {"Oxidation (HW)", "Oxidation (M)"}},
      {"Deamidated", 0.984016, 0.9848, {"Deamidated (NQ)"}},
      {"Carbamidomethyl", 57.021464, 57.0513, {"Carbamidomethyl (C)", "Carbamidomethyl (N-term)"}},
      {"Acetyl", 42.010565, 42.0367, {"Acetyl (K)", "Acetyl (N-term)", "Acetyl (Protein N-term)"}},
  };
  const vx_unimod_file& u = publicUnimod();
  for (const row& r : rows) {
    const umod_mod_t* mod = u.getModificationByName(r.title);
    ASSERT_NE(mod, nullptr) << r.title;
    ASSERT_NE(mod->getDelta(), nullptr);
    EXPECT_NEAR(mod->getDelta()->getMonoMass(), r.mono, 1e-6) << r.title;
    EXPECT_NEAR(mod->getDelta()->getAvgeMass(), r.avge, 1e-4) << r.title;
    EXPECT_EQ(mod->listFullNames(1), r.names) << r.title;
    for (const std::string& name : r.names) {
      EXPECT_EQ(u.getModificationIndexByFullName(name), u.getModificationIndexByName(r.title));
    }
  }
  // Case matters in the full name; the title alone is found in any case.
  EXPECT_EQ(u.getModificationIndexByFullName("phospho (ST)"), -1);
  EXPECT_GE(u.getModificationIndexByName("PHOSPHO"), 0);
  EXPECT_EQ(u.getModificationIndexByName(""), -1);
  // The residues of a merged group stand in file order for the lookup.
  const umod_mod_t* phospho = u.getModificationByName("Phospho");
  EXPECT_EQ(phospho->findSpecGroupByFullName("Phospho (TS)"), 1);
  EXPECT_EQ(phospho->findSpecGroupByFullName("Phospho (ST)"), -1);
  EXPECT_EQ(phospho->findSpecGroupByFullName("Phospho (Y)"), 2);
}

TEST(UnimodFile, NavigatesKnownRecords) {
  const vx_unimod_file& u = publicUnimod();
  const umod_elem_t* h = u.getElementByName("h");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->getMonoMassText(), "1.007825035");
  EXPECT_EQ(h->getAvgeMassText(), "1.00794");
  const umod_aa_t* g = u.getAminoAcidByName("G");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->getThreeLetter(), "Gly");
  EXPECT_NEAR(g->getMonoMass(), 57.021464, 1e-6);
  const umod_mod_t* mod = u.getModificationByName("Phospho");
  EXPECT_EQ(mod->getRecordId(), "21");
  EXPECT_EQ(mod->getSpecificity(8)->getSite(), "S");
  EXPECT_EQ(mod->getSpecificity(8)->countNeutralLosses(), 2);
  EXPECT_TRUE(mod->getSpecificity(0)->getHidden());
  EXPECT_EQ(u.getModificationByName("no such modification"), nullptr);
}

TEST(UnimodFile, RoundTripKeepsEverything) {
  temp_folder dir;
  vx_unimod_file copy(publicUnimod());
  EXPECT_EQ(copy.getErrorHandler()->countErrors(), 0);
  const std::string original = copy.getXmlString();
  ASSERT_FALSE(original.empty()) << allErrors(*copy.getErrorHandler());
  copy.setFileName(dir.file("unimod.xml"));
  ASSERT_TRUE(copy.saveToFile()) << allErrors(*copy.getErrorHandler());

  vx_unimod_file back(dir.file("unimod.xml"), test::unimodSchema(), nullptr);
  ASSERT_TRUE(back.isOk()) << allErrors(*back.getErrorHandler());
  EXPECT_EQ(back.countModifications(), 1505);
  EXPECT_EQ(back.getXmlString(), original);
  EXPECT_NEAR(back.getModificationByName("Oxidation")->getDelta()->getMonoMass(), 15.994915, 1e-9);
  EXPECT_NE(test::readAll(dir.file("unimod.xml")).find("record_id=\"21\""), std::string::npos);
}

TEST(UnimodFile, InvalidDocumentNeverReplacesTheFile) {
  temp_folder dir;
  const std::string path = dir.write("unimod.xml", "good old content");
  vx_unimod_file u;
  u.setFileName(path);
  u.setSchemaFileName(test::unimodSchema());
  umod_mod_t mod;  // no title, no specificity, no delta: breaks the schema
  u.addModification(mod);
  EXPECT_FALSE(u.saveToFile());
  EXPECT_EQ(u.getErrorHandler()->lastErrorNumber(), 5377);
  EXPECT_EQ(u.lastErrorText(), "Failed to save unimod xml file: " + path);
  EXPECT_EQ(test::readAll(path), "good old content");
  EXPECT_NE(u.validate(), "");
}

TEST(UnimodFile, MissingSectionFailsFileReadButNotTextRead) {
  temp_folder dir;
  const std::string text = std::string("<?xml version=\"1.0\"?>\n<umod:unimod xmlns:umod=\"") +
                           kUnimodNamespace +
                           "\" majorVersion=\"2\" minorVersion=\"0\">"
                           "<umod:elements><umod:elem title=\"H\" full_name=\"Hydrogen\" "
                           "avge_mass=\"1.00794\" mono_mass=\"1.007825035\"/></umod:elements>"
                           "<umod:modifications/><umod:amino_acids/></umod:unimod>";
  const std::string path = dir.write("short.xml", text);
  vx_unimod_file u;
  u.setFileName(path);
  u.setSchemaFileName(test::unimodSchema());
  EXPECT_FALSE(u.readFile());
  EXPECT_FALSE(u.isOk());
  EXPECT_EQ(u.getErrorHandler()->lastErrorNumber(), 5376);

  vx_unimod_file t;
  EXPECT_TRUE(t.readFromXmlString(text)) << allErrors(*t.getErrorHandler());
  EXPECT_EQ(t.countElements(), 1);
  EXPECT_EQ(t.getElementByNumber(0)->getMonoMassText(), "1.007825035");
}

TEST(UnimodFile, ListOperations) {
  vx_unimod_file u;
  umod_elem_t e;
  for (const char* title : {"H", "C", "N"}) {
    e.setTitle(title);
    u.addElement(e);
  }
  e.setTitle("O");
  EXPECT_FALSE(u.replaceElementByNumber(-1, e));
  EXPECT_FALSE(u.replaceElementByNumber(3, e));
  EXPECT_TRUE(u.replaceElementByNumber(1, *u.getElementByNumber(1)));
  EXPECT_TRUE(u.replaceElementByName("c", e));
  EXPECT_EQ(u.getElementByNumber(1)->getTitle(), "O");
  EXPECT_TRUE(u.deleteElementByName("h"));
  EXPECT_FALSE(u.deleteElementByNumber(2));
  EXPECT_EQ(u.countElements(), 2);
  EXPECT_EQ(u.getElementByNumber(0)->getTitle(), "O");
  EXPECT_EQ(u.getElementByNumber(2), nullptr);
  EXPECT_EQ(u.getModificationByNumber(-1), nullptr);

  // Copies carry no error entries.
  u.getErrorHandler()->addError(2050);
  vx_unimod_file copy(u);
  EXPECT_EQ(copy.getErrorHandler()->countErrors(), 0);
  EXPECT_EQ(copy.countElements(), 2);
}

TEST(UnimodFile, XmlStringHoldsOnlyNonEmptySections) {
  vx_unimod_file u(publicUnimod());
  u.clearModifications();
  u.clearModBricks();
  const std::string text = u.getXmlString();
  EXPECT_NE(text.find("<umod:elements>"), std::string::npos);
  EXPECT_NE(text.find("<umod:amino_acids>"), std::string::npos);
  EXPECT_EQ(text.find("umod:modifications"), std::string::npos);
  EXPECT_EQ(text.find("umod:mod_bricks"), std::string::npos);
  EXPECT_NE(text.find(std::string(kUnimodNamespace) + " unimod_2.xsd"), std::string::npos);
}

TEST(UnimodFile, MassesFromElements) {
  vx_unimod_file u(publicUnimod());
  umod_elem_t heavy = *u.getElementByName("C");
  heavy.setMonoMass("13.00335483");
  ASSERT_TRUE(u.replaceElementByName("C", heavy));
  u.replaceMassesFromElements();
  // Glycine is C2 H3 N O: two carbons grow by the 13C shift each.
  const double shift = 2 * (13.00335483 - 12);
  EXPECT_NEAR(u.getAminoAcidByName("G")->getMonoMass(), 57.021464 + shift, 1e-5);
  // Acetyl is H2 C2 O.
  EXPECT_NEAR(u.getModificationByName("Acetyl")->getDelta()->getMonoMass(), 42.010565 + shift,
              1e-5);

  // A symbol missing from the element table counts as mass 0.
  umod_aa_t aa;
  umod_elem_ref_t ref;
  ref.setSymbol("Xx");
  ref.setNumber(3);
  aa.addElement(ref);
  ref.setSymbol("H");
  ref.setNumber(2);
  aa.addElement(ref);
  aa.setMonoMass(1);
  aa.setTitle("Z");
  u.addAminoAcid(aa);
  u.replaceMassesFromElements();
  EXPECT_NEAR(u.getAminoAcidByName("Z")->getMonoMass(), 2 * 1.007825035, 1e-9);
}

}  // namespace
}  // namespace vendrax
