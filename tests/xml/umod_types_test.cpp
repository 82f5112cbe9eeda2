// The unimod binding classes: reading, writing and the irregular members.
#include "quorlib/xml/umod_types.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/xml/xml_test_support.h"

namespace vendrax {
namespace {

using test::allErrors;
using test::written;

// Reads the root of a text into a binding object.
template <class T>
bool readInto(T& object, const std::string& xml, vx_error_list& errors) {
  // The document lives for this call alone while callers go on using the object, so what fromXML
  // keeps cannot point into the tree. Parse errors and conversion errors end up in the same list.
  vx_xml_document doc(errors);
  if (!doc.parseBuffer("t.xml", xml.data(), xml.size())) return false;
  return object.fromXML(doc, doc.getRootElement());
}

// A mass is held both as a number and as the text it came from. The text is what gets written
// back, so trailing zeros survive a read and a write.
TEST(UmodTypes, ElementMassesKeepTheirText) {
  // A mass that is no number, or none a sum of masses survives, is a wrong
  // format; the mass stays absent.
  for (const char* mass : {"abc", "NaN", "INF", "1e300", "-1e7"}) {
    vx_error_list errors;
    umod_elem_t e;
    // avge_mass is valid in each round, so a refusal can come from mono_mass alone.
    EXPECT_FALSE(readInto(e, std::string("<e title='H' avge_mass='1.00794000' mono_mass='") + mass + "'/>", errors))
        << mass;
    EXPECT_EQ(errors.lastErrorText(), std::string("Field 'mono_mass' contains data in wrong format: ") + mass);
    EXPECT_FALSE(e.hasMonoMass()) << mass;
    // An absent mass still answers with the text "0.0", so the text does not show whether a mass
    // is there; hasMonoMass does.
    EXPECT_EQ(e.getMonoMassText(), "0.0") << mass;
  }
  vx_error_list errors;
  umod_elem_t e;
  ASSERT_TRUE(readInto(e, "<e title='H' avge_mass='1.00794000'/>", errors));
  EXPECT_DOUBLE_EQ(e.getAvgeMass(), 1.00794);
  EXPECT_NE(written(e).find("avge_mass=\"1.00794000\""), std::string::npos);

  // The text setter is content with a leading number: "12.5abc" counts as 12.5 and is kept whole
  // as text. "heavy" has no leading number, so it is refused and the former text stays.
  EXPECT_TRUE(e.setMonoMass("12.5abc", &errors));
  EXPECT_DOUBLE_EQ(e.getMonoMass(), 12.5);
  EXPECT_EQ(e.getMonoMassText(), "12.5abc");
  EXPECT_FALSE(e.setAvgeMass("heavy", &errors));
  EXPECT_EQ(errors.lastErrorText(), "Field 'avge_mass' contains data in wrong format: heavy");
  EXPECT_EQ(e.getAvgeMassText(), "1.00794000");
  e.clearAvgeMass();
  EXPECT_EQ(e.getAvgeMassText(), "0.0");
}

// The numbers chemistry allows, read from a document tree: a value outside
// is refused as a wrong format and leaves the member absent; the bounds
// themselves are taken.
TEST(UmodTypes, NumbersBeyondChemistryAreRefused) {
  struct row {
    const char* xml;        // the element, {} standing for the value
    const char* attribute;  // the attribute holding it
    const char* value;
    bool taken;
  } rows[] = {
      // An element's mass: 0.0001 to 500 Da (the electron is 0.000549 Da).
      {"<e title='H' mono_mass='{}'/>", "mono_mass", "1e-320", false},
      {"<e title='H' mono_mass='{}'/>", "mono_mass", "0", false},
      {"<e title='H' avge_mass='{}'/>", "avge_mass", "-1.00794", false},
      {"<e title='H' mono_mass='{}'/>", "mono_mass", "100000", false},
      {"<e title='H' mono_mass='{}'/>", "mono_mass", "500.5", false},
      {"<e title='e' mono_mass='{}'/>", "mono_mass", "0.000549", true},
      {"<e title='X' avge_mass='{}'/>", "avge_mass", "500", true},
      // An element's count in a composition: -2000 to 2000.
      {"<c><umod:element symbol='C' number='{}'/></c>", "number", "2000000000", false},
      {"<c><umod:element symbol='C' number='{}'/></c>", "number", "2001", false},
      {"<c><umod:element symbol='C' number='{}'/></c>", "number", "-2001", false},
      {"<c><umod:element symbol='C' number='{}'/></c>", "number", "2000", true},
      {"<c><umod:element symbol='O' number='{}'/></c>", "number", "-2000", true},
      // A modification's delta, Ignore or neutral loss: -10000 to 10000 Da.
      {"<c mono_mass='{}'/>", "mono_mass", "100000", false},
      {"<c avge_mass='{}'/>", "avge_mass", "-10000.01", false},
      {"<c mono_mass='{}'/>", "mono_mass", "-10000", true},
      // An amino acid or a brick: 0 to 1000 Da.
      {"<a title='G' mono_mass='{}'/>", "mono_mass", "500000", false},
      {"<a title='G' avge_mass='{}'/>", "avge_mass", "-57", false},
      {"<a title='-' mono_mass='{}'/>", "mono_mass", "0", true},
      {"<b title='Hex' mono_mass='{}'/>", "mono_mass", "1000.5", false},
      {"<b title='Hex' mono_mass='{}'/>", "mono_mass", "1000", true},
  };
  for (const row& r : rows) {
    std::string xml = r.xml;
    // The placeholder is two characters long; the first row becomes <e title='H'
    // mono_mass='1e-320'/>.
    xml.replace(xml.find("{}"), 2, r.value);
    vx_error_list errors;
    bool read = false;
    // The character after '<' picks the class to read into: e, c, a, and b through the default
    // branch. A row for a further class needs its own letter and case.
    switch (xml[1]) {
      case 'e': {
        umod_elem_t e;
        read = readInto(e, xml, errors);
        // A refused mass reads as 0.0. A taken one is compared exactly, as strtod converts the
        // same text.
        const double mass = std::string(r.attribute) == "mono_mass" ? e.getMonoMass() : e.getAvgeMass();
        EXPECT_EQ(mass, read ? std::strtod(r.value, nullptr) : 0.0) << xml;
        break;
      }
      case 'c': {
        umod_composition_t c;
        read = readInto(c, xml, errors);
        const bool count = std::string(r.attribute) == "number";
        // An element is expected just for a count that was taken. The mass rows of this class hold
        // no element, and a refused count must not leave a half-read one in the list.
        ASSERT_EQ(c.countElements(), count && read ? 1 : 0) << xml;
        if (c.countElements() == 1) {
          EXPECT_EQ(c.getElement(0)->getNumber(), std::stoi(r.value)) << xml;
        }
        break;
      }
      case 'a': {
        umod_aa_t a;
        read = readInto(a, xml, errors);
        break;
      }
      default: {
        umod_brick_t b;
        read = readInto(b, xml, errors);
        break;
      }
    }
    EXPECT_EQ(read, r.taken) << xml << "\n" << allErrors(errors);
    if (!r.taken) {
      // The message quotes the value as it stood in the document, for example "Field 'number'
      // contains data in wrong format: 2001".
      EXPECT_EQ(errors.lastErrorText(),
                std::string("Field '") + r.attribute + "' contains data in wrong format: " + r.value)
          << xml;
    }
  }
  // A mass set as text keeps to the element's range as well.
  umod_elem_t e;
  vx_error_list errors;
  // 1e-320 is greater than zero yet far below the lower bound of 0.0001, so a test for positive
  // numbers would not be enough here.
  EXPECT_FALSE(e.setMonoMass("1e-320", &errors));
  EXPECT_FALSE(e.hasMonoMass());
  EXPECT_TRUE(e.setMonoMass("1.007825035", &errors));
}

TEST(UmodTypes, MassFormatsAndBadNumbers) {
  vx_error_list errors;
  umod_composition_t c;
  ASSERT_TRUE(readInto(c, "<c composition='O' avge_mass='15.9994' mono_mass='15.9949146221'>"
                          "<umod:element symbol='O' number='1'/></c>",
                       errors));
  // The composition writes its monoisotopic mass with six decimals and its average mass with four,
  // so 15.9949146221 is rounded to 15.994915. Unlike the element above, it does not keep the
  // original text.
  const std::string text = written(c);
  EXPECT_NE(text.find("mono_mass=\"15.994915\""), std::string::npos) << text;
  EXPECT_NE(text.find("avge_mass=\"15.9994\""), std::string::npos) << text;
  EXPECT_EQ(c.countElements(), 1);

  // A number of any size is written whole, not cut at a buffer's end.
  umod_composition_t huge;
  // The setters that take a double do not apply the limit of 10000 that reading does, so a number
  // this large reaches the writer.
  huge.setAvgeMass(1e70);
  huge.setMonoMass(-1e70);
  // 1e70 has 71 digits before the point. With the attribute name, sign, decimals and quotes the
  // longer text comes to 91 characters, which fits in 128.
  char avge[128], mono[128];
  std::snprintf(avge, sizeof avge, "avge_mass=\"%.4f\"", 1e70);
  std::snprintf(mono, sizeof mono, "mono_mass=\"%.6f\"", -1e70);
  const std::string hugeText = written(huge);
  EXPECT_NE(hugeText.find(avge), std::string::npos) << hugeText;
  EXPECT_NE(hugeText.find(mono), std::string::npos) << hugeText;

  umod_aa_t aa;
  vx_error_list bad;
  EXPECT_FALSE(readInto(aa, "<a title='G' mono_mass='x'/>", bad));
  // 2053 is the number behind the "wrong format" messages.
  EXPECT_EQ(bad.lastErrorNumber(), 2053);
}

TEST(UmodTypes, BooleansReadAnyCase) {
  struct row {
    const char* text;
    bool value;
  } rows[] = {{"TRUE", true}, {"1", true}, {"Yes", true}, {"0", false}, {"no", false}, {"", false}};
  for (const row& r : rows) {
    vx_error_list errors;
    umod_mod_t m;
    ASSERT_TRUE(readInto(m, std::string("<m approved='") + r.text + "'/>", errors));
    // An empty attribute counts as present with the value false, which differs from an attribute
    // that is not there.
    EXPECT_TRUE(m.hasApproved());
    EXPECT_EQ(m.getApproved(), r.value) << r.text;
    // The spelling is not kept: "1" and "Yes" are both written as "true", and "0", "no" and the
    // empty text as "false".
    EXPECT_NE(written(m).find(r.value ? "approved=\"true\"" : "approved=\"false\""),
              std::string::npos);
  }
}

// Both kinds of loss share one class, so the list a loss stands in decides the attribute name:
// required for a peptide loss, flag for a plain one. Reading has to map both back to the same
// member.
TEST(UmodTypes, PeptideNeutralLossesUseRequired) {
  umod_specificity_t s;
  umod_NeutralLoss_t loss;
  loss.setFlag(true);
  s.addPepNeutralLoss(loss);
  s.addPepNeutralLoss(loss);
  s.addNeutralLoss(loss);
  const std::string text = written(s);
  EXPECT_NE(text.find("<umod:PepNeutralLoss required=\"true\"/>"), std::string::npos) << text;
  EXPECT_EQ(text.find("<umod:PepNeutralLoss flag"), std::string::npos);
  EXPECT_NE(text.find("<umod:NeutralLoss flag=\"true\"/>"), std::string::npos);

  vx_error_list errors;
  umod_specificity_t back;
  ASSERT_TRUE(readInto(back, text.substr(text.find("<r")), errors)) << allErrors(errors);
  EXPECT_EQ(back.countPepNeutralLosses(), 2);
  // The flag of the second peptide loss was written as required, so finding it here proves that
  // the reader knows that name too.
  EXPECT_TRUE(back.getPepNeutralLoss(1)->getFlag());
  EXPECT_TRUE(back.getNeutralLoss(0)->hasFlag());
}

TEST(UmodTypes, DeltaAndLists) {
  umod_mod_t m;
  umod_composition_t delta;
  delta.setMonoMass(1.5);
  m.setDelta(&delta);
  // Here the modification is handed the delta it already holds. A setter that dropped the old
  // delta before reading its argument would lose the 1.5.
  m.setDelta(m.getDelta());
  EXPECT_DOUBLE_EQ(m.getDelta()->getMonoMass(), 1.5);
  m.setDelta(nullptr);
  EXPECT_FALSE(m.hasDelta());
  EXPECT_EQ(m.getDelta(), nullptr);
  EXPECT_EQ(written(m).find("umod:delta"), std::string::npos);

  for (const char* name : {"a", "b", "c"}) m.addAltName(name);
  // Removal closes the gap: a, b, c becomes a, c. Index 2 is then past the end, so removing and
  // setting there fail, and reading gives an empty string.
  EXPECT_TRUE(m.removeAltName(1));
  EXPECT_FALSE(m.removeAltName(2));
  EXPECT_EQ(m.getAltName(0), "a");
  EXPECT_EQ(m.getAltName(1), "c");
  EXPECT_FALSE(m.setAltName(2, "x"));
  EXPECT_EQ(m.getAltName(2), "");

  umod_specificity_t s;
  // One object is changed and added three times, so the list must take copies; otherwise the three
  // entries would all show "Y".
  for (const char* site : {"S", "T", "Y"}) {
    s.setSite(site);
    m.addSpecificity(s);
  }
  EXPECT_TRUE(m.removeSpecificity(1));
  EXPECT_FALSE(m.removeSpecificity(3));
  EXPECT_EQ(m.getSpecificity(1)->getSite(), "Y");
  umod_mod_t copy(m);
  copy.getSpecificity(0)->setSite("K");
  EXPECT_EQ(m.getSpecificity(0)->getSite(), "S");  // deep copy
  EXPECT_EQ(umod_mod_t().checkOwnValues(vx_schema()), "");  // nothing loaded: no type
}

TEST(UmodTypes, FullNamesFollowTheSiteRules) {
  auto spec = [](const char* site, const char* position, int group, bool hidden = false,
                 const char* cls = "Artefact") {
    umod_specificity_t s;
    s.setSite(site);
    s.setPosition(position);
    s.setSpecGroup(group);
    s.setHidden(hidden);
    s.setClassification(cls);
    return s;
  };
  umod_mod_t m;
  m.setTitle("Mod");
  // Specificities with the same group number share one name: T and S of group 1 give "ST". A
  // terminal position goes before the residue ("N-term Q") and stands alone for a site that is
  // itself a terminus or "-". An unknown position such as "Elsewhere" leaves the brackets empty.
  for (const umod_specificity_t& s :
       {spec("T", "Anywhere", 1), spec("S", "Anywhere", 1), spec("N-term", "Anywhere", 2),
        spec("N-term", "Any N-term", 3), spec("Q", "Any N-term", 4), spec("-", "Protein C-term", 5),
        spec("K", "Protein C-term", 6), spec("X", "Elsewhere", 7), spec("M", "Anywhere", 8, true),
        spec("W", "Anywhere", 9, false, "AA substitution")}) {
    m.addSpecificity(s);
  }
  // Sorted without regard to case; equal names stay separate.
  const std::vector<std::string> expected = {"Mod ()",
                                             "Mod (N-term Q)",
                                             "Mod (N-term)",
                                             "Mod (N-term)",
                                             "Mod (Protein C-term K)",
                                             "Mod (Protein C-term)",
                                             "Mod (ST)"};
  // The argument is a set of bits: 1 takes visible groups, 2 hidden ones, 4 amino acid
  // substitutions. So 0 selects nothing, and -1, with its bits all set, gives the nine groups.
  EXPECT_EQ(m.listFullNames(1), expected);
  EXPECT_EQ(m.listFullNames(2), std::vector<std::string>{"Mod (M)"});
  EXPECT_EQ(m.listFullNames(4), std::vector<std::string>{"Mod (W)"});
  EXPECT_TRUE(m.listFullNames(0).empty());
  EXPECT_EQ(m.listFullNames(-1).size(), 9u);
  // This lookup spells a merged group in the order its sites were added, T before S, whereas
  // listFullNames sorts them to "ST".
  EXPECT_EQ(m.findSpecGroupByFullName("Mod (TS)"), 1);
  EXPECT_EQ(m.findSpecGroupByFullName("Mod (Protein C-term K)"), 6);

}

}  // namespace
}  // namespace vendrax
