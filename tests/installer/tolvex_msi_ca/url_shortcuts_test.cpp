/*
 * Drives the CreateURLShortcuts action through its two halves. The immediate run packs the target
 * folder and the web address into one string joined by a bar, and the script run later reads that
 * string and writes the .url files. The tests go through the session first, then call the exec and
 * rollback steps directly with data of their own choosing, so that each step can be checked
 * against a folder whose contents are known.
 */
#include "action_fixture.h"

namespace tolvex_ca_test {
namespace {

class UrlShortcuts : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    Bind("CreateURLShortcuts", true);
    Set("TolvexShortcutsDir", folder_.file("menu/Tolvex/"));
    Set("TOLVEX_WEB_URL", "http://searchhost:8080/mytolvex");
  }
};

TEST_F(UrlShortcuts, WritesSixShortcutsAndRemovesThemOnRollback) {
  ASSERT_EQ(Run("CreateURLShortcuts"), 0u);
  const std::string data = Data("CreateURLShortcutsExec");
  EXPECT_EQ(data, folder_.file("menu/Tolvex/") + "|http://searchhost:8080/mytolvex");
  ASSERT_EQ(session_.RunScript(), 0u);  // the folder and its parent are created
  EXPECT_EQ(folder_.read("menu/Tolvex/Tolvex.url"),
            "[InternetShortcut]\r\nURL=http://searchhost:8080/mytolvex/home.html\r\nDescription=The Tolvex home page\r\n");
  EXPECT_NE(folder_.read("menu/Tolvex/Search Form - MS-MS.url")
                .find("URL=http://searchhost:8080/mytolvex/cgi/search_form.pl?FORMVER=2&SEARCH=MIS"),
            std::string::npos);
  for (const char* name : {"Search Form - Peptide Mass Fingerprint.url", "Search Form - Sequence Query.url",
                           "Database status.url", "Search log.url"})
    EXPECT_TRUE(std::ifstream(folder_.file(std::string("menu/Tolvex/") + name)).good()) << name;
  EXPECT_FALSE(std::ifstream(folder_.file("menu/Tolvex/Tolvex.url.new")).good());  // commit dropped the marks

  // A failed installation takes away the shortcuts it made and restores one
  // it replaced.
  std::remove(folder_.file("menu/Tolvex/Search log.url").c_str());
  // One shortcut is now missing and another holds foreign text, so the next exec must both create
  // and replace a file, and the rollback has both kinds of change to undo.
  folder_.write("menu/Tolvex/Tolvex.url", "mine\n");
  ASSERT_EQ(RunDeferred("CreateURLShortcuts", data, ActionKind::kExec), 0u);
  ASSERT_EQ(RunDeferred("CreateURLShortcuts", data, ActionKind::kRollback), 0u);
  EXPECT_EQ(folder_.read("menu/Tolvex/Tolvex.url"), "mine\n");
  EXPECT_FALSE(std::ifstream(folder_.file("menu/Tolvex/Search log.url")).good());
}

TEST_F(UrlShortcuts, Failures) {
  // A plain file takes the parent folder's name. The immediate run doesn't notice, and only the
  // script fails.
  folder_.write("menu", "a file where the folder should be");
  ASSERT_EQ(Run("CreateURLShortcuts"), 0u);
  EXPECT_EQ(session_.RunScript(), 1603u);
  EXPECT_TRUE(Logged("Can't create directory"));
  // Three fields, where the immediate run writes two.
  EXPECT_EQ(RunDeferred("CreateURLShortcuts", "a|b|c", ActionKind::kExec), 1603u);
  EXPECT_TRUE(Logged("Missing or incomplete CA data"));
  // An empty address already fails the immediate run.
  Set("TOLVEX_WEB_URL", "");
  EXPECT_EQ(Run("CreateURLShortcuts"), 1603u);
}

}  // namespace
}  // namespace tolvex_ca_test
