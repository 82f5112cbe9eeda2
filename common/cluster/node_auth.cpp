#include "common/cluster/node_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "common/messages/printable_text.h"
#include "common/sys/content_digest.h"
#include "platform/net.h"
#include "platform/os_error.h"

namespace vendrax {

namespace {

constexpr int kNonceBytes = 16;
constexpr int kProofBytes = 32;  // an HMAC-SHA256
constexpr int kAuthReplySize = 256;  // greeting, nonce and HMAC with room to spare
constexpr const char* kAuthCommand = "AUTH ";
constexpr const char* kAuthOk = "AUTH_OK ";
static_assert(master_challenge::kRequestSize == std::char_traits<char>::length(kAuthCommand) + 2 * kNonceBytes + 1);
static_assert(master_challenge::kAnswerSize == std::char_traits<char>::length(kAuthOk) + 2 * kProofBytes + 1);

// The secret file a caller set; until one does, kDefaultSecretFile. Held so
// that the program's static start allocates nothing: memory that runs out
// before main could only abort it.
constexpr const char* kDefaultSecretFile = "../config/cluster.secret";
std::mutex secretMutex;
std::optional<std::string> secretFileSet;

bool nonce(std::string& out) {
  unsigned char bytes[kNonceBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  out = hexText(bytes);
  return true;
}

bool sameProof(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string proof(const std::string& secret, const char* side, const std::string& masterNonce,
                  const std::string& nodeNonce) {
  return hmacSha256Hex(secret, std::string(side) + ":" + masterNonce + ":" + nodeNonce);
}

// Whether the bytes can begin a message of the keyword, that many lower-case
// hex digits and the NUL.
bool beginsMessage(std::string_view bytes, std::string_view keyword, std::size_t digits) {
  if (bytes.size() > keyword.size() + digits + 1) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const bool fits = i < keyword.size()              ? c == keyword[i]
                      : i < keyword.size() + digits ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')
                                                      : c == '\0';
    if (!fits) return false;
  }
  return true;
}

// Whether a node's answer in the handshake is "Error" and its words; they
// go to the failure (when given), made safe.
bool isTurnedAway(const char* reply, handshake_failure* failure) {
  constexpr std::string_view kError = "Error";
  std::string_view answer = reply;
  if (!answer.starts_with(kError)) return false;
  if (failure != nullptr) {
    std::string_view words = answer.substr(kError.size());
    while (words.starts_with(' ')) words.remove_prefix(1);
    failure->turnedAway = true;
    failure->what = peerText(std::string(words.empty() ? answer : words).c_str());
  }
  return true;
}

}  // namespace

void setClusterSecretFile(const std::string& path) {
  std::lock_guard lock(secretMutex);
  secretFileSet = path;
}

std::string getClusterSecretFile() {
  std::lock_guard lock(secretMutex);
  return secretFileSet.value_or(kDefaultSecretFile);
}

bool loadClusterSecret(const std::string& path, std::string& secret, std::string& problem) {
  struct stat st = {};
  if (::stat(path.c_str(), &st) != 0) {
    problem = "cannot find " + path + ": " + platform::os_error_text(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    problem = path + " must be a file of this user that only this user may read";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::getline(in, secret);
  while (!secret.empty() && (secret.back() == '\r' || secret.back() == ' ' || secret.back() == '\t'))
    secret.pop_back();
  if (secret.empty()) {
    problem = path + " holds no secret";
    return false;
  }
  return true;
}

std::string hmacSha256Hex(const std::string& key, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  return hexText(std::span<const std::uint8_t>(digest, length));
}

namespace {

// A node's door closes a handshake that made way for another while strangers
// fill its places; the master then tries again on a new connection, this
// many tries at most, this long apart, and not once its time is up.
constexpr int kHandshakeTries = 10;
constexpr auto kHandshakePause = std::chrono::milliseconds(100);

enum class handshake_end { proved, closed, failed };

// The words of a node's answer that is not the handshake's, cut to what a
// message shows.
std::string answerText(const char* reply) {
  constexpr std::size_t kShown = 40;
  const std::string text = peerText(reply);
  return text.size() > kShown ? text.substr(0, kShown) + "..." : text;
}

// One handshake on the connected socket; what the node did when it did not
// prove the secret goes to the failure (when given).
handshake_end tryHandshake(m_socket& s, const std::string& secret, handshake_failure* failure) {
  const auto failed = [failure](std::string what) {
    if (failure != nullptr) *failure = {false, std::move(what)};
    return handshake_end::failed;
  };
  std::string masterNonce;
  if (!nonce(masterNonce)) return failed("no random challenge could be drawn for it");
  // A connection the node ended, or an answer that did not come whole in
  // time (a silent node, a slow one).
  const auto ended = [&] {
    if (peerClosed(s)) {
      if (failure != nullptr) *failure = {false, "it closed the connection during the cluster handshake"};
      return handshake_end::closed;
    }
    return failed("it gave no answer to the cluster handshake within " +
                  std::to_string(std::max(s.timeoutMs, 0) / 1000) + " s");
  };
  if (!socketWriteString(s, (kAuthCommand + masterNonce).c_str(), __LINE__, __FILE__)) return ended();
  char reply[kAuthReplySize] = {};
  if (socketReadString(s, reply, sizeof reply, __LINE__, __FILE__) <= 0) return ended();
  if (isTurnedAway(reply, failure)) return handshake_end::failed;
  const auto answered = [&] { return failed("it answered the cluster handshake with \"" + answerText(reply) + "\""); };
  // "<greeting> <node nonce> <proof>"
  if (std::strncmp(reply, kNodeGreeting, kNodeGreetingLength) != 0 || reply[kNodeGreetingLength] != ' ')
    return answered();
  std::string rest(reply + kNodeGreetingLength + 1);
  std::size_t blank = rest.find(' ');
  if (blank == std::string::npos) return answered();
  std::string nodeNonce = rest.substr(0, blank), nodeProof = rest.substr(blank + 1);
  if (!isHexText(nodeNonce, 2 * kNonceBytes)) return answered();
  if (!sameProof(nodeProof, proof(secret, "node", masterNonce, nodeNonce)))
    return failed("its answer to the cluster handshake does not prove the cluster secret");
  std::string answer = kAuthOk + proof(secret, "master", masterNonce, nodeNonce);
  if (!socketWriteString(s, answer.c_str(), __LINE__, __FILE__)) return ended();
  int got = socketReadString(s, reply, sizeof reply, __LINE__, __FILE__);
  if (got <= 0) return ended();
  if (isTurnedAway(reply, failure)) return handshake_end::failed;
  if (got != kNodeGreetingLength + 1 || std::strcmp(reply, kNodeGreeting) != 0) return answered();
  s.channel = secure_channel::derive(secret, masterNonce, nodeNonce, channel_side::master);
  return s.channel != nullptr ? handshake_end::proved : failed("the keys of the connection could not be derived");
}

// The dotted address and port the socket is connected to; false when it
// has none.
bool peerOf(int fd, std::string& address, unsigned& port) {
  sockaddr_in peer = {};
  socklen_t length = sizeof peer;
  char text[INET_ADDRSTRLEN] = {};
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
      ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr)
    return false;
  address = text;
  port = ntohs(peer.sin_port);
  return true;
}

// Closes the connection and connects again to the same address, within
// what is left of the time.
bool connectAgain(m_socket& s, const std::string& address, unsigned port,
                  std::chrono::steady_clock::time_point deadline) {
  socketClose(s, __LINE__, __FILE__);
  std::this_thread::sleep_for(kHandshakePause);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  const int timeoutMs = s.timeoutMs;
  s.timeoutMs = static_cast<int>(std::min<std::int64_t>(left.count(), timeoutMs));
  const bool connected = socketConnect(s, false, address, "", port);
  s.timeoutMs = timeoutMs;
  if (connected) platform::set_socket_timeouts(s.handle, timeoutMs);
  return connected;
}

}  // namespace

bool authenticateNode(m_socket& s, const std::string& secret, handshake_failure* failure) {
  if (secret.empty()) {
    if (failure != nullptr) *failure = {false, "the master has no cluster secret"};
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(s.timeoutMs, 0));
  std::string address;
  unsigned port = 0;
  const bool again = s.timeoutMs > 0 && peerOf(s.handle, address, port);
  for (int tries = 1;; ++tries) {
    const handshake_end ended = tryHandshake(s, secret, failure);
    if (ended == handshake_end::proved) return true;
    if (ended == handshake_end::failed || !again || tries == kHandshakeTries ||
        !connectAgain(s, address, port, deadline))
      return false;
  }
}

bool authenticateMaster(m_socket& s, const std::string& secret) {
  master_challenge proof(secret);
  char request[kAuthReplySize] = {};
  if (socketReadString(s, request, sizeof request, __LINE__, __FILE__) <= 0) return false;
  const std::string challenge = proof.challenge(request);
  if (challenge.empty() || !socketWriteString(s, challenge.c_str(), __LINE__, __FILE__)) return false;
  char answer[kAuthReplySize] = {};
  if (socketReadString(s, answer, sizeof answer, __LINE__, __FILE__) <= 0) return false;
  if (!proof.proves(answer)) {
    socketWriteString(s, "Error authentication failed", __LINE__, __FILE__);
    return false;
  }
  if (!socketWriteString(s, kNodeGreeting, __LINE__, __FILE__)) return false;
  s.channel = proof.channel();
  return s.channel != nullptr;
}

bool master_challenge::beginsRequest(std::string_view bytes) {
  return beginsMessage(bytes, kAuthCommand, 2 * kNonceBytes);
}

bool master_challenge::beginsAnswer(std::string_view bytes) { return beginsMessage(bytes, kAuthOk, 2 * kProofBytes); }

std::string master_challenge::challenge(std::string_view request) {
  const std::string_view command(kAuthCommand);
  if (secret_.empty() || request.substr(0, command.size()) != command) return std::string();
  masterNonce_ = request.substr(command.size());
  if (!isHexText(masterNonce_, 2 * kNonceBytes) || !nonce(nodeNonce_)) return std::string();
  return std::string(kNodeGreeting) + " " + nodeNonce_ + " " + proof(secret_, "node", masterNonce_, nodeNonce_);
}

bool master_challenge::proves(std::string_view answer) const {
  return !nodeNonce_.empty() &&
         sameProof(std::string(answer), kAuthOk + proof(secret_, "master", masterNonce_, nodeNonce_));
}

std::unique_ptr<secure_channel> master_challenge::channel() const {
  return secure_channel::derive(secret_, masterNonce_, nodeNonce_, channel_side::node);
}

std::string peerText(const char* text) { return printableText(text ? text : ""); }

}  // namespace vendrax
