// The fragmentation rules file and one instrument's rules.
#include "quorlib/chemistry/vx_fragmentation_rules_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/chemistry/chemistry_test_support.h"

namespace vendrax {
namespace {

using chemistry_test::numbers;
using Texts = std::vector<std::string>;

// Joins name, delimiter and value of each property, which gives the lines as they would stand in
// the file, in their stored order.
Texts lines(const vx_customproperty& p) {
  Texts out;
  for (int i = 0; i < p.countProperties(); ++i)
    out.push_back(p.getPropertyName(i) + p.getPropertyDelimiter(i) + p.getPropertyValue(i));
  return out;
}

// The finding texts of message 512 in a list, in order.
Texts findings(const vx_error_list& errors) {
  // The prefix is cut off by its length without being compared; the number check in the loop is
  // what vouches for the message.
  const std::string head = "Error in fragmentation rules: ";
  Texts out;
  for (int i = 1; i <= errors.countErrors(); ++i) {
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    EXPECT_EQ(errors.getErrorNumber(i), 512);
    out.push_back(errors.errorText(i).substr(head.size()));
  }
  return out;
}

// Asks for each number from 1 to 25, so the result is ascending whatever the order of the lines.
// Numbers 1 to 3 are charge rules, and the ion series start at 4.
std::vector<int> usedSeries(const vx_instrument_rules& instrument) {
  std::vector<int> out;
  for (int n = 1; n <= 25; ++n)
    if (instrument.isSeriesUsed(n)) out.push_back(n);
  return out;
}

// Reads a file of the given text.
struct read_file {
  // The order of these members matters: the folder has to exist before the text is written into
  // it, and the path before the rules are read from it. The folder also lives as long as the
  // rules, so they can be saved there.
  io_test::TempFolder folder;
  std::string path;
  vx_fragmentation_rules_file rules;
  explicit read_file(const std::string& text) : path(folder.write("rules", text)), rules(path) {}
};

TEST(FragmentationRules, TheShippedFileReadsCleanAndIsWrittenBackUnchanged) {
  std::string text = chemistry_test::readFile(chemistry_test::configPath("fragmentation_rules"));
  // Works on a copy in a temporary folder, so the save below cannot touch the shipped file.
  read_file f(text);
  ASSERT_TRUE(f.rules.isOk()) << f.rules.lastErrorText();
  ASSERT_GE(f.rules.getNumberOfInstruments(), 10);
  for (int i = 0; i < f.rules.getNumberOfInstruments(); ++i)
    EXPECT_TRUE(f.rules.getInstrument(i)->isValid()) << f.rules.getInstrumentName(i);
  const vx_instrument_rules* trap = f.rules.getInstrumentByName("esi-trap");
  ASSERT_NE(trap, nullptr);
  // The lookup above ignored case. Here 1 and 3 are charge rules and the others are ion series,
  // among them 8 (b) and 13 (y).
  EXPECT_EQ(usedSeries(*trap), (std::vector<int>{1, 3, 8, 9, 10, 13, 14, 15}));
  const vx_instrument_rules* etd = f.rules.getInstrumentByName("ETD");
  ASSERT_NE(etd, nullptr);
  EXPECT_TRUE(etd->isSeriesUsed(11));
  EXPECT_TRUE(etd->isSeriesUsed(21));
  EXPECT_FALSE(etd->isSeriesUsed(8));
  ASSERT_TRUE(f.rules.saveToFile()) << f.rules.lastErrorText();
  // Byte equality holds because the shipped file is already in the form the writer produces; other
  // input may be rewritten on saving, as the next test shows.
  EXPECT_EQ(f.folder.read("rules"), text);
}

TEST(FragmentationRules, ReadsInstrumentsAndKeepsCommentsInPlace) {
  const char* text =
      "# instruments of the lab\n"
      "\n"
      "title:Default\n"
      "8\n"
      "13\n"
      "*\n"
      "# the trap\n"
      "  Title:  ESI-TRAP  \n"
      "1 # singly charged\n"
      "13 # y series\n"
      "# a comment inside\n"
      "Vendor Thermo\n"
      "maxInternalMass 500\n"
      "*\n"
      "# the end\n";
  read_file f(text);
  ASSERT_TRUE(f.rules.isOk()) << f.rules.lastErrorText();
  ASSERT_EQ(f.rules.getNumberOfInstruments(), 2);
  const vx_instrument_rules* def = f.rules.getInstrumentByName("default");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(usedSeries(*def), (std::vector<int>{8, 13}));
  // Without mass lines the internal window is the default, 0 to 700.
  EXPECT_EQ(def->getMinInternalMass(), 0.0);
  EXPECT_EQ(def->getMaxInternalMass(), 700.0);
  EXPECT_EQ(f.rules.getInstrumentName(1), "ESI-TRAP");
  // A number past the last instrument gives an empty name, not an error.
  EXPECT_EQ(f.rules.getInstrumentName(2), "");
  EXPECT_EQ(f.rules.getInstrument(1)->getMaxInternalMass(), 500.0);

  ASSERT_TRUE(f.rules.saveToFile());
  // Saving normalises the lines it understands: the title is trimmed, each series gets its
  // standard comment and 500 becomes 500.0. Comments and the unknown Vendor line are kept as they
  // were.
  EXPECT_EQ(f.folder.read("rules"),
            "# instruments of the lab\n"
            "\n"
            "title:Default\n"
            "8 # b series\n"
            "13 # y series\n"
            "*\n"
            "# the trap\n"
            "title:ESI-TRAP\n"
            "1 # singly charged fragments\n"
            "13 # y series\n"
            "# a comment inside\n"
            "Vendor Thermo\n"
            "maxInternalMass 500.0\n"
            "*\n"
            "# the end\n");

  // Deleting keeps the comments before the deleted instrument; a new one
  // goes last, before the closing comments.
  vx_instrument_rules ecd;
  ecd.setTitle("ECD");
  ecd.setSeriesUsed(11, true);
  f.rules.addInstrument(ecd);
  ASSERT_TRUE(f.rules.deleteInstrumentByName("ESI-trap"));
  // Default is still number 0 after the deletion. The edit is made on a copy and reaches the file
  // through the update by name.
  vx_instrument_rules changed = *f.rules.getInstrument(0);
  changed.setSeriesUsed(13, false);
  ASSERT_TRUE(f.rules.updateInstrumentByName("DEFAULT", changed));
  // A number or name that matches no instrument returns false and leaves the rules as they are.
  EXPECT_FALSE(f.rules.updateInstrumentByNumber(7, changed));
  EXPECT_FALSE(f.rules.deleteInstrumentByName("QTOF"));
  ASSERT_TRUE(f.rules.saveToFile());
  // The comment that stood before the deleted trap now precedes ECD, whereas the one inside its
  // definition is gone together with the Vendor line.
  EXPECT_EQ(f.folder.read("rules"),
            "# instruments of the lab\n\ntitle:Default\n8 # b series\n*\n"
            "# the trap\ntitle:ECD\n11 # c series\n*\n# the end\n");
}

TEST(FragmentationRules, FindingsWhileReading) {
  struct row {
    std::string text;
    Texts findings;
    // Instruments kept in spite of the findings. An incomplete definition counts too: a title that
    // starts before the previous asterisk gives two instruments.
    int instruments;
    // False when lines could not be assigned to an instrument, since saving would then drop them
    // from the file.
    bool saveable;
  } rows[] = {
      {"title:A1\n9\n*\n", {"b - NH3 series being used without specifying b series."}, 1, true},
      {"title:A1\n8\n26 # no such series\n*\n", {"Invalid number in section"}, 1, true},
      {"title:A1\n8\n13x # y series, mistyped\n*\n", {"Invalid number in section"}, 1, true},
      {"title:A1\n8\nmaxInternalMass 700,5\n*\n", {"Invalid number in section"}, 1, true},
      {"title:A1\n8\n", {"Incomplete instrument definition"}, 1, true},
      {"title:A1\n8\ntitle:B1\n13\n*\n", {"Incomplete instrument definition"}, 2, true},
      {"title:A1\n8\nminInternalMass 800\nmaxInternalMass 700\n*\n",
       {"maxInternalMass less than minInternalMass - using defaults"}, 1, true},
      {"title:A1\n2\n3\n8\n*\n", {"cannot specify that double charged should be with precursor 2+ AND 3+ or higher"}, 1,
       true},
      {"title:A1\n4\n*\n",
       {"At least one of the following series must be present: a, b, c, x, y, z, (z+1), (z+2)"}, 1, true},
      {"title:A1\n1\n*\n",
       {"no ion series is specified for the instrument",
        "At least one of the following series must be present: a, b, c, x, y, z, (z+1), (z+2)"},
       1, true},
      // Lines that belong to no instrument: not saveable.
      {"title:X\n8\n*\ntitle:B1\n8\n*\n", {"Invalid title"}, 1, false},
      {"*\n*\ntitle:B1\n8\n*\n", {"Missing instrument title"}, 1, false},
      {"title:B1\n8\n*\n13\n", {"Missing instrument title"}, 1, false},
      {"title:B1\n8\n*\nnotes\n", {}, 1, false},
      {"title:B1\n8\n*\ntitle:C1\n" + std::string(127, '1') + "\n*\n", {"line too long or not text"}, 1, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    read_file f(r.text);
    // The row with the stray line of notes has no finding and still cannot be saved, so an empty
    // error list does not promise that saving will work.
    EXPECT_EQ(findings(*f.rules.getErrorHandler()), r.findings);
    EXPECT_EQ(f.rules.getNumberOfInstruments(), r.instruments);
    EXPECT_EQ(f.rules.saveToFile(), r.saveable);
    if (!r.saveable) {
      EXPECT_EQ(f.folder.read("rules"), r.text);
    }
  }

  // A repaired series shows in the lines; a repaired mass window does not.
  read_file nh3("title:A1\n9\n*\n");
  // Series 9 depends on 8, so the reader switches 8 on. Its line is appended after that of 9,
  // hence the file order 9, 8 below.
  EXPECT_EQ(usedSeries(*nh3.rules.getInstrument(0)), (std::vector<int>{8, 9}));
  ASSERT_TRUE(nh3.rules.saveToFile());
  EXPECT_EQ(nh3.folder.read("rules"), "title:A1\n9 # b - NH3 if b significant and fragment includes RKNQ\n8 # b series\n*\n");
  read_file window("title:A1\n8\nminInternalMass 800\nmaxInternalMass 700\n*\n");
  // The window of 800 to 700 is empty, so the values in use fall back to 0 and 700. The lines keep
  // what was read, and the saved file still holds the rejected numbers.
  EXPECT_EQ(window.rules.getInstrument(0)->getMinInternalMass(), 0.0);
  EXPECT_EQ(window.rules.getInstrument(0)->getMaxInternalMass(), 700.0);
  ASSERT_TRUE(window.rules.saveToFile());
  EXPECT_EQ(window.folder.read("rules"),
            "title:A1\n8 # b series\nminInternalMass 800.0\nmaxInternalMass 700.0\n*\n");
  read_file invalid("title:A1\n8\n26 # no such series\n*\n");
  ASSERT_TRUE(invalid.rules.saveToFile());
  // An unreadable series line is saved word for word, so a typing error stays in the file for
  // someone to correct.
  EXPECT_EQ(invalid.folder.read("rules"), "title:A1\n8 # b series\n26 # no such series\n*\n");
}

TEST(FragmentationRules, MissingFileStatusPageAndFetch) {
  io_test::TempFolder folder;
  vx_fragmentation_rules_file missing(folder.path() + "/none");
  EXPECT_EQ(numbers(*missing.getErrorHandler()), std::vector<int>{256});
  EXPECT_EQ(missing.getNumberOfInstruments(), 0);
  // Nothing was read, so saving is refused, as it is for the enzymes file.
  EXPECT_FALSE(missing.saveToFile());

  read_file page("title:A1\n8\n*\ntitle:B1\n<BODY><H1>Tolvex search status page</H1>\n");
  EXPECT_EQ(numbers(*page.rules.getErrorHandler()), std::vector<int>{2307});
  // A1 was closed by its asterisk before the status page began and is kept; B1 was still open and
  // is dropped.
  EXPECT_EQ(page.rules.getNumberOfInstruments(), 1);

  chemistry_test::ConfigServer server("title:Served\n8\n*\n");
  vx_connection_settings settings = chemistry_test::directSettings("abc");
  vx_fragmentation_rules_file fetched(server.url(), &settings);
  ASSERT_TRUE(fetched.isOk()) << fetched.lastErrorText();
  EXPECT_EQ(fetched.getInstrumentName(0), "Served");
  // The ampersand ends the parameter value, so a longer name that merely starts the same would not
  // match.
  EXPECT_NE(server.requests().at(0).find("Show=VX_FRAGMENTATION_RULES&"), std::string::npos);
  settings.setSessionID("down");
  vx_fragmentation_rules_file down(server.url(), &settings);
  EXPECT_EQ(numbers(*down.getErrorHandler()), std::vector<int>{2307});
}

TEST(InstrumentRules, LinesFollowTheValues) {
  vx_instrument_rules instrument;
  // A new instrument already has its title line, with an empty value, and no other.
  EXPECT_EQ(lines(instrument), Texts{"title:"});
  instrument.setTitle("QTOF");
  instrument.setSinglyCharged(true);
  instrument.setSeriesUsed(13, true);
  instrument.setSeriesUsed(8, true);
  // Numbers outside 1 to 25 are ignored, and neither 0 nor 26 leaves a line behind.
  instrument.setSeriesUsed(0, true);   // no such series
  instrument.setSeriesUsed(26, true);
  instrument.setMaxInternalMass(650.25);
  EXPECT_TRUE(instrument.isSinglyCharged());
  EXPECT_FALSE(instrument.isSeriesUsed(26));
  // Lines stand in the order of the calls, 13 before 8. The mass is written with one decimal, so
  // 650.25 appears as 650.2 while the getter further down still returns the full value.
  EXPECT_EQ(lines(instrument), (Texts{"title:QTOF", "1 # singly charged fragments", "13 # y series", "8 # b series",
                                      "maxInternalMass 650.2"}));
  instrument.setSeriesUsed(13, false);
  // Only the title line is left afterwards, yet the singly charged flag and the mass limit keep
  // their values. Here the lines no longer mirror everything the getters return.
  instrument.clearIonSeries();
  EXPECT_EQ(lines(instrument), Texts{"title:QTOF"});
  EXPECT_TRUE(instrument.isSinglyCharged());  // the charge rules stay
  EXPECT_FALSE(instrument.isSeriesUsed(8));
  EXPECT_EQ(instrument.getMaxInternalMass(), 650.25);

  EXPECT_EQ(vx_instrument_rules::getSeriesName(25), "z+2 series");
  EXPECT_EQ(vx_instrument_rules::getSeriesShortName(2), "2+ if precursor at least 2+");
  EXPECT_EQ(vx_instrument_rules::getSeriesName(26), "Invalid series");
  EXPECT_EQ(vx_instrument_rules::getSeriesShortName(0), "");
  EXPECT_EQ(vx_instrument_rules::getMinSeries(), 4);
  EXPECT_EQ(vx_instrument_rules::getMaxSeries(), 25);
  // The internal series are numbered from this start value, yb first and ya next.
  const int internal = vx_fragmentation_rules_file::getFirstInternalSeries();
  EXPECT_EQ(vx_instrument_rules::getSeriesShortName(internal), "yb");
  EXPECT_EQ(vx_instrument_rules::getSeriesShortName(internal + 1), "ya");
}

TEST(InstrumentRules, ValidationWithAndWithoutRepair) {
  vx_instrument_rules instrument;
  // Sets up several faults at once: 15 without the y series it depends on, charge rules 2 and 3
  // together, a negative minimum and no title.
  instrument.setSeriesUsed(15, true);
  instrument.setSeriesUsed(2, true);
  instrument.setSeriesUsed(3, true);
  instrument.setMinInternalMass(-5);
  EXPECT_FALSE(instrument.isValid());
  vx_error_list errors;
  errors.setCollapseRepeats(false);  // every finding carries the same number
  // With false as the second argument the rules are only checked, so every fault is reported and
  // none is changed.
  EXPECT_FALSE(instrument.validate(errors, false));
  EXPECT_EQ(findings(errors), (Texts{"y - H2O series being used without specifying y series.",
                                     "cannot specify that double charged should be with precursor 2+ AND 3+ or higher",
                                     "At least one of the following series must be present: a, b, c, x, y, z, (z+1), (z+2)",
                                     "no title is specified for the instrument", "minInternalMass less than zero"}));
  EXPECT_FALSE(instrument.isSeriesUsed(13));  // nothing repaired

  // The findings of the first run would otherwise be counted again.
  errors.clearAll();
  // Returns true even though findings are listed, because they were dealt with or, like the
  // missing title, do not count as failure here. Code that needs a fully valid instrument has to
  // ask isValid.
  EXPECT_TRUE(instrument.validate(errors, true));
  // One finding fewer than the five before: switching on 13 for the sake of 15 also supplies the
  // main series that was missing.
  EXPECT_EQ(errors.countErrors(), 4);
  EXPECT_TRUE(instrument.isSeriesUsed(13));
  // Of the two conflicting charge rules, 3 is the one switched off.
  EXPECT_FALSE(instrument.isSeriesUsed(3));
  EXPECT_EQ(instrument.getMinInternalMass(), 0.0);
  EXPECT_FALSE(instrument.isValid());  // still no title
  instrument.setTitle("T1");
  EXPECT_TRUE(instrument.isValid());
}

}  // namespace
}  // namespace vendrax
