// Authentication of the two ends of a node administration connection: after
// the connection is made, master and node prove to each other that they hold
// the same cluster secret, with an HMAC-SHA256 challenge-response. The secret
// never crosses the connection and is never logged.
//
//   master -> node   "AUTH <master nonce>"
//   node -> master   "<greeting> <node nonce> <HMAC(secret, "node:" M ":" N)>"
//   master -> node   "AUTH_OK <HMAC(secret, "master:" M ":" N)>"
//   node -> master   "<greeting>" (or "Error ..." and the connection ends)
//
// Nonces are 16 random bytes and HMACs 32 bytes, both in lower-case hex; each
// message ends with its NUL. Every byte after the node's last greeting, both
// ways, travels in the records of the connection's secure channel
// (secure_channel.h), keyed from the secret and both nonces.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/cluster/m_socket.h"

namespace vendrax {

// The file holding the cluster secret (first line). Default
// "../config/cluster.secret".
void setClusterSecretFile(const std::string& path);
std::string getClusterSecretFile();

// Reads the secret. The file must be a regular file of this process's user
// that nobody else may read or write (no group or other permission bits);
// otherwise, or when it is empty, false with the reason in problem.
bool loadClusterSecret(const std::string& path, std::string& secret, std::string& problem);

// Lower-case hex of HMAC-SHA256(key, message).
std::string hmacSha256Hex(const std::string& key, const std::string& message);

// What a node did that ended the handshake without proof: turnedAway when
// it answered a step with "Error" and its words (a busy node: "Error node
// busy"): it turned the connection away rather than failed to prove the
// secret, and what holds its words, made safe ("node busy"; the whole
// answer when it has no words); otherwise what tells what it did, for a
// message ("it closed the connection during the cluster handshake", "it
// gave no answer to the cluster handshake within 2 s", what it answered in
// place of the handshake, an answer that does not prove the secret).
struct handshake_failure {
  bool turnedAway = false;
  std::string what;
};

// Master side, right after connecting: true when the node proved the secret
// and accepted the master's proof; the socket's channel is then set. A node
// that closes the connection before the handshake is over (its door makes
// room while strangers fill its places) is connected to again and asked
// anew, a few times within timeoutMs of the first try; a wrong answer, a
// refusal or a node that goes silent is not asked again. What the node did
// when it gave no proof goes to failure when given.
bool authenticateNode(m_socket& s, const std::string& secret, handshake_failure* failure = nullptr);
// Node side, right after accepting: true when the master proved the secret;
// the node has then proved it too, and the socket's channel is set.
bool authenticateMaster(m_socket& s, const std::string& secret);

// The node's side of the challenge-response one message at a time, for a
// service that carries many handshakes in one loop. Each message is taken
// whole, without its NUL.
class master_challenge {
 public:
  // The master's two messages, their NUL included: "AUTH " and the nonce,
  // "AUTH_OK " and the proof.
  static constexpr std::size_t kRequestSize = 5 + 32 + 1;
  static constexpr std::size_t kAnswerSize = 8 + 64 + 1;
  // Whether the bytes received so far, their NUL included when it came,
  // can begin the master's request (or answer): anything else is refused at
  // its first wrong byte, without waiting for more.
  static bool beginsRequest(std::string_view bytes);
  static bool beginsAnswer(std::string_view bytes);

  explicit master_challenge(const std::string& secret) : secret_(secret) {}
  // Takes the master's request: the node's challenge to send back, empty
  // when the request is not a master's or no nonce could be drawn.
  std::string challenge(std::string_view request);
  // Whether the master's answer proves the secret.
  bool proves(std::string_view answer) const;
  // The node's channel of the connection; null when the keys cannot be
  // derived.
  std::unique_ptr<secure_channel> channel() const;

 private:
  std::string secret_, masterNonce_, nodeNonce_;
};

// A peer's text made safe for a log or a page, as every message shows text
// from outside (printableText); null gives the empty text.
std::string peerText(const char* text);

}  // namespace vendrax
