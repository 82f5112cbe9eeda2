// What a master may write beneath a node's home folder. Every node holds the
// same cluster secret, so a peer that proved it is any node as well as the
// master: it may replace no more than a master replicates. That is the
// definition files of the node file list (definition_files.h) at their
// places, the taxonomy files the node's configuration lists beneath
// "taxonomy/" (no folder in it), and the pieces of a database the node's
// configuration names beneath "sequence/<database>/". Never the node's
// programs (its "bin" and "cgi" folders), its cluster secret, its settings
// store or its security files, whatever name leads there. Of the main
// configuration the node keeps its own settings (node_settings.h).
#pragma once

#include <cstdint>
#include <string>

namespace vendrax {

// Whether a master may write the file, named relative to the home folder
// with every "." and ".." step resolved ("config/enzymes"); the node's
// configuration is read from home when a taxonomy or sequence file asks.
bool masterMayWrite(const std::string& home, const std::string& homeRelative);

// The most bytes a master may send as that file: the main configuration,
// any other definition or taxonomy file as much as a master reads of one,
// a database's piece as large as the node service takes any file.
std::int64_t mostBytesFromMaster(const std::string& homeRelative);

// Makes the bytes a master sent as the file (written whole to the open
// descriptor fd) what the node keeps: of the main configuration, the
// master's with the node's own settings of the configuration the node
// holds at home (withNodeSettings), and refused, naming why, when a
// database's file lies outside home on disk (writtenPathOutside: "Databases
// yeast outside its home": short, as a master reads at most kNodeReplySize
// characters of the answer). Empty when the bytes are taken; any other file
// is taken as sent.
std::string keepNodeSettings(const std::string& home, const std::string& homeRelative, int fd);

}  // namespace vendrax
