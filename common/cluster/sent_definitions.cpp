#include "common/cluster/sent_definitions.h"

#include <fstream>
#include <sstream>

#include "common/bridge/common_config.h"
#include "common/cluster/definition_files.h"
#include "platform/files.h"
#include "quorlib/config/vx_tolvexoptions.h"

namespace vendrax {

namespace {
// A record of far more files than a node file list holds is not one.
constexpr std::streamsize kMaxRecordSize = std::streamsize{1} << 20;
constexpr std::size_t kDigestLength = 64;

bool isDigest(const std::string& text) {
  return text == kNoDefinition ||
         (text.size() == kDigestLength && text.find_first_not_of("0123456789abcdef") == std::string::npos);
}
}  // namespace

std::string sentDefinitionsFile() { return getCommonOptions().getTolvexControlFile() + ".definitions"; }

sent_definitions readSentDefinitions(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(static_cast<std::size_t>(kMaxRecordSize) + 1, '\0');
  in.read(text.data(), kMaxRecordSize + 1);
  if (in.bad() || in.gcount() > kMaxRecordSize) return {};
  text.resize(static_cast<std::size_t>(in.gcount()));
  sent_definitions sent;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || blank + 1 == line.size() || !isDigest(line.substr(0, blank))) return {};
    sent[line.substr(blank + 1)] = line.substr(0, blank);
  }
  return sent;
}

bool writeSentDefinitions(const std::string& path, const sent_definitions& sent) {
  std::string text;
  for (const auto& [file, digest] : sent) text += digest + ' ' + file + '\n';
  return platform::write_file_atomically(path, text, 0640);
}

}  // namespace vendrax
