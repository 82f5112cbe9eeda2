// Taxonomy filtering of database entries.
//
// A search may be limited to a taxonomy picked from the choice file
// "../config/taxonomy": each choice includes some taxonomy ids and excludes
// others. taxonomy_tree, read from NCBI "nodes.dmp" files, gives every id's
// parent and genetic code, so that an entry passes when its id lies under an
// included id and under no excluded one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vendrax {

class taxonomy_rule_config;

// One choice of the choice file: its title and id lists.
struct taxonomy_choice_entry {
  static constexpr int kTitleRoom = 128;  // at most 127 characters
  static constexpr int kMaxIds = 20;

  char title[kTitleRoom];
  std::int32_t include[kMaxIds];
  std::int32_t exclude[kMaxIds];
  std::int32_t includeCount;
  std::int32_t excludeCount;
};

// The search program's copy of the choice file. Entry n is the one before
// the (n + 1)-th "*" (or "end") line; count is the number of those lines read (at most
// kMaxEntries). An entry's fields are set once its title line has been read
// and zero before.
struct taxonomy_choice {
  static constexpr int kMaxEntries = 256;

  std::int32_t count;
  taxonomy_choice_entry entries[kMaxEntries];
};

constexpr const char* kTaxonomyChoiceFile = "../config/taxonomy";
constexpr const char* kTaxonomyFolder = "../taxonomy/";

// Reads the choice file into choice (emptied first; a file that cannot be
// opened leaves no entries). With skipLeadingMarks, the characters
// " \t>-_|." at the start of a title are left out. A title, an id or an
// entry beyond the record's room is reported (messages 245 and 258) and left
// out. 0 when the file was read, else the system's error number of its
// opening (ENOENT for a missing file), so that a caller can tell a file
// without choices from one it could not read.
int loadTaxonomyFile(taxonomy_choice& choice, bool skipLeadingMarks, const char* path = kTaxonomyChoiceFile);
// The entries of "../config/taxonomy", titles without their leading marks.
std::unique_ptr<taxonomy_choice> loadTaxonomyFile();

// One row of the tree: the parent id and the genetic code id.
struct taxonomy_node {
  std::int32_t parent;
  std::int32_t geneticCode;
};

class taxonomy_tree {
 public:
  // Reads the nodes files (folder + each name) in order into the table and
  // returns it; null when a file was missing (message 246) or held a line
  // that could not be read (message 245). The texts of those messages are
  // appended to errorTexts, each with a line end. A node given two parents
  // by different lines is reported (250) and takes the later one. Rows get
  // the standard genetic code of the line, or the mitochondrial one when
  // standardTranslation is false; 0 or less becomes 1.
  const taxonomy_node* load(int jobNumber, const std::vector<std::string>& nodesFiles,
                            bool standardTranslation, std::string& errorTexts,
                            const std::string& folder = kTaxonomyFolder);
  // The same with the nodes files and the translation flag of a taxonomy
  // rule (null: no files, so an empty table).
  const taxonomy_node* load(int jobNumber, const taxonomy_rule_config* rule, std::string& errorTexts,
                            const std::string& folder = kTaxonomyFolder);

  // The table indexed by id 0 to size(); ids never seen have parent 0 and
  // genetic code 1. Null before a successful load.
  const taxonomy_node* table() const { return loaded_ ? nodes_.data() : nullptr; }
  std::int32_t size() const { return size_; }

 private:
  // Grows the table in steps s -> (s + 10) * 1.5 until size() reaches id.
  void grow(std::int32_t id);

  std::vector<taxonomy_node> nodes_;
  std::int32_t size_ = 0;
  bool loaded_ = false;
};

// True when the id lies under an include id of the choice and no exclude id
// lies on its way to the root. Ids 0 and 1, a null choice or table, and ids
// above size pass. The walk ends at 1, at an id of 0 or less or above size,
// and on a cycle.
bool taxonomyPasses(std::int32_t id, const taxonomy_choice_entry* choice,
                    const taxonomy_node* table, std::int32_t size);

}  // namespace vendrax
