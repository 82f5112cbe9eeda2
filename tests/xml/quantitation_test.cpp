// The quantitation binding classes and the quantitation document, on small
// hand-made files that use every type and every protocol choice.
#include "quorlib/xml/vx_quantitation_file.h"

#include <gtest/gtest.h>

#include "tests/xml/xml_test_support.h"

namespace vendrax {
namespace {

using test::allErrors;
using test::written;
using test::temp_folder;

// Wraps the given method elements in a root element that carries the default namespace and version
// 1.0, so a test supplies only the methods. With an empty argument the result is still
// well-formed: a root with no methods in it.
std::string quantitationFile(const std::string& methods) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<quantitation xmlns=\"") +
         kQuantitationNamespace + "\" majorVersion=\"1\" minorVersion=\"0\">\n" + methods +
         "</quantitation>\n";
}

// The first method fills in most types and picks values that differ from several defaults, so a
// getter that ignores the file shows up: min_num_peptides is 3 where the default is 2,
// sig_threshold_value is 0.01 where it is 0.05. The other five each hold one more protocol choice.
// Their order matters, because ReadsEveryType fetches them by number.
const char kMethods[] = R"xml(
<method name="SILAC K+6" description="heavy lysine" constrain_search="false" min_num_peptides="3"
        protein_ratio_type="median" report_detail="false" prot_score_type="standard"
        sig_threshold_value="0.01" show_sub_sets="0.5" require_bold_red="1">
  <modifications name="fixed mods" mode="fixed">
    <mod_file>Carbamidomethyl (C)</mod_file>
    <unmodified site="K" position="Anywhere">K</unmodified>
    <local_definition title="Label:13C(6)">
      <specificity site="K" position="Anywhere">
        <NeutralLoss flag="true"><element symbol="H" number="-2"/><element symbol="O"/></NeutralLoss>
        <PepNeutralLoss required="0"><element symbol="N"/></PepNeutralLoss>
      </specificity>
      <delta><element symbol="C" number="-6"/><element symbol="13C" number="6"/></delta>
      <Ignore><element symbol="H"/></Ignore>
    </local_definition>
  </modifications>
  <component name="light">
    <moverz monoisotopic="0.0" average="0.0"/>
    <file_index>1</file_index>
  </component>
  <component name="heavy">
    <modifications mode="exclusive"><mod_file>Label:13C(6) (K)</mod_file></modifications>
    <isotope><old>C</old><new>13C</new></isotope>
    <file_index>2</file_index>
    <correction shift="1" type="percent" element="C">0.5</correction>
  </component>
  <report_ratio name="H/L">
    <numerator_component name="heavy" coefficient="1.0"/>
    <denominator_component name="light"/>
  </report_ratio>
  <exclusion>KK</exclusion>
  <seq>PEPTIDE</seq>
  <comp>C[0:3]</comp>
  <quality min_precursor_charge="2" isolated_precursor="true" minimum_a1="0.3"
           pep_threshold_type="maximum expect" pep_threshold_value="0.02">
    <parameter name="window" description="width">3</parameter>
  </quality>
  <integration method="simpson" source="survey" mass_delta="5" mass_delta_unit="ppm"
               elution_time_delta="20" elution_time_delta_unit="seconds"
               elution_profile_correlation_threshold="0.7" processing_options="none"
               precursor_range="0:1"/>
  <outliers method="auto"/>
  <normalisation method="median"><parameter name="n">1</parameter></normalisation>
  <protocol><precursor allow_mass_time_match="true" allow_elution_shift="false" all_charge_states="1"/></protocol>
</method>
<method name="iTRAQ"><protocol><reporter/></protocol></method>
<method name="TMT"><protocol><multiplex exclude_internal_label="false" min_ion_pairs="2"><ion_series>b</ion_series></multiplex></protocol></method>
<method name="rep"><protocol><replicate/></protocol></method>
<method name="avg"><protocol><average><parameter name="x">y</parameter></average></protocol></method>
<method name="none"><protocol><null/></protocol></method>
)xml";

// Gives each test a document freshly read from its own temporary folder and validated against the
// quantitation schema, so a test may change the document without affecting the next one.
class QuantitationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.write("quantitation.xml", quantitationFile(kMethods));
    file.setFileName(path);
    file.setSchemaFileName(test::quantitationSchema());
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can use the
    // document without checking again that it was read.
    ASSERT_TRUE(file.readFile()) << allErrors(*file.getErrorHandler());
  }
  // Members are destroyed in reverse order, so the document goes before the folder that holds its
  // file.
  temp_folder dir;
  std::string path;
  vx_quantitation_file file;
};

