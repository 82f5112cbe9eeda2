// A digest's text is what hexText writes: lower-case hex of the length
// asked for, nothing else.
#include "common/sys/content_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace vendrax {
namespace {

TEST(ContentDigest, HexTextIsWhatHexTextWrites) {
  const std::string digest = hexText(textDigest("NGFQTGSASK"));
  EXPECT_EQ(digest.size(), kDigestTextLength);
  EXPECT_TRUE(isHexText(digest, kDigestTextLength));
  EXPECT_TRUE(isHexText("0123456789abcdef", 16));
  struct refused {
    std::string text;
    std::size_t length;
  };
  for (const refused& r : {refused{digest.substr(1), kDigestTextLength}, refused{digest + "0", kDigestTextLength},
                           refused{"0123456789ABCDEF", 16}, refused{"0123456789abcdeg", 16},
                           refused{std::string("0123456\0" "89abcdef", 16), 16}, refused{"", 16}}) {
    EXPECT_FALSE(isHexText(r.text, r.length)) << r.text;
  }
  EXPECT_TRUE(isHexText("", 0));
}

}  // namespace
}  // namespace vendrax
