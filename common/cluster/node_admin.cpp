#include "common/cluster/node_admin.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "common/cluster/definition_files.h"
#include "common/cluster/m_socket.h"
#include "common/cluster/node_auth.h"
#include "common/cluster/node_fanout.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/content_digest.h"
#include "common/sys/file_utils.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "quorlib/config/vx_datfile.h"

namespace vendrax {

namespace {

// Bytes of one transfer piece: a whole number of socket chunks.
constexpr std::int64_t kPieceBytes = 1 << 20;
// Bounds on what a node may answer.
constexpr std::int64_t kMaxRemoteLength = std::int64_t{1} << 50;
constexpr std::int64_t kMaxRemoteDate = std::int64_t{1} << 40;


// The node as a message names it: its name and where it listens.
std::string nodeNamed(const cluster_node& node) {
  const std::string where = std::string(node.address[0] ? node.address : node.hostName) + ":" + std::to_string(node.port);
  return node.hostName[0] && std::strcmp(node.hostName, node.address) != 0 ? std::string(node.hostName) + " (" + where + ")"
                                                                         : where;
}

// One authenticated connection to a node; closed when it goes. A node that
// does not take part (its port refuses, it is not reached, it fails the
// handshake) is named with what it did (547); one that turns the
// connection away, with its words (543). A connection that could not be
// made is named only when reportConnect is set.
class node_connection {
 public:
  node_connection(const cluster_config& cluster, const cluster_node& node, int job, bool reportConnect,
                  const char* command)
      : node_(node), command_(command) {
    socketInit(s_, job, cluster.ipcLogging, 0, 0, 0);
    s_.timeoutMs = std::max(1, cluster.ipcTimeout) * 1000;
    if (!socketConnect(s_, false, node.address, node.hostName, static_cast<unsigned>(node.port))) {
      if (reportConnect) notAsked(connectFailureText(s_));
      return;
    }
    std::string secret, problem;
    if (!loadClusterSecret(getClusterSecretFile(), secret, problem)) {
      error_reporter::report(ERR_INVALID_IPC_RESPONSE, job,
                             ("no cluster secret: " + problem).c_str(), command);
      return;
    }
    handshake_failure failure;
    if (!authenticateNode(s_, secret, &failure)) {
      if (failure.turnedAway)
        error_reporter::report(ERR_CLUSTER_NODE_TURNED_AWAY, job, nodeDisplayName(node).c_str(), command,
                               failure.what.c_str());
      else
        notAsked(failure.what);
      return;
    }
    open_ = true;
  }
  ~node_connection() {
    if (socketChannelRejected(s_)) notAsked("a message from it failed authentication");
    if (s_.connected) socketClose(s_, __LINE__, __FILE__);
  }
  node_connection(const node_connection&) = delete;
  node_connection& operator=(const node_connection&) = delete;

  bool isOpen() const { return open_; }
  // Whether the node answered the last exchange, rightly or wrongly: a
  // connection that gave no answer (the node silent until the time-out, or
  // gone) is not asked anything more.
  bool answered() const { return answered_; }
  m_socket& socket() { return s_; }

  // Sends the command and reads the reply; false when no reply came or it
  // does not begin with the greeting (215).
  // With goodbyeToo, "GOODBYE" goes right after the command, before its
  // reply is read (goodbyeReply then reads its own), so that a node slow to
  // answer costs its delay once for both.
  bool exchange(const char* command, char reply[kNodeReplySize], bool goodbyeToo = false) {
    reply[0] = '\0';
    if (!socketWriteString(s_, command, __LINE__, __FILE__)) return false;
    if (goodbyeToo && !socketWriteString(s_, "GOODBYE", __LINE__, __FILE__)) return false;
    if (socketReadString(s_, reply, kNodeReplySize, __LINE__, __FILE__) <= 0) return false;
    answered_ = true;
    if (std::strncmp(reply, kNodeGreeting, kNodeGreetingLength) != 0) {
      error_reporter::report(ERR_INVALID_IPC_RESPONSE, s_.job, peerText(reply).c_str(),
                             command);
      return false;
    }
    return true;
  }

