// The unimod document against the public unimod database.
#include "quorlib/xml/vx_unimod_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "tests/xml/xml_test_support.h"
#include "tests/support/build_paths.h"

namespace vendrax {
namespace {

using test::allErrors;
using test::publicUnimod;
using test::temp_folder;

TEST(UnimodFile, PublicFileReadsAndValidates) {
  const vx_unimod_file& u = publicUnimod();
  // The checks below mean little if the database did not load, so the test stops here and prints
  // the recorded errors.
  ASSERT_TRUE(u.isOk()) << allErrors(*u.getErrorHandler());
  EXPECT_EQ(u.getErrorHandler()->countErrors(), 0) << allErrors(*u.getErrorHandler());
  // The counts belong to this copy of the database; exchanging the file for another one means
  // changing them too.
  EXPECT_EQ(u.countElements(), 39);
  EXPECT_EQ(u.getNumberOfModifications(), 1505);
  EXPECT_EQ(u.countAminoAcids(), 24);
  EXPECT_EQ(u.getNumberOfModBricks(), 55);
  // validate answers with an empty text when the document is valid and with a message otherwise.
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
    // getDelta gives null for a modification without a delta, so it is checked before the masses
    // are read through it.
    ASSERT_NE(mod->getDelta(), nullptr);
    // The tolerances follow the precision of the table: six decimals for monoisotopic masses, four
    // for average ones.
    EXPECT_NEAR(mod->getDelta()->getMonoMass(), r.mono, 1e-6) << r.title;
    EXPECT_NEAR(mod->getDelta()->getAvgeMass(), r.avge, 1e-4) << r.title;
    // Bit 1 selects the visible groups that are no substitution, so hidden sites in the database
    // do not show up in these lists.
    EXPECT_EQ(mod->listFullNames(1), r.names) << r.title;
    for (const std::string& name : r.names) {
      // The full name must lead to the same modification as the title, whichever of its groups the
      // name stands for.
      EXPECT_EQ(u.getModificationIndexByFullName(name), u.getModificationIndexByName(r.title));
    }
  }
  // Case matters in the full name; the title alone is found in any case.
  EXPECT_EQ(u.getModificationIndexByFullName("phospho (ST)"), -1);
  // Just a valid index is asked for here, since the position in the file does not matter.
  EXPECT_GE(u.getModificationIndexByName("PHOSPHO"), 0);
  EXPECT_EQ(u.getModificationIndexByName(""), -1);
  // The residues of a merged group stand in file order for the lookup.
  const umod_mod_t* phospho = u.getModificationByName("Phospho");
  // Group 1 lists T before S in the file, so this lookup knows "TS" and answers -1 for "ST". The
  // lookup by full name on the whole file does accept "Phospho (ST)", as the loop above shows, so
  // names from listFullNames belong there.
  EXPECT_EQ(phospho->findSpecGroupByFullName("Phospho (TS)"), 1);
  EXPECT_EQ(phospho->findSpecGroupByFullName("Phospho (ST)"), -1);
  EXPECT_EQ(phospho->findSpecGroupByFullName("Phospho (Y)"), 2);
}

TEST(UnimodFile, NavigatesKnownRecords) {
  const vx_unimod_file& u = publicUnimod();
  // A lower-case "h" finds hydrogen: the lookup by name ignores case, as it does for modification
  // titles.
  const umod_elem_t* h = u.getElementByName("h");
  ASSERT_NE(h, nullptr);
  // The texts are compared, not the numbers, since an element keeps its masses as they stand in
  // the file.
  EXPECT_EQ(h->getMonoMassText(), "1.007825035");
  EXPECT_EQ(h->getAvgeMassText(), "1.00794");
  const umod_aa_t* g = u.getAminoAcidByName("G");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->getThreeLetter(), "Gly");
  EXPECT_NEAR(g->getMonoMass(), 57.021464, 1e-6);
  const umod_mod_t* mod = u.getModificationByName("Phospho");
  EXPECT_EQ(mod->getRecordId(), "21");
  // Specificities are numbered from 0 in file order, with hidden ones included: number 0 is
  // hidden, and the ninth is serine with its two neutral losses.
  EXPECT_EQ(mod->getSpecificity(8)->getSite(), "S");
  EXPECT_EQ(mod->getSpecificity(8)->countNeutralLosses(), 2);
  EXPECT_TRUE(mod->getSpecificity(0)->getHidden());
  // An unknown name gives null without further ado, so callers have to test the pointer.
  EXPECT_EQ(u.getModificationByName("no such modification"), nullptr);
}

