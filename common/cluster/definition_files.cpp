#include "common/cluster/definition_files.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "common/jobs/control_file_layout.h"
#include "common/seqdb/seq_db_files.h"
#include "common/sys/content_digest.h"
#include "platform/files.h"
#include "platform/pinned_files.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/config/vx_parseoptions.h"
#include "quorlib/config/vx_taxonomyrules.h"

namespace vendrax {

namespace {

// The most bytes of a definition file read whole (far beyond any).
constexpr std::size_t kMaxDefinitionFileSize = std::size_t{1} << 30;

// The database's rules by number, each with its text when the PARSE
// section defines it.
std::string parseRulesDigest(vx_datfile& config, const database_slot& half) {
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

// The taxonomy rule section the database names, as a search takes it
// (none for a number of 0 or less, or beyond the sections).
const vx_taxonomyrules* taxonomyRuleOf(vx_datfile& config, const database_slot& half) {
  const int section = half.taxonomyColumn;
  if (section <= 0 || section > config.getMaxTaxonomyRules()) return nullptr;
  return config.getTaxonomyRules(section);
}

// The section's number and its lines as read, comments and all.
std::string taxonomyRuleDigest(vx_datfile& config, const database_slot& half) {
  std::string text = std::to_string(half.taxonomyColumn) + '\n';
  if (const vx_taxonomyrules* rule = taxonomyRuleOf(config, half))
    for (int i = 0; i < rule->countProperties(); ++i)
      text += rule->getPropertyName(i) + rule->getPropertyDelimiter(i) + rule->getPropertyValue(i) + '\n';
  return hexText(textDigest(text));
}

// The nodes and genetic code files the rule names, as the tree and the
// codes are read.
std::vector<std::string> taxonomyTreeFiles(vx_datfile& config, const database_slot& half) {
  std::vector<std::string> files;
  if (const vx_taxonomyrules* rule = taxonomyRuleOf(config, half)) {
    for (int i = 0; i < rule->countNodesFiles(); ++i)
      files.push_back(kTaxonomyFilesFolder + rule->getNodesFile(i)->getFileName());
    for (int i = 0; i < rule->countGencodeFiles(); ++i)
      files.push_back(kTaxonomyFilesFolder + rule->getGencodeFile(i)->getFileName());
  }
  return files;
}

bool isPlainDefinitionFile(std::string_view name) {
  return name != kMainConfiguration &&
         std::find(std::begin(kNodeDefinitionFiles), std::end(kNodeDefinitionFiles), name) !=
             std::end(kNodeDefinitionFiles);
}

// Whether the search reads the file of kNodeDefinitionFiles.
bool searchReads(std::string_view file, const database_slot& half, const definition_reads& reads) {
  if (file == kUserTaxonomyNodesFile) return false;
  if (file == kDefaultGeneticCodesFile) return half.sequenceType == kNucleicAcid;
  if (file == kTaxonomyChoicesFile) return reads.taxonomyChoice;
  if (file == kQuantitationFile || file == kQuantitationSchemaFile) return reads.quantitation;
  return true;
}

}  // namespace

namespace {

// Whether nothing is at the path (not: whatever is there cannot be read).
// The files whose absence a search reads as an empty one lie in folders an
// installation may lack altogether (../taxonomy): a folder on the way that
// is missing from one that is there counts as absent, as it does for the
// search, which then warns that it has only the standard genetic code. A
// file the search pinned is absent when its first read found none, made
// since or not: the search reads it as that read found it.
bool isAbsent(const std::string& path) {
  const std::optional<platform::path_presence> pinned = platform::pinned_presence_in_tree(path);
  return (pinned ? *pinned : platform::presence_in_tree(path)) == platform::path_presence::absent;
}

// Whether a search reads the file's absence as it reads an empty file: the
// modification aliases (a table without aliases) and the genetic codes,
// kDefaultGeneticCodesFile or one a taxonomy rule names (the standard code
// alone; the search warns of the file it lacks). A master without such a
// file sends its nodes an empty one, so that they search as it does.
bool absenceReadsAsEmpty(const std::string& path) {
  if (path == kModificationAliasesFile || path == kDefaultGeneticCodesFile) return true;
  if (!path.starts_with(kTaxonomyFilesFolder)) return false;
  vx_datfile config(kMainConfiguration, 0, nullptr);
  if (!config.isOk()) return false;
  for (int section = 1; section <= config.getMaxTaxonomyRules(); ++section)
    if (const vx_taxonomyrules* rule = config.getTaxonomyRules(section))
      for (int i = 0; i < rule->countGencodeFiles(); ++i)
        if (path == kTaxonomyFilesFolder + rule->getGencodeFile(i)->getFileName()) return true;
  return false;
}

}  // namespace

bool everySearchNeeds(std::string_view file) {
  for (const char* needed : {kMainConfiguration, "../config/enzymes", "../config/unimod.xml",
                             "../html/xmlns/schema/unimod_2/unimod_2.xsd", "../config/fragmentation_rules"})
    if (file == needed) return true;
  return false;
}

// The bytes are read first: a file the search pinned gives those of its
// read, and its absence at that read, whether or not it is there by now.
std::optional<std::string> definitionFileBytes(const std::string& path) {
  std::string bytes;
  if (platform::read_whole_file(path, kMaxDefinitionFileSize, bytes).state == platform::file_state::readable)
    return bytes;
  if (isAbsent(path) && absenceReadsAsEmpty(path)) return std::string();
  return std::nullopt;
}

std::optional<dated_bytes> presentDefinitionFile(const std::string& path) {
  if (std::optional<dated_bytes> file = readDatedFile(path, kMaxDefinitionFileSize)) return file;
  if (isAbsent(path) && absenceReadsAsEmpty(path)) return dated_bytes{};
  return std::nullopt;
}

std::string fileDigestText(const std::string& path) {
  const std::optional<std::string> bytes = definitionFileBytes(path);
  return bytes ? hexText(textDigest(*bytes)) : kNoDefinition;
}

void pinDefinitionFiles(vx_datfile& config) {
  platform::pin_on_first_read(kMainConfiguration);
  for (const std::string& file : nodeDefinitionFiles(config)) platform::pin_on_first_read(file);
}

std::vector<definition_digest> definitionDigests(const database_slot& half, const definition_reads& reads) {
  std::vector<definition_digest> digests;
  for (const char* file : kNodeDefinitionFiles)
    if (isPlainDefinitionFile(file) && searchReads(file, half, reads)) digests.push_back({file, fileDigestText(file)});
  vx_datfile config(kMainConfiguration, 0, nullptr);
  if (!config.isOk()) {
    digests.push_back({kParseRulesDefinition, kNoDefinition});
    digests.push_back({kTaxonomyRuleDefinition, kNoDefinition});
    return digests;
  }
  digests.push_back({kParseRulesDefinition, parseRulesDigest(config, half)});
  digests.push_back({kTaxonomyRuleDefinition, taxonomyRuleDigest(config, half)});
  if (reads.taxonomyChoice || half.sequenceType == kNucleicAcid)
    for (const std::string& file : taxonomyTreeFiles(config, half))
      if (std::none_of(digests.begin(), digests.end(), [&](const definition_digest& d) { return d.name == file; }))
        digests.push_back({file, fileDigestText(file)});
  return digests;
}

bool isTaxonomyTreeDefinition(std::string_view name) {
  return name.starts_with(kTaxonomyFilesFolder) && !isPlainDefinitionFile(name);
}

std::optional<std::string> definitionDigest(std::string_view name, const database_slot& half) {
  if (isPlainDefinitionFile(name)) return fileDigestText(std::string(name));
  vx_datfile config(kMainConfiguration, 0, nullptr);
  const bool read = config.isOk();
  if (name == kParseRulesDefinition) return read ? parseRulesDigest(config, half) : kNoDefinition;
  if (name == kTaxonomyRuleDefinition) return read ? taxonomyRuleDigest(config, half) : kNoDefinition;
  if (!read) return std::nullopt;
  const std::vector<std::string> files = taxonomyTreeFiles(config, half);
  if (std::find(files.begin(), files.end(), name) != files.end()) return fileDigestText(std::string(name));
  return std::nullopt;
}

std::vector<std::string> nodeDefinitionFiles(vx_datfile& datfile) {
  std::vector<std::string> files(std::begin(kNodeDefinitionFiles), std::end(kNodeDefinitionFiles));
  std::set<std::string> taxonomy = {std::string(kTaxonomyFilesFolder) + "nodes.dmp"};
  const vx_databases& databases = *datfile.getDatabases();
  for (int i = 0; i < databases.countDatabases(); ++i) {
    const vx_databaseoptions& db = *databases.getDatabase(i);
    const int n = db.getTaxonomyRule();
    if (!db.isActive() || n < 0 || n > datfile.getMaxTaxonomyRules()) continue;
    const vx_taxonomyrules* rules = datfile.getTaxonomyRules(n);
    if (!rules) continue;
    for (int f = 0; f < rules->countSpeciesFiles(); ++f)
      taxonomy.insert(kTaxonomyFilesFolder + rules->getSpeciesFile(f)->getFileName());
    for (int f = 0; f < rules->countNodesFiles(); ++f)
      taxonomy.insert(kTaxonomyFilesFolder + rules->getNodesFile(f)->getFileName());
    for (int f = 0; f < rules->countGencodeFiles(); ++f)
      taxonomy.insert(kTaxonomyFilesFolder + rules->getGencodeFile(f)->getFileName());
  }
  for (const std::string& path : taxonomy)
    if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
  return files;
}

std::string definitionFile(const std::string& name) {
  return name == kParseRulesDefinition || name == kTaxonomyRuleDefinition ? std::string(kMainConfiguration) : name;
}

}  // namespace vendrax
