/*
 * Checks the validation of the Apache answers and the writing of httpd.conf for Tolvex. The first
 * fixture runs the check in its silent form, which fails with 1603, and in its dialog form, which
 * reports through properties. The second passes data from the immediate action to the deferred
 * one, which writes the file, keeps a backup and can roll back. The files are real ones in a
 * temporary folder, and the last test has Apache itself parse the result.
 */
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "action_fixture.h"

namespace tolvex_ca_test {
namespace {

class ApacheCheck : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    Bind("CheckApacheConfig");
    Bind("CheckApacheConfigUI");
    // The second number is the planned action: 3 installs the feature locally, so the check
    // applies to it.
    session_.AddFeature(u"ApacheWeb", {2, 3});
    // Skipping the connection lets the address tests run with no web server listening.
    Set("TOLVEX_SKIP_APACHE_CONNECT_TEST", "1");
    Set("TOLVEX_APACHE_WEB_VDIR", "tolvex");
  }
  // The dialog form returns success even for bad answers, so the user can correct them; the
  // verdict is in the flag and the message, joined here as "1:message".
  std::string CheckUI() {
    EXPECT_EQ(Run("CheckApacheConfigUI"), 0u);
    return Get("_InvalidApacheConfig") + ":" + Get("_NotifyUserDlgText");
  }
};

// A port is dropped when it is the scheme's default, 443 with SSL or 80 without, and kept
// otherwise, as with 8080. Both "0" and an empty SSL value mean http, and an IPv6 address keeps
// its brackets.
TEST_F(ApacheCheck, DerivesTheWebAddress) {
  struct Case {
    const char* host;
    const char* ssl;
    const char* url;
  };
  for (const Case& c : {Case{"127.0.0.1:8080", "0", "http://127.0.0.1:8080/tolvex"},
                        Case{"127.0.0.1", "1", "https://127.0.0.1/tolvex"},
                        Case{"127.0.0.1:443", "1", "https://127.0.0.1/tolvex"},
                        Case{"127.0.0.1:80", "", "http://127.0.0.1/tolvex"},
                        Case{"[::1]:8080", "", "http://[::1]:8080/tolvex"}}) {
    Set("TOLVEX_APACHE_WEB_HOST", c.host);
    Set("TOLVEX_APACHE_WEB_USE_SSL", c.ssl);
    EXPECT_EQ(Run("CheckApacheConfig"), 0u) << c.host;
    EXPECT_EQ(Get("TOLVEX_WEB_URL"), c.url);
  }
  // The feature being removed leaves the address alone.
  session_.AddFeature(u"ApacheWeb", {3, 2});
  // A new host makes the check meaningful: had the action run its derivation, the address would no
  // longer be the one from the last row above.
  Set("TOLVEX_APACHE_WEB_HOST", "localhost:9000");
  EXPECT_EQ(Run("CheckApacheConfig"), 0u);
  EXPECT_EQ(Get("TOLVEX_WEB_URL"), "http://[::1]:8080/tolvex");
}

// Each step mends the answer rejected before it, so the next check is reached; the order of the
// steps matters.
TEST_F(ApacheCheck, RejectsAnswersInOrder) {
  EXPECT_EQ(Run("CheckApacheConfig"), 1603u);
  EXPECT_TRUE(Logged("Property \"TOLVEX_APACHE_WEB_HOST\" does not exist"));
  EXPECT_EQ(CheckUI(), "1:The local Apache web site host name for Tolvex must be specified.");

  // This address belongs to a range reserved for documentation, so no network card of the test
  // machine should carry it.
  Set("TOLVEX_APACHE_WEB_HOST", "192.0.2.1");  // an address of another computer
  EXPECT_EQ(CheckUI(),
            "1:The host name or address \"192.0.2.1\" is not local. The Apache web server must be installed on this "
            "computer.");
  Set("TOLVEX_APACHE_WEB_HOST", "127.0.0.1:1");  // nothing answers there
  // An empty value turns the connection test back on, which this step needs in order to fail.
  Set("TOLVEX_SKIP_APACHE_CONNECT_TEST", "");
  const std::string refused = CheckUI();
  // Searching backwards from position 0 tests for a prefix; the rest of the error code is left
  // open because it depends on how the connection fails.
  EXPECT_EQ(refused.rfind("1:The Apache web server \"127.0.0.1:1\" is not accessible. Check your firewall settings "
                          "and that the server is running.  Error code: 0x8007",
                          0),
            0u)
      << refused;

  // The host still points at the dead port, so the connection test must be off again for the
  // directory name to be examined.
  Set("TOLVEX_SKIP_APACHE_CONNECT_TEST", "1");
  for (const char* name : {"my dir", "a/b", "a?b", "a\\b", "a\nb"}) {
    Set("TOLVEX_APACHE_WEB_VDIR", name);
    EXPECT_EQ(CheckUI(),
              "1:The Tolvex virtual directory name cannot contain spaces or any of the following:  <>#%\"{}|\\^[]`;=?/")
        << name;
  }
  Set("TOLVEX_APACHE_WEB_VDIR", "");
  EXPECT_EQ(CheckUI(), "1:The Tolvex virtual directory name must be specified.");
  Set("TOLVEX_APACHE_WEB_VDIR", "Tolvex_2.0-test");
  EXPECT_EQ(Run("CheckApacheConfigUI"), 0u);
  EXPECT_EQ(Get("_InvalidApacheConfig"), "");  // cleared again once the answers are right
}

