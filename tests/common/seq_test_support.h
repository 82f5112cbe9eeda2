// Helpers of the sequence database tests: real FASTA files read the plain
// way as expected values, and database halves set up as the monitor would.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/jobs/control_file_layout.h"
#include "common/seqdb/db_compress.h"
#include "tests/support/build_paths.h"

namespace vendrax::seq_test {

inline const std::string kEmbossData = "/usr/share/EMBOSS/test/data/";

struct fasta_entry {
  std::string title;     // without '>'
  std::string residues;  // as in the file, upper-cased
};

inline std::vector<fasta_entry> readFasta(const std::string& path) {
  std::vector<fasta_entry> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '>') {
      entries.push_back({line.substr(1), {}});
    } else if (!entries.empty()) {
      for (char c : line)
        if (!std::isspace(static_cast<unsigned char>(c)))
          entries.back().residues += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return entries;
}

inline std::string firstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

// A file of the shared data folder (the yeast data), whose path the build
// passes in TOLVEX_SHARED_DATA. Empty, with a note saying why, when the
// variable is unset or the file is absent: the caller then skips its case.
inline std::string sharedDataFile(const char* relative) {
  const char* root = std::getenv("TOLVEX_SHARED_DATA");
  if (root == nullptr || *root == '\0') {
    std::cout << "[ note ] TOLVEX_SHARED_DATA is not set (ctest sets it): no shared data for this test\n";
    return {};
  }
  const std::string path = std::string(root) + "/" + relative;
  if (!std::ifstream(path).good()) {
    std::cout << "[ note ] " << path << " is absent\n";
    return {};
  }
  return path;
}

inline void setText(char* field, std::size_t room, const std::string& text) {
  std::memset(field, 0, room);
  std::strncpy(field, text.c_str(), room - 1);
}

// A half for a FASTA file whose pieces go into folder.
inline std::unique_ptr<database_slot> makeHalf(const std::string& name, const std::string& fastaPath,
                                               const std::string& folder, int type = 0) {
  auto half = std::make_unique<database_slot>();
  std::memset(half.get(), 0, sizeof(database_slot));
  setText(half->name, sizeof half->name, name);
  setText(half->path, sizeof half->path, fastaPath);
  setText(half->fullPath, sizeof half->fullPath, fastaPath);
  setText(half->fileName, sizeof half->fileName, fastaPath.substr(fastaPath.find_last_of('/') + 1));
  setText(half->compressedFolder, sizeof half->compressedFolder, folder);
  half->sequenceType = type;
  half->threads = 1;
  half->memoryMapped = 1;
  half->lastEntry = -1;
  return half;
}

// Compresses the half's FASTA file and fills in what the monitor takes from
// the statistics: entry count, longest sequence, and the whole database as
// the half's portion.
inline void compressHalf(database_slot& half, const parse_rule_config& accessionRule) {
  database_statistics stats;
  EXPECT_TRUE(compressDatabase(&half, -1, accessionRule, {100000}, &stats));
  half.entryCount = static_cast<std::int32_t>(stats.sequenceCount);
  half.longestSequence = static_cast<std::int32_t>(stats.longestLength);
  half.firstEntry = 0;
  half.lastEntry = half.entryCount - 1;
}

inline void writeFasta(const std::string& path, const std::vector<fasta_entry>& entries) {
  std::ofstream out(path);
  for (const auto& entry : entries) {
    out << '>' << entry.title << '\n';
    for (std::size_t at = 0; at < entry.residues.size(); at += 60) out << entry.residues.substr(at, 60) << '\n';
  }
}

// Writes FASTA's entries as a version-3 BLAST-format database at base with
// the test writer (tests/support/write_blast_v3.py) and its options.
inline void writeBlast(const std::string& fasta, const std::string& base, const std::string& options) {
  const std::string command = "python3 '" + test_support::sourceDir() + "/tests/support/write_blast_v3.py' '" +
                              fasta + "' '" + base + "' " + options;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The three nucleic-acid entries of emrod that emrod.n* holds.
inline std::vector<fasta_entry> emrodEntries() {
  std::vector<fasta_entry> kept;
  for (const auto& entry : readFasta(kEmbossData + "emrod")) {
    const std::string name = firstWord(entry.title);
    if (name == "L48662" || name == "Z46957" || name == "U68037") kept.push_back(entry);
  }
  return kept;
}

// The half of a BLAST-format database at base ("swnew" for swnew.p*), whose
// walks serve entries of up to longest residues.
inline std::unique_ptr<database_slot> makeBlastHalf(const std::string& base, int type, int entries,
                                                    std::int32_t longest = 100000) {
  auto half = makeHalf(base.substr(base.find_last_of('/') + 1), base, "", type);
  half->blastFormat = 1;
  half->longestSequence = longest;
  half->entryCount = entries;
  half->lastEntry = entries - 1;
  return half;
}

}  // namespace vendrax::seq_test
