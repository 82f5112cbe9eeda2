/*
 * Checks shared file mappings that other processes can open by name while an owner or a view of
 * one is alive. Creating a mapping registers the file's canonical path through a marker in a
 * registry folder, and opening an existing one succeeds only while that registration is live.
 * Views are then taken from the mapping by file offset and length. The tests follow this path
 * across processes, through the end of an owner, clean or not, and through a registry folder or
 * marker that must be refused.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_folder.h"
#include "platform/files.h"
#include "platform/mapping.h"

namespace {

class Mapping : public ::testing::Test {
 protected:
  // The registry is a setting of the whole process, so each test points it into its own folder
  // before the first mapping. The registry folder itself is not made here, as one test needs it
  // absent.
  void SetUp() override {
    ASSERT_TRUE(platform::make_folders(dir_ + "/sub"));
    platform::set_mapping_registry(dir_ + "/registry");
    file_ = dir_ + "/data.bin";
    // Three full units and 100 bytes, so the file ends inside its fourth unit and an offset of
    // four units lies past the end.
    std::ofstream(file_, std::ios::binary) << std::string(3 * platform::mapping_granularity() + 100, 'a');
  }
  // Declared before the path below, which is initialised from it; members are initialised in order
  // of declaration.
  const test_support::temp_folder folder_{std::string("vxmap_") +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const std::string dir_ = folder_.path();
  std::string file_;
};

// Runs fn in a child process and returns its exit code.
template <class Fn>
int in_child(Fn fn) {
  pid_t pid = ::fork();
  // Leaving by _exit keeps the child from running on into the parent's tests and from destroying
  // its copies of the parent's objects, such as the fixture.
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Mapping, OpenExistingNeedsALiveOwner) {
  int err = 0;
  EXPECT_EQ(platform::file_mapping::open_existing(file_, true, err), nullptr);
  // The data file exists, so ENOENT here means that nobody has registered it.
  EXPECT_EQ(err, ENOENT);
  {
    auto owner = platform::file_mapping::create(file_, false, err);
    ASSERT_NE(owner, nullptr) << err;
    auto reader = platform::file_mapping::open_existing(file_, true, err);
    ASSERT_NE(reader, nullptr) << err;
    EXPECT_EQ(reader->size(), owner->size());
    // Another process sees the registration too.
    EXPECT_EQ(in_child([&] {
                int e = 0;
                return platform::file_mapping::open_existing(file_, true, e) ? 0 : 1;
              }),
              0);
  }
  EXPECT_EQ(platform::file_mapping::open_existing(file_, true, err), nullptr);
  EXPECT_EQ(err, ENOENT);
  // An owner that died without closing leaves no usable name behind.
  EXPECT_EQ(in_child([&] {
              int e = 0;
              // Calling _exit inside the function skips the destructor of m, which a plain return
              // would run; that is what makes this owner die without closing.
              auto m = platform::file_mapping::create(file_, true, e);
              ::_exit(m ? 0 : 1);
              // Never reached, but it gives the lambda the int result that in_child passes on.
              return 1;
            }),
            0);
  EXPECT_EQ(platform::file_mapping::open_existing(file_, true, err), nullptr);
  // ...and a new owner can register again.
  EXPECT_NE(platform::file_mapping::create(file_, true, err), nullptr);
  EXPECT_EQ(platform::file_mapping::create(dir_ + "/missing", true, err), nullptr);
  EXPECT_EQ(err, ENOENT);
}

TEST_F(Mapping, NamesAreCanonicalPaths) {
  int err = 0;
  // Registered by a roundabout path; the link, the "/./" and the backslash forms below must all
  // lead to this one name.
  auto owner = platform::file_mapping::create(dir_ + "/sub/../data.bin", false, err);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->name(), platform::canonical_mapping_name(file_));
  EXPECT_EQ(owner->name().find(".."), std::string::npos);
  ASSERT_EQ(::symlink(file_.c_str(), (dir_ + "/link.bin").c_str()), 0);
  EXPECT_NE(platform::file_mapping::open_existing(dir_ + "/./link.bin", true, err), nullptr);
  EXPECT_NE(platform::file_mapping::open_existing(dir_ + "\\data.bin", true, err), nullptr);
}

TEST_F(Mapping, WritesAreSharedBetweenProcesses) {
  int err = 0;
  auto owner = platform::file_mapping::create(file_, false, err);
  ASSERT_NE(owner, nullptr);
  auto view = owner->map(0, owner->size(), err);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(in_child([&] {
              int e = 0;
              auto m = platform::file_mapping::open_existing(file_, false, e);
              if (!m) return 1;
              // The child's view starts one unit into the file, so its first byte is the byte the
              // parent looks up at that same offset in its view of the whole file.
              auto v = m->map(platform::mapping_granularity(), 10, e);
              if (!v) return 2;
              std::memcpy(v->data(), "XYZ", 3);
              return 0;
            }),
            0);
  EXPECT_EQ(std::memcmp(view->at(platform::mapping_granularity(), 3), "XYZ", 3), 0);
}

TEST_F(Mapping, ViewsOutliveTheirHandleAndAreBoundsChecked) {
  int err = 0;
  std::shared_ptr<platform::mapped_view> view;
  {
    auto owner = platform::file_mapping::create(file_, true, err);
    ASSERT_NE(owner, nullptr);
    // The view covers file offsets g to g + 199, where g is the granularity.
    view = owner->map(platform::mapping_granularity(), 200, err);
    ASSERT_NE(view, nullptr);
  }
  // The handle is gone; the view and the name stay until the view goes.
  EXPECT_EQ(static_cast<char>(*view->data()), 'a');
  EXPECT_NE(platform::file_mapping::open_existing(file_, true, err), nullptr);
  const std::uint64_t g = platform::mapping_granularity();
  // Lookups take file offsets, not offsets into the view. One byte at g + 199 is the last that
  // fits, and two there run over the end. With SIZE_MAX, adding offset and length would wrap round
  // to g + 9 and seem to lie inside.
  EXPECT_NE(view->at(g, 200), nullptr);
  EXPECT_NE(view->at(g + 199, 1), nullptr);
  EXPECT_EQ(view->at(g + 199, 2), nullptr);
  EXPECT_EQ(view->at(g - 1, 1), nullptr);
  EXPECT_EQ(view->at(g + 10, SIZE_MAX), nullptr);
  // Drops the last reference, and the registration goes with it.
  view.reset();
  EXPECT_EQ(platform::file_mapping::open_existing(file_, true, err), nullptr);

  auto owner = platform::file_mapping::create(file_, true, err);
  // An offset must be a multiple of the granularity.
  EXPECT_EQ(owner->map(1, 10, err), nullptr);
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(owner->map(0, owner->size() + 1, err), nullptr);
  EXPECT_EQ(owner->map(4 * g, 1, err), nullptr);
  std::ofstream(dir_ + "/empty.bin");
  // There is nothing to map in an empty file, so it is refused as an invalid argument.
  EXPECT_EQ(platform::file_mapping::create(dir_ + "/empty.bin", true, err), nullptr);
  EXPECT_EQ(err, EINVAL);
}

TEST_F(Mapping, PagesCanBeLocked) {
  int err = 0;
  auto owner = platform::file_mapping::create(file_, true, err);
  auto view = owner->map(0, platform::mapping_granularity(), err);
  ASSERT_NE(view, nullptr);
  platform::memlock_limits limits;
  ASSERT_TRUE(platform::get_memlock_limits(limits));
  // The system's limit may be lower than the one unit locked here, which says nothing about the
  // code under test.
  if (limits.soft < platform::mapping_granularity()) GTEST_SKIP() << "no locked memory allowed here";
  EXPECT_EQ(platform::lock_pages(view->data(), view->size()), 0);
  EXPECT_EQ(platform::unlock_pages(view->data(), view->size()), 0);
}

// The one marker of the registry while the file is mapped.
std::string markerName(const std::string& registry) {
  platform::dir_search search;
  search.set(registry, "*.map");
  std::string name;
  return search.next(name) ? name : std::string();
}

TEST_F(Mapping, PlantedMarkerLinkIsNotFollowed) {
  int err = 0;
  std::string marker;
  {
    auto owner = platform::file_mapping::create(file_, true, err);
    ASSERT_NE(owner, nullptr);
    // The name must be read while the owner lives, as the marker is gone after the block.
    marker = markerName(dir_ + "/registry");
  }
  ASSERT_FALSE(marker.empty());
  const std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "precious";
  // A known mode, so that a change of permissions made through the link would show as well as a
  // change of content.
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  // symlink fails if the name is taken, so this also proves that the first owner's marker was
  // removed.
  ASSERT_EQ(::symlink(victim.c_str(), (dir_ + "/registry/" + marker).c_str()), 0);
  EXPECT_EQ(platform::file_mapping::create(file_, true, err), nullptr);
  EXPECT_EQ(err, ELOOP);
  EXPECT_EQ(platform::file_mapping::open_existing(file_, true, err), nullptr);
  std::ifstream in(victim);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "precious");
  struct stat st;
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A registry folder that others could plant markers in is refused, and
// the look a program takes before it writes anything
// (mapping_registry_refusal) says so, as the mapping would, without making
// the folder.
TEST_F(Mapping, RegistryOthersCouldPlantInIsRefused) {
  int err = 0;
  const std::string registry = dir_ + "/registry";
  EXPECT_EQ(platform::mapping_registry_refusal(), 0) << "not there yet: its first owner makes it";
  EXPECT_FALSE(platform::is_directory(registry));
  // The returned mapping is dropped at once, but the folder it made stays for the checks below.
  ASSERT_NE(platform::file_mapping::create(file_, true, err), nullptr);  // makes the folder
  struct stat made;
  ASSERT_EQ(::stat(registry.c_str(), &made), 0);
  // Full access for owner and group, none for others; the set-group-ID bit makes new files take
  // the folder's group.
  EXPECT_EQ(made.st_mode & 07777, 02770u);

  ASSERT_EQ(::chmod(registry.c_str(), 0777), 0);
  EXPECT_EQ(platform::file_mapping::create(file_, true, err), nullptr);
  EXPECT_EQ(err, EPERM);
  EXPECT_EQ(platform::mapping_registry_refusal(), EPERM);
  ASSERT_EQ(::chmod(registry.c_str(), 02770), 0);
  EXPECT_NE(platform::file_mapping::create(file_, true, err), nullptr);
  EXPECT_EQ(platform::mapping_registry_refusal(), 0);

  // A link in place of the folder.
  ASSERT_EQ(::symlink(registry.c_str(), (dir_ + "/linked").c_str()), 0);
  // The target was accepted a moment ago, so the refusal is due to the link alone.
  platform::set_mapping_registry(dir_ + "/linked");
  EXPECT_EQ(platform::file_mapping::create(file_, true, err), nullptr);
  EXPECT_EQ(err, ELOOP);
  EXPECT_EQ(platform::mapping_registry_refusal(), ELOOP);
  // The ownership check below must meet the real folder, or it would get ELOOP again.
  platform::set_mapping_registry(registry);

  // Placed last, so that the checks above have run even where the rest is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
  ASSERT_EQ(::chown(registry.c_str(), 65534, 65534), 0);
  EXPECT_EQ(platform::file_mapping::create(file_, true, err), nullptr);
  EXPECT_EQ(err, EPERM);
  EXPECT_EQ(platform::mapping_registry_refusal(), EPERM);
}

TEST(MappingRegistry, DefaultLiesInTheInstallationsDataFolder) {
  const test_support::temp_folder installation("vxmap_install");
  const std::string& install = installation.path();
  ASSERT_TRUE(platform::make_folders(install + "/bin"));
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  // The default is worked out from the current folder: from <install>/bin it gives
  // <install>/data/mappings. The working folder belongs to the whole process, so it is put back
  // before the result is checked.
  ASSERT_EQ(::chdir((install + "/bin").c_str()), 0);
  const std::string folder = platform::default_mapping_registry();
  ASSERT_EQ(::chdir(previous), 0);
  // The expected path is made canonical too, as the temporary folder's own path may contain links.
  EXPECT_EQ(folder, platform::canonical_mapping_name(install) + "/data/mappings");
}

}  // namespace
