// Bringing a main configuration file up to date from the shipped template:
// a realistic old file and a template give the expected merged file; each
// flag's effect; the failures that stop the update.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "io_test_support.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/config/vx_processors.h"
#include "tests/support/build_paths.h"

namespace vendrax {
namespace {

// These tests run the template update on a data file object and judge it three ways: by the typed
// section objects, by the text it saves, and by the numbered messages in an error list. The
// fixture gives each test its own temporary folder, error list and file object. update() fills the
// last two, so saved() and hasMessage() tell something only after an update has run. Tests that
// compare two results or provoke failures use local objects instead. The host name and processor
// count are asked for at run time, so expectations fit the machine running them.
const std::string kData = test_support::testDir() + "/data/update/";

// Binary mode leaves line ends as they are, so comparisons are byte for byte. A file that cannot
// be opened gives an empty string, not an error.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" ends after one pass. The searched text must not be empty,
// because an empty string is found at every position.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::string hostName() {
  // The buffer is zeroed and gethostname is told of one byte less than its size, so the last byte
  // stays zero and the name is terminated even if cut short.
  char buffer[HOST_NAME_MAX + 1] = {};
  ::gethostname(buffer, sizeof buffer - 1);
  return buffer;
}

int logicalProcessors() { return vx_processors().countProcessors(); }

class TemplateUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    errors_.setLoggingLevel(3);  // the installer logs every change
    // The update gets a copy of the old file in the temporary folder, so the test data itself is
    // not its input.
    existing_ = folder_.write("tolvex.dat", readText(kData + "tolvex.dat"));
  }
  // Fixes the folders and user group and lets a test vary the rest. An empty existing path means
  // there is no old file to merge. The folders are given with backslashes, while the tests expect
  // forward slashes in the result.
  bool update(const std::string& existing, bool cluster, unsigned flags, const std::string& url) {
    return file_.updateFromTemplate(errors_, kData + "not.tolvex.dat", existing, "D:\\Tolvex\\",
                                    "D:\\Tolvex\\sequence\\", url, cluster, false, "tolvexusers", "",
                                    flags);
  }
  // The saved file.
  std::string saved() {
    // The name must be set before saving, because an update leaves it empty.
    file_.setFileName(folder_.path() + "/saved.dat");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and do not
    // compile in a function returning a string.
    EXPECT_TRUE(file_.save()) << file_.lastErrorText();
    return folder_.read("saved.dat");
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (int i = 1; i <= errors_.countErrors(); ++i)
      texts.push_back(std::to_string(errors_.getErrorNumber(i)) + " " + errors_.errorText(i));
    return texts;
  }
  // Number and text must match in the same message; the text may stand anywhere in it. Messages
  // count from 1, so the loop includes countErrors() itself.
  bool hasMessage(int number, const std::string& text) const {
    for (int i = 1; i <= errors_.countErrors(); ++i)
      if (errors_.getErrorNumber(i) == number && errors_.errorText(i).find(text) != std::string::npos)
        return true;
    return false;
  }

  io_test::TempFolder folder_;
  vx_error_list errors_;
  vx_datfile file_;
  // The path of the copied old file, not its text.
  std::string existing_;
};

