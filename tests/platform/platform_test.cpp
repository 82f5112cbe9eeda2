#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_folder.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder (without "." and ".."), sorted.
std::vector<std::string> namesIn(const std::string& dir) {
  platform::dir_search search;
  search.set(dir, "*");
  std::vector<std::string> names;
  std::string name;
  while (search.next(name))
    if (name != "." && name != "..") names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

bool isTempOf(const std::string& name, const std::string& target) {
  const std::string prefix = "." + target + ".tolvex-tmp.";
  return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

TEST(Paths, SeparatorsAndParts) {
  EXPECT_EQ(platform::to_native_path("..\\config\\tolvex.dat"), "../config/tolvex.dat");
  EXPECT_EQ(platform::stem_of("C:\\src\\msg_report.cpp"), "msg_report");
  EXPECT_EQ(platform::file_name_of("a/b\\c.txt"), "c.txt");
  EXPECT_EQ(platform::folder_of("a/b\\c.txt"), "a/b");
  EXPECT_EQ(platform::folder_of("c.txt"), ".");
  for (auto [path, without] : {std::pair{"/db/yeast.fasta", "/db/yeast"}, {"a.b/c.d.e", "a.b/c.d"},
                               {"C:\\db.v2\\yeast", "C:\\db.v2\\yeast"}, {"a.b/c", "a.b/c"}, {"name", "name"},
                               {"x.", "x"}, {"", ""}})
    EXPECT_EQ(platform::without_extension(path), without) << path;
  for (const char* bad : {"", "..", "a/b", "a\\b", "x..y", "a\nb"}) EXPECT_FALSE(platform::is_safe_file_name(bad)) << bad;
  EXPECT_TRUE(platform::is_safe_file_name("session_123.txt"));
}

// A configured path reads '\' as a separator; a path a user gives is
// opened as spelt, and when it names nothing the reason says what '\' is.
TEST(Paths, ReadingByOrigin) {
  using platform::path_origin;
  EXPECT_EQ(platform::native_path("..\\data\\a.dat", path_origin::configured), "../data/a.dat");
  EXPECT_EQ(platform::native_path("/peaks/a\\b.mgf", path_origin::given), "/peaks/a\\b.mgf");
  const std::string plain = platform::os_error_text(ENOENT);
  EXPECT_EQ(platform::path_error_text("/peaks/a/b.mgf", path_origin::given, ENOENT), plain);
  EXPECT_EQ(platform::path_error_text("a\\b.mgf", path_origin::configured, ENOENT), plain);
  EXPECT_EQ(platform::path_error_text("a\\b.mgf", path_origin::given, EACCES), platform::os_error_text(EACCES));
  const std::string noted = platform::path_error_text("a\\b.mgf", path_origin::given, ENOENT);
  EXPECT_EQ(noted.rfind(plain + " (on this computer \\ is part of a file's name", 0), 0u) << noted;
  EXPECT_EQ(platform::given_path_refusal("/config/tolvex.dat"), "");
  EXPECT_NE(platform::given_path_refusal("my\\tolvex.dat").find("the path my\\tolvex.dat holds \\"), std::string::npos);
}

// A refused thread start is told as a limit on threads only when memory
// for its stack could still be had: EAGAIN with a stack that can be
// mapped; never another error, nor a stack beyond the address space.
TEST(OsError, ThreadLimitIsEagainWithRoomForTheStack) {
  const struct {
    int code;
    std::size_t stack;
    bool limit;
  } cases[] = {
      {EAGAIN, 128 * 1024, true},
      {EAGAIN, std::numeric_limits<std::size_t>::max() / 2, false},
      {ENOMEM, 128 * 1024, false},
      {EINVAL, 128 * 1024, false},
      {0, 128 * 1024, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::is_thread_limit_error(c.code, c.stack), c.limit) << c.code << " " << c.stack;
}

TEST(Numbers, IndependentOfProcessLocale) {
  std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  std::string fixed = platform::format_fixed(1234.5, 3);
  auto parsed = platform::parse_double(" 2.25 ");
  auto scanned = platform::scan_double("2.25,5");
  char buf[32];
  {
    platform::c_locale_scope scope;
    std::snprintf(buf, sizeof buf, "%.1f", 0.5);
  }
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(fixed, "1234.500");
  ASSERT_TRUE(parsed);
  EXPECT_DOUBLE_EQ(*parsed, 2.25);
  EXPECT_EQ(scanned, 2.25);
  EXPECT_STREQ(buf, "0.5");
  EXPECT_FALSE(platform::parse_double("2,25"));
  EXPECT_EQ(platform::parse_int64("-42").value_or(0), -42);
  EXPECT_FALSE(platform::parse_int64("42x"));
}

// A decimal number as a person types one, the whole text: what any reader
// of a prefix or of C's number syntax would take for another number is none.
TEST(Numbers, DecimalIsTheWholeTextAsTyped) {
  const struct {
    const char* text;
    std::optional<double> value;
  } rows[] = {
      {"2.5", 2.5},   {" -0.25 ", -0.25}, {"+3", 3.0},      {".5", 0.5},      {"5.", 5.0},       {"1.5e-3", 0.0015},
      {"2E+2", 200},  {"2,5", {}},        {"3abc", {}},     {"0x10", {}},     {"nan", {}},       {"inf", {}},
      {"-inf", {}},   {"1e999", {}},      {"", {}},         {" ", {}},        {".", {}},         {"1e", {}},
      {"--1", {}},    {"1 2", {}},        {"2.5 Da", {}},   {"e5", {}},       {"1.2.3", {}},     {"+-1", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(platform::parse_decimal(row.text), row.value) << row.text;
}

// A decimal of up to 15 digits is read to the same double as a full
// conversion reads it, wherever its point stands and whatever its sign.
TEST(Numbers, ShortDecimalsReadAsAFullConversionReadsThem) {
  std::mt19937_64 bits(20261219);
  for (int i = 0; i < 200000; ++i) {
    const int length = 1 + static_cast<int>(bits() % 15);
    std::string digits;
    for (int d = 0; d < length; ++d) digits += static_cast<char>('0' + bits() % 10);
    const std::size_t point = bits() % (digits.size() + 1);
    // Appended piece by piece: GCC 12 at -O3 misreads the sum of a literal
    // and temporaries as an overflow.
    std::string text = bits() % 2 ? "-" : "";
    text.append(digits, 0, point).append(".").append(digits, point);
    double expected = 0;
    const std::string_view unsigned_text = std::string_view(text).substr(text[0] == '-' ? 1 : 0);
    std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), expected);
    if (text[0] == '-') expected = -expected;
    const std::optional<double> read = platform::parse_decimal(text);
    ASSERT_TRUE(read.has_value()) << text;
    ASSERT_EQ(std::memcmp(&*read, &expected, sizeof expected), 0) << text;
  }
}

// A whole number read as the decimal one is, whose fraction, if written, is
// zeros only: "20.0" is 20; a fraction, an exponent or other text is none.
TEST(Numbers, WholeNumberIsTheWholeTextWithoutAFraction) {
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } rows[] = {
      {"20", 20},           {"20.0", 20},     {" 2.000 ", 2},   {"20.", 20},      {"+3", 3},        {"-1.0", -1},
      {"0.0", 0},           {".0", 0},        {"007", 7},       {"2\r", 2},       {"2.5", {}},      {"2abc", {}},
      {"0x10", {}},         {"1e3", {}},      {"1.0e0", {}},    {"2,0", {}},      {"", {}},         {".", {}},
      {"2.01", {}},         {"20.0000000000000001", {}},        {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", {}}, {"99999999999999999999", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(platform::parse_whole(row.text), row.value) << row.text;
}

// Each value at each precision appended as "%.*f" and "%.*g" print it.
void expectAppendedAsPrintf(const std::vector<double>& values, std::initializer_list<int> precisions) {
  for (double value : values) {
    for (int precision : precisions) {
      char expected[1024];
      std::string text = "x=";
      std::snprintf(expected, sizeof expected, "x=%.*f", precision, value);
      platform::append_fixed(text, value, precision);
      ASSERT_EQ(text, expected) << "%f of " << value << " to " << precision;
      text = "x=";
      std::snprintf(expected, sizeof expected, "x=%.*g", precision, value);
      platform::append_general(text, value, precision);
      ASSERT_EQ(text, expected) << "%g of " << value << " to " << precision;
    }
  }
}

// The appenders write what "%.*f" and "%.*g" write, byte for byte: rounding
// of ties and of the 17th digit, trailing zeros of %g, exponent form, signs
// of zero and NaN, the infinities, and numbers longer than any buffer.
TEST(Numbers, AppendedFixedAndGeneralMatchPrintf) {
  std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.0000005, 0.0000015, 1e-7, 123456.0000005,
                                999999.5, 1e15, 1e16, 123456789012345678.0, 1e300, -1e308, 5e-324, 2.2250738585072014e-308,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                425.223389, 1234.5678, 0.1, 1.0 / 3.0};
  std::mt19937_64 bits(20240613);
  for (int i = 0; i < 5000; ++i) {
    double value;
    const std::uint64_t raw = bits();
    std::memcpy(&value, &raw, sizeof value);
    if (std::isfinite(value)) values.push_back(value);
    values.push_back(std::ldexp(static_cast<double>(bits() >> 11), static_cast<int>(bits() % 80) - 70));
  }
  expectAppendedAsPrintf(values, {-1, 0, 1, 3, 6, 10, 17, 25});
}

// The values peak lists and results are full of (masses, intensities, ties
// of dyadic fractions, neighbours of the powers of ten, the edges of the
// plain form of %g), at every precision from 0 to 9: the same as printf.
TEST(Numbers, AppendedShortFormsMatchPrintf) {
  std::vector<double> values;
  std::mt19937_64 bits(20261218);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(static_cast<double>(bits() % 100000000) / 10000.0);     // a mass of four decimals
    values.push_back(static_cast<double>(bits() % 1000000) / 10.0);          // an intensity
    values.push_back(std::ldexp(static_cast<double>(bits() % 4096), -static_cast<int>(bits() % 24)));  // ties
    values.push_back(-std::ldexp(static_cast<double>(bits() % 100000), -static_cast<int>(bits() % 20)));
  }
  for (int power = -12; power <= 19; ++power) {
    const double ten = std::pow(10.0, power);
    for (double value : {ten, std::nextafter(ten, 0.0), std::nextafter(ten, 1e300), ten * 0.99999995, ten * 0.9999995,
                         ten * 9.9999995, ten * 0.000099999, ten * 0.0001})
      values.push_back(value);
  }
  expectAppendedAsPrintf(values, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
}

// The scanf-like readers take the number at the start of the text and ignore
// what follows; a text that does not begin with a number gives none, and an
// integer beyond the range of int gives the end of the range.
TEST(Numbers, ScanReadsTheLeadingNumber) {
  struct Case {
    const char* text;
    std::optional<int> integer;
    std::optional<double> real;
  } cases[] = {
      {"42", 42, 42.0},          {"  -7 apples", -7, -7.0},  {"+3", 3, 3.0},
      {"12abc", 12, 12.0},       {"2.5e1x", 2, 25.0},        {"\t\n 8", 8, 8.0},
      {"abc", std::nullopt, std::nullopt},                   {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},                     {".5", std::nullopt, 0.5},
      {"2147483647", 2147483647, 2147483647.0},              {"99999999999", 2147483647, 99999999999.0},
      {"-2147483649", -2147483648, -2147483649.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::scan_int(c.text), c.integer) << c.text;
    EXPECT_EQ(platform::scan_double(c.text), c.real) << c.text;
  }
}

TEST(OsError, TextHasNoLineBreaks) {
  EXPECT_EQ(platform::os_error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(platform::os_error_text(123456), "");
}

TEST(Files, AtomicWriteAndListing) {
  const test_support::temp_folder folder("vxfiles");
  const std::string& dir = folder.path();
  ASSERT_TRUE(platform::make_folders(dir + "/sub"));
  std::string target = dir + "/a.dat";
  ASSERT_TRUE(platform::write_file_atomically(target, "one\n"));
  ASSERT_TRUE(platform::write_file_atomically(target, "two\n"));
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "two\n");
  EXPECT_EQ(platform::file_size(target).value_or(-1), 4);
  EXPECT_TRUE(platform::file_exists(dir + "\\a.dat"));

  // A failed write leaves the old file whole.
  EXPECT_FALSE(platform::write_file_atomically(dir + "/missing/x.dat", "x"));

  platform::dir_search search;
  search.set(dir, "*.dat");
  std::vector<std::string> names;
  std::string name;
  while (search.next(name)) names.push_back(name);
  EXPECT_EQ(names, std::vector<std::string>{"a.dat"});  // no temporary files left

  ASSERT_TRUE(platform::set_group_access(target, "", 0666));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);  // never world-writable
  EXPECT_FALSE(platform::set_group_access(target, "no-such-group-xyz", 0640));
}

// One file by its other names (as typed, through "./" and "..", a symbolic
// link, a hard link) is the same file; a copy, a missing name and a link
// to nothing are not. The file open at a descriptor is known by its path.
TEST(Files, SameFileAsTheSystemResolvesPaths) {
  const test_support::temp_folder folder("vxsame");
  const std::string file = folder.write("spectra.mgf", "BEGIN IONS\n");
  folder.write("copy.mgf", "BEGIN IONS\n");
  ASSERT_TRUE(platform::make_folders(folder.file("sub")));
  ASSERT_EQ(::symlink("spectra.mgf", folder.file("link.mgf").c_str()), 0);
  ASSERT_EQ(::symlink("missing.mgf", folder.file("dangling.mgf").c_str()), 0);
  ASSERT_EQ(::link(file.c_str(), folder.file("hard.mgf").c_str()), 0);
  const struct {
    std::string other;
    bool same;
  } cases[] = {{file, true},
               {folder.path() + "/./spectra.mgf", true},
               {folder.path() + "/sub/../spectra.mgf", true},
               {folder.file("link.mgf"), true},
               {folder.file("hard.mgf"), true},
               {folder.file("copy.mgf"), false},
               {folder.file("missing.mgf"), false},
               {folder.file("dangling.mgf"), false}};
  for (const auto& c : cases) EXPECT_EQ(platform::same_file(file, c.other), c.same) << c.other;
  const int fd = ::open(folder.file("link.mgf").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(platform::names_open_file(folder.file("hard.mgf"), fd));
  EXPECT_FALSE(platform::names_open_file(folder.file("copy.mgf"), fd));
  EXPECT_EQ(platform::path_of_open_file(fd), std::filesystem::canonical(file).string());
  ::close(fd);
  EXPECT_EQ(platform::path_of_open_file(-1), "");
}

// The working folder, a link's text and a resolved path are read whole at
// any length: past 256 bytes, and past the system's PATH_MAX (4096) for the
// working folder, which is reached one folder at a time.
TEST(Files, PathsAreReadWholeAtAnyLength) {
  test_support::temp_folder folder("long_paths");
  const std::optional<std::string> start = platform::working_folder();
  ASSERT_TRUE(start.has_value());
  const std::string step(200, 'f');
  std::string expected = std::filesystem::canonical(folder.path()).string();
  ASSERT_EQ(::chdir(expected.c_str()), 0);
  int depth = 0;
  bool shortSeen = false;
  while (expected.size() < 5000) {
    ASSERT_EQ(::mkdir(step.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(step.c_str()), 0);
    expected += "/" + step;
    ++depth;
    if (expected.size() > 300 && !shortSeen) {
      shortSeen = true;
      EXPECT_EQ(platform::working_folder(), expected);
      EXPECT_EQ(platform::resolved_path("."), expected);
      ASSERT_EQ(::symlink(expected.c_str(), "link"), 0);
      EXPECT_EQ(platform::link_text("link"), expected);
      ASSERT_EQ(::unlink("link"), 0);
    }
  }
  EXPECT_EQ(platform::working_folder(), expected);
  // Folders past PATH_MAX are removed from within, one at a time.
  for (; depth > 0; --depth) {
    ASSERT_EQ(::chdir(".."), 0);
    ASSERT_EQ(::rmdir(step.c_str()), 0);
  }
  ASSERT_EQ(::chdir(start->c_str()), 0);
  EXPECT_FALSE(platform::link_text(folder.path()).has_value());  // no link
}

// A name is absent only when its folder is there and holds no file and no
// link of that name; a link is present wherever it leads, and a name whose
// folder cannot be reached cannot be told absent, with the reason in errno.
TEST(Files, OnlyAMissingNameInAFolderThatIsThereIsAbsent) {
  using platform::path_presence;
  const test_support::temp_folder folder("vxpresence");
  const std::string dir = folder.path();
  folder.write("plain", "x");
  ASSERT_EQ(::symlink("nowhere", folder.file("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("self", folder.file("self").c_str()), 0);
  ASSERT_EQ(::symlink("gone", folder.file("dangling_folder").c_str()), 0);
  const struct {
    const char* name;
    path_presence presence;
    int error;  // errno unless present
  } cases[] = {
      {"plain", path_presence::present, 0},
      {"missing", path_presence::absent, ENOENT},
      {"dangling", path_presence::present, 0},
      {"self", path_presence::present, 0},
      {"plain/x", path_presence::unknown, ENOTDIR},
      {"gone/x", path_presence::unknown, ENOENT},
      {"dangling_folder/x", path_presence::unknown, ENOENT},
      {"self/x", path_presence::unknown, ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    const path_presence presence = platform::presence_of(dir + "/" + c.name);
    const int error = errno;
    EXPECT_EQ(presence, c.presence);
    if (c.presence != path_presence::present) {
      EXPECT_EQ(error, c.error);
    }
  }
  EXPECT_EQ(platform::presence_of(dir + "\\missing"), path_presence::absent);
  // Within a tree, a folder on the way that is missing from a folder that
  // is there makes the name absent; a link to nothing on the way does not.
  EXPECT_EQ(platform::presence_in_tree(dir + "/gone/deeper/x"), path_presence::absent);
  EXPECT_EQ(platform::presence_in_tree(dir + "/dangling_folder/x"), path_presence::unknown);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform::presence_in_tree(dir + "/dangling_folder/deeper/x"), path_presence::unknown);
  EXPECT_EQ(platform::presence_in_tree(dir + "/self/x"), path_presence::unknown);
  EXPECT_EQ(platform::presence_in_tree(dir + "/dangling"), path_presence::present);
}

// What a reader finds: absent only where presence_of says so; everything
// else that is there and cannot be read is named with why.
TEST(Files, AReaderFindsAbsentReadableOrNotReadableWithWhy) {
  using platform::file_state;
  const test_support::temp_folder folder("vxaccess");
  const std::string dir = folder.path();
  folder.write("plain", "alias=name\n");
  ASSERT_EQ(::mkdir(folder.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("nowhere", folder.file("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("self", folder.file("self").c_str()), 0);
  ASSERT_EQ(::mkfifo(folder.file("pipe").c_str(), 0644), 0);
  const struct {
    std::string path;
    file_state state;
    const char* why;  // a part of the reason
  } cases[] = {
      {dir + "/plain", file_state::readable, ""},
      {dir + "/missing", file_state::absent, "No such file or directory"},
      {dir + "/gone/missing", file_state::unreadable, "is not there"},
      {dir + "/folder", file_state::unreadable, "is a folder"},
      {dir + "/dangling", file_state::unreadable, "is a link to nothing (nowhere)"},
      {dir + "/self", file_state::unreadable, "leads back to itself"},
      {dir + "/plain/x", file_state::unreadable, "Not a directory"},
      {dir + "/pipe", file_state::unreadable, "is not a plain file"},
      // Opened, then the first read fails.
      {"/proc/self/mem", file_state::unreadable, "reading failed after 0 bytes: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string bytes;
    const platform::file_access access = platform::read_whole_file(c.path, 1000, bytes);
    EXPECT_EQ(access.state, c.state);
    EXPECT_NE(access.why.find(c.why), std::string::npos) << access.why;
    EXPECT_EQ(bytes, c.state == file_state::readable ? "alias=name\n" : "");
  }
  std::string bytes;
  EXPECT_EQ(platform::read_whole_file(dir + "/plain", 10, bytes).why, "holds more than 10 bytes");
  EXPECT_EQ(platform::read_whole_file(dir + "/plain", 11, bytes).state, file_state::readable);
  EXPECT_EQ(bytes, "alias=name\n");
  EXPECT_EQ(platform::access_of(dir + "/folder").why, "is a folder");

  // No permission, as a user other than the owner (root reads anything).
  folder.write("private", "x");
  ASSERT_EQ(::chmod(folder.file("private").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  if (::geteuid() != 0) GTEST_SKIP() << "reading as another user needs root";
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::string answer = "setuid failed";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      const platform::file_access access = platform::access_of(folder.file("private"));
      answer = std::to_string(static_cast<int>(access.state)) + " " + access.why;
    }
    const ssize_t written = ::write(channel[1], answer.data(), answer.size());
    ::_exit(written < 0 ? 1 : 0);
  }
  ::close(channel[1]);
  char answer[200] = {};
  const ssize_t got = ::read(channel[0], answer, sizeof answer - 1);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_GT(got, 0);
  EXPECT_STREQ(answer, (std::to_string(static_cast<int>(file_state::unreadable)) + " Permission denied").c_str());
}

TEST(Files, SaveRemovesStaleTemporaryFilesOfItsTarget) {
  const test_support::temp_folder folder("vxstale");
  const std::string& dir = folder.path();
  std::string target = dir + "/a.dat";
  ASSERT_TRUE(platform::write_file_atomically(target, "one\n"));

  // A save killed while writing leaves its temporary file, and the target whole.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::atomic_file out(target);
    std::fputs("half", out.get());
    std::fflush(out.get());
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(readText(target), "one\n");
  std::vector<std::string> names = namesIn(dir);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(isTempOf(names[0], "a.dat")) << names[0];

  // Temporary files of other targets, and one of a save of this target that
  // is still writing, stay.
  writeText(dir + "/.b.dat.tolvex-tmp.abcdef", "other");
  writeText(dir + "/.a.dat.bak.tolvex-tmp.abcdef", "other");
  {
    platform::atomic_file running(target);
    ASSERT_TRUE(running.is_open());
    ASSERT_TRUE(platform::write_file_atomically(target, "two\n"));
    names = namesIn(dir);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], ".a.dat.bak.tolvex-tmp.abcdef");
    EXPECT_TRUE(isTempOf(names[1], "a.dat")) << names[1];
    EXPECT_EQ(names[2], ".b.dat.tolvex-tmp.abcdef");
    EXPECT_EQ(names[3], "a.dat");
  }
  EXPECT_EQ(readText(target), "two\n");
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{".a.dat.bak.tolvex-tmp.abcdef",
                                                    ".b.dat.tolvex-tmp.abcdef", "a.dat"}));
}

TEST(Files, SaveThroughALinkWritesTheLinksTarget) {
  const test_support::temp_folder folder("vxlink");
  const std::string& dir = folder.path();
  ASSERT_TRUE(platform::make_folders(dir + "/real"));
  writeText(dir + "/real/a.dat", "old\n");
  ASSERT_EQ(::chmod((dir + "/real/a.dat").c_str(), 0600), 0);
  // A chain of two relative links, and a link to a file not there yet.
  ASSERT_EQ(::symlink("real/a.dat", (dir + "/hop.dat").c_str()), 0);
  ASSERT_EQ(::symlink("hop.dat", (dir + "/a.dat").c_str()), 0);
  ASSERT_EQ(::symlink("real/b.dat", (dir + "/b.dat").c_str()), 0);
  ASSERT_EQ(::symlink("loop.dat", (dir + "/loop.dat").c_str()), 0);

  ASSERT_TRUE(platform::write_file_atomically(dir + "/a.dat", "new\n"));
  ASSERT_TRUE(platform::write_file_atomically(dir + "/b.dat", "made\n"));
  EXPECT_FALSE(platform::write_file_atomically(dir + "/loop.dat", "x"));
  EXPECT_EQ(errno, ELOOP);

  struct stat st;
  for (const char* link : {"/a.dat", "/hop.dat", "/b.dat"}) {
    ASSERT_EQ(::lstat((dir + link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_EQ(readText(dir + "/real/a.dat"), "new\n");
  EXPECT_EQ(readText(dir + "/real/b.dat"), "made\n");
  ASSERT_EQ(::stat((dir + "/real/a.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"a.dat", "b.dat", "hop.dat", "loop.dat", "real"}));
  EXPECT_EQ(namesIn(dir + "/real"), (std::vector<std::string>{"a.dat", "b.dat"}));
}
