// The check of a BLAST-format database's files before it is put in use:
// that its readers find every entry where the index file places it.
#pragma once

#include <string>

namespace vendrax {

struct database_slot;

// What is wrong with the BLAST-format files of the half, naming the file
// and, where one entry is at fault, the entry (numbered from 0); empty when
// they are sound. The index file must hold the database's sequence type and
// end with its offset tables, N + 1 offsets each for its N entries; each
// table must be in order and end at the end of its file (the header offsets at the end of the header file,
// the sequence offsets at the end of the sequence file); for nucleic acids
// each entry's ambiguity offset lies between its sequence offset and the
// next, and its ambiguity block holds the words it counts.
std::string blastDatabaseProblem(const database_slot& half);

}  // namespace vendrax
