// Stand-in for the node service of a cluster node: the node side of the node
// administration protocol, enough for the master side to be exercised end to
// end. It authenticates the master, answers the administration commands,
// keeps received files (written under a temporary name, then renamed, with
// the master's date) inside its home folder, answers the digest of a file
// it keeps ("GETFILEDIGEST"), and logs each command word to
// "<home>/node.log".
//
// One thread, the door (node_door.h), accepts every connection and carries
// up to 64 handshakes at once in one poll loop, without a thread each; when
// they are all taken, a new connection takes the place of one that sent
// part of a first message and not all of it, else of one of the address
// that holds the most places, or is refused (handshake_places.h). Up to 16
// connections that proved the cluster secret are served at once, each in
// its own thread; while they last, a new connection is answered "Error node
// busy". A peer without the secret, however many connections it holds or
// reopens, neither takes the places of a master's work nor, from addresses
// of its own, keeps a master from its handshake, and costs the service no
// thread. Failed handshakes are told as a count per source address once a
// minute, the busiest addresses by name (messages 536 and 537). The
// handshake must be over within 5 seconds of the connection, and
// each command line must arrive within 10 seconds; what the master sends
// after each reply (a command, a file) may keep a connection waiting 10
// seconds in all, and the time its bytes take at the socket layer's floor
// rate (--timeout MS sets these, the handshake's deadline at most 5
// seconds; tests shorten them). A command line longer than 1199 characters
// is refused whole. The names the master sends are resolved beneath the
// home folder, and no symbolic link leads out of it; it writes only the
// files a master replicates (master_files.h), and refuses any other,
// naming the peer in its log and on standard error.
//
//   vx-tolvexnode [--port N] [--home DIR] [--secret FILE] [--store FILE]
//                 [--bind ADDRESS] [--stall-after BYTES]
//                 [--worker PROGRAM] [--cpus N] [--control FILE]
//                 [--timeout MS]
//
// Without --port or --home, the port and the "bin" folder come from the
// settings "TolvexNodePort" and "TolvexNodeFolder" of the settings store, as
// the installed node service reads them. --stall-after makes the node stop
// reading a file transfer after that many bytes (for tests of a node that
// stops answering). It runs as the service "TolvexNodeService" and ends on
// SIGTERM or SIGINT.
//
// A master's search: the start line "TOLVEX <instance> <mode> <job>"
// (cluster_worker.h) starts --worker PROGRAM in worker mode on the
// connection, in the program's folder, with --cpus N (default 1) as its
// processor count; the connection then belongs to the worker. "KILLJOB
// <job>" sends the job's workers SIGTERM, which ends a search as a kill does;
// "SETPRIORITY <job> <priority>" gives them the priority as their nice value
// where the system allows it. Each worker gets a job folder of its own,
// "job<N>_" and six random characters beneath the worker's "../tmp", made
// here with mode 0700 and handed to the worker in the environment variable
// TOLVEX_NODE_JOB_FOLDER; when the worker ends, however it ended, that
// folder is removed with the query files in it. A folder this service did
// not make for the worker (another service's sharing "../tmp", one of a
// worker of an earlier run of the service, a link planted at the folder's
// name) is never removed. With --control FILE
// (the node's control file) the part of a database that "SET_STATS_INFO"
// gives is written into the database's entry there, so that the node's
// searches walk that part only, and "NUM_SEQS_FOR_THIS_DB" reads it from
// there; it answers with the part's size, first and last entry. A
// connection closed before its first byte (a probe of whether the service
// listens) ends without a word in the error log.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/cluster/cluster_worker.h"
#include "common/cluster/m_socket.h"
#include "common/cluster/node_admin.h"
#include "common/cluster/node_auth.h"
#include "common/cluster/report_sinks.h"
#include "common/messages/error_reporter.h"
#include "common/jobs/control_file.h"
#include "common/jobs/control_file_layout.h"
#include "common/sys/content_digest.h"
#include "common/sys/mmapfile.h"
#include "common/sys/service_control.h"
#include "platform/beneath.h"
#include "platform/net.h"
#include "platform/numbers.h"
#include "tools/node_service/connection_pool.h"
#include "tools/node_service/job_folder.h"
#include "tools/node_service/master_files.h"
#include "tools/node_service/node_door.h"
#include "tools/node_service/worker_reaper.h"

