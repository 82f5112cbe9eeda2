/*
 * Keeps the cluster's nodes in a text file that several processes share. Loading goes through
 * readOpen, which parses the text into nodes_ (the records) and items_ (the lines after the
 * header, in file order, as node indexes or kept text) and then lets complete fill in defaults.
 * reserveNode, releaseNodes and setNodeState each hand a callback to change, which holds the mutex
 * and the file lock across reading, altering and writing back, so no other process that takes the
 * lock can slip a change in between. The two free functions at the end build a short-lived
 * read-only list and take the nodes in use from it.
 */
#include "common/cluster/node_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <tuple>
#include <unistd.h>

#include "common/bridge/engine_config.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "platform/locks.h"
#include "platform/paths.h"

namespace vendrax {

namespace {

// A node's osIndex is a position in this table, and the names themselves stand in the file.
// kUnknownOs and kWindowsNt must follow any reordering, and a renamed entry would no longer match
// the lines already written.
constexpr const char* kOsNames[] = {"AIX",     "Unknown_OS", "Windows_NT", "Irix",   "Tru64",
                                    "Solaris", "Linux",      "LinuxAlpha", "FreeBSD"};
constexpr int kUnknownOs = 1;
constexpr int kWindowsNt = 2;
constexpr long long kLockLength = 2;

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool endsField(char c) { return c == '\0' || c == ' ' || c == '\t' || c == ','; }

// Blank lines hold only blanks, tabs and ctrl-Z.
bool isCommentLine(const std::string& line) {
  // A '#' counts in the first column only. An empty line passes the test below as well, since
  // all_of holds for no characters.
  if (!line.empty() && line[0] == '#') return true;
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == 26; });
}

// Reads a field up to a blank, tab or comma into out, whole.
const char* readField(const char* p, std::string& out) {
  const char* start = p;
  while (!endsField(*p)) ++p;
  out.assign(start, p);
  return p;
}

// Moves past optional blanks, one comma and optional blanks; null when the
// comma is missing (the field and all after it are absent).
const char* nextField(const char* p) {
  while (isBlankOrTab(*p)) ++p;
  if (*p != ',') return nullptr;
  ++p;
  while (isBlankOrTab(*p)) ++p;
  // The result may point at another comma or the end of the line, which readField then reads as an
  // empty field: present, but without a value.
  return p;
}

// Takes off one separator at most, so a path of a single "/" becomes empty.
void stripTrailingSeparator(std::string& text) {
  if (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
}

template <std::size_t N>
void copyText(char (&out)[N], const std::string& text) {
  std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Splits content into lines that keep their line ends (CR LF, LF, CR or LF CR).
std::vector<std::string> splitLines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < content.size()) {
    std::size_t end = content.find_first_of("\r\n", i);
    if (end == std::string::npos) {
      lines.push_back(content.substr(i));
      break;
    }
    std::size_t next = end + 1;
    // Two different end characters in a row are one line end, two equal ones are two: CR LF closes
    // one line, LF LF closes a line and an empty one.
    if (next < content.size() && (content[next] == '\r' || content[next] == '\n') && content[next] != content[end])
      ++next;
    // The line end stays in the piece, so the sizes of the pieces add up to file offsets, which
    // parse relies on.
    lines.push_back(content.substr(i, next - i));
    i = next;
  }
  return lines;
}

std::string withoutLineEnd(const std::string& line) {
  std::size_t end = line.find_first_of("\r\n");
  return end == std::string::npos ? line : line.substr(0, end);
}

// Shared by every node list loadNodeList reads in this process.
vx_mutex& nodeListMutex() {
  static vx_mutex mutex;
  return mutex;
}

}  // namespace

nodelist::nodelist(const std::string& path, bool readOnly, const std::string& defaultHome,
                   const std::string& uncTemplate, int defaultOs, vx_mutex& mutex)
    : path_(path.substr(0, 255)),
      readOnly_(readOnly),
      defaultHome_(defaultHome),
      uncTemplate_(uncTemplate),
      defaultOs_(defaultOs),
      mutex_(mutex) {
  // A constructor cannot return the outcome, so callers ask isLoaded.
  load();
}

