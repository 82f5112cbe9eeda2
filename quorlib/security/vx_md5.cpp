/*
 * Computes MD5 digests through OpenSSL's EVP interface and builds salted password texts on top of
 * them. A check takes the salt out of the stored text, builds the text again with it and compares
 * the two, so makePasswordDigest alone fixes the layout. Each vx_md5 object owns one context,
 * which init must prepare before update and final.
 */
#include "quorlib/security/vx_md5.h"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/random.h"

namespace vendrax {

namespace {

constexpr const char kDigestPrefix[] = "$1$";
constexpr std::size_t kSaltLength = 8;
constexpr std::size_t kShortestStored = 10;

// 6 random bytes are 8 base64 characters without padding.
std::string freshSalt() {
  unsigned char bytes[6];
  if (!platform::random_bytes(bytes, sizeof bytes)) return std::string();
  std::string salt = vx_md5::encodeBase64(bytes, sizeof bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  return salt;
}

}  // namespace

vx_md5::vx_md5() : context_(EVP_MD_CTX_new()) {}

vx_md5::~vx_md5() { EVP_MD_CTX_free(context_); }

void vx_md5::init() { EVP_DigestInit_ex(context_, EVP_md5(), nullptr); }

void vx_md5::update(const void* bytes, std::size_t length) {
  EVP_DigestUpdate(context_, bytes, length);
}

void vx_md5::final(unsigned char digest[16]) {
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest, &length);
  EVP_MD_CTX_reset(context_);
}

std::string vx_md5::encodeBase64(const void* bytes, std::size_t length) {
  constexpr std::size_t kLineBytes = 57;  // 19 groups of 3 bytes: 76 characters
  const auto* in = static_cast<const unsigned char*>(bytes);
  std::string out;
  // EVP_EncodeBlock ends its output with a zero byte: 57 bytes give 76 characters, so the block
  // needs 77.
  unsigned char block[4 * kLineBytes / 3 + 1];
  for (std::size_t done = 0; done < length; done += kLineBytes) {
    const std::size_t n = std::min(kLineBytes, length - done);
    const int written = EVP_EncodeBlock(block, in + done, static_cast<int>(n));
    out.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(written));
    // A full line is a multiple of 3 bytes, so padding can appear only at the very end. A 16-byte
    // digest gives 24 characters and no line feed.
    if (n == kLineBytes) out += '\n';
  }
  return out;
}

std::string vx_md5::makePasswordDigest(const std::string& salt, const std::string& password) {
  const std::string useSalt = salt.size() == kSaltLength ? salt : freshSalt();
  if (useSalt.size() != kSaltLength) return std::string();
  unsigned char digest[16];
  vx_md5 md5;
  md5.init();
  md5.update(useSalt.data(), useSalt.size());
  md5.update(password.data(), password.size());
  md5.final(digest);
  std::string text = kDigestPrefix + useSalt + encodeBase64(digest, sizeof digest);
  OPENSSL_cleanse(digest, sizeof digest);
  return text;
}

int vx_md5::checkPasswordDigest(const std::string& stored, const std::string& password) {
  // substr throws when its start lies past the end, so the length is tested first. A text of 10
  // characters passes, leaves a salt of 7 and ends in 1.
  if (stored.size() < kShortestStored) return 2;
  const std::string salt = stored.substr(3, kSaltLength);
  // A salt cut short never matches: no salt of that length is drawn for it.
  if (salt.size() != kSaltLength) return 1;
  const std::string offered = makePasswordDigest(salt, password);
  // CRYPTO_memcmp reads the same count from both texts, so unequal lengths must stop here.
  if (offered.size() != stored.size()) return 1;
  return CRYPTO_memcmp(offered.data(), stored.data(), stored.size()) == 0 ? 0 : 1;
}

}  // namespace vendrax
