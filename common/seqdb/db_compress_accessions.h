// The accessions of a FASTA file's title lines as the compression takes
// them, and the accessions a compression run has met, for the check that
// finds an entry bearing an earlier entry's accession.
//
// The register holds each accession as a 64-bit digest of its text with
// the position in the FASTA file of the title line it was taken from (16
// bytes, in an open-addressed table at most three quarters full), not as
// its text: a FASTA file of millions of entries then costs tens of
// megabytes rather than hundreds. A digest met again is a possible repeat
// only, confirmed by reading that title line again from the file, so that
// two accessions whose digests agree are never taken for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bridge/parse_rule_config.h"

namespace vendrax {

// Room for one accession (with its NUL), and the length above which an
// accession is reported as long.
inline constexpr int kAccessionRoom = 200;
inline constexpr int kLongAccession = 50;
// Separates the definitions of a title line that names several entries of
// the same sequence.
inline constexpr char kDefinitionSeparator = '\x01';
// Room for the longest accession text taken from a title line.
inline constexpr int kAccessionReadRoom = 206;

// Calls visit(line, first) with each definition of a title line that names
// several entries of the same sequence (Ctrl-A between them), each as a
// title line of its own.
template <typename Visit>
void forEachDefinition(const std::string& title, Visit visit) {
  std::size_t start = 0;
  bool first = true;
  while (start <= title.size()) {
    std::size_t stop = title.find(kDefinitionSeparator, start);
    if (stop == std::string::npos) stop = title.size();
    visit(first ? title.substr(0, stop) : ">" + title.substr(start, stop - start), first);
    first = false;
    start = stop + 1;
  }
}

// The accession the rule takes from a title line, whole (the compression
// keeps its first kAccessionRoom - 1 characters), or nullopt.
std::optional<std::string> accessionOf(const std::string& line, const parse_rule_config& rule);

class accession_register {
 public:
  // Possible repeats are confirmed with the rule from the title lines of
  // the FASTA file read through the descriptor.
  accession_register(const parse_rule_config& rule, int fastaDescriptor);

  // Whether the accession, taken from the title line at titleOffset, is met
  // for the first time; then it is recorded. taken: the accessions recorded
  // from that title line so far (its later definitions are not met yet).
  bool insert(const std::string& accession, std::uint64_t titleOffset, const std::vector<std::string>& taken);

  // The errno of a failed reading of a title line again, or 0.
  int readError() const { return readError_; }

 private:
  struct slot {
    std::uint64_t digest = 0;  // 0: empty
    std::uint64_t titleOffset = 0;
  };
  void grow();
  bool titleBears(std::uint64_t offset, const std::string& accession);
  std::string titleAt(std::uint64_t offset);

  const parse_rule_config& rule_;
  int fastaDescriptor_;
  int readError_ = 0;
  std::vector<slot> slots_;
  std::size_t count_ = 0;
};

// The digest of an accession's text as the register holds it (never 0).
std::uint64_t accessionDigest(std::string_view accession);

}  // namespace vendrax
