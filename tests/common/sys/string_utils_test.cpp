/*
 * Pins down the edge cases of the text helpers: finding lines and tokens, comparing without case,
 * reversing, searching a range, copying within a limit, and URL and HTML coding. The tests share
 * no state. Where a helper changes its input, the text is a writable array and not a literal.
 * Searches are checked by exact pointer, so the expected values are offsets into the test's own
 * text.
 */
#include "common/sys/string_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vendrax {
namespace {

TEST(StringUtils, FindNextLine) {
  // The break takes offsets 1 and 2, so the next line starts at 3. A pair of unlike characters
  // counts as one break in either order, two line feeds as two.
  const char crlf[] = "a\r\nb";
  EXPECT_EQ(findNextLine(crlf), crlf + 3);
  const char lfcr[] = "a\n\rb";
  EXPECT_EQ(findNextLine(lfcr), lfcr + 3);
  const char twoLf[] = "a\n\nb";  // an empty line is a line
  EXPECT_EQ(findNextLine(twoLf), twoLf + 2);
  EXPECT_EQ(findNextLine("a\n"), nullptr);
  EXPECT_EQ(findNextLine("abc"), nullptr);
  EXPECT_EQ(findNextLine(static_cast<const char*>(nullptr)), nullptr);
}

TEST(StringUtils, CompareNoCaseWithCount) {
  EXPECT_EQ(compareNoCase("abc", "ABD", 2), 0);
  EXPECT_EQ(compareNoCase("ab", "abc", 3), -1);
  EXPECT_EQ(compareNoCase("ab", "ab", 3), -1);  // equal but shorter than count
  EXPECT_EQ(compareNoCase("abc", "abd", 3), -1);
  EXPECT_EQ(strCaseCmp("Hello", "hELLO"), 0);
  // Without regard to case a sorts before B, although the byte for B (66) is below that for a
  // (97).
  EXPECT_LT(strCaseCmp("a", "B"), 0);
}

TEST(StringUtils, StrTokKeepsItsStatePerThread) {
  char text[] = "a,b;c";
  std::vector<std::string> main;
  std::vector<std::string> other;
  // The other thread splits its whole text between the first and second tokens here. With a shared
  // position, this loop would lose "b" and "c".
  for (char* t = strTok(text, ",;"); t; t = strTok(nullptr, ",;")) {
    main.push_back(t);
    if (main.size() == 1) {
      std::thread([&] {
        char second[] = "x y";
        for (char* u = strTok(second, " "); u; u = strTok(nullptr, " ")) other.push_back(u);
      }).join();
    }
  }
  EXPECT_EQ(main, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(other, (std::vector<std::string>{"x", "y"}));
}

TEST(StringUtils, ReverseString) {
  struct Case {
    const char* in;
    bool swap;
    const char* out;
  } cases[] = {
      {"f(x)", true, "(x)f"},  {"f(x)", false, ")x(f"}, {"[a]{b}", true, "{b}[a]"},
      {"", true, ""},          {"abc", false, "cba"},
  };
  for (const Case& c : cases) {
    char buf[32];
    // The reversal works in place, so the literal is copied first. With swap on, brackets are
    // mirrored and still pair up: "f(x)" gives "(x)f".
    std::strcpy(buf, c.in);
    EXPECT_STREQ(reverseString(buf, c.swap), c.out) << c.in;
  }
}

TEST(StringUtils, SearchesInRange) {
  const char text[] = "key = value; more";
  EXPECT_EQ(findCharInRange(text, ';', nullptr), text + 11);
  EXPECT_EQ(findCharInRange(text, ';', text + 11), nullptr);
  // The end is exclusive: the semicolon at offset 11 is found with an end of 12 but not with 11.
  EXPECT_EQ(findCharInRange(text, ';', text + 12), text + 11);
  // The earliest match in the text wins, not the first character of the set: the equals sign at 4
  // comes before the semicolon at 11.
  EXPECT_EQ(findAnyInRange(text, ";=", nullptr), text + 4);
  EXPECT_EQ(findAnyInRange(text, ";", text + 5), nullptr);
  EXPECT_EQ(findAnyInRange(text, "#", nullptr), nullptr);
  EXPECT_EQ(findCharOfSet(text, false, "=;"), text + 4);
  EXPECT_EQ(findCharOfSet(text, true, "=;"), text + 3);  // backs over the blank
  EXPECT_EQ(findCharOfSet(text, true, "#"), nullptr);
}

TEST(StringUtils, CopyHelpers) {
  char out[16];
  replaceChar("a/b/c", out, 3, '/', '\\');
  EXPECT_STREQ(out, "a\\b");
  // A count beyond the text stops at its terminator.
  replaceChar("a/b", out, 10, '/', '_');
  EXPECT_STREQ(out, "a_b");
  stripAngleBrackets("<b>bold</b>", out, sizeof out);
  EXPECT_STREQ(out, "bbold/b");
  stripAngleBrackets("abcdef", out, 5);  // at most size - 2 characters
  EXPECT_STREQ(out, "abc");
}

TEST(StringUtils, UrlCoding) {
  EXPECT_EQ(urlDecode("a%2Fb%2"), "a/b%2");
  EXPECT_EQ(urlDecode("%zz"), "%zz");
  // Hex digits count in either case, and a plus sign stays a plus sign.
  EXPECT_EQ(urlDecode("%4a%4A+x"), "JJ+x");
  EXPECT_EQ(urlDecode("%"), "%");
  EXPECT_EQ(urlEncode("a b_9/"), "a%20b_9%2f");
  EXPECT_EQ(urlDecode(urlEncode("any text: 100% <ok>")), "any text: 100% <ok>");
}

TEST(StringUtils, HtmlEscape) {
  // An existing &amp; is kept, but the ampersand of &lt; is escaped again.
  EXPECT_EQ(htmlEscape("&amp; &lt; <b>\"x\""), "&amp; &amp;lt; &lt;b&gt;&quot;x&quot;");
  EXPECT_EQ(htmlEscape("a & b"), "a &amp; b");
}

}  // namespace
}  // namespace vendrax