  // Sends every command at once, then reads their replies in turn, so
  // that a node slow to answer costs its delay once, not once a command;
  // value takes each reply's value (after the greeting) into values. False
  // when a reply did not come or value refused it (215).
  bool askAll(const std::vector<std::string>& commands, std::vector<std::string>& values,
              bool (*value)(const char* reply, std::string& taken), bool goodbyeToo = false) {
    values.assign(commands.size(), std::string());
    for (const std::string& command : commands)
      if (!socketWriteString(s_, command.c_str(), __LINE__, __FILE__)) return false;
    if (goodbyeToo && !socketWriteString(s_, "GOODBYE", __LINE__, __FILE__)) return false;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      char reply[kNodeReplySize] = {};
      if (socketReadString(s_, reply, kNodeReplySize, __LINE__, __FILE__) <= 0) return false;
      answered_ = true;
      if (!value(reply, values[i])) {
        error_reporter::report(ERR_INVALID_IPC_RESPONSE, s_.job, peerText(reply).c_str(), commands[i].c_str());
        return false;
      }
    }
    return true;
  }

  // "GOODBYE": the reply must be exactly the greeting.
  bool goodbye(const char* command) {
    return socketWriteString(s_, "GOODBYE", __LINE__, __FILE__) && goodbyeReply(command);
  }
  bool goodbyeReply(const char* command) {
    char reply[kNodeReplySize] = {};
    int got = socketReadString(s_, reply, sizeof reply, __LINE__, __FILE__);
    if (got <= 0) return false;
    if (got != kNodeGreetingLength + 1 || std::strcmp(reply, kNodeGreeting) != 0) {
      error_reporter::report(ERR_INVALID_IPC_RESPONSE, s_.job, peerText(reply).c_str(),
                             command);
      return false;
    }
    return true;
  }

 private:
  void notAsked(const std::string& what) const {
    error_reporter::report(ERR_CLUSTER_NODE_NOT_ASKED, s_.job, nodeNamed(node_).c_str(), command_.c_str(),
                           what.c_str());
  }

  m_socket s_;
  const cluster_node& node_;
  std::string command_;
  bool open_ = false;
  bool answered_ = false;
};

bool commandExchange(const cluster_config& cluster, const cluster_node& node, int job, const char* command,
                     char reply[kNodeReplySize], bool reportConnect) {
  reply[0] = '\0';
  node_connection c(cluster, node, job, reportConnect, command);
  if (!c.isOpen()) return false;
  bool ok = c.exchange(command, reply, true);
  // "GOODBYE" went with the command; its reply is never waited for on a
  // connection that gave no reply at all.
  if (!c.answered()) return false;
  char kept[kNodeReplySize];
  std::memcpy(kept, reply, kNodeReplySize);
  ok = c.goodbyeReply(command) && ok;
  std::memcpy(reply, kept, kNodeReplySize);
  return ok;
}

// The value after the greeting and its separator, as a bounded number.
// Lengths may come as "%lf": a fraction of decimal digits is dropped.
bool replyNumber(const char* reply, std::int64_t maximum, std::int64_t& value) {
  if (std::strlen(reply) <= static_cast<std::size_t>(kNodeGreetingLength) + 1) return false;
  std::string_view text = reply + kNodeGreetingLength + 1;
  const std::size_t point = text.find('.');
  if (point != std::string_view::npos) {
    std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos) return false;
    text = text.substr(0, point);
  }
  auto number = parsePeerNumber(text, 0, maximum);
  if (!number) return false;
  value = *number;
  return true;
}

}  // namespace

const char* nodeOsName(const cluster_node& node) { return nodelist::getOsName(node.osIndex); }

bool isWindowsNode(const cluster_node& node) { return std::strcmp(nodeOsName(node), "Windows_NT") == 0; }

