// The installer's side of the node list file "nodelist.txt": one cluster
// node while it is edited, and the reading and writing of the file's
// Windows node lines
//   Node <address>:<port>,<host name>,<processors>,Windows_NT,<folder>,<UNC path>[,<further fields>]
// in UTF-8 with CR LF line ends.
//
// Nothing of the file is lost on its way through the installer: the
// further fields of a node line (those the search program keeps after the
// UNC path) stay with the node and are written back after it, and every
// line that is no node the installer can edit (comments, other systems'
// nodes, lines it cannot read) is kept as it was and written back before
// the nodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cluster {

class ClusterNode {
 public:
  ClusterNode() = default;
  ClusterNode(const ClusterNode&) = default;
  ClusterNode& operator=(const ClusterNode&) = default;
  virtual ~ClusterNode() = default;

  void SetUNCPath(const std::u16string& path) { uncPath = path; }
  void SetLocalPath(const std::u16string& path) { localPath = path; }
  void SetHostName(const std::u16string& name) { hostName = name; }
  void SetIPAddress(const std::u16string& address) { ipAddress = address; }
  // The server of the UNC path; with noThrow empty for a path that is no
  // UNC path, otherwise msiu::MSIError.
  std::u16string GetUNCServer(bool noThrow) const;

  std::u16string uncPath;    // the node's folder as this computer reaches it
  std::u16string localPath;  // the same folder as the node sees it
  std::u16string hostName;   // empty: the server of the UNC path
  std::u16string ipAddress;  // empty: the server of the UNC path
  std::uint16_t port = 5001;
  std::uint16_t cpuCount = 1;
  std::u16string furtherFields;  // the line's text after the UNC path, with its leading comma
};

// The node list of an edit: the nodes in file order, and the file's other
// lines, kept as they were.
struct NodeList {
  std::vector<ClusterNode> nodes;
  std::vector<std::string> keptLines;  // as they were, without their line end
};

// Writes the file atomically (a failed write leaves the old file);
// msiu::MSIError 0x80004005 "Failed to write node list to: %s".
void WriteNodeList(const std::u16string& path, const NodeList& list);

// Empties the list and fills it from the file. True when every line was a
// node; false when the file cannot be read or lines are kept that are no
// node (the user has been told in a warning box).
bool ReadNodeList(const std::u16string& path, NodeList& list);

}  // namespace cluster
