/*
 * Checks vx_zip's packed form, a four-byte length of the plain data followed by a zlib stream, in
 * both directions. The helpers build the two halves separately, so a test can join a stream to a
 * prefix that does not match it. The round trip is held against Python's zlib, and the other tests
 * pin down the error numbers and texts for mismatched, damaged and oversized input.
 */
#include <gtest/gtest.h>

#include <string>

#include "io_test_support.h"
#include "quorlib/config/vx_zip.h"

using namespace vendrax;
using io_test::TempFolder;

namespace {

// The shifts put the least significant byte first whatever the machine's byte order: 1000 is
// 0x3E8, so the bytes are E8 03 00 00.
std::string prefix(std::uint32_t n) {
  std::string p(4, '\0');
  for (int i = 0; i < 4; ++i) p[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return p;
}

// The zlib stream of text, made by our own packing.
std::string streamOf(const std::string& text) { return vx_zip(false, text).getCompressedText().substr(4); }

}  // namespace

TEST(Zip, PacksAndExpandsBothWaysWithIndependentZlib) {
  if (!io_test::havePython()) GTEST_SKIP() << "python3 with zlib is not installed";
  TempFolder tmp;
  std::string plain;
  for (int i = 0; i < 3000; ++i) plain += "MKWVTFISLLLLFSSAYS" + std::to_string(i % 97) + "\n";
  // The explicit length of 10 is needed, since a plain literal would end at its leading zero byte
  // and add nothing.
  plain += std::string("\0\xff\x01 binary", 10);
  tmp.write("plain", plain);

  vx_zip packed(false, plain);
  ASSERT_TRUE(packed.isOk()) << packed.lastErrorText();
  EXPECT_EQ(packed.getUncompressedLength(), plain.size());
  EXPECT_EQ(packed.getCompressedLength(), packed.getCompressedText().size());
  EXPECT_LT(packed.getCompressedLength(), plain.size());
  EXPECT_EQ(packed.getCompressedText().substr(0, 4), prefix(static_cast<std::uint32_t>(plain.size())));
  tmp.write("ours", packed.getCompressedText());

  // python expands ours and packs its own.
  ASSERT_TRUE(io_test::runPython(tmp, R"(
import zlib, struct
ours = open('ours', 'rb').read()
n, = struct.unpack('<I', ours[:4])
data = zlib.decompress(ours[4:])
assert n == len(data)
open('expanded_by_python', 'wb').write(data)
plain = open('plain', 'rb').read()
open('theirs', 'wb').write(struct.pack('<I', len(plain)) + zlib.compress(plain, 1))
)"));
  EXPECT_EQ(tmp.read("expanded_by_python"), plain);

  std::string theirs = tmp.read("theirs");
  vx_zip expanded(true, theirs.data(), theirs.size());
  ASSERT_TRUE(expanded.isOk()) << expanded.lastErrorText();
  EXPECT_EQ(expanded.getUncompressedText(), plain);
  EXPECT_EQ(expanded.getCompressedLength(), theirs.size());

  // A buffer shorter than the data is filled with the leading bytes, and the result is the number
  // copied: 8 here, then 3 of the packed form.
  char small[8];
  EXPECT_EQ(expanded.getUncompressed(small, sizeof small), sizeof small);
  EXPECT_EQ(std::string(small, 8), plain.substr(0, 8));
  EXPECT_EQ(expanded.getCompressed(small, 3), 3u);

  vx_zip copy(expanded);
  EXPECT_EQ(copy.getUncompressedText(), plain);
  EXPECT_EQ(copy.getCompressedText(), theirs);
}

TEST(Zip, ShorterStreamThanPrefixIsAWarningAndKeepsTheData) {
  std::string data(999, 'q');
  // The stream expands to one byte less than the prefix promises. The data is kept and the length
  // corrected to 999, with severity 2 and isOk() still true.
  vx_zip zip(true, prefix(1000) + streamOf(data));
  EXPECT_TRUE(zip.isOk());
  ASSERT_EQ(zip.getErrorHandler()->countErrors(), 1);
  EXPECT_EQ(zip.getErrorHandler()->getErrorNumber(1), 5893);
  EXPECT_EQ(zip.getErrorHandler()->getErrorSeverity(1), 2);
  EXPECT_EQ(zip.lastErrorText(), "Expected length of uncompressed data (1000) differs from actual length (999)");
  EXPECT_EQ(zip.getUncompressedText(), data);
  EXPECT_EQ(zip.getUncompressedLength(), 999u);
}

TEST(Zip, Failures) {
  // The stream expands to 2000 bytes, so a prefix of 1000 gives 5890, while 104857601, one above
  // the limit, is refused although the stream itself is sound.
  std::string stream = streamOf(std::string(2000, 'r'));
  struct Case {
    std::string bytes;
    bool compressed;
    int number;
    const char* text;
  } cases[] = {
      {"", false, 5895, "Cannot compress zero length data"},
      {prefix(1000) + stream, true, 5890, "Buffer too small - 1000"},
      {prefix(2000) + "garbage that is no zlib stream", true, 5891, "Compressed data is invalid"},
      {prefix(2000) + stream.substr(0, stream.size() / 2), true, 5891, "Compressed data is invalid"},
      {prefix(104857601) + stream, true, 5891, "Compressed data is invalid"},
  };
  for (const auto& c : cases) {
    vx_zip zip(c.compressed, c.bytes);
    EXPECT_FALSE(zip.isOk()) << c.text;
    EXPECT_EQ(zip.getErrorHandler()->lastErrorNumber(), c.number) << c.text;
    EXPECT_EQ(zip.lastErrorText(), c.text);
    EXPECT_EQ(zip.getUncompressedText(), "");
  }
}

TEST(Zip, ShortPackedFormGivesNothingAndLimitsHold) {
  // Four bytes are a prefix with no stream after it. The promised length of 5 is not reported, and
  // no error is raised.
  vx_zip tiny(true, std::string("\x05\0\0\0", 4));
  EXPECT_TRUE(tiny.isOk());
  EXPECT_EQ(tiny.getErrorHandler()->countErrors(), 0);
  EXPECT_EQ(tiny.getUncompressedLength(), 0u);

  std::string justOver(vx_zip::kMaxLength + 1, 'x');
  vx_zip big(false, justOver);
  EXPECT_FALSE(big.isOk());
  EXPECT_EQ(big.lastErrorText(), "Uncompressed data longer (104857601) than maxium permitted (104857600)");
  EXPECT_EQ(big.getCompressedLength(), 0u);
}
