// Names typed on the command line that the command line reads otherwise. A
// request typed as NAME VALUE arguments has every '_' of a value read as a
// blank and every '\' dropped (common/sys/command_line_value.h), so a name
// that holds either is sought under another name. When a field's name so
// read names nothing, the refusal says why and how to send such a name
// (message 535) in place of the field's own refusal; a name typed as it
// reads keeps the field's own refusal.
#pragma once

#include <string>

namespace vendrax {

struct search_request;

// A name a field gave that names nothing: true after message 535 when the
// request typed, for that field, a value (or, in a list joined by commas,
// one of its names) with '_' or '\' that the command line reads as this
// name; false otherwise (also for every request not typed on the command
// line). named says what the name should name ("enzyme of the enzymes
// file").
bool refuseNameReadOtherwise(const search_request& request, const char* field, const std::string& name,
                             const std::string& named);

// The same for a field whose values together name nothing (ACCESSION, whose
// words are accessions): message 535 quotes its first typed value that the
// command line reads otherwise.
bool refuseValueReadOtherwise(const search_request& request, const char* field, const std::string& named);

}  // namespace vendrax