// Walks down from the method to the leaf types. Many names are looked up in a different case from
// the file, which pins down that the lookups ignore case.
TEST_F(QuantitationTest, ReadsEveryType) {
  ASSERT_EQ(file.getNumberOfMethods(), 6);
  const tqm_methodType* m = file.getMethodByName("silac k+6");
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->getConstrainSearch());
  EXPECT_EQ(m->getMinNumPeptides(), 3);
  EXPECT_TRUE(m->getRequireBoldRed());
  // Thresholds, coefficients and masses are returned as text, so they compare exactly and no
  // rounding comes in.
  EXPECT_EQ(m->getSigThresholdValue(), "0.01");
  EXPECT_EQ(m->getComp(), "C[0:3]");
  EXPECT_EQ(m->getExclusion(0), "KK");
  EXPECT_EQ(m->getSeq(0), "PEPTIDE");

  const tqm_modification_groupType* g = m->findModifications("FIXED MODS");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->getMode(), "fixed");
  // The result is an index, not a pointer: 0 is the first mod_file entry, and a miss gives -1.
  EXPECT_EQ(g->findModFile("carbamidomethyl (c)"), 0);
  EXPECT_EQ(g->getUnmodified(0)->getValue(), "K");
  EXPECT_EQ(g->getUnmodified(0)->getPosition(), "Anywhere");
  const tqm_local_definitionType* local = g->getLocalDefinition(0);
  EXPECT_EQ(local->getTitle(), "Label:13C(6)");
  const tqm_specificityType* spec = local->getSpecificity(0);
  EXPECT_TRUE(spec->getNeutralLoss(0)->getFlag());
  EXPECT_EQ(spec->getNeutralLoss(0)->getElement(0)->getNumber(), -2);
  // Validation supplies the schema's default count of 1.
  EXPECT_EQ(spec->getNeutralLoss(0)->getElement(1)->getNumber(), 1);
  // The file says required="0". The pair of checks separates "present and false" from "absent",
  // which the getter alone can't tell.
  EXPECT_TRUE(spec->getPepNeutralLoss(0)->hasRequired());
  EXPECT_FALSE(spec->getPepNeutralLoss(0)->getRequired());
  EXPECT_EQ(local->getDelta()->countElements(), 2);
  EXPECT_EQ(local->countIgnores(), 1);

  const tqm_componentType* heavy = m->findComponent("HEAVY");
  ASSERT_NE(heavy, nullptr);
  EXPECT_EQ(heavy->getFileIndex(), 2);
  EXPECT_EQ(heavy->getIsotope(0)->getOld(), "C");
  EXPECT_EQ(heavy->getIsotope(0)->getNew(), "13C");
  EXPECT_EQ(heavy->getCorrection(0)->getShift(), 1);
  EXPECT_EQ(heavy->getCorrection(0)->getValue(), "0.5");
  EXPECT_EQ(heavy->getModifications(0)->getMode(), "exclusive");
  // The text comes back as written, "0.0" and not "0".
  EXPECT_EQ(m->findComponent("light")->getMoverz()->getMonoisotopic(), "0.0");

  const tqm_ratioType* ratio = m->findReportRatio("h/l");
  ASSERT_NE(ratio, nullptr);
  EXPECT_EQ(ratio->findNumeratorComponent("HEAVY")->getCoefficient(), "1.0");
  // The denominator has no coefficient in the file, so this "1.0" is the default, while the
  // numerator's value is spelled out there.
  EXPECT_EQ(ratio->getDenominatorComponent(0)->getCoefficient(), "1.0");

  EXPECT_EQ(m->getQuality()->getMinPrecursorCharge(), 2);
  EXPECT_EQ(m->getQuality()->findParameter("WINDOW")->getValue(), "3");
  EXPECT_EQ(m->getIntegration()->getElutionTimeDeltaUnit(), "seconds");
  EXPECT_EQ(m->getOutliers()->getMethod(), "auto");
  EXPECT_EQ(m->getNormalisation()->countParameters(), 1);
  EXPECT_EQ(m->getProtocol()->getChoice(), "precursor");
  EXPECT_TRUE(m->getProtocol()->getPrecursor()->getAllChargeStates());

  const char* choices[] = {"reporter", "multiplex", "replicate", "average", "null"};
  // Method 0 is the precursor method checked above, so the loop starts at 1 and the table is
  // shifted by one: method 1 pairs with choices[0], "reporter", and method 5 with choices[4],
  // "null".
  for (int i = 1; i < 6; ++i) {
    EXPECT_EQ(file.getMethodByNumber(i)->getProtocol()->getChoice(), choices[i - 1]);
  }
  const tqm_multiplexType* tmt = file.getMethodByName("TMT")->getProtocol()->getMultiplex();
  EXPECT_EQ(tmt->getIonSeries(), "b");
  EXPECT_FALSE(tmt->getExcludeInternalLabel());
  // The file sets exclude_internal_label to false but leaves this attribute out, so true is its
  // default and the two flags don't influence each other.
  EXPECT_TRUE(tmt->getExcludeIsobaricFragments());
  EXPECT_EQ(tmt->getMinIonPairs(), 2);
}

