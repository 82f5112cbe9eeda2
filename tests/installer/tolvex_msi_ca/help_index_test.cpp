/*
 * Checks the two actions that look after the help search: one rewrites htdig.conf, the other runs
 * the index programs. Both gather their data in an immediate action and do the work when the
 * script runs, so a missing input shows up only then. The programs are replaced by shell scripts
 * that echo their own name and arguments, which turns build.log into a record of the command
 * lines.
 */
#include "action_fixture.h"

namespace tolvex_ca_test {
namespace {

class HelpIndex : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    Bind("UpdateHtDigConf", true);
    Bind("RebuildHtDigIndex");
    session_.BindCustomAction(u"RebuildHtDigIndexExec", ActionKind::kExec,
                              Library().Action("_RebuildHtDigIndexDeferred@4"));
    conf_ = folder_.file("htdig/htdig.conf");
    ::mkdir(folder_.file("htdig").c_str(), 0755);
    session_.SetFilePath(u"htdig.conf", W(conf_));
    Set("db", "C:\\Tolvex\\htdig\\db\\");
    Set("TOLVEX_WEB_URL", "http://searchhost:8080/tolvex");
  }
  std::string conf_;
};

TEST_F(HelpIndex, RewritesTheThreeKeysOnly) {
  // The traps are a key name inside another key's value, a commented key, leading blanks and a
  // line of blanks only. A key counts only as the first word of its line.
  const std::string old =
      "# help index\n"
      "database_dir:\t/old/db start_url: x\n"
      "  start_url: http://old/home.html\n"
      "#start_url: http://commented\n"
      "maintainer: start_url: not a key here\n"
      " \t \n"
      "\tlimit_urls_to: http://old\n"
      "\n"
      "exclude_urls: /cgi/\n";
  folder_.write("htdig/htdig.conf", old);
  ASSERT_EQ(Run("UpdateHtDigConf"), 0u);
  EXPECT_EQ(Data("UpdateHtDigConfExec"), conf_ + "|C:\\Tolvex\\htdig\\db\\|http://searchhost:8080/tolvex");
  ASSERT_EQ(session_.RunScript(), 0u);
  // Rewritten lines start at the left margin with a tab after the colon. The database path changes
  // to forward slashes, and start_url gets "/home.html" added to the web address while
  // limit_urls_to does not.
  EXPECT_EQ(folder_.read("htdig/htdig.conf"),
            "# help index\n"
            "database_dir:\tC:/Tolvex/htdig/db/\n"
            "start_url:\thttp://searchhost:8080/tolvex/home.html\n"
            "#start_url: http://commented\n"
            "maintainer: start_url: not a key here\n"
            "\n"
            "limit_urls_to:\thttp://searchhost:8080/tolvex\n"
            "\n"
            "exclude_urls: /cgi/\n");
  EXPECT_EQ(folder_.read("htdig/htdig.conf.bak"), old);

  // The rollback of a failed installation puts the old file back.
  const std::string data = Data("UpdateHtDigConfExec");
  ASSERT_EQ(RunDeferred("UpdateHtDigConf", data, ActionKind::kExec), 0u);
  // The second run began with the file already rewritten, so the old text is placed in the .tmp
  // file by hand for the rollback to bring back.
  folder_.write("htdig/htdig.conf.tmp", old);
  ASSERT_EQ(RunDeferred("UpdateHtDigConf", data, ActionKind::kRollback), 0u);
  EXPECT_EQ(folder_.read("htdig/htdig.conf"), old);
}

TEST_F(HelpIndex, MissingFileFailsAtTheCopy) {
  ASSERT_EQ(Run("UpdateHtDigConf"), 0u);
  EXPECT_EQ(session_.RunScript(), 1603u);
  EXPECT_TRUE(Logged("Failed to copy"));
  EXPECT_FALSE(std::ifstream(conf_).good());
  // Two fields, where the action needs three.
  EXPECT_EQ(RunDeferred("UpdateHtDigConf", "a|b", ActionKind::kExec), 1603u);
  EXPECT_TRUE(Logged("Missing or incomplete CA data"));
}

TEST_F(HelpIndex, RebuildRunsTheFiveCommandsIntoBuildLog) {
  // Stand-ins for the four programs that write their arguments.
  folder_.write("htdig/prog.sh", "#!/bin/sh\necho \"$(basename \"$0\") $*\"\n");
  // Each program needs its own copy, because the script reports the name it was started under.
  for (const char* program : {"htdig", "htmerge", "htnotify", "htfuzzy"}) {
    const std::string path = folder_.file(std::string("htdig/") + program);
    folder_.write(std::string("htdig/") + program, folder_.read("htdig/prog.sh"));
    ::chmod(path.c_str(), 0755);
    // The lookup keys end in ".exe" although the files on disk do not.
    session_.SetFilePath(W(std::string(program) + ".exe"), W(path));
  }
  Set("htdig", folder_.file("htdig/"));
  folder_.write("htdig/build.log", "last time\n");
  ASSERT_EQ(Run("RebuildHtDigIndex"), 0u);
  ASSERT_EQ(session_.RunScript(), 0u);
  // "last time" is gone, so a run starts the log afresh. Four programs make five lines because
  // htfuzzy runs twice.
  EXPECT_EQ(folder_.read("htdig/build.log"),
            "htdig -i -v -s -c " + conf_ + "\nhtmerge -v -s -c " + conf_ + "\nhtnotify -v -c " + conf_ +
                "\nhtfuzzy -v -c " + conf_ + " endings\nhtfuzzy -v -c " + conf_ + " synonyms\n");

  // A program that cannot be started is a warning; the others still run.
  std::remove(folder_.file("htdig/htmerge").c_str());
  ASSERT_EQ(RunDeferred("RebuildHtDigIndex", Data("RebuildHtDigIndexExec"), ActionKind::kExec), 0u);
  EXPECT_TRUE(Logged("Rebuilding the help indexes did not complete successfully."));
  // "synonyms" belongs to the last command, so the run went on past the missing htmerge.
  EXPECT_NE(folder_.read("htdig/build.log").find("synonyms"), std::string::npos);
}

}  // namespace
}  // namespace tolvex_ca_test
