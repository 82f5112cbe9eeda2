#include "common/sys/text_scanner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vendrax {
namespace {

// Records what the scanner tells its listener.
struct recording_sink : upload_sink {
  int noDataCalls = 0;
  std::string firstTap;
  std::string secondTap;
  std::vector<std::int64_t> offsets;
  std::vector<std::pair<std::int64_t, std::int64_t>> mismatches;

  void noData() override { ++noDataCalls; }
  void copyToLastQueryFile(const char* data, std::size_t count, std::int64_t offset) override {
    firstTap.append(data, count);
    offsets.push_back(offset);
  }
  void copyToInputFile(const char* data, std::size_t count, std::int64_t) override {
    secondTap.append(data, count);
  }
  void lengthMismatch(std::int64_t bytesRead, std::int64_t expected) override {
    mismatches.emplace_back(bytesRead, expected);
  }
};

// The largest window of the scanners that cross window boundaries: small, so
// that short inputs cross them, and twice the smallest window, so that a
// short input still gets a window smaller than the largest.
constexpr std::size_t kLargest = 2 * text_scanner::kSmallestWindow;

// A FILE holding the text (tmpfile, owned by the scanner).
std::FILE* fileWith(const std::string& text) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  return file;
}

TEST(TextScannerTest, ByteOrderMarkIsSkipped) {
  text_scanner scanner(nullptr, 16, false, false);
  scanner.attach(fileWith("\xEF\xBB\xBFhello"), true);
  EXPECT_STREQ(scanner.current(), "hello");
  scanner.attach(fileWith("\xEF\xBBhi"), true);
  EXPECT_STREQ(scanner.current(), "\xEF\xBBhi");
}

TEST(TextScannerTest, NextLineTakesPairsAsOneLineEnd) {
  struct line_case {
    const char* text;
    const char* after;
  } cases[] = {
      {"a\n\rb", "b"}, {"a\r\nb", "b"}, {"a\n\nb", "\nb"}, {"a\r\rb", "\rb"}, {"a\rb", "b"}, {"abc\n", ""},
  };
  for (const line_case& c : cases) {
    text_scanner scanner(nullptr, 16, false, false);
    scanner.setText(c.text, std::strlen(c.text));
    bool more = scanner.nextLine();
    EXPECT_STREQ(scanner.current(), c.after) << c.text;
    EXPECT_EQ(more, c.after[0] != '\0') << c.text;
  }
  text_scanner scanner(nullptr, 16, false, false);
  scanner.setText("no line end", 11);
  EXPECT_FALSE(scanner.nextLine());
  EXPECT_EQ(scanner.unread(), 0u);
}

TEST(TextScannerTest, AdvanceStopsAtNulAndEndAdvanceOverPassesNul) {
  text_scanner scanner(nullptr, 16, false, false);
  std::string text("abc\0def", 7);
  scanner.setText(text.data(), text.size());
  EXPECT_TRUE(scanner.advance(10));
  EXPECT_EQ(scanner.position(), 3u);
  EXPECT_TRUE(scanner.advance(0));
  EXPECT_EQ(scanner.position(), 3u);
  // Binary input: the NUL is passed over.
  EXPECT_TRUE(scanner.advanceOver(2));
  EXPECT_STREQ(scanner.current(), "ef");
  EXPECT_FALSE(scanner.advanceOver(10));

  scanner.setText("abcdef", 6);
  EXPECT_TRUE(scanner.advanceTo(scanner.current() + 4));
  EXPECT_STREQ(scanner.current(), "ef");
  EXPECT_FALSE(scanner.advanceTo(nullptr));
  EXPECT_FALSE(scanner.advance(5));
}

TEST(TextScannerTest, SkipToFindsTextAcrossWindowBoundary) {
  // The marker straddles the end of the first window.
  std::string text(kLargest - 3, 'x');
  text += "MARKER-after";
  recording_sink sink;
  text_scanner scanner(&sink, 1, true, true, kLargest);
  scanner.attach(fileWith(text), true);
  EXPECT_EQ(scanner.dataEnd(), kLargest);
  ASSERT_TRUE(scanner.skipTo("MARKER"));
  EXPECT_EQ(std::string(scanner.current()), "MARKER-after");
  EXPECT_FALSE(scanner.skipTo("absent"));
  EXPECT_EQ(scanner.unread(), 0u);
  // Both taps saw the whole input once, with the offsets of their chunks.
  EXPECT_EQ(sink.firstTap, text);
  EXPECT_EQ(sink.secondTap, text);
  ASSERT_GE(sink.offsets.size(), 2u);
  EXPECT_EQ(sink.offsets[0], 0);
  EXPECT_EQ(sink.offsets[1], static_cast<std::int64_t>(kLargest));
  EXPECT_EQ(scanner.bytesRead(), static_cast<std::int64_t>(text.size()));
  EXPECT_TRUE(sink.mismatches.empty());
}

