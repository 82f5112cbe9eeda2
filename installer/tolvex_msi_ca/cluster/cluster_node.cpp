/*
 * Turns the lines of a node list file into editable nodes and back. ReadNodeList sends each line
 * that is neither blank nor a comment through ParseNodeLine; what does not parse stays as text in
 * keptLines, so that WriteNodeList can put it back ahead of the nodes. Problems with single lines
 * go to the log, and the user gets at most one warning box per read.
 */
#include "installer/tolvex_msi_ca/cluster/cluster_node.h"

#include <fstream>
#include <locale>

#include "installer/model/desktop.h"
#include "installer/tolvex_msi_ca/cluster/cluster_strings.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/files.h"
#include "installer/msiu/network.h"
#include "installer/pal/exception.h"
#include "installer/pal/string.h"
#include "installer/pal/utf.h"
#include "platform/files.h"

namespace cluster {

namespace {

constexpr unsigned kMbOkIconWarning = 0x30;
// Five characters with the blank; ParseNodeLine uses that length as a plain 5, so both must change
// together.
constexpr char16_t kLineKey[] = u"Node ";
constexpr std::size_t kNodeFields = 6;

void Warn(int entry, const std::u16string& path) {
  installer_model::Desktop::Instance().ShowMessageBox(FormatString(entry, {path}), LoadString(122),
                                                      kMbOkIconWarning);
}

std::vector<std::u16string> SplitAtCommas(const std::u16string& text) {
  std::vector<std::u16string> fields;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(u',', start);
    // For the last field the count is npos, which takes the rest of the text. Empty fields are
    // kept: "a,,b" gives three, the second empty.
    fields.push_back(PAL::Trim(text.substr(start, comma == std::u16string::npos ? comma : comma - start)));
    if (comma == std::u16string::npos) return fields;
    start = comma + 1;
  }
}

// The node of a line, or false (logged) when the line holds none the
// installer can edit.
bool ParseNodeLine(const std::u16string& line, ClusterNode& node) {
  if (line.compare(0, 5, kLineKey) != 0) {
    msiu::LogF(msiu::kLogInfo, u"Unrecognised node line: %s", line);
    return false;
  }
  const std::vector<std::u16string> fields = SplitAtCommas(line.substr(5));
  if (fields.size() < kNodeFields) {
    msiu::LogF(msiu::kLogInfo, u"Incomplete node line: %s", line);
    return false;
  }
  const std::locale& classic = std::locale::classic();
  if (PAL::ToLower(fields[3], classic) != u"windows_nt") {
    msiu::LogF(msiu::kLogInfo, u"Not a Windows node: %s", line);
    return false;
  }
  std::u16string host;
  std::uint16_t port = 0;
  try {
    msiu::ParseHostPort(fields[0], host, false, port, true, 0);
  } catch (const msiu::MSIError& error) {
    msiu::LogMSIError(error, msiu::kLogInfo);
    return false;
  }
  // Filled before the processor count is read, so node may be changed although the result is
  // false; ReadNodeList uses it only on true.
  node = ClusterNode();
  node.localPath = msiu::ToBackslashes(fields[4]);
  node.uncPath = fields[5];
  node.hostName = fields[1];
  node.ipAddress = host;
  node.port = port;
  // Each further field brings its own comma, so "a" and "b" become ",a,b" and NodeLine can append
  // the text as it is.
  for (std::size_t i = kNodeFields; i < fields.size(); ++i) node.furtherFields += u"," + fields[i];

  // A field equal to the UNC path's server stands for that server.
  const std::u16string server = node.GetUNCServer(true);
  // At most one of the two is cleared, by the kind of server: for "\\srv1\data" and host name
  // "srv1" the host name goes and the address stays.
  const msiu::HostKind kind = msiu::ClassifyHostAddress(server);
  if ((kind == msiu::kHostIPv4 || kind == msiu::kHostIPv6) && server == node.ipAddress) node.ipAddress.clear();
  if (kind == msiu::kHostName && server == node.hostName) node.hostName.clear();

  try {
    node.cpuCount = PAL::FromString<unsigned short>(fields[2], 10, classic);
  } catch (const PAL::StrCvtError&) {
    msiu::LogF(msiu::kLogInfo, u"CPU count not a number: %s", line);
    return false;
  }
  return true;
}

// The length 3 includes the literal's closing null, so a null character is refused as well.
bool HoldsLineBreak(const std::u16string& text) { return text.find_first_of(u"\r\n", 0, 3) != std::u16string::npos; }

std::string NodeLine(const ClusterNode& node) {
  std::u16string host = node.hostName, address = node.ipAddress;
  // Only when both are empty is the UNC server put in, as address or name by its kind; a server of
  // neither kind leaves both empty.
  if (host.empty() && address.empty()) {
    const std::u16string server = node.GetUNCServer(true);
    switch (msiu::ClassifyHostAddress(server)) {
      case msiu::kHostIPv4:
      case msiu::kHostIPv6: address = server; break;
      case msiu::kHostName: host = server; break;
      default: break;
    }
  }
  const std::u16string line = kLineKey + msiu::MakeHostPortString(address, node.port, 0) + u"," + host + u"," +
                              PAL::ToWide(std::to_string(node.cpuCount)) + u",Windows_NT," +
                              msiu::ToForwardSlashes(node.localPath) + u"," + node.uncPath + node.furtherFields;
  return PAL::ToNarrow(line) + "\r\n";
}

}  // namespace

