/*
 * Turns the iterator's current database entry into an entry_text (accession, title, residues) and
 * cuts the description out of a title by an optional rule. A read positions the iterator on the
 * entry and frame first, may switch it to the decoy, and then collects the text. Frames 1 to 6 are
 * translated here, other frames are copied as stored.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/seqdb/accession_rules.h"
#include "common/seqdb/genetic_code.h"
#include "common/seqdb/seq_iter.h"
#include "nph_tolvex/engine/records/block_results.h"

namespace vendrax {

bool seq_iter_entry_reader::read(std::int32_t entry, int frame, bool decoy, entry_text& out) {
  if (!iterator_.readEntryDetails(entry, frame)) return false;
  if (decoy) iterator_.useDecoySequence();
  // The result is held so that the iterator returns to the real sequence on failure too; otherwise
  // the next user would read a decoy.
  const bool read = readText(frame, out);
  iterator_.useRealSequence();
  return read;
}

bool seq_iter_entry_reader::readText(int frame, entry_text& out) {
  std::vector<std::string> accessions;
  if (!iterator_.getAccessions(accessions)) return false;
  out.accession = accessions.empty() ? std::string() : accessions.front();
  out.title = iterator_.getTitle();
  const unsigned char* residues = iterator_.getSequence();
  // Cleared before the null test, so a reused record keeps no residues of the entry before.
  out.residues.clear();
  if (residues == nullptr) return true;
  if (frame >= 1 && frame <= 6) {
    // The frame's residues as the search translated them.
    const char* codons = entryCodons_ ? entryCodons_() : nullptr;
    translateWholeFrame(residues, frame, iterator_.getSequenceKind(), static_cast<int>(iterator_.getTotalLength()),
                        codons, out.residues);
    return true;
  }
  const std::int64_t length = iterator_.getFrameLength();
  out.residues.assign(reinterpret_cast<const char*>(residues), length > 0 ? static_cast<std::size_t>(length) : 0);
  return true;
}

std::string seq_iter_entry_reader::description(const std::string& title) {
  if (!descriptionRule_ || descriptionRule_->text[0] == '\0') return title;
  // One byte more than the title, for the terminator; the resize below then drops the unused tail.
  std::string out(title.size() + 1, '\0');
  if (!getAccessionFromTitle(title.c_str(), out.data(), static_cast<int>(out.size()), *descriptionRule_, false))
    return {};
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace vendrax