// Takes the text of the loaded document as the reference, saves a copy under another name, reads
// that file back and expects the identical text. The copy is then made invalid to show that a
// refused save leaves the file as it was.
TEST_F(QuantitationTest, SavesValidatesAndReadsBackTheSame) {
  const std::string text = file.getXmlString();
  ASSERT_FALSE(text.empty());
  // An empty namespace declaration on a child would take it out of the root's default namespace,
  // and the schema would no longer recognise it.
  EXPECT_EQ(text.find("xmlns=\"\""), std::string::npos);
  EXPECT_EQ(file.validate(), "");
  const std::string copyPath = dir.file("copy.xml");
  vx_quantitation_file copy(file);
  // The copy needs its own path before saving, or the save would go to the file the fixture wrote.
  copy.setFileName(copyPath);
  ASSERT_TRUE(copy.saveToFile()) << allErrors(*copy.getErrorHandler());
  vx_quantitation_file back(copyPath, test::quantitationSchema(), nullptr);
  ASSERT_TRUE(back.isOk()) << allErrors(*back.getErrorHandler());
  EXPECT_EQ(back.getXmlString(), text);

  // A method that breaks the schema never reaches the file.
  tqm_methodType bad;
  bad.setMinNumPeptides(1);  // no name: required by the schema
  copy.addMethod(bad);
  EXPECT_FALSE(copy.saveToFile());
  EXPECT_EQ(copy.lastErrorText(), "Failed to save quantitation configuration file: " + copyPath);
  // The object in memory now holds seven methods, so the file is read again from disk: six methods
  // there mean that the earlier save survived the failed one.
  vx_quantitation_file again(copyPath, test::quantitationSchema(), nullptr);
  EXPECT_EQ(again.getNumberOfMethods(), 6);
}

// Covers the edges of a document: no methods at all, a schema path with a space, and a document
// built in memory without any file.
TEST(Quantitation, FileWithoutMethodsIsOnlyAWarning) {
  temp_folder dir;
  vx_quantitation_file file(dir.write("q.xml", quantitationFile("")), test::quantitationSchema(),
                            nullptr);
  EXPECT_TRUE(file.isOk()) << allErrors(*file.getErrorHandler());
  // The warning is counted by countErrors even though isOk stays true, so a count above zero
  // doesn't mean failure. The single entry is reached with index 1, not 0.
  EXPECT_EQ(file.getErrorHandler()->countErrors(), 1);
  EXPECT_EQ(file.getErrorHandler()->getErrorNumber(1), 5120);
  EXPECT_EQ(file.getNumberOfMethods(), 0);

  // Only the stored schema name matters here. The space becomes %20, since whitespace separates
  // the entries of a schema location and a raw space would split the path in two.
  vx_quantitation_file spaced("q.xml", "/no such/dir/quantitation_1.xsd", nullptr);
  EXPECT_EQ(spaced.getSchemaFileName(), "/no%20such/dir/quantitation_1.xsd");

  vx_quantitation_file one;
  tqm_methodType m;
  m.setName("abc");
  one.addMethod(m);
  const std::string text = one.getXmlString();
  // The first and the last hit coincide only if the element isn't written twice.
  EXPECT_EQ(text.find("<method"), text.rfind("<method"));
  // No schema was set on this object, yet its text refers to the schema file by name; the closing
  // quote shows that the reference ends there.
  EXPECT_NE(text.find("quantitation_1.xsd\""), std::string::npos);
  // The first argument picks the entry to replace and the second is the new content, so the name
  // inside m plays no part in the search. "xyz" finds nothing and returns false; "ABC" finds
  // "abc".
  EXPECT_FALSE(one.replaceMethodByName("xyz", m));
  EXPECT_TRUE(one.replaceMethodByName("ABC", m));
}

