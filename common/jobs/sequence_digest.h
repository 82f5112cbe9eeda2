// The digest of a prepared database's sequences, kept in its control file
// half: made once when the database is prepared, read by each search at no
// cost, so that a cluster master and its nodes compare the sequences
// themselves, not only their counts.
#pragma once

#include <string>

namespace vendrax {

struct database_slot;

// Digests the half's prepared sequence file (the compressed sequence piece,
// or the sequence file of a BLAST-format database) into the half; false,
// with the digest all zero, when the file cannot be read.
bool recordSequenceDigest(database_slot& half);

// The half's sequence digest as lower-case hex (32 characters); empty when
// none was recorded.
std::string sequenceDigestText(const database_slot& half);

}  // namespace vendrax
