/*
 * Checks two printf-style functions through small variadic wrappers, since both take a started
 * va_list that a test cannot build inline. One wrapper returns the estimated size of a message,
 * the other the formatted text, optionally with a filter that is applied to the arguments.
 * Formatted output is compared with what std::snprintf gives for the same arguments, or with
 * literal text where the two differ.
 */
#include "common/messages/message_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/sys/string_utils.h"

namespace vendrax {
namespace {

std::size_t estimate(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::size_t n = estimateMessageSize(format, args);
  va_end(args);
  return n;
}

std::string format(argument_filter filter, const char* text, ...) {
  va_list args;
  va_start(args, text);
  std::string out = formatMessage(text, args, filter);
  va_end(args);
  return out;
}

std::string escape(const std::string& s) { return htmlEscape(s); }

TEST(MessageFormat, EstimateAddsStringLengthsToTheTextAndAHundred) {
  EXPECT_EQ(estimate("plain"), 105u);
  EXPECT_EQ(estimate("a%sb%d", "xyz", 5), 109u);
  // Arguments of every type are taken in turn, so later strings are found.
  EXPECT_EQ(estimate("%5.2f %ld %lld %c %p %s", 1.5, 7L, 9LL, 'c', nullptr, "abcd"), 127u);
  // A null string counts as no characters: 2 + 0 + 100.
  EXPECT_EQ(estimate("%s", static_cast<const char*>(nullptr)), 102u);
  EXPECT_EQ(estimate("%ls", L"wide"), 107u);
}

TEST(MessageFormat, FormatsAsPrintfDoes) {
  char expected[256];
  std::snprintf(expected, sizeof expected, "%5.2f|%ld|%lld|%zu|%c|%%|%-4s|%.2s|%x|%05d|%e", 3.14159,
                -7L, 1LL << 40, std::size_t{12}, 'q', "ab", "xyz", 255u, 42, 1e-3);
  EXPECT_EQ(format(nullptr, "%5.2f|%ld|%lld|%zu|%c|%%|%-4s|%.2s|%x|%05d|%e", 3.14159, -7L,
                   1LL << 40, std::size_t{12}, 'q', "ab", "xyz", 255u, 42, 1e-3),
            expected);
  EXPECT_EQ(format(nullptr, "%*d"), "%*d");  // a '*' width is no conversion: copied
  EXPECT_EQ(format(nullptr, "%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(format(nullptr, "100%! %y"), "100%! %y");  // not conversions: copied
  int stored = -1;
  // %n still takes its pointer from the argument list, otherwise the %s after it would read
  // &stored instead of "c".
  EXPECT_EQ(format(nullptr, "ab%n%s", &stored, "c"), "abc");
  EXPECT_EQ(stored, -1);  // %n stores nothing
}

TEST(MessageFormat, FilterAppliesToArgumentsOnly) {
  EXPECT_EQ(format(escape, "<b>%s</b> %c %d", "<i>&", '<', 5), "<b>&lt;i&gt;&amp;</b> &lt; 5");
  // Precision cuts the argument before it is filtered.
  EXPECT_EQ(format(escape, "%.2s", "<<<<"), "&lt;&lt;");
}

}  // namespace
}  // namespace vendrax
