// The search program's plain copies of the configuration: fixed-size records
// filled from the configuration objects once the main configuration file has
// been read. One database_config per database of the Databases section, one
// taxonomy_rule_config per Taxonomy_<n> section, and the one cluster_config
// from the Cluster section completed with the cluster's nodes from the node
// list and this computer's role from "../config/iam.dat". Paths are held
// whole; other text fields are NUL-terminated in fixed rooms, and a longer
// configuration text is cut to the room less one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/bridge/cluster_node.h"
#include "common/bridge/parse_rule_config.h"
#include "quorlib/config/vx_taxonomyrules.h"

namespace vendrax {

class vx_clusterparams;
class vx_databaseoptions;
class vx_parserule_plus;

// A taxonomy rule line (from vx_parserule_plus).
struct parse_rule_plus_config {
  static constexpr int kNameRoom = 12;

  std::int32_t format = 0;  // 0 NCBI, 1 SWISSPROT, 2 PDB, 3 GI2TAXID
  parse_rule_config rule;
  std::int32_t chopFlags = 0;  // P 1, S 2, W 4
  char name[kNameRoom] = {};   // the text after RULE_

  // Empties the record (format 0, no flags, no name, no rule).
  void clear();
  void setFromParseRulePlus(const vx_parserule_plus& source);
};

// One database of the Databases section.
struct database_config {
  static constexpr int kNameRoom = 20;

  char name[kNameRoom] = {};
  std::string path;
  std::int32_t type = 0;  // 0 amino acid, 1 nucleic acid
  std::int32_t zero = 0;  // always 0
  std::int32_t memoryMapped = 0;
  std::int32_t threads = 0;  // in a cluster: the sub-cluster's node threads
  std::int32_t lockInMemory = 0;
  std::int32_t referenceFile = 0;
  std::int32_t accessionRule = 0;
  std::int32_t descriptionRule = 0;
  std::int32_t referenceAccessionRule = 0;
  std::int32_t taxonomy = 0;
  std::uint8_t blastFormat = 0;
};

void copyDatabaseOptions(database_config& target, const vx_databaseoptions& source);

// One Taxonomy_<n> section. The lists hold owned copies in list order; the
// slots after the last entry are null. The section's reader refuses entries
// beyond a list's room (10 files, 20 rules, 300 and 100 texts).
class taxonomy_rule_config {
 public:
  static constexpr int kMaxNoBreakTexts = 300;
  static constexpr int kMaxFiles = vx_taxonomyrules::kMaxFiles;
  static constexpr int kMaxRules = vx_taxonomyrules::kMaxRules;
  static constexpr int kMaxRemoves = 100;
  static constexpr int kQuickRefSearchRoom = 100;

  taxonomy_rule_config();
  taxonomy_rule_config(const taxonomy_rule_config&) = delete;
  taxonomy_rule_config& operator=(const taxonomy_rule_config&) = delete;
  virtual ~taxonomy_rule_config();

  // Frees every owned text, copy and compiled expression and sets the
  // cleared values.
  void clear();
  // Clears, then copies the section field by field (null: only clears).
  void setFromTaxonomyRules(const vx_taxonomyrules* source);

  std::int32_t enabled;
  std::int32_t errorLevel;
  std::int32_t fromRefFile;
  std::int32_t concatRefFileLines;
  char descriptionLineSep;
  std::unique_ptr<char[]> noBreakDescLineIf[kMaxNoBreakTexts + 1];
  parse_rule_config srcDatabaseRule;
  parse_rule_config doThisRuleFirst;
  parse_rule_config accFromSpeciesLine;
  std::unique_ptr<vx_taxspeciesfiles> speciesFiles[kMaxFiles];
  std::int32_t speciesFileCount;
  std::unique_ptr<vx_taxspeciesfiles> strStrFiles[kMaxFiles];
  std::int32_t strStrFileCount;
  std::unique_ptr<vx_taxnodesfiles> nodesFiles[kMaxFiles];
  std::int32_t nodesFileCount;
  std::unique_ptr<parse_rule_plus_config> rules[kMaxRules];
  std::int32_t ruleCount;
  parse_rule_plus_config defaultRule;
  parse_rule_plus_config strStrRule;
  std::unique_ptr<char[]> prefixRemoves[kMaxRemoves + 1];
  std::unique_ptr<char[]> suffixRemoves[kMaxRemoves + 1];
  char quickRefSearch[kQuickRefSearchRoom];
  std::int32_t gencodeFileCount;
  std::unique_ptr<vx_taxnodesfiles> gencodeFiles[kMaxFiles];
  std::int32_t taxId;
  std::uint8_t taxIdPresent;
  std::uint8_t standardTranslation;
};

// The cluster record of the process. Its node records start as: cpus 0,
// address "127.0.0.1", host name "localhost", port 0, operating system 1,
// the three taken-from-default flags false, no home or shared path, state,
// sub-cluster, ordinal and usable cpus 0.
struct cluster_config {
  static constexpr int kMaxNodes = 1024;
  static constexpr int kMaxSubClusters = 50;

  std::int32_t enabled;
  std::int32_t role;  // -1 the master, 0 a node, -2 not known (iam.dat)
  std::int32_t nodeCount;
  // A node's search runs nodeProcessors x threadsPerProcessor threads; a
  // worker sets nodeProcessors from its command line.
  std::int32_t nodeProcessors;
  cluster_node master;
  cluster_node nodes[kMaxNodes];
  std::int32_t ipcTimeout;  // seconds
  std::int32_t ipcLogging;
  std::string ipcLogFile;
  std::int32_t secsToWaitForNodeAtStartup;
  std::int32_t defaultNodeOS;
  std::int32_t defaultPort;
  std::string defaultNodeHomeDir;
  std::string defaultNodeHomeDirFromMaster;
  std::int32_t totalThreads;  // usable cpus of the copied nodes
  std::int32_t checkNodesAliveFreq;  // seconds
  std::string nodeScript;
  std::string nodeRebootScript;
  std::int32_t threadsPerProcessor;
  std::string nodeListFile;
  std::int32_t subClusterSetCount;
  std::int32_t threadsPerSubCluster[kMaxSubClusters];
  std::int32_t subClusterNumber;

  // The defaults of setDefaults.
  cluster_config();

  // The defaults above, then the role from iam.dat.
  void setDefaults();
  // Every field from the Cluster section, the node list file name and the
  // sub-cluster thread table reset, the role read again.
  void setFromClusterParams(const vx_clusterparams& params);
};

// A node record set to the cluster record's node defaults.
void setClusterNodeDefaults(cluster_node& node);

// True when this computer is a node of the cluster: the Cluster section on
// and iam.dat holding 0. A node takes requests that its master has checked,
// so the checks of a request (security, the address check) are left out
// only here; a role that is not known (-2) is not a node.
bool isClusterNode(const cluster_config& cluster);

// This computer's cluster role from "../config/iam.dat": -1 or 0 as the
// file holds them, -2 when the file is missing or holds another value.
void readIamDat(int& role);
// Writes the role as "%d" when it differs from the stored one.
void writeIamDat(int role);

}  // namespace vendrax
