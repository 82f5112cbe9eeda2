// The main configuration file: the read loop, the kept text, the save, and
// the Databases, PARSE, Taxonomy_ and kept sections read through it.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "tests/config/datfile_fixture.h"
#include "tests/config/loopback_http_server.h"

namespace vendrax {
namespace {

using namespace vendrax::test;
namespace fs = std::filesystem;

TEST_F(DatFile, FixtureRoundTripsByteForByte) {
  const std::string original = fixture();
  // readAll() gives an empty string when the file cannot be opened, so a fixture that is not found
  // stops the test here instead of comparing nothing with nothing.
  ASSERT_FALSE(original.empty());
  auto dat = read(original);
  ASSERT_TRUE(dat->isOk()) << dat->lastErrorText();
  // isOk() alone is too weak a check: it stays true when the list holds only less severe messages
  // such as 1542. The count shows that the fixture raises none at all.
  EXPECT_EQ(dat->getErrorHandler()->countErrors(), 0) << dat->lastErrorText();

  // The only change the format makes: the Processors header is written "Processor".
  const std::string expected = replaced(original, "\nProcessors\n", "\nProcessor\n");
  // saved() points the object at saved.dat before it writes, so the tolvex.dat that read() created
  // stays as it was.
  EXPECT_EQ(saved(*dat), expected);

  // Read again and saved again, nothing moves.
  auto again = read(expected, "again.dat");
  EXPECT_EQ(saved(*again, "again-saved.dat"), expected);
}

TEST_F(DatFile, WindowsLineEndsReadLikeUnixOnes) {
  std::string crlf;
  // Each line feed becomes a carriage return and a line feed, so "a\nb" turns into "a\r\nb".
  // writeAll() opens the file in binary mode and therefore passes these bytes on unchanged.
  for (char c : fixture()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto dat = read(crlf);
  EXPECT_TRUE(dat->isOk()) << dat->lastErrorText();
  EXPECT_EQ(dat->getErrorHandler()->countErrors(), 0) << dat->lastErrorText();
  // The expected text has bare line feeds: a save does not bring back the carriage returns that
  // were read.
  EXPECT_EQ(saved(*dat), replaced(fixture(), "\nProcessors\n", "\nProcessor\n"));
}

TEST_F(DatFile, FixtureSectionsAreRead) {
  auto dat = read(fixture());
  vx_databases* dbs = dat->getDatabases();
  ASSERT_EQ(dbs->countDatabases(), 5);
  EXPECT_TRUE(dbs->isPresent());
  // The same name is looked up twice. With false the entry is missed, with true it is found at
  // index 1, so the second argument decides whether this entry may be returned.
  EXPECT_EQ(dbs->findDatabase("TrEMBL", false), -1);
  EXPECT_EQ(dbs->findDatabase("TrEMBL", true), 1);
  EXPECT_EQ(dbs->getDatabase(2)->getThreads(), 4);
  EXPECT_EQ(dbs->getDatabase(4)->getTaxonomyRule(), -1);  // 13 values

  vx_parseoptions* parse = dat->getParseOptions();
  EXPECT_TRUE(parse->isPresent());
  // Without the C++ escapes the rule reads >\([^ ]*\). As a basic regular expression it captures
  // what follows the > up to the first blank.
  EXPECT_EQ(parse->getParseRule(2)->getRuleText(), ">\\([^ ]*\\)");
  // compiled after the read: the rules the active databases name
  for (int n : {2, 3, 5, 6, 7}) EXPECT_TRUE(parse->getParseRule(n)->isCompiled()) << n;
  EXPECT_TRUE(parse->getParseRule(1)->isDefined());
  // Defined and compiled are separate states. Code that uses a rule cannot take isDefined() as a
  // sign that it is ready for matching.
  EXPECT_FALSE(parse->getParseRule(1)->isCompiled());

  EXPECT_EQ(dat->getWWWOptions()->countEntries(), 3);
  EXPECT_EQ(dat->getWWWOptions()->findRepEntry("SwissProt")->getHostName(), "www.uniprot.org");

  // Rule numbers may have gaps, and a number without a section gives a null pointer. The two
  // ASSERT_NE checks below guard the dereference of rule 3 and stop the test if either rule is
  // absent.
  EXPECT_EQ(dat->getTaxonomyRules(1), nullptr);
  ASSERT_NE(dat->getTaxonomyRules(2), nullptr);
  ASSERT_NE(dat->getTaxonomyRules(3), nullptr);
  EXPECT_EQ(dat->getTaxonomyRules(3)->getPropertyValueByName("TaxID"), "9606");
  EXPECT_EQ(dat->getMaxTaxonomyRules(), 64);

  // A section can be present and still be switched off, so the two questions need two calls.
  EXPECT_TRUE(dat->getClusterParams()->isSectionAvailable());
  EXPECT_FALSE(dat->getClusterParams()->isEnabled());
  EXPECT_EQ(dat->getUniGeneOptions()->getPropertyValueByName("mouse"), "../unigene/Mm.data");
  ASSERT_EQ(dat->getProcessorOptions()->countProperties(), 2);
  // An equals sign does not separate a name from its value here: the whole text of the line is the
  // name.
  EXPECT_EQ(dat->getProcessorOptions()->getPropertyName(1), "NCBInr=0,1,2,3");
  EXPECT_EQ(dat->getTolvexOptions()->getMaxConcurrentSearches(), 50);
  EXPECT_TRUE(dat->getCronOptions()->isSectionAvailable());

  // the Files section is not read: the built-in names stay
  EXPECT_EQ(dat->getTolvexFiles()->getModFileName(), "../config/mod_file");
  EXPECT_EQ(dat->getTolvexFiles()->getEnzymesFileName(), "../config/enzymes");
  EXPECT_EQ(dat->getTolvexFiles()->getFreqsFileName(), "../config/freqs.dat");
  EXPECT_EQ(dat->getTolvexFiles()->getNodeListFileName(), "../config/nodelist.txt");
}

TEST_F(DatFile, TextOutsideSectionsIsKept) {
  const std::string text =
      "   # indented comment\n"
      "A line that names no section\n"
      "databases\n"
      "end\n"
      "\t\n"
      "stray text after the section\n";
  auto dat = read(text);
  EXPECT_TRUE(dat->getDatabases()->isPresent());  // the header in any case
  // Kept text is trimmed, not copied byte for byte: the three blanks before the comment go, and
  // the line holding only a tab comes back empty. The header is written in its fixed spelling,
  // whatever case was read.
  EXPECT_EQ(saved(*dat),
            "# indented comment\n"
            "A line that names no section\n"
            "Databases\n"
            "end\n"
            "\n"
            "stray text after the section\n");
}

// The file has two section places, each with a comment above it. Databases precedes Options in the
// save order, so it moves into the first place, under "# before options", and Options lands under
// "# before databases". A comment does not travel with the section it stood above.
TEST_F(DatFile, SectionsAreWrittenInTheFixedOrder) {
  auto dat = read("# before options\nOptions\nMaxConcurrentSearches 5\nend\n"
                  "# before databases\nDatabases\nend\n# after all\n");
  // Comments stay with the position of the section in the save order.
  EXPECT_EQ(saved(*dat),
            "# before options\nDatabases\nend\n"
            "# before databases\nOptions\nMaxConcurrentSearches 5\nend\n"
            "# after all\n");
}

// Files does not take part in the reordering. Databases and Options change places around it, while
// its own lines, the lower-case header included, come back exactly as read.
TEST_F(DatFile, FilesSectionIsKeptAsTextWhereItStands) {
  const std::string text =
      "# top\nOptions\nMaxConcurrentSearches 5\nend\n"
      "files\n"
      "ModFile /elsewhere/mod_file\n"
      "  end of the names (not an end line: it is indented)\n"
      "end\n"
      "# after files\nDatabases\nend\n";
  auto dat = read(text);
  EXPECT_EQ(dat->getTolvexFiles()->getModFileName(), "../config/mod_file");
  // No properties means that the ModFile line was not taken in as a setting either; it exists only
  // as kept text.
  EXPECT_EQ(dat->getTolvexFiles()->countProperties(), 0);
  EXPECT_TRUE(dat->getDatabases()->isPresent());
  EXPECT_EQ(saved(*dat),
            "# top\nDatabases\nend\n"
            "files\n"
            "ModFile /elsewhere/mod_file\n"
            "  end of the names (not an end line: it is indented)\n"
            "end\n"
            "# after files\nOptions\nMaxConcurrentSearches 5\nend\n");
}

// An indented end does not close Files, so the Databases header below it is just one more line of
// that section. The file then ends with the section still open, and isOk() stays true.
TEST_F(DatFile, FileEndingInsideFilesEndsTheRead) {
  const std::string text = "Files\nModFile x\n  end\nDatabases\nend\n";
  auto dat = read(text);
  EXPECT_TRUE(dat->isOk());
  EXPECT_FALSE(dat->getDatabases()->isPresent());  // swallowed by the open Files section
  EXPECT_EQ(saved(*dat), text);                   // and nothing lost
}

TEST_F(DatFile, TaxonomySectionNumbers) {
  const std::string text =
      "Taxonomy_3\nEnabled 1\nend\n"
      "# kept\n"
      "Taxonomy_65\nEnabled 1\nend\n"
      "Taxonomy_-1\nend\n"
      "TAXONOMY_3\nEnabled 0\nend\n"
      "Taxonomy_0\nTaxID\t9606\nend\n";
  auto dat = read(text);
  // The errors come in file order: 65 and -1 lie outside the accepted numbers and give 1551 each,
  // then the second section 3 gives 1567. TAXONOMY_3 counts as a duplicate because headers are
  // matched in any case. The first section wins, so Enabled stays 1, and 0 is a valid number.
  EXPECT_EQ(numbers(*dat->getErrorHandler()), (std::vector<int>{1551, 1551, 1567}));
  EXPECT_EQ(dat->getErrorHandler()->errorText(3),
            "A taxonomy rule with duplicate number 3 has been encountered");
  EXPECT_EQ(dat->getTaxonomyRules(3)->getPropertyValueByName("Enabled"), "1");
  EXPECT_NE(dat->getTaxonomyRules(0), nullptr);
  // With two sections of number 3 a save would put the second one first,
  // and the next read would take it: the save is refused.
  dat->setFileName((dir_ / "saved.dat").string());
  EXPECT_FALSE(dat->save());
  EXPECT_FALSE(fs::exists(dir_ / "saved.dat"));

  // Sections that were not read stay as text where they stood; sections
  // are written in number order.
  auto kept = read(
      "Taxonomy_3\nEnabled 1\nend\n"
      "# kept\n"
      "Taxonomy_65\nEnabled 1\nend\n"
      "Taxonomy_-1\nend\n"
      "Taxonomy_0\nTaxID\t9606\nend\n");
  // Number 0 stood last and is written first, in the place number 3 had, and number 3 takes the
  // last place. The comment and the two sections that were not read stay between them.
  EXPECT_EQ(saved(*kept),
            "Taxonomy_0\nTaxID\t9606\nend\n"
            "# kept\n"
            "Taxonomy_65\nEnabled 1\nend\n"
            "Taxonomy_-1\nend\n"
            "Taxonomy_3\nEnabled 1\nend\n");
}

TEST_F(DatFile, KeptSectionsRoundTrip) {
  auto dat = read(
      "UniGene\nhuman\t../unigene/Hs.data   \n# c\nend\n"
      "Processors\nProcessorSet=0,1\nend\n"
      "Cron\nCronEnable 1\n0 1 * * *\t/bin/true\nend\n");
  EXPECT_TRUE(dat->getProcessorOptions()->isSectionAvailable());
  EXPECT_EQ(saved(*dat),
            "UniGene\nhuman\t../unigene/Hs.data\n# c\nend\n"  // UniGene lines lose trailing blanks
            "Processor\nProcessorSet=0,1\nend\n"
            "Cron\nCronEnable 1\n0 1 * * *\t/bin/true\nend\n");
}

TEST_F(DatFile, ReadAgainStartsAfresh) {
  auto dat = read(fixture());
  const std::string first = saved(*dat, "first.dat");
  // saved() left the object pointing at first.dat. The name has to be set back, or readFile()
  // would read the object's own output instead of the original file.
  dat->setFileName((dir_ / "tolvex.dat").string());
  EXPECT_TRUE(dat->readFile());
  // Anything left over from the first read, such as kept text or database entries, would appear
  // twice in second.dat.
  EXPECT_EQ(saved(*dat, "second.dat"), first);
}

TEST_F(DatFile, CopyKeepsEverythingButTheErrors) {
  // The malformed WWW line is there to put something in the error list; without it the check that
  // a copy starts with no errors would prove nothing.
  auto dat = read(fixture() + "WWW\nbad line\nend\n");
  ASSERT_GT(dat->getErrorHandler()->countErrors(), 0);
  vx_datfile copy(*dat);
  EXPECT_EQ(copy.getErrorHandler()->countErrors(), 0);
  ASSERT_NE(copy.getTaxonomyRules(2), nullptr);
  // The copy holds its own rule objects. Were the pointers shared, a change made through one
  // object would show in the other.
  EXPECT_NE(copy.getTaxonomyRules(2), dat->getTaxonomyRules(2));
  vx_datfile assigned;
  // The target gets a severe error of its own first, so that isOk() after the assignment shows
  // that the target's earlier errors are dropped too.
  assigned.getErrorHandler()->addError(1537);
  assigned = *dat;
  EXPECT_TRUE(assigned.isOk());
  EXPECT_EQ(saved(copy, "copy.dat"), saved(*dat, "orig.dat"));
  // orig.dat is written by the saved() call in the line above, so these two checks must keep their
  // order.
  EXPECT_EQ(saved(assigned, "assigned.dat"), readAll(dir_ / "orig.dat"));

  // A null pointer removes the rule of that number. Setting number 7 afterwards fills a place of
  // its own from another object's rule 3.
  assigned.setTaxonomyRules(2, nullptr);
  EXPECT_EQ(assigned.getTaxonomyRules(2), nullptr);
  assigned.setTaxonomyRules(7, copy.getTaxonomyRules(3));
  EXPECT_EQ(assigned.getTaxonomyRules(7)->getPropertyValueByName("TaxID"), "9606");
}

TEST_F(DatFile, MissingFile) {
  vx_datfile dat((dir_ / "none.dat").string(), 0, nullptr);
  EXPECT_FALSE(dat.isOk());
  EXPECT_EQ(numbers(*dat.getErrorHandler()), std::vector<int>{1537});
  // After a failed read the object does not keep the name it was given.
  EXPECT_EQ(dat.getFileName(), "");

  vx_error_list errors;
  EXPECT_EQ(locateConfigFile((dir_ / "none.dat").string(), &errors, 1), "");
  EXPECT_EQ(numbers(errors), std::vector<int>{1537});  // once, after the wait
  // The error list may be null; the empty result is then the only sign of failure.
  EXPECT_EQ(locateConfigFile((dir_ / "none.dat").string(), nullptr, 0), "");
  EXPECT_EQ(locateConfigFile(dir_.string(), nullptr, 0), "");  // a folder is not the file
}

TEST_F(DatFile, DefaultPlacesAndDefaultSaveName) {
  // The default places are relative to the current folder, so the test has to run from work/ to
  // find config/ beside it. TearDown() goes back to the old folder.
  enterWorkFolder();
  vx_error_list errors;
  EXPECT_EQ(locateConfigFile("", &errors, 0), "");
  writeAll(dir_ / "config" / "tolvex.dat", "Databases\nend\n");
  EXPECT_EQ(locateConfigFile("", &errors, 0), "..\\config\\tolvex.dat");

  vx_datfile found;
  EXPECT_TRUE(found.readFile());
  EXPECT_TRUE(found.getDatabases()->isPresent());

  // An object that has read nothing can still be saved. It goes to the default place as an empty
  // text and replaces the Databases section written above, which is why found is read before this.
  vx_datfile empty;
  EXPECT_TRUE(empty.save());
  EXPECT_EQ(empty.getFileName(), "../config/tolvex.dat");
  EXPECT_EQ(readAll(dir_ / "config" / "tolvex.dat"), "");
}

// With Cluster enabled, iam.dat decides which name getTolvexControlFile() returns: 0 selects the
// TolvexNodeControlFile line, while 1, -1 and no file at all leave the TolvexControlFile line in
// force. iam.dat is looked up relative to the current folder, hence enterWorkFolder().
TEST_F(DatFile, NodeTakesTheNodeControlFile) {
  enterWorkFolder();
  const std::string text =
      "Cluster\nEnabled 1\nend\n"
      "Options\nTolvexControlFile ../data/tolvex.control\nTolvexNodeControlFile ../data/node.control\nend\n";
  struct {
    const char* iam;  // null: no iam.dat
    const char* control;
  } cases[] = {{"0\n", "../data/node.control"}, {"1\n", "../data/tolvex.control"},
               {"-1", "../data/tolvex.control"}, {nullptr, "../data/tolvex.control"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iam ? c.iam : "none");
    // The file of the previous case must go, or the case without iam.dat would still see the -1
    // written before it. Removing a file that does not exist is no error.
    fs::remove(dir_ / "config" / "iam.dat");
    if (c.iam) writeAll(dir_ / "config" / "iam.dat", c.iam);
    auto dat = read(text);
    EXPECT_TRUE(dat->isOk()) << dat->lastErrorText();
    EXPECT_EQ(dat->getTolvexOptions()->getTolvexControlFile(), c.control);
    EXPECT_EQ(saved(*dat), text);  // the stored line stays as the file has it
  }
}

// A folder in place of iam.dat is refused, naming it, never read as a file
// without a role.
TEST_F(DatFile, AFolderInPlaceOfAFileIsRefusedNeverReadAsEmpty) {
  enterWorkFolder();
  const std::string text = "Cluster\nEnabled 1\nend\nOptions\nTolvexNodeControlFile ../data/node.control\nend\n";
  fs::remove(dir_ / "config" / "iam.dat");
  // On Linux a folder can be opened for reading and only the read itself fails. Code that checks
  // just the open would take the folder for an empty file and carry on without a role.
  fs::create_directory(dir_ / "config" / "iam.dat");
  auto dat = read(text);
  EXPECT_FALSE(dat->isOk());
  EXPECT_EQ(dat->getErrorHandler()->lastErrorNumber(), 256);
  EXPECT_NE(dat->lastErrorText().find("iam.dat"), std::string::npos) << dat->lastErrorText();
  EXPECT_NE(dat->lastErrorText().find("Is a directory"), std::string::npos) << dat->lastErrorText();
  fs::remove(dir_ / "config" / "iam.dat");
}

TEST_F(DatFile, ReadFromTheWebServer) {
  std::string body = fixture();
  // The handler holds body by reference, so assigning a new text to body further down changes what
  // the next request gets, without a second server.
  io_test::LoopbackServer server(
      [&](const std::string&) { return io_test::LoopbackServer::reply("200 OK", body); });
  vx_connection_settings settings;
  settings.setProxyType(0);
  settings.setSessionID("S0123");
  vx_datfile dat(server.base() + "/tolvex/x-cgi", 0, &settings);
  EXPECT_TRUE(dat.isOk()) << dat.lastErrorText();
  EXPECT_EQ(dat.getDatabases()->countDatabases(), 5);
  EXPECT_EQ(dat.getConnectionSettings().getSessionID(), "S0123");
  ASSERT_EQ(server.requests().size(), 1u);
  // rfind() with position 0 tests for a prefix, as no later position is tried. The blank that ends
  // the expected text also proves that no further parameter follows the session ID.
  EXPECT_EQ(server.requests()[0].rfind(
                "GET /tolvex/x-cgi/get_params.pl?Show=VX_TOLVEX_DAT&sessionID=S0123 ", 0),
            0u);

  // The server's status page in place of the file: the service is not running.
  body = "<BODY><H1>Tolvex search status page</H1><P>Stopped</P>\nDatabases\nend\n";
  // The same object reads again, so this also checks the reset: 2307 is the only error, and the
  // databases of the first reply are gone. The Databases lines inside the page are not parsed.
  EXPECT_FALSE(dat.readFile());
  EXPECT_EQ(numbers(*dat.getErrorHandler()), std::vector<int>{2307});
  EXPECT_FALSE(dat.getDatabases()->isPresent());
}

TEST_F(DatFile, LineTooLongIsReportedAndTheFileIsNotSavedOver) {
  const std::string text = "Options\nLongKey " + std::string(1200, 'v') + "\nend\nDatabases\nend\n";
  auto dat = read(text);
  EXPECT_EQ(dat->getErrorHandler()->getErrorNumber(1), 1561);
  // The save is aimed at the very file that was read, since the long line could not be written
  // back and saving would lose it.
  dat->setFileName((dir_ / "tolvex.dat").string());
  EXPECT_FALSE(dat->save());
  EXPECT_FALSE(dat->isOk());
  EXPECT_EQ(dat->getErrorHandler()->lastErrorNumber(), 264);
  EXPECT_EQ(readAll(dir_ / "tolvex.dat"), text);

  // LongKey and its blank take 8 characters, so 990 more make a line of 998, which is still read.
  // The line above has 8 + 1200 = 1208 and is refused.
  std::string line998(998 - 8, 'v');
  // read() writes tolvex.dat anew, so this must come after the check that the refused save left
  // that file alone.
  auto fits = read("Options\nLongKey " + line998 + "\nend\n");
  EXPECT_EQ(fits->getErrorHandler()->countErrors(), 0);
}

TEST_F(DatFile, LineTooLongNeverShowsAPassword) {
  for (const char* key : {"EmailPassword", "proxy_password"}) {
    auto dat = read(std::string("Options\n") + key + " secret" + std::string(1200, 'x') + "\nend\n");
    ASSERT_EQ(dat->getErrorHandler()->getErrorNumber(1), 1561) << key;
    // Message 1561 quotes the start of the line, which for these keys would put the value into the
    // error list. The key has to remain, so that the reader can still find the line.
    std::string text = dat->getErrorHandler()->errorText(1);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find(key), std::string::npos) << text;
  }
}

TEST_F(DatFile, NulByteFailsTheReadAndTheFileIsNotSavedOver) {
  // Everything after the NUL would be lost by a save: the read must fail.
  std::string text = fixture();
  // The explicit length is needed because the text contains a NUL: 6 characters before it, the NUL
  // itself and 4 after it make 11. Without the length the string would stop at " stray". It is
  // inserted at the end of the first line.
  text.insert(text.find('\n'), std::string(" stray\0byte", 11));
  auto dat = read(text);
  // read() has already read the file once. The second read must fail as well and leave a single
  // 1561, not one from each read.
  EXPECT_FALSE(dat->readFile());
  EXPECT_EQ(numbers(*dat->getErrorHandler()), std::vector<int>{1561});
  EXPECT_EQ(dat->getErrorHandler()->errorText(1),
            "Invalid line in " + (dir_ / "tolvex.dat").string() +
                " file starting with: # Main configuration file of the Tolvex search server. stray");
  EXPECT_FALSE(dat->save());
  EXPECT_EQ(dat->getErrorHandler()->lastErrorNumber(), 264);
  EXPECT_EQ(readAll(dir_ / "tolvex.dat"), text);
}

TEST_F(DatFile, OneSaveIsAFixedPoint) {
  // Carriage returns at the very end of the file or doubled before a LF.
  for (const char* tail : {"# last\r", "\r", "# last\r\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(tail));
    auto dat = read(fixture() + tail);
    ASSERT_EQ(dat->getErrorHandler()->countErrors(), 0) << dat->lastErrorText();
    // The first save may differ from the input, since it may tidy stray carriage returns. What has
    // to hold is that reading and saving its result changes nothing more.
    const std::string once = saved(*dat);
    auto again = read(once, "again.dat");
    EXPECT_EQ(saved(*again, "again-saved.dat"), once);
  }
}

TEST_F(DatFile, SectionsKeepTheirPlaceAcrossSaves) {
  // "end" and a tab ends a section (its trailing tab would be trimmed away);
  // "Taxonomy_1a" is no section 1 and is kept as it stands.
  for (const char* text : {"OptiOns\nend\t\nUniGene", "Taxonomy_1\nend\nTaxonomy_1a\nend\nWWW",
                           "Taxonomy_3\nend\nTaxonomy_3E\nend\nTaxonomy_1"}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    // Each of the three texts breaks off right after a section header, without an end line or line
    // break. The last one also has number 1 after number 3, so the save has to reorder the
    // sections.
    auto dat = read(text);
    const std::string once = saved(*dat);
    auto again = read(once, "again.dat");
    EXPECT_EQ(saved(*again, "again-saved.dat"), once);
  }
  auto suffixed = read("Taxonomy_1a\nend\n");
  // A number parser that stops at the first non-digit would accept 1a as 1. The header is refused
  // with 1551, the same number as for one out of range.
  EXPECT_EQ(suffixed->getTaxonomyRules(1), nullptr);
  EXPECT_EQ(suffixed->getErrorHandler()->lastErrorNumber(), 1551);

  // Two sections of one number: which one counts would change with a save,
  // so the save is refused and the file stays as it is.
  auto twice = read("Taxonomy_1\nDescriptionRule a\nend\nTaxonomy_1\nDescriptionRule b\nend\nWWW\nend\n");
  EXPECT_FALSE(twice->save());
  // 264 is also the answer to a save after an overlong line or a NUL byte: one message for each of
  // these refusals, with the cause in an earlier entry.
  EXPECT_EQ(twice->getErrorHandler()->lastErrorNumber(), 264);
}

TEST_F(DatFile, FailedSaveKeepsTheOldFile) {
  auto dat = read("Databases\nend\n");
  // The save does not create missing folders, so opening the file for writing fails with 256.
  dat->setFileName((dir_ / "no-such-folder" / "tolvex.dat").string());
  EXPECT_FALSE(dat->save());
  EXPECT_EQ(dat->getErrorHandler()->lastErrorNumber(), 256);
  EXPECT_NE(dat->lastErrorText().find("for w"), std::string::npos);

  // A save over the file replaces it whole and leaves no temporary file.
  dat->setFileName((dir_ / "tolvex.dat").string());
  // A section marked as not present is left out completely, header and end line included. It was
  // the only content, so the file becomes empty.
  dat->getDatabases()->setPresent(false);
  EXPECT_TRUE(dat->save());
  EXPECT_EQ(readAll(dir_ / "tolvex.dat"), "");
  int files = 0;
  // is_regular_file() adds 1 for each file, so a total of 1 means that tolvex.dat stands alone and
  // that the failed save left nothing here either.
  for (auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(DatFile, NumbersAreWrittenWithAPointUnderAnyLocale) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
  // The name is copied into a string because a later setlocale() call may overwrite the buffer the
  // pointer refers to.
  std::string old = std::setlocale(LC_ALL, nullptr);
  const char* used = nullptr;
  for (const char* name : names)
    if (std::setlocale(LC_ALL, name)) {
      used = name;
      break;
    }
  // When no name was accepted, the locale has not changed, so the test can leave here without
  // restoring it.
  if (!used) GTEST_SKIP() << "no locale with a decimal comma is installed";
  auto dat = read("Options\nend\nDatabases\nA a.fasta AA 1234 1 1 1 1 0 0 1 1 0 0\nend\n");
  dat->getTolvexOptions()->setMudpitSwitch(0.5);
  // Four digits are needed to notice a thousands separator; the 0.5 above covers the decimal sign.
  dat->getDatabases()->getDatabase(0)->setThreads(1000);
  std::string text = saved(*dat);
  // The locale belongs to the whole process, so it is put back as soon as the text has been
  // written; later tests would otherwise run with a decimal comma.
  std::setlocale(LC_ALL, old.c_str());
  EXPECT_NE(text.find("0.5000000"), std::string::npos) << text;
  EXPECT_NE(text.find("\t1000\t"), std::string::npos) << text;
}

// Leading blanks are skipped, and a quote counts only as the first character after them. Reading
// stops at the matching quote, at the limit or at the end of the text, and the result points to
// what was not consumed. With limit 3, "abcdef" in quotes gives abc and leaves def with its
// closing quote.
TEST(DatFileText, ReadQuotedValue) {
  struct {
    const char* text;
    std::size_t limit;
    const char* value;
    const char* rest;
  } cases[] = {
      {"  \"quoted value\"\r\n", 100, "quoted value", "\r\n"},
      {"\t'single'", 100, "single", ""},
      {"plain \"kept\"", 100, "plain \"kept\"", ""},
      {"\"open only", 100, "open only", ""},
      {"\"abcdef\"", 3, "abc", "def\""},
      {"", 10, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The old content makes the empty text a real test: the value must be cleared, not left as it
    // was.
    std::string value = "old";
    const char* rest = vx_datfile::readQuotedValue(c.text, value, c.limit);
    EXPECT_EQ(value, c.value);
    EXPECT_STREQ(rest, c.rest);
  }
}

TEST(DatFileText, ExpandPlaceholders) {
  vx_customproperty lines;
  lines.addPropertyLine("Root ###ROOT###/x ###ROOT###/y");
  lines.addPropertyLine("Host http://###HOSTNAME###/###URL###");
  lines.addPropertyLine("# ###ROOT### in a comment");
  lines.addPropertyLine("Bare");
  // The last three arguments replace ROOT, HOSTNAME and URL in that order. An empty one leaves its
  // placeholder in the line, so that a later call can still fill it, as the second call below does
  // for the URL.
  vx_datfile::expandPlaceholders(lines, "/srv/tolvex", "search1", "");
  EXPECT_EQ(lines.getPropertyValue(0), "/srv/tolvex/x ###ROOT###/y");  // the first only
  EXPECT_EQ(lines.getPropertyValue(1), "http://search1/###URL###");    // no URL: kept
  // For a comment line the value is the whole line, # included, and placeholders in it are
  // replaced too.
  EXPECT_EQ(lines.getPropertyValue(2), "# /srv/tolvex in a comment");
  EXPECT_EQ(lines.getPropertyDelimiter(3), "");  // unchanged lines are not touched
  vx_datfile::expandPlaceholders(lines, "", "", "tolvex");
  EXPECT_EQ(lines.getPropertyValue(1), "http://search1/tolvex");
}

}  // namespace
}  // namespace vendrax
