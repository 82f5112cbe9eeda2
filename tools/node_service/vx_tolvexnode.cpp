// Stand-in for the node service of a cluster node: the node side of the node
// administration protocol, enough for the master side to be exercised end to
// end. It authenticates the master, answers the administration commands,
// keeps received files (written under a temporary name, then renamed, with
// the master's date) inside its home folder, and logs each command word to
// "<home>/node.log".
//
//   vx-tolvexnode [--port N] [--home DIR] [--secret FILE] [--store FILE]
//                 [--bind ADDRESS] [--stall-after BYTES]
//
// Without --port or --home, the port and the "bin" folder come from the
// settings "TolvexNodePort" and "TolvexNodeFolder" of the settings store, as
// the installed node service reads them. --stall-after makes the node stop
// reading a file transfer after that many bytes (for tests of a node that
// stops answering). It runs as the service "TolvexNodeService" and ends on
// SIGTERM or SIGINT.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/cluster/m_socket.h"
#include "common/cluster/node_admin.h"
#include "common/cluster/node_auth.h"
#include "common/cluster/report_sinks.h"
#include "common/sys/file_utils.h"
#include "common/sys/service_control.h"
#include "platform/files.h"

namespace {

using namespace vendrax;

constexpr int kCommandSize = 1200;
constexpr std::int64_t kMaxFileLength = std::int64_t{1} << 40;
constexpr int kConnectionTimeoutMs = 10000;

struct settings {
  int port = 0;
  std::string home;  // absolute, no trailing '/'
  std::string secret;
  std::string bind;
  long long stallAfter = -1;
};

settings config;
std::atomic<bool> running{true};
std::atomic<int> listenerHandle{-1};
bool initialised = false;
std::map<std::string, std::pair<long long, long long>> parts;  // database: first, last entry

void logCommand(const std::string& word) {
  std::FILE* log = std::fopen((config.home + "/node.log").c_str(), "a");
  if (!log) return;
  std::fprintf(log, "%s\n", word.c_str());
  std::fclose(log);
}

// A path the master names, inside the home folder: absolute ones as they
// are, relative ones from the "bin" folder. Empty when it leaves the home.
std::string resolve(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name.find('\0') != std::string::npos) return std::string();
  std::string full = name[0] == '/' ? name : config.home + "/bin/" + name;
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= full.size()) {
    std::size_t next = full.find('/', at);
    if (next == std::string::npos) next = full.size();
    std::string part = full.substr(at, next - at);
    if (part == "..") {
      if (parts.empty()) return std::string();
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = next + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.compare(0, config.home.size() + 1, config.home + "/") == 0 ? out : std::string();
}

std::string greeting(const std::string& value = std::string()) {
  return value.empty() ? std::string(kNodeGreeting) : std::string(kNodeGreeting) + " " + value;
}

bool reply(m_socket& s, const std::string& text) { return socketWriteString(s, text.c_str(), __LINE__, __FILE__); }

// "SEND_FILE_START <name> <length> <date>": the name may hold blanks.
bool receiveFile(m_socket& s, const std::string& arguments) {
  std::size_t dateAt = arguments.rfind(' ');
  std::size_t lengthAt = dateAt == std::string::npos || dateAt == 0 ? std::string::npos : arguments.rfind(' ', dateAt - 1);
  if (lengthAt == std::string::npos) return reply(s, "Error bad SEND_FILE_START");
  char* end = nullptr;
  long long length = std::strtoll(arguments.c_str() + lengthAt + 1, &end, 10);
  long long date = std::strtoll(arguments.c_str() + dateAt + 1, nullptr, 10);
  std::string target = resolve(arguments.substr(0, lengthAt));
  if (target.empty()) return reply(s, "Error file name outside the node folder");
  if (length < 0 || length > kMaxFileLength) return reply(s, "Error bad file length");
  std::string folder = target.substr(0, target.rfind('/'));
  if (!platform::make_folders(folder)) return reply(s, "Error cannot create the folder");
  std::string temp = target + ".part.XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return reply(s, "Error cannot create the file");
  bool ok = reply(s, greeting());
  if (ok && config.stallAfter >= 0 && length > config.stallAfter) {
    socketReadLargeBlockToFile(s, fd, config.stallAfter, temp.c_str(), __LINE__, __FILE__);
    // Stops answering: the master has to give up by itself.
    for (int i = 0; i < 300 && running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  if (ok && length > 0) ok = socketReadLargeBlockToFile(s, fd, length, temp.c_str(), __LINE__, __FILE__);
  ok = ::fsync(fd) == 0 && ::close(fd) == 0 && ok;
  char command[kCommandSize] = {};
  if (socketReadString(s, command, sizeof command, __LINE__, __FILE__) <= 0 ||
      std::strcmp(command, "SEND_FILE_END") != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  logCommand("SEND_FILE_END");
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return reply(s, "Error the file could not be written");
  }
  ::chmod(target.c_str(), 0644);
  setFileModificationTime(target.c_str(), static_cast<std::time_t>(date));
  return reply(s, greeting());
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
  if (word == "ARE_YOU_THERE" || word == "UNLOCK_ALL" || word == "SETPRIORITY" || word == "PAUSEJOB" ||
      word == "RESUMEJOB" || word == "KILLJOB")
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
    std::string path = resolve(arguments);
    struct stat st = {};
    long long value = 0;
    if (!path.empty() && ::stat(path.c_str(), &st) == 0)
      value = word == "GETFILEDATE" ? static_cast<long long>(st.st_mtime) : static_cast<long long>(st.st_size);
    return reply(s, greeting(std::to_string(value)));
  }
  if (word == "SET_STATS_INFO") {
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < arguments.size();) {
      std::size_t next = arguments.find(' ', at);
      if (next == std::string::npos) next = arguments.size();
      fields.push_back(arguments.substr(at, next - at));
      at = next + 1;
    }
    if (fields.size() != 10) return reply(s, "Error bad SET_STATS_INFO");
    parts[fields[0]] = {std::atoll(fields[8].c_str()), std::atoll(fields[9].c_str())};
    logCommand("part " + fields[0] + " " + fields[8] + " " + fields[9]);
    return reply(s, greeting());
  }
  if (word == "NUM_SEQS_FOR_THIS_DB") {
    auto found = parts.find(arguments.substr(0, arguments.find(' ')));
    long long count = found == parts.end() ? 0 : found->second.second - found->second.first + 1;
    return reply(s, greeting(std::to_string(count)));
  }
  if (word == "SEND_FILE_START") return receiveFile(s, arguments);
  return reply(s, "Error unknown command");
}

void serve(m_socket& s) {
  s.timeoutMs = kConnectionTimeoutMs;
  if (!authenticateMaster(s, config.secret)) return;
  char command[kCommandSize];
  while (running) {
    if (socketReadString(s, command, sizeof command, __LINE__, __FILE__) <= 0) return;
    if (!answer(s, command)) return;
  }
}

void work() {
  m_socket listener;
  socketInit(listener, -1, 0, 0, 0, static_cast<std::uint16_t>(config.port));
  if (!socketListen(listener, 2, config.bind.c_str())) {
    std::fprintf(stderr, "vx-tolvexnode: cannot listen on port %d\n", config.port);
    return;
  }
  listenerHandle = listener.handle;
  while (running) {
    std::optional<m_socket> connection = socketAccept(listener, false);
    if (!connection) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    serve(*connection);
    socketClose(*connection, __LINE__, __FILE__);
  }
  socketClose(listener, __LINE__, __FILE__);
}

void stop() {
  running = false;
  int handle = listenerHandle;
  if (handle >= 0) ::shutdown(handle, SHUT_RDWR);  // wakes the accept
}

}  // namespace

