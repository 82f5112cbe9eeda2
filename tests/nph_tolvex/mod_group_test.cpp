// The modification groups: realistic search forms, quantitation methods
// (the shipped ones and small hand-made ones), the alias table, the
// error-tolerant stage, and every check that ends the building.
#include "nph_tolvex/model/mod_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/bridge/mod_aliases.h"
#include "common/messages/error_numbers.h"
#include "nph_tolvex/model/block_query_windows.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/search_params.h"
#include "quorlib/xml/vx_quantitation_file.h"
#include "tests/nph_tolvex/modification_test_support.h"
#include "tests/support/string_false_positives.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

namespace vendrax {
namespace {

namespace mono = model_test::mono;

// Paths resolve against the source directory, so the tests run on the shipped configuration
// documents. A change to a shipped method or modification can therefore change the expected values
// below.
std::string sourcePath(const std::string& name) { return test_support::sourceDir() + "/config/" + name; }

// A quantitation document of the given methods.
std::string quantitationDocument(const std::string& methods) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<quantitation xmlns=\"") + kQuantitationNamespace +
         "\" majorVersion=\"1\" minorVersion=\"0\">\n" + methods + "</quantitation>\n";
}

// The name and the modification go into the XML unescaped, so neither may contain characters such
// as & or <. The component holds a single exclusive group with a single modification.
std::string exclusiveComponent(const std::string& name, const std::string& mod) {
  return "<component name=\"" + name + "\"><modifications mode=\"exclusive\"><mod_file>" + mod +
         "</mod_file></modifications></component>";
}

// Replaces N by 15N for the whole component, so a residue gains 0.997035 for each nitrogen it
// holds. It has no modification group, which makes it the counterpart of exclusiveComponent in the
// tests that mix the two kinds.
std::string isotopeComponent(const std::string& name) {
  return "<component name=\"" + name + "\"><isotope><old>N</old><new>15N</new></isotope></component>";
}

// Fixture that owns everything a building needs, with the shipped documents as the default input.
// Tests change paths_, params_, options_ or context_ first and then call build or buildAndFinish;
// the errors given on the way collect in reports_, in order, until a test clears them.
class ModGroupTest : public model_test::ReportingTest {
 protected:
  // The base class is set up first. The alias path names a file in the temporary folder that does
  // not exist until a test writes it, so by default names are not translated. The ordinary limit
  // of 9 variable modifications is set in both params_ and options_, and the error-tolerant limit
  // is 2.
  void SetUp() override {
    ReportingTest::SetUp();
    REQUIRE_UNIMOD();
    paths_.unimod = sourcePath("unimod.xml");
    paths_.unimodSchema = sourcePath("unimod_2.xsd");
    paths_.quantitation = sourcePath("quantitation.xml");
    paths_.quantitationSchema = sourcePath("quantitation_1.xsd");
    paths_.aliases = folder_ + "/mod_aliases";
    params_.maxVarMods = 9;
    params_.maxErrorTolerantVarMods = 2;
    options_.MaxVarMods = 9;
  }

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next build reads it.
  void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // Redirects paths_ to a small document in the temporary folder. The groups get their paths when
  // they are constructed, so this has to come before build.
  void useMethods(const std::string& methods) {
    paths_.quantitation = folder_ + "/quantitation.xml";
    writeFile(paths_.quantitation, quantitationDocument(methods));
  }

  // Makes new groups on each call but passes the fixture's own unimod_ and quantitationFile_,
  // which outlive them. References into the previous groups' components are dead after this call.
  // A test that needs the same groups again calls group_->build directly.
  bool build(const std::string& quantitation, const std::string& fixed, const std::string& variable) {
    group_ = std::make_unique<mod_group>(paths_);
    return group_->build(quantitation, fixed, variable, unimod_, quantitationFile_, context_, params_, options_);
  }
  // Finishing is a separate step that is taken only after a successful building. The record lists,
  // masses and index tables of the components are checked after this step, while tests of refusals
  // stop at build.
  bool buildAndFinish(const std::string& quantitation, const std::string& fixed, const std::string& variable) {
    if (!build(quantitation, fixed, variable)) return false;
    group_->finishComponents(params_, context_, options_);
    return true;
  }