const char* nodelist::getOsName(int index) {
  return index >= 0 && index < static_cast<int>(std::size(kOsNames)) ? kOsNames[index] : "";
}

const char* nodelist::getStateText(int state) {
  static const char* const kTexts[] = {"Unknown", "About to be used", "No response to ping", "Could not start service",
                                       "In use"};
  return state >= 0 && state < static_cast<int>(std::size(kTexts)) ? kTexts[state] : "Invalid status";
}

std::string nodelist::formatNode(const cluster_node& n) {
  const auto number = [](int value) { return "," + std::to_string(value); };
  // The order of fields must match parseNodeLine. The operating system, home and UNC path are left
  // empty when they came from defaults, so that a later load derives them from the settings of
  // that time instead of finding today's defaults fixed in the file.
  return "Node " + std::string(n.address) + ":" + std::to_string(n.port) + "," + n.hostName + number(n.cpus) + "," +
         (n.osNotGiven ? "" : getOsName(n.osIndex)) + "," + (n.homeIsDefault ? "" : n.homeDirectory) + "," +
         (n.uncIsDerived ? "" : n.uncPath) + number(n.subCluster) + number(n.ordinal) + number(n.state) +
         number(n.usableCpus);
}

int nodelist::countInUse(const int* subCluster, bool cpus) const {
  int total = 0;
  for (const cluster_node& n : nodes_) {
    // A node about to be used counts as in use, so a reservation takes up budget before the node
    // works. So does a state number outside the three named here.
    if (n.state == kNodeFree || n.state == kNodeNoPing || n.state == kNodeServiceFailed) continue;
    if (subCluster && n.subCluster != *subCluster) continue;
    total += cpus ? n.usableCpus : 1;
  }
  return total;
}

bool nodelist::parseNodeLine(const std::string& line, cluster_node& node) const {
  node = cluster_node{};
  node.osIndex = defaultOs_;
  // Skips "Node ", which parse has checked; a shorter line must not get here.
  const char* p = line.c_str() + 5;
  while (isBlankOrTab(*p)) ++p;
  const char* colon = p;
  while (*colon && *colon != ':' && !endsField(*colon)) ++colon;
  // The length is tested before the copy: at most 20 characters and the closing zero go into
  // address.
  if (*colon != ':' || colon - p > 20) return false;
  std::memcpy(node.address, p, static_cast<std::size_t>(colon - p));
  node.address[colon - p] = '\0';
  p = colon + 1;
  while (isBlankOrTab(*p)) ++p;
  if (*p && *p != ',') node.port = std::atoi(p);  // an empty port keeps the default
  // Searching from the colon passes over whatever follows the port's digits.
  p = std::strchr(colon + 1, ',');
  if (!p) return false;
  ++p;
  while (isBlankOrTab(*p)) ++p;
  std::string field;
  p = readField(p, field);
  // An empty host name is allowed: the loop below skips any run of commas, so "a:1,,4" gives no
  // host name and 4 cpus.
  copyText(node.hostName, field);
  while (isBlankOrTab(*p) || *p == ',') ++p;
  if (*p < '0' || *p > '9') {
    if (*p != '-' && *p != '+') return false;
  }
  node.cpus = std::atoi(p);
  // atoi gives 0 for a sign without digits, so such a line is rejected here too.
  if (node.cpus == 0) return false;
  while (*p && !endsField(*p)) ++p;
  node.usableCpus = node.cpus;

  // From here on fields are optional. A missing comma makes p null, and each later step tests p
  // first, so a short line keeps the defaults for the rest.
  if ((p = nextField(p))) {
    p = readField(p, field);
    for (int i = 0; i < static_cast<int>(std::size(kOsNames)); ++i)
      if (field == kOsNames[i]) {
        node.osIndex = i;
        node.osNotGiven = false;
      }
  }
  // readField stops at a blank or comma, so neither path can contain one.
  if (p && (p = nextField(p))) p = readField(p, node.homeDirectory);
  if (p && (p = nextField(p))) p = readField(p, node.uncPath);
  // The same order as the last four numbers in formatNode; the loop stops at the first one absent.
  int* numbers[] = {&node.subCluster, &node.ordinal, &node.state, &node.usableCpus};
  for (int* target : numbers) {
    if (!p || !(p = nextField(p))) break;
    p = readField(p, field);
    if (!field.empty()) {
      *target = std::atoi(field.c_str());
    } else if (target == &node.state) {
      node.state = kNodeFree;  // the ordinal stays as read
    }
  }
  return true;
}