class ApacheConf : public ActionTest {
 protected:
  // The trailing slash in TolvexConfigDir matters, since the file name is appended directly. The
  // HTML folder is given with backslashes to show that the written file uses forward slashes.
  void SetUp() override {
    ActionTest::SetUp();
    Bind("CreateApacheConf", true);
    ::mkdir(folder_.file("config").c_str(), 0755);
    Set("TolvexConfigDir", folder_.file("config/"));
    Set("TOLVEX_APACHE_WEB_VDIR", "tolvex");
    Set("TolvexHTMLDir", "C:\\Program Files\\Tolvex\\html\\");
    Set("TolvexXCGIDir", folder_.file("x-cgi/"));
    Set("TolvexCGIDir", folder_.file("cgi/"));
    Set("ProductVersion", "2.3.0");
    file_ = folder_.file("config/httpd.conf");
  }
  // Builds the complete text, so a change in spacing or order fails the comparison. The two
  // ScriptAlias lines must precede the Alias for /tolvex: Apache takes the first match, and the
  // shorter prefix would otherwise capture /tolvex/cgi and /tolvex/x-cgi.
  std::string Expected() const {
    const std::string cgi = folder_.file("cgi/"), xcgi = folder_.file("x-cgi/");
    const std::string html = "C:/Program Files/Tolvex/html/";
    const std::string options = "  AllowOverride None\n  Options None\n  Order allow,deny\n  Allow from all\n";
    return "### \n### Configuration for Tolvex\n### Lines written by Tolvex installation version 2.3.0\n"
           "<Directory \"" + cgi + "\">\n" + options + "</Directory>\nScriptAlias /tolvex/cgi \"" + cgi + "\"\n\n"
           "<Directory \"" + xcgi + "\">\n" + options + "</Directory>\nScriptAlias /tolvex/x-cgi \"" + xcgi + "\"\n\n"
           "<Directory \"" + html + "\">\n" + options + "</Directory>\nAlias /tolvex \"" + html + "\"\n\n";
  }
  std::string file_;
};

// The backups of earlier installations stay: the new one takes the first
// free number, passing over any name in use, a dangling link too.
TEST_F(ApacheConf, WritesTheFileAndKeepsTheOldOneAsANewBackup) {
  ASSERT_EQ(Run("CreateApacheConf"), 0u);
  const std::string data = Data("CreateApacheConfExec");
  EXPECT_EQ(data, "2.3.0|" + file_ + "|" + folder_.file("cgi/") + "|" + folder_.file("x-cgi/") +
                      "|C:\\Program Files\\Tolvex\\html\\|tolvex");
  // These files appear after the immediate action has run, so the backup name has to be chosen
  // when the deferred action executes. With .bak and the dangling .bak.1 taken, the old file goes
  // to .bak.2.
  folder_.write("config/httpd.conf", "# the site's own\n");
  folder_.write("config/httpd.conf.bak", "# the first backup\n");
  ASSERT_EQ(::symlink("gone", (file_ + ".bak.1").c_str()), 0);
  ASSERT_EQ(session_.RunScript(), 0u);
  EXPECT_EQ(folder_.read("config/httpd.conf"), Expected());
  EXPECT_EQ(folder_.read("config/httpd.conf.bak"), "# the first backup\n");
  EXPECT_TRUE(std::filesystem::is_symlink(file_ + ".bak.1"));
  EXPECT_EQ(folder_.read("config/httpd.conf.bak.2"), "# the site's own\n");
  // No temporary file may remain beside the finished one.
  EXPECT_FALSE(std::ifstream(file_ + ".tmp").good());
}