TEST_F(TemplateUpdate, UpgradeGivesTheExpectedFile) {
  // 0xFF sets all eight flags, 0x01 to 0x80, that EachFlagAlone tries one by one.
  ASSERT_TRUE(update(existing_, false, 0xFF, "http://www.example.org/tolvex/"));
  std::string expected = readText(kData + "expected.tolvex.dat");
  // The expected file carries markers where the result depends on the machine; they are filled
  // before comparing.
  replaceAll(expected, "@HOST@", hostName());
  replaceAll(expected, "@THREADS@", std::to_string(logicalProcessors()));
  std::string got = saved();
  EXPECT_EQ(got, expected);
  const std::string threads = std::to_string(logicalProcessors());
  // Each pair is a message number and a fragment of its text. Order is not checked, and further
  // messages do not fail the test.
  const std::vector<std::pair<int, std::string>> expectedMessages = {
      {6147, "not.tolvex.dat from " + kData},
      {6148, "existing tolvex.dat from " + existing_},
      {6146, "number of threads to " + threads},
      {6149, "section 10"},
      {6149, "section 11"},
      {6153, "rule number 5"},
      {6153, "rule number 9"},
      {6160, "accession parse rule from rule 2 to 6"},
      {6153, "rule number 6"},
      {6160, "description parse rule from rule 3 to 5"},
      {6152, "EST_human"},
      {6156, "ForkForUnixApache to 1"},
      {6156, "NTIUserGroup to tolvexusers"},
      {6155, "Added SaveLastQueryAsc 1"},
      {6156, "ReportNumberChoices to AUTO,5,10,20"},
      {6157, "SubClusterSet to 0 " + threads},
  };
  // EXPECT keeps the loop going, so one run reports each missing message.
  for (const auto& [number, text] : expectedMessages) EXPECT_TRUE(hasMessage(number, text)) << number << " " << text;
  // Each change stands alone: repeats are not collapsed.
  EXPECT_FALSE(errors_.getCollapseRepeats());
  // The typed members follow the changed lines.
  EXPECT_EQ(file_.getTolvexOptions()->getMonitorLogFile(), "D:/Tolvex/logs/monitor.log");
  EXPECT_EQ(file_.getClusterParams()->getDefaultNodeHomeDir(), "C:/TolvexNode");
  // Matches the message above: "SubClusterSet to 0 N" means that entry 0 has N threads.
  EXPECT_EQ(file_.getClusterParams()->getSubClusterThreads(0), logicalProcessors());
}

