#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "quorlib/security/vx_md5.h"

using vendrax::vx_md5;

namespace {

std::string hex(const unsigned char* bytes, int n) {
  std::string out;
  char two[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::string md5Hex(const std::string& text) {
  vx_md5 md5;
  unsigned char digest[16];
  md5.init();
  md5.update(text.data(), text.size());
  md5.final(digest);
  return hex(digest, 16);
}

}  // namespace

// Expected values computed with python3's hashlib and base64 modules.
TEST(PasswordDigest, Md5AndBase64KnownValues) {
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");  // RFC 1321
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  // The work area is ready again after final.
  vx_md5 md5;
  unsigned char digest[16];
  md5.init();
  md5.update("a", 1);
  md5.update("bc", 2);
  md5.final(digest);
  md5.init();
  md5.update("abc", 3);
  unsigned char again[16];
  md5.final(again);
  EXPECT_EQ(hex(digest, 16), hex(again, 16));

  EXPECT_EQ(vx_md5::encodeBase64("abc", 3), "YWJj");
  EXPECT_EQ(vx_md5::encodeBase64("ab", 2), "YWI=");
  EXPECT_EQ(vx_md5::encodeBase64("a", 1), "YQ==");
  EXPECT_EQ(vx_md5::encodeBase64("", 0), "");
  unsigned char bytes[58];
  for (int i = 0; i < 58; ++i) bytes[i] = static_cast<unsigned char>(i);
  const std::string line = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4";
  EXPECT_EQ(vx_md5::encodeBase64(bytes, 57), line + "\n");
  EXPECT_EQ(vx_md5::encodeBase64(bytes, 58), line + "\nOQ==");
}

TEST(PasswordDigest, DigestTextsKnownValues) {
  struct row {
    const char* salt;
    const char* password;
    const char* digest;
  } rows[] = {
      {"abcdefgh", "secret", "$1$abcdefgh4jXCrMRCQUkARK5iyzS3nw=="},
      {"Xk9z/A==", "qelvo", "$1$Xk9z/A==MmhFDI07Ahbdg6xZ5JbCmw=="},  // a salt of the older kind
      {"12345678", "p\xc3\xa4ss w\xc3\xb6rd", "$1$12345678FFhTDZJM9Aff/b/QPNc1Dw=="},
      {"Zz+/0aB=", "", "$1$Zz+/0aB=WlwNS0junw8ShR6J2800FA=="},
  };
  for (const row& r : rows) {
    EXPECT_EQ(vx_md5::makePasswordDigest(r.salt, r.password), r.digest) << r.password;
    EXPECT_EQ(vx_md5::checkPasswordDigest(r.digest, r.password), 0) << r.password;
    EXPECT_EQ(vx_md5::checkPasswordDigest(r.digest, std::string(r.password) + "x"), 1) << r.password;
  }
  // An empty password matches only itself.
  EXPECT_EQ(vx_md5::checkPasswordDigest("$1$Zz+/0aB=WlwNS0junw8ShR6J2800FA==", " "), 1);
  // Case and trailing characters count.
  EXPECT_EQ(vx_md5::checkPasswordDigest("$1$abcdefgh4jXCrMRCQUkARK5iyzS3nw==", "Secret"), 1);
  // A stored text that differs in its last character only is a mismatch.
  EXPECT_EQ(vx_md5::checkPasswordDigest("$1$abcdefgh4jXCrMRCQUkARK5iyzS3nw=A", "secret"), 1);
}

TEST(PasswordDigest, FreshSaltsAndShortStoredTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string d = vx_md5::makePasswordDigest("", "same password");
    ASSERT_EQ(d.size(), 35u);
    EXPECT_EQ(d.substr(0, 3), "$1$");
    EXPECT_EQ(d.substr(33), "==");
    EXPECT_EQ(vx_md5::checkPasswordDigest(d, "same password"), 0);
    seen.insert(d.substr(3, 8));
  }
  EXPECT_EQ(seen.size(), 50u);  // salts drawn in the same second differ
  // A salt that is not 8 characters long is replaced by a fresh one.
  EXPECT_NE(vx_md5::makePasswordDigest("short", "pw").substr(3, 8), "shortxxx");

  EXPECT_EQ(vx_md5::checkPasswordDigest("$1$abcdef", "x"), 2);   // 9 characters
  EXPECT_EQ(vx_md5::checkPasswordDigest("", ""), 2);
  EXPECT_EQ(vx_md5::checkPasswordDigest("$1$abcdefg", "x"), 1);  // salt cut short: never matches
  EXPECT_EQ(vx_md5::checkPasswordDigest(vx_md5::makePasswordDigest("", "one"), "two"), 1);
}