  // Keeps the order of the list, so the comparisons below check the numbering of the modifications
  // as well as which ones are present.
  static std::vector<std::string> titles(const modification_list& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m->title);
    return out;
  }

  // Members are initialised in the order of their declaration, and folder_ is taken from
  // testFolder_, so this one has to stay first.
  const test_support::temp_folder testFolder_{"mod_group"};
  const std::string folder_ = testFolder_.path();
  mod_group::document_paths paths_;
  std::unique_ptr<mod_group> group_;
  vx_unimod_file unimod_;
  vx_quantitation_file quantitationFile_;
  request_context context_ = model_test::testContext();
  search_params params_;
  engine_options options_;
};

TEST_F(ModGroupTest, ARealisticSearchForm) {
  ASSERT_TRUE(buildAndFinish("", "Carbamidomethyl (C)", "Oxidation (M),Phospho (ST),Acetyl (Protein N-term)"));
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(group_->unimodLoaded);
  EXPECT_FALSE(group_->quantitationInUse);
  ASSERT_EQ(group_->countComponents(), 1);
  const mass_component& c = group_->component(0);
  EXPECT_EQ(titles(c.fixedRecords), std::vector<std::string>{"Carbamidomethyl (C)"});
  EXPECT_EQ(titles(c.variableRecords),
            (std::vector<std::string>{"Oxidation (M)", "Phospho (ST)", "Acetyl (Protein N-term)"}));
  // The protein N-terminal acetylation is a variable record but not a residue one, so this list is
  // one shorter than variableRecords.
  EXPECT_EQ(titles(c.residueVariableRecords), (std::vector<std::string>{"Oxidation (M)", "Phospho (ST)"}));
  EXPECT_EQ(c.countTerminalCombinations(), 1);
  EXPECT_NEAR(c.residueMass[0]['C' - 'A'], mono::C + mono::Carbamidomethyl, 1e-5);
  EXPECT_EQ(c.countErrorTolerant(), 0);
  // The name list holds just the variable modifications here and counts from 0: Oxidation (M) is
  // 0, Phospho (ST) is 1 and the acetylation is 2. The fixed Carbamidomethyl (C) is not in it and
  // gives -1.
  EXPECT_EQ(group_->countModNames(), 3);
  EXPECT_EQ(group_->indexOfModName("Phospho (ST)"), 1);
  EXPECT_EQ(group_->indexOfModName("Carbamidomethyl (C)"), -1);
  // The reference holds the same modifications in the same numbering.
  ASSERT_NE(group_->referenceComponent(), nullptr);
  EXPECT_EQ(titles(group_->referenceComponent()->variableRecords), titles(c.variableRecords));
  // Unlike the name list, indexMap is read from 1 here: entries 1 to 3 stand for the three
  // variable modifications. They map to themselves because the component and the reference list
  // the same modifications in the same order.
  EXPECT_EQ(c.indexMap[1], 1);
  EXPECT_EQ(c.indexMap[3], 3);

  // The later steps run in this order on finished components: constants, then preparation for the
  // block's peptide lengths, then the mass limits. The reference c points into the group, so it
  // sees what these steps fill in.
  group_->computeMassConstants(params_);
  block_query_windows block;
  block.shortestPeptide = 5;
  block.longestPeptide = 20;
  group_->prepareComponents(params_, block);
  EXPECT_EQ(group_->setMassLimits(params_, block), 0);
  EXPECT_FALSE(c.firstQuery.empty());
  EXPECT_EQ(c.massConstants[kConstH], c.fixed[0].hydrogen);

  // Resetting removes the components, so c must not be used from here on. The reference component
  // and the name list go with them.
  group_->reset();
  EXPECT_EQ(group_->countComponents(), 0);
  EXPECT_EQ(group_->referenceComponent(), nullptr);
  EXPECT_EQ(group_->countModNames(), 0);
}

