// The CGI variables of the request. On a cluster node the request comes
// from the master, which sends the variables it was given as lines "<name>
// <value>"; those lines then stand for the process environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vendrax {

// The lines a cluster node's master sent; from then on getCgiVar reads
// only them (nullopt: the environment again).
void setNodeCgiLines(std::optional<std::vector<std::string>> lines);

// The value of a CGI variable: from the environment, or on a node from the
// master's lines: the last line that begins with name gives the text after
// its first blank. Null when there is none.
const char* getCgiVar(const char* name);

}  // namespace vendrax