TEST(UnimodFile, RoundTripKeepsEverything) {
  temp_folder dir;
  // The shared database is const and this test sets a file name, so it works on a copy.
  vx_unimod_file copy(publicUnimod());
  EXPECT_EQ(copy.getErrorHandler()->countErrors(), 0);
  const std::string original = copy.getXmlString();
  ASSERT_FALSE(original.empty()) << allErrors(*copy.getErrorHandler());
  copy.setFileName(dir.file("unimod.xml"));
  ASSERT_TRUE(copy.saveToFile()) << allErrors(*copy.getErrorHandler());

  // This constructor reads the file at once, as the checks below need no readFile. A null error
  // handler is allowed: the object then still has one to ask for.
  vx_unimod_file back(dir.file("unimod.xml"), test::unimodSchema(), nullptr);
  ASSERT_TRUE(back.isOk()) << allErrors(*back.getErrorHandler());
  EXPECT_EQ(back.countModifications(), 1505);
  // Comparing the whole text covers every field that is written, beyond the few looked at singly.
  EXPECT_EQ(back.getXmlString(), original);
  EXPECT_NEAR(back.getModificationByName("Oxidation")->getDelta()->getMonoMass(), 15.994915, 1e-9);
  EXPECT_NE(test::readAll(dir.file("unimod.xml")).find("record_id=\"21\""), std::string::npos);
}

TEST(UnimodFile, InvalidDocumentNeverReplacesTheFile) {
  temp_folder dir;
  // Content that is not even XML makes it plain whether saveToFile touched the file.
  const std::string path = dir.write("unimod.xml", "good old content");
  vx_unimod_file u;
  u.setFileName(path);
  u.setSchemaFileName(test::unimodSchema());
  umod_mod_t mod;  // no title, no specificity, no delta: breaks the schema
  u.addModification(mod);
  // The check against the schema has to come before the old file is replaced; in the other order a
  // failed save would cost the user the last good content.
  EXPECT_FALSE(u.saveToFile());
  EXPECT_EQ(u.getErrorHandler()->lastErrorNumber(), 5377);
  // The last entry is that of the save as a whole and names the path.
  EXPECT_EQ(u.lastErrorText(), "Failed to save unimod xml file: " + path);
  EXPECT_EQ(test::readAll(path), "good old content");
  EXPECT_NE(u.validate(), "");
}

TEST(UnimodFile, MissingSectionFailsFileReadButNotTextRead) {
  temp_folder dir;
  // The text has no mod_bricks section, while its modifications and amino acids are present but
  // empty.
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
  // readFile holds the document against the schema set above and fails, with 5376 as the closing
  // entry. The same text passes through readFromXmlString on an object that was given no schema.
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
  // Index 3 is one past the end. Replacing there is refused and does not append.
  EXPECT_FALSE(u.replaceElementByNumber(3, e));
  // The argument is a reference to the very entry being replaced, so the replacement must cope
  // with source and target being one object.
  EXPECT_TRUE(u.replaceElementByNumber(1, *u.getElementByNumber(1)));
  // The list goes from H, C, N to H, O, N here, and to O, N once "h" is deleted. Both names are
  // given in lower case and still match.
  EXPECT_TRUE(u.replaceElementByName("c", e));
  EXPECT_EQ(u.getElementByNumber(1)->getTitle(), "O");
  EXPECT_TRUE(u.deleteElementByName("h"));
  // Two entries are left, numbered 0 and 1, so deleting number 2 is refused.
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
  // A cleared section disappears from the text together with its enclosing element; it is not
  // written as an empty one.
  u.clearModifications();
  u.clearModBricks();
  const std::string text = u.getXmlString();
  EXPECT_NE(text.find("<umod:elements>"), std::string::npos);
  EXPECT_NE(text.find("<umod:amino_acids>"), std::string::npos);
  EXPECT_EQ(text.find("umod:modifications"), std::string::npos);
  EXPECT_EQ(text.find("umod:mod_bricks"), std::string::npos);
  // The schema location pairs the namespace with the schema's file name, separated by a blank.
  EXPECT_NE(text.find(std::string(kUnimodNamespace) + " unimod_2.xsd"), std::string::npos);
}

