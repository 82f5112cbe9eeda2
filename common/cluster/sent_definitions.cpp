#include "common/cluster/sent_definitions.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <sstream>

#include "common/bridge/cluster_node.h"
#include "common/bridge/common_config.h"
#include "common/cluster/definition_files.h"
#include "common/sys/content_digest.h"
#include "common/sys/file_utils.h"
#include "platform/files.h"
#include "quorlib/config/vx_tolvexoptions.h"

namespace vendrax {

namespace {
// A record of far more files and nodes than a cluster holds is not one.
constexpr std::size_t kMaxRecordSize = std::size_t{64} << 20;

bool isDigest(const std::string& text) { return text == kNoDefinition || isHexText(text, kDigestTextLength); }

// The digest the record gives the node's file; nullopt for none.
std::optional<std::string> entryOf(const sent_definitions& sent, const std::string& node, const std::string& file) {
  const auto held = sent.find(node);
  if (held == sent.end()) return std::nullopt;
  const auto entry = held->second.find(file);
  return entry == held->second.end() ? std::nullopt : std::optional<std::string>(entry->second);
}
}  // namespace

std::string sentDefinitionsFile() { return getCommonOptions().getTolvexControlFile() + ".definitions"; }

std::string sentDefinitionsNode(const cluster_node& node) {
  return std::string(node.address) + ':' + std::to_string(node.port) + '/' + node.hostName;
}

sent_definitions readSentDefinitions(const std::string& path) {
  std::string text;
  if (platform::read_whole_file(path, kMaxRecordSize, text).state != platform::file_state::readable) return {};
  sent_definitions sent;
  std::istringstream lines(text);
  // "<digest> <node> <file>": the node's name holds no blank, a file's may.
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || second == first + 1 || second + 1 == line.size() ||
        !isDigest(line.substr(0, first)))
      return {};
    sent[line.substr(first + 1, second - first - 1)][line.substr(second + 1)] = line.substr(0, first);
  }
  return sent;
}

bool writeSentDefinitions(const std::string& path, const sent_definitions& sent) {
  std::string text;
  for (const auto& [node, files] : sent)
    for (const auto& [file, digest] : files) text += digest + ' ' + node + ' ' + file + '\n';
  return platform::write_file_atomically(path, text, 0640);
}

bool recordSentDefinitions(const std::string& path, const sent_definitions_change& change) {
  const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (lock < 0) return false;
  bool written = false;
  // Not had (message 267 names the lock file): the record stays as it was,
  // and the next search sends these files again.
  if (lockFileRegion(lock, 0, 1, false) == 0) {
    sent_definitions now = readSentDefinitions(path);
    for (const std::string& node : change.away) now.erase(node);
    for (const auto& [node, files] : change.taken)
      for (const auto& [file, digest] : files) {
        if (entryOf(now, node, file) == entryOf(change.before, node, file))
          now[node][file] = digest;
        else if (const auto held = now.find(node); held != now.end())
          held->second.erase(file);
      }
    std::erase_if(now, [](const auto& node) { return node.second.empty(); });
    written = writeSentDefinitions(path, now);
  }
  ::close(lock);  // drops the lock
  return written;
}

}  // namespace vendrax
