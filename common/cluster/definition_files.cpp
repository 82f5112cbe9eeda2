#include "common/cluster/definition_files.h"

#include <cstdint>

#include "common/jobs/control_file_layout.h"
#include "common/sys/content_digest.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/config/vx_parseoptions.h"

namespace vendrax {

namespace {

std::string fileDigestText(const std::string& path) {
  const auto digest = fileDigest(path);
  return digest ? hexText(*digest) : kNoDefinition;
}

// The database's rules by number, each with its text when the PARSE
// section defines it.
std::string parseRulesDigest(const database_slot& half) {
  vx_datfile config(kMainConfiguration, 0, nullptr);
  if (!config.isOk()) return kNoDefinition;
  const vx_parseoptions& rules = *config.getParseOptions();
  std::string text;
  for (const std::int32_t number : {half.accessionRule, half.descriptionRule, half.referenceAccessionRule}) {
    text += std::to_string(number) + '\t';
    if (number >= 0 && number < rules.getMaxParseRules() && rules.getParseRule(number)->isDefined())
      text += rules.getParseRule(number)->getRuleText();
    text += '\n';
  }
  return hexText(textDigest(text));
}

}  // namespace

std::vector<definition_digest> definitionDigests(const database_slot& half) {
  std::vector<definition_digest> digests;
  for (const char* file : kNodeDefinitionFiles)
    if (std::string_view(file) != kMainConfiguration) digests.push_back({file, fileDigestText(file)});
  digests.push_back({kParseRulesDefinition, parseRulesDigest(half)});
  return digests;
}

std::optional<std::string> definitionDigest(std::string_view name, const database_slot& half) {
  if (name == kParseRulesDefinition) return parseRulesDigest(half);
  for (const char* file : kNodeDefinitionFiles)
    if (name == file && name != kMainConfiguration) return fileDigestText(file);
  return std::nullopt;
}

}  // namespace vendrax