TEST(UnimodFile, MassesFromElements) {
  vx_unimod_file u(publicUnimod());
  // The element is copied by value, because the lookup gives access to the entry in the list and
  // the change should go through replaceElementByName.
  umod_elem_t heavy = *u.getElementByName("C");
  heavy.setMonoMass("13.00335483");
  ASSERT_TRUE(u.replaceElementByName("C", heavy));
  // Changing an element does not touch the masses built from it; they follow when this is called.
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
  // The starting mass of 1 must be overwritten, not added to: three Xx at 0 and two H at
  // 1.007825035 give 2.01565007.
  aa.setMonoMass(1);
  aa.setTitle("Z");
  u.addAminoAcid(aa);
  u.replaceMassesFromElements();
  EXPECT_NEAR(u.getAminoAcidByName("Z")->getMonoMass(), 2 * 1.007825035, 1e-9);
}

// ---------------------------------------------------------------- streamed read

// The file read into a tree and from the tree into the binding objects, as
// readFile did before it streamed.
class tree_read_unimod : public vx_unimod_file {
  // A null stream makes readFile fall back to the tree. Nothing else is overridden, so a
  // difference between the two objects comes from the way of reading.
  std::unique_ptr<vx_xml_content_stream> streamContent() override { return nullptr; }
};

struct two_reads {
  vx_unimod_file streamed;
  tree_read_unimod tree;
  // Both results start as false, so a read that did not take place cannot pass for a success.
  bool streamedOk = false;
  bool treeOk = false;
};

std::unique_ptr<two_reads> readBothWays(const std::string& path, const std::string& schema = test::unimodSchema()) {
  auto reads = std::make_unique<two_reads>();
  // The cast gives both pointers one type, which the braced list needs. readFile still reaches the
  // override, as streamContent is virtual.
  for (vx_unimod_file* u : {&reads->streamed, static_cast<vx_unimod_file*>(&reads->tree)}) {
    u->setFileName(path);
    u->setSchemaFileName(schema);
  }
  reads->streamedOk = reads->streamed.readFile();
  reads->treeOk = reads->tree.readFile();
  return reads;
}

// Same outcome, same messages in the same order, same content.
void expectSameReads(const two_reads& r, const std::string& label) {
  EXPECT_EQ(r.streamedOk, r.treeOk) << label;
  // The joined text of the entries is compared, so wording, number and order of the messages have
  // to agree.
  EXPECT_EQ(allErrors(*r.streamed.getErrorHandler()), allErrors(*r.tree.getErrorHandler())) << label;
  EXPECT_EQ(r.streamed.countElements(), r.tree.countElements()) << label;
  EXPECT_EQ(r.streamed.countModifications(), r.tree.countModifications()) << label;
  EXPECT_EQ(r.streamed.countAminoAcids(), r.tree.countAminoAcids()) << label;
  EXPECT_EQ(r.streamed.countModBricks(), r.tree.countModBricks()) << label;
  // Temporary copies do the writing, so the two reads, which are const here, stay as they are.
  EXPECT_EQ(vx_unimod_file(r.streamed).getXmlString(), vx_unimod_file(r.tree).getXmlString()) << label;
}