// Each exclusive component searches its own labels as fixed modifications, after those of the
// form. The light component has no label, so its K keeps the plain mass, while the heavy one adds
// 8.014199 to K and 10.008269 to R.
TEST_F(ModGroupTest, AnExclusivePairOfTheShippedSilacMethod) {
  ASSERT_TRUE(buildAndFinish("SILAC K+8 R+10", "Carbamidomethyl (C)", "Oxidation (M)"));
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(group_->quantitationInUse);
  EXPECT_TRUE(params_.quantitation);
  EXPECT_TRUE(group_->exclusiveGroupsPresent);
  EXPECT_TRUE(group_->constrainSearch);
  ASSERT_EQ(group_->countComponents(), 2);
  const mass_component& light = group_->component(0);
  const mass_component& heavy = group_->component(1);
  EXPECT_EQ(light.name, "light");
  EXPECT_EQ(heavy.name, "heavy");
  EXPECT_EQ(titles(light.fixedRecords), std::vector<std::string>{"Carbamidomethyl (C)"});
  EXPECT_EQ(titles(heavy.fixedRecords), (std::vector<std::string>{"Carbamidomethyl (C)", "Label:13C(6)15N(2) (K)",
                                                                  "Label:13C(6)15N(4) (R)"}));
  EXPECT_NEAR(light.residueMass[0]['K' - 'A'], mono::K, 1e-5);
  EXPECT_NEAR(heavy.residueMass[0]['K' - 'A'], mono::K + 8.014199, 1e-5);
  EXPECT_NEAR(heavy.residueMass[0]['R' - 'A'] - light.residueMass[0]['R' - 'A'], 10.008269, 1e-5);
  // These tables are indexed by the residue letter itself, whereas residueMass is indexed by the
  // letter less 'A'. A residue without a label holds -1, as K does in the light component.
  EXPECT_EQ(heavy.ownExclusiveResidueIndex['K'], 1);
  EXPECT_EQ(heavy.ownExclusiveResidueIndex['R'], 2);
  EXPECT_EQ(light.exclusiveResidueIndex['K'], -1);

  // The reference searches the labels as variable modifications.
  const mass_component& reference = *group_->referenceComponent();
  EXPECT_EQ(titles(reference.variableRecords),
            (std::vector<std::string>{"Oxidation (M)", "Label:13C(6)15N(2) (K)", "Label:13C(6)15N(4) (R)"}));
  // The index is the label's place among the reference's variable modifications, counted from 1.
  // Oxidation (M) is 1, so the K label is 2 and the R label is 3. The name list counts from 0,
  // which is why the same R label is 2 there.
  EXPECT_EQ(heavy.exclusiveResidueIndex['K'], 2);
  EXPECT_EQ(heavy.exclusiveResidueIndex['R'], 3);
  EXPECT_EQ(heavy.indexMap[1], 1);
  EXPECT_EQ(group_->indexOfModName("Label:13C(6)15N(4) (R)"), 2);
}

// With the switch on and no method named, the method comes from the switch. The switch stays on
// for the second build, where a method named in the form conflicts with it and ends the building.
TEST_F(ModGroupTest, TheIcatSwitchSelectsTheIcatMethod) {
  context_.icat = true;
  ASSERT_TRUE(build("", "", "Oxidation (M)"));
  EXPECT_EQ(group_->methodName, "ICAT");
  EXPECT_EQ(group_->countComponents(), 2);

  EXPECT_FALSE(build("SILAC K+8 R+10", "", ""));
  ASSERT_EQ(numbers(), std::vector<int>{ERR_CONFLICT_ICAT_QMETHOD});
  EXPECT_EQ(reports_[0].text, "Both ICAT=ON and QUANTITATION=SILAC K+8 R+10 form fields are submitted");
}

// A reporter method has no labels that differ between components, so one component is enough. The
// method's modifications come before the form's in both the fixed and the variable list.
TEST_F(ModGroupTest, ReporterMethodsShareOneComponent) {
  ASSERT_TRUE(buildAndFinish("iTRAQ 4plex", "Carbamidomethyl (C)", "Oxidation (M)"));
  EXPECT_TRUE(reports_.empty());
  ASSERT_EQ(group_->countComponents(), 1);
  const mass_component& c = group_->component(0);
  EXPECT_EQ(titles(c.fixedRecords),
            (std::vector<std::string>{"iTRAQ4plex (K)", "iTRAQ4plex (N-term)", "Carbamidomethyl (C)"}));
  EXPECT_EQ(titles(c.variableRecords), (std::vector<std::string>{"iTRAQ4plex (Y)", "Oxidation (M)"}));
  // The N-terminal mass includes the hydrogen of the unmodified terminus, so the expected value is
  // that hydrogen plus the label's 144.102063.
  EXPECT_NEAR(c.terminalRecords[0]->nterm.mass[0], mono::H + 144.102063, 1e-5);
}

