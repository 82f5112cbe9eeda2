// The words of the ACCESSION field. Accessions are separated by blanks,
// tabs, commas and line ends; each may stand in double quotes (as the
// program writes the list back for the results file and its cluster
// nodes). A word that reads as no accession is named, never passed over.
#pragma once

#include <string>
#include <vector>

namespace vendrax {

// Adds the accessions of one ACCESSION value to the list. A pair of quotes
// that holds nothing, and a quote left open (with the rest of the value
// after it), are named by message 61 and left out. True when the value
// holds more than blanks, tabs and line ends.
bool readAccessionWords(int job, const std::string& value, std::vector<std::string>& accessions);

}  // namespace vendrax