bool nodelist::parse(const std::string& content) {
  // Offset of the first line that is not a comment.
  firstLineOffset_ = -1;
  long long offset = 0;
  for (const std::string& raw : splitLines(content)) {
    const std::string line = withoutLineEnd(raw);
    // Comments count as header only before the first other line; later ones become items, to keep
    // their place among the nodes.
    if (firstLineOffset_ < 0 && isCommentLine(line)) {
      offset += static_cast<long long>(raw.size());
      continue;
    }
    if (firstLineOffset_ < 0) firstLineOffset_ = offset;
    line_item item;
    cluster_node node;
    if (line.size() >= 5 && strncasecmp(line.c_str(), "Node ", 5) == 0) {
      if (!parseNodeLine(line, node)) {
        error_reporter::report(ERR_IN_CLUSTER_SECTION, -1, line.c_str());
      } else if (std::any_of(nodes_.begin(), nodes_.end(), [&](const cluster_node& n) {
                   return std::strcmp(n.address, node.address) == 0 && n.port == node.port;
                 })) {
        error_reporter::report(ERR_DUPLICATE_IN_NODELIST, -1, node.address);
      } else if (static_cast<int>(nodes_.size()) < kCapacity) {
        // Rejected and duplicate lines, and nodes beyond kCapacity, leave item.node at -1 and are
        // therefore kept as text below.
        item.node = static_cast<int>(nodes_.size());
        nodes_.push_back(node);
      }
    }
    if (item.node < 0) item.text = raw;
    items_.push_back(std::move(item));
  }
  return true;
}

void nodelist::complete() {
  bool osReported = false;
  for (cluster_node& n : nodes_) {
    if (n.osIndex == kUnknownOs) {
      n.osIndex = kWindowsNt;
      // One message per load, however many nodes lack a system.
      if (!osReported)
        error_reporter::report(ERR_NO_CLUS_DEFAULT_OS, -1, n.hostName[0] ? n.hostName : n.address);
      osReported = true;
    }
    if (n.homeDirectory.empty()) {
      n.homeDirectory = defaultHome_;
      n.homeIsDefault = true;
    }
    if (n.uncPath.empty() && !uncTemplate_.empty()) {
      // Set even if the path ends up empty for want of a host name, so formatNode writes the field
      // empty again.
      n.uncIsDerived = true;
      std::string unc = uncTemplate_;
      const std::size_t at = unc.find("<host_name>");
      if (at != std::string::npos) {
        if (n.hostName[0]) {
          unc.replace(at, 11, n.hostName);
        } else {
          unc.clear();
          error_reporter::report(ERR_CLUS_DEFAULT_DIR_HOST_NAME, -1, n.address);
        }
      }
      n.uncPath = unc;
    }
    stripTrailingSeparator(n.homeDirectory);
    stripTrailingSeparator(n.uncPath);
  }
}

