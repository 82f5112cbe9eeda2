#include "common/cluster/node_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorlib/config/datfile_lines.h"
#include "quorlib/config/vx_datfile.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

// A node's own configuration: what a search must hold alike (databases,
// parse rules, a taxonomy rule, options that change results), and a value
// of every key and section the node keeps.
std::string nodeFile(const std::string& skippedKey = "") {
  std::string text =
      "# the node's own\n"
      "Databases\n"
      "yeast\t../sequence/yeast/small-yeast.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\n"
      "end\n"
      "\n"
      "PARSE\n"
      "RULE_2\t\">\\([^ ]*\\)\"\n"
      "RULE_3\t\">[^ ]* \\(.*\\)\"\n"
      "end\n"
      "\n"
      "Taxonomy_1\n"
      "DESCRIPTION\t\"yeast rule\"\n"
      "end\n"
      "\n"
      "Cluster\n"
      "Enabled\t1\n"
      "IPCTimeout\t30\n"
      "end\n"
      "\n"
      "Processors\n"
      "ProcessorSet\t0,1\n"
      "end\n"
      "\n"
      "Cron\n"
      "CronEnable\t0\n"
      "end\n"
      "\n"
      "Options\n"
      "MaxSequenceLen\t50000\n";
  for (const char* key : kNodeOwnedOptions)
    if (key != skippedKey) text += std::string(key) + "\t../logs/node-" + key + "\n";
  return text + "MaxQueries\t10000\nend\n";
}

// The text with the first line that begins with `from` made `to` (removed
// when `to` is empty).
std::string withLine(std::string text, const std::string& from, const std::string& to) {
  const std::size_t found = text.compare(0, from.size(), from) == 0 ? 0 : text.find("\n" + from);
  EXPECT_NE(found, std::string::npos) << from;
  const std::size_t at = found == 0 ? 0 : found + 1;
  const std::size_t end = text.find('\n', at) + 1;
  return text.replace(at, end - at, to.empty() ? std::string() : to + "\n");
}

// The merged text as the programs read it.
vx_datfile readBack(const std::string& text) {
  test_support::temp_folder folder;
  return vx_datfile(folder.write("tolvex.dat", text), 0, nullptr);
}

// Each key the node keeps, changed in a master's file, named there with
// a longer name the configuration reader reads as the key, or added where
// the node lacks it, leaves the node's own (or its absence: the built-in
// value).
TEST(NodeSettings, EachKeyTheNodeKeepsStaysItsOwn) {
  const std::string own = nodeFile();
  for (const char* key : kNodeOwnedOptions) {
    SCOPED_TRACE(key);
    const std::string line = std::string(key) + "\t../logs/node-" + key;
    EXPECT_EQ(datfile_lines::optionKeyReadFrom(line.c_str()), std::string(key));  // a key the reader knows
    for (const std::string& changed : {std::string(key) + "\t/bin/bash", std::string(key) + "Also ../bin/x"})
      EXPECT_EQ(withNodeSettings(withLine(own, line, changed), own), own) << changed;
    const std::string lacking = nodeFile(key);
    const std::string master = withLine(lacking, "MaxQueries", std::string(key) + "\t/bin/bash\nMaxQueries\t10000");
    EXPECT_EQ(withNodeSettings(master, lacking), lacking);
  }
}

// The way in: a master's mail program, error address and log,
// which a node without settings of its own reads as the built-in ones.
TEST(NodeSettings, NodeWithoutAFileTakesNoneOfAMastersMailOrLogs) {
  const std::string master =
      "Databases\nyeast\t../sequence/yeast/x.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n"
      "Options\nsendmailPath\t/bin/bash\nMailTransport\t3\nEmailErrorsEnabled\t1\n"
      "ErrMessageEmailTo\tp@x\nErrorLogFile\t../taxonomy/p@x\nMaxSequenceLen\t777\nend\n"
      "Cluster\nEnabled\t0\nend\n";
  const std::optional<std::string> merged = withNodeSettings(master, std::nullopt);
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged,
            "Databases\nyeast\t../sequence/yeast/x.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n"
            "Options\nMaxSequenceLen\t777\nend\n");
  vx_datfile config = readBack(*merged);
  const vx_tolvexoptions& options = *config.getTolvexOptions();
  EXPECT_EQ(options.getSendmailPath(), vx_tolvexoptions().getSendmailPath());
  EXPECT_EQ(options.getErrorLogFile(), vx_tolvexoptions().getErrorLogFile());
  EXPECT_FALSE(options.getEmailErrorsEnabled());
  EXPECT_EQ(options.getMaxSequenceLen(), 777);
}