std::optional<std::int64_t> parsePeerNumber(std::string_view text, std::int64_t minimum, std::int64_t maximum) {
  std::string_view digits = text;
  if (minimum < 0 && !digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < minimum || value > maximum)
    return std::nullopt;
  return value;
}

std::string nodeDisplayName(const cluster_node& node) {
  return node.hostName[0] ? std::string(node.hostName) : std::string(node.address);
}

bool isValidNodeName(const std::string& name) {
  if (name.empty() || name.size() > 253 || name[0] == '-' || name[0] == '.') return false;
  return name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
         std::string::npos;
}

bool sendNodeCommand(const cluster_config& cluster, const cluster_node& node, int job, const char* command,
                     char reply[kNodeReplySize]) {
  return commandExchange(cluster, node, job, command, reply, true);
}

int sendCommandToAllNodes(const cluster_config& cluster, int job, const char* command) {
  const std::vector<bool> answers = askEveryNodeAtOnce(cluster.nodeCount, [&](int i) {
    char reply[kNodeReplySize];
    return sendNodeCommand(cluster, cluster.nodes[i], job, command, reply);
  });
  return static_cast<int>(std::count(answers.begin(), answers.end(), true));
}

bool isNodeThere(const cluster_config& cluster, const cluster_node& node, int job, bool reportAbsence) {
  char reply[kNodeReplySize];
  return commandExchange(cluster, node, job, "ARE_YOU_THERE", reply, reportAbsence);
}

bool areAllNodesThere(const cluster_config& cluster, int job) {
  const std::vector<bool> answers =
      askEveryNodeAtOnce(cluster.nodeCount, [&](int i) { return isNodeThere(cluster, cluster.nodes[i], job); });
  return std::find(answers.begin(), answers.end(), false) == answers.end();
}

bool areAllNodesInitialised(const cluster_config& cluster, int job) {
  const std::vector<bool> answers = askEveryNodeAtOnce(cluster.nodeCount, [&](int i) {
    char reply[kNodeReplySize];
    return sendNodeCommand(cluster, cluster.nodes[i], job, "IS_NODE_INITIALISED", reply);
  });
  for (int i = 0; i < cluster.nodeCount; ++i)
    if (!answers[static_cast<std::size_t>(i)])
      error_reporter::report(ERR_CLUSTER_NODE_NOT_INITIALISED, job, nodeDisplayName(cluster.nodes[i]).c_str());
  return std::find(answers.begin(), answers.end(), false) == answers.end();
}

void shutdownAllNodes(const cluster_config& cluster) { sendCommandToAllNodes(cluster, kNodeAdminJob, "SHUTDOWN_NODE"); }

bool getRemoteFileDate(const cluster_config& cluster, const cluster_node& node, int job, const std::string& path,
                       std::time_t& date) {
  char reply[kNodeReplySize];
  std::int64_t value = 0;
  if (!sendNodeCommand(cluster, node, job, ("GETFILEDATE " + path).c_str(), reply) ||
      !replyNumber(reply, kMaxRemoteDate, value))
    return false;
  date = static_cast<std::time_t>(value);
  return true;
}

bool getRemoteFileLength(const cluster_config& cluster, const cluster_node& node, int job,
                         const std::string& path, std::int64_t& length) {
  char reply[kNodeReplySize];
  return sendNodeCommand(cluster, node, job, ("GETFILELENGTH " + path).c_str(), reply) &&
         replyNumber(reply, kMaxRemoteLength, length);
}