int main(int argc, char** argv) {
  registerReportSinks();
  std::string secretFile = getClusterSecretFile();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i], value = argv[i + 1];
    if (option == "--port") config.port = std::atoi(value.c_str());
    else if (option == "--home") config.home = value;
    else if (option == "--secret") secretFile = value;
    else if (option == "--store") setServiceStoreFile(value);
    else if (option == "--bind") config.bind = value;
    else if (option == "--stall-after") config.stallAfter = std::atoll(value.c_str());
    else {
      std::fprintf(stderr, "vx-tolvexnode: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  char buffer[4096];
  if (config.port == 0 && readRegistryValue(kNodeSettingsKey, "TolvexNodePort", buffer, sizeof buffer))
    config.port = std::atoi(buffer);
  if (config.home.empty() && readRegistryValue(kNodeSettingsKey, "TolvexNodeFolder", buffer, sizeof buffer)) {
    config.home = buffer;
    config.home = config.home.substr(0, config.home.rfind('/'));  // the folder above "bin"
  }
  while (config.home.size() > 1 && config.home.back() == '/') config.home.pop_back();
  std::string problem;
  if (config.port <= 0 || config.port > 65535 || config.home.empty() || config.home[0] != '/') {
    std::fprintf(stderr, "vx-tolvexnode: no valid port or absolute home folder\n");
    return 2;
  }
  if (!loadClusterSecret(secretFile, config.secret, problem)) {
    std::fprintf(stderr, "vx-tolvexnode: %s\n", problem.c_str());
    return 2;
  }
  return runAsService(kNodeServiceName, work, stop) ? 0 : 1;
}
