#include "common/cluster/sent_definitions.h"

#include <sstream>

#include "common/bridge/cluster_node.h"
#include "common/bridge/common_config.h"
#include "common/cluster/definition_files.h"
#include "common/sys/content_digest.h"
#include "platform/files.h"
#include "quorlib/config/vx_tolvexoptions.h"

namespace vendrax {

namespace {
// A record of far more files and nodes than a cluster holds is not one.
constexpr std::size_t kMaxRecordSize = std::size_t{64} << 20;

bool isDigest(const std::string& text) { return text == kNoDefinition || isHexText(text, kDigestTextLength); }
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

}  // namespace vendrax
