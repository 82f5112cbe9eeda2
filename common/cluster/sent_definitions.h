// What a cluster master last sent its nodes of each definition file: the
// digest of the master's copy when its tolvex-dbprep (or a search) brought
// the nodes' copies up to date, kept in a file beside the control file. A
// search compares the master's copies with it and sends the nodes again a
// file the master changed since, so that a node is never refused for a
// change of the master's own.
#pragma once

#include <map>
#include <string>

namespace vendrax {

// File name to digest (definition_files.h: lower-case hex, or
// kNoDefinition for a file that could not be read).
using sent_definitions = std::map<std::string, std::string>;

// The record's file: the control file's name with ".definitions".
std::string sentDefinitionsFile();

// The record; empty when it cannot be read or holds a line that is not a
// digest and a name (then every file counts as not sent: sending a file
// again is harmless, trusting a record that cannot be read is not).
sent_definitions readSentDefinitions(const std::string& path);

// Writes the record anew, atomically; false when it cannot be written.
bool writeSentDefinitions(const std::string& path, const sent_definitions& sent);

}  // namespace vendrax