// Both methods hold the same three exclusive components and differ only in constrain_search.
// Constrained, each becomes a component of its own; unconstrained, they fold into one component
// that has the three labels as variable modifications and nothing fixed.
TEST_F(ModGroupTest, ConstrainSearchDecidesTheComponentCount) {
  const std::string components = exclusiveComponent("a", "Dimethyl (K)") +
                                 exclusiveComponent("b", "Dimethyl:2H(4) (K)") +
                                 exclusiveComponent("c", "Label:13C(6)15N(2) (K)");
  useMethods("<method name=\"on\" constrain_search=\"true\">" + components + "</method>" +
             "<method name=\"off\" constrain_search=\"false\">" + components + "</method>");
  ASSERT_TRUE(buildAndFinish("on", "", ""));
  EXPECT_EQ(group_->countComponents(), 3);
  EXPECT_EQ(group_->component(2).name, "c");
  EXPECT_EQ(group_->referenceComponent()->countVariable(), 3);

  ASSERT_TRUE(buildAndFinish("off", "", ""));
  ASSERT_EQ(group_->countComponents(), 1);
  EXPECT_EQ(group_->component(0).countVariable(), 3);  // the exclusive ones as variable
  EXPECT_EQ(group_->component(0).countFixed(), 0);
  EXPECT_TRUE(reports_.empty());
}

// Isotope components stay separate even with constrain_search off, because a changed element
// shifts the residue masses themselves and cannot be searched as a variable modification. The
// limit is tested on both sides: 16 components pass, and the same 16 with one more are refused.
TEST_F(ModGroupTest, IsotopeComponents) {
  std::string sixteen;
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 16; ++i) sixteen += isotopeComponent("c" + std::to_string(i));
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
  useMethods("<method name=\"15N\" constrain_search=\"false\">" + isotopeComponent("light") +
             isotopeComponent("heavy") + "</method><method name=\"17\">" + sixteen + isotopeComponent("x") +
             "</method><method name=\"16\">" + sixteen + "</method>");
  ASSERT_TRUE(buildAndFinish("15N", "", "Oxidation (M)"));
  EXPECT_TRUE(group_->isotopesPresent);
  ASSERT_EQ(group_->countComponents(), 2);
  // Glycine C2H3NO with 15N.
  EXPECT_NEAR(group_->component(1).residueMass[0]['G' - 'A'], 57.021464 + 0.997035, 1e-5);

  ASSERT_TRUE(build("16", "", ""));
  EXPECT_EQ(group_->countComponents(), 16);
  EXPECT_FALSE(build("17", "", ""));
  ASSERT_EQ(numbers(), std::vector<int>{ERR_TOO_MANY_MASS_COMBINATIONS});
  EXPECT_EQ(reports_[0].text, "Too many mass combinations. Only 16 is allowed.");
}

