// Accessions of title lines, and the register of those a compression run
// has met: digests with the title lines they came from.
#include "common/seqdb/db_compress_accessions.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/seqdb/accession_rules.h"
#include "common/seqdb/line_reader.h"

namespace vendrax {

namespace {

// The table's first size; it doubles before it is three quarters full.
constexpr std::size_t kFirstSlots = 1024;
// How much of a title line one read takes.
constexpr std::size_t kTitleChunk = 4096;

}  // namespace

std::optional<std::string> accessionOf(const std::string& line, const parse_rule_config& rule) {
  char accession[kAccessionReadRoom];
  if (getAccessionFromTitle(line.c_str(), accession, kAccessionReadRoom, rule, true) == nullptr) return std::nullopt;
  return std::string(accession);
}

std::uint64_t accessionDigest(std::string_view accession) {
  // FNV-1a over the bytes, then a final mix so that the low bits, which
  // pick the slot, depend on every byte.
  std::uint64_t digest = 14695981039346656037ULL;
  for (const char c : accession) {
    digest ^= static_cast<unsigned char>(c);
    digest *= 1099511628211ULL;
  }
  digest ^= digest >> 33;
  digest *= 0xff51afd7ed558ccdULL;
  digest ^= digest >> 33;
  digest *= 0xc4ceb9fe1a85ec53ULL;
  digest ^= digest >> 33;
  return digest != 0 ? digest : 1;
}

accession_register::accession_register(const parse_rule_config& rule, int fastaDescriptor)
    : rule_(rule), fastaDescriptor_(fastaDescriptor), slots_(kFirstSlots) {}

bool accession_register::insert(const std::string& accession, std::uint64_t titleOffset,
                                const std::vector<std::string>& taken) {
  if ((count_ + 1) * 4 > slots_.size() * 3) grow();
  const std::uint64_t digest = accessionDigest(accession);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(digest) & mask;
  // Every slot of the same digest may hold the accession: each is asked.
  for (; slots_[at].digest != 0; at = (at + 1) & mask) {
    if (slots_[at].digest != digest) continue;
    const bool met = slots_[at].titleOffset == titleOffset
                         ? std::find(taken.begin(), taken.end(), accession) != taken.end()
                         : titleBears(slots_[at].titleOffset, accession);
    if (met) return false;
  }
  slots_[at] = slot{digest, titleOffset};
  ++count_;
  return true;
}

void accession_register::grow() {
  std::vector<slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const slot& s : old) {
    if (s.digest == 0) continue;
    std::size_t at = static_cast<std::size_t>(s.digest) & mask;
    while (slots_[at].digest != 0) at = (at + 1) & mask;
    slots_[at] = s;
  }
}

// Whether a title line met before bears the accession, as the compression
// takes it (its first kAccessionRoom - 1 characters).
bool accession_register::titleBears(std::uint64_t offset, const std::string& accession) {
  bool bears = false;
  forEachDefinition(titleAt(offset), [&](const std::string& line, bool) {
    std::optional<std::string> taken = accessionOf(line, rule_);
    if (taken && taken->size() >= static_cast<std::size_t>(kAccessionRoom)) taken->resize(kAccessionRoom - 1);
    bears = bears || (taken && *taken == accession);
  });
  return bears;
}

// The title line at the offset of the FASTA file, read again as the line
// reader reads it (up to its line end).
std::string accession_register::titleAt(std::uint64_t offset) {
  std::string title;
  char chunk[kTitleChunk];
  while (true) {
    const ssize_t got = ::pread(fastaDescriptor_, chunk, sizeof chunk, static_cast<off_t>(offset + title.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) readError_ = errno;
    if (got <= 0) return title;
    const char* end = findLineEnd(chunk, static_cast<std::size_t>(got));
    title.append(chunk, end ? static_cast<std::size_t>(end - chunk) : static_cast<std::size_t>(got));
    if (end) return title;
  }
}

}  // namespace vendrax