// Every value of the shipped and the public database (defaulted attributes,
// alternative names, notes, neutral losses, cross references) comes out of
// the streamed read as out of the tree; the doubles to the last bit.
TEST(UnimodFile, StreamedReadGivesWhatTheTreeGives) {
  for (const std::string& path : {test_support::sourceDir() + "/config/unimod.xml", test::kPublicUnimod}) {
    const auto r = readBothWays(path);
    // Two reads that fail alike would satisfy the comparison below, so success is demanded first.
    ASSERT_TRUE(r->streamedOk) << allErrors(*r->streamed.getErrorHandler());
    expectSameReads(*r, path);
    EXPECT_GT(r->streamed.countModifications(), 1000);
    for (int i = 0; i < r->tree.countModifications(); ++i) {
      const umod_mod_t& a = *r->streamed.getModificationByNumber(i);
      const umod_mod_t& b = *r->tree.getModificationByNumber(i);
      ASSERT_TRUE(a.hasDelta() && b.hasDelta());
      // The masses are compared exactly and straight from the objects. The XML text rounds a delta
      // to six and four decimals and would hide a difference in the last bits.
      EXPECT_EQ(a.getDelta()->getMonoMass(), b.getDelta()->getMonoMass()) << a.getTitle();
      EXPECT_EQ(a.getDelta()->getAvgeMass(), b.getDelta()->getAvgeMass()) << a.getTitle();
    }
  }
}

// A small valid file: the shipped one with its first four modifications.
std::string smallUnimod() {
  const std::string full = test::readAll(test_support::sourceDir() + "/config/unimod.xml");
  const std::size_t mods = full.find("<umod:modifications>");
  std::size_t cut = mods;
  // Each search starts behind the end tag found before it, so after four rounds cut lies just past
  // the fourth modification.
  for (int i = 0; i < 4; ++i) cut = full.find("</umod:mod>", cut) + std::strlen("</umod:mod>");
  // The cut has removed the section's own end tag, so one is put back. The rest resumes at the
  // amino acids, which keeps the sections behind them.
  return full.substr(0, cut) + "</umod:modifications>" + full.substr(full.find("<umod:amino_acids>"));
}

// Broken files give the same messages, in the same order, and keep the same
// content, whichever way they are read.
TEST(UnimodFile, StreamedReadFailsAsTheTreeFails) {
  const std::string valid = smallUnimod();
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text. Replacing "umod:unimod" by "umod:unimodx" would
    // otherwise find its own result again and not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  const auto once = [&](const std::string& from, const std::string& to) {
    std::string text = valid;
    // Only the first occurrence changes. A pattern that is absent makes replace throw, so a case
    // cannot silently test the unchanged file.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  std::string withNul = valid;
  withNul.insert(valid.size() / 2, 1, '\0');
  // A schema that takes any text for a specificity's group: a value it
  // passes that does not read as a number ends the reading in the second
  // modification, keeping the elements and the first modification.
  const std::string lax = replaced(test::readAll(test::unimodSchema()), "name=\"spec_group\" type=\"xs:integer\"",
                                   "name=\"spec_group\" type=\"xs:string\"");
  // Starting one character behind the first match finds the second modification.
  const std::size_t second = valid.find("<umod:mod title=", valid.find("<umod:mod title=") + 1);
  std::string unreadable = valid;
  // The 12 characters of spec_group=" are replaced by the same text with an x behind it, so a
  // value of 1 turns into x1, which has no leading number.
  unreadable.replace(unreadable.find("spec_group=\"", second), 12, "spec_group=\"x");
  std::string deep;
  // 1001 start tags are stacked without an end tag and inserted at the front of the bricks
  // section.
  for (int i = 0; i < 1001; ++i) deep += "<umod:brick>";
  // As an empty content means that there is no file, the case "empty" uses a single blank instead.
  const struct {
    const char* label;
    std::string content;  // empty: no file at all
    bool readable;
    bool laxSchema = false;
  } cases[] = {
      {"valid", valid, true},
      {"missing file", "", true},
      {"a folder", "", false},
      {"empty", std::string(" "), true},
      {"truncated", valid.substr(0, valid.size() / 2), true},
      {"NUL byte", withNul, true},
      {"wrong root", replaced(valid, "umod:unimod", "umod:unimodx"), true},
      {"schema violation", once("<umod:mod title=", "<umod:mod titel="), true},
      {"unknown element", once("<umod:alt_name>", "<umod:alt_nam>"), true},
      {"document type", "<!DOCTYPE x>\n" + valid.substr(valid.find("<umod:unimod")), true},
      {"other prefix", replaced(replaced(valid, "umod:", "u:"), "xmlns:umod=", "xmlns:u="), true},
      {"value not read as its type", unreadable, true, true},
      {"nested past the limit", once("<umod:mod_bricks>", "<umod:mod_bricks>" + deep), true},
      {"section twice", once("<umod:amino_acids>", "<umod:amino_acids></umod:amino_acids><umod:amino_acids>"), true},
  };
  for (const auto& c : cases) {
    temp_folder dir;
    std::string path = dir.file("unimod.xml");
    if (!c.readable) {
      // A folder at the path gives a name that exists but cannot be read as a file, unlike the
      // missing file, for which nothing is created.
      path = dir.file("folder");
      std::filesystem::create_directory(path);
    } else if (!c.content.empty()) {
      dir.write("unimod.xml", c.content);
    }
    // Both ways of reading get the same schema. The lax one is written for the single case that
    // asks for it.
    const auto r = readBothWays(path, c.laxSchema ? dir.write("lax.xsd", lax) : test::unimodSchema());
    expectSameReads(*r, c.label);
    if (std::string(c.label) == "valid") {
      EXPECT_TRUE(r->streamedOk) << allErrors(*r->streamed.getErrorHandler());
      EXPECT_EQ(r->streamed.countModifications(), 4);
    } else {
      EXPECT_FALSE(r->streamedOk) << c.label;
      // Whatever went wrong first, the list ends with 5376 for the file as a whole.
      EXPECT_EQ(r->streamed.getErrorHandler()->lastErrorNumber(), 5376) << c.label;
    }
    if (c.laxSchema) {
      EXPECT_GT(r->streamed.countElements(), 0);
      // What was complete before the bad value stays, and the amino acids, which come later in the
      // file, are not reached.
      EXPECT_EQ(r->streamed.countModifications(), 1);
      EXPECT_EQ(r->streamed.countAminoAcids(), 0);
    }
  }
}

