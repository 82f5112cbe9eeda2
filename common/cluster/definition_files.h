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

namespace vendrax {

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
// The main configuration: each computer's holds its own paths and cluster
// settings, and the options that change results travel with the search; of
// it the digest covers the parse rules the database names.
inline constexpr const char* kMainConfiguration = "../config/tolvex.dat";
inline constexpr const char* kParseRulesDefinition = "../config/tolvex.dat PARSE";
// The digest of a file that cannot be read.
inline constexpr const char* kNoDefinition = "-";

struct definition_digest {
  std::string name;
  std::string digest;  // lower-case hex, or kNoDefinition
};

// The digest of each definition a search of the database reads: every file
// of kNodeDefinitionFiles but the main configuration, by its bytes, and
// kParseRulesDefinition: the database's accession, description and
// reference accession rules as the main configuration's PARSE section
// defines them.
std::vector<definition_digest> definitionDigests(const database_slot& half);
// The one of that name; nullopt for a name that is none of them.
std::optional<std::string> definitionDigest(std::string_view name, const database_slot& half);

}  // namespace vendrax