std::u16string ClusterNode::GetUNCServer(bool noThrow) const { return msiu::GetUNCServerName(uncPath, noThrow); }

void WriteNodeList(const std::u16string& path, const NodeList& list) {
  std::string content;
  // Gathered over all nodes and tested before the write, so one bad field leaves the old file
  // untouched.
  bool valid = true;
  for (const std::string& line : list.keptLines) content += line + "\r\n";
  for (const ClusterNode& node : list.nodes) {
    // A line break in a field would make lines of its own in the file.
    for (const std::u16string* field : {&node.uncPath, &node.localPath, &node.hostName, &node.ipAddress, &node.furtherFields})
      valid = valid && !HoldsLineBreak(*field);
    content += NodeLine(node);
  }
  if (!valid || !platform::write_file_atomically(PAL::ToNarrow(path), content, 0600))
    msiu::ThrowError(PAL::kE_FAIL, u"Failed to write node list to: %s", path);
}

bool ReadNodeList(const std::u16string& path, NodeList& list) {
  list = NodeList();
  std::ifstream in(PAL::ToNarrow(path), std::ios::binary);
  if (!in) {
    Warn(123, path);
    return false;
  }
  bool kept = false;
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string trimmed = PAL::Trim(raw);
    // These lines do not set kept, so they bring no warning.
    if (trimmed.empty() || trimmed.front() == '#') {
      list.keptLines.push_back(trimmed);
      continue;
    }
    ClusterNode node;
    bool parsed = false;
    try {
      // Text that cannot be converted throws here and counts as not parsed; trimmed still holds
      // its bytes, which are kept.
      parsed = ParseNodeLine(PAL::ToWide(trimmed), node);
    } catch (const PAL::StrCodeCvtError& error) {
      msiu::LogF(msiu::kLogInfo, u"Unrecognised node line: %s", error.GetMessage());
    }
    if (parsed) {
      list.nodes.push_back(node);
    } else {
      list.keptLines.push_back(trimmed);
      kept = true;
    }
  }
  // Reading that stops anywhere but at the end of the file is an error, and list then holds only a
  // part of it.
  if (in.bad() || !in.eof()) {
    Warn(124, path);
    return false;
  }
  // In spite of the false result, list is complete here: its nodes and kept lines cover the whole
  // file.
  if (kept) {
    Warn(125, path);
    return false;
  }
  return true;
}

}  // namespace cluster
