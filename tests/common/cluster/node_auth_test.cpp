// The cluster secret and the HMAC of the node authentication.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/cluster/node_auth.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

TEST(NodeAuth, HmacSha256KnownValues) {
  // RFC 4231, test cases 1 and 2.
  EXPECT_EQ(hmacSha256Hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// A row passes only when group and others have no access at all: 0600 and 0400 load, while a
// single read bit for either (0640, 0604) is refused.
TEST(NodeAuth, SecretFileMustBePrivate) {
  test_support::temp_folder folder("tolvex_secret");
  const std::string path = folder.file("cluster.secret");
  std::string secret, problem;
  EXPECT_FALSE(loadClusterSecret(path, secret, problem));  // missing
  // Only the first line counts, and its trailing blank and CR are dropped; the blank inside the
  // value stays.
  std::ofstream(path) << "s3cret value \r\nsecond line\n";
  struct {
    mode_t mode;
    bool accepted;
  } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0660, false}};
  for (const auto& c : cases) {
    ::chmod(path.c_str(), c.mode);
    // Emptied so that an accepted row cannot pass on the value an earlier row loaded.
    secret.clear();
    EXPECT_EQ(loadClusterSecret(path, secret, problem), c.accepted) << std::oct << c.mode;
    if (c.accepted) {
      EXPECT_EQ(secret, "s3cret value");
    }
  }
  // Truncating keeps mode 0660 from the last row, so without the chmod the refusal would not prove
  // that an empty value is refused.
  std::ofstream(path, std::ios::trunc) << "\n";
  ::chmod(path.c_str(), 0600);
  EXPECT_FALSE(loadClusterSecret(path, secret, problem));  // empty
}

TEST(NodeAuth, PeerTextIsMadeSafe) {
  EXPECT_EQ(peerText("Error <b>\r\n\x1b[31m\xff"), "Error <b>\\r\\n\\x1B[31m\\xFF");
  EXPECT_EQ(peerText(nullptr), "");
}

}  // namespace
}  // namespace vendrax
