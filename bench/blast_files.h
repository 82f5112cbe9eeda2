// The version-3 BLAST-format files of protein entries, written from a FASTA
// file's for the benchmarks that walk or search a BLAST-format database
// beside the same entries compressed.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/seqdb/seq_db_files.h"

namespace vendrax::bench {

// A FASTA file's entries as (title without '>', residues).
inline std::vector<std::pair<std::string, std::string>> readFastaEntries(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '>') entries.emplace_back(line.substr(1), std::string());
    else if (!entries.empty()) entries.back().second += line;
  }
  return entries;
}

inline void appendWord(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The version-3 BLAST-format files of protein entries (title, residues),
// BASE.pin, .psq and .phr: each header "gnl|BL_ORD_ID|N " and the title, each sequence in
// NCBIstdaa codes after a zero byte, the index's date padded with zeros so
// that the numbers after it are aligned.
inline bool writeBlastProteins(const std::vector<std::pair<std::string, std::string>>& entries,
                               const std::string& base) {
  if (entries.empty()) return false;
  unsigned char codes[256];
  std::fill(std::begin(codes), std::end(codes), static_cast<unsigned char>(std::strchr(kNcbiStdaa, 'X') - kNcbiStdaa));
  for (int code = 1; code < kNcbiStdaaCount; ++code) {
    const unsigned char letter = static_cast<unsigned char>(kNcbiStdaa[code]);
    codes[letter] = codes[std::tolower(letter)] = static_cast<unsigned char>(code);
  }
  std::string headers, sequences(1, '\0');
  std::vector<std::uint32_t> headerAt, sequenceAt;
  std::size_t residues = 0, longest = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    headerAt.push_back(static_cast<std::uint32_t>(headers.size()));
    sequenceAt.push_back(static_cast<std::uint32_t>(sequences.size()));
    headers += "gnl|BL_ORD_ID|" + std::to_string(i) + " " + entries[i].first;
    for (char c : entries[i].second) sequences += static_cast<char>(codes[static_cast<unsigned char>(c)]);
    sequences += '\0';
    residues += entries[i].second.size();
    longest = std::max(longest, entries[i].second.size());
  }
  headerAt.push_back(static_cast<std::uint32_t>(headers.size()));
  sequenceAt.push_back(static_cast<std::uint32_t>(sequences.size()));
  const std::string title = "yeast";
  std::string date = "Dec 16, 2026  7:45 AM";
  std::string index;
  appendWord(index, kBlastIndexVersion);
  appendWord(index, 1);  // protein
  appendWord(index, static_cast<std::uint32_t>(title.size()));
  index += title;
  while ((index.size() + 4 + date.size()) % 4 != 0) date += '\0';
  appendWord(index, static_cast<std::uint32_t>(date.size()));
  index += date;
  appendWord(index, static_cast<std::uint32_t>(entries.size()));
  appendWord(index, static_cast<std::uint32_t>(residues));
  appendWord(index, static_cast<std::uint32_t>(longest));
  for (const auto* table : {&headerAt, &sequenceAt}) {
    for (std::uint32_t offset : *table) appendWord(index, offset);
  }
  std::filesystem::create_directories(std::filesystem::path(base).parent_path());
  for (const auto& [ending, bytes] : {std::pair{".pin", &index}, {".psq", &sequences}, {".phr", &headers}}) {
    std::ofstream out(base + ending, std::ios::binary);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    if (!out.flush()) return false;
  }
  return true;
}

}  // namespace vendrax::bench