namespace {

// Sends a file over an open connection ("SEND_FILE_START", the bytes,
// "SEND_FILE_END"); the connection stays open.
bool sendFileOver(node_connection& c, const cluster_node& node, int job, const std::string& remoteName,
                  const void* data, std::int64_t length, std::time_t date, std::string& nodeError,
                  std::atomic<std::int64_t>* sentBytes) {
  nodeError.clear();
  const std::string start =
      "SEND_FILE_START " + remoteName + " " + std::to_string(length) + " " + std::to_string(date);
  char reply[kNodeReplySize];
  if (!c.exchange(start.c_str(), reply)) return false;
  const char* bytes = static_cast<const char*>(data);
  std::string refused;
  // The node's refusal of a piece (417 with its text); false in every case.
  auto failed = [&] {
    if (!refused.empty()) {
      nodeError = peerText(refused.c_str());
      error_reporter::report(ERR_CLUSTER_NODE_RETURNED, job, nodeDisplayName(node).c_str(), nodeError.c_str());
    }
    return false;
  };
  for (std::int64_t done = 0; done < length;) {
    const int piece = static_cast<int>(std::min(kPieceBytes, length - done));
    if (socketWriteLargeBlock(c.socket(), bytes + done, piece, refused, __LINE__, __FILE__) != piece) return failed();
    done += piece;
    if (sentBytes) *sentBytes = done;
  }
  if (!socketSettleBlocks(c.socket(), refused, __LINE__, __FILE__)) return failed();
  if (!socketWriteString(c.socket(), "SEND_FILE_END", __LINE__, __FILE__)) return false;
  if (socketReadString(c.socket(), reply, kNodeReplySize, __LINE__, __FILE__) <= 0) return false;
  if (std::strncmp(reply, "Error", 5) == 0) {
    nodeError = peerText(reply);
    error_reporter::report(ERR_CLUSTER_NODE_RETURNED, job, nodeDisplayName(node).c_str(),
                           nodeError.c_str());
    return false;
  }
  if (std::strncmp(reply, kNodeGreeting, kNodeGreetingLength) != 0) {
    error_reporter::report(ERR_INVALID_IPC_RESPONSE, job, peerText(reply).c_str(),
                           "SEND_FILE_END");
    return false;
  }
  return true;
}

void reportFileSent(bool sent, int job, const std::string& remoteName, const cluster_node& node) {
  error_reporter::report(sent ? ERR_REMOTE_FILE_UPDATED : ERR_REMOTE_FILE_NOT_UPDATED, job, remoteName.c_str(),
                         nodeDisplayName(node).c_str());
}

}  // namespace

bool sendFileToNode(const cluster_config& cluster, const cluster_node& node, int job, const std::string& remoteName,
                    const void* data, std::int64_t length, std::time_t date, std::string& nodeError,
                    std::atomic<std::int64_t>* sentBytes) {
  nodeError.clear();
  const std::string start = "SEND_FILE_START " + remoteName;
  node_connection c(cluster, node, job, true, start.c_str());
  return c.isOpen() && sendFileOver(c, node, job, remoteName, data, length, date, nodeError, sentBytes) &&
         c.goodbye(start.c_str());
}

bool sendFileToNodeReported(const cluster_config& cluster, const cluster_node& node, int job,
                            const std::string& remoteName, const void* data, std::int64_t length, std::time_t date,
                            std::string& nodeError, std::atomic<std::int64_t>* sentBytes) {
  const bool ok = sendFileToNode(cluster, node, job, remoteName, data, length, date, nodeError, sentBytes);
  reportFileSent(ok, job, remoteName, node);
  return ok;
}

