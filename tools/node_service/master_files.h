// What a master may write beneath a node's home folder. Every node holds the
// same cluster secret, so a peer that proved it is any node as well as the
// master: it may replace no more than a master replicates. That is the
// definition files of the node file list (definition_files.h) at their
// places, the taxonomy files a taxonomy rule names beneath "taxonomy/",
// and a database's prepared files beneath "sequence/". Never the node's programs (its "bin"
// and "cgi" folders), its cluster secret, its settings store or its
// security files, whatever name leads there.
#pragma once

#include <string>

namespace vendrax {

// Whether a master may write the file, named relative to the home folder
// with every "." and ".." step resolved ("config/enzymes").
bool masterMayWrite(const std::string& homeRelative);

}  // namespace vendrax
