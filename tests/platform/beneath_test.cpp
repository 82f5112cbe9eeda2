#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/beneath.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A root folder ("home") with a file, a link to a folder inside and links
// that lead out of it, beside a folder outside holding a secret; all within
// the test's own temporary folder.
class Beneath : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "a");
    fs::create_directories(outside_);
    std::ofstream(home_ / "a" / "file") << "inside";
    std::ofstream(outside_ / "secret") << "secret";
    fs::create_directory_symlink("a", home_ / "inlink");
    fs::create_directory_symlink(fs::path("..") / "outside", home_ / "up");
    fs::create_directory_symlink(outside_, home_ / "absolute");
    fs::create_symlink(fs::path("..") / "outside" / "secret", home_ / "filelink");
    root_ = ::open(home_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_, 0);
  }
  void TearDown() override { ::close(root_); }
  // What the opened file holds; "" when it could not be opened.
  static std::string readAll(int fd) {
    if (fd < 0) return "";
    char buffer[64] = {};
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

  test_support::temp_folder folder_{"vxbeneath"};
  const fs::path dir_{folder_.path()};
  const fs::path home_{dir_ / "home"};
  const fs::path outside_{dir_ / "outside"};
  int root_ = -1;
};

using open_fn = int (*)(int, std::string_view, int, mode_t);

TEST_F(Beneath, NoNameLeadsOutOfTheRoot) {
  struct {
    std::string name;
    bool opens;          // with openat2
    bool opensStepwise;  // where no link is followed at all
  } cases[] = {
      {"a/file", true, true},
      {"./a//file", true, true},
      {"a/../a/file", true, true},
      {"inlink/file", true, false},  // a link that stays inside
      {"up/secret", false, false},
      {"absolute/secret", false, false},
      {"filelink", false, false},
      {"../outside/secret", false, false},
      {"a/../../outside/secret", false, false},
      {(outside_ / "secret").string(), false, false},  // an absolute name
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readAll(platform::open_beneath(root_, c.name, O_RDONLY)), c.opens ? "inside" : "") << c.name;
    EXPECT_EQ(readAll(platform::open_beneath_stepwise(root_, c.name, O_RDONLY)), c.opensStepwise ? "inside" : "")
        << c.name;
    // O_PATH opens a link itself where O_NOFOLLOW is used: it must still fail.
    int fd = platform::open_beneath_stepwise(root_, c.name, O_PATH);
    EXPECT_EQ(fd >= 0, c.opensStepwise) << c.name;
    if (fd >= 0) ::close(fd);
  }
}

TEST_F(Beneath, NothingIsCreatedOutside) {
  for (open_fn open : {&platform::open_beneath, &platform::open_beneath_stepwise}) {
    int fd = open(root_, "up/planted", O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_LT(fd, 0);
    EXPECT_FALSE(fs::exists(outside_ / "planted"));
    fd = open(root_, "a/new", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::unlink((home_ / "a" / "new").c_str()), 0);
  }
  // Folders are made on the way, but not through a link leading out.
  int folder = platform::make_folders_beneath(root_, "x/y/../z", 0750);
  ASSERT_GE(folder, 0);
  ::close(folder);
  EXPECT_TRUE(fs::is_directory(home_ / "x" / "y"));
  EXPECT_TRUE(fs::is_directory(home_ / "x" / "z"));
  EXPECT_LT(platform::make_folders_beneath(root_, "up/made/here", 0750), 0);
  EXPECT_LT(platform::make_folders_beneath(root_, "../made", 0750), 0);
  EXPECT_FALSE(fs::exists(outside_ / "made"));
  EXPECT_FALSE(fs::exists(dir_ / "made"));
  // A folder that exists already is just opened.
  folder = platform::make_folders_beneath(root_, "a", 0750);
  EXPECT_EQ(readAll(platform::open_beneath(folder, "file", O_RDONLY)), "inside");
  ::close(folder);
}

}  // namespace