// A file holding a number that chemistry does not allow is refused whichever
// way it is read, naming the value; the value is not taken.
TEST(UnimodFile, NumbersBeyondChemistryRefuseTheFile) {
  const std::string valid = smallUnimod();
  // The values convert without trouble: 2000000000 still fits a signed 32-bit integer. It is the
  // permitted range that refuses them, not an overflow.
  const struct {
    const char* label;
    const char* from;  // the first occurrence is replaced
    const char* to;
    const char* refusal;  // the wrong format named
  } cases[] = {
      {"an element count of 2e9", "<umod:element symbol=\"H\" number=\"2\"/>",
       "<umod:element symbol=\"H\" number=\"2000000000\"/>", "'number' contains data in wrong format: 2000000000"},
      {"hydrogen of 1e-320 Da", "mono_mass=\"1.007825035\"", "mono_mass=\"1e-320\"",
       "'mono_mass' contains data in wrong format: 1e-320"},
      {"hydrogen of 100000 Da", "mono_mass=\"1.007825035\"", "mono_mass=\"100000\"",
       "'mono_mass' contains data in wrong format: 100000"},
      {"a delta of 500000 Da", "<umod:delta mono_mass=\"42.010565\"", "<umod:delta mono_mass=\"500000\"",
       "'mono_mass' contains data in wrong format: 500000"},
      {"alanine of 100000 Da", "full_name=\"Alanine\" mono_mass=\"71.037114\"",
       "full_name=\"Alanine\" mono_mass=\"100000\"",
       "'mono_mass' contains data in wrong format: 100000"},
  };
  for (const auto& c : cases) {
    std::string text = valid;
    const std::size_t at = text.find(c.from);
    // Should the shipped database change its wording, the test stops here instead of reading an
    // unaltered file.
    ASSERT_NE(at, std::string::npos) << c.label;
    text.replace(at, std::strlen(c.from), c.to);
    temp_folder dir;
    const auto r = readBothWays(dir.write("unimod.xml", text));
    expectSameReads(*r, c.label);
    EXPECT_FALSE(r->streamedOk) << c.label;
    const vx_error_list& errors = *r->streamed.getErrorHandler();
    EXPECT_EQ(errors.lastErrorNumber(), 5376) << c.label;
    // 5376 closes the list, so the entry that names the value stands further up and the whole list
    // is searched for it.
    EXPECT_NE(allErrors(errors).find(c.refusal), std::string::npos) << c.label << "\n" << allErrors(errors);
  }
}

}  // namespace
}  // namespace vendrax
