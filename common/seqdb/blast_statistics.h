// The statistics of a BLAST-format database, read from its files: what the
// compression gathers of a FASTA file (residue counts by letter, lengths,
// the longest accession, the entries whose header gives the accession rule
// none), so that a BLAST-format database's statistics file serves searches
// as a compressed one's does (decoys drawn from its residue frequencies, the
// room for its accessions).
#pragma once

#include <cstdint>
#include <ctime>

#include "common/bridge/parse_rule_config.h"
#include "common/seqdb/seq_db_files.h"

namespace vendrax {

struct database_slot;

// Walks every entry of the BLAST-format database half (its entry count from
// the control file) and fills statistics; the accession rule takes each
// entry's accession from its header. An entry longer than
// maxSequenceLength is left out as the compression leaves one out of a
// FASTA file: counted (tooLongCount, longestLeftOut), the first four named
// (238) and the count said (239), its residues never read. False when an
// entry cannot be read: the statistics then describe a part of the
// database only.
bool collectBlastStatistics(database_slot* half, const parse_rule_config& accessionRule,
                            std::int64_t maxSequenceLength, database_statistics& statistics);

// The entries first to last of the BLAST-format database half that its
// walks pass over as longer than its longest sequence (read from the index
// and the last byte of each entry, never the residues); -1 when an entry
// cannot be read.
std::int64_t blastEntriesLeftOut(const database_slot* half, std::int32_t first, std::int32_t last);

// The date of the database's files: its FASTA file's, or, for a
// BLAST-format database with no FASTA file beside it (which it does not
// need), its index file's. A file that is there and whose date cannot be
// read is reported (263) and dated 0.
std::time_t databaseFileTime(const database_slot* half);

}  // namespace vendrax
