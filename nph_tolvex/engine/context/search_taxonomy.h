// The taxonomy data of one search: the database's taxonomy rule, the tree
// of taxonomy ids with their parents and genetic codes read from the rule's
// nodes files, the search's taxonomy choice, and the genetic codes that
// translate a nucleic-acid database. Prepared once when the search starts;
// every thread's iterator and context read it.
#pragma once

#include <memory>
#include <optional>

#include "common/bridge/engine_config.h"
#include "common/seqdb/genetic_code.h"
#include "common/seqdb/seq_iter.h"
#include "common/seqdb/taxonomy.h"

namespace vendrax {

class vx_taxonomyrules;

class search_taxonomy {
 public:
  // rules: the database's taxonomy rule section (null: none); choice: the
  // search's taxonomy choice (null: every species). The tree is read when a
  // choice is made or the database is nucleic acid. A choice that cannot be
  // applied (the tree cannot be read, or the database's entries carry no
  // taxonomy ids) is reported as message 251 and dropped: every species is
  // searched. A nucleic-acid database gets the rule's genetic codes.
  void prepare(const database_slot& database, const vx_taxonomyrules* rules, const taxonomy_choice_entry* choice,
               int jobNumber);

  // Sets the iterator's taxonomy arguments: the rule, the choice, the tree,
  // and the option to read each entry's ids when they are needed.
  void applyTo(seq_iter::open_args& args) const;

  // The codes of a nucleic-acid database; null for a protein database.
  const genetic_code_table* geneticCodes() const { return codes_.get(); }
  // The choice in force; null when every species is searched.
  const taxonomy_choice_entry* choice() const { return choice_ ? &*choice_ : nullptr; }

 private:
  // Reports message 251 for the choice and drops it.
  void dropChoice(int jobNumber);

  taxonomy_rule_config rule_;
  bool hasRule_ = false;
  taxonomy_tree tree_;
  std::optional<taxonomy_choice_entry> choice_;
  std::unique_ptr<genetic_code_table> codes_;
};

}  // namespace vendrax
