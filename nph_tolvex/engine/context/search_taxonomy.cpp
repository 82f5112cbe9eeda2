/*
 * Settles the search's taxonomy once in prepare, dropping a choice the database or the tree cannot
 * serve, and then lends the outcome to iterators through applyTo.
 */
#include "nph_tolvex/engine/context/search_taxonomy.h"

#include <string>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"

namespace vendrax {

void search_taxonomy::prepare(const database_slot& database, const vx_taxonomyrules* rules,
                              const taxonomy_choice_entry* choice, int jobNumber) {
  rule_.setFromTaxonomyRules(rules);
  hasRule_ = rules != nullptr;
  const taxonomy_rule_config* rule = hasRule_ ? &rule_ : nullptr;
  const bool nucleicAcid = database.sequenceType == 1;
  tree_ = taxonomy_tree{};
  choice_.reset();
  if (choice != nullptr) choice_ = *choice;
  codes_.reset();

  if (choice_ || nucleicAcid) {
    // The load reports what it could not read; the texts serve the
    // database preparation, which lists them in its own error file.
    std::string errorTexts;
    // A failed load costs the search its choice; without a choice a nucleic-acid search goes on to
    // load its codes.
    if (tree_.load(jobNumber, rule, errorTexts) == nullptr && choice_) dropChoice(jobNumber);
  }
  if (choice_ && !databaseHoldsTaxonomy(&database, rule)) dropChoice(jobNumber);
  if (nucleicAcid) {
    codes_ = std::make_unique<genetic_code_table>();
    codes_->load(rule);
  }
}

void search_taxonomy::dropChoice(int jobNumber) {
  // Reported before the reset, since the message takes its title from the choice.
  error_reporter::report(ERR_NO_TAXONOMY_FOR_THIS_DB, jobNumber, choice_->title);
  choice_.reset();
}

// The arguments receive pointers into this object, so it must outlive their use and not be
// prepared again meanwhile.
void search_taxonomy::applyTo(seq_iter::open_args& args) const {
  if (choice_ || codes_) args.options |= kIterReadTaxonomy;
  args.taxonomyRule = hasRule_ ? &rule_ : nullptr;
  args.taxonomyFilter = choice();
  args.taxonomyName = choice_ ? choice_->title : nullptr;
  args.taxonomyTable = tree_.table();
  args.taxonomySize = tree_.size();
}

}  // namespace vendrax
