// The fixture of the iterator tests over compressed databases: a database
// prepared from a FASTA file or text in a fresh folder, as the monitor
// prepares it, walked mapped and read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/seqdb/accession_rules.h"
#include "common/seqdb/db_compress.h"
#include "common/seqdb/db_mapping.h"
#include "common/seqdb/seq_iter.h"
#include "tests/common/seq_test_support.h"
#include "tests/common/shared_state_support.h"

namespace vendrax::seq_test {


class SeqIter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(rule_.text, ">\\([^ ]*\\)");
    ASSERT_TRUE(compileParseRule(rule_));
  }

  // Runs check once over the mapped database files and once reading them.
  template <class Check>
  void inBothModes(database_slot* half, Check check) {
    for (int mapped : {1, 0}) {
      SCOPED_TRACE(mapped ? "mapped" : "read");
      mmapfile owner[4];
      if (mapped) {
        ASSERT_TRUE(openDatabaseFiles(half, owner, 1));
      }
      half->filesMapped[0] = mapped;
      check();
    }
  }

  // Compresses a copy of the FASTA file and fills the half as the monitor does.
  std::unique_ptr<database_slot> prepare(const std::string& fasta, int type = kAminoAcid) {
    const std::string copy = folder_ + "/" + std::filesystem::path(fasta).filename().string();
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file(fasta, copy);
    auto half = seq_test::makeHalf("DB", copy, folder_ + "/compressed", type);
    seq_test::compressHalf(*half, rule_);
    return half;
  }

  std::unique_ptr<database_slot> prepareText(const std::string& text, int type = kAminoAcid) {
    const std::string path = folder_ + "/text.fasta";
    std::ofstream(path, std::ios::binary) << text;
    return prepare(path, type);
  }

  seq_iter::open_args args(database_slot* half, std::uint32_t options, std::int32_t* counter) {
    seq_iter::open_args a;
    a.half = half;
    a.options = options;
    a.useCounter = true;
    a.counter = counter;
    return a;
  }

  const test_folder testFolder_{"seqiter_"};
  const std::string folder_ = testFolder_.path();
  parse_rule_config rule_;
};

inline constexpr std::uint32_t kWalk = kIterReadResidues | kIterFrameLengths | kIterReadAccessions;

}  // namespace vendrax::seq_test