namespace {

using namespace vendrax;

constexpr std::size_t kMaxCommandLength = 1199;  // characters before the NUL
constexpr std::int64_t kMaxFileDate = std::int64_t{1} << 40;
constexpr std::int64_t kMaxEntry = INT32_MAX;  // entries are counted in 32 bits
constexpr std::size_t kMaxConnections = 16;
// Handshakes in progress: a master's lasts a round trip or two.
constexpr std::size_t kMaxHandshakes = 64;
constexpr int kTimeoutMs = 10000;
constexpr int kHandshakeTimeoutMs = 5000;
constexpr int kMaxTimeoutMs = 3600000;
// The fixed handle a worker finds its connection on.
constexpr int kWorkerHandle = 3;
// The worker reads the connection's channel from this pipe.
constexpr int kWorkerChannelHandle = 4;
constexpr int kMinNice = -20;
constexpr int kMaxNice = 19;

struct settings {
  int port = 0;
  std::string home;  // absolute, no trailing '/'
  std::string secret;
  std::string bind;
  long long stallAfter = -1;
  std::string worker;   // the search program started for a master's search
  int cpus = 1;
  std::string control;  // the node's control file
  // The handshake's and each command line's deadline, and every read's and
  // write's time-out.
  int timeoutMs = kTimeoutMs;
  std::chrono::milliseconds deadline() const { return std::chrono::milliseconds(timeoutMs); }
  std::chrono::milliseconds handshakeDeadline() const {
    return std::chrono::milliseconds(std::min(timeoutMs, kHandshakeTimeoutMs));
  }
};

settings config;
int homeFolder = -1;  // the home folder, open for resolving names beneath it
std::atomic<bool> running{true};
std::atomic<int> listenerHandle{-1};
connection_pool* connections = nullptr;
std::atomic<bool> initialised{false};
std::mutex partsMutex;
std::map<std::string, std::pair<std::int64_t, std::int64_t>> parts;  // database: first, last entry
worker_reaper* reaper = nullptr;

// One line per call, written at once, so lines of concurrent connections
// never mix; a peer's control characters are made harmless.
void logCommand(const std::string& word) {
  int fd = ::openat(homeFolder, "node.log", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return;
  const std::string line = peerText(word.c_str()) + "\n";
  if (::write(fd, line.data(), line.size()) < 0) std::perror("vx-tolvexnode: node.log");
  ::close(fd);
}

// A path the master names, as a name relative to the home folder: absolute
// ones must lie inside it, relative ones are taken from its "bin" folder.
// "." and ".." are resolved by name; empty when that leaves the home.
std::string homeRelative(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name.find('\0') != std::string::npos) return std::string();
  std::string full = name[0] == '/' ? name : config.home + "/bin/" + name;
  std::vector<std::string> steps;
  std::size_t at = 0;
  while (at <= full.size()) {
    std::size_t next = full.find('/', at);
    if (next == std::string::npos) next = full.size();
    std::string step = full.substr(at, next - at);
    if (step == "..") {
      if (steps.empty()) return std::string();
      steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    at = next + 1;
  }
  std::string out;
  for (const std::string& step : steps) out += "/" + step;
  const std::string prefix = config.home + "/";
  if (out.size() <= prefix.size() || out.compare(0, prefix.size(), prefix) != 0) return std::string();
  return out.substr(prefix.size());
}

std::string greeting(const std::string& value = std::string()) {
  return value.empty() ? std::string(kNodeGreeting) : std::string(kNodeGreeting) + " " + value;
}

bool reply(m_socket& s, const std::string& text) { return socketWriteString(s, text.c_str(), __LINE__, __FILE__); }

enum class line_read { ok, too_long, failed };

// Reads one command line up to its NUL, byte by byte so that nothing after it
// is taken. A longer line than the limit is read to its end and refused
// whole: no part of it runs. The line must be complete by its deadline.
line_read readCommand(m_socket& s, std::string& line) {
  line.clear();
  bool tooLong = false;
  connections->setDeadline(s.handle, config.deadline());
  line_read result = line_read::failed;
  for (;;) {
    char c = 0;
    // Gone, timed out, past the deadline or a record that did not open.
    if (socketReceiveSome(s, &c, 1) != 1) break;
    if (c == '\0') {
      result = tooLong ? line_read::too_long : line_read::ok;
      break;
    }
    if (line.size() < kMaxCommandLength)
      line += c;
    else
      tooLong = true;
  }
  connections->clearDeadline(s.handle);
  return result;
}

// A new file "<leaf>.part.<pid>.<n>" in the folder that only its owner may
// read or write; -1 when none can be made.
int createPartFile(int folder, const std::string& leaf, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = leaf + ".part." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Logs a file the node does not take from the peer, and why, in its log and
// on its standard error; answers the peer that it does not take it.
bool refuseFile(m_socket& s, const std::string& target, const std::string& why) {
  const std::string refusal = "refused SEND_FILE_START " + target + (why.empty() ? "" : " (" + why + ")") +
                              " from " + peerAddressText(s.handle);
  logCommand(refusal);
  std::fprintf(stderr, "vx-tolvexnode: %s\n", peerText(refusal.c_str()).c_str());
  return reply(s, "Error the node takes no file " + target + " from a master" + (why.empty() ? "" : ": " + why));
}

// Receives the bytes of the file target (relative to the home folder) into a
// part file of its folder and renames it to its leaf once "SEND_FILE_END"
// came, as the node keeps it (keepNodeSettings).
bool receiveInto(m_socket& s, int folder, const std::string& target, std::int64_t length, std::int64_t date) {
  const std::string leaf = target.substr(target.rfind('/') + 1);
  std::string part;
  int fd = createPartFile(folder, leaf, part);
  if (fd < 0) return reply(s, "Error cannot create the file");
  bool ok = reply(s, greeting());
  if (ok && config.stallAfter >= 0 && length > config.stallAfter) {
    socketReadLargeBlockToFile(s, fd, config.stallAfter, part.c_str(), __LINE__, __FILE__);
    // Stops answering: the master has to give up by itself.
    for (int i = 0; i < 300 && running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
    ::unlinkat(folder, part.c_str(), 0);
    return false;
  }
  if (ok && length > 0) ok = socketReadLargeBlockToFile(s, fd, length, part.c_str(), __LINE__, __FILE__);
  const std::string refusal = ok ? keepNodeSettings(config.home, target, fd) : std::string();
  const struct timespec times[2] = {{static_cast<std::time_t>(date), 0}, {static_cast<std::time_t>(date), 0}};
  ok = ok && ::fsync(fd) == 0 && ::fchmod(fd, 0644) == 0 && ::futimens(fd, times) == 0;
  ok = ::close(fd) == 0 && ok;
  std::string command;
  if (readCommand(s, command) != line_read::ok || command != "SEND_FILE_END") {
    ::unlinkat(folder, part.c_str(), 0);
    return false;
  }
  logCommand("SEND_FILE_END");
  if (!refusal.empty()) {
    ::unlinkat(folder, part.c_str(), 0);
    return refuseFile(s, target, refusal);
  }
  if (ok) ok = ::renameat(folder, part.c_str(), folder, leaf.c_str()) == 0;
  if (!ok) {
    ::unlinkat(folder, part.c_str(), 0);
    return reply(s, "Error the file could not be written");
  }
  return reply(s, greeting());
}

// "SEND_FILE_START <name> <length> <date>": the name may hold blanks.
bool receiveFile(m_socket& s, const std::string& arguments) {
  std::size_t dateAt = arguments.rfind(' ');
  std::size_t lengthAt = dateAt == std::string::npos || dateAt == 0 ? std::string::npos : arguments.rfind(' ', dateAt - 1);
  if (lengthAt == std::string::npos) return reply(s, "Error bad SEND_FILE_START");
  const std::string target = homeRelative(arguments.substr(0, lengthAt));
  if (target.empty()) return reply(s, "Error file name outside the node folder");
  if (!masterMayWrite(config.home, target)) return refuseFile(s, target, "");
  auto length =
      parsePeerNumber(arguments.substr(lengthAt + 1, dateAt - lengthAt - 1), 0, mostBytesFromMaster(target));
  if (!length) return reply(s, "Error bad file length");
  auto date = parsePeerNumber(arguments.substr(dateAt + 1), 0, kMaxFileDate);
  if (!date) return reply(s, "Error bad file date");
  const std::size_t slash = target.rfind('/');
  int folder = platform::make_folders_beneath(homeFolder, slash == std::string::npos ? "." : target.substr(0, slash), 0750);
  if (folder < 0) return reply(s, "Error cannot create the folder");
  bool goOn = receiveInto(s, folder, target, *length, *date);
  ::close(folder);
  return goOn;
}

// "GETFILEDIGEST <name>": the digest of the bytes of the node's file, as the
// master compares its own with it; "-" when there is no regular file of
// that name or it cannot be read to its end (the master then sends its
// copy).
std::string fileDigestText(const std::string& arguments) {
  const std::string name = homeRelative(arguments);
  const int fd = name.empty() ? -1 : platform::open_beneath(homeFolder, name, O_RDONLY | O_NONBLOCK);
  struct stat st = {};
  std::optional<content_digest> digest;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) digest = descriptorDigest(fd);
  if (fd >= 0) ::close(fd);
  return digest ? hexText(*digest) : "-";
}

// A database's entry in the node's control file (null when there is none).
database_slot* controlFileEntry(mmapfile& control, const std::string& database) {
  int code = 0;
  if (!control.open(config.control, false, &code, 0, 0, true)) return nullptr;
  auto* layout = reinterpret_cast<control_file_layout*>(control.mapView(0, kControlFileSize));
  if (layout == nullptr) return nullptr;
  const int slot = findDatabaseSlot(layout, database.c_str(), false);
  return slot < 0 ? nullptr : &layout->halves[slot][0];
}

// Writes a database's part into its entry of the node's control file; false
// when the control file has no entry of that name.
bool writePartToControlFile(const std::string& database, std::int64_t first, std::int64_t last) {
  if (config.control.empty()) return true;
  mmapfile control;
  database_slot* half = controlFileEntry(control, database);
  if (half == nullptr) return false;
  storeInt(half->firstEntry, static_cast<std::int32_t>(first));
  storeInt(half->lastEntry, static_cast<std::int32_t>(last));
  return true;
}

// The part of a database this node searches: from its control file when it
// has one (it outlives the service), else as the master last told it.
bool nodePart(const std::string& database, std::int64_t& first, std::int64_t& last) {
  if (!config.control.empty()) {
    mmapfile control;
    const database_slot* half = controlFileEntry(control, database);
    if (half == nullptr) return false;
    first = loadInt(half->firstEntry);
    last = loadInt(half->lastEntry);
    return true;
  }
  std::lock_guard lock(partsMutex);
  auto found = parts.find(database);
  if (found == parts.end()) return false;
  std::tie(first, last) = found->second;
  return true;
}

// "SET_STATS_INFO <database> <7 numbers> <first entry> <last entry>"; the
// part may be empty (last one below first).
bool setPart(m_socket& s, const std::string& arguments) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < arguments.size();) {
    std::size_t next = arguments.find(' ', at);
    if (next == std::string::npos) next = arguments.size();
    fields.push_back(arguments.substr(at, next - at));
    at = next + 1;
  }
  if (fields.size() != 10) return reply(s, "Error bad SET_STATS_INFO");
  auto first = parsePeerNumber(fields[8], 0, kMaxEntry);
  auto last = parsePeerNumber(fields[9], -1, kMaxEntry);
  if (!first || !last || *last < *first - 1) return reply(s, "Error bad SET_STATS_INFO");
  if (!writePartToControlFile(fields[0], *first, *last)) return reply(s, "Error no such database on this node");
  {
    std::lock_guard lock(partsMutex);
    parts[fields[0]] = {*first, *last};
  }
  logCommand("part " + fields[0] + " " + fields[8] + " " + fields[9]);
  return reply(s, greeting());
}

// The folder of the worker program, where it runs ("" when it is found on
// the PATH: it runs in the service's folder).
std::string workerFolder() { return config.worker.substr(0, config.worker.rfind('/') + 1); }

// The environment of a worker: the service's, with the worker's job folder.
std::vector<std::string> workerEnvironment(const job_folder& folder) {
  const std::string prefix = std::string(kWorkerJobFolderVariable) + "=";
  std::vector<std::string> variables;
  for (char** at = environ; *at != nullptr; ++at)
    if (std::strncmp(*at, prefix.c_str(), prefix.size()) != 0) variables.emplace_back(*at);
  variables.push_back(prefix + folder.workerPath());
  return variables;
}

// A vector of pointers to the strings, ending with a null pointer, as
// posix_spawn takes its arguments and environment.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// "TOLVEX <instance> <mode> <job>": starts the worker on the connection.
// The worker greets the master; here the connection ends either way.
void startWorker(m_socket& s, const std::string& line) {
  const std::optional<worker_start> start = parseWorkerStart(line);
  if (!start) {
    reply(s, "Error bad TOLVEX line");
    return;
  }
  if (config.worker.empty()) {
    reply(s, "Error no search program on this node");
    return;
  }
  auto jobFolder = std::make_unique<job_folder>();
  if (!jobFolder->make(workerFolder() + "../tmp", start->job)) {
    reply(s, "Error cannot create the job folder");
    return;
  }
  const int channel = channelPipe(s);
  if (channel < 0) {
    jobFolder->remove();
    reply(s, "Error cannot hand the connection to the search program");
    return;
  }
  m_socket passed = s;
  passed.handle = kWorkerHandle;
  passed.job = start->job;
  std::vector<std::string> words = {config.worker, std::to_string(start->mode)};
  for (std::string& number : workerNumbers(passed, config.cpus, kWorkerChannelHandle))
    words.push_back(std::move(number));
  std::vector<std::string> variables = workerEnvironment(*jobFolder);
  const std::vector<char*> argv = pointersTo(words);
  const std::vector<char*> envp = pointersTo(variables);
  const std::string folder = workerFolder();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, s.handle, kWorkerHandle);
  posix_spawn_file_actions_adddup2(&actions, channel, kWorkerChannelHandle);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // The worker starts with no signal blocked and the default actions, so
  // that SIGTERM ends it as a kill whatever this service blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The worker answers on the connection as soon as it runs, before this
  // thread is done with it: a service that stops meanwhile must not shut
  // the worker's connection down.
  connections->handOff(s.handle);
  const int failed = reaper->start(start->job, std::move(jobFolder), [&](pid_t& pid) {
    return ::posix_spawn(&pid, config.worker.c_str(), &actions, &attributes, argv.data(), envp.data());
  });
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(channel);
  if (failed != 0) {
    reply(s, "Error the search program could not be started");
    return;
  }
  logCommand("worker " + std::to_string(start->job));
}

