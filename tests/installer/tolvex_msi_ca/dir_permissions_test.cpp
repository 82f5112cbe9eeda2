/*
 * Runs the folder rights action on a real directory tree and reads the result back from the file
 * system. The immediate action packs the paths into custom action data, then the script runs the
 * deferred half, which takes the group and one more folder from tolvex.dat. A test therefore has
 * to write that file before it runs the script, unless its absence is the point.
 */
#include <unistd.h>

#include "action_fixture.h"

namespace tolvex_ca_test {
namespace {

struct Rights {
  gid_t group;
  mode_t mode;
};
Rights RightsOf(const std::string& path) {
  struct stat status{};
  ::lstat(path.c_str(), &status);
  // The mask keeps the set-group-ID bit along with the nine permission bits, so 02750 can be told
  // from 0750.
  return {status.st_gid, status.st_mode & 07777};
}

class DirPermissions : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    Bind("FixDirPermissions");
    session_.BindCustomAction(u"FixDirPermissionsExec", ActionKind::kExec,
                              Library().Action("_FixDirPermissionsDeferred@4"));
    // Parents come before children because mkdir makes one level only. Starting at 0700 means that
    // group or other bits seen later were set by the action.
    for (const char* sub : {"web", "web/cgi", "config", "data", "logs", "sessions", "inter"})
      ::mkdir(folder_.file(sub).c_str(), 0700);
    folder_.write("web/cgi/run.pl", "#!/usr/bin/perl\n");
    ::chmod(folder_.file("web/cgi/run.pl").c_str(), 0700);
    Set("TolvexConfigDir", folder_.file("config/"));
    Set("TOLVEX_WEB_ROOT_DIR", folder_.file("web"));
    Set("TolvexDataDir", folder_.file("data/"));
    Set("TolvexLogsDir", folder_.file("logs/"));
    Set("TolvexSessionsDir", folder_.file("sessions/"));
  }
  // Each option must end in a newline, or the closing "end" would join the last option's line.
  void WriteConfig(const std::string& options) {
    folder_.write("config/tolvex.dat", "Options\n" + options + "end\n");
  }
};

TEST_F(DirPermissions, GrantsTheProductGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving folders to another group needs root";
  WriteConfig("NTIUserGroup www-data\nInterFileBasePath " + folder_.file("inter") + "\n");
  ASSERT_EQ(Run("FixDirPermissions"), 0u);
  // The "inter" folder is not in this data: the deferred half learns of it from InterFileBasePath.
  EXPECT_EQ(Data("FixDirPermissionsExec"), folder_.file("config/tolvex.dat") + "|" + folder_.file("web") + "|" +
                                               folder_.file("config/") + "|" + folder_.file("data/") + "|" +
                                               folder_.file("logs/") + "|" + folder_.file("sessions/"));
  ASSERT_EQ(session_.RunScript(), 0u);
  const gid_t group = 33;  // www-data
  const Rights web = RightsOf(folder_.file("web")), script = RightsOf(folder_.file("web/cgi/run.pl"));
  EXPECT_EQ(web.group, group);
  EXPECT_EQ(web.mode, 02750u);
  // The script lies two levels down, so the grant must recurse; as a file it gets no set-group-ID
  // bit.
  EXPECT_EQ(script.mode, 0750u);
  for (const char* sub : {"config", "data", "logs", "sessions", "inter"}) {
    const Rights rights = RightsOf(folder_.file(sub));
    EXPECT_EQ(rights.group, group) << sub;
    EXPECT_EQ(rights.mode, 02770u) << sub;  // never open to all users
  }
  EXPECT_FALSE(Logged("could not be made writeable"));
}

TEST_F(DirPermissions, AllUsersNeverGetFullControl) {
  // Without "NTIUserGroup" the group is "Guests", a group of all users: the
  // web root may become readable, but no folder writable, by everyone.
  WriteConfig("InterFileBasePath " + folder_.file("missing") + "\n");
  ASSERT_EQ(Run("FixDirPermissions"), 0u);
  ASSERT_EQ(session_.RunScript(), 0u);
  EXPECT_TRUE(Logged("Granting full control to \"Guests\" on: " + folder_.file("data/")));
  EXPECT_TRUE(Logged("One or more Tolvex directories could not be made writeable."));
  for (const char* sub : {"config", "data", "logs", "sessions"})
    EXPECT_EQ(RightsOf(folder_.file(sub)).mode & 0007, 0u) << sub;
  // 05 is read plus search for others, without the write bit 02.
  EXPECT_EQ(RightsOf(folder_.file("web")).mode & 0007, 05u);
}

// With no tolvex.dat the immediate action still succeeds, as it only passes the path on. The web
// root staying at 0700 shows that the deferred half reads the file before it changes that folder.
TEST_F(DirPermissions, UnreadableConfigurationFailsFirst) {
  ASSERT_EQ(Run("FixDirPermissions"), 0u);
  EXPECT_EQ(session_.RunScript(), 1603u);
  EXPECT_TRUE(Logged("Failed to read tolvex.dat: "));
  EXPECT_EQ(RightsOf(folder_.file("web")).mode, 0700u);
  EXPECT_EQ(RunDeferred("FixDirPermissions", "a|b|c|d|e", ActionKind::kExec), 1603u);
  EXPECT_TRUE(Logged("Missing or incomplete CA data"));
}

}  // namespace
}  // namespace tolvex_ca_test
