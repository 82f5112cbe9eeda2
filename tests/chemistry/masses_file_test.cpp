// The masses file: built-in masses, reading, writing, unimod and isotopes.
#include "quorlib/chemistry/vx_masses_file.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "quorlib/xml/tqm_types.h"
#include "tests/chemistry/chemistry_test_support.h"

namespace vendrax {
namespace {

using chemistry_test::numbers;
using V = std::vector<int>;

// Joins name, delimiter and value of each property in stored order, so a test can compare whole
// lines. Comment lines of the file are entries too and come out as they were read.
std::vector<std::string> lineTexts(const vx_customproperty& lines) {
  std::vector<std::string> out;
  for (int i = 0; i < lines.countProperties(); ++i)
    out.push_back(lines.getPropertyName(i) + lines.getPropertyDelimiter(i) + lines.getPropertyValue(i));
  return out;
}

// Reads a masses file of the given text.
struct read_file {
  // The member order matters: the path needs the folder and the masses need the path, and members
  // are initialised in the order they are declared. The folder is also destroyed last, after the
  // masses that were read from it.
  io_test::TempFolder folder;
  std::string path;
  vx_masses_file masses;
  explicit read_file(const std::string& text)
      : path(folder.write("masses", text)), masses(path, nullptr) {}
};

TEST(MassesFile, BuiltInMassesAndTheirLines) {
  vx_masses_file masses;
  EXPECT_EQ(masses.getFileName(), "../config/masses");
  // Index 0 is the monoisotopic mass and index 1 the average mass throughout. Residue letters are
  // accepted in either case, and a character that is no letter gives 0.0 instead of an error.
  EXPECT_EQ(masses.getResidueMass(0, 'M'), 131.040485);
  EXPECT_EQ(masses.getResidueMass(1, 'm'), 131.1961);
  EXPECT_EQ(masses.getResidueMass(0, 'J'), 0.0);
  EXPECT_EQ(masses.getResidueMass(0, '*'), 0.0);
  EXPECT_EQ(masses.getResidueMassWithLoss(1, 'U'), 150.0379);
  EXPECT_EQ(masses.getHydrogenMass(0), 1.007825);
  EXPECT_EQ(masses.getOxygenMass(1), 15.9994);
  EXPECT_EQ(masses.getElectronMass(), 0.000549);
  EXPECT_EQ(masses.getNtermMass(0), 1.007825);
  // The C-terminal mass is one oxygen plus one hydrogen, here 15.9994 + 1.00794 = 17.00734. It is
  // a floating-point sum, hence the tolerance where the stored masses are compared exactly.
  EXPECT_NEAR(masses.getCtermMass(1), 17.00734, 1e-12);
  std::vector<std::string> lines = lineTexts(masses.getLines());
  // 26 letters and five elements give 31 lines. The letters come first, so the elements start at
  // index 26 and ELECTRON is last at 30.
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[0], "A: 71.037114, 71.0779");
  EXPECT_EQ(lines[9], "J: 0.0, 0.0");
  EXPECT_EQ(lines[23], "X: 111.0, 111.0");
  EXPECT_EQ(lines[27], "CARBON: 12.0, 12.011");
  EXPECT_EQ(lines[30], "ELECTRON: 0.000549, 0.000549");
}

TEST(MassesFile, TheShippedFileHoldsTheBuiltInMassesAndIsWrittenBackUnchanged) {
  io_test::TempFolder folder;
  std::string text = chemistry_test::readFile(chemistry_test::configPath("masses"));
  std::string path = folder.write("masses", text);
  vx_masses_file shipped(path, nullptr);
  ASSERT_TRUE(shipped.isOk()) << shipped.lastErrorText();
  vx_masses_file builtIn;
  for (char c = 'A'; c <= 'Z'; ++c) {
    EXPECT_EQ(shipped.getResidueMass(0, c), builtIn.getResidueMass(0, c)) << c;
    EXPECT_EQ(shipped.getResidueMass(1, c), builtIn.getResidueMass(1, c)) << c;
  }
  EXPECT_EQ(shipped.getNitrogenMass(0), builtIn.getNitrogenMass(0));
  // Nothing was changed since the read, so the save must reproduce the text byte for byte,
  // comments and spelling of the numbers included.
  ASSERT_TRUE(shipped.saveToFile()) << shipped.lastErrorText();
  EXPECT_EQ(folder.read("masses"), text);
}

TEST(MassesFile, LinesAreCheckedAndKept) {
  read_file onlyC("# my masses\nC: 103.0092, 103.14\n");
  ASSERT_TRUE(onlyC.masses.isOk()) << onlyC.masses.lastErrorText();
  EXPECT_EQ(onlyC.masses.getResidueMass(0, 'C'), 103.0092);
  EXPECT_EQ(onlyC.masses.getResidueMassWithLoss(1, 'C'), 103.14);
  std::vector<std::string> lines = lineTexts(onlyC.masses.getLines());
  ASSERT_EQ(lines.size(), 32u);  // the two lines read, 25 residues and 5 elements added
  EXPECT_EQ(lines[0], "# my masses");
  EXPECT_EQ(lines[1], "C: 103.0092, 103.14");
  EXPECT_EQ(lines[2], "A: 71.037114, 71.0779");
  EXPECT_EQ(lines[31], "ELECTRON: 0.000549, 0.000549");

  // The lines vary what a reader may meet: keys in lower case, tabs around the values, a blank
  // only before the comma, and no comma at all between two masses.
  read_file mixed("hydrogen: 1.0078, 1.0079\nK:\t128.1\t,128.2\nELECTRON: 0.00549, 0.00549\nr: 156.1 156.2\n");
  ASSERT_TRUE(mixed.masses.isOk()) << mixed.masses.lastErrorText();
  EXPECT_EQ(mixed.masses.getHydrogenMass(1), 1.0079);
  EXPECT_EQ(mixed.masses.getResidueMass(1, 'K'), 128.2);
  // The electron mass 0.00549 given in the file is replaced by 0.000549 on reading, and the
  // replaced value is also what the save below writes.
  EXPECT_EQ(mixed.masses.getElectronMass(), 0.000549);
  EXPECT_EQ(mixed.masses.getResidueMass(1, 'R'), 156.2);
  // Values are written back in canonical form; the file's spelling of a key stays.
  ASSERT_TRUE(mixed.masses.saveToFile());
  std::string saved = mixed.folder.read("masses");
  const std::string start =
      "hydrogen: 1.0078, 1.0079\nK:\t128.1, 128.2\nELECTRON: 0.000549, 0.000549\nr: 156.1, 156.2\n"
      "A: 71.037114, 71.0779\n";
  EXPECT_EQ(saved.substr(0, start.size()), start);
}

TEST(MassesFile, Rejections) {
  const std::string longLine = "# " + std::string(300, 'x');
  // A full set is 31 lines, so a refused G line is not kept and the built-in line takes its place.
  // The SULFUR row has 32 because that unknown line itself stays in the list. Message 769 stands
  // for a mass out of range, 768 for a line that cannot be read. The row with a zero byte passes
  // its length of 19 explicitly, since the text would otherwise end at that byte.
  struct row {
    std::string text;
    V messages;
    double g;   // G's mass after the read
    int lines;  // lines kept
  } rows[] = {
      {"G: 301, 57\nA: 70, 70\n", {769}, 57.021464, 31},
      {"G: 50\nA: 70, 70\n", {768}, 57.021464, 31},
      {"G: fifty, 50\n", {768}, 57.021464, 31},
      {"G: 50.000000000000000001, 50\n", {768}, 57.021464, 31},  // 21 characters
      {"G: 50, -1\n", {769}, 57.021464, 31},
      // An unknown line ends the reading; what follows is neither read nor kept.
      {"G: 50, 50\nA : 71.0, 71.1\nC: 1, 1\n", {768}, 50.0, 31},
      {"G: 50, 50\nSULFUR: 32, 32\n", {768}, 50.0, 32},
      {"G: 50, 50\n" + longLine + "\nC: 1, 1\n", {768}, 50.0, 31},
      {std::string("G: 50, 50\nC: 1\0, 1\n", 19), {768}, 50.0, 31},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    read_file f(r.text);
    EXPECT_EQ(numbers(*f.masses.getErrorHandler()), r.messages);
    EXPECT_EQ(f.masses.getResidueMass(0, 'G'), r.g);
    EXPECT_EQ(f.masses.getLines().countProperties(), r.lines);
    // What was refused is never written over the file.
    EXPECT_FALSE(f.masses.saveToFile());
    // The refused save leaves only its own message 264; those of the read are gone by then, which
    // is why they are checked before the save.
    EXPECT_EQ(numbers(*f.masses.getErrorHandler()), V{264});
    EXPECT_EQ(f.folder.read("masses"), r.text);
  }
  // Messages are numbered from 1, so errorText(1) is the first one. The mass is checked against
  // the range 0 to 300, and 301 lies just above it.
  read_file f("G: 301, 57\n");
  EXPECT_EQ(f.masses.getErrorHandler()->errorText(1),
            "Invalid mass in masses file " + f.path + " - line 'G: 301, 57': minimum allowed is 0.00, maximum 300.00");
  read_file g("A : 71.0, 71.1\n");
  EXPECT_EQ(g.masses.lastErrorText(), "The masses file (" + g.path + ") has an invalid line: A : 71.0, 71.1");
}

TEST(MassesFile, AMissingFileKeepsTheDefaultsAndIsNotWrittenUnlessAsked) {
  io_test::TempFolder folder;
  vx_masses_file masses(folder.path() + "/masses", nullptr);
  EXPECT_EQ(numbers(*masses.getErrorHandler()), V{256});
  // After a failed read the masses can be used but there are no lines, so the line count tells
  // this state apart from the built-in set, which has 31.
  EXPECT_EQ(masses.getLines().countProperties(), 0);
  EXPECT_EQ(masses.getResidueMass(0, 'W'), 186.079313);
  EXPECT_FALSE(masses.saveToFile());
  EXPECT_FALSE(std::ifstream(folder.path() + "/masses").good());
  masses.setDefaults();  // the caller asks for the built-in masses
  ASSERT_TRUE(masses.saveToFile()) << masses.lastErrorText();
  EXPECT_EQ(folder.read("masses").substr(0, 22), "A: 71.037114, 71.0779\n");
}

TEST(MassesFile, FetchedFromTheWebServer) {
  chemistry_test::ConfigServer server("# served\nG: 50, 51\n");
  vx_connection_settings settings = chemistry_test::directSettings("abc");
  // With a URL in place of a path and connection settings given, the same constructor fetches the
  // text over HTTP and parses it like a local file.
  vx_masses_file masses(server.url(), &settings);
  ASSERT_TRUE(masses.isOk()) << masses.lastErrorText();
  EXPECT_EQ(masses.getResidueMass(1, 'G'), 51.0);
  // The closing ampersand pins the end of the parameter value, so a longer name that merely starts
  // with VX_MASSES would not match.
  EXPECT_NE(server.requests().at(0).find("Show=VX_MASSES&"), std::string::npos);

  settings.setSessionID("down");
  vx_masses_file down(server.url(), &settings);
  EXPECT_EQ(numbers(*down.getErrorHandler()), V{2307});
  EXPECT_EQ(down.getLines().countProperties(), 0);  // the status page's lines are not kept
}

TEST(MassesFile, TerminalDeltasAndResidueModifications) {
  vx_masses_file masses;
  // The arguments are the two masses followed by the two neutral losses, monoisotopic before
  // average. A delta is the mass less one hydrogen: 43.0 - 1.007825 = 41.992175.
  masses.setNterm(43.0, 43.0, 0.5, 0.6);
  EXPECT_NEAR(masses.getNtermDelta(0), 41.992175, 1e-9);
  EXPECT_NEAR(masses.getNtermDelta(1), 41.99206, 1e-9);
  EXPECT_EQ(masses.getNtermMass(0), 43.0);
  EXPECT_EQ(masses.getNtermNeutralLoss(1), 0.6);
  masses.setCterm(17.0, 17.0, 0, 0);
  // At the C terminus a hydrogen and an oxygen are taken off, so a mass of 17.0 gives the small
  // negative delta -0.002735.
  EXPECT_NEAR(masses.getCtermDelta(0), 17.0 - 1.007825 - 15.99491, 1e-9);
  EXPECT_NEAR(masses.getCtermMass(1), 17.0, 1e-12);

  // The delta is added once for each letter of the string, whatever its case, and the digit is
  // passed over. The loss is not summed: it is taken off once, giving 131.040485 + 31.98983 -
  // 63.998285 = 99.03203. A null string, as in the next call, changes nothing.
  masses.addResidueModification(15.994915, 15.9994, 63.998285, 64.1069, "Mm1");
  masses.addResidueModification(1, 1, 0, 0, nullptr);
  EXPECT_TRUE(masses.isResidueModified('M'));
  EXPECT_FALSE(masses.isResidueModified('A'));
  EXPECT_FALSE(masses.isResidueModified('?'));
  EXPECT_NEAR(masses.getResidueMass(0, 'M'), 131.040485 + 2 * 15.994915, 1e-9);  // "M" and "m"
  EXPECT_NEAR(masses.getResidueMassWithLoss(0, 'M'), 131.040485 + 2 * 15.994915 - 63.998285, 1e-9);
  // The lines keep the masses the file gives.
  EXPECT_EQ(masses.getLines().getPropertyValueByName("M"), "131.040485, 131.1961");

  // Unlike a modification, setting a mass directly also rewrites the residue's line. The call with
  // '1' adds no line, so the count stays at 31.
  masses.setResidueMass('z', 128.5, 128.6);
  masses.setResidueMass('1', 1, 1);
  EXPECT_EQ(masses.getLines().getPropertyValueByName("Z"), "128.5, 128.6");
  EXPECT_EQ(masses.getLines().countProperties(), 31);
}

TEST(MassesFile, CallerStorageAndCopies) {
  double mono[26], average[26], hydrogen[2], electron;
  vx_masses_file masses;
  // The arrays are filled with the current masses at once, so they may start uninitialised. Later
  // changes go through to them, which means they must outlive the object. Null is passed for the
  // kinds whose storage the caller does not supply.
  masses.setMassStorage(mono, average, hydrogen, nullptr, nullptr, nullptr, &electron);
  EXPECT_EQ(mono['K' - 'A'], 128.094963);
  EXPECT_EQ(average['A' - 'A'], 71.0779);
  EXPECT_EQ(hydrogen[1], 1.00794);
  EXPECT_EQ(electron, 0.000549);
  masses.setResidueMass('K', 130, 131);
  EXPECT_EQ(mono['K' - 'A'], 130.0);

  vx_masses_file copy(masses);  // a copy holds its own masses
  copy.setResidueMass('K', 1, 2);
  EXPECT_EQ(mono['K' - 'A'], 130.0);
  EXPECT_EQ(copy.getResidueMass(0, 'K'), 1.0);
  EXPECT_EQ(masses.getResidueMass(0, 'K'), 130.0);
}

// Monoisotopic masses of the elements of the amino-acid formulas.
const std::map<std::string, double> kMonoisotopic = {
    {"C", 12.0}, {"H", 1.00782503207}, {"N", 14.0030740048}, {"O", 15.99491461956}, {"S", 31.97207100}};

// Sums element mass times count over the formula, where a missing count means one. Water, H2O,
// gives 2 x 1.00782503207 + 15.99491461956 = 18.0105646837.
double formulaMass(const std::string& formula) {
  // The optional lower-case letter is matched greedily, so a two-letter symbol such as Se is
  // looked up as a whole and not mistaken for sulfur.
  static const std::regex part("([A-Z][a-z]?)([0-9]*)");
  double mass = 0;
  for (auto it = std::sregex_iterator(formula.begin(), formula.end(), part); it != std::sregex_iterator(); ++it) {
    std::string count = (*it)[2];
    auto element = kMonoisotopic.find((*it)[1]);
    if (element == kMonoisotopic.end()) return -1;  // not one of the standard residues
    mass += element->second * (count.empty() ? 1 : std::stoi(count));
  }
  return mass;
}

// The 20 standard residues from the unimod document against the amino-acid
// formulas of openms-common's residue table less one water.
TEST(MassesFile, ResiduesFromUnimodAgreeWithPublishedFormulas) {
  REQUIRE_PUBLIC_UNIMOD();
  std::string residues = chemistry_test::readFile("/usr/share/openms/CHEMISTRY/Residues.xml");
  if (residues.empty()) GTEST_SKIP() << "openms-common's Residues.xml is missing";
  vx_masses_file masses(*chemistry_test::publicUnimod());
  ASSERT_TRUE(masses.isOk()) << masses.lastErrorText();

  // The lazy middle part may run over line ends and stops at the nearest formula after a
  // one-letter code.
  static const std::regex node(
      R"re(name="OneLetterCode" value="([A-Z])"[\s\S]*?name="Formula" value="([A-Za-z0-9]+)")re");
  // emplace keeps the first entry found for a letter, so later ones with the same code do not
  // replace it. Glycine, C2H5NO2, gives 75.032028 - 18.010565 = 57.021464.
  std::map<char, double> expected;
  for (auto it = std::sregex_iterator(residues.begin(), residues.end(), node); it != std::sregex_iterator(); ++it)
    expected.emplace((*it)[1].str()[0], formulaMass((*it)[2]) - formulaMass("H2O"));
  for (char c : std::string("ACDEFGHIKLMNPQRSTVWY")) {
    // This must come before expected[c], because the map's index operator would insert a mass of 0
    // for a letter that was not found.
    ASSERT_TRUE(expected.count(c)) << c;
    EXPECT_NEAR(masses.getResidueMass(0, c), expected[c], 1e-5) << c;
    EXPECT_EQ(masses.getResidueMassWithLoss(0, c), masses.getResidueMass(0, c));
  }
  EXPECT_NEAR(masses.getResidueMass(1, 'W'), 186.2099, 1e-9);  // the document's own average mass
  EXPECT_NEAR(masses.getHydrogenMass(0), 1.00782503207, 1e-8);
  EXPECT_NEAR(masses.getOxygenMass(1), 15.9994, 1e-8);
  EXPECT_EQ(masses.getResidueMass(0, 'X'), 111.0);  // not in the document: built in
  EXPECT_EQ(masses.getLines().countProperties(), 31);
}

TEST(MassesFile, IsotopeSubstitutions) {
  REQUIRE_PUBLIC_UNIMOD();
  const vx_unimod_file& unimod = *chemistry_test::publicUnimod();
  vx_masses_file plain(unimod);
  tqm_componentType noIsotopes;
  // A component without isotopes must give the same masses as the constructor that takes none.
  vx_masses_file same(unimod, noIsotopes);
  EXPECT_EQ(same.getResidueMass(0, 'K'), plain.getResidueMass(0, 'K'));

  // Every nitrogen heavy: lysine (two N) gains 2 x (15N - 14N), about 1.99407.
  tqm_componentType heavy;
  tqm_isotopeType isotope;
  isotope.setOld("N");
  isotope.setNew("15N");
  heavy.addIsotope(isotope);
  vx_masses_file labelled(unimod, heavy);
  EXPECT_NEAR(labelled.getResidueMass(0, 'K') - plain.getResidueMass(0, 'K'), 1.994070, 1e-5);
  // The gain follows the number of nitrogens: arginine has four and gains 3.98814, glycine has one
  // and gains 0.997035.
  EXPECT_NEAR(labelled.getResidueMass(0, 'R') - plain.getResidueMass(0, 'R'), 4 * 0.997035, 1e-5);
  EXPECT_NEAR(labelled.getResidueMass(0, 'G') - plain.getResidueMass(0, 'G'), 0.997035, 1e-5);
  EXPECT_NEAR(labelled.getNitrogenMass(0), 15.0001089, 1e-6);
  EXPECT_EQ(labelled.getHydrogenMass(0), plain.getHydrogenMass(0));
  // The lines keep the unsubstituted masses.
  EXPECT_EQ(labelled.getLines().getPropertyValueByName("K"), plain.getLines().getPropertyValueByName("K"));
}

}  // namespace
}  // namespace vendrax