// The node's sections stay whole, whatever case or indentation or longer
// name the master gives the header; one the master lacks is the node's
// still; one the node lacks is nobody's.
TEST(NodeSettings, NodesSectionsStayItsOwn) {
  const std::string own = nodeFile();
  const struct {
    const char* header;
    const char* section;  // as the node holds it
    const char* line;     // one of its lines
  } sections[] = {{"Cluster", "Cluster\nEnabled\t1\nIPCTimeout\t30\nend\n", "IPCTimeout\t30"},
                  {"Processors", "Processors\nProcessorSet\t0,1\nend\n", "ProcessorSet\t0,1"},
                  {"Cron", "Cron\nCronEnable\t0\nend\n", "CronEnable\t0"}};
  for (const auto& section : sections) {
    SCOPED_TRACE(section.header);
    const std::string header = section.header;
    for (const std::string& master :
         {withLine(own, section.line, "Injected\t/bin/bash"),
          withLine(withLine(own, section.line, "Injected\t1"), header, "  " + header),
          withLine(own, header, "x\nend\n" + header + "Extra\nInjected\t1")}) {
      const std::optional<std::string> merged = withNodeSettings(master, own);
      ASSERT_TRUE(merged);
      EXPECT_EQ(merged->find("Injected"), std::string::npos) << *merged;
      EXPECT_NE(merged->find(section.section), std::string::npos) << *merged;
    }
    std::string without = own;
    without.erase(without.find(section.section), std::string(section.section).size());
    const std::optional<std::string> kept = withNodeSettings(without, own);
    ASSERT_TRUE(kept);
    EXPECT_NE(kept->find(section.section), std::string::npos) << *kept;
    EXPECT_EQ(withNodeSettings(own, without)->find(section.line), std::string::npos);
  }
  const std::string lower = withLine(own, "Cluster", "cLuStEr");
  EXPECT_EQ(withNodeSettings(withLine(lower, "IPCTimeout", "IPCTimeout\t1"), own), own);
}

// A master's file whose last section has no end line, which its own reader
// reads to the end of the file: the node's lines after it are read as the
// node's own still, at this replication and at a following sound one.
TEST(NodeSettings, NodesOwnSurviveAMastersSectionLeftOpen) {
  const std::string own =
      "Databases\nyeast\t../sequence/yeast/y.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n"
      "Cluster\nEnabled\t1\nIPCTimeout\t77\nend\n"
      "Options\nErrorLogFile\t../logs/node-errors.txt\nErrMessageEmailTo\tnode@x\nMaxQueries\t10000\nend\n";
  const std::string sound =
      "Databases\nyeast\t../sequence/yeast/y.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n"
      "Options\nMaxQueries\t10000\nend\n";
  const char* const openEnds[] = {
      "Options\nMaxQueries\t10000",
      "Options\nMaxQueries\t10000\n",
      "Databases\nhuman\t../sequence/human/h.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\n",
      "PARSE\nRULE_2\t\">\\([^ ]*\\)\"\n",
      "Files\nsome text\n  end\n",
      "Taxonomy_1\nDESCRIPTION\t\"a rule\"\n",
      "Cluster\nEnabled\t0\nend\nFiles\nsome text\n",
      "Cluster\nFiles\nsome text\n",
  };
  for (const char* openEnd : openEnds) {
    SCOPED_TRACE(openEnd);
    const std::string master =
        "Databases\nyeast\t../sequence/yeast/y.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n" +
        std::string(openEnd);
    const std::optional<std::string> first = withNodeSettings(master, own);
    ASSERT_TRUE(first);
    const std::optional<std::string> second = withNodeSettings(sound, *first);
    ASSERT_TRUE(second);
    for (const std::string& merged : {*first, *second}) {
      SCOPED_TRACE(merged);
      vx_datfile config = readBack(merged);
      EXPECT_EQ(config.getTolvexOptions()->getErrorLogFile(), "../logs/node-errors.txt");
      EXPECT_EQ(config.getTolvexOptions()->getErrMessageEmailTo(), "node@x");
      EXPECT_TRUE(config.getClusterParams()->isEnabled());
      EXPECT_EQ(config.getClusterParams()->getIPCTimeout(), 77);
    }
  }
}

// A node's file in which a merge once placed the node's own lines inside a
// section the master's text left open (inside Options, its Cluster section;
// inside Files, its Options): the next replication finds them, and the
// node's settings are its own again.
TEST(NodeSettings, NodesOwnLinesInsideAnotherSectionAreFoundAgain) {
  const std::string databases =
      "Databases\nyeast\t../sequence/yeast/y.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n";
  const std::string options = "ErrorLogFile\t../logs/node-errors.txt\nErrMessageEmailTo\tnode@x\n";
  const std::string cluster = "Cluster\nEnabled\t1\nIPCTimeout\t77\nend\n";
  const std::string master = databases + "Cluster\nEnabled\t0\nend\nOptions\nMaxQueries\t10000\nend\n";
  for (const std::string& damaged : {databases + "Options\nMaxQueries\t10000\n" + options + cluster,
                                     databases + cluster + "Files\nsome text\nOptions\n" + options + "end\n"}) {
    SCOPED_TRACE(damaged);
    const std::optional<std::string> merged = withNodeSettings(master, damaged);
    ASSERT_TRUE(merged);
    vx_datfile config = readBack(*merged);
    EXPECT_EQ(config.getTolvexOptions()->getErrorLogFile(), "../logs/node-errors.txt");
    EXPECT_EQ(config.getTolvexOptions()->getErrMessageEmailTo(), "node@x");
    EXPECT_TRUE(config.getClusterParams()->isEnabled());
    EXPECT_EQ(config.getClusterParams()->getIPCTimeout(), 77);
  }
  // A line of another section that merely begins with such a name stays
  // its own: the master's Cluster section is still nobody's.
  const std::string own = databases + "Files\nCluster\tof two\nend\n";
  EXPECT_EQ(withNodeSettings(own + "Cluster\nEnabled\t0\nend\n", own), own);
}

