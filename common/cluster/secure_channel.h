// The protected channel of a connection between master and node, set up by
// the challenge-response of node_auth.h and used by the socket layer for
// every byte after it.
//
// Each side derives two keys with HKDF-SHA256 from the cluster secret and
// both challenges: one for what the master sends, one for what the node
// sends. Every write becomes one or more records
//
//   <4-byte big-endian length L> <L bytes AES-256-GCM ciphertext> <16-byte tag>
//
// the length authenticated as additional data, and the nonce the direction's
// fixed part with the record's sequence number folded in. A record changed,
// dropped, reordered, replayed or injected does not open: the channel is then
// rejected, and every later read fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vendrax {

enum class channel_side { master, node };

inline constexpr int kChannelRecordHeader = 4;
inline constexpr int kChannelRecordTag = 16;
// The most plaintext bytes of one record; a longer write is several records.
inline constexpr int kChannelRecordPlaintext = 16384;

class secure_channel {
 public:
  // The channel of one end of a connection whose challenges were these;
  // null when the keys cannot be derived.
  static std::unique_ptr<secure_channel> derive(const std::string& secret, const std::string& masterNonce,
                                                const std::string& nodeNonce, channel_side side);
  // The channel of a state written by state(); null for anything else.
  static std::unique_ptr<secure_channel> fromState(std::string_view state);

  ~secure_channel();
  secure_channel(const secure_channel&) = delete;
  secure_channel& operator=(const secure_channel&) = delete;

  // Keys, nonces and both sequence numbers, for handing the channel to
  // another process through a pipe. Holds the keys: never log or store it.
  std::string state() const;

  // Appends the records of the bytes to out; false when sealing failed.
  bool seal(const void* data, std::size_t length, std::vector<unsigned char>& out);

  // The ciphertext length a record header announces; -1 when it is beyond
  // the bound (the channel is then rejected).
  int recordLength(const unsigned char (&header)[kChannelRecordHeader]);
  // Opens one record (header, then ciphertext and tag) into the bytes
  // waiting to be read; false, and the channel rejected, when it does not
  // open.
  bool open(const unsigned char (&header)[kChannelRecordHeader], const unsigned char* body, int length);

  // The bytes opened and not yet read.
  std::size_t pending() const { return inbound_.size() - readAt_; }
  // Moves up to length waiting bytes to buffer; the count moved.
  std::size_t take(void* buffer, std::size_t length);

  // Whether a record failed to open: the peer's message was not what was sent.
  bool rejected() const { return rejected_; }

 private:
  struct direction {
    unsigned char key[32];
    unsigned char iv[12];
    std::uint64_t sequence = 0;
  };
  secure_channel() = default;
  static void nonceOf(const direction& d, unsigned char (&nonce)[12]);

  direction send_{}, receive_{};
  std::vector<unsigned char> inbound_;
  std::size_t readAt_ = 0;
  bool rejected_ = false;
};

}  // namespace vendrax
