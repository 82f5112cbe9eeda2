// The master side of node administration: the short exchanges of text
// commands with the node service on each node computer (is it there, is it
// initialised, a file's date, length and digest, file copies,
// initialisation, shut-down) and starting, stopping and rebooting the node service or
// computer. Dividing a database among the nodes and copying its pieces to
// them is in node_division.h.
//
// Every connection is authenticated (node_auth.h) before its command; a node
// that fails the check is treated as absent, and named with what it did. Every number a node sends is
// bounded before use, and a node's text is made safe before it is reported.
// A command that gets no reply has failed. Connections use the cluster's IPC
// time-out, so a node that stops answering is reported, not waited for.
// Node scripts and reboot commands run with argument vectors, never through
// a shell, and only for node names that are plain host names or addresses.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bridge/engine_config.h"
#include "common/cluster/node_list.h"
#include "common/sys/file_utils.h"
#include "common/sys/vx_mutex.h"
#include "common/sys/vx_thread.h"

namespace vendrax {

class vx_datfile;
struct database_slot;

inline constexpr int kNodeReplySize = 100;
// The job number of administration messages that belong to no search.
inline constexpr int kNodeAdminJob = -11;
inline constexpr const char* kNodeServiceName = "TolvexNodeService";
inline constexpr const char* kNodeServiceDisplayName = "Tolvex Node Service";
inline constexpr const char* kNodeProgram = "vx-tolvexnode.exe";
inline constexpr const char* kNodeSettingsKey = "Software\\Vendrax\\Tolvex\\1.00";
// The most bytes of a product file read whole to copy it (far beyond any).
inline constexpr std::size_t kMaxProductFileSize = std::size_t{1} << 31;

// A number a peer sent, read whole: decimal digits, with a leading '-' only
// when minimum is negative, within [minimum, maximum]. Blanks, '+', other
// bases, fractions and exponents are refused (nullopt).
std::optional<std::int64_t> parsePeerNumber(std::string_view text, std::int64_t minimum, std::int64_t maximum);

// The host name, or the address when the host name is empty.
std::string nodeDisplayName(const cluster_node& node);
// The name of the node's operating system in the node list, and whether it
// is Windows_NT (whose nodes run a service the master controls).
const char* nodeOsName(const cluster_node& node);
bool isWindowsNode(const cluster_node& node);
// True for a plain host name or dotted address (letters, digits, '-', '.',
// not starting with '-'), the only names put on a command line.
bool isValidNodeName(const std::string& name);

// One exchange: connect, authenticate, the command, its reply (kept in
// reply, NUL-terminated), "GOODBYE" (only when a reply came). True when the
// node answered both with its greeting.
bool sendNodeCommand(const cluster_config& cluster, const cluster_node& node, int job, const char* command,
                     char reply[kNodeReplySize]);
// The command to every node, all at once (node_fanout.h: silent nodes cost
// one IPC time-out together); the number of nodes that answered.
int sendCommandToAllNodes(const cluster_config& cluster, int job, const char* command);
// "ARE_YOU_THERE"; a node that cannot be connected to is named (547) only
// with reportAbsence, one that fails the handshake always.
bool isNodeThere(const cluster_config& cluster, const cluster_node& node, int job, bool reportAbsence = false);
// Every node asked at once, as by sendCommandToAllNodes.
bool areAllNodesThere(const cluster_config& cluster, int job);
// Every node asked at once; reports 330 for each node that is not
// initialised, in the order of the nodes.
bool areAllNodesInitialised(const cluster_config& cluster, int job);
void shutdownAllNodes(const cluster_config& cluster);

// A node's date (seconds since 1970) and length of a file; false when it
// gave no valid answer.
bool getRemoteFileDate(const cluster_config& cluster, const cluster_node& node, int job, const std::string& path,
                       std::time_t& date);
bool getRemoteFileLength(const cluster_config& cluster, const cluster_node& node, int job,
                         const std::string& path, std::int64_t& length);
// Sends length bytes as the node's file remoteName with the given date; the
// node writes them under a temporary name and renames it. Reports 417 when
// the node refused the bytes; sentBytes counts what went (may be null).
bool sendFileToNode(const cluster_config& cluster, const cluster_node& node, int job, const std::string& remoteName,
                    const void* data, std::int64_t length, std::time_t date, std::string& nodeError,
                    std::atomic<std::int64_t>* sentBytes = nullptr);
// The same, its outcome reported: 309 when the node took the file, 310
// when not.
bool sendFileToNodeReported(const cluster_config& cluster, const cluster_node& node, int job,
                            const std::string& remoteName, const void* data, std::int64_t length, std::time_t date,
                            std::string& nodeError, std::atomic<std::int64_t>* sentBytes = nullptr);

// One file to send a node: the node's name for it and the master's present
// bytes of it, with their date.
struct node_file_copy {
  std::string remoteName;
  const dated_bytes* file = nullptr;
};
// The master's present file behind a node's name for it, read anew;
// nullopt when it cannot be read.
using present_file_reader = std::function<std::optional<dated_bytes>(const std::string& remoteName)>;
// Sends the files in order over one connection, as sendFileToNode sends
// one, each again while the master's present file (readPresent) is no
// longer the one the node took (see sendPresentFile); the digests
// (lower-case hex) of what the node took last of each, in order, the first
// file it did not take ending the exchange.
std::vector<std::string> sendFilesToNode(const cluster_config& cluster, const cluster_node& node, int job,
                                         std::span<const node_file_copy> files,
                                         const present_file_reader& readPresent);

// Called with a node's place in the cluster's list, a file of the node
// file list and the digest (lower-case hex) of the bytes the node holds of
// it, once those are the master's copy.
using node_copy_held = std::function<void(int node, const std::string& path, const std::string& digest)>;
// Brings every node's copies of the definition files (nodeDefinitionFiles;
// never a program, which each node keeps its own of) up to date (only when
// the cluster is enabled) and reports a node crash log newer than the one
// last seen (lastCrash: one entry per node, may be null); held (may be
// empty) hears of each copy a node holds, whether sent now or found up to
// date, on the calling thread in the order of the nodes. A copy is
// decided by the digest of the node's bytes ("GETFILEDIGEST") against that
// of the master's present file, never by length and date, and goes dated
// as the bytes it holds. Every node is served at once, over one connection
// each, its digests asked together and its whole replication held to one
// deadline, so that slow or silent nodes cost their time together, and
// each that does not take part is named with what it did (547); the
// result is the nodes (places in the cluster's list, ascending) that
// answered.
std::vector<int> replicateFilesToNodes(vx_datfile& datfile, const cluster_config& cluster, int job,
                                       std::time_t* lastCrash, const node_copy_held& held = {});

// Initialises the nodes of a sub-cluster; the number of nodes initialised.
int initialiseNodes(cluster_config& cluster, int subCluster, vx_mutex& nodeListMutex, bool noServiceControl);
bool stopNodeService(const cluster_node& node, const cluster_config& cluster);
// Runs the node script: "<script> -i <address> -r <port> -t <word> -f <home>
// -o <os> -s <product folder>"; true when it returned 0 (351 reported).
bool runNodeScript(const cluster_config& cluster, const cluster_node& node, const char* requestWord);
void rebootNode(const cluster_config& cluster, int nodeIndex, int job);
void rebootNodes(const cluster_config& cluster, int job);

// Copies source over target when their bytes differ (written to a
// temporary name and renamed; the target gets the date of the source's
// bytes). True only
// when a copy was made; "already up to date" and failures give false, told
// apart by upToDate.
bool copyFileIfChanged(const char* target, const char* source, bool* upToDate = nullptr);

}  // namespace vendrax
