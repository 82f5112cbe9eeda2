#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "io_test_support.h"
#include "quorlib/config/url_text.h"
#include "quorlib/config/vx_connection_settings.h"
#include "quorlib/config/vx_file_acl.h"
#include "quorlib/config/vx_file_finder.h"
#include "quorlib/config/vx_file_status.h"
#include "quorlib/config/vx_filesource.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "tests/support/string_false_positives.h"

using namespace vendrax;

namespace {

using io_test::TempFolder;

struct Line {
  std::string text;
  int start;
};

// Every line getLine gives, with the size readers use.
std::vector<Line> readLines(vx_filesource& src, int size = 999) {
  std::vector<Line> out;
  std::vector<char> buf(static_cast<std::size_t>(size));
  int length = -1, start = -1;
  while (src.getLine(buf.data(), size, length, start)) {
    EXPECT_EQ(static_cast<std::size_t>(length), std::string(buf.data()).size());
    out.push_back({std::string(buf.data(), static_cast<std::size_t>(length)), start});
  }
  return out;
}

}  // namespace

TEST(ConnectionSettings, DefaultsConstructorAndProxyServer) {
  vx_connection_settings d;
  EXPECT_EQ(d.getProxyType(), 1);
  EXPECT_EQ(d.getHttpVersion(), 2);
  EXPECT_EQ(d.getTimeout(), 60);

  vx_connection_settings s("sess", "proxy:3128", "bob", "secret");
  EXPECT_EQ(s.getSessionID(), "sess");
  EXPECT_EQ(s.getProxyServer(), "proxy:3128");
  EXPECT_EQ(s.getProxyType(), 1);  // a proxy given to the constructor does not change the type
  EXPECT_EQ(s.getProxyCredentials(), "bob:secret");
  s.setProxyPassword("");
  EXPECT_EQ(s.getProxyCredentials(), "bob");

  s.setProxyType(0);
  s.setProxyServer("");
  EXPECT_EQ(s.getProxyType(), 0);
  s.setProxyServer("other:8080");
  EXPECT_EQ(s.getProxyType(), 2);

  vx_connection_settings copy;
  copy.assignFrom(s);
  EXPECT_EQ(copy.getProxyServer(), "other:8080");
  EXPECT_EQ(copy.getProxyType(), 2);
  copy.setDefaults();
  EXPECT_EQ(copy.getProxyServer(), "");
  EXPECT_EQ(copy.getProxyType(), 1);
}

TEST(FileSourceType, Classification) {
  struct Case {
    const char* name;
    int type;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"abc", 0},
      {"abcd", 1},
      {"../config/tolvex.dat", 1},
      {"../config/unimod.XML", 2},
      {"http://host/cgi", 3},
      {"HTTPS://host/cgi", 3},
      {"hTtP:x", 3},
      {"https://host/unimod.xml", 4},
      {"Http://host/a.Xml", 4},
      {"httpx://host", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(getFileSourceType(c.name), c.type) << (c.name ? c.name : "null");
}

TEST(FileSource, LocalFileLinesCrLfAndStart) {
  TempFolder tmp;
  std::string path = tmp.write("a.txt", "first\r\n  \t indented\n   \nlast without LF");
  vx_error_list errors;
  vx_filesource src(&errors, nullptr);
  ASSERT_TRUE(src.openFile(path, 0));
  auto lines = readLines(src);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "first");
  EXPECT_EQ(lines[0].start, 0);
  EXPECT_EQ(lines[1].text, "  \t indented");
  EXPECT_EQ(lines[1].start, 4);
  EXPECT_EQ(lines[2].text, "   ");
  EXPECT_EQ(lines[2].start, 3);  // a blank line starts at its end
  EXPECT_EQ(lines[3].text, "last without LF");
  EXPECT_FALSE(src.lineWasCut());
  EXPECT_EQ(errors.countErrors(), 0);
}

TEST(FileSource, BackslashNameOpensSameFileAndShortNameIsLocal) {
  TempFolder tmp;
  tmp.write("abc", "x\n");
  std::string path = tmp.write("b.txt", "one\n");
  std::string backslashed = path;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  vx_error_list errors;
  vx_filesource src(&errors, nullptr);
  ASSERT_TRUE(src.openFile(backslashed, 0));
  EXPECT_EQ(readLines(src)[0].text, "one");

  // A name of three characters is type 0 and still opened as a local file.
  char cwdBuf[4096];
  ASSERT_NE(::getcwd(cwdBuf, sizeof cwdBuf), nullptr);
  std::string cwd = cwdBuf;
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  bool opened = src.openFile("abc", 0);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_TRUE(opened);
  EXPECT_EQ(readLines(src)[0].text, "x");
}

