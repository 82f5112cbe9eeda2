/*
 * Runs the backup of locally changed files against a real folder tree under a temporary root. The
 * immediate action reads the folder properties and hands its findings to the deferred action
 * through the property named after the Exec binding; the copying happens when the script runs.
 * Tests set the folder list, add files, then call Install, or stop after the immediate step to
 * inspect the data it passed on.
 */
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>

#include "setupkit_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using installer_model::ActionKind;

class BackupModifiedFiles : public SetupKit {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "installed" / "conf" / "sub");
    // The two folder settings hold names of properties, not paths: the action looks up BACKUPDIR
    // and INSTALLDIR to get the real folders.
    session_.SetProperty(u"BackupModifiedFilesTargDir", u"BACKUPDIR");
    session_.SetProperty(u"BACKUPDIR", PAL::ToWide((root_ / "backup").string()));
    session_.SetProperty(u"BackupModifiedFilesSrcDir", u"INSTALLDIR");
    session_.SetProperty(u"INSTALLDIR", PAL::ToWide((root_ / "installed").string()));
    Bind(u"BackupModifiedFiles", "BackupModifiedFiles");
    Bind(u"BackupModifiedFilesExec", "BackupModifiedFilesDeferred", ActionKind::kExec);
  }

  // A file changed after it was installed (its last write later than its
  // creation), or one left as installed.
  void AddFile(const fs::path& relative, bool changed, const std::string& content = "text") {
    const fs::path path = root_ / "installed" / relative;
    std::ofstream(path) << content;
    // The creation time cannot be set this way, so the write time is moved around it: 100 seconds
    // ahead of now counts as changed, while 1000000 seconds after the epoch lies long before the
    // file was created. UTIME_OMIT leaves the access time as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, {changed ? ::time(nullptr) + 100 : 1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // A failure of the immediate action is returned at once, so the script never runs on data that
  // was not prepared.
  unsigned Install() {
    const unsigned result = session_.DoAction(u"BackupModifiedFiles");
    return result != 0 ? result : session_.RunScript();
  }

  // Must stay declared before root_, which is initialized from it; members are initialized in
  // declaration order.
  const test_support::temp_folder folder_{"setupkit-backup"};
  const fs::path root_ = folder_.path();
};

TEST_F(BackupModifiedFiles, CopiesOnlyChangedUnversionedFilesOfTheListedFolders) {
  // The blank after the semicolon and the htdocs folder, which SetUp does not create, must both be
  // tolerated.
  session_.SetProperty(u"BackupModifiedFilesSubDirs", u"conf; htdocs");
  AddFile("conf/a.txt", true, "local change");
  AddFile("conf/sub/b.txt", true);
  AddFile("conf/unchanged.txt", false);
  fs::copy_file("/bin/true", root_ / "installed" / "conf" / "tool");  // carries its own version
  // Without the later write time the tool would be passed over as unchanged, and the test would
  // prove nothing about versioned files.
  const timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 0}};
  ::utimensat(AT_FDCWD, (root_ / "installed" / "conf" / "tool").c_str(), later, 0);
  AddFile("top.txt", true);  // outside the listed folders

  ASSERT_EQ(Install(), 0u) << Log();
  std::ifstream copied(root_ / "backup" / "conf" / "a.txt");
  std::string content;
  std::getline(copied, content);
  EXPECT_EQ(content, "local change");
  EXPECT_TRUE(fs::exists(root_ / "backup" / "conf" / "sub" / "b.txt"));
  EXPECT_FALSE(fs::exists(root_ / "backup" / "conf" / "unchanged.txt"));
  EXPECT_FALSE(fs::exists(root_ / "backup" / "conf" / "tool"));
  EXPECT_FALSE(fs::exists(root_ / "backup" / "top.txt"));
  EXPECT_NE(Log().find("BackupModifiedFilesDeferred:  Preparing to backup: " + (root_ / "installed").string()),
            std::string::npos);
  EXPECT_NE(Log().find("\nOne or more existing modified files have been backed up. After the installation "
                       "completes, you may want to merge any local changes into the updated files. The old files "
                       "are in: " + (root_ / "backup").string() + "\n"),
            std::string::npos)
      << Log();
}

TEST_F(BackupModifiedFiles, BlankFolderListExaminesTheWholeFolder) {
  // Blanks rather than no property at all: a missing list is an error, as the last test of this
  // fixture shows.
  session_.SetProperty(u"BackupModifiedFilesSubDirs", u"   ");
  AddFile("top.txt", true);
  ASSERT_EQ(Install(), 0u) << Log();
  EXPECT_TRUE(fs::exists(root_ / "backup" / "top.txt"));
}

TEST_F(BackupModifiedFiles, NothingChangedIsLoggedWithoutWarning) {
  session_.SetProperty(u"BackupModifiedFilesSubDirs", u"conf");
  AddFile("conf/a.txt", false);
  ASSERT_EQ(Install(), 0u) << Log();
  EXPECT_NE(Log().find("File list is empty - nothing to backup."), std::string::npos);
  EXPECT_EQ(Log().find("backed up"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "backup"));
}

TEST_F(BackupModifiedFiles, UniqueBackupFolderCarriesATimeStamp) {
  session_.SetProperty(u"BackupModifiedFilesSubDirs", u"conf");
  session_.SetProperty(u"BackupModifiedFilesTargUnique", u"1");
  // The script is not run, so the data can be checked as the deferred action would receive it:
  // target folder, source folder and folder list, separated by bars.
  ASSERT_EQ(session_.DoAction(u"BackupModifiedFiles"), 0u);
  const std::string data = Property(u"BackupModifiedFilesExec");
  // Dots in the temporary path are escaped so that they match literally; the stamp is an
  // underscore and fourteen digits after the folder name.
  EXPECT_TRUE(std::regex_match(data, std::regex(std::regex_replace((root_ / "backup").string(), std::regex("[.]"), "\\.") +
                                                "_[0-9]{14}\\|.*\\|conf")))
      << data;
}

TEST_F(BackupModifiedFiles, FailsWithoutFolderListOrWithBadData) {
  EXPECT_EQ(session_.DoAction(u"BackupModifiedFiles"), 1603u);
  EXPECT_NE(Log().find("Property \"BackupModifiedFilesSubDirs\" does not exist"), std::string::npos) << Log();

  // Bound as an immediate action, the deferred export reads the CustomActionData set by hand.
  // "a|b" has two fields where three are needed.
  Bind(u"Deferred", "BackupModifiedFilesDeferred");
  session_.SetProperty(u"CustomActionData", u"a|b");
  EXPECT_EQ(session_.DoAction(u"Deferred"), 1603u);
  EXPECT_NE(Log().find("Missing or incomplete CA data"), std::string::npos);
}

}  // namespace
