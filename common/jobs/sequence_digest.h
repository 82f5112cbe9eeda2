// The digests of a prepared database's pieces, made once when the database
// is prepared and read by each search at little cost, so that a cluster
// master and its nodes compare the pieces themselves, not only their
// counts: the sequences' digest is kept in the control file half, those of
// the index, the accessions and the taxonomy ids in a small file beside the
// database's statistics (getPieceDigestsFileName).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/jobs/control_file.h"

namespace vendrax {

struct database_slot;

// Digests the half's prepared sequence file (the compressed sequence piece,
// or the sequence file of a BLAST-format database) into the half; false,
// with the digest all zero, when the file cannot be read.
bool recordSequenceDigest(database_slot& half);

// The half's sequence digest as lower-case hex (32 characters); empty when
// none was recorded.
std::string sequenceDigestText(const database_slot& half);

// The pieces beside the sequences, by the names the digests file and the
// cluster protocol give them, in the file's order; each with its file kind
// (control_file.h: the BLAST-format header file stands for the accessions,
// and such a database has no taxonomy piece).
struct prepared_piece {
  const char* name;
  database_file_kind fileKind;
};
inline constexpr prepared_piece kPreparedPieces[] = {
    {"index", kIndexFile}, {"accessions", kAccessionFile}, {"taxonomy", kTaxonomyFile}};
// The digest of a piece the database does not have.
inline constexpr const char* kNoPiece = "-";

struct piece_digest {
  std::string piece;   // a name of kPreparedPieces
  std::string digest;  // a digest's hexText (content_digest.h), or kNoPiece
  bool operator==(const piece_digest&) const = default;
};

// Digests each piece of the half (kNoPiece for one the database lacks) and
// writes the digests file anew, atomically. False, with why in problem,
// when a piece that exists cannot be read or the file cannot be written
// (the old file is then removed, so that no stale digests stay).
bool recordPieceDigests(const database_slot& half, std::string& problem);

// The digests the half's digests file holds, one per piece in order;
// nullopt when it cannot be read or holds anything else than those lines.
std::optional<std::vector<piece_digest>> pieceDigests(const database_slot& half);

// The name of the half's file of that piece (empty when it has none).
std::string pieceFileName(const database_slot& half, const prepared_piece& piece);

}  // namespace vendrax