namespace {

// A node's whole replication may take this many IPC time-outs (the
// connection and its handshake, the questions, the closing), and the time
// the bytes it is sent take at the socket layer's floor rate: a slow node
// costs that once, whatever the number of files.
constexpr int kReplicationTimeouts = 3;

// What one node's replication did: whether the node answered (proved the
// secret), and each copy it holds of the master's files with its digest.
struct node_replication {
  bool answered = false;
  std::vector<std::pair<std::string, std::string>> held;
};

// The node's answer to "GETFILEDIGEST": the greeting, a blank and a digest
// or kNoDefinition.
bool replyDigest(const char* reply, std::string& digest) {
  if (std::strlen(reply) <= static_cast<std::size_t>(kNodeGreetingLength) + 1 || reply[kNodeGreetingLength] != ' ')
    return false;
  digest = reply + kNodeGreetingLength + 1;
  return digest == kNoDefinition || isHexText(digest, kDigestTextLength);
}

// How many times a sender sends again a file that changed while it went.
constexpr int kResendsOfAChangedFile = 3;

// Sends the node the master's present file as remoteName, and again for as
// long as the file the master holds once the node took it (readPresent) is
// not the one sent, a few times at most: a sender that read the file just
// before an edit never leaves the node holding the older copy after
// another sender delivered the edit, whichever lands last. The digest
// (lower-case hex) of the bytes the node took last; nullopt when a send
// failed.
std::optional<std::string> sendPresentFile(node_connection& c, const cluster_node& node, int job,
                                           const std::string& remoteName, dated_bytes file,
                                           const std::function<std::optional<dated_bytes>()>& readPresent) {
  std::string digest = hexText(textDigest(file.bytes));
  for (int resend = 0;; ++resend) {
    std::string nodeError;
    if (!sendFileOver(c, node, job, remoteName, file.bytes.data(), static_cast<std::int64_t>(file.bytes.size()),
                      file.date, nodeError, nullptr))
      return std::nullopt;
    std::optional<dated_bytes> now = resend < kResendsOfAChangedFile ? readPresent() : std::nullopt;
    if (!now) return digest;
    std::string nowDigest = hexText(textDigest(now->bytes));
    if (nowDigest == digest) return digest;
    file = std::move(*now);
    digest = std::move(nowDigest);
  }
}

// Brings one node's copies up to date over one connection, under one
// deadline: every digest is asked at once, and a copy goes where the node's
// bytes are not the master's present file's, dated as the bytes sent. A
// node that fails an exchange (no answer in time, a wrong one, a file it
// did not take) is named and asked nothing more.
node_replication replicateToNode(const std::vector<std::string>& list, const cluster_config& cluster, int i, int job,
                                 std::time_t* lastCrash) {
  node_replication outcome;
  const cluster_node& node = cluster.nodes[i];
  using clock = std::chrono::steady_clock;
  const std::int64_t timeoutMs = std::int64_t{std::max(1, cluster.ipcTimeout)} * 1000;
  clock::time_point deadline = clock::now() + std::chrono::milliseconds(kReplicationTimeouts * timeoutMs);
  // Each step may use what is left of the deadline; false once none is.
  const auto inTime = [&](node_connection& c) {
    const std::int64_t left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    c.socket().timeoutMs = static_cast<int>(std::clamp<std::int64_t>(left, 1, timeoutMs * kReplicationTimeouts));
    return left > 0;
  };
  // The digests are asked on a connection of their own, "GOODBYE" with
  // them; what is to be sent goes on a second one.
  std::vector<std::string> digests;
  std::string failedAt;
  {
    node_connection asked(cluster, node, job, true, "GETFILEDIGEST");
    if (!asked.isOpen()) return outcome;
    outcome.answered = true;
    std::vector<std::string> questions;
    for (const std::string& path : list) questions.push_back("GETFILEDIGEST " + path);
    if (!inTime(asked) || !asked.askAll(questions, digests, replyDigest, true) ||
        !asked.goodbyeReply("GETFILEDIGEST"))
      failedAt = "GETFILEDIGEST";
  }
  std::unique_ptr<node_connection> connection;
  // The second connection, once something is to go on it; false when it
  // cannot be made in time.
  const auto second = [&]() -> node_connection* {
    if (!connection) connection = std::make_unique<node_connection>(cluster, node, job, true, "SEND_FILE_START");
    return connection->isOpen() && inTime(*connection) ? connection.get() : nullptr;
  };
  for (std::size_t e = 0; e < list.size() && failedAt.empty(); ++e) {
    const std::string& path = list[e];
    const std::string& remote = digests[e];
    // A file the master lacks stays as the node holds it: a missing file
    // no search runs without is an error; any other (the taxonomy, aliases
    // and quantitation files a search may lack) is not looked for.
    const std::optional<dated_bytes> present = readDatedFile(path, kMaxProductFileSize);
    if (!present) {
      if (!fileExists(path.c_str())) {
        if (everySearchNeeds(path)) error_reporter::report(ERR_CLUS_BINARY_MISSING, job, path.c_str());
      } else {
        error_reporter::report(ERR_READING_FILE_1, job, errno, path.c_str());
      }
      continue;
    }
    std::optional<std::string> digest = hexText(textDigest(present->bytes));
    if (*digest != remote) {
      deadline += std::chrono::milliseconds(static_cast<std::int64_t>(present->bytes.size()) * 1000 /
                                            kSocketFloorBytesPerSecond);
      node_connection* c = second();
      digest = c == nullptr ? std::nullopt : sendPresentFile(*c, node, job, path, *present, [&] {
        return readDatedFile(path, kMaxProductFileSize);
      });
      reportFileSent(digest.has_value(), job, path, node);
      if (!digest) {
        failedAt = path;
        break;
      }
    }
    outcome.held.emplace_back(path, *digest);
  }
  if (failedAt.empty() && isWindowsNode(node)) {
    char reply[kNodeReplySize];
    std::int64_t crash = 0;
    node_connection* c = second();
    if (c != nullptr && c->exchange("GETFILEDATE ../logs/drwtsn32.log", reply) &&
        replyNumber(reply, kMaxRemoteDate, crash) && lastCrash && crash > lastCrash[i]) {
      const std::time_t when = static_cast<std::time_t>(crash);
      char text[64] = {};
      ctime_r(&when, text);
      text[24] = '\0';
      error_reporter::report(ERR_DR_WATSON, job, text, nodeDisplayName(node).c_str());
      lastCrash[i] = when;
    }
  }
  if (failedAt.empty() && connection && !(connection->isOpen() && inTime(*connection) &&
                                          connection->goodbye("SEND_FILE_START")))
    failedAt = "GOODBYE";
  if (!failedAt.empty())
    error_reporter::report(ERR_NODE_PASSED_OVER_IN_REPLICATION, job, nodeDisplayName(node).c_str(),
                           failedAt.c_str());
  return outcome;
}

}  // namespace

