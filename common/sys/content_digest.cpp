/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, and writes and checks their hex form.
 * fileDigest opens the file and leaves the reading to descriptorDigest, which feeds one context
 * piece by piece and lets finish produce the result; textDigest hashes a text in memory in a
 * single call. A failed step while a file is read ends in nullopt, not in a digest of part of the
 * bytes.
 */
#include "common/sys/content_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/pinned_files.h"

namespace vendrax {

namespace {

constexpr std::size_t kPieceSize = std::size_t{1} << 20;
constexpr std::string_view kHexDigits = "0123456789abcdef";

struct context_free {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using digest_context = std::unique_ptr<EVP_MD_CTX, context_free>;

// A context whose initialisation fails is freed here, so the caller tests only for null.
digest_context startDigest() {
  digest_context context(EVP_MD_CTX_new());
  if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
  return context;
}

std::optional<content_digest> finish(EVP_MD_CTX* context) {
  content_digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1 || length != digest.size()) return std::nullopt;
  return digest;
}

}  // namespace

std::optional<content_digest> fileDigest(const std::string& path) {
  // A file the run pinned gives the digest of the bytes it reads.
  int fd = -1;
  if (!platform::open_pinned(path, fd)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<content_digest> digest = descriptorDigest(fd);
  ::close(fd);
  return digest;
}

std::optional<content_digest> descriptorDigest(int fd) {
  digest_context context = startDigest();
  std::vector<unsigned char> piece(kPieceSize);
  bool ok = context != nullptr;
  while (ok) {
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the data and a success, so an empty file gets the digest of no bytes; a
    // negative count is a failure.
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(got)) == 1;
  }
  return ok ? finish(context.get()) : std::nullopt;
}

content_digest textDigest(std::string_view text) {
  content_digest digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string hexText(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: byte 0x3a gives '3', then 'a'.
    text += kHexDigits[b >> 4];
    text += kHexDigits[b & 0xf];
  }
  return text;
}

bool isHexText(std::string_view text, std::size_t length) {
  return text.size() == length && text.find_first_not_of(kHexDigits) == std::string_view::npos;
}

}  // namespace vendrax