TEST(FileSource, MissingFileRecords256WithNameModeAndSystemText) {
  TempFolder tmp;
  std::string path = tmp.path() + "/missing.dat";
  vx_error_list errors;
  vx_filesource src(&errors, nullptr);
  EXPECT_FALSE(src.openFile(path, 1));
  ASSERT_EQ(errors.countErrors(), 1);
  EXPECT_EQ(errors.getErrorNumber(1), 256);
  EXPECT_EQ(errors.errorText(1), "Failed to open file " + path +
                                     " for r. OS returned the following error: No such file or directory");
  EXPECT_FALSE(errors.isOk());
  int length = 0, start = 0;
  char buf[16];
  EXPECT_FALSE(src.getLine(buf, sizeof buf, length, start));
}

TEST(FileSource, LongLineIsCutAndEndsTheInput) {
  std::string exact(998, 'a');
  std::string longer(1200, 'b');
  std::string text = exact + "\r\n" + longer + "\nnever read\n";
  vx_filesource src(nullptr, nullptr);
  ASSERT_TRUE(src.openFromBuffer(text.data(), static_cast<long>(text.size())));
  auto lines = readLines(src);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, exact);  // 998 characters still fit
  EXPECT_EQ(lines[1].text, std::string(998, 'b'));
  EXPECT_TRUE(src.lineWasCut());
}

TEST(FileSource, LongLineFromFileIsCutToo) {
  TempFolder tmp;
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
  std::string path = tmp.write("long.txt", "short\n" + std::string(20, 'z') + "\nrest\n");
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
  vx_filesource src(nullptr, nullptr);
  ASSERT_TRUE(src.openFile(path, 0));
  auto lines = readLines(src, 11);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, std::string(10, 'z'));
  EXPECT_TRUE(src.lineWasCut());
  // Opening again starts afresh.
  ASSERT_TRUE(src.openFile(path, 0));
  EXPECT_FALSE(src.lineWasCut());
  EXPECT_EQ(readLines(src).size(), 3u);
}

TEST(FileSource, BufferIsCopiedAndBoundedByLength) {
  std::string text = "alpha\nbeta\ngamma";
  vx_filesource src(nullptr, nullptr);
  ASSERT_TRUE(src.openFromBuffer(text.data(), 10));  // "alpha\nbeta"
  text.assign(text.size(), 'X');                     // the source keeps its own copy
  auto lines = readLines(src);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "alpha");
  EXPECT_EQ(lines[1].text, "beta");

  EXPECT_FALSE(src.openFromBuffer(nullptr, 5));
  EXPECT_FALSE(src.openFromBuffer("abc", 0));
  EXPECT_FALSE(src.openFromBuffer("abc", -1));
  int length = 0, start = 0;
  char buf[8];
  EXPECT_FALSE(src.getLine(buf, sizeof buf, length, start));
}

TEST(UrlText, UnescapeAndEscapeSpaces) {
  EXPECT_EQ(unescapeUrl("%41%2f%2F%zz%4"), "A//%zz%4");
  EXPECT_EQ(unescapeUrl("a+b%20c"), "a+b c");
  EXPECT_EQ(escapeSpacesInUrl("C:/Program Files/x y.xsd"), "C:/Program%20Files/x%20y.xsd");
  EXPECT_EQ(escapeQueryValue("ab-9_.~ &=#"), "ab-9_.~%20%26%3D%23");
}

TEST(UrlText, DisplayFormHidesUserInfoAndSessionId) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:pw@host:8080/cgi/x.pl?a=1", "http://host:8080/cgi/x.pl?a=1"},
      {"https://host/get_params.pl?Show=VX_MASSES&sessionID=s3cr3t", "https://host/get_params.pl?Show=VX_MASSES&sessionID=..."},
      {"http://h/p?SESSIONID=abc&b=2#frag", "http://h/p?SESSIONID=...&b=2#frag"},
      {"http://h/mail@x?q=a@b", "http://h/mail@x?q=a@b"},
      {"http://h/p", "http://h/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlForDisplay(c.url), c.shown) << c.url;
}

