// Finding the taxonomy ids of FASTA entries while a database is compressed:
// species names dictionaries read from the taxonomy rule's species files,
// and the rule's expressions applied to each title line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vendrax {

class taxonomy_rule_config;
struct parse_rule_plus_config;

// Species names of one file format, sorted by name for exact lookups.
struct species_dictionary {
  std::vector<std::pair<std::string, std::int32_t>> names;
  std::vector<std::pair<std::uint64_t, std::int32_t>> gis;  // GI-to-taxonomy pairs

  void sort();
  // The id of the name, or 0.
  std::int32_t find(const std::string& name) const;
  std::int32_t findGi(std::uint64_t gi) const;
};

class entry_taxonomy {
 public:
  explicit entry_taxonomy(const taxonomy_rule_config& rule) : rule_(rule) {}

  // Reads the rule's species and strstr files from folder into one
  // dictionary per format. A missing file is message 246, a name line of an
  // unknown class message 248 (first two per file); their texts are added
  // to errorTexts. False when a species file was missing.
  bool load(const std::string& folder, int jobNumber, std::vector<std::string>& errorTexts);

  // The taxonomy ids of an entry, one per accession place where found
  // (places without an id are left out). searched receives the text that
  // was looked up last, for the list of entries without a match.
  std::vector<std::int32_t> find(const std::string& title, const std::vector<std::string>& accessions,
                                 std::string& searched) const;

 private:
  std::int32_t lookUpSpecies(const parse_rule_plus_config& rule, std::string species) const;
  std::int32_t searchInside(const std::string& text) const;
  std::vector<std::string> splitParts(const std::string& text) const;

  const taxonomy_rule_config& rule_;
  species_dictionary dictionaries_[4];  // by format: NCBI, SWISSPROT, PDB, GI2TAXID
  species_dictionary strStr_[4];
};

}  // namespace vendrax