// Reads a method element from text without validation.
bool readMethod(tqm_methodType& m, const std::string& xml, vx_error_list& errors) {
  // Parsing and conversion report into the caller's list, and a parse failure stops before fromXML
  // runs. The document dies on return, so m has to stand on its own afterwards. As no schema is
  // involved, the defaults seen through this helper come from the binding classes.
  vx_xml_document doc(errors);
  return doc.parseBuffer("m.xml", xml.data(), xml.size()) && m.fromXML(doc, doc.getRootElement());
}

// Reads fragments that a validating read could refuse or complete, to fix what the classes
// themselves do with absent, repeated and malformed values.
TEST(Quantitation, DefaultsAndOddValues) {
  vx_error_list errors;
  tqm_methodType m;
  ASSERT_TRUE(readMethod(m, "<method/>", errors));
  EXPECT_TRUE(m.getConstrainSearch());
  EXPECT_TRUE(m.getReportDetail());
  EXPECT_EQ(m.getMinNumPeptides(), 2);
  EXPECT_EQ(m.getSigThresholdValue(), "0.05");
  EXPECT_EQ(m.getShowSubSets(), "0.0");
  // A getter answers with the default while its has-method stays false. Writing goes by that flag,
  // so a default isn't turned into an explicit attribute when a file is read and saved.
  EXPECT_FALSE(m.hasConstrainSearch() || m.hasMinNumPeptides() || m.hasRequireBoldRed());
  EXPECT_EQ(written(m).find("constrain_search"), std::string::npos);

  ASSERT_TRUE(readMethod(m, "<method min_num_peptides='3x' constrain_search='Yes'>"
                            "<comp>a</comp><comp>b</comp><quality/><quality min_precursor_charge='5'/>"
                            "<component><moverz monoisotopic='1'/><modifications name='g'/>"
                            "<file_index>abc</file_index><correction>  </correction><correction/>"
                            "</component></method>",
                         errors));
  // Leading digits are enough: "3x" reads as 3. The value "x" at the end of this test has none and
  // makes the whole read fail.
  EXPECT_EQ(m.getMinNumPeptides(), 3);
  EXPECT_TRUE(m.getConstrainSearch());
  // When an element that may occur once is repeated, the first one counts. The same holds for
  // quality below: its first element is empty, so the result is the default 1 and not the 5 of the
  // second.
  EXPECT_EQ(m.getComp(), "a");
  EXPECT_EQ(m.getQuality()->getMinPrecursorCharge(), 1);
  const tqm_componentType* c = m.getComponent(0);
  EXPECT_EQ(c->countModifications(), 1);
  EXPECT_TRUE(c->hasMoverz());
  // Unlike the malformed attribute below, a malformed file_index doesn't fail the read. It counts
  // as present with value 0, which differs from the 1 of a component that has no file_index.
  EXPECT_TRUE(c->hasFileIndex());
  EXPECT_EQ(c->getFileIndex(), 0);
  EXPECT_FALSE(c->getCorrection(0)->hasShift());
  // With no shift attribute the getter returns -1, so hasShift is needed to tell this from a shift
  // of -1 in the file.
  EXPECT_EQ(c->getCorrection(0)->getShift(), -1);
  // An empty element overrides the initial value: it reads as "", whereas a newly built correction
  // holds "0.0".
  EXPECT_EQ(c->getCorrection(1)->getValue(), "");
  EXPECT_EQ(tqm_correctionType().getValue(), "0.0");
  const std::string text = written(*c);
  // The input has moverz first, but the output puts modifications first, so writing follows a
  // fixed order and not the order of reading.
  EXPECT_LT(text.find("<modifications"), text.find("<moverz"));
  EXPECT_EQ(errors.countErrors(), 0);

  tqm_componentType bare;
  EXPECT_EQ(bare.getFileIndex(), 1);
  EXPECT_FALSE(bare.hasFileIndex());

  EXPECT_FALSE(readMethod(m, "<method min_num_peptides='x'/>", errors));
  EXPECT_EQ(errors.lastErrorText(), "Field 'min_num_peptides' contains data in wrong format: x");
}

