// What tolvex-dbprep says on standard error of the databases it prepares:
// a line each, "tolvex-dbprep: " first.
#pragma once

#include <string>

#include "common/seqdb/accession_rules.h"
#include "common/seqdb/seq_db_files.h"
#include "quorlib/config/vx_datfile.h"

namespace vendrax {

// A line on standard error.
void say(const std::string& what);

// Names the titles from which the database's accession rule took no
// accession: searches name those entries' proteins by an empty accession.
void sayTitlesWithoutAccession(const vx_datfile& config, const vx_databaseoptions& db, const parse_rule_config& rule,
                               const database_statistics& stats, const std::string& file);

// Says once what the compression found in the FASTA file that searches
// should be known for: lines not read as written (the messages in the
// database's error file, errors, name the first few), and entries whose
// accession an earlier entry has.
void sayFastaFindings(const vx_databaseoptions& db, const database_statistics& stats, const std::string& file,
                      const std::string& errors);

// Says how many entries of a database's file were left out as longer than
// MaxSequenceLen, and the first of them: no search finds them.
void sayEntriesLeftOut(vx_datfile& config, const vx_databaseoptions& db, const database_statistics& stats,
                       const std::string& file);

// Names an active database left out because every slot of the control file
// holds an earlier one.
void sayNoFreeSlot(const vx_datfile& config, const vx_databaseoptions& db);

// Names the database left out because its taxonomy rules section (number
// section) holds a line its reader refused, with the first such line: with
// the section read in part, the entries would be prepared with no species
// where its rules meant one. False, saying nothing, when every line was read.
bool sayRefusedTaxonomyLines(const vx_datfile& config, const vx_databaseoptions& db, int section,
                             const vx_taxonomyrules& rules);

}  // namespace vendrax