// "KILLJOB <job>" and "SETPRIORITY <job> <priority>" for the job's workers.
void controlWorkers(const std::string& word, const std::string& arguments) {
  const std::size_t blank = arguments.find(' ');
  auto job = parsePeerNumber(arguments.substr(0, blank), INT32_MIN, INT32_MAX);
  if (!job) return;
  std::optional<std::int64_t> priority;
  if (word == "SETPRIORITY") {
    if (blank == std::string::npos) return;
    priority = parsePeerNumber(arguments.substr(blank + 1), -20, 20);
    if (!priority) return;
  }
  if (priority)
    reaper->setPriority(static_cast<int>(*job), std::clamp(static_cast<int>(*priority), kMinNice, kMaxNice));
  else
    reaper->kill(static_cast<int>(*job));
}

// Answers one command; false ends the connection.
bool answer(m_socket& s, const std::string& command) {
  std::size_t blank = command.find(' ');
  const std::string word = command.substr(0, blank);
  const std::string arguments = blank == std::string::npos ? std::string() : command.substr(blank + 1);
  logCommand(word);
  if (word == "GOODBYE") {
    reply(s, greeting());
    return false;
  }
  if (word == kWorkerStartWord) {
    startWorker(s, command);
    return false;
  }
  if (word == "KILLJOB" || word == "SETPRIORITY") {
    controlWorkers(word, arguments);
    return reply(s, greeting());
  }
  if (word == "ARE_YOU_THERE" || word == "UNLOCK_ALL" || word == "PAUSEJOB" || word == "RESUMEJOB")
    return reply(s, greeting());
  if (word == "IS_NODE_INITIALISED") return reply(s, initialised ? greeting() : "Not initialised");
  if (word == "INITIALISE_NODE") {
    initialised = true;
    return reply(s, greeting());
  }
  if (word == "SHUTDOWN_NODE") {
    initialised = false;
    return reply(s, greeting());
  }
  if (word == "GETFILEDATE" || word == "GETFILELENGTH") {
    const std::string name = homeRelative(arguments);
    int fd = name.empty() ? -1 : platform::open_beneath(homeFolder, name, O_PATH);
    struct stat st = {};
    long long value = 0;
    if (fd >= 0 && ::fstat(fd, &st) == 0)
      value = word == "GETFILEDATE" ? static_cast<long long>(st.st_mtime) : static_cast<long long>(st.st_size);
    if (fd >= 0) ::close(fd);
    return reply(s, greeting(std::to_string(value)));
  }
  if (word == "GETFILEDIGEST") return reply(s, greeting(fileDigestText(arguments)));
  if (word == "SET_STATS_INFO") return setPart(s, arguments);
  if (word == "NUM_SEQS_FOR_THIS_DB") {
    std::int64_t first = 0, last = -1;
    const std::int64_t count = nodePart(arguments.substr(0, arguments.find(' ')), first, last) ? last - first + 1 : 0;
    if (count <= 0) return reply(s, greeting("0"));
    return reply(s, greeting(std::to_string(count) + " " + std::to_string(first) + " " + std::to_string(last)));
  }
  if (word == "SEND_FILE_START") return receiveFile(s, arguments);
  return reply(s, "Error unknown command");
}