// What a search must hold alike on every computer is the master's.
TEST(NodeSettings, NodeTakesWhatASearchHoldsAlike) {
  const std::string own = nodeFile();
  std::string master =
      withLine(own, "yeast\t", "yeast\t../sequence/yeast/other.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0");
  master = withLine(master, "RULE_3", "RULE_3\t\">\\(.*\\)\"");
  master = withLine(master, "DESCRIPTION", "DESCRIPTION\t\"another rule\"");
  master = withLine(master, "MaxSequenceLen", "MaxSequenceLen\t777\nMaxVarMods\t4");
  master = withLine(master, "# the node's own", "# the master's");
  EXPECT_EQ(withNodeSettings(master, own), master);
  EXPECT_EQ(withNodeSettings(master + "WWW\nx_SEQ\t\"1\"\nend", own), master + "WWW\nx_SEQ\t\"1\"\nend\n");
}

// A line the reader does not read whole ends what it reads: such a file is
// not taken.
TEST(NodeSettings, LineNotReadWholeIsRefused) {
  const std::string own = nodeFile();
  EXPECT_FALSE(withNodeSettings(withLine(own, "MaxQueries", "MaxQueries\t1" + std::string(1, '\0')), own));
  EXPECT_FALSE(withNodeSettings(withLine(own, "MaxQueries", "# " + std::string(997, 'x')), own));
  EXPECT_TRUE(withNodeSettings(withLine(own, "MaxQueries", "# " + std::string(996, 'x')), own));
}

// A database's file lies beneath the home, or is named by its key; the
// places the node's own options name are the node's, wherever they lie.
TEST(NodeSettings, DatabasesLieBeneathTheHome) {
  test_support::temp_folder home;
  const struct {
    const char* lines;
    std::optional<std::string> key;
  } cases[] = {
      {"Options\nErrorLogFile\t../logs/errors.txt\nInterFileBasePath\t../data\nend\n", std::nullopt},
      {"Options\nErrorLogFile\t/var/log/tolvex/errors.txt\nMonitorLogFile\t../../x\nend\n", std::nullopt},
      {"Databases\nyeast\t/tmp/yeast.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n", "Databases yeast"},
      {"Databases\nyeast\t../../yeast.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n", "Databases yeast"},
      {"Databases\nyeast\tHOME/../y.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n", "Databases yeast"},
      {"Databases\nyeast\tHOME/sequence/y.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n", std::nullopt},
      {"Databases\nyeast\t../sequence/yeast/y_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string text = c.lines;
    for (std::size_t at; (at = text.find("HOME")) != std::string::npos;) text.replace(at, 4, home.path());
    SCOPED_TRACE(text);
    vx_datfile config = readBack(text);
    EXPECT_EQ(writtenPathOutside(config, home.path()), c.key);
  }
}

// Beneath the home is beneath it on disk: a folder of the home that is a
// link to another disk leads there, ".." after it included; a home reached
// through a link is the same home; a link to nothing leads nowhere known.
TEST(NodeSettings, DatabasesLieBeneathTheHomeOnDisk) {
  namespace fs = std::filesystem;
  test_support::temp_folder top;
  const std::string home = top.file("home");
  fs::create_directories(home + "/cgi");
  fs::create_directories(home + "/sequence/human");
  fs::create_directories(top.file("other/yeast"));
  fs::create_directory_symlink(top.file("other/yeast"), home + "/sequence/yeast");
  fs::create_directory_symlink(top.file("nowhere"), home + "/sequence/gone");
  fs::create_directory_symlink(home, top.file("linked-home"));
  const struct {
    std::string startedAs, path;
    bool outside;
  } cases[] = {
      {home, "../sequence/human/human.fasta", false},
      {home, "../sequence/yeast/../human/human.fasta", true},
      {home, "../sequence/yeast/y.fasta", true},
      {home, "../sequence/gone/g.fasta", true},
      {home, top.file("linked-home/sequence/human/human.fasta"), false},
      {top.file("linked-home"), home + "/sequence/human/human.fasta", false},
      {top.file("linked-home"), "../sequence/human/human.fasta", false},
      {top.file("linked-home"), "../sequence/yeast/../human/human.fasta", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startedAs + " " + c.path);
    vx_datfile config =
        readBack("Databases\nhuman\t" + c.path + "\tAA\t1234\t1\t1\t1\t1\t0\t0\t2\t3\t0\nend\n");
    EXPECT_EQ(writtenPathOutside(config, c.startedAs), c.outside ? std::optional<std::string>("Databases human")
                                                                 : std::nullopt);
  }
}

}  // namespace
}  // namespace vendrax
