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

#include "common/bridge/common_config.h"
#include "common/jobs/control_file_layout.h"
#include "common/seqdb/db_compress_accessions.h"
#include "common/seqdb/db_compress_files.h"
#include "common/seqdb/seq_db_files.h"
#include "common/seqdb/taxonomy.h"
#include "quorlib/config/vx_tolvexoptions.h"

namespace vendrax {

struct parse_rule_config;
class taxonomy_rule_config;

// Settings of a compression run besides the accession rule.
struct compress_options {
  // Sequences longer than this many residues are left out (MaxSequenceLen of
  // the common library's Options section unless given).
  std::int64_t maxSequenceLength = getCommonOptions().getMaxSequenceLen();
  // Takes the accessions of the reference file's lines when the half keeps
  // full text entries there (its referencePath); a missing file or rule is
  // message 142.
  const parse_rule_config* referenceRule = nullptr;
  // The database's taxonomy rule when the half's taxonomy column is above 0:
  // the taxonomy piece, the list of entries without a match and the
  // taxonomy counts of the statistics file are then written.
  const taxonomy_rule_config* taxonomyRule = nullptr;
  std::string taxonomyFolder = kTaxonomyFolder;          // species and nodes files
  std::string taxonomyChoiceFile = kTaxonomyChoiceFile;  // counted choices
};

// Compresses the FASTA file named by the half (full path) into the pieces
// named by getDatabaseFileName in its compressed-files folder (created when
// missing), then writes its statistics file. accessionRule takes each
// entry's accession from its title line (the whole line, '>' included).
// Entries whose title holds several definitions separated by Ctrl-A give
// one accession record each. statistics (when given) receives the counts.
// False when the FASTA or reference file could not be read (messages 298 and
// 296, 142 or 418), when it holds no sequence to search (message 84), or when
// a piece could not be created or written; the old pieces then stay, and
// failure (when given) receives the first cause in words, with the file and
// the system's error text where there is one. No message of a run ends the
// process.
bool compressDatabase(const database_slot* half, int jobNumber, const parse_rule_config& accessionRule,
                      const compress_options& options, database_statistics* statistics = nullptr,
                      std::string* failure = nullptr);

}  // namespace vendrax