std::vector<std::string> sendFilesToNode(const cluster_config& cluster, const cluster_node& node, int job,
                                         std::span<const node_file_copy> files,
                                         const present_file_reader& readPresent) {
  std::vector<std::string> taken;
  if (files.empty()) return taken;
  const std::string first = "SEND_FILE_START " + files.front().remoteName;
  node_connection c(cluster, node, job, true, first.c_str());
  for (const node_file_copy& copy : files) {
    std::optional<std::string> digest;
    if (c.isOpen())
      digest = sendPresentFile(c, node, job, copy.remoteName, *copy.file,
                               [&] { return readPresent(copy.remoteName); });
    if (!digest) return taken;
    taken.push_back(std::move(*digest));
  }
  // The copies are the node's once taken, whatever its farewell.
  c.goodbye(first.c_str());
  return taken;
}

std::vector<int> replicateFilesToNodes(vx_datfile& datfile, const cluster_config& cluster, int job,
                                       std::time_t* lastCrash, const node_copy_held& held) {
  std::vector<int> there;
  if (!cluster.enabled) return there;
  // The definition files alone: a node's programs are its own, and its
  // service takes none from a master.
  const std::vector<std::string> list = nodeDefinitionFiles(datfile);
  // Every node at once: slow or silent nodes cost their time together.
  std::vector<node_replication> outcomes(static_cast<std::size_t>(cluster.nodeCount));
  askEveryNodeAtOnce(cluster.nodeCount, [&](int i) {
    const auto place = static_cast<std::size_t>(i);
    outcomes[place] = replicateToNode(list, cluster, i, job, lastCrash);
    return outcomes[place].answered;
  });
  for (int i = 0; i < cluster.nodeCount; ++i) {
    const node_replication& outcome = outcomes[static_cast<std::size_t>(i)];
    if (!outcome.answered) continue;
    there.push_back(i);
    if (held)
      for (const auto& [path, digest] : outcome.held) held(i, path, digest);
  }
  return there;
}

}  // namespace vendrax
