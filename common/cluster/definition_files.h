// The definition files a search reads beside its database (the main
// configuration, the chemistry, quantitation and taxonomy files and their
// schemas), which every cluster node keeps a copy of, and their digests: a
// master sends the digest of each with every search, and a node whose own
// copy gives another refuses to search with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sys/file_utils.h"

namespace vendrax {

class vx_datfile;
struct database_slot;

// The definition files of the node file list, as the master names them
// (relative to the installation's cgi or bin folder), in the list's order.
inline constexpr const char* kNodeDefinitionFiles[] = {
    "../config/enzymes",
    "../config/tolvex.dat",
    "../config/quantitation.xml",
    "../html/xmlns/schema/quantitation_1/quantitation_1.xsd",
    "../config/unimod.xml",
    "../config/mod_aliases",
    "../html/xmlns/schema/unimod_2/unimod_2.xsd",
    "../config/taxonomy",
    "../config/fragmentation_rules",
    "../taxonomy/usernodes.dmp",
    "../taxonomy/gencode.dmp",
};
// Of those, one a search reads only when a taxonomy rule names it as a
// nodes file, the genetic codes a nucleic-acid database's translation
// reads when its taxonomy rule names none, the taxonomy choices a search
// with a taxonomy choice reads, and the quantitation methods and their
// schema a search with a quantitation method reads.
inline constexpr const char* kUserTaxonomyNodesFile = "../taxonomy/usernodes.dmp";
inline constexpr const char* kDefaultGeneticCodesFile = "../taxonomy/gencode.dmp";
inline constexpr const char* kTaxonomyChoicesFile = "../config/taxonomy";
inline constexpr const char* kQuantitationFile = "../config/quantitation.xml";
inline constexpr const char* kQuantitationSchemaFile = "../html/xmlns/schema/quantitation_1/quantitation_1.xsd";
// The modification aliases, which every search reads: a search reads the
// file's absence as a table without aliases, as it reads an empty file.
inline constexpr const char* kModificationAliasesFile = "../config/mod_aliases";
// Whether no search runs without the file of kNodeDefinitionFiles (the main
// configuration, the enzymes, the modifications and their schema, the
// fragmentation rules); a search may lack any other file the nodes keep.
bool everySearchNeeds(std::string_view file);

// The main configuration: each computer's holds its own paths and cluster
// settings (a node keeps them when a master sends it the file, see
// node_settings.h), and the options that change results travel with the
// search; of it the digest covers the parse rules and the taxonomy rule the
// database names.
inline constexpr const char* kMainConfiguration = "../config/tolvex.dat";
inline constexpr const char* kParseRulesDefinition = "../config/tolvex.dat PARSE";
inline constexpr const char* kTaxonomyRuleDefinition = "../config/tolvex.dat TAXONOMY";
// The folder of the taxonomy files a taxonomy rule names.
inline constexpr const char* kTaxonomyFilesFolder = "../taxonomy/";
// The digest of a file that cannot be read.
inline constexpr const char* kNoDefinition = "-";

struct definition_digest {
  std::string name;
  std::string digest;  // lower-case hex, or kNoDefinition
  bool operator==(const definition_digest&) const = default;
};

// What a search reads beyond the definitions every search reads.
struct definition_reads {
  bool taxonomyChoice = false;  // it has a taxonomy choice
  bool quantitation = false;    // it has a quantitation method
};

// The digest of each definition a search of the database reads: every file
// of kNodeDefinitionFiles but the main configuration and
// kUserTaxonomyNodesFile (kDefaultGeneticCodesFile only for a nucleic-acid
// database, kTaxonomyChoicesFile only with a taxonomy choice, the
// quantitation files only with a quantitation method), by its bytes;
// kParseRulesDefinition: the database's accession, description and
// reference accession rules as the main configuration's PARSE section
// defines them; kTaxonomyRuleDefinition: the lines of the taxonomy rule
// section the database names. A search with a taxonomy choice, or of a
// nucleic-acid database, reads the tree and its genetic codes: then also
// each nodes file and genetic code file the rule names, by its bytes, as
// kTaxonomyFilesFolder and the file's name (each file once). A file a
// search does not read is not asked of the nodes, so that one the master
// lacks, or holds otherwise, never makes them refuse such a search.
std::vector<definition_digest> definitionDigests(const database_slot& half, const definition_reads& reads);
// Whether the definition is one only a taxonomy rule makes one (a nodes or
// genetic code file the rule names, not a file of kNodeDefinitionFiles):
// which names are such is the rule's, so a node judges them only once it
// holds the search's rule.
bool isTaxonomyTreeDefinition(std::string_view name);
// The one of that name (any of the above, whether or not the search reads
// the tree); nullopt for a name that is none of them.
std::optional<std::string> definitionDigest(std::string_view name, const database_slot& half);
// The bytes of a definition file as a search reads them: an absent
// kModificationAliasesFile, kDefaultGeneticCodesFile or genetic codes file
// a taxonomy rule names is empty, as a search reads its absence (so that a
// master without one sends its nodes an empty one, and they search without
// aliases, or with the standard genetic code alone, as it does); nullopt
// when the file cannot be read.
std::optional<std::string> definitionFileBytes(const std::string& path);
// The master's present file, as it is on the disk whatever the search read
// (a node's own copy is only ever replaced by it), dated as its bytes: an
// absent file whose absence a search reads as empty (as above) is empty
// and dated 0; nullopt when the file cannot be read.
std::optional<dated_bytes> presentDefinitionFile(const std::string& path);
// The digest of those bytes, or kNoDefinition when the file cannot be read.
std::string fileDigestText(const std::string& path);

// Pins (platform/pinned_files.h) the main configuration and every file of
// nodeDefinitionFiles: the search reads each once, and digests, sends and
// searches with the bytes of that read in every stage and block, whatever
// an administrator or another search writes meanwhile.
void pinDefinitionFiles(vx_datfile& config);
// The definition files every node keeps a copy of: kNodeDefinitionFiles
// and the species, nodes and genetic code files of the taxonomy rules of
// the active databases (and "../taxonomy/nodes.dmp"), each once.
std::vector<std::string> nodeDefinitionFiles(vx_datfile& datfile);
// The file whose bytes give a definition of definitionDigests (the main
// configuration for its sections).
std::string definitionFile(const std::string& name);

}  // namespace vendrax
