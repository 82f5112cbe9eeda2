/*
 * Converts between plain bytes and a packed form, a 4-byte length followed by a zlib stream, with
 * all the work done in the constructor. Its flag selects expand or pack; each stores its accepted
 * input first and its output only after zlib succeeds, so a failed conversion can leave the input
 * readable beside an empty result. Failures go to the inherited error list, and the getters just
 * hand out what the constructor stored.
 */
#include "quorlib/config/vx_zip.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace vendrax {

namespace {

constexpr std::size_t kPrefix = 4;

std::uint32_t readLength(const char* bytes) {
  std::uint32_t n = 0;
  // The highest byte is taken first: 2C 01 00 00 gives 0, 0, 1 and then 0x12C, which is 300.
  // Without the unsigned cast, a byte of 0x80 or more could sign-extend into the higher bits.
  for (std::size_t i = kPrefix; i-- > 0;) n = (n << 8) | static_cast<unsigned char>(bytes[i]);
  return n;
}

void writeLength(char* bytes, std::uint32_t n) {
  for (std::size_t i = 0; i < kPrefix; ++i) bytes[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
}

std::size_t copyOut(const std::string& form, char* buffer, std::size_t size) {
  // A buffer that is too small gets a truncated copy and no error, so callers compare the result
  // with the stored length.
  std::size_t n = std::min(size, form.size());
  if (n) std::memcpy(buffer, form.data(), n);
  return n;
}

}  // namespace

vx_zip::vx_zip(bool compressed, const char* bytes, std::size_t length) {
  // A null pointer counts as empty input whatever length says: expand then returns without an
  // error, while pack records CFG_ZIP_EMPTY_INPUT.
  if (!bytes) length = 0;
  if (compressed)
    expand(bytes, length);
  else
    pack(bytes, length);
}

vx_zip::vx_zip(bool compressed, const std::string& bytes)
    : vx_zip(compressed, bytes.data(), bytes.size()) {}

std::size_t vx_zip::getCompressed(char* buffer, std::size_t size) const {
  return copyOut(compressed_, buffer, size);
}

std::size_t vx_zip::getUncompressed(char* buffer, std::size_t size) const {
  return copyOut(uncompressed_, buffer, size);
}

void vx_zip::recordZlibError(int result, unsigned long reached) {
  switch (result) {
    case Z_BUF_ERROR: errors_.addError(CFG_ZIP_BUFFER_TOO_SMALL, reached); break;
    case Z_MEM_ERROR: errors_.addError(CFG_ZIP_OUT_OF_MEMORY); break;
    case Z_DATA_ERROR: errors_.addError(CFG_ZIP_INVALID_DATA); break;
    default: errors_.addError(CFG_ZIP_UNKNOWN_ERROR); break;
  }
}

void vx_zip::expand(const char* bytes, std::size_t length) {
  if (length <= kPrefix) return;
  if (length > UINT32_MAX) {  // cannot be the packed form of at most 100 MB
    errors_.addError(CFG_ZIP_INVALID_DATA);
    return;
  }
  compressed_.assign(bytes, length);
  compressedLength_ = static_cast<std::uint32_t>(length);
  std::uint32_t expected = readLength(bytes);
  // The prefix can claim almost 4 GB, so it is checked before it sizes the output buffer.
  if (expected > kMaxLength) {
    errors_.addError(CFG_ZIP_INVALID_DATA);
    return;
  }
  // One spare byte: zlib needs a non-empty output buffer.
  std::string out(static_cast<std::size_t>(expected) + 1, '\0');
  // Passing expected, not the buffer size, makes a stream longer than its prefix end in
  // Z_BUF_ERROR. A shorter one returns Z_OK and is caught by the comparison below, which records
  // the mismatch but keeps the data.
  uLongf reached = expected;
  int result = ::uncompress(reinterpret_cast<Bytef*>(out.data()), &reached,
                            reinterpret_cast<const Bytef*>(bytes + kPrefix),
                            static_cast<uLong>(length - kPrefix));
  if (result != Z_OK) {
    recordZlibError(result, static_cast<unsigned long>(reached));
    return;
  }
  out.resize(reached);
  uncompressed_ = std::move(out);
  uncompressedLength_ = static_cast<std::uint32_t>(reached);
  if (reached != expected)
    errors_.addError(CFG_ZIP_LENGTH_MISMATCH, static_cast<unsigned>(expected),
                     static_cast<unsigned long>(reached));
}

void vx_zip::pack(const char* bytes, std::size_t length) {
  if (length == 0) {
    errors_.addError(CFG_ZIP_EMPTY_INPUT);
    return;
  }
  if (length > kMaxLength) {
    errors_.addError(CFG_ZIP_TOO_LONG, static_cast<unsigned long>(length),
                     static_cast<unsigned long>(kMaxLength));
    return;
  }
  uncompressed_.assign(bytes, length);
  uncompressedLength_ = static_cast<std::uint32_t>(length);
  // Data that does not compress grows slightly in zlib, hence the extra tenth and 12 bytes: 1000
  // bytes get room for 1112.
  std::size_t room = length + length / 10 + 12;
  std::string out(kPrefix + room, '\0');
  uLongf streamLength = static_cast<uLongf>(room);
  // The stream is written behind the space kept for the prefix, and streamLength changes from the
  // room available to the length used.
  int result = ::compress(reinterpret_cast<Bytef*>(out.data() + kPrefix), &streamLength,
                          reinterpret_cast<const Bytef*>(bytes), static_cast<uLong>(length));
  if (result != Z_OK) {
    recordZlibError(result, static_cast<unsigned long>(room));
    return;
  }
  writeLength(out.data(), uncompressedLength_);
  out.resize(kPrefix + streamLength);
  compressed_ = std::move(out);
  compressedLength_ = static_cast<std::uint32_t>(compressed_.size());
}

}  // namespace vendrax
