// The message catalogue: its shape, the agreement of the compiled table and
// the generated header with the data file, the printf texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/messages/catalogue_listing.h"
#include "common/messages/error_numbers.h"
#include "common/messages/message_catalogue.h"
#include "common/messages/printf_conversions.h"
#include "tests/support/source_table.h"
#include "tests/support/string_false_positives.h"

// The numbers are usable without the namespace, as the search program's code
// outside it names them.
static_assert(ERR_OPEN_FILE == 12 && vendrax::ERR_OPEN_FILE == 12);

namespace vendrax {
namespace {

using test_support::readSource;
using test_support::splitTabs;

// Code that has a message number uses it directly as an index into message_catalogue, and the
// entry's class as an index into message_classes. Both steps are sound only if entry i carries
// number i and its class lies in range.
TEST(MessageCatalogue, NumbersEqualPositionsAndNamesAreUnique) {
  std::set<std::string> names;
  for (int i = 0; i < kCatalogueEntries; ++i) {
    const message_entry& e = message_catalogue[i];
    EXPECT_EQ(e.number, i);
    EXPECT_GE(e.msgClass, 0) << i;
    EXPECT_LT(e.msgClass, kMessageClassCount) << i;
    // insert returns false in second when the name is already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(names.insert(e.name).second) << "duplicate name " << e.name;
    if (i == 0) {
      EXPECT_STREQ(e.name, "n/a");
    } else {
      EXPECT_EQ(std::strncmp(e.name, "ERR_", 4), 0) << e.name;
    }
  }
  // The closing entry sits at index kMessageCount, which need not be the end of the table, since
  // further messages may follow it. It has a class but no text, arguments or help.
  const message_entry& last = message_catalogue[ERR_LAST_ERROR_NUM];
  EXPECT_EQ(ERR_LAST_ERROR_NUM, kMessageCount);
  EXPECT_EQ(last.msgClass, 3);
  EXPECT_STREQ(last.text, "");
  EXPECT_STREQ(last.args, "");
  EXPECT_STREQ(last.help, "");
}

// The compiled table and the header are generated from common/messages/messages.tsv;
// this fails when one of them was not regenerated after an edit.
TEST(MessageCatalogue, GeneratedFilesMatchTheDataFile) {
  std::istringstream tsv(readSource("common/messages/messages.tsv"));
  ASSERT_TRUE(tsv.good());
  std::map<std::string, int> expectedNumbers;
  int rows = 0;
  for (std::string line; std::getline(tsv, line);) {
    // Empty lines and lines starting with # are not counted as rows, so comments in the data file
    // do not shift the numbering.
    if (line.empty() || line[0] == '#') continue;
    auto f = splitTabs(line);
    // The six columns are number, class, name, text, argument description and help. A tab inside a
    // text would split it and fail here.
    ASSERT_EQ(f.size(), 6u) << line;
    int n = std::stoi(f[0]);
    // Rows must be numbered from 0 without gaps and in order. These checks are ASSERTs because n
    // is used as a table index right after them.
    ASSERT_EQ(n, rows) << line;
    ASSERT_LT(n, kCatalogueEntries);
    const message_entry& e = message_catalogue[n];
    EXPECT_EQ(e.msgClass, std::stoi(f[1])) << n;
    // One side is a std::string, so the contents are compared and not the pointers.
    EXPECT_EQ(e.name, f[2]) << n;
    EXPECT_EQ(e.text, f[3]) << n;
    EXPECT_EQ(e.args, f[4]) << n;
    EXPECT_EQ(e.help, f[5]) << n;
    // Entry 0 is named n/a and has no constant in the header, so only names that begin with ERR_
    // are collected.
    if (f[2].rfind("ERR_", 0) == 0) expectedNumbers[f[2]] = n;
    ++rows;
  }
  // The loop only visits rows of the data file, so this count is what catches a compiled table
  // with extra entries at its end.
  EXPECT_EQ(rows, kCatalogueEntries);

  std::map<std::string, int> headerNumbers;
  std::string header = readSource("common/messages/error_numbers.h");
  // Matches enumerator lines of the form ERR_OPEN_FILE = 12, with the comma. A constant written in
  // another way would be missing from the map and fail the comparison.
  std::regex constant(R"((ERR_\w+) = (\d+),)");
  for (std::sregex_iterator it(header.begin(), header.end(), constant), end; it != end; ++it)
    headerNumbers[(*it)[1]] = std::stoi((*it)[2]);
  // Comparing whole maps finds a constant missing on either side as well as a wrong number.
  EXPECT_EQ(headerNumbers, expectedNumbers);
}

// Each case gives the position of the percent sign, the length of the conversion and its letter.
// In "%-5.2f" the flag, width and precision belong to the conversion, which makes 6 characters
// from position 0. A percent sign that starts no accepted conversion is still found, with length 1
// and letter 0; this covers "%*d", a percent sign at the end, and an unknown letter as in "% q".
TEST(PrintfConversions, ReadsFlagsWidthPrecisionAndLength) {
  struct Case {
    const char* text;
    std::size_t start, length;
    char letter;
  } cases[] = {
      {"x %d y", 2, 2, 'd'},   {"%-5.2f", 0, 6, 'f'},  {"%ld s", 0, 3, 'd'}, {"a %% b", 2, 2, '%'},
      {"%.0f", 0, 4, 'f'},     {"%lld", 0, 4, 'd'},    {"%05d", 0, 4, 'd'},  {"%*d", 0, 1, 0},
      {"100%", 3, 1, 0},       {"% q", 0, 1, 0},
  };
  for (const Case& c : cases) {
    printf_conversion conv;
    ASSERT_TRUE(nextPrintfConversion(c.text, 0, conv)) << c.text;
    EXPECT_EQ(conv.start, c.start) << c.text;
    EXPECT_EQ(conv.length, c.length) << c.text;
    EXPECT_EQ(conv.letter, c.letter) << c.text;
  }
  printf_conversion conv;
  EXPECT_FALSE(nextPrintfConversion("no conversion", 0, conv));
  // The search starts behind the percent sign, so the d alone is no conversion.
  EXPECT_FALSE(nextPrintfConversion("%d", 1, conv));
}

// Every text is a sound printf format, and its argument description names
// exactly one bracketed item per conversion.
TEST(MessageCatalogue, TextsAreValidFormatsMatchingTheirArgumentDescriptions) {
  for (int i = 0; i < kCatalogueEntries; ++i) {
    if (!isCatalogueMessage(i)) continue;
    const message_entry& e = message_catalogue[i];
    std::string_view text = e.text;
    int conversions = 0;
    printf_conversion conv;
    // Going on at start + length steps over the whole conversion. For "%%" that is both
    // characters, so the second one is not taken for the start of another conversion.
    for (std::size_t pos = 0; nextPrintfConversion(text, pos, conv); pos = conv.start + conv.length) {
      // This has to be an ASSERT: letter 0 means a percent sign that printf could not interpret,
      // and counting further would make no sense.
      ASSERT_NE(conv.letter, 0) << "message " << i << ": stray '%' in " << e.text;
      // With %n printf would write through an argument pointer instead of printing.
      EXPECT_NE(conv.letter, 'n') << i;
      // "%%" prints a percent sign and takes no argument, so it is left out of the count.
      if (conv.letter != '%') ++conversions;
    }
    std::string args = e.args;
    // Items are counted by their commas. Message 12 has [file name],[mode],[error text]: two
    // commas, three items, and three %s in its text.
    int items = args.empty() ? 0 : 1 + static_cast<int>(std::count(args.begin(), args.end(), ','));
    EXPECT_EQ(items, conversions) << "message " << i << ": " << e.text << " / " << e.args;
    if (!args.empty()) {
      // The pattern allows no comma or bracket inside an item, and without that rule the count by
      // commas above would be wrong.
      EXPECT_TRUE(std::regex_match(args, std::regex(R"(\[[^\[\],]+\](,\[[^\[\],]+\])*)"))) << i << ": " << args;
    }
    EXPECT_EQ(std::strchr(e.help, '\n'), nullptr) << i;
    // Every catalogue message needs a help text, with entry 0 as the exception.
    if (isCatalogueMessage(i) && i > 0) {
      EXPECT_STRNE(e.help, "") << i;
    }
  }
}

// The messages added after the closing entry follow it without gaps: each
// one is a real message with a text and a name of its own, so that no empty
// entry reaches the listing or the reporter.
TEST(MessageCatalogue, MessagesAfterTheClosingEntryAreEachReal) {
  // Starts one past the closing entry, which is itself empty and would fail. If nothing follows
  // that entry the loop does not run.
  for (int i = kMessageCount + 1; i < kCatalogueEntries; ++i) {
    const message_entry& e = message_catalogue[i];
    EXPECT_STRNE(e.text, "") << "message " << i;
    EXPECT_EQ(std::string_view(e.name).find("RESERVED"), std::string_view::npos) << "message " << i << ": " << e.name;
  }
}

// Texts and classes as the system's own documents give them.
TEST(MessageCatalogue, KnownTextsAndClasses) {
  // Texts are compared character by character, including double blanks such as the one before the
  // last %s of ERR_MISSING_RB_IN_COMP. A change to one of these texts in the data file has to be
  // made here too.
  struct Known {
    int number;
    int msgClass;
    const char* text;
  } known[] = {
      {ERR_OPEN_FILE, 3, "Can't open %s for \"%s\". Error %s"},
      {ERR_OPEN_INTERMEDIATE_FILE, 3, "Can't open results file: %s for \"%s\""},
      {ERR_RANGE_IN_MAKE_ARRAY, 7, "Error - range less than 0 (%d) in MAKE_ARRAY.MIN=%d,MAX=%d"},
      {ERR_RAN_OUT_OF_JOB_SLOTS, 21, "Too many searches being run at once"},
      {ERR_SUCCESS_UPDATE_REGISTRY, 13, "Updated registry key %s\\%s=%s on remote computer %s"},
      {ERR_IPCLOG_SOCKCLOSING, 15, "Socket (%d) was just closed successfully"},
      {ERR_FAILED_TO_ALLOCATE_MEMORY, 4, "Out of memory - (malloc/calloc/new)"},
      {ERR_SESSION_INVALID, 12,
       "You are not logged in. Please <a href=\"../cgi/login.pl?referer=%s\">login</a> <br>%s"},
      {ERR_TASKID_INVALID, 0, "Cannot use taskID %.0f. Perhaps, it is being used by another search"},
      {ERR_PERCEPTIVE_FORMAT_START, 0, "Did not find a line starting \"Peak Table\" at line %d of input file"},
      {ERR_FORM_OUT_OF_DATE_1, 19, "<BR><BR>Warning: The search page has been updated. Press"},
      {ERR_ADVERT_OK, 19, "%s"},
      {ERR_UNUSED_117, 12, "(Message number no longer used)"},
      // The query qualifiers and the search parameters; the line number is
      // printed with %d throughout.
      {ERR_SCAN_PATT, 3, "Error in sequence query - %s"},
      {ERR_NO_SEQUENCE_INFO, 0, "There's an error in your SEQ() query - no sequence information!"},
      {ERR_NOT_AN_ION_MASS, 0, "Error at line %d in your IONS() query. Mass value expected, found %s"},
      {ERR_INVALID_IONS_FLAG, 0, "You have entered an unknown IONS() flag: (%s)"},
      {ERR_INVALID_COMP_STATEMENT, 0, "Found '%s' when expecting a number or * in comp() at line %d of query: %s"},
      {ERR_MISSING_BRACE_IN_COMP, 0, "Missing ')' in comp() at line %d of your query: %s"},
      {ERR_MISSING_SPACE_AFTER_BRACE, 0, "Expected a space after ')' at line %d of your query: %s"},
      {ERR_MISSING_LB_IN_COMP, 0, "Missing '[' in your comp() command at line %d of your query: %s"},
      {ERR_MISSING_RB_IN_COMP, 0, "Missing ']' in your comp() command at line %d of your query:  %s"},
      {ERR_RESIDUE_IN_COMP, 0,
       "Invalid character '%s' when expected residue letter(s) in comp() at line %d of your query: %s"},
      {ERR_RESIDUE_ALREADY_USED, 0, "Residue '%s' is used more than once in comp() at line %d of your query: %s"},
      {ERR_RESIDUE_NOT_ALLOWED_IN_COMP, 0, "Residue '%s' not currently allowed in comp() at line %d of your query: %s"},
      {ERR_MISSING_BRACE_IN_SEQ, 0, "Missing ')' in seq() at line %d of your query: %s"},
      {ERR_CHAR_BEFORE_MINUS_IN_SEQ, 0, "Invalid letter before '-' in seq() at line %d of your query:  %s"},
      {ERR_INVALID_SEQ_CMND_CHAR, 0, "Invalid character in sequence command: %s"},
      {ERR_SOME_NEGATIVE_IONS, 1, "One or more ions have negative masses. These have been ignored"},
      {ERR_MISSING_BRACKET_IN_INTENSITY, 0, "Missing bracket in INTENSITY() command at line %d of your query: %s"},
      {ERR_WRONG_FORMAT_IN_TAG, 0, "Error in TAG()/ETAG() command at line %d of your query: %s"},
      {ERR_MAX_TAGS, 0, "Too many TAG()/ETAG() commands per a query. Maximal number is %d."},
      {ERR_TAGS_IONS_INCOMPATIBLE, 0, "Commands ions() and tag()/etag() cannot be used within the same query: line %d"},
      {ERR_TAG_RESIDUE_NOT_ALLOWED, 0, "Ambiguous resisudes (%c) are not allowed in tag/etag() commands: line %d"},
      {ERR_MISSING_BRACE_IN_IONS, 0, "Missing ')' in ions() at line %d of your query: %s"},
      {ERR_INSTRUMENT_NOT_FOUND, 0, "Instrument '%s' cannot be found in fragmentation_rules file"},
      {ERR_PEPTOL_TOO_BIG, 0, "The maximum peptide tolerance for this type of search is %d %s"},
      {ERR_IONS_TOL_FAR_TOO_BIG, 0, "MS/MS tolerance of  %s%s is too large for %s ion series"},
  };
  for (const Known& k : known) {
    // Indexing by k.number relies on numbers being equal to positions, which the first test
    // checks.
    EXPECT_EQ(message_catalogue[k.number].msgClass, k.msgClass) << k.number;
    EXPECT_STREQ(message_catalogue[k.number].text, k.text) << k.number;
  }
}

// The classes that end the search, and the numbers whose classes must or must
// not end it by what the search program does after reporting them.
TEST(MessageCatalogue, EndingClassesAndMessages) {
  // The set is compared as a whole, so a class that gains the flag fails the test just as one that
  // loses it.
  std::set<int> ending;
  for (int c = 0; c < kMessageClassCount; ++c)
    if (message_classes[c].flags & MSG_FLAG_ENDS_SEARCH) ending.insert(c);
  EXPECT_EQ(ending, (std::set<int>{0, 3, 4, 5, 7, 8, 9, 17, 20, 21}));
  // Masking leaves the other flags of the class out of the comparison.
  EXPECT_EQ(message_classes[15].flags & MSG_FLAG_NEVER_THROTTLE, MSG_FLAG_NEVER_THROTTLE);
  EXPECT_EQ(message_classes[16].flags & MSG_FLAG_NEVER_THROTTLE, MSG_FLAG_NEVER_THROTTLE);
  EXPECT_STREQ(message_classes[8].trailer,
               "Have you tried the <A HREF=\"browser.pl\">browser compatibility</A> test page?");
  EXPECT_EQ(message_classes[2].header, nullptr);

  // Whether a message ends the search is not stored with the message but follows from its class.
  // Message 12 has class 3, which is in the set above, so ends(12) is true. Changing the flags of
  // a class therefore changes every message in it.
  auto ends = [](int n) { return (message_classes[message_catalogue[n].msgClass].flags & MSG_FLAG_ENDS_SEARCH) != 0; };
  // These must end the search. A number in neither list is not checked here, so a new message
  // whose ending matters has to be added to one of them.
  for (int n : {3,   5,   6,   8,   12,  13,  20,  21,  23,  25,  26,  27,  29,  30,  51,  54,  55,  57,  60,  63,
                64,  72,  76,  85,  88,  89,  90,  91,  92,  98,  99,  100, 101, 102, 111, 112, 135, 136, 138, 161,
                163, 164, 165, 166, 167, 168, 169, 172, 218, 236, 241, 242, 243, 244, 249, 259, 269, 270, 277, 278,
                279, 280, 323, 326, 344, 360, 363, 365, 366, 390, 391, 394, 397, 398, 403, 407, 413, 414, 415, 416,
                427, 428, 430, 431, 433, 434, 435, 436, 437, 438, 454, 472, 473, 475, 476, 477, 478, 479, 480, 481,
                482, 483, 484, 485, 486, 487, 488, 489, 490, 492, 494, 495, 496, 497, 498, 500, 502, 503, 504, 505, 506})
    EXPECT_TRUE(ends(n)) << n;
  // These must let the search go on. Moving one of them to an ending class would stop searches
  // that now continue.
  for (int n : {2,   4,   7,   31,  38,  39,  52,  56,  59,  62,  75,  93,  94,  95,  96,  97,  127, 128, 129, 160,
                173, 229, 235, 237, 245, 246, 250, 251, 252, 260, 274, 276, 371, 382, 400, 402, 406, 412, 426, 457,
                471, 474, 493})
    EXPECT_FALSE(ends(n)) << n;
}

// The listing functions print to a C stream, so their output is collected through a temporary file
// that the system removes when it is closed. On failure to open one, the check is recorded and an
// empty string returned, since ASSERT cannot be used in a function with a result.
std::string capture(void (*print)(std::FILE*)) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return {};
  print(f);
  // C requires a repositioning between writing a stream and reading it, and the rewind also takes
  // the reading back to the start.
  std::rewind(f);
  std::string out;
  char buf[4096];
  // fread gives the number of bytes read and 0 at the end, and the append goes by that number
  // because buf has no closing zero.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

// The search goes on one character after each hit, so overlapping hits would count too. The tags
// counted below cannot overlap themselves.
std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(CatalogueListing, HtmlPage) {
  std::string html = capture(printCatalogueHtml);
  // rfind with position 0 can match only at the start, so this is a test for a prefix. It also
  // shows that the page begins with message 1.
  EXPECT_EQ(html.rfind("<HTML>\n<HEAD><TITLE>Tolvex Errors</TITLE></HEAD>\n<BODY>\n<H1>M00001</H1>\n", 0), 0u);
  EXPECT_TRUE(html.ends_with("</UL>\n<HR>\n</BODY>\n</HTML>\n"));
  // Every message but 0 and the closing entry.
  const auto listed = static_cast<std::size_t>(kCatalogueEntries - 2);
  EXPECT_EQ(countOf(html, "<H1>"), listed);
  // Each message has six action lines, the same ones that are spelled out for message 12 below.
  EXPECT_EQ(countOf(html, "<LI>"), 6u * listed);
  EXPECT_EQ(html.find("XXXXXXXXXX"), std::string::npos);

  // On the page the conversions are replaced by the bracketed names from the argument description,
  // in order: the first %s becomes [file name]. The expected piece runs on to the heading of
  // message 13, which fixes the order and shows that nothing stands between the two.
  std::string m12 = std::string("<H1>M00012</H1>\n<H2>Can't open [file name] for \"[mode]\". Error [error text]</H2>\n") +
                    "<H3>Further help:</H3>\n" + message_catalogue[12].help +
                    "<H3>Actions:</H3>\n<UL>\n<LI>Show message to end user</LI>\n<LI>Terminate search</LI>\n"
                    "<LI>Message put into errorlog.txt file</LI>\n<LI>Message not put into monitor.log file</LI>\n"
                    "<LI>Message not emailed to the Tolvex administrator</LI>\n"
                    "<LI>Message not put into the search results file</LI>\n</UL>\n<HR>\n<H1>M00013</H1>";
  EXPECT_NE(html.find(m12), std::string::npos);
  // A percent sign that is to be printed is doubled in the catalogue text, and the page shows it
  // once.
  EXPECT_NE(html.find("<H2>Peptide mass tolerance of [tolerance] % is too large</H2>"), std::string::npos);
  // Class 15: hidden, kept out of the error log.
  EXPECT_NE(html.find("<H2>Socket ([socket]) was just closed successfully</H2>"), std::string::npos);
}

TEST(CatalogueListing, XmlRecords) {
  std::string xml = capture(printCatalogueXml);
  // The XML listing leaves out one entry where the HTML page leaves out two: message 0 has a
  // record here, as the next check shows.
  EXPECT_EQ(countOf(xml, "<ID> "), static_cast<std::size_t>(kCatalogueEntries - 1));
  EXPECT_EQ(xml.rfind("<ID> 00000\n    <MSG>  </MSG>\n    <HELP>\n", 0), 0u);
  EXPECT_TRUE(xml.ends_with("</ID>\n\n"));

  // Message 12: a short text on one line, the argument words, the severity.
  auto at = xml.find("<ID> 00012\n");
  ASSERT_NE(at, std::string::npos);
  // Cutting at the closing tag keeps the checks within this record, so a match in a later message
  // cannot satisfy them.
  std::string record = xml.substr(at, xml.find("</ID>", at) - at);
  // Unlike the HTML page, the XML keeps the conversions in the text and lists the argument names
  // after the help.
  EXPECT_NE(record.find("    <MSG> Can't open %s for \"%s\". Error %s </MSG>\n    <HELP>\n"), std::string::npos);
  EXPECT_NE(record.find("    </HELP>\n    <REP_TEXT> [file name] </REP_TEXT>\n    <REP_TEXT> [mode] </REP_TEXT>\n"
                        "    <REP_TEXT> [error text] </REP_TEXT>\n    <SEVERITY> fatal </SEVERITY>\n"),
            std::string::npos);

  // A text of 71 characters or more is broken at blanks into lines of at most
  // 70 characters; joined again with blanks they give the text back.
  at = xml.find("<ID> 00111\n    <MSG>\n");
  // The pattern already requires a line break straight after the opening MSG tag, the form used
  // for a text that is broken into lines.
  ASSERT_NE(at, std::string::npos);
  std::istringstream lines(xml.substr(at, xml.find("    </MSG>", at) - at));
  std::string line, joined;
  // The first two lines are the ID and the opening MSG tag, and are skipped before the text is put
  // together.
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.rfind("        ", 0), 0u) << line;
    // Eight blanks of indentation come on top of the 70 characters of text.
    EXPECT_LE(line.size(), 8u + 70u) << line;
    TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
    joined += (joined.empty() ? "" : " ") + line.substr(8);
    TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
  }
  // Equality shows that breaking the text lost no word and doubled no blank.
  EXPECT_EQ(joined, message_catalogue[111].text);
  EXPECT_NE(xml.find("<ID> 00002\n"), std::string::npos);
  // Message 2 does not end the search and is a warning, while message 12 ends it and is fatal. The
  // pattern reaches into the next record to tie this severity to message 2, which stands directly
  // before message 3.
  EXPECT_NE(xml.find("    <SEVERITY> warning </SEVERITY>\n</ID>\n\n<ID> 00003\n"), std::string::npos);
}

}  // namespace
}  // namespace vendrax
