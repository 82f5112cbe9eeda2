// A compressed database for the engine's context and matching tests: a
// FASTA file (the shared yeast proteins or a text written by the test)
// compressed as the database preparation does, with the iterator arguments
// that walk it alone.
#pragma once

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/seqdb/accession_rules.h"
#include "common/seqdb/seq_iter.h"
#include "tests/common/seq_test_support.h"
#include "tests/support/temp_folder.h"

namespace vendrax::test {

class compressed_database {
 public:
  compressed_database() {
    std::strcpy(rule_.text, ">\\([^ ]*\\)");
    compileParseRule(rule_);
  }

  // Compresses a copy of the FASTA file; false when it is missing.
  bool prepare(const std::string& fasta, int type = 0) {
    if (fasta.empty() || !std::ifstream(fasta).good()) return false;
    const std::string copy = folder_.file("db.fasta");
    std::ifstream in(fasta, std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
    half_ = seq_test::makeHalf("DB", copy, folder_.path(), type);
    seq_test::compressHalf(*half_, rule_);
    return half_->entryCount > 0;
  }
  bool prepareText(const std::string& text, int type = 0) {
    return prepare(folder_.write("text.fasta", text), type);
  }

  seq_iter::open_args args(bool decoys = false) {
    seq_iter::open_args a;
    a.half = half_.get();
    a.options = kIterReadResidues | kIterFrameLengths | kIterReadAccessions | kIterReadTitle;
    a.useCounter = true;
    a.counter = &counter_;
    a.decoys = decoys;
    counter_ = -1;
    return a;
  }
  database_slot* half() { return half_.get(); }
  const parse_rule_config& rule() const { return rule_; }

 private:
  test_support::temp_folder folder_{"engine_db"};
  parse_rule_config rule_;
  std::unique_ptr<database_slot> half_;
  std::int32_t counter_ = -1;
};

}  // namespace vendrax::test