// Each request ends the building with its message.
TEST_F(ModGroupTest, RequestsThatCannotBeSearched) {
  // The methods share one document, and each row below picks one by name. Most break a single rule
  // so that exactly one message is given. The method "labels conflict" is sound by itself and
  // fails only through the fixed modification that the form adds to it.
  useMethods("<method name=\"outside\"><modifications mode=\"exclusive\"><mod_file>Dimethyl (K)</mod_file>"
             "</modifications>" + exclusiveComponent("a", "Dimethyl (K)") + "</method>"
             "<method name=\"fixed in component\"><component name=\"a\"><modifications mode=\"fixed\">"
             "<mod_file>Dimethyl (K)</mod_file></modifications></component></method>"
             "<method name=\"mixed\">" + exclusiveComponent("a", "Dimethyl (K)") + isotopeComponent("b") + "</method>"
             "<method name=\"isotopes and plain\">" + isotopeComponent("a") + "<component name=\"b\"/></method>"
             "<method name=\"exclusive and plain\">" + exclusiveComponent("a", "Dimethyl (K)") +
             "<component name=\"b\"/></method>"
             "<method name=\"twice\"><modifications mode=\"variable\"><mod_file>Oxidation (M)</mod_file>"
             "<mod_file>Oxidation (M)</mod_file></modifications></method>"
             "<method name=\"labels conflict\">" + exclusiveComponent("a", "Dimethyl (K)") +
             exclusiveComponent("b", "Dimethyl:2H(4) (K)") + "</method>");
  // The first three fields are the arguments of build. An empty method name means no quantitation,
  // so those rows test the form fields alone.
  const struct {
    const char* quantitation;
    const char* fixed;
    const char* variable;
    int number;
    const char* text;
  } rows[] = {
      {"", "Carbamidomethyl (C),Carbamidomethyl (C)", "", ERR_DUPLICATE_MODNAME_FORM,
       "Duplicate modification name Carbamidomethyl (C) submitted by html-form"},
      {"", "Oxidation (M)", "Oxidation (M)", ERR_DUPLICATE_MOD,
       "Same modification Oxidation (M) is used both in fixed and variable groups"},
      // The blanks after a list's commas are not part of its names.
      {"", "", "Oxidation (M), Phospho (ST), Phospho (XY)", ERR_NO_SUCH_MOD,
       "Sorry, the modification 'Phospho (XY)' is not available"},
      {"", "Carbamidomethyl (C),Propionamide (C)", "", ERR_SPECIFICITIES_CONFLICT,
       "Specificities conflict between modifications 'Carbamidomethyl (C)' and 'Propionamide (C)'"},
      {"no such method", "", "", ERR_NO_SUCH_QMETHOD, "Cannot find quantitation method no such method"},
      {"outside", "", "", ERR_EXCLUSIVEGROUP_IN_METHOD,
       "Exclusive modification groups are not allowed outside of a component"},
      {"fixed in component", "", "", ERR_FIXEDGROUP_IN_COMPONENT,
       "Fixed modification groups are not allowed on a component-level"},
      {"mixed", "", "", ERR_ISOTOPES_MODS_MIXED,
       "Modification groups and isotopes are mixed together in quantitation method 'mixed'"},
      {"isotopes and plain", "", "", ERR_ISOTOPES_EMPTY_MIXED,
       "Components with isotopes and components without are mixed together in quantitation method 'isotopes and plain'"},
      {"exclusive and plain", "", "", ERR_MODS_EMPTY_MIXED,
       "Components with exclusive modifications and components without are mixed together in quantitation method "
       "'exclusive and plain'"},
      {"twice", "", "", ERR_DUPLICATE_MODNAME_METHOD, "The same modification name Oxidation (M) is used twice"},
      {"labels conflict", "Acetyl (K)", "", ERR_SPECIFICITIES_CONFLICT,
       "Specificities conflict between modifications 'Dimethyl (K)' and 'Acetyl (K)'"},
      {"labels conflict", "Dimethyl (K)", "", ERR_DUPLICATE_MOD,
       "Same modification Dimethyl (K) is used both in fixed and variable groups"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    // Reports pile up across builds, so they are cleared for each row. The check of the numbers
    // then proves that the building stopped at its first error, and it guards the read of
    // reports_[0].
    reports_.clear();
    EXPECT_FALSE(build(r.quantitation, r.fixed, r.variable));
    ASSERT_EQ(numbers(), std::vector<int>{r.number});
    EXPECT_EQ(reports_[0].text, r.text);
  }
}

// A name that names nothing is first offered to the context's refusal of
// names the command line read otherwise, with its field: when that refuses
// it, the field's own refusal is not given; when it does not, it is.
TEST_F(ModGroupTest, UnknownNamesGoFirstToTheCommandLineRefusal) {
  // Each row holds one unknown name. Known names beside it, such as Oxidation (M), must not be
  // offered, so the expected list has a single entry made of the form field and the name.
  const struct {
    const char* quantitation;
    const char* fixed;
    const char* variable;
    const char* offered;  // field: name
    int ownNumber;
  } rows[] = {
      {"", "", "Oxidation (M),BEMAD ST (S)", "IT_MODS: BEMAD ST (S)", ERR_NO_SUCH_MOD},
      {"", "BEMAD C (C)", "Oxidation (M)", "MODS: BEMAD C (C)", ERR_NO_SUCH_MOD},
      {"SILAC K+6", "", "", "QUANTITATION: SILAC K+6", ERR_NO_SUCH_QMETHOD},
  };
  for (const auto& r : rows) {
    for (const bool refuses : {true, false}) {
      SCOPED_TRACE(std::string(r.offered) + (refuses ? " refused" : " not refused"));
      std::vector<std::string> offered;
      // The callback notes what it is offered and answers as the row demands. The building fails
      // either way; the answer decides only whether the field's own error is reported as well.
      context_.refuseNameReadOtherwise = [&](const char* field, const std::string& name, const std::string&) {
        offered.push_back(std::string(field) + ": " + name);
        return refuses;
      };
      reports_.clear();
      EXPECT_FALSE(build(r.quantitation, r.fixed, r.variable));
      EXPECT_EQ(offered, std::vector<std::string>{r.offered});
      EXPECT_EQ(numbers(), refuses ? std::vector<int>{} : std::vector<int>{r.ownNumber});
    }
  }
  // The callback captures variables of the loop body by reference, so it is taken out of the
  // context once they are gone.
  context_.refuseNameReadOtherwise = nullptr;
}

// These reports are warnings: the building goes on and succeeds. The moved modifications follow
// the form's own variable ones in their original order, so Oxidation (M) is 0, Phospho (ST) is 1
// and the acetylation is 2.
TEST_F(ModGroupTest, FixedModificationsThatCanOnlyBeVariable) {
  ASSERT_TRUE(buildAndFinish("", "Phospho (ST),Acetyl (Protein N-term),Carbamidomethyl (C)", "Oxidation (M)"));
  EXPECT_EQ(numbers(), (std::vector<int>{ERR_MOD_CAN_ONLY_BE_VAR, ERR_MOD_CAN_ONLY_BE_VAR}));
  EXPECT_EQ(reports_[0].text, "'Phospho (ST)' can only be used as a variable modification; setting it to variable");
  const mass_component& c = group_->component(0);
  EXPECT_EQ(titles(c.fixedRecords), std::vector<std::string>{"Carbamidomethyl (C)"});
  EXPECT_EQ(titles(c.variableRecords),
            (std::vector<std::string>{"Oxidation (M)", "Phospho (ST)", "Acetyl (Protein N-term)"}));
  EXPECT_EQ(group_->indexOfModName("Acetyl (Protein N-term)"), 2);
}

TEST_F(ModGroupTest, MethodChecksOfTheExclusiveDefinitions) {
  // Exclusive modifications are searched as fixed ones within their component, so they have to
  // meet the demands on fixed modifications: no multiple neutral losses and no specificity that
  // can only be variable.
  useMethods("<method name=\"one\">" + exclusiveComponent("a", "Phospho (ST)") + "</method>"
             "<method name=\"terminal\">" + exclusiveComponent("a", "Acetyl (Protein N-term)") +
             exclusiveComponent("b", "Dimethyl (N-term)") + "</method>");
  EXPECT_FALSE(build("one", "", ""));
  // One component: warned, then its label with two losses is refused.
  EXPECT_EQ(numbers(), (std::vector<int>{ERR_SINGLE_EXCLUSIVE_GROUP, ERR_MULTIPLE_NL_NOT_ALLOWED}));
  EXPECT_EQ(reports_[1].text, "Multiple neutral losses are not allowed for fixed mod 'Phospho (ST)'");
  reports_.clear();
  EXPECT_FALSE(build("terminal", "", ""));
  ASSERT_EQ(numbers(), std::vector<int>{ERR_MODTYPE_NOT_ALLOWED});
  EXPECT_EQ(reports_[0].text, "Modification 'Acetyl (Protein N-term)' can only be variable because of its specificity.");
  reports_.clear();
  // The ICAT method is in the shipped document, not in the small one written above, so the path is
  // set back first.
  paths_.quantitation = sourcePath("quantitation.xml");
  context_.icat = true;  // the ICAT label on C against a fixed one on C
  EXPECT_FALSE(build("", "Carbamidomethyl (C)", ""));
  EXPECT_EQ(numbers(), std::vector<int>{ERR_SPECIFICITIES_CONFLICT});
}

// A file that cannot be opened and one that opens but does not fit the schema have different error
// numbers. The first message gives the system's reason, the second names both the document and its
// schema.
TEST_F(ModGroupTest, DocumentsThatCannotBeRead) {
  paths_.quantitation = folder_ + "/missing.xml";
  EXPECT_FALSE(build("ICAT", "", ""));
  ASSERT_EQ(numbers(), std::vector<int>{ERR_QUANTITATIONXML_UNREADABLE});
  EXPECT_EQ(reports_[0].text, "The quantitation file " + paths_.quantitation + " cannot be read: No such file or directory");
  reports_.clear();
  // One that is read and is not valid is named with its schema.
  writeFile(folder_ + "/broken.xml", "<?xml version=\"1.0\"?>\n<not_quantitation/>\n");
  paths_.quantitation = folder_ + "/broken.xml";
  EXPECT_FALSE(build("ICAT", "", ""));
  ASSERT_EQ(numbers(), std::vector<int>{ERR_CANNOT_LOAD_QUANTITATIONXML});
  EXPECT_EQ(reports_[0].text, "Error while loading quantitation file '" + paths_.quantitation + "' with schema file '" +
                                  paths_.quantitationSchema + "'");
  reports_.clear();
  // A unimod file that cannot be opened is named with why.
  paths_.unimod = folder_ + "/missing.xml";
  EXPECT_FALSE(build("", "", ""));
  ASSERT_EQ(numbers(), std::vector<int>{ERR_UNIMODXML_UNREADABLE});
  EXPECT_EQ(reports_[0].text, "The unimod file " + paths_.unimod + " cannot be read: No such file or directory");
  EXPECT_FALSE(group_->unimodLoaded);
}

TEST_F(ModGroupTest, QuantitationIsNotForErrorTolerantSearches) {
  params_.twoPassErrorTolerant = true;
  EXPECT_FALSE(build("SILAC K+8 R+10", "", ""));
  ASSERT_EQ(numbers(), std::vector<int>{ERR_CONFLICT_ETSEARCH_QMETHOD});
  EXPECT_EQ(reports_[0].text, "Error-tolerant search is not allowed with a quantitation method ('SILAC K+8 R+10')");
  reports_.clear();
  EXPECT_TRUE(build("None", "", ""));  // "none" in any case is no method
}

TEST_F(ModGroupTest, TheAliasTableTranslatesOldNames) {
  // Missing: names pass unchanged.
  ASSERT_TRUE(build("", "Carbamidomethyl (C)", ""));
  // The three lines cover the quoting styles: double quotes, single quotes and none on the
  // right-hand side. Two old names map to Carbamidomethyl (C), which the reverse lookup and the
  // first row below rely on.
  writeFile(paths_.aliases, "# old = new\n\"Iodoacetamide (C)\" = \"Carbamidomethyl (C)\"\n"
                            "'IAA (C)' = Carbamidomethyl (C)\n'Oxidation (M)' = 'Dioxidation (M)'\n");
  ASSERT_TRUE(build("", "Iodoacetamide (C)", ""));
  group_->finishComponents(params_, context_, options_);
  EXPECT_EQ(titles(group_->component(0).fixedRecords), std::vector<std::string>{"Carbamidomethyl (C)"});
  // The lookup goes from the new name back to the old one and replaces its argument, hence the
  // variable. Of the two old names for this modification, it gives the one listed first.
  std::string name = "Carbamidomethyl (C)";
  EXPECT_TRUE(group_->aliases()->lookup(name));
  EXPECT_EQ(name, "Iodoacetamide (C)");

  // Both rows depend on the names in use, not on loading the table: the same table served the
  // successful build above. In the first row two different names become one modification after
  // translation. In the second the old name still exists in the unimod document.
  const struct {
    const char* fixed;
    const char* variable;
    int number;
    const char* text;
  } rows[] = {
      {"Iodoacetamide (C)", "IAA (C)", ERR_DUPLICATE_MODALIAS1,
       "Two modification names mapped to the same modification ('Carbamidomethyl (C)') are used in the search"},
      {"", "Oxidation (M)", ERR_DUPLICATE_MODALIAS2, "A modification with the old name 'Oxidation (M)' is present in the unimod-file"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    reports_.clear();
    EXPECT_FALSE(build("", r.fixed, r.variable));
    ASSERT_EQ(numbers(), std::vector<int>{r.number});
    EXPECT_EQ(reports_[0].text, r.text);
  }

  for (const auto& [file, number] : {std::pair{"no equals sign\n", ERR_INVALID_MODALIASES},
                                     {"a = b\na = c\n", ERR_DUPLICATE_MODALIAS3}}) {
    reports_.clear();
    writeFile(paths_.aliases, file);
    EXPECT_FALSE(build("", "", ""));
    EXPECT_EQ(numbers(), std::vector<int>{number});
    // A table that failed to load is read again by the next build.
    EXPECT_FALSE(group_->build("", "", "", unimod_, quantitationFile_, context_, params_, options_));
    EXPECT_EQ(numbers(), (std::vector<int>{number, number}));
  }
}

// The pass number in the context selects the stage. Only the second stage adds the error-tolerant
// records, and only to the searched component, not to the reference. Modifications already chosen
// in the form are left out of them.
TEST_F(ModGroupTest, ErrorTolerantStages) {
  params_.twoPassErrorTolerant = true;
  ASSERT_TRUE(buildAndFinish("", "Carbamidomethyl (C)", "Oxidation (M)"));
  EXPECT_EQ(group_->component(0).countErrorTolerant(), 0);  // the first pass searches without them

  context_.pass = 1;
  ASSERT_TRUE(buildAndFinish("", "Carbamidomethyl (C)", "Oxidation (M)"));
  const mass_component& second = group_->component(0);
  EXPECT_GT(second.countErrorTolerant(), 1000);
  EXPECT_EQ(group_->referenceComponent()->countErrorTolerant(), 0);
  for (const auto& r : second.errorTolerantRecords) {
    EXPECT_NE(r->title, "Oxidation (M)");
    EXPECT_NE(r->title, "Carbamidomethyl (C)");
  }

  // The error-tolerant limit of variable modifications (2) applies.
  reports_.clear();
  context_.pass = 0;
  // Three variable modifications are within the ordinary limit of 9 but over the error-tolerant
  // limit of 2. The excess is reported, yet the building still succeeds.
  EXPECT_TRUE(build("", "", "Oxidation (M),Phospho (ST),Deamidated (NQ)"));
  EXPECT_EQ(numbers(), std::vector<int>{ERR_TOO_MANY_ITERATED_MODS});
  EXPECT_EQ(reports_[0].text, "Too many variable modifications specified for an error tolerant search. Limit is 2");
}

// The unimod document is read once: the second stage of the same groups
// builds from what the first stage read, even when the file has gone since.
TEST_F(ModGroupTest, TheSecondStageBuildsFromTheDocumentTheFirstRead) {
  // Works on a copy, so that removing the file does not touch the shipped document.
  paths_.unimod = folder_ + "/unimod.xml";
  std::filesystem::copy_file(sourcePath("unimod.xml"), paths_.unimod);
  ASSERT_TRUE(buildAndFinish("", "Carbamidomethyl (C)", "Oxidation (M)"));
  std::filesystem::remove(paths_.unimod);
  group_->reset();
  context_.pass = 1;
  // Called directly to keep the same groups: the reset clears the components but lets the loaded
  // unimod_ be used again. The helper call further down makes new groups, which try to read the
  // removed file and fail.
  ASSERT_TRUE(group_->build("", "Carbamidomethyl (C)", "Oxidation (M)", unimod_, quantitationFile_, context_, params_,
                            options_));
  EXPECT_TRUE(group_->unimodLoaded);
  EXPECT_TRUE(numbers().empty());
  // Other groups, or other paths, read the file again.
  EXPECT_FALSE(build("", "Carbamidomethyl (C)", "Oxidation (M)"));
  EXPECT_EQ(numbers(), std::vector<int>{ERR_UNIMODXML_UNREADABLE});
}

// The two modifications of the form already fill the limit of 2, so there is no room for those
// named only by queries. They are dropped without a report and the list of names is emptied.
TEST_F(ModGroupTest, QueryOnlyModificationsBeyondTheLimitAreDropped) {
  options_.MaxVarMods = 2;
  params_.maxVarMods = 2;
  params_.queryOnlyModNames = {"Deamidated (NQ)", "Oxidation (M)", "Acetyl (K)"};
  ASSERT_TRUE(buildAndFinish("", "", "Phospho (ST),Oxidation (M)"));
  EXPECT_TRUE(reports_.empty());
  // Oxidation (M) came with the form; the two others only with queries.
  EXPECT_TRUE(params_.queryOnlyModNames.empty());
  const mass_component& c = group_->component(0);
  EXPECT_EQ(titles(c.variableRecords), (std::vector<std::string>{"Phospho (ST)", "Oxidation (M)"}));
  EXPECT_EQ(group_->referenceComponent()->countVariable(), 2);
  std::uint64_t residues = 0;
  std::uint64_t terminals = 0;
  // A query that asks for a dropped modification is not permitted, since the component has no
  // record for it.
  EXPECT_FALSE(c.permitItMods({"Deamidated (NQ)"}, residues, terminals));
}

TEST_F(ModGroupTest, AtMostAHundredModificationNames) {
  std::vector<std::string> all = model_test::publicUnimod()->listModificationFullNames(3);  // hidden ones too
  // The form field separates names by commas, so a title that contains one would be split into
  // unknown names.
  std::erase_if(all, [](const std::string& n) { return n.find(',') != std::string::npos; });
  ASSERT_GT(all.size(), 101u);
  // Joins the first count names with commas and none in front: field(3) gives the first, second
  // and third name with two commas.
  auto field = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + all[i];
    return text;
  };
  // Raised far above the number of names, so that this limit is not what stops the search first.
  params_.maxVarMods = 1000;
  auto reported = [this](const std::string& text) {
    return std::any_of(reports_.begin(), reports_.end(), [&](const auto& r) { return r.text == text; });
  };
  EXPECT_FALSE(build("", "", field(101)));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].text, "Too many modifications specified in search. Limit is 100");
  reports_.clear();
  // The result is not checked, because 100 names pass the limit on names but exceed the 64 of the
  // variable table. Other reports may come as well, so the messages are searched for instead of
  // being expected at a fixed place.
  build("", "", field(100));
  EXPECT_EQ(group_->countModNames(), 100);
  EXPECT_FALSE(reported("Too many modifications specified in search. Limit is 100"));
  EXPECT_TRUE(reported("Too many modifications specified in search. Limit is 64"));  // the variable table
}

}  // namespace
}  // namespace vendrax
