// The Databases section: entry lines, setters, the entry list, its reader and writer.
#include <gtest/gtest.h>

#include <string>

#include "quorlib/config/vx_databases.h"
#include "tests/config/datfile_fixture.h"

namespace vendrax {
namespace {

using namespace vendrax::test;
namespace fs = std::filesystem;

// Reads an entry line that is expected to be good. The active flag is set apart from the line,
// since in a file it comes from the comment sign before the entry.
vx_databaseoptions parsed(const std::string& line, bool active = true) {
  vx_databaseoptions db;
  std::string name, tooLong;
  EXPECT_TRUE(db.parseLine(line, name, tooLong)) << line;
  db.setActive(active);
  return db;
}

// The sixth column is memory mapping, the eighth the threads, the ninth locking and the tenth the
// reference file; the rule numbers follow. With thirteen columns there is no taxonomy rule, and -1
// stands for that, as 0 is a value a line can hold.
TEST(DatabaseOptions, ReadsThirteenOrFourteenColumns) {
  vx_databaseoptions db = parsed("SwissProt ../sequence/SwissProt/current/SwissProt_*.fasta AA 1234 1 1 1 4 1 1 24 25 6 0");
  EXPECT_EQ(db.getName(), "SwissProt");
  EXPECT_EQ(db.getPath(), "../sequence/SwissProt/current/SwissProt_*.fasta");
  EXPECT_EQ(db.getType(), 0);
  EXPECT_TRUE(db.isMemoryMapped());
  EXPECT_FALSE(db.isBlastFormat());
  EXPECT_EQ(db.getThreads(), 4);
  EXPECT_TRUE(db.isLockedInMemory());
  EXPECT_TRUE(db.hasReferenceFile());
  EXPECT_EQ(db.getAccessionRule(), 24);
  EXPECT_EQ(db.getDescriptionRule(), 25);
  EXPECT_EQ(db.getReferenceAccessionRule(), 6);
  EXPECT_EQ(db.getTaxonomyRule(), 0);

  vx_databaseoptions thirteen = parsed("NCBInr\t/data/nr_*.fasta\tna\t1234\t1\t0\t1\t2\t0\t0\t4\t5\t6");
  EXPECT_EQ(thirteen.getType(), 1);
  EXPECT_FALSE(thirteen.isMemoryMapped());
  EXPECT_FALSE(thirteen.isLockedInMemory());
  EXPECT_EQ(thirteen.getTaxonomyRule(), -1);
  // the line keeps the file's spacing
  EXPECT_EQ(thirteen.getLine(), "NCBInr\t/data/nr_*.fasta\tna\t1234\t1\t0\t1\t2\t0\t0\t4\t5\t6");
}

TEST(DatabaseOptions, BlastFormatHasNoReferenceFileAndNoTaxonomy) {
  // The 0 in the seventh column marks the BLAST format. It overrides the reference file flag 1 and
  // the taxonomy rule 7 that the same line gives.
  vx_databaseoptions db = parsed("swnew /usr/share/EMBOSS/test/data/swnew AA 1234 1 1 0 1 0 1 1 2 3 7");
  EXPECT_TRUE(db.isBlastFormat());
  EXPECT_FALSE(db.hasReferenceFile());
  EXPECT_EQ(db.getTaxonomyRule(), -1);
}

TEST(DatabaseOptions, TooFewValues) {
  struct {
    const char* line;
    const char* nameRead;
  } cases[] = {
      {"Short /db/short.fasta AA 1234 1 1 1 1 0 0 1 2", "Short"},  // 12 values
      {"", ""},
      {"Bad /db/bad.fasta AA 1234 x 1 1 1 0 0 1 2 3", "Bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    vx_databaseoptions db;
    // Filled beforehand to show that a failed read still sets both: the name as far as it was
    // read, so that a message can name the entry, and an empty tooLong, as the columns are at
    // fault here and not a length.
    std::string name = "unchanged", tooLong = "unchanged";
    EXPECT_FALSE(db.parseLine(c.line, name, tooLong));
    EXPECT_EQ(name, c.nameRead);
    EXPECT_EQ(tooLong, "");
  }
}

// A name or path longer than its room is not cut into the next field (a
// path's rest read as the type and columns): the line is not read, and the
// field is named.
TEST(DatabaseOptions, NamesAndPathsLongerThanTheirRoomAreNamedNotCut) {
  const std::string columns = " AA 1234 1 1 1 1 0 0 1 2 3 0";
  // The folder and "x.fa" take 8 characters, so this path has exactly the greatest length. With
  // "x.fasta" it is 3 longer and refused. For names, 19 characters pass and 26 do not.
  const std::string longest(vx_databaseoptions::kMaxPathLength - 8, 'p');  // with /db/ and x.fa: 255
  const struct {
    std::string line;
    const char* tooLong;
  } cases[] = {
      {"AVeryLongDatabaseName_2024 /db/x.fasta" + columns, "name"},
      {"Name19CharactersLon /db/x.fasta" + columns, ""},
      {"Long /db/" + longest + "x.fasta" + columns, "path"},
      {"Long /db/" + longest + "x.fa" + columns, ""},
      // a path's rest that reads as a type and columns once held the line
      {"Long /db/" + longest + "x.fa" + "AA 1234 1 1 1 1 0 0 1 2 3 0" + columns, "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    vx_databaseoptions db;
    std::string name, tooLong;
    EXPECT_EQ(db.parseLine(c.line, name, tooLong), *c.tooLong == '\0');
    EXPECT_EQ(tooLong, c.tooLong);
    if (*c.tooLong == '\0') {
      // Name, one blank and path must make up the whole line before the columns. A path that had
      // been cut would make the sum too small.
      EXPECT_EQ(db.getPath().size() + db.getName().size() + 1, c.line.size() - columns.size());
    }
  }
}

// A setter writes the whole line anew from the fields, so the double blanks of the input become
// single tabs. Until a setter is called, the line keeps its own spacing.
TEST(DatabaseOptions, SettersRebuildTheLineWithTabs) {
  vx_databaseoptions db = parsed("SwissProt  ../seq/sp.fasta  AA  1234 1 1 1 1 0 1 24 25 6 0");
  db.setThreads(8);
  EXPECT_EQ(db.getLine(), "SwissProt\t../seq/sp.fasta\tAA\t1234\t1\t1\t1\t8\t0\t1\t24\t25\t6\t0");
  db.setBlastFormat(true);
  db.setType(1);
  db.setMemoryMapped(false);
  db.setTaxonomyRule(-1);
  // Column six is 0 for no memory mapping and column seven is 0 for the BLAST format. The
  // reference file column still holds its 1, and the missing taxonomy rule is written as -1.
  EXPECT_EQ(db.getLine(), "SwissProt\t../seq/sp.fasta\tNA\t1234\t1\t0\t0\t8\t0\t1\t24\t25\t6\t-1");
  db.setActive(false);  // the flag alone
  EXPECT_EQ(db.getLine(), "SwissProt\t../seq/sp.fasta\tNA\t1234\t1\t0\t0\t8\t0\t1\t24\t25\t6\t-1");
  // An entry without a name has no line at all.
  db.setName("");
  EXPECT_EQ(db.getLine(), "");

  vx_databaseoptions fresh;
  EXPECT_FALSE(fresh.isActive());
  fresh.setName("New");
  // The empty path leaves two tabs in a row, so the columns after it keep their places. A new
  // entry starts inactive, as AA, with one thread.
  EXPECT_EQ(fresh.getLine(), "New\t\tAA\t1234\t1\t1\t1\t1\t0\t0\t0\t0\t0\t0");
}

TEST(Databases, FindReplaceRemove) {
  vx_databases dbs;
  dbs.addDatabase(parsed("SwissProt sp.fasta AA 1234 1 1 1 1 0 0 1 2 3 0", false));
  dbs.addDatabase(parsed("NCBInr nr.fasta AA 1234 1 1 1 1 0 0 1 2 3 0"));
  dbs.addDatabase(parsed("SwissProt sp2.fasta AA 1234 1 1 1 1 0 0 1 2 3 0"));
  EXPECT_EQ(dbs.countDatabases(), 3);
  // With false the search passes over inactive entries and finds the third; with true it takes the
  // first of that name, active or not.
  EXPECT_EQ(dbs.findDatabase("SwissProt", false), 2);
  EXPECT_EQ(dbs.findDatabase("SwissProt", true), 0);
  EXPECT_EQ(dbs.findDatabase("swissprot", true), -1);  // case counts
  EXPECT_EQ(dbs.findDatabase("", true), -1);

  vx_databaseoptions other = parsed("Other o.fasta NA 1234 1 1 1 1 0 0 1 2 3 0");
  // Numbers run from 0, so with three entries 3 is already out of range. A refused replacement
  // reports false.
  EXPECT_FALSE(dbs.replaceDatabaseByNumber(3, other));
  EXPECT_FALSE(dbs.replaceDatabaseByNumber(-1, other));
  EXPECT_TRUE(dbs.replaceDatabaseByName("NCBInr", other));
  EXPECT_EQ(dbs.getDatabase(1)->getName(), "Other");
  // The entry is now called Other, so the old name is no longer found.
  EXPECT_FALSE(dbs.replaceDatabaseByName("NCBInr", other));

  EXPECT_TRUE(dbs.removeDatabaseByName("SwissProt"));  // both of them
  EXPECT_EQ(dbs.countDatabases(), 1);
  EXPECT_FALSE(dbs.removeDatabaseByName("SwissProt"));
  EXPECT_FALSE(dbs.removeDatabaseByNumber(1));
  EXPECT_TRUE(dbs.removeDatabaseByNumber(0));
  EXPECT_EQ(dbs.countDatabases(), 0);
}

// Comment blocks belong to the object that read them: neither the copy constructor nor the
// assignment takes them over, and an assignment leaves the target's own in place. Entries are
// copied, and the old entries of the target are dropped.
TEST(Databases, CopyTakesEntriesAndKeepsTheTargetsComments) {
  vx_databases source;
  source.setPresent(true);
  source.addDatabase(parsed("A a.fasta AA 1234 1 1 1 1 0 0 1 2 3 0"));
  source.addCommentBlock("## source comment");

  vx_databases copy(source);
  EXPECT_TRUE(copy.isPresent());
  EXPECT_EQ(copy.countDatabases(), 1);
  EXPECT_EQ(copy.countCommentBlocks(), 0);
  copy.getDatabase(0)->setThreads(3);  // a deep copy
  EXPECT_EQ(source.getDatabase(0)->getThreads(), 1);

  vx_databases target;
  target.addCommentBlock("## target comment");
  target.addDatabase(parsed("B b.fasta AA 1234 1 1 1 1 0 0 1 2 3 0"));
  target = source;
  ASSERT_EQ(target.countDatabases(), 1);
  EXPECT_EQ(target.getDatabase(0)->getName(), "A");
  ASSERT_EQ(target.countCommentBlocks(), 1);
  EXPECT_EQ(target.getCommentBlock(0), "## target comment");

  // Unlike an assignment, clear() drops the comment blocks too, and the section no longer counts
  // as present.
  target.clear();
  EXPECT_FALSE(target.isPresent());
  EXPECT_EQ(target.countCommentBlocks(), 0);
}

TEST_F(DatFile, DatabasesSection) {
  const std::string text =
      "Databases\n"
      "\n"  // a blank line before any comment is dropped
      "## first\n"
      "A\ta.fasta\tAA\t1234\t1\t1\t1\t1\t0\t1\t1\t1\t3\t0\n"
      "#B b.fasta AA 1234 1 1 1 1 0 0 1 1 0 0\n"
      "# not an entry\n"
      "Short x.fasta AA 1234 1\n"
      "Long /db/" + std::string(300, 'p') + ".fasta AA 1234 1 1 1 1 0 0 1 1 0 0\n"
      "\n"
      "C c.fasta AA 1234 1 1 1 1 0 0 1 9 0 0   \n"
      "#D d.fasta AA 1234 1 1 1 1 0 0 7 7 0 0\n"
      "E e.fasta AA 1234 1 1 1 1 0 0 1 2 0 0\n"
      "## before end\n"
      "end\n"
      "PARSE\nRULE_1\t\">\\([^ ]*\\)\"\nRULE_2\t\"two \\(a\\)\\(b\\)\"\nend\n";
  auto dat = read(text);
  // Entries that are left out and rules that cannot be used are reported, but the file as a whole
  // stays ok.
  EXPECT_TRUE(dat->isOk());
  const vx_error_list& errors = *dat->getErrorHandler();
  // 1541 Short; 4388 Long's path; 1538 A accessionRef (rule 3), C
  // description (rule 9); 1540 rule 2 of E compiled; the inactive D is not
  // checked.
  EXPECT_EQ(numbers(errors), (std::vector<int>{1541, 4388, 1538, 1538, 1540}));
  std::string file = (dir_ / "tolvex.dat").string();
  EXPECT_EQ(errors.errorText(1),
            "Error in the configuration file " + file + " - database Short doesn't have enough parameters");
  EXPECT_EQ(errors.errorText(2), "Error in the configuration file " + file +
                                     " - database Long: its path is longer than the 255 characters a database line "
                                     "holds for it, and the line is left out");
  EXPECT_EQ(errors.errorText(3), "In the file " + file + " the database A has no accessionRef rule");
  EXPECT_EQ(errors.errorText(4), "In the file " + file + " the database C has no description rule");

  vx_databases* dbs = dat->getDatabases();
  // A to E, with the commented B and D as inactive entries. "# not an entry", Short and Long do
  // not become entries, but their text is kept and written back below.
  ASSERT_EQ(dbs->countDatabases(), 5);
  EXPECT_FALSE(dbs->getDatabase(1)->isActive());
  // The comment sign is not part of the entry's line; the flag alone holds it.
  EXPECT_EQ(dbs->getDatabase(1)->getLine(), "B b.fasta AA 1234 1 1 1 1 0 0 1 1 0 0");

  dbs->getDatabase(4)->setThreads(2);  // a changed entry is rebuilt with tabs
  // Unchanged entries keep their spacing, with trailing blanks removed, as for C. Inactive ones
  // are written with "# " before them, whatever spacing the file had there. The blank line after
  // Long stays because comment text comes before it.
  EXPECT_EQ(saved(*dat),
            "Databases\n"
            "## first\n"
            "A\ta.fasta\tAA\t1234\t1\t1\t1\t1\t0\t1\t1\t1\t3\t0\n"
            "# B b.fasta AA 1234 1 1 1 1 0 0 1 1 0 0\n"
            "# not an entry\n"
            "Short x.fasta AA 1234 1\n"
            "Long /db/" + std::string(300, 'p') + ".fasta AA 1234 1 1 1 1 0 0 1 1 0 0\n"
            "\n"
            "C c.fasta AA 1234 1 1 1 1 0 0 1 9 0 0\n"
            "# D d.fasta AA 1234 1 1 1 1 0 0 7 7 0 0\n"
            "E\te.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t1\t2\t0\t0\n"
            "## before end\n"
            "end\n"
            "PARSE\nRULE_1\t\">\\([^ ]*\\)\"\nRULE_2\t\"two \\(a\\)\\(b\\)\"\nend\n");
}


}  // namespace
}  // namespace vendrax
