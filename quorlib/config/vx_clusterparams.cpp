/*
 * Keeps the cluster settings in two forms, typed members and the section's stored text lines. The
 * setters here write to both, while readLine changes only the members. A read starts with
 * beginRead and goes on with one readLine call per line, which finds the key in a rule table and
 * treats the value by that rule's form. Sub-cluster pairs sit in two parallel vectors that start
 * with a default pair, and a shared flag tells whether other pairs have replaced it.
 */
#include "quorlib/config/vx_clusterparams.h"

#include <climits>
#include <cstring>

#include "platform/numbers.h"
#include "quorlib/config/line_values.h"
#include "quorlib/config/text_helpers.h"

namespace vendrax {

namespace {

namespace lv = line_values;

// The position in this table is the index that defaultNodeOS_ holds, so the order must stay; the
// default 2 is Windows_NT.
constexpr const char* kNodeOSNames[vx_clusterparams::kNodeOSCount] = {
    "AIX", "Unknown_OS", "Windows_NT", "Irix", "Tru64", "Solaris", "Linux", "LinuxAlpha", "FreeBSD"};

constexpr const char* kDefaultNodeHomeDir = "/TolvexNode";
constexpr const char* kDefaultIPCLogfile = "../logs/IPC.log";
constexpr std::size_t kMaxHostName = 99;
constexpr std::size_t kMaxIpAddress = 20;
constexpr std::size_t kMaxNodeOSName = 49;
// While this text still stands in a SubClusterSet line, the pair counts as one thread.
constexpr const char* kThreadsPlaceholder = "###THREADS###";

}  // namespace

// The node home directory, the log file and the default sub-cluster pair have no initial value in
// the class, so this call supplies them; without it both vectors would be empty.
vx_clusterparams::vx_clusterparams() : vx_sectionproperty(" ") { vx_clusterparams::setDefaults(); }

void vx_clusterparams::setDefaults() {
  vx_sectionproperty::setDefaults();
  enabled_ = false;
  masterComputerName_.setDefaults();
  defaultNodeOS_ = 2;
  defaultNodeHomeDir_ = kDefaultNodeHomeDir;
  defaultPort_ = 5001;
  defaultNodeHomeDirFromMaster_.clear();
  tolvexNodeScript_.clear();
  tolvexNodeRebootScript_.clear();
  // The pair 0, 0 keeps index 0 valid for getSubClusterNumber and getSubClusterThreads before
  // another pair is known.
  subClusterNumbers_.assign(1, 0);
  subClusterThreads_.assign(1, 0);
  subClusterListReplaced_ = false;
  nodeIndex_ = 0;
  ipcTimeout_ = 10;
  ipcLogging_ = 0;
  ipcLogfile_ = kDefaultIPCLogfile;
  checkNodesAliveFreq_ = 30;
  secsToWaitForNodeAtStartup_ = 60;
}

const char* vx_clusterparams::nodeOSName(int index) {
  return (index >= 0 && index < kNodeOSCount) ? kNodeOSNames[index] : nullptr;
}

int vx_clusterparams::nodeOSIndex(const std::string& name) {
  for (int i = 0; i < kNodeOSCount; ++i)
    if (compareNoCase(name.c_str(), kNodeOSNames[i]) == 0) return i;
  return -1;
}

void vx_clusterparams::setEnabled(bool flag) {
  enabled_ = flag;
  setPropertyValue("Enabled", flag);
}

void vx_clusterparams::setMasterComputerName(const vx_computeraddress& address) {
  masterComputerName_ = address;
  setPropertyValue("MasterComputerName", address.getLineText());
}

void vx_clusterparams::setDefaultNodeOS(int index) {
  defaultNodeOS_ = index;
  if (const char* name = nodeOSName(index)) setPropertyValue("DefaultNodeOS", name);
}

void vx_clusterparams::setDefaultNodeHomeDir(const std::string& text) {
  defaultNodeHomeDir_ = text;
  setPropertyValue("DefaultNodeHomeDir", text);
}

void vx_clusterparams::setDefaultPort(int port) {
  defaultPort_ = port;
  setPropertyValue("DefaultPort", port);
}

void vx_clusterparams::setDefaultNodeHomeDirFromMaster(const std::string& text) {
  defaultNodeHomeDirFromMaster_ = text;
  setPropertyValue("DefaultNodeHomeDirFromMaster", text);
}

void vx_clusterparams::setTolvexNodeScript(const std::string& text) {
  tolvexNodeScript_ = text;
  setPropertyValue("TolvexNodeScript", text);
}

void vx_clusterparams::setTolvexNodeRebootScript(const std::string& text) {
  tolvexNodeRebootScript_ = text;
  setPropertyValue("TolvexNodeRebootScript", text);
}

void vx_clusterparams::setIPCTimeout(int seconds) {
  ipcTimeout_ = seconds;
  setPropertyValue("IPCTimeout", seconds);
}

void vx_clusterparams::setIPCLogging(int level) {
  ipcLogging_ = level;
  setPropertyValue("IPCLogging", level);
}

void vx_clusterparams::setIPCLogfile(const std::string& text) {
  ipcLogfile_ = text;
  setPropertyValue("IPCLogfile", text);
}

void vx_clusterparams::setCheckNodesAliveFreq(int seconds) {
  checkNodesAliveFreq_ = seconds;
  setPropertyValue("checkNodesAliveFreq", seconds);
}

void vx_clusterparams::setSecsToWaitForNodeAtStartup(int seconds) {
  secsToWaitForNodeAtStartup_ = seconds;
  setPropertyValue("SecsToWaitForNodeAtStartup", seconds);
}

// Both vectors grow together, so one index names one pair. The flag lets only the first pair after
// a reset drop what was there: starting from 0, 0, adding 1, 4 and then 2, 8 leaves two pairs.
// Equal sub-cluster numbers are kept as separate entries.
void vx_clusterparams::appendSubClusterPair(int subCluster, int threads) {
  if (!subClusterListReplaced_) {
    subClusterNumbers_.clear();
    subClusterThreads_.clear();
    subClusterListReplaced_ = true;
  }
  subClusterNumbers_.push_back(subCluster);
  subClusterThreads_.push_back(threads);
}

// Also stores a line, with the value "3 8" for sub-cluster 3 and 8 threads. Reading calls
// appendSubClusterPair directly instead, so that it adds no second line.
void vx_clusterparams::addSubClusterSet(int subCluster, int threads) {
  appendSubClusterPair(subCluster, threads);
  addProperty("SubClusterSet", std::to_string(subCluster) + " " + std::to_string(threads), " ");
}

void vx_clusterparams::clearSubClusterSets() {
  subClusterNumbers_.assign(1, 0);
  subClusterThreads_.assign(1, 0);
  // Lets the next pair replace the default again instead of following it.
  subClusterListReplaced_ = false;
  removeProperty("SubClusterSet");
}

// ---------------------------------------------------------------------------
// Reading one line of the section.

namespace {

enum class cluster_form { flag, number, word, name, master, subcluster };

// One key and how its value is read. The number form needs the number member pointer and the word
// form the text one; the other forms leave both null. The limits and the fallback matter only to
// numbers.
struct cluster_rule {
  const char* key;
  cluster_form how;
  int vx_clusterparams::* number = nullptr;
  std::string vx_clusterparams::* text = nullptr;
  int min = INT_MIN;
  int max = INT_MAX;
  int fallback = 0;
};

}  // namespace

// The keys in the order they are recognised; the first whose name begins the
// line (any case) reads it.
struct vx_clusterparams::rules {
  // The table lives in a nested struct because it takes the addresses of private members.
  static const cluster_rule* find(const char* line) {
    // A key that begins with another key must come first: with DefaultNodeHomeDir ahead of
    // DefaultNodeHomeDirFromMaster, lines of the longer key would set the wrong directory.
    static const cluster_rule kRules[] = {
        {"Enabled", cluster_form::flag},
        {"MasterComputerName", cluster_form::master},
        {"DefaultNodeOS", cluster_form::name},
        {"DefaultNodeHomeDirFromMaster", cluster_form::word, nullptr,
         &vx_clusterparams::defaultNodeHomeDirFromMaster_},
        {"DefaultNodeHomeDir", cluster_form::word, nullptr, &vx_clusterparams::defaultNodeHomeDir_},
        {"DefaultPort", cluster_form::number, &vx_clusterparams::defaultPort_},
        {"TolvexNodeScript", cluster_form::word, nullptr, &vx_clusterparams::tolvexNodeScript_},
        {"TolvexNodeRebootScript", cluster_form::word, nullptr,
         &vx_clusterparams::tolvexNodeRebootScript_},
        {"SubClusterSet", cluster_form::subcluster},
        {"IPCTimeout", cluster_form::number, &vx_clusterparams::ipcTimeout_, nullptr, 1, INT_MAX, 10},
        {"IPCLogging", cluster_form::number, &vx_clusterparams::ipcLogging_, nullptr, 0, 2, 0},
        {"IPCLogfile", cluster_form::word, nullptr, &vx_clusterparams::ipcLogfile_},
        {"checkNodesAliveFreq", cluster_form::number, &vx_clusterparams::checkNodesAliveFreq_,
         nullptr, 2, 300, 30},
        {"SecsToWaitForNodeAtStartup", cluster_form::number,
         &vx_clusterparams::secsToWaitForNodeAtStartup_, nullptr, 0, INT_MAX, 60},
    };
    for (const cluster_rule& rule : kRules)
      if (compareNoCaseN(line, rule.key, std::strlen(rule.key)) == 0) return &rule;
    return nullptr;
  }
};

// Values are not reset, so a key missing from the section keeps its former value. Clearing the
// flag makes the first valid SubClusterSet line replace the pairs held until then; with no such
// line they remain.
void vx_clusterparams::beginRead() {
  setSectionAvailable(true);
  subClusterListReplaced_ = false;
}

void vx_clusterparams::readLine(const char* line, vx_error_list* errors, const std::string& fileName) {
  if (!line || line[0] == '#' || isBlankLine(line)) return;
  const cluster_rule* rule = rules::find(line);
  if (!rule) return;
  auto report = [&] {
    if (errors) errors->addError(CFG_CLUSTER_INVALID_ENTRY, fileName.c_str(), line);
  };
  const char* afterKey = lv::textAfter(line, std::strlen(rule->key), " \t");
  switch (rule->how) {
    case cluster_form::flag: {
      // Read whole: a value such as "1x" is named, the cluster kept off.
      const std::string word = lv::secondWord(line);
      const std::optional<std::int64_t> n = platform::parse_whole(word);
      if (!n && !word.empty()) report();
      // Only the whole number 1 switches the cluster on; 0, 2 or a missing value switch it off
      // without a warning.
      enabled_ = n && *n == 1;
      break;
    }
    case cluster_form::number: {
      int& value = this->*(rule->number);
      const std::string word = lv::secondWord(line);
      const std::optional<std::int64_t> n = platform::parse_whole(word);
      if ((n && (*n < INT_MIN || *n > INT_MAX)) || (!n && !word.empty())) {
        // Not a whole number, or would not fit the value: refused rather
        // than read in part or wrapped.
        report();
        break;
      }
      // A missing value leaves the member as it was, and the range check then applies to that
      // former value. IPCLogging 3 is above the limit of 2, so it becomes 0 and is reported.
      if (n) value = static_cast<int>(*n);
      if (value < rule->min || value > rule->max) {
        value = rule->fallback;
        report();
      }
      break;
    }
    case cluster_form::word:
      this->*(rule->text) = lv::secondWord(line);
      break;
    case cluster_form::name: {
      int index = nodeOSIndex(lv::textUpTo(afterKey, " \t,", kMaxNodeOSName));
      // An unknown name keeps the former system, without a warning.
      if (index >= 0) defaultNodeOS_ = index;
      break;
    }
    case cluster_form::master:
      if (!readMasterComputerName(afterKey)) report();
      break;
    case cluster_form::subcluster:
      readSubClusterSet(afterKey, line, errors, fileName);
      break;
  }
}

bool vx_clusterparams::readMasterComputerName(const char* value) {
  vx_computeraddress& address = masterComputerName_;
  address.lineText_ = value;
  address.hostName_ = lv::textUpTo(value, " \t,", kMaxHostName);
  const char* p = value + address.hostName_.size();
  p += std::strspn(p, " ,\t");
  // With a host name alone nothing is left here: the length is 0, the IP address becomes empty and
  // the port keeps its value.
  std::size_t ipLength = std::strspn(p, "0123456789.");
  if (ipLength > kMaxIpAddress) return false;
  std::string ip(p, ipLength);
  p += ipLength;
  if (*p != ':' && *p != '#' && *p != '\0') return false;
  std::uint16_t port = address.port_;
  if (*p == ':') {
    // A port that is missing, not a whole number or does not fit 16 bits
    // is refused, not read in part or wrapped.
    const std::optional<std::int64_t> n = platform::parse_whole(lv::textUpTo(p + 1, " \t#"));
    if (!n || *n < 0 || *n > UINT16_MAX) return false;
    port = static_cast<std::uint16_t>(*n);
  }
  // Both are stored only once the checks have passed, so a refused line leaves them untouched.
  address.ipAddress_ = ip;
  address.port_ = port;
  return true;
}

void vx_clusterparams::readSubClusterSet(const char* value, const char* line, vx_error_list* errors,
                                         const std::string& fileName) {
  const char* afterNumber = nullptr;
  auto subCluster = lv::leadingInteger(value, 10, &afterNumber);
  // A refusal returns before appendSubClusterPair, so a bad line does not push out the pairs
  // already held.
  if (!subCluster || *subCluster < 0 || *subCluster >= kMaxSubClusters) {
    if (errors) errors->addError(CFG_CLUSTER_INVALID_ENTRY, fileName.c_str(), line);
    return;
  }
  const char* rest = afterNumber + std::strspn(afterNumber, " \t");
  std::int64_t threads = 1;
  if (!std::strstr(rest, kThreadsPlaceholder)) {
    auto n = lv::leadingInteger(rest);
    if (!n || *n <= 0) {
      if (errors) errors->addError(CFG_CLUSTER_INVALID_ENTRY, fileName.c_str(), line);
      return;
    }
    threads = *n;
    // Too many threads are cut, not refused: "3 70000" is reported and stored as sub-cluster 3
    // with 65536 threads.
    if (threads > kMaxSubClusterThreads) {
      if (errors)
        errors->addError(CFG_CLUSTER_TOO_MANY_CPUS, static_cast<int>(*subCluster), kMaxSubClusterThreads);
      threads = kMaxSubClusterThreads;
    }
  }
  appendSubClusterPair(static_cast<int>(*subCluster), static_cast<int>(threads));
}

}  // namespace vendrax
