/*
 * Derives the keys of a master-node connection, seals outgoing bytes into records and opens
 * incoming ones into a buffer of waiting plaintext. Each direction has its own key, fixed nonce
 * part and sequence number, which must advance in step at both ends. A reader passes each header
 * to recordLength, then header and body to open, and fetches the plaintext with take. The state
 * functions carry the keys and counters to another process.
 */
#include "common/cluster/secure_channel.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <cstring>

namespace vendrax {

namespace {

constexpr char kStateMagic[] = "tolvex-channel-1";
// Leaves out the closing NUL, so the marker counts 16 bytes.
constexpr std::size_t kStateMagicLength = sizeof kStateMagic - 1;
// The labels give the two directions different keys from the same secret and salt. With one label
// both would use the same key and nonces, as both count from 0, which breaks GCM. Both ends must
// use the same texts.
constexpr char kMasterLabel[] = "tolvex cluster channel master to node";
constexpr char kNodeLabel[] = "tolvex cluster channel node to master";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kIvBytes = 12;

using cipher_context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// HKDF-SHA256 of the secret, salted with both challenges, for one label.
bool hkdf(const std::string& secret, const std::string& salt, const char* label, unsigned char* out,
          std::size_t length) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                       &EVP_PKEY_CTX_free);
  // These OpenSSL calls report failure as zero or a negative number, hence the tests against 0.
  if (!context || EVP_PKEY_derive_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(context.get(), reinterpret_cast<const unsigned char*>(salt.data()),
                                  static_cast<int>(salt.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(context.get(), reinterpret_cast<const unsigned char*>(secret.data()),
                                 static_cast<int>(secret.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(context.get(), reinterpret_cast<const unsigned char*>(label),
                                  static_cast<int>(std::strlen(label))) <= 0)
    return false;
  std::size_t produced = length;
  return EVP_PKEY_derive(context.get(), out, &produced) > 0 && produced == length;
}

// Writes the highest byte first, as getNumber expects: 258 becomes six zero bytes, then 1 and 2.
void putNumber(std::string& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

std::uint64_t getNumber(const unsigned char* in) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

// Both ends must pass the challenges in the same roles, since their order is part of the salt. The
// side only decides which derived key set is for sending and which for receiving.
std::unique_ptr<secure_channel> secure_channel::derive(const std::string& secret, const std::string& masterNonce,
                                                       const std::string& nodeNonce, channel_side side) {
  if (secret.empty() || masterNonce.empty() || nodeNonce.empty()) return nullptr;
  std::unique_ptr<secure_channel> channel(new secure_channel());
  // Each output holds 44 bytes: 32 of key, then 12 of nonce part.
  unsigned char fromMaster[kKeyBytes + kIvBytes], fromNode[kKeyBytes + kIvBytes];
  const std::string salt = masterNonce + ":" + nodeNonce;
  const bool derived = hkdf(secret, salt, kMasterLabel, fromMaster, sizeof fromMaster) &&
                       hkdf(secret, salt, kNodeLabel, fromNode, sizeof fromNode);
  direction& masterSends = side == channel_side::master ? channel->send_ : channel->receive_;
  direction& nodeSends = side == channel_side::master ? channel->receive_ : channel->send_;
  std::memcpy(masterSends.key, fromMaster, kKeyBytes);
  std::memcpy(masterSends.iv, fromMaster + kKeyBytes, kIvBytes);
  std::memcpy(nodeSends.key, fromNode, kKeyBytes);
  std::memcpy(nodeSends.iv, fromNode + kKeyBytes, kIvBytes);
  // A plain memset of buffers not read again could be optimised away; this call is not.
  OPENSSL_cleanse(fromMaster, sizeof fromMaster);
  OPENSSL_cleanse(fromNode, sizeof fromNode);
  return derived ? std::move(channel) : nullptr;
}

secure_channel::~secure_channel() {
  OPENSSL_cleanse(&send_, sizeof send_);
  OPENSSL_cleanse(&receive_, sizeof receive_);
  if (!inbound_.empty()) OPENSSL_cleanse(inbound_.data(), inbound_.size());
}

// Gives 16 + 2 * (32 + 12 + 8) = 120 bytes. Opened bytes not yet read are not included, so they
// must be taken before a handover. Afterwards only one process may go on sending, or two records
// would share a nonce.
std::string secure_channel::state() const {
  std::string out(kStateMagic);
  for (const direction* d : {&send_, &receive_}) {
    out.append(reinterpret_cast<const char*>(d->key), kKeyBytes);
    out.append(reinterpret_cast<const char*>(d->iv), kIvBytes);
    putNumber(out, d->sequence);
  }
  return out;
}

std::unique_ptr<secure_channel> secure_channel::fromState(std::string_view state) {
  constexpr std::size_t kDirection = kKeyBytes + kIvBytes + 8;
  // The exact length is checked first, so the fixed-size copies below stay within the text.
  if (state.size() != kStateMagicLength + 2 * kDirection || state.substr(0, kStateMagicLength) != kStateMagic)
    return nullptr;
  std::unique_ptr<secure_channel> channel(new secure_channel());
  const auto* at = reinterpret_cast<const unsigned char*>(state.data()) + kStateMagicLength;
  for (direction* d : {&channel->send_, &channel->receive_}) {
    std::memcpy(d->key, at, kKeyBytes);
    std::memcpy(d->iv, at + kKeyBytes, kIvBytes);
    d->sequence = getNumber(at + kKeyBytes + kIvBytes);
    at += kDirection;
  }
  return channel;
}

// The sequence number is XORed, highest byte first, into the last 8 of the 12 bytes: 1 changes
// only byte 11, 256 only byte 10. Each number thus gives a different nonce under one key.
void secure_channel::nonceOf(const direction& d, unsigned char (&nonce)[12]) {
  std::memcpy(nonce, d.iv, sizeof nonce);
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<unsigned char>(d.sequence >> (56 - 8 * i));
}

// After false, out may end in an unfinished record and must not be sent.
bool secure_channel::seal(const void* data, std::size_t length, std::vector<unsigned char>& out) {
  const auto* plain = static_cast<const unsigned char*>(data);
  cipher_context context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) return false;
  std::size_t done = 0;
  // The body runs at least once, so an empty write still makes one record of 20 bytes. 40000 bytes
  // make three, of 16384, 16384 and 7232.
  do {
    const int bytes = static_cast<int>(std::min<std::size_t>(length - done, kChannelRecordPlaintext));
    // Stopping here keeps the counter from wrapping to 0 and repeating nonces.
    if (send_.sequence == UINT64_MAX) return false;
    unsigned char nonce[kIvBytes];
    nonceOf(send_, nonce);
    const std::size_t at = out.size();
    out.resize(at + kChannelRecordHeader + static_cast<std::size_t>(bytes) + kChannelRecordTag);
    // Taken after the resize, which may move the storage.
    unsigned char* header = out.data() + at;
    for (int i = 0; i < kChannelRecordHeader; ++i) header[i] = static_cast<unsigned char>(bytes >> (24 - 8 * i));
    unsigned char* body = header + kChannelRecordHeader;
    int written = 0, final = 0;
    // The null output pointer marks the header as authenticated but not encrypted. The tag can be
    // fetched only after the final call.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, send_.key, nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &written, header, kChannelRecordHeader) != 1 ||
        (bytes > 0 && EVP_EncryptUpdate(context.get(), body, &written, plain + done, bytes) != 1) ||
        EVP_EncryptFinal_ex(context.get(), body + bytes, &final) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kChannelRecordTag, body + bytes) != 1)
      return false;
    ++send_.sequence;
    done += static_cast<std::size_t>(bytes);
  } while (done < length);
  return true;
}

// The length is not yet authenticated here, so the bound limits what a forged header can make the
// caller read. The unsigned comparison also catches lengths with the top bit set.
int secure_channel::recordLength(const unsigned char (&header)[kChannelRecordHeader]) {
  std::uint32_t length = 0;
  for (unsigned char byte : header) length = (length << 8) | byte;
  if (length > kChannelRecordPlaintext) {
    rejected_ = true;
    return -1;
  }
  return static_cast<int>(length);
}

// The body must hold length + 16 bytes, with length taken from recordLength for the same header.
bool secure_channel::open(const unsigned char (&header)[kChannelRecordHeader], const unsigned char* body,
                          int length) {
  if (rejected_ || receive_.sequence == UINT64_MAX) return !(rejected_ = true);
  // Once all is read the buffer starts afresh; otherwise it would grow with every record.
  if (readAt_ == inbound_.size()) {
    inbound_.clear();
    readAt_ = 0;
  }
  unsigned char nonce[kIvBytes];
  nonceOf(receive_, nonce);
  cipher_context context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const std::size_t at = inbound_.size();
  inbound_.resize(at + static_cast<std::size_t>(length));
  unsigned char tag[kChannelRecordTag];
  std::memcpy(tag, body + length, sizeof tag);
  int written = 0, final = 0;
  const bool opened =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, receive_.key, nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &written, header, kChannelRecordHeader) == 1 &&
      (length == 0 || EVP_DecryptUpdate(context.get(), inbound_.data() + at, &written, body, length) == 1) &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kChannelRecordTag, tag) == 1 &&
      EVP_DecryptFinal_ex(context.get(), inbound_.data() + at + length, &final) == 1;
  // Decryption writes plaintext before the tag is checked, so the unproven bytes are wiped and cut
  // off. Bytes of earlier records stay readable.
  if (!opened) {
    OPENSSL_cleanse(inbound_.data() + at, static_cast<std::size_t>(length));
    inbound_.resize(at);
    rejected_ = true;
    return false;
  }
  // Counts opened records only, matching the sender's count.
  ++receive_.sequence;
  return true;
}

// Returns 0 when nothing waits; with 10 bytes waiting and a length of 4 it moves 4 and leaves 6.
std::size_t secure_channel::take(void* buffer, std::size_t length) {
  const std::size_t count = std::min(length, pending());
  std::memcpy(buffer, inbound_.data() + readAt_, count);
  readAt_ += count;
  return count;
}

}  // namespace vendrax
