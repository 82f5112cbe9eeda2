// The WWW section: entry lines, entries and their stored lines, its reader and writer.
#include <gtest/gtest.h>

#include <string>

#include "quorlib/config/vx_wwwoptions.h"
#include "tests/config/datfile_fixture.h"

namespace vendrax {
namespace {

using namespace vendrax::test;
namespace fs = std::filesystem;

TEST(WWWEntry, ParsesEntryLines) {
  struct {
    const char* line;
    const char* name;
    int kind, number;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"SwissProt_SEQ\t\"1\"\t\"localhost\"\t\"80\"\t\"/tolvex/x-cgi/db_gif.pl?#ACCESSION#\"",
       "SwissProt", vx_wwwentry::kSeq, 1, "localhost", 80, "/tolvex/x-cgi/db_gif.pl?#ACCESSION#"},
      // underscores in the database name: only the last one before the blank separates
      {"NCBI_nr_2024_REP \"12\"  \"www.example.org\" \"8080\"  \"/cgi/report?id=#ACCESSION#\"",
       "NCBI_nr_2024", vx_wwwentry::kRep, 12, "www.example.org", 8080, "/cgi/report?id=#ACCESSION#"},
      {"MSDB_SEQUENCE \"-1\" \"\" \"0\" \"\"", "MSDB", vx_wwwentry::kSeq, -1, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    vx_wwwentry e;
    ASSERT_TRUE(vx_wwwoptions::parseEntryLine(c.line, e));
    EXPECT_EQ(e.getName(), c.name);
    EXPECT_EQ(e.getKind(), c.kind);
    EXPECT_EQ(e.getNumber(), c.number);
    EXPECT_EQ(e.getHostName(), c.host);
    EXPECT_EQ(e.getPortNumber(), c.port);
    EXPECT_EQ(e.getPath(), c.path);
  }
}

TEST(WWWEntry, RejectsBadLines) {
  const char* lines[] = {
      "SwissProt_ABC \"1\" \"localhost\" \"80\" \"/x\"",    // kind neither SEQ nor REP
      "SwissProt_seq \"1\" \"localhost\" \"80\" \"/x\"",    // kind compared case-sensitively
      "SwissProt_SEQ \"1\" \"localhost\" \"80\" \"/x",      // path not closed
      "SwissProtSEQ \"1\" \"localhost\" \"80\" \"/x\"",     // no underscore in the key
      "SwissProt_SEQ",                                      // no value
      "SwissProt_SEQ \"one\" \"localhost\" \"80\" \"/x\"",  // number not a number
      "SwissProt_SEQ \"1\" \"localhost\" \"80x\" \"/x\"",   // port read in part
      "SwissProt_SEQ \"1,5\" \"localhost\" \"80\" \"/x\"",  // number read in part
      "SwissProt_SEQ \"1\" \"localhost\" \"http\" \"/x\"",  // port not a number
      "SwissProt_SEQ \"1\" \"localhost",                    // host not closed
  };
  for (const char* line : lines) {
    vx_wwwentry e;
    EXPECT_FALSE(vx_wwwoptions::parseEntryLine(line, e)) << line;
  }
}

TEST(WWWEntry, KeyAndValueText) {
  vx_wwwentry e;
  EXPECT_EQ(e.getNumber(), -1);
  EXPECT_EQ(e.getHostName(), "localhost");
  EXPECT_EQ(e.getPortNumber(), 80);
  e.setName("SwissProt");
  e.setKind(vx_wwwentry::kRep);
  e.setNumber(2);
  e.setPath("/p");
  EXPECT_EQ(e.getKeyText(), "SwissProt_REP");
  EXPECT_EQ(e.getValueText(), "\"2\"\t\"localhost\"\t\"80\"\t\"/p\"");
  e.setKind(7);
  EXPECT_EQ(e.getKeyText(), "SwissProt_");
}

TEST(WWWOptions, EntriesAndTheirLines) {
  vx_wwwoptions www;
  EXPECT_EQ(www.getDefaultDelimiter(), " ");
  www.setDefaults();
  EXPECT_EQ(www.getDefaultDelimiter(), "\t");

  www.addPropertyLine("# sequence retrieval");
  www.addPropertyLine("SwissProt_SEQ  \"1\" \"old\" \"80\" \"/old\"");
  vx_wwwentry e;
  ASSERT_TRUE(vx_wwwoptions::parseEntryLine("swissprot_SEQ \"3\" \"new\" \"81\" \"/new\"", e));
  www.addEntry(e);  // the key matches the stored line in any case: its value changes
  ASSERT_EQ(www.countProperties(), 2);
  EXPECT_EQ(www.getPropertyName(1), "SwissProt_SEQ");
  EXPECT_EQ(www.getPropertyDelimiter(1), "  ");
  EXPECT_EQ(www.getPropertyValue(1), "\"3\"\t\"new\"\t\"81\"\t\"/new\"");

  e.setName("MSDB");
  www.addEntry(e);
  EXPECT_EQ(www.countProperties(), 3);
  EXPECT_EQ(www.getPropertyDelimiter(2), "\t");

  EXPECT_EQ(www.findSeqEntry("MSDB")->getHostName(), "new");
  EXPECT_EQ(www.findRepEntry("MSDB"), nullptr);
  EXPECT_EQ(www.findSeqEntry("SwissProt"), nullptr);  // the entry's own name is "swissprot"
  EXPECT_NE(www.findSeqEntry("swissprot"), nullptr);
  EXPECT_EQ(www.findSeqEntry(""), nullptr);
  EXPECT_EQ(www.findSeqEntry(nullptr), nullptr);

  vx_wwwoptions copy(www);
  www.getEntry(0)->setPortNumber(1);  // a deep copy
  EXPECT_EQ(copy.getEntry(0)->getPortNumber(), 81);

  copy.removeAllEntries();
  EXPECT_EQ(copy.countEntries(), 0);
  ASSERT_EQ(copy.countProperties(), 1);
  EXPECT_EQ(copy.getPropertyValue(0), "# sequence retrieval");
}

TEST_F(DatFile, WWWSection) {
  auto dat = read(
      "WWW\n"
      "# retrieval\n"
      "SwissProt_SEQ  \"1\"  \"localhost\"  \"80\"  \"/x?#ACCESSION#\"\n"
      "SwissProt_XYZ \"1\" \"localhost\" \"80\" \"/x\"\n"
      "NCBInr_REP \"2\" \"host\" \"80\" \"/unclosed\n"
      "\n"
      "end\n");
  EXPECT_EQ(numbers(*dat->getErrorHandler()), (std::vector<int>{1566, 1566}));
  EXPECT_EQ(dat->getErrorHandler()->errorText(2), "Error in WWW section of " +
                                                      (dir_ / "tolvex.dat").string() +
                                                      ": NCBInr_REP \"2\" \"host\" \"80\" \"/unclosed");
  EXPECT_EQ(dat->getWWWOptions()->countEntries(), 1);
  EXPECT_EQ(saved(*dat),
            "WWW\n"
            "# retrieval\n"
            "SwissProt_SEQ  \"1\"\t\"localhost\"\t\"80\"\t\"/x?#ACCESSION#\"\n"
            "SwissProt_XYZ \"1\" \"localhost\" \"80\" \"/x\"\n"
            "NCBInr_REP \"2\" \"host\" \"80\" \"/unclosed\n"
            "\n"
            "end\n");
}


TEST_F(DatFile, WWWKeysMatchWholeNames) {
  // Keys that merely contain an entry's key are lines of their own; of two
  // lines with the very same key the first takes the second's value.
  const std::string odd =
      "SwissProt_SEQ+\t\"2\"\t\"plus\"\t\"80\"\t\"/p\"\n"
      ":SwissProt_REP\t\"3\"\t\"colon\"\t\"80\"\t\"/c\"\n"
      "Swiss:Prot_SEQ\t\"4\"\t\"inner\"\t\"80\"\t\"/i\"\n"
      "SwissProt_SEQX\t\"5\"\t\"x\"\t\"80\"\t\"/x\"\n"
      "MSDB_SEQUENCE \"6\" \"msdb\" \"80\" \"/m\"\n";
  const std::string second = "SwissProt_SEQ \"7\" \"second\" \"81\" \"/again\"\n";
  auto dat = read("WWW\nSwissProt_SEQ \"1\" \"localhost\" \"80\" \"/seq\"\n" + second + odd +
                  "end\n");
  EXPECT_EQ(dat->getErrorHandler()->countErrors(), 0) << dat->lastErrorText();
  EXPECT_EQ(dat->getWWWOptions()->countEntries(), 7);
  EXPECT_EQ(dat->getWWWOptions()->findSeqEntry("MSDB")->getHostName(), "msdb");
  const std::string expected =
      "WWW\nSwissProt_SEQ \"7\"\t\"second\"\t\"81\"\t\"/again\"\n" + second + odd + "end\n";
  EXPECT_EQ(saved(*dat), expected);
  // Read and saved again, the file keeps its size.
  auto again = read(expected, "again.dat");
  EXPECT_EQ(saved(*again, "again-saved.dat"), expected);
}

}  // namespace
}  // namespace vendrax
