// The launcher run as a process, as a user runs it, against the stand-in
// installer service of this folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "installer/pkglaunch/launcher.h"
#include "installer/pal/utf.h"
#include "tests/support/temp_folder.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string. The tests rely on this: an empty record means that the
// installer was not asked.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the content is on disk before a
// child process starts.
void WriteFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// The status stays -1 when the program could not be started or did not exit normally.
struct LaunchResult {
  int status = -1;     // the exit status
  std::string boxes;   // the message boxes, one line each
  std::string record;  // what the stand-in installer was asked
};

class Launcher : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "media");
    fs::create_directories(root_ / "temp");
    // The program is copied next to the packages because it looks for its INI file and relative
    // package names in its own folder.
    fs::copy_file(PKGLAUNCH_PATH, Program());
    WriteFile(root_ / "media" / "tolvex.msi", "package");
    WriteFile(root_ / "media" / "fix.msp", "patch");
    // These entries replace inherited variables of the same name. TMPDIR keeps logs and helper
    // files inside the folder of the test, where they can be counted.
    env_ = {{"TOLVEX_INSTALLER_SERVICE", STAND_IN_INSTALLER},
            {"STANDIN_RECORD", (root_ / "record").string()},
            {"TMPDIR", (root_ / "temp").string()}};
  }

  fs::path Program() const { return root_ / "media" / "setup"; }
  fs::path Ini() const { return root_ / "media" / "setup.ini"; }

  // Writes the whole file anew, so a second call drops earlier settings. The extra lines come last
  // and belong to the same section.
  void WriteIni(const std::string& extra, const std::string& package = "tolvex.msi") {
    WriteFile(Ini(), "[LaunchMSI]\nProductName=Tolvex Server\nProductCode={0A1B}\nLogPrefix=Tolvex\nPackage=" +
                         package + "\n" + extra);
  }

  // Starts the launcher with the answers as standard input and collects standard error as the
  // boxes. With the default empty answers a question meets the end of the input at once instead of
  // waiting.
  LaunchResult Launch(const std::vector<std::string>& args, const std::string& answers = "") {
    WriteFile(root_ / "answers", answers);
    std::vector<std::string> argv{Program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> rawArgs;
    // The raw pointers lead into the strings of argv, so argv must not change from here until the
    // process is started. The list has to end with a null pointer.
    for (auto& arg : argv) rawArgs.push_back(arg.data());
    rawArgs.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      // Inherited variables that env_ also sets are left out, so no name occurs twice in the new
      // environment. A name erased from env_ falls back to the inherited value if there is one.
      if (!env_.count(entry.substr(0, entry.find('=')))) environment.push_back(entry);
    }
    for (const auto& [name, value] : env_) environment.push_back(name + "=" + value);
    std::vector<char*> rawEnv;
    for (auto& entry : environment) rawEnv.push_back(entry.data());
    rawEnv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (root_ / "answers").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (root_ / "boxes").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    LaunchResult run;
    // A record from an earlier run in the same test would look like a new request. The file of the
    // boxes needs no such step, as it is truncated on opening.
    fs::remove(root_ / "record");
    if (::posix_spawn(&child, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data()) == 0) {
      int status = 0;
      ::waitpid(child, &status, 0);
      // A process ended by a signal has no exit status and is reported as -1.
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.boxes = ReadFile(root_ / "boxes");
    run.record = ReadFile(root_ / "record");
    return run;
  }

  // The verbose log files in the temporary folder.
  std::vector<fs::path> Logs() const {
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(root_ / "temp"))
      if (entry.path().extension() == ".log") logs.push_back(entry.path());
    return logs;
  }

  // Must stay before root_: members are initialised in the order of their declaration, and root_
  // reads the path of this one.
  const test_support::temp_folder folder_{"pkglaunch-test"};
  const fs::path root_ = folder_.path();
  std::map<std::string, std::string> env_;
};