TEST(TextScannerTest, LargeMovesReadTheInputInWindows) {
  std::string text;
  for (int i = 0; text.size() < 2 * kLargest + 100; ++i) text += "line " + std::to_string(i) + "\r\n";
  text_scanner scanner(nullptr, 1000, false, false, kLargest);
  scanner.attach(fileWith(text), true);
  std::size_t lines = 1;
  while (scanner.nextLine()) ++lines;
  std::size_t expected = 0;
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++expected;
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(scanner.bytesRead(), static_cast<std::int64_t>(text.size()));
}

TEST(TextScannerTest, ExpectedSizeBoundsReadsAndMismatchIsTold) {
  recording_sink sink;
  {
    text_scanner scanner(&sink, 16, true, false);
    scanner.setExpectedSize(5);
    scanner.attach(fileWith("0123456789"), true);
    EXPECT_STREQ(scanner.current(), "01234");
    // The announced length read is the end of the input.
    EXPECT_TRUE(scanner.atEndOfInput());
    EXPECT_FALSE(scanner.advance(5));
    EXPECT_TRUE(sink.mismatches.empty());
  }
  {
    text_scanner scanner(&sink, 16, true, false);
    scanner.setExpectedSize(20);
    scanner.attach(fileWith("short"), true);
    ASSERT_EQ(sink.mismatches.size(), 1u);
    EXPECT_EQ(sink.mismatches[0], std::make_pair(std::int64_t{5}, std::int64_t{20}));
  }
  {
    text_scanner scanner(&sink, 16, true, false);
    scanner.attach(fileWith(""), true);
    EXPECT_EQ(sink.noDataCalls, 1);
    EXPECT_STREQ(scanner.current(), "");
  }
}

// An input that fills every read exactly ends with an empty read: that is
// its end, not an input without data; with a length announced, the same
// input ended early is a mismatch.
TEST(TextScannerTest, AnEmptyReadAfterDataEndsTheInput) {
  const std::string text(kLargest, 'x');
  for (const std::int64_t announced : {std::int64_t{0}, static_cast<std::int64_t>(text.size()) + 7}) {
    recording_sink sink;
    text_scanner scanner(&sink, 16, false, false, kLargest);
    scanner.setExpectedSize(announced);
    scanner.attach(fileWith(text), true);
    EXPECT_FALSE(scanner.advance(static_cast<std::int64_t>(text.size())));
    EXPECT_TRUE(scanner.atEndOfInput());
    EXPECT_EQ(sink.noDataCalls, 0) << announced;
    if (announced == 0) {
      EXPECT_TRUE(sink.mismatches.empty());
    } else {
      EXPECT_EQ(sink.mismatches, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                     {static_cast<std::int64_t>(text.size()), announced}}));
    }
  }
}

// The window follows the input's length: one scanner over a short file, a
// file longer than the largest window, a text in memory and a short file
// again reads each whole.
TEST(TextScannerTest, EachInputGetsAWindowOfItsOwn) {
  std::string longText(kLargest + 5000, 'z');
  longText += "TAIL";
  // The low-water mark lies between the short input's window and the largest.
  text_scanner scanner(nullptr, text_scanner::kSmallestWindow + 1000, false, false, kLargest);
  scanner.attach(fileWith("short\n"), true);
  EXPECT_STREQ(scanner.current(), "short\n");
  EXPECT_TRUE(scanner.atEndOfInput());
  scanner.attach(fileWith(longText), true);
  EXPECT_EQ(scanner.unread(), kLargest);
  ASSERT_TRUE(scanner.skipTo("TAIL"));
  EXPECT_EQ(scanner.bytesRead(), static_cast<std::int64_t>(longText.size()));
  scanner.setText("in memory", 9);
  EXPECT_STREQ(scanner.current(), "in memory");
  scanner.attach(fileWith("again"), true);
  EXPECT_STREQ(scanner.current(), "again");
}

TEST(TextScannerTest, MemoryTextLongerThanTheWindowIsKeptWhole) {
  std::string text(kLargest + 10, 'y');
  text += "END";
  text_scanner scanner(nullptr, 16, false, false, kLargest);
  scanner.setText(text.data(), text.size());
  ASSERT_TRUE(scanner.skipTo("END"));
  EXPECT_STREQ(scanner.current(), "END");
}

}  // namespace
}  // namespace vendrax