// Exercises editing in memory: setting and clearing children, indexes outside the list, and
// arguments that point into the object being changed.
TEST(Quantitation, ObjectOperations) {
  tqm_methodType m;
  tqm_qualityType q;
  q.setMinPrecursorCharge(3);
  m.setQuality(&q);
  // The argument is the very object m already holds. A setter that dropped the old value before
  // copying the new one would lose the 3.
  m.setQuality(m.getQuality());
  EXPECT_EQ(m.getQuality()->getMinPrecursorCharge(), 3);
  // Passing null is the way to remove an optional child.
  m.setQuality(nullptr);
  EXPECT_FALSE(m.hasQuality());

  m.addExclusion("a");
  // The list has one entry, so index 1 is just past the end and -1 is below the start. Both calls
  // return false and change nothing.
  EXPECT_FALSE(m.removeExclusion(1));
  EXPECT_FALSE(m.setExclusion(-1, "b"));
  EXPECT_EQ(m.countExclusions(), 1);
  tqm_modification_groupType g;
  EXPECT_EQ(g.findModFile("x"), -1);

  tqm_componentType abc;
  abc.setName("abc");
  m.addComponent(abc);
  // Comparing pointers shows that the lookup returns the stored component itself, not a copy.
  EXPECT_EQ(m.findComponent("ABC"), m.getComponent(0));
  const tqm_methodType& same = m;
  // This assigns m to itself. An assignment that cleared its lists before copying would leave no
  // components.
  m = same;
  EXPECT_EQ(m.countComponents(), 1);

  tqm_parametersType params;
  tqm_parameterType p;
  p.setValue("unnamed");
  params.addParameter(p);
  // Renaming p after adding it must not touch the entry already in the list. If it did, the search
  // for "WINDOW" would stop at entry 0 instead of entry 1.
  p.setName("window");
  params.addParameter(p);
  EXPECT_EQ(params.findParameter("WINDOW"), params.getParameter(1));
  EXPECT_EQ(params.findParameter(""), params.getParameter(0));
  EXPECT_FALSE(params.removeParameter(-1));
  EXPECT_FALSE(params.removeParameter(2));
  // The replacement is the entry being replaced, so it has to survive its own overwriting; the
  // next line checks that the name is still there.
  EXPECT_TRUE(params.setParameter(1, *params.getParameter(1)));
  EXPECT_EQ(params.getParameter(1)->getName(), "window");

  tqm_specificityType s;
  tqm_NeutralLossType loss;
  tqm_elementRefType h;
  h.setSymbol("H");
  loss.addElement(h);
  s.addNeutralLoss(loss);
  // The same self-replacement one level deeper: the element list inside the loss must survive as
  // well.
  EXPECT_TRUE(s.setNeutralLoss(0, *s.getNeutralLoss(0)));
  EXPECT_EQ(s.getNeutralLoss(0)->getElement(0)->getSymbol(), "H");
  EXPECT_FALSE(s.setNeutralLoss(1, loss));
}

// A protocol holds one choice at a time, whether it is filled from XML or through its setters, and
// falls back to "null" when nothing is chosen.
TEST(Quantitation, ProtocolChoice) {
  vx_error_list errors;
  tqm_methodType m;
  // Here the last choice wins, the opposite of repeated comp or quality elements, and the earlier
  // average is dropped.
  ASSERT_TRUE(readMethod(m, "<method><protocol><average/><precursor/></protocol></method>", errors));
  EXPECT_EQ(m.getProtocol()->getChoice(), "precursor");
  EXPECT_EQ(m.getProtocol()->getAverage(), nullptr);

  tqm_protocolType p;
  EXPECT_NE(written(p).find("<null/>"), std::string::npos);
  tqm_multiplexType mx;
  // Reading into the same m again replaces the precursor choice from above. Within the multiplex
  // the first ion_series counts.
  ASSERT_TRUE(readMethod(m, "<method><protocol><multiplex><ion_series>y</ion_series>"
                            "<ion_series>b</ion_series></multiplex></protocol></method>",
                         errors));
  EXPECT_EQ(m.getProtocol()->getMultiplex()->getIonSeries(), "y");
  p.setMultiplex(&mx);
  p.setMultiplex(p.getMultiplex());
  EXPECT_EQ(p.getChoice(), "multiplex");
  // These are the defaults of an untouched multiplex. They survive the self-assignment above, and
  // min_ion_pairs stays unwritten because nobody set it.
  EXPECT_TRUE(p.getMultiplex()->getExcludeInternalLabel());
  EXPECT_EQ(p.getMultiplex()->getIonIntensityThreshold(), "0.1");
  EXPECT_EQ(p.getMultiplex()->getMinIonPairs(), 4);
  EXPECT_EQ(written(p).find("min_ion_pairs"), std::string::npos);
  tqm_averageType avg;
  p.setAverage(&avg);
  EXPECT_EQ(p.getMultiplex(), nullptr);
  // The active choice is average at this point, yet passing null to another choice's setter still
  // clears it. Null resets the whole protocol, not just the multiplex.
  p.setMultiplex(nullptr);
  EXPECT_EQ(p.getChoice(), "null");
  EXPECT_EQ(p.getAverage(), nullptr);
}

