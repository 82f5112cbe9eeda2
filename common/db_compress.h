// Database compression: writes a FASTA database's compressed pieces (index,
// sequences, accessions) and its statistics file, one entry at a time, and
// collects the texts of the problems met in the database's error file.
//
// The pieces are built under temporary names beside their final names and
// renamed over them only when the whole run succeeded, so a failed run
// leaves the previous database in place.
#pragma once

#include <cstdint>
#include <string>

#include "common/control_file_layout.h"
#include "common/seq_db_files.h"

namespace vendrax {

struct parse_rule_config;

// Room for one accession (with its NUL), and the length above which an
// accession is reported as long.
inline constexpr int kAccessionRoom = 200;
inline constexpr int kLongAccession = 50;

// Compresses the FASTA file named by the half (full path) into the pieces
// named by getDatabaseFileName in its compressed-files folder (created when
// missing), then writes its statistics file. accessionRule takes each
// entry's accession from its title line (the whole line, '>' included).
// Sequences longer than maxSequenceLength residues are left out. Entries
// whose title holds several definitions separated by Ctrl-A give one
// accession record each. statistics (when given) receives the counts.
// When the half keeps full text entries in a reference file (its
// referencePath), referenceRule takes the accessions of that file's lines
// and each entry's reference position is found; a missing file or rule is
// message 142. False when the FASTA or reference file could not be read or
// a piece could not be created or written (the old pieces then stay).
bool compressDatabase(const database_slot* half, int jobNumber, const parse_rule_config& accessionRule,
                      std::int64_t maxSequenceLength, database_statistics* statistics = nullptr,
                      const parse_rule_config* referenceRule = nullptr);

// Removes the pieces numbered 00 to 99 of each of the four piece names, the
// statistics file and the ".NoTaxonomyMatch.txt" file, and the error file
// when withErrorFile is set.
void removeCompressedFiles(const database_slot* half, bool withErrorFile);

// Appends text and two line ends to the database's error file; an empty text
// writes nothing.
void appendToErrorFile(const database_slot* half, const std::string& text);

}  // namespace vendrax