TEST(FileStatus, ExistsDirectoryAndTime) {
  TempFolder tmp;
  std::string file = tmp.write("f.dat", "x");
  struct timeval times[2] = {{1600000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);

  EXPECT_TRUE(fileExists(file));
  EXPECT_TRUE(fileExists(tmp.path()));
  EXPECT_FALSE(fileExists(""));
  EXPECT_FALSE(fileExists(tmp.path() + "/none"));
  EXPECT_TRUE(isDirectory(tmp.path()));
  EXPECT_FALSE(isDirectory(file));

  vx_error_list errors;
  EXPECT_EQ(getFileTime(file, &errors), 1700000000u);
  EXPECT_EQ(errors.countErrors(), 0);
  EXPECT_EQ(getFileTime(tmp.path() + "/none", &errors), 0u);
  ASSERT_EQ(errors.countErrors(), 1);
  EXPECT_EQ(errors.getErrorNumber(1), 258);
  EXPECT_EQ(errors.getErrorSeverity(1), 2);
  EXPECT_EQ(errors.errorText(1), "Failed to stat '" + tmp.path() +
                                     "/none'. OS returned the following error: No such file or directory");
  EXPECT_EQ(getFileTime(tmp.path() + "/none", nullptr), 0u);
}

TEST(FileFinder, ListsMatchesAndRestarts) {
  TempFolder tmp;
  for (const char* name : {"SwissProt_1.fasta", "SwissProt_2.fasta", "notes.txt"}) tmp.write(name, "");
  ASSERT_EQ(::mkdir((tmp.path() + "/sub").c_str(), 0700), 0);
  tmp.write("sub/inner.fasta", "");

  auto listAll = [](vx_file_finder& finder) {
    std::set<std::string> names;
    std::string name;
    while (finder.getNextFile(name)) names.insert(name);
    EXPECT_FALSE(finder.getNextFile(name));
    return names;
  };
  vx_file_finder finder;
  finder.setSearch(tmp.path(), "SwissProt_*.fasta");
  EXPECT_EQ(listAll(finder), (std::set<std::string>{"SwissProt_1.fasta", "SwissProt_2.fasta"}));
  finder.close();
  EXPECT_EQ(listAll(finder).size(), 2u);  // a closed search starts again

  finder.setSearch(tmp.path(), "*");
  EXPECT_EQ(listAll(finder), (std::set<std::string>{".", "..", "SwissProt_1.fasta", "SwissProt_2.fasta",
                                                    "notes.txt", "sub"}));
  finder.setSearch(tmp.path(), "sub/*.fasta");
  EXPECT_EQ(listAll(finder), (std::set<std::string>{"inner.fasta"}));
  finder.setSearch(tmp.path() + "/none", "*");
  EXPECT_TRUE(listAll(finder).empty());
}

TEST(FileAcl, GroupAndModesNeverWorldWritable) {
  TempFolder tmp;
  struct group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);
  std::string group = own->gr_name;
  auto modeOf = [](const std::string& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  };

  vx_file_acl acl;
  std::string readOnly = tmp.write("ro.dat", "x");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  EXPECT_EQ(acl.setPermissions(readOnly, true, group, "admins"), vx_file_acl::kOk);
  EXPECT_EQ(modeOf(readOnly), 0664u);

  std::string open = tmp.write("open.dat", "x");
  ASSERT_EQ(::chmod(open.c_str(), 0766), 0);
  EXPECT_EQ(acl.setPermissions(open, true, "", group), vx_file_acl::kOk);
  EXPECT_EQ(modeOf(open), 0774u);

  std::string folder = tmp.path() + "/jobs";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(acl.setPermissions(folder, true, group, ""), vx_file_acl::kOk);
  EXPECT_EQ(modeOf(folder), 02770u);

  EXPECT_EQ(acl.setPermissions(open, true, "no-such-group-vx", ""), vx_file_acl::kUnknownGroup);
  vx_tolvexoptions options;  // the groups of the Options section
  options.setNTIUserGroup("no-such-group-vx");
  EXPECT_EQ(acl.setPermissions(open, true, options), vx_file_acl::kUnknownGroup);
  options.setNTIUserGroup(group);
  EXPECT_EQ(acl.setPermissions(open, true, options), vx_file_acl::kOk);
  EXPECT_EQ(acl.setPermissions(tmp.path() + "/none", true, group, ""), vx_file_acl::kNoStatus);
  EXPECT_EQ(acl.lastErrorCode(), ENOENT);
}