// One connection of a master that proved the secret: commands until
// "GOODBYE", a failure or the end of the service.
void serve(m_socket& s) {
  std::string command;
  while (running) {
    line_read got = readCommand(s, command);
    if (got == line_read::failed) return;
    if (got == line_read::too_long) {
      if (!reply(s, "Error command too long")) return;
      continue;
    }
    if (!answer(s, command)) return;
  }
}

// Each thread of the service ends before what it uses goes: the pool's
// threads use the worker reaper, and are waited for before it ends.
void work() {
  worker_reaper workers;
  reaper = &workers;
  connection_pool pool(kMaxConnections);
  connections = &pool;
  m_socket listener;
  socketInit(listener, -1, 0, 0, 0, static_cast<std::uint16_t>(config.port));
  listener.timeoutMs = config.timeoutMs;  // given to every accepted connection
  if (!socketListen(listener, 2, config.bind.c_str())) {
    std::fprintf(stderr, "vx-tolvexnode: cannot listen on port %d\n", config.port);
    return;
  }
  listenerHandle = listener.handle;
  node_door door(listener, config.secret, kMaxHandshakes, config.handshakeDeadline(), pool, serve);
  door.run(running);
  socketClose(listener, __LINE__, __FILE__);
  pool.stopAll();
}

void stop() {
  running = false;
  int handle = listenerHandle;
  if (handle >= 0) ::shutdown(handle, SHUT_RDWR);  // wakes the accept
}