TEST_F(TemplateUpdate, FreshClusterInstallation) {
  ASSERT_TRUE(file_.updateFromTemplate(errors_, kData + "not.tolvex.dat", "", "D:\\Tolvex\\",
                                       "E:\\seq", "http://www.example.org/", true, true, "", "",
                                       0x08 | 0x80));
  vx_databases& databases = *file_.getDatabases();
  // ASSERT, because the lines below use entries 0 to 2 without a null check.
  ASSERT_EQ(databases.countDatabases(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(databases.getDatabase(i)->getThreads(), 1);
  EXPECT_FALSE(databases.getDatabase(0)->isActive());  // SwissProt waits for its files
  // The sequence folder was passed as E:\seq without a closing separator; the path still gets
  // exactly one slash after it.
  EXPECT_EQ(databases.getDatabase(0)->getPath(), "E:/seq/SwissProt/current/SwissProt_*.fasta");
  vx_clusterparams& cluster = *file_.getClusterParams();
  EXPECT_TRUE(cluster.isEnabled());
  EXPECT_EQ(cluster.getPropertyValueByName("SubClusterSet"), "0 " + std::to_string(logicalProcessors()));
  EXPECT_EQ(cluster.getPropertyValueByName("MasterComputerName"), hostName());
  // Unescaped, a host called box gives \\box\TolvexNode.
  EXPECT_EQ(cluster.getDefaultNodeHomeDirFromMaster(), "\\\\" + hostName() + "\\TolvexNode");
  vx_wwwoptions& www = *file_.getWWWOptions();
  EXPECT_EQ(www.getPropertyValueByName("SwissProt_SEQ"),
            "\"4\"\t\"" + hostName() + "\"\t\"80\"\t\"http://www.example.org/x-cgi/db_gif.pl?#ACCESSION#\"");
  vx_tolvexoptions& options = *file_.getTolvexOptions();
  EXPECT_EQ(options.getErrorLogFile(), "D:/Tolvex/logs/errorlog.txt");
  EXPECT_EQ(options.getResultsFullURL(), "http://www.example.org/cgi/master_results.pl");
  // Flag 0x80 is set here too, yet forking stays off, whereas EachFlagAlone expects the same flag
  // to turn it on.
  EXPECT_FALSE(options.getForkForUnixApache());
  EXPECT_EQ(file_.getUniGeneOptions()->getPropertyValueByName("human"), "D:/Tolvex/unigene/Hs.data");
  EXPECT_TRUE(hasMessage(6157, "Enabled to 1"));
  // The template itself is never the target of the save.
  EXPECT_TRUE(file_.getFileName().empty());
  // Read before saving, so that the comparison would show a save that wrote to the template.
  const std::string before = readText(kData + "not.tolvex.dat");
  saved();
  EXPECT_EQ(readText(kData + "not.tolvex.dat"), before);
}

// Each case updates the same old file twice, with and without one flag, and asks its predicate
// about both results. The predicate must be false without the flag, or a setting already present
// in the old file would pass as the flag's effect.
TEST_F(TemplateUpdate, EachFlagAlone) {
  struct {
    unsigned flag;
    std::function<bool(vx_datfile&)> changed;
  } cases[] = {
      {0x01, [](vx_datfile& f) { return f.getTaxonomyRules(10) != nullptr; }},
      {0x02, [](vx_datfile& f) { return f.getParseOptions()->getParseRule(9)->isDefined(); }},
      {0x04, [](vx_datfile& f) { return f.getDatabases()->getDatabase(1)->getAccessionRule() != 2; }},
      {0x08, [](vx_datfile& f) { return f.getClusterParams()->getDefaultNodeHomeDir() == "C:/TolvexNode"; }},
      {0x10, [](vx_datfile& f) { return f.getDatabases()->getDatabase(2)->getTaxonomyRule() == 10; }},
      {0x20, [](vx_datfile& f) { return f.getTolvexOptions()->getIndexOfName("SaveLastQueryAsc") >= 0; }},
      {0x40, [](vx_datfile& f) {
         return f.getTolvexOptions()->getPropertyValueByName("ReportNumberChoices") == "AUTO,5,10,20";
       }},
      {0x80, [](vx_datfile& f) { return f.getTolvexOptions()->getForkForUnixApache(); }},
  };
  for (const auto& c : cases) {
    // The flag is traced in decimal, so a failure for 0x40 shows 64.
    SCOPED_TRACE(c.flag);
    vx_datfile without, with;
    // For 0x10 the two runs use 0x01 and 0x11; for the other flags they use 0 and the flag alone.
    vx_error_list errors;
    // EST taxonomy needs the taxonomy section to have been added.
    unsigned base = c.flag == 0x10 ? 0x01 : 0;
    ASSERT_TRUE(without.updateFromTemplate(errors, kData + "not.tolvex.dat", existing_, "/opt/tolvex", "/opt/seq",
                                           "", false, false, "", "", base));
    ASSERT_TRUE(with.updateFromTemplate(errors, kData + "not.tolvex.dat", existing_, "/opt/tolvex", "/opt/seq", "",
                                        false, false, "", "", base | c.flag));
    EXPECT_FALSE(c.changed(without));
    EXPECT_TRUE(c.changed(with));
  }
}

TEST_F(TemplateUpdate, SwissProtEntryAddedFromTheTemplate) {
  std::string text = readText(existing_);
  // Cuts from the SwissProt entry up to the EST_human entry; the length is the distance between
  // the two finds, so SwissProt must come first in the old file.
  text.erase(text.find("SwissProt\t/data"), text.find("EST_human\t") - text.find("SwissProt\t/data"));
  // Cuts from the first SwissProt_SEQ line up to, but not including, the next "end", so the
  // section stays closed.
  text.erase(text.find("SwissProt_SEQ"), text.find("end", text.find("SwissProt_SEQ")) - text.find("SwissProt_SEQ"));
  const std::string path = folder_.write("noswissprot.dat", text);
  ASSERT_TRUE(update(path, false, 0x04, "http://www.example.org"));
  vx_databases& databases = *file_.getDatabases();
  int i = databases.findDatabase("SwissProt", true);
  ASSERT_EQ(i, databases.countDatabases() - 1);  // appended
  // The rules are looked up through the numbers this entry stores, so the checks hold whichever
  // free numbers were given out.
  const vx_databaseoptions& entry = *databases.getDatabase(i);
  EXPECT_FALSE(entry.isActive());
  // The template's accession rule text was not in the file: it takes the
  // lowest free number; the description rule likewise.
  EXPECT_EQ(file_.getParseOptions()->getParseRule(entry.getAccessionRule())->getRuleText(), ">..|\\([^|]*\\)");
  EXPECT_EQ(file_.getParseOptions()->getParseRule(entry.getDescriptionRule())->getRuleText(),
            ">[^ ]* \\(.*\\) OS=");
  EXPECT_TRUE(hasMessage(6150, "Adding entry for SwissProt"));
  // Its WWW lines come with it, placeholders filled.
  vx_wwwoptions& www = *file_.getWWWOptions();
  EXPECT_EQ(www.getPropertyDelimiter(www.getIndexOfName("SwissProt_REP")), " ");
  EXPECT_NE(www.getPropertyValueByName("SwissProt_SEQ").find("http://www.example.org/x-cgi/db_gif.pl"),
            std::string::npos);
}

TEST_F(TemplateUpdate, PlaceholdersWithoutAddress) {
  // With no flags and no old file, the placeholders are still expected to be filled.
  ASSERT_TRUE(update("", false, 0, ""));
  // No address: ###URL### stays; the other placeholders are filled.
  EXPECT_EQ(file_.getWWWOptions()->getPropertyValueByName("SwissProt_SEQ"),
            "\"4\"\t\"" + hostName() + "\"\t\"80\"\t\"###URL###/x-cgi/db_gif.pl?#ACCESSION#\"");
  const vx_cronoptions& cron = *file_.getCronOptions();
  // Name, delimiter and value are joined, so the check does not depend on where the schedule line
  // was split. Index 1 is the second line, as properties count from 0.
  EXPECT_EQ(cron.getPropertyName(1) + cron.getPropertyDelimiter(1) + cron.getPropertyValue(1),
            "0 3 * * *\tD:/Tolvex/bin/cleanup.sh");
}

TEST_F(TemplateUpdate, FailuresStopTheUpdate) {
  vx_datfile file;
  vx_error_list errors;
  EXPECT_FALSE(file.updateFromTemplate(errors, folder_.path() + "/missing.dat", existing_, "/r", "/s", "", false,
                                       false, "", "", 0));
  EXPECT_FALSE(errors.isOk());

  // Cleared so that the next check sees only errors of the second call.
  errors.clearAll();
  EXPECT_FALSE(file.updateFromTemplate(errors, kData + "not.tolvex.dat", folder_.path() + "/missing.dat", "/r",
                                       "/s", "", false, false, "", "", 0));
  EXPECT_FALSE(errors.isOk());

  // A file without a SubClusterSet line cannot take the cluster settings.
  std::string text = readText(existing_);
  text.replace(text.find("SubClusterSet\t0 2\n"), 16, "");
  std::string noSubClusters = folder_.write("nosub.dat", text);
  errors.clearAll();
  EXPECT_FALSE(file.updateFromTemplate(errors, kData + "not.tolvex.dat", noSubClusters, "/r", "/s", "", true,
                                       false, "", "", 0x08));
  // The exact number is checked, so a failure for some other cause does not pass.
  EXPECT_EQ(errors.lastErrorNumber(), 6159);
}

TEST_F(TemplateUpdate, InstallerEntryPoint) {
  // Installer order: web address before the sequence folder; IIS means no fork.
  ASSERT_TRUE(file_.setDefaults(errors_, kData + "not.tolvex.dat", existing_, "C:/Inetpub/tolvex",
                                "http://host/tolvex", "C:/seq", false, 1, "", "", 0x80));
  EXPECT_FALSE(file_.getTolvexOptions()->getForkForUnixApache());
  // The address has no closing slash here, while FreshClusterInstallation passes one; both expect
  // a single slash before cgi.
  EXPECT_EQ(file_.getTolvexOptions()->getResultsFullURL(), "http://host/tolvex/cgi/master_results.pl");
  EXPECT_EQ(file_.getDatabases()->getDatabase(2)->getPath(), "C:/seq/EST_human/current/EST_human_*.fasta");
}

}  // namespace
}  // namespace vendrax
