// The DNS names and the Perl interpreter of this very machine, compared with
// what the system's own programs say.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "installer/pal/string.h"
#include "setupkit_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Output(const char* command) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command, "r"), ::pclose);
  if (!pipe) return text;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) text += buffer.data();
  return PAL::Trim(text);
}

using MachineProbes = SetupKit;

TEST_F(MachineProbes, DnsNamesMatchTheSystemsOwn) {
  const std::string full = Output("hostname -f 2>/dev/null");
  if (full.empty()) GTEST_SKIP() << "hostname -f gives no name here";
  ASSERT_EQ(Run("GetDNSComputerName"), 0u) << Log();
  EXPECT_EQ(Property(u"DNSComputerNameFQ"), full);
  EXPECT_EQ(Property(u"DNSComputerName"), Output("hostname -s"));
  const auto dot = full.find('.');
  EXPECT_EQ(Property(u"DNSDomainName"), dot == std::string::npos ? "" : full.substr(dot + 1));
}

// Runs the probe with a temporary folder of its own, so that the files
// left there are the probe's; Probe sets the search path to a folder alone.
class PerlVersion : public SetupKit {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    const char* tmp = std::getenv("TMPDIR");
    savedTmp_ = tmp ? tmp : "";
    fs::create_directory(root_ / "tmp");
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    if (savedTmp_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", savedTmp_.c_str(), 1);
  }
  unsigned Probe(const std::string& path) {
    ::setenv("PATH", path.c_str(), 1);
    const unsigned result = Run("GetPerlVersion");
    ::setenv("PATH", savedPath_.c_str(), 1);
    return result;
  }
  bool TemporaryFolderEmpty() const { return fs::is_empty(root_ / "tmp"); }

  std::string savedPath_;
  std::string savedTmp_;
  const test_support::temp_folder folder_{"setupkit-perl"};
  const fs::path root_ = folder_.path();
};

TEST_F(PerlVersion, TheInstalledPerlGivesItsVersionAndWidth) {
  const std::string expected = Output("perl -e 'print $]'");
  if (expected.empty()) GTEST_SKIP() << "no perl here";
  ASSERT_EQ(Run("GetPerlVersion"), 0u) << Log();
  EXPECT_EQ(Property(u"PerlVersion"), std::to_string(static_cast<int>(std::stod(expected) * 1000 + 0.5)));
  EXPECT_EQ(Property(u"PerlExe"), Output("command -v perl"));
  EXPECT_EQ(Property(u"PerlExeIs64Bit"), sizeof(void*) == 8 ? "1" : "");
  EXPECT_NE(Log().find("Got output line: " + expected), std::string::npos);
  EXPECT_TRUE(TemporaryFolderEmpty());
}

TEST_F(PerlVersion, WhatIsNoUsablePerlSetsNothing) {
  // A script is no program image.
  std::ofstream(root_ / "perl") << "#!/bin/sh\necho v5.8.8\n";
  fs::permissions(root_ / "perl", fs::perms::owner_all);
  EXPECT_EQ(Probe(root_.string()), 0u);
  EXPECT_NE(Log().find("Failed to determine binary type of Perl program. (0x800700c1)"), std::string::npos) << Log();
  EXPECT_EQ(Probe((root_ / "none").string()), 0u);
  EXPECT_NE(Log().find("Failed to query association for Perl extension. (0x80070483)"), std::string::npos);
  EXPECT_EQ(Property(u"PerlVersion"), "");
  EXPECT_EQ(Property(u"PerlExe"), "");
}

TEST_F(PerlVersion, OutputThatIsNoNumberSetsNothingAndLeavesNoFile) {
  // A program image that prints something other than a version: echo,
  // which takes -e as its own option and prints the rest.
  fs::copy_file("/bin/echo", root_ / "perl");
  EXPECT_EQ(Probe(root_.string()), 0u);
  EXPECT_NE(Log().find("Couldn't convert Perl version string to number: print $]"), std::string::npos) << Log();
  EXPECT_EQ(Property(u"PerlVersion"), "");
  EXPECT_TRUE(TemporaryFolderEmpty());
}

}  // namespace