constexpr const char* kUsage =
    "usage: vx-tolvexnode [--port N] [--home DIR] [--secret FILE] [--store FILE]\n"
    "                     [--bind ADDRESS] [--worker PROGRAM] [--cpus N] [--control FILE]\n"
    "                     [--timeout MS] [--stall-after BYTES]\n"
    "Serves a cluster master on port N from the node installation DIR. Its files\n"
    "lie beneath DIR: the settings store DIR/config/registry.dat, the cluster\n"
    "secret DIR/config/cluster.secret and the logs in DIR/logs (--store and\n"
    "--secret name others). Without --port or --home it takes TolvexNodePort and\n"
    "TolvexNodeFolder from the settings store ../config/registry.dat.\n";

// The settings store of an installation, from its program folder.
constexpr const char* kNodeStoreFile = "../config/registry.dat";

// A file named from an installation's program folder ("../logs/x"), taken
// beneath the home folder; as it is while there is none.
std::string beneathHome(const std::string& home, const std::string& path) {
  return !home.empty() && path.compare(0, 3, "../") == 0 ? home + "/" + path.substr(3) : path;
}

// The number an option gives, read whole within [low, high] (clamped);
// none after naming the option and its value when it is no whole number.
std::optional<std::int64_t> numberOption(const std::string& option, const std::string& value, std::int64_t low,
                                         std::int64_t high) {
  const std::optional<std::int64_t> number = platform::parse_whole(value);
  if (!number) std::fprintf(stderr, "vx-tolvexnode: %s %s is not a whole number\n", option.c_str(), value.c_str());
  return number ? std::optional(std::clamp(*number, low, high)) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  registerReportSinks();
  // Its messages go to standard error as plain lines, not as a page.
  error_reporter::setCommandLineMode(true);
  std::optional<std::string> secretFile, storeFile;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 == argc) {
      std::fprintf(stderr, "vx-tolvexnode: option %s has no value\n", option.c_str());
      return 2;
    }
    const std::string value = argv[i + 1];
    std::optional<std::int64_t> number = 0;
    if (option == "--port") number = numberOption(option, value, 0, INT_MAX);
    else if (option == "--stall-after") number = numberOption(option, value, -1, INT64_MAX);
    else if (option == "--cpus") number = numberOption(option, value, 1, kMaxWorkerProcessors);
    else if (option == "--timeout") number = numberOption(option, value, 1, kMaxTimeoutMs);
    if (!number) return 2;
    if (option == "--port") config.port = static_cast<int>(*number);
    else if (option == "--home") config.home = value;
    else if (option == "--secret") secretFile = value;
    else if (option == "--store") storeFile = value;
    else if (option == "--bind") config.bind = value;
    else if (option == "--stall-after") config.stallAfter = *number;
    else if (option == "--worker") config.worker = value;
    else if (option == "--cpus") config.cpus = static_cast<int>(*number);
    else if (option == "--control") config.control = value;
    else if (option == "--timeout") config.timeoutMs = static_cast<int>(*number);
    else {
      std::fprintf(stderr, "vx-tolvexnode: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  // Every file the service reads or writes without an option naming it lies
  // beneath its home, wherever the service is started: the settings store
  // beneath --home when given, else beside the folder it is started in, as
  // installed (which names the home).
  while (config.home.size() > 1 && config.home.back() == '/') config.home.pop_back();
  const std::string givenHome = config.home;
  setServiceStoreFile(storeFile.value_or(beneathHome(givenHome, kNodeStoreFile)));
  char buffer[4096];
  if (config.port == 0 && readRegistryValue(kNodeSettingsKey, "TolvexNodePort", buffer, sizeof buffer))
    config.port = static_cast<int>(std::clamp<std::int64_t>(platform::parse_whole(buffer).value_or(0), 0, INT_MAX));
  if (config.home.empty() && readRegistryValue(kNodeSettingsKey, "TolvexNodeFolder", buffer, sizeof buffer)) {
    config.home = buffer;
    config.home = config.home.substr(0, config.home.rfind('/'));  // the folder above "bin"
  }
  std::string problem;
  if (config.port <= 0 || config.port > 65535 || config.home.empty() || config.home[0] != '/') {
    std::fprintf(stderr, "vx-tolvexnode: no valid port or absolute home folder\n");
    return 2;
  }
  if (!loadClusterSecret(secretFile.value_or(beneathHome(config.home, getClusterSecretFile())), config.secret, problem)) {
    std::fprintf(stderr, "vx-tolvexnode: %s\n", problem.c_str());
    return 2;
  }
  homeFolder = ::open(config.home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (homeFolder < 0) {
    std::fprintf(stderr, "vx-tolvexnode: cannot open %s: %s\n", config.home.c_str(), std::strerror(errno));
    return 2;
  }
  const report_log_paths logs = error_reporter::logPaths();
  error_reporter::setLogPaths({beneathHome(config.home, logs.errorLog), beneathHome(config.home, logs.monitorLog),
                               beneathHome(config.home, logs.clusterLog)});
  return runAsService(kNodeServiceName, work, stop) ? 0 : 1;
}
