/*
 * Applies access lists to a small real tree of files and checks how they come out as owning group
 * and mode bits. Each test fills an ExplicitAccessList, hands it to ApplyDacl and reads the result
 * back with StatOf. The tree has a folder, a page without execute permission and a runnable
 * script, because the three are treated differently. Changing the group needs root, so the tests
 * are skipped for other users.
 */
#include "installer/msiu/permissions.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../support/temp_folder.h"
#include "msiu_fixture.h"
#include "installer/pal/utf.h"
#include "platform/files.h"

namespace {

using msiu_test::ErrorOf;

// The product's group in these tests: a system group every Debian has.
constexpr char kGroup[] = "daemon";

struct Stat {
  gid_t group;
  mode_t mode;
};

// Reads the entry itself without following a link. The mask 07777 keeps the set-group-ID bit,
// which 0777 would drop and the folder checks need.
Stat StatOf(const std::string& path) {
  struct stat status{};
  ::lstat(path.c_str(), &status);
  return {status.st_gid, status.st_mode & 07777};
}

class MsiuPermissions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's group to another group needs root";
    // The modes are set again with chmod because the umask can take bits away when an entry is
    // created.
    platform::make_folders(folder_.file("web/cgi"), 0750);
    ::chmod(folder_.file("web").c_str(), 0750);
    folder_.write("web/index.html", "x");
    ::chmod(folder_.file("web/index.html").c_str(), 0640);
    folder_.write("web/cgi/run", "#!/bin/sh\n");
    ::chmod(folder_.file("web/cgi/run").c_str(), 0750);
    gid_ = ::getgrnam(kGroup)->gr_gid;
  }
  std::u16string Web() const { return PAL::ToWide(folder_.file("web")); }

  test_support::temp_folder folder_{"msiu_permissions"};
  gid_t gid_ = 0;
};

TEST_F(MsiuPermissions, GrantsReadAndRunToTheGroupThroughTheWholeTree) {
  msiu::ExplicitAccessList list;
  list.Add(PAL::ToWide(kGroup), msiu::kFileGenericReadExecute, msiu::kGrantAccess, msiu::kSubContainersAndObjectsInherit);
  // The result tells whether anything was written, so the first application must return true.
  EXPECT_TRUE(msiu::ApplyDacl(Web(), msiu::kSeFileObject, list, true));
  const Stat folder = StatOf(folder_.file("web")), page = StatOf(folder_.file("web/index.html")),
             program = StatOf(folder_.file("web/cgi/run"));
  EXPECT_EQ(folder.group, gid_);
  // 02750 is the old 0750 plus the set-group-ID bit, which makes new entries in the folder take
  // over its group.
  EXPECT_EQ(folder.mode, 02750u);
  EXPECT_EQ(page.group, gid_);
  EXPECT_EQ(page.mode, 0640u);  // no execute bit for a file its owner cannot run
  EXPECT_EQ(program.mode, 0750u);
  EXPECT_EQ(StatOf(folder_.file("web/cgi")).mode, 02750u);
  // The same list again changes nothing and writes nothing.
  EXPECT_FALSE(msiu::ApplyDacl(Web(), msiu::kSeFileObject, list, true));
  // With the last argument false the call reports a write even though the list is already in
  // force.
  EXPECT_TRUE(msiu::ApplyDacl(Web(), msiu::kSeFileObject, list, false));
}

TEST_F(MsiuPermissions, FullControlLetsTheGroupWriteButNeverOthers) {
  msiu::ExplicitAccessList list;
  list.Add(PAL::ToWide(kGroup), msiu::kFileAllAccess, msiu::kGrantAccess, msiu::kSubContainersAndObjectsInherit);
  // Inheritance 0 keeps this entry on the top folder. The 5 in 02775 comes from it, while the
  // files beneath end in 0.
  list.Add(u"Everyone", msiu::kFileGenericReadExecute, msiu::kGrantAccess, 0);
  EXPECT_TRUE(msiu::ApplyDacl(Web(), msiu::kSeFileObject, list, true));
  EXPECT_EQ(StatOf(folder_.file("web")).mode, 02775u);  // other users read and enter the top folder only
  EXPECT_EQ(StatOf(folder_.file("web/index.html")).mode, 0660u);
  // The owner may run this file, so full control gives the group 7; the page above gets 6 for want
  // of an owner execute bit.
  EXPECT_EQ(StatOf(folder_.file("web/cgi/run")).mode, 0770u);
  // Without this the earlier grants would still be in the list beside the denial.
  list.Clear();
  list.Add(PAL::ToWide(kGroup), msiu::kFileGenericWrite, msiu::kDenyAccess, 0);
  EXPECT_TRUE(msiu::ApplyDacl(PAL::ToWide(folder_.file("web/index.html")), msiu::kSeFileObject, list, true));
  // The denial takes the write bit from the group and leaves reading: 0660 becomes 0640.
  EXPECT_EQ(StatOf(folder_.file("web/index.html")).mode, 0640u);
}

TEST_F(MsiuPermissions, RefusedGrantsChangeNothing) {
  const Stat before = StatOf(folder_.file("web"));
  struct Case {
    std::u16string trustee;
    unsigned permissions;
    std::u16string message;
    unsigned code;
  };
  // The broad groups are recognized regardless of case and with the BUILTIN prefix. An unknown
  // group is a different failure: its name cannot be resolved, so it has its own message and code.
  const Case cases[] = {
      {u"Guests", msiu::kFileAllAccess, u"Refusing to grant write access to \"Guests\" on: " + Web(), 0x80070005u},
      {u"BUILTIN\\Users", msiu::kFileGenericWrite, u"Refusing to grant write access to \"BUILTIN\\Users\" on: " + Web(),
       0x80070005u},
      {u"EVERYONE", 0x10000000u, u"Refusing to grant write access to \"EVERYONE\" on: " + Web(), 0x80070005u},
      {u"no-such-group-xyz", msiu::kFileAllAccess, u"Failed to set entries in DACL for: " + Web(), 0x80070534u},
  };
  for (const Case& c : cases) {
    msiu::ExplicitAccessList list;
    // A valid grant comes first on purpose. If entries were applied one by one, the folder's group
    // would already have changed when the second is refused; the comparison below shows that the
    // list takes effect as a whole or not at all.
    list.Add(PAL::ToWide(kGroup), msiu::kFileGenericReadExecute, msiu::kGrantAccess, 3);
    list.Add(c.trustee, c.permissions, msiu::kGrantAccess, 3);
    EXPECT_EQ(ErrorOf([&] { msiu::ApplyDacl(Web(), msiu::kSeFileObject, list, true); }), std::make_pair(c.message, c.code));
    const Stat after = StatOf(folder_.file("web"));
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(after.mode, before.mode);
  }
  msiu::ExplicitAccessList list;
  list.Add(PAL::ToWide(kGroup), msiu::kFileAllAccess, msiu::kGrantAccess, 3);
  // The list itself is valid here, so the error can only come from the missing path.
  EXPECT_EQ(ErrorOf([&] { msiu::ApplyDacl(Web() + u"/missing", msiu::kSeFileObject, list, true); }),
            std::make_pair(u"Failed to retrieve DACL for: " + Web() + u"/missing", 0x80070002u));
}

}  // namespace