TEST_F(ApacheConf, RollbackRestoresTheOldFileOrRemovesTheNewOne) {
  // Each RunDeferred call uses a fresh session, so the rollback can rely on nothing but the data
  // string and what the exec step left on disk. With no earlier file it removes the new one; with
  // one it puts the old content back.
  ASSERT_EQ(Run("CreateApacheConf"), 0u);
  const std::string data = Data("CreateApacheConfExec");
  ASSERT_EQ(RunDeferred("CreateApacheConf", data, ActionKind::kExec), 0u);
  ASSERT_EQ(RunDeferred("CreateApacheConf", data, ActionKind::kRollback), 0u);
  EXPECT_FALSE(std::ifstream(file_).good());

  folder_.write("config/httpd.conf", "# the site's own\n");
  ASSERT_EQ(RunDeferred("CreateApacheConf", data, ActionKind::kExec), 0u);
  ASSERT_EQ(RunDeferred("CreateApacheConf", data, ActionKind::kRollback), 0u);
  EXPECT_EQ(folder_.read("config/httpd.conf"), "# the site's own\n");
}

TEST_F(ApacheConf, NoValueCanAddADirective) {
  // The fields are version, target file, CGI folder, x-cgi folder, HTML folder and virtual
  // directory; each case below spoils one of them with a line break, quote or blank.
  const std::string base = "2.3.0|" + file_ + "|/srv/cgi/|/srv/x-cgi/|/srv/html/|tolvex";
  struct Case {
    std::string from, to, message;
  };
  for (const Case& c : {Case{"tolvex", "t\nAlias / /", "virtual directory name cannot contain"},
                        Case{"tolvex", "t /", "virtual directory name cannot contain"},
                        Case{"/srv/html/", "/srv/html\" \"/etc", "Folder name not usable in httpd.conf"},
                        Case{"/srv/cgi/", "/srv/cgi\nScriptAlias /x /", "Folder name not usable in httpd.conf"},
                        Case{"2.3.0", "2.3\nInclude /etc/shadow", "Version text not usable in httpd.conf"}}) {
    std::string data = base;
    // Searching from the end picks the last "tolvex", the directory name itself, since the
    // temporary path earlier in the data can contain the same word.
    data.replace(data.rfind(c.from), c.from.size(), c.to);
    EXPECT_EQ(RunDeferred("CreateApacheConf", data, ActionKind::kExec), 1603u) << c.to;
    EXPECT_TRUE(Logged(c.message)) << c.to;
  }
  EXPECT_FALSE(std::ifstream(file_).good());
  // A seventh field is refused as well, so a bar inside a value cannot shift the others unnoticed.
  EXPECT_EQ(RunDeferred("CreateApacheConf", base + "|x", ActionKind::kExec), 1603u);
  EXPECT_TRUE(Logged("Missing or incomplete CA data"));
}

// The written file, taken in by a minimal server configuration, passes the
// web server's own syntax check.
TEST_F(ApacheConf, PassesTheWebServersSyntaxCheck) {
  if (std::system("command -v apache2ctl >/dev/null 2>&1") != 0) GTEST_SKIP() << "apache2ctl is not installed";
  // The blank in the folder name puts the quoting of paths to the test.
  Set("TolvexHTMLDir", folder_.file("my html/"));
  ASSERT_EQ(Run("CreateApacheConf"), 0u);
  ASSERT_EQ(session_.RunScript(), 0u);
  const std::string modules = "/usr/lib/apache2/modules/";
  std::string main = "ServerRoot /etc/apache2\nServerName localhost\nListen 127.0.0.1:65080\n";
  // access_compat supplies the Order and Allow directives and alias supplies Alias and
  // ScriptAlias; without them the syntax check would reject the file.
  for (const char* module : {"mpm_prefork", "authz_core", "access_compat", "alias"})
    main += std::string("LoadModule ") + module + "_module " + modules + "mod_" + module + ".so\n";
  main += "PidFile " + folder_.file("pid") + "\nErrorLog " + folder_.file("error.log") + "\nInclude " + file_ + "\n";
  const std::string mainFile = folder_.write("main.conf", main);
  // The -t option parses the configuration without starting a server, and the captured output
  // becomes the failure message.
  const std::string command = "apache2ctl -t -f " + mainFile + " > " + folder_.file("check.log") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << folder_.read("check.log");
}

}  // namespace
}  // namespace tolvex_ca_test
