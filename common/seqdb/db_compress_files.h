// The files of a compressed database besides what a compression run writes
// at once: removing its pieces and files, and appending to its error file.
#pragma once

#include <string>

namespace vendrax {

struct database_slot;

// Removes the pieces numbered 00 to 99 of each of the four piece names, the
// statistics file and the ".NoTaxonomyMatch.txt" file, and the error file
// when withErrorFile is set.
void removeCompressedFiles(const database_slot* half, bool withErrorFile);

// Removes the pieces numbered first to 99 of each of the four piece names.
void removeNumberedPieces(const database_slot* half, int first);

// Appends text and two line ends to the database's error file, created with
// the shared files' mode (owner and group only); an empty text writes
// nothing. A file that cannot be opened is message 298, which lets the caller
// go on.
void appendToErrorFile(const database_slot* half, const std::string& text);

}  // namespace vendrax