TEST_F(Launcher, InstallsANewProductWithoutAsking) {
  WriteIni("");
  // Names are trimmed and put in upper case, so "MODE=final" replaces the earlier Mode. The empty
  // argument is ignored, and the launcher adds SETUP_INVOKED itself.
  const LaunchResult run = Launch({" installdir = /opt/tolvex server ", "", "Mode=say \"hi\"", "MODE=final"});
  EXPECT_EQ(run.status, 0) << run.boxes;
  EXPECT_EQ(run.boxes, "");
  const auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  // The 14 digits are the time stamp: four for the year and two each for month, day, hour, minute
  // and second.
  EXPECT_TRUE(std::regex_match(logs[0].filename().string(), std::regex("Tolvex_install_[0-9]{14}\\.log")));
  EXPECT_EQ(fs::status(logs[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // With no extra INI settings the log mode is 8159 and the UI level 5. The text ends before the
  // path of the command line file, which the test does not know.
  const std::string expected = "install\n[--log-mode]\n[8159]\n[--log-file]\n[" + logs[0].string() +
                               "]\n[--ui-level]\n[5]\n[--command-line-file]\n";
  EXPECT_EQ(run.record.substr(0, expected.size()), expected);
  EXPECT_NE(run.record.find("[" + (root_ / "media" / "tolvex.msi").string() + "]\n"), std::string::npos);
  EXPECT_NE(run.record.find("COMMAND LINE INSTALLDIR=\"/opt/tolvex server\" MODE=\"final\" SETUP_INVOKED=\"1\"\n"),
            std::string::npos)
      << run.record;
  // The file of the property assignments is gone after the run.
  for (const auto& entry : fs::directory_iterator(root_ / "temp")) EXPECT_EQ(entry.path().extension(), ".log");
}

TEST_F(Launcher, AsksBeforeUpdatingAnInstalledProduct) {
  WriteIni("UILevel=2\n");
  env_["STANDIN_STATE"] = "5";
  const LaunchResult yes = Launch({"REINSTALLMODE=amus", "SETUP_INVOKED=0"}, "yes\n");
  EXPECT_EQ(yes.status, 0);
  EXPECT_EQ(yes.boxes, "Upgrade: The existing Tolvex Server installation will be updated. Continue?\n");
  EXPECT_NE(yes.record.find("[--ui-level]\n[2]\n"), std::string::npos);
  // REINSTALL is added for an update and the given REINSTALLMODE is kept, but the given
  // SETUP_INVOKED=0 is overwritten with 1.
  EXPECT_NE(yes.record.find("COMMAND LINE REINSTALL=\"ALL\" REINSTALLMODE=\"amus\" SETUP_INVOKED=\"1\"\n"),
            std::string::npos)
      << yes.record;

  // A plain no and the end of the input both count as a refusal. That is not an error, so the
  // status is 0.
  for (const char* answer : {"n\n", ""}) {
    const LaunchResult no = Launch({}, answer);
    EXPECT_EQ(no.status, 0);
    EXPECT_EQ(no.record, "");  // nothing installed
  }
}

// The package msp leads to a patch request instead of an install. The UI level is then 3 rather
// than 5, and REINSTALLMODE is omus when the user gives none.
TEST_F(Launcher, AppliesAPatchAfterAsking) {
  WriteIni("", "fix.msp");
  const LaunchResult run = Launch({}, "y\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.boxes,
            "Upgrade: This patch will be applied to Tolvex Server. The patch cannot be removed except by "
            "uninstalling the product. Continue?\n");
  EXPECT_EQ(run.record.substr(0, 6), "patch\n");
  EXPECT_NE(run.record.find("[--ui-level]\n[3]\n"), std::string::npos);
  EXPECT_NE(run.record.find("REINSTALLMODE=\"omus\""), std::string::npos);

  // With this setting the warning that the patch cannot be removed disappears from the question.
  WriteIni("PatchRemovable=1\n", "fix.msp");
  EXPECT_EQ(Launch({}, "y\n").boxes, "Upgrade: This patch will be applied to Tolvex Server. Continue?\n");
}

// The codes 1602, 1641 and 3010 are passed on without a box. Their low bytes are 66, 105 and 194:
// 1602 is 6 * 256 + 66. Code 1603 is handled as a failure of the launcher, with status 255 and a
// box.
TEST_F(Launcher, PassesOnTheInstallersResult) {
  // The exit status of a process holds the low eight bits of the code.
  WriteIni("");
  const struct {
    const char* result;
    int status;
    std::string box;
  } cases[] = {
      {"1602", 1602 & 0xFF, ""},
      {"1641", 1641 & 0xFF, ""},
      {"3010", 3010 & 0xFF, ""},
      {"1603", 255, "Launch MSI: Fatal error during installation. (0x80070643)\n"},
  };
  for (const auto& c : cases) {
    env_["STANDIN_RESULT"] = c.result;
    const LaunchResult run = Launch({});
    EXPECT_EQ(run.status, c.status) << c.result;
    // Only the code is looked for, as 1603 is 0x643; the text in c.box just tells whether a box is
    // expected.
    if (!c.box.empty()) EXPECT_NE(run.boxes.find("(0x80070643)"), std::string::npos) << run.boxes;
    else EXPECT_EQ(run.boxes, "") << c.result;
  }
}

TEST_F(Launcher, NamesTheInstallerServiceItCannotReach) {
  WriteIni("");
  env_.erase("TOLVEX_INSTALLER_SERVICE");
  const LaunchResult run = Launch({});
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.boxes.find("Launch MSI: The installer service could not be reached (0x80070641)"), std::string::npos)
      << run.boxes;
}

// These runs fail before the installer is asked to do anything, so the record stays empty. A
// relative package name is resolved against the folder of the program, as the readme.txt case
// shows. A file that exists but is neither package nor patch gets a message of its own, for which
// the INI file itself serves as the example.
TEST_F(Launcher, ShowsEachFailureInOneBox) {
  const std::string ini = Ini().string();
  const struct {
    std::string iniText;  // empty: no INI file
    std::vector<std::string> args;
    std::string box;
  } cases[] = {
      {"[LaunchMSI]\nProductName=P\nProductCode=C\nPackage=tolvex.msi\n", {"/quiet"}, "Unknown option: /quiet"},
      {"[LaunchMSI]\nProductName=P\nProductCode=C\nPackage=tolvex.msi\n", {"A=1", "-q"},
       "Options must appear before property assignments."},
      {"[LaunchMSI]\nProductName=P\nProductCode=C\nPackage=tolvex.msi\n", {"novalue"},
       "Invalid property assignment: novalue"},
      {"[LaunchMSI]\nProductName=P\nProductCode=C\n", {}, "Package file not specified in: " + ini},
      {"[LaunchMSI]\nProductCode=C\nPackage=tolvex.msi\n", {}, "Product name not specified in: " + ini},
      {"[LaunchMSI]\nProductName=P\nPackage=tolvex.msi\n", {}, "Product code not specified in: " + ini},
      {"[LaunchMSI]\nProductName=P\nProductCode=C\nPackage=tolvex.msi\nCopyLogToInstallDir=yes\n", {},
       "Conversion error: Invalid input"},
      {"[LaunchMSI]\nProductName=P\nProductCode=C\nPackage=readme.txt\n", {},
       "Package file missing: " + (root_ / "media" / "readme.txt").string()},
      {"[LaunchMSI]\nProductName=P\nProductCode=C\nPackage=" + (root_ / "media" / "setup.ini").string() + "\n", {},
       "Invalid package type: " + ini},
      {"[LaunchMSI]\nProductName=P\nProductCode=C\nPackage\n", {},
       "Config file error: Not a valid INI file format (line 4)"},
      {"", {}, "Config file missing: " + ini},
  };
  for (const auto& c : cases) {
    // The file of the previous case has to go first, or the case without an INI file would find
    // it.
    fs::remove(Ini());
    if (!c.iniText.empty()) WriteFile(Ini(), c.iniText);
    const LaunchResult run = Launch(c.args);
    EXPECT_EQ(run.status, 255) << c.box;
    // "Launch MSI: " has 12 characters. Only the start of the box is compared, so text after the
    // message does not matter here.
    EXPECT_EQ(run.boxes.substr(0, 12 + c.box.size()), "Launch MSI: " + c.box) << run.boxes;
    EXPECT_EQ(run.record, "");
  }
}

TEST_F(Launcher, CopiesTheLogForItsOwnerOnly) {
  WriteIni("CopyLogToInstallDir=1\nInstallSubDirForLog=logs\n");
  fs::create_directories(root_ / "installed" / "logs");
  // An older copy that others could read is replaced by one they cannot.
  WriteFile(root_ / "installed" / "logs" / "old", "");
  env_["STANDIN_LOCATION"] = (root_ / "installed").string();
  const LaunchResult run = Launch({});
  ASSERT_EQ(run.status, 0) << run.boxes;
  const auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  const fs::path copy = root_ / "installed" / "logs" / logs[0].filename();
  EXPECT_EQ(ReadFile(copy), ReadFile(logs[0]));
  // The log contains a password property, which is why the copy must be readable and writable by
  // its owner alone.
  EXPECT_NE(ReadFile(copy).find("SECRET_PASSWORD"), std::string::npos);
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LauncherParts, ParsesAndQuotesPropertyAssignments) {
  pkglaunch::PropertyMap properties;
  // Only the first equals sign separates name and value, so x gets "y=z". An empty value is kept
  // and written as a pair of quotes.
  pkglaunch::ParseAssignments({u" name = a b ", u"EMPTY=", u"x=y=z"}, properties);
  // The properties come out sorted by name, not in the order given.
  EXPECT_EQ(PAL::ToNarrow(pkglaunch::MakeCommandLine(properties)), "EMPTY=\"\" NAME=\"a b\" X=\"y=z\"");
  properties = {{u"Q", u"say \"x\""}};
  // A quote inside a value is doubled, and the value is then enclosed in quotes.
  EXPECT_EQ(PAL::ToNarrow(pkglaunch::MakeCommandLine(properties)), "Q=\"say \"\"x\"\"\"");
}

TEST(LauncherParts, NamesTheLogByPrefixAndTime) {
  const std::time_t when = 1700000000;
  std::tm local{};
  ::localtime_r(&when, &local);
  // The expected stamp is built from local time as well, so the test holds in any time zone.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  const std::string withPrefix = PAL::ToNarrow(pkglaunch::makeLogFilePath(u"Tolvex", when));
  const std::string without = PAL::ToNarrow(pkglaunch::makeLogFilePath(u"", when));
  // The folder is cut off because it depends on the environment. An empty prefix also leaves out
  // the underscore that would follow it.
  EXPECT_EQ(withPrefix.substr(withPrefix.rfind('/') + 1), std::string("Tolvex_install_") + stamp + ".log");
  EXPECT_EQ(without.substr(without.rfind('/') + 1), std::string("install_") + stamp + ".log");
}

}  // namespace