bool nodelist::readOpen(int fd) {
  nodes_.clear();
  items_.clear();
  firstLineOffset_ = -1;
  loaded_ = false;
  fileSize_ = getFileSize64(platform::to_native_path(path_).c_str());
  std::string content(static_cast<std::size_t>(std::max(fileSize_, 0LL)), '\0');
  // An empty file counts as a failed load.
  if (fileSize_ <= 0) {
    error_reporter::report(ERR_FAILED_TO_OPEN_FILE, -1, errno, path_.c_str());
  } else if (::pread(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
    error_reporter::report(ERR_READING_FILE_1, -1, errno, path_.c_str());
  } else {
    loaded_ = parse(content);
  }
  // Harmless after a failed read, because nodes_ is empty then.
  complete();
  return loaded_;
}

bool nodelist::writeBack(int fd) {
  if (firstLineOffset_ < 0) firstLineOffset_ = fileSize_;
  std::string out;
  // Node lines get CR LF whatever end they had; kept text brings its own.
  for (const line_item& item : items_) out += item.node >= 0 ? formatNode(nodes_[item.node]) + "\r\n" : item.text;
  const long long end = firstLineOffset_ + static_cast<long long>(out.size());
  // Overwrites what is left of a longer old text, which would otherwise be read as lines again.
  // With an old size of 1000 and a new end at 900, the 100 bytes become 79 '#', a newline and 20
  // more '#'.
  for (long long i = 0; end + i < fileSize_; ++i) out += (i % 80 == 79) ? '\n' : '#';
  // Writing starts at the first line after the header, so the header's bytes are not touched.
  if (::pwrite(fd, out.data(), out.size(), firstLineOffset_) != static_cast<ssize_t>(out.size())) {
    error_reporter::report(ERR_WRITING_FILE_1, -1, errno, path_.c_str());
    return false;
  }
  fileSize_ = std::max(fileSize_, end);
  return true;
}

bool nodelist::load() {
  std::lock_guard<vx_mutex> guard(mutex_);
  const std::string native = platform::to_native_path(path_);
  const int fd = ::open(native.c_str(), (readOnly_ ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) {
    error_reporter::report(ERR_FAILED_TO_OPEN_FILE, -1, errno, path_.c_str());
    loaded_ = false;
    return false;
  }
  // Other processes rewrite the file: read it under the same lock they take.
  // A lock not had fails the load, named (message 267) as a writer's is.
  bool locked = false;
  if (!readOnly_) {
    locked = lockFileRegion(fd, 0, kLockLength, false) == 0;
  } else if (const int error = platform::lock_region_shared(fd, 0, kLockLength, kLockWaitMs); error != 0) {
    errno = error;
    error_reporter::reportLastError(ERR_FAIL_LOCK_FILE, path_.c_str());
  } else {
    locked = true;
  }
  bool ok = locked && readOpen(fd);
  if (locked) unlockFileRegion(fd, 0, kLockLength);
  if (closeRaw(fd) != 0) error_reporter::report(ERR_FAILED_TO_CLOSE_FILE, -1, path_.c_str());
  return ok;
}

// Runs apply on a freshly read list with both locks held. apply sets write to have the list
// written back, and its return value becomes the result unless that writing fails.
template <class Change>
bool nodelist::change(Change apply) {
  std::lock_guard<vx_mutex> guard(mutex_);
  const std::string native = platform::to_native_path(path_);
  const int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error_reporter::report(ERR_FAILED_TO_OPEN_FILE, -1, errno, path_.c_str());
    return false;
  }
  bool result = false;
  if (lockFileRegion(fd, 0, kLockLength, false) == 0) {
    // The result can go unchecked: a failed read leaves no nodes, and the callbacks below set
    // write only after finding one.
    readOpen(fd);
    bool write = false;
    result = apply(write);
    if (write && !writeBack(fd)) result = false;
    unlockFileRegion(fd, 0, kLockLength);
  }
  if (closeRaw(fd) != 0) error_reporter::report(ERR_FAILED_TO_CLOSE_FILE, -1, path_.c_str());
  return result;
}

bool nodelist::reserveNode(cluster_node& node, int subCluster, int ordinal, int cpuBudget) {
  return change([&](bool& write) {
    if (cpusInUse(subCluster) >= cpuBudget) return false;
    if (ordinal >= kMaxOrdinal) {
      error_reporter::report(ERR_TOO_MANY_NODES_IN_SUB_CLUSTER, -1, subCluster, kMaxOrdinal);
      return false;
    }
    for (cluster_node& n : nodes_) {
      // A sub-cluster of -1 marks a node that belongs to none and may be taken by any.
      if (n.state != kNodeFree || (n.subCluster != subCluster && n.subCluster != -1)) continue;
      n.state = kNodeAboutToBeUsed;
      n.subCluster = subCluster;
      n.ordinal = ordinal;
      // Over budget: the node serves only the excess.
      const int inUse = cpusInUse(subCluster);
      if (inUse > cpuBudget) n.usableCpus = inUse - cpuBudget;
      node = n;
      write = true;
      return true;
    }
    return false;
  });
}

bool nodelist::releaseNodes(int subCluster) {
  // Set inside the callback, which runs only once the file is open and locked; change's own result
  // would also turn false when writing fails.
  bool opened = false;
  change([&](bool& write) {
    opened = true;
    for (cluster_node& n : nodes_) {
      if (n.subCluster != subCluster || n.state == kNodeFree) continue;
      n.state = kNodeFree;
      // Undoes any cut reserveNode made. The sub-cluster number stays, so the freed node remains
      // with its sub-cluster.
      n.usableCpus = n.cpus;
      write = true;
    }
    return true;
  });
  return opened;
}

bool nodelist::setNodeState(const cluster_node& node) {
  return change([&](bool& write) {
    for (cluster_node& n : nodes_) {
      // parse lets each address and port in once, so at most one node matches; a different host
      // name there means the file was altered meanwhile.
      if (std::strcmp(n.hostName, node.hostName) != 0 || std::strcmp(n.address, node.address) != 0 ||
          n.port != node.port)
        continue;
      n.state = node.state;
      write = true;
      return true;
    }
    error_reporter::report(ERR_NODE_LIST_TAMPERING, -1, node.hostName, node.address);
    return false;
  });
}

void nodelist::sortNodes(int order) {
  auto key = [order](const cluster_node& n) {
    switch (order) {
      case 0: return std::make_tuple(n.subCluster, n.ordinal, -n.state);
      case 1: return std::make_tuple(-n.state, n.subCluster, n.ordinal);
      default: return std::make_tuple(n.ordinal, n.subCluster, n.state);
    }
  };
  // Reorders nodes_ but not the indexes in items_, so writeBack must not follow directly. change
  // reads the file again first, which also discards this order.
  std::stable_sort(nodes_.begin(), nodes_.end(),
                   [&](const cluster_node& a, const cluster_node& b) { return key(a) < key(b); });
}

bool loadNodeList(cluster_config& cluster, int subCluster, database_config* databases, int count) {
  cluster.subClusterNumber = subCluster;
  cluster.nodeCount = 0;
  cluster.totalThreads = 0;
  if (!cluster.enabled) return true;
  nodelist list(cluster.nodeListFile, true, cluster.defaultNodeHomeDir, cluster.defaultNodeHomeDirFromMaster,
                cluster.defaultNodeOS, nodeListMutex());
  if (!list.isLoaded()) return false;
  for (int i = 0; i < list.countNodes(); ++i) {
    const cluster_node& node = list.getNode(i);
    if (node.subCluster != subCluster || node.state != kNodeInUse) continue;
    if (cluster.nodeCount >= cluster_config::kMaxNodes) {
      error_reporter::report(ERR_TOO_MANY_NODES_IN_SUB_CLUSTER, -1, subCluster,
                             cluster_config::kMaxNodes);
      // Goes on instead of stopping, so each node beyond the limit is reported.
      continue;
    }
    cluster.nodes[cluster.nodeCount++] = node;
    cluster.totalThreads += node.usableCpus;
  }
  // Each database gets the full total, not a share; after an early return above, their threads
  // stay as they were.
  for (int i = 0; i < count; ++i) databases[i].threads = cluster.totalThreads;
  return true;
}

std::vector<int> nodesPerSubCluster(const cluster_config& cluster) {
  std::vector<int> counts(cluster_config::kMaxSubClusters, 0);
  nodelist list(cluster.nodeListFile, true, cluster.defaultNodeHomeDir, cluster.defaultNodeHomeDirFromMaster,
                cluster.defaultNodeOS, nodeListMutex());
  for (int i = 0; list.isLoaded() && i < list.countNodes(); ++i) {
    const cluster_node& node = list.getNode(i);
    // The number comes from the file, so its range is checked before it serves as an index.
    if (node.state == kNodeInUse && node.subCluster >= 0 && node.subCluster < cluster_config::kMaxSubClusters)
      ++counts[static_cast<std::size_t>(node.subCluster)];
  }
  return counts;
}

}  // namespace vendrax