// Fixes which words count as true, how a bad number deep in a specificity is reported, and the
// order in which the two kinds of loss are written.
TEST(Quantitation, BooleansAndLossOrder) {
  struct row {
    const char* text;
    // Case doesn't matter and a trailing blank is tolerated. An unknown word such as "ture" reads
    // as false without failing the read, so a misspelling goes unreported.
    bool value;
  } rows[] = {{"YES", true}, {"1", true}, {"0", false}, {"no", false}, {"true ", true}, {"ture", false}};
  for (const row& r : rows) {
    vx_error_list errors;
    tqm_methodType m;
    ASSERT_TRUE(readMethod(m, std::string("<method require_bold_red='") + r.text + "'/>", errors));
    EXPECT_EQ(m.getRequireBoldRed(), r.value) << r.text;
  }
  vx_error_list errors;
  vx_xml_document doc(errors);
  const std::string xml =
      "<specificity><PepNeutralLoss/><NeutralLoss flag='0'><element symbol='H' number='x'/>"
      "</NeutralLoss></specificity>";
  ASSERT_TRUE(doc.parseBuffer("s.xml", xml.data(), xml.size()));
  tqm_specificityType s;
  // The bad number sits in an element inside the loss, two levels down, so this result shows that
  // the failure is passed up through each level.
  EXPECT_FALSE(s.fromXML(doc, doc.getRootElement()));
  EXPECT_EQ(errors.lastErrorText(), "Field 'number' contains data in wrong format: x");

  vx_error_list ok;
  vx_xml_document good(ok);
  const std::string fine =
      "<specificity><PepNeutralLoss/><NeutralLoss flag='0'><element symbol='H'/></NeutralLoss>"
      "</specificity>";
  ASSERT_TRUE(good.parseBuffer("s.xml", fine.data(), fine.size()));
  ASSERT_TRUE(s.fromXML(good, good.getRootElement()));
  EXPECT_TRUE(s.getNeutralLoss(0)->hasFlag());
  EXPECT_FALSE(s.getNeutralLoss(0)->getFlag());
  // An element without a number stands for one atom, but the number counts as unset and is left
  // out when written.
  EXPECT_FALSE(s.getNeutralLoss(0)->getElement(0)->hasNumber());
  EXPECT_EQ(s.getNeutralLoss(0)->getElement(0)->getNumber(), 1);
  tqm_numerator_denominatorType component;
  EXPECT_FALSE(component.hasCoefficient());
  EXPECT_EQ(component.getCoefficient(), "1.0");
  const std::string text = written(s);
  EXPECT_EQ(text.find("number="), std::string::npos);
  // The input lists PepNeutralLoss first; the output has NeutralLoss first.
  EXPECT_LT(text.find("<NeutralLoss"), text.find("<PepNeutralLoss"));
}

// Runs the bindings' own checks against the real quantitation schema, first on a single object and
// then on everything below it.
TEST(Quantitation, ChecksAgainstTheShippedSchema) {
  vx_schema schema;
  schema.setFileName(test::quantitationSchema());
  ASSERT_TRUE(schema.load()) << allErrors(*schema.getErrorHandler());
  EXPECT_EQ(schema.getSchemaIndex(), 0);
  tqm_methodType m;
  EXPECT_EQ(m.checkOwnValues(schema), "Required attribute 'name' is missing");
  m.setName("x");
  tqm_modification_groupType g;
  g.setMode("sometimes");
  m.addModifications(g);
  // The bad mode belongs to a child, so checkOwnValues doesn't see it. Only checkAllValues goes
  // down, and it puts the path to the child in front of the message.
  EXPECT_EQ(m.checkOwnValues(schema), "");
  EXPECT_EQ(m.checkAllValues(schema),
            "Element 'tqm:modifications' -> Attribute 'mode' -> None of the allowed enumeration "
            "values matches value 'sometimes'");
  tqm_protocolType p;
  tqm_reporterType r;
  p.setReporter(&r);
  EXPECT_EQ(p.checkOwnValues(schema), "");
}

}  // namespace
}  // namespace vendrax
