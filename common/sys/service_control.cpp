/*
 * Keeps a registry of services in a settings store file and runs the registered programs as
 * processes. A service is one key whose values hold its program path, account, process id and
 * state. Starting, stopping, changing and deleting first pass openService, which checks the
 * computer and finds the program path; failures then go out through fail. Whether a service runs
 * is judged from the recorded process id together with the program path. runAsService is the other
 * side, called inside the service program: it records its own id, runs the work on a second thread
 * and takes stop signals on the calling one.
 */
#include "common/sys/service_control.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/vx_thread.h"
#include "platform/kv_store.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/service_process.h"

namespace vendrax {

namespace {

// A relative path, so it depends on the working directory of the process.
constexpr const char* kDefaultStore = "../config/registry.dat";
constexpr const char* kServicesKey = "Services\\";
// The value that makes a name registered: serviceExists, openService and createService look for
// this one.
constexpr const char* kImagePath = "ImagePath";
constexpr const char* kDisplayName = "DisplayName";
constexpr const char* kStart = "Start";
constexpr const char* kAccount = "ObjectName";
// Decimal process id, written by startService and by the service itself in runAsService. It can
// outlive its process, so it does not prove alone that the service runs.
constexpr const char* kPid = "Pid";
// The checks in this code go by process id and program, not by this text.
constexpr const char* kState = "State";
constexpr int kStopWaitMs = 10000;
// How long a started service must stay up to count as running.
constexpr std::chrono::milliseconds kStartSettle(300);
constexpr unsigned kServiceThreadStack = 131072;

// The store a caller set; until one does, kDefaultStore. Held so that the
// program's static start allocates nothing: memory that runs out before
// main could only abort it.
std::mutex storeMutex;
std::optional<std::string> storeFileSet;

// Made anew on each call, so a path given to setServiceStoreFile holds from the next access on. It
// takes storeMutex, which the caller must therefore not hold.
platform::kv_store store() { return platform::kv_store(getServiceStoreFile()); }

// Null becomes empty, which the callers then treat as this computer, an invalid service name or an
// empty value.
std::string text(const char* s) { return s ? s : ""; }

std::string thisHostName() {
  // Zeroed, and one byte longer than gethostname is told, so the name stays terminated even when
  // it is cut short.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
  return buffer;
}

bool sameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// A failed host name lookup gives an empty name, which cannot match because computer is not empty
// by then. The whole name must match, so a name with its domain differs from the bare host name.
bool isThisComputer(const std::string& computer) {
  return computer.empty() || sameNoCase(computer, "localhost") || computer == "127.0.0.1" ||
         computer == "::1" || sameNoCase(computer, thisHostName());
}

// "<service> on local computer" or "<service> on computer: \\<name>".
std::string targetText(const std::string& computer, const std::string& service) {
  return computer.empty() ? service + " on local computer" : service + " on computer: \\\\" + computer;
}

std::string computerText(const std::string& computer) {
  return computer.empty() ? "local computer" : "\\\\" + computer;
}

// A service name is one element of a settings key.
bool validServiceName(const std::string& service) {
  // Separators are refused because they would let a name reach into another key of the store.
  if (service.empty() || service.size() > 255) return false;
  // Read as unsigned, so bytes from 0x80 up, as in UTF-8 names, pass instead of counting as
  // negative and below 0x20.
  for (unsigned char c : service)
    if (c < 0x20 || c == 0x7f || c == '\\' || c == '/') return false;
  return true;
}

// The name "abc" gives "Services\abc"; the name must have passed validServiceName.
std::string serviceKey(const std::string& service) { return kServicesKey + service; }

// Reports a failure with the system's text for code, or writes the fixed
// text when interactive.
void fail(int number, const std::string& argument, int code, bool interactive = false,
          const char* fixedText = nullptr) {
  // Without a fixed text even an interactive failure goes to the reporter.
  if (interactive && fixedText) {
    std::fprintf(stderr, "Vendrax: %s\n", fixedText);
    return;
  }
  std::string system = platform::os_error_text(code);
  error_reporter::report(number, -1, argument.c_str(), system.c_str());
}

// The state of a running service could not be written to the settings
// store: named with the store, so that the file to mend is known.
void failToRecordState(const std::string& service, int code) {
  const std::string why = platform::os_error_text(code) + " (the settings store " + getServiceStoreFile() + ")";
  error_reporter::report(ERR_FAILED_TO_SET_NT_SERV_STATUS, -1, service.c_str(), why.c_str());
}

// Common start of the service operations: this computer and a registered
// service; reports 181 or 182 otherwise.
bool openService(const std::string& computer, const std::string& service, bool interactive,
                 const char* fixedText, std::string* program = nullptr) {
  if (!isThisComputer(computer)) {
    fail(ERR_FAIL_OPEN_SCMANAGER, computerText(computer), EHOSTUNREACH, interactive, fixedText);
    return false;
  }
  std::string path;
  // The name is tested first, so a bad one never forms a key; it is reported with the same ENOENT
  // as an unregistered one.
  if (!validServiceName(service) || !store().get(serviceKey(service), kImagePath, path)) {
    fail(ERR_FAIL_OPEN_SERVICE, targetText(computer, service), ENOENT, interactive, fixedText);
    return false;
  }
  // Set on success only; after a failure the caller's string is as it was.
  if (program) *program = path;
  return true;
}

pid_t recordedPid(const std::string& service) {
  std::string value;
  if (!store().get(serviceKey(service), kPid, value)) return 0;
  char* end = nullptr;
  long pid = std::strtol(value.c_str(), &end, 10);
  // 0 stands for no usable id: an empty value, zero, a negative number or trailing characters as
  // in "12x".
  return *end == '\0' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// The program is compared as well as the id, because the system can give the id of an ended
// service to another process.
bool runs(const std::string& service, const std::string& program) {
  return platform::process_runs_program(recordedPid(service), program);
}

// The running program's own service (runAsService).
struct running_service {
  // Empty until runAsService sets it, which tells reportServiceStopped that there is nothing to
  // record.
  std::string name;
  service_routine work = nullptr;
  // Atomic because the service's thread sets it while the thread in runAsService polls it.
  std::atomic<bool> workDone{false};
};
running_service current;

void serviceWork(vx_thread*) {
  if (current.work) current.work();
  // Set last, so the polling loop sees it only after the work has returned.
  current.workDone = true;
}

}  // namespace

void setServiceStoreFile(const std::string& path) {
  std::lock_guard lock(storeMutex);
  storeFileSet = path;
}

std::string getServiceStoreFile() {
  std::lock_guard lock(storeMutex);
  return storeFileSet.value_or(kDefaultStore);
}

bool serviceExists(const char* computer, const char* service, bool interactive) {
  if (!isThisComputer(text(computer))) {
    fail(ERR_FAIL_OPEN_SCMANAGER, computerText(text(computer)), EHOSTUNREACH, interactive,
         "Failed to open service control manager");
    return false;
  }
  std::string path;
  // A missing service is an answer here and is not reported. A null service fails validServiceName
  // as an empty name, so serviceKey is not reached with a null pointer.
  return validServiceName(text(service)) && store().get(serviceKey(service), kImagePath, path);
}

bool isServiceRunning(const char* computer, const char* service) {
  std::string program;
  if (!openService(text(computer), text(service), false, nullptr, &program)) return false;
  // openService has accepted the name, so service is neither null nor empty from here on.
  return runs(service, program);
}

bool startService(const char* computer, const char* service) {
  std::string program;
  if (!openService(text(computer), text(service), false, nullptr, &program)) return false;
  // A second start of a running service succeeds without making another process.
  if (runs(service, program)) return true;
  pid_t pid = 0;
  std::string account;
  store().get(serviceKey(service), kAccount, account);
  int rc = platform::spawn_service(program, account, pid);
  if (rc != 0) {
    fail(ERR_FAIL_START_SERVICE, targetText(text(computer), service), rc);
    return false;
  }
  // Recorded before the settling wait, so other callers can already find the process.
  rc = store().set(serviceKey(service), kPid, std::to_string(pid));
  if (rc != 0) {
    fail(ERR_FAIL_GET_SERVICE_INFO, targetText(text(computer), service), rc);
    return false;
  }
  // Start-pending until it has stayed up a moment; a program that ends at
  // once did not start.
  std::this_thread::sleep_for(kStartSettle);
  if (!platform::process_alive(pid)) {
    // The spawn itself gave no error code, so ECHILD supplies the text for a program that ended
    // too early.
    fail(ERR_FAIL_START_SERVICE, targetText(text(computer), service), ECHILD);
    return false;
  }
  return true;
}

bool stopService(const char* computer, const char* service) {
  std::string program;
  if (!openService(text(computer), text(service), false, nullptr, &program)) return false;
  pid_t pid = recordedPid(service);
  // Checked before anything is ended, to guard against a stale id that now belongs to another
  // program. A service that does not run is a failure here, with ESRCH.
  if (!platform::process_runs_program(pid, program)) {
    fail(ERR_FAIL_STOP_SERVICE, targetText(text(computer), service), ESRCH);
    return false;
  }
  platform::end_result result = platform::end_process(pid, kStopWaitMs);
  // no_such_process counts as stopped: the process ended by itself after the check above.
  if (result != platform::end_result::ended_cleanly && result != platform::end_result::terminated &&
      result != platform::end_result::no_such_process) {
    fail(ERR_FAIL_STOP_SERVICE, targetText(text(computer), service),
         result == platform::end_result::not_permitted ? EPERM : EBUSY);
    return false;
  }
  // After a failed stop this is not reached and the id stays recorded, so the stop can be tried
  // again.
  store().remove(serviceKey(service), kPid);
  return true;
}

bool createService(const char* computer, const char* service, const char* displayName,
                   const char* programPath, bool interactive) {
  static const char* const kFixed = "Failed to create service";
  const std::string name = text(service), program = text(programPath);
  if (!isThisComputer(text(computer))) {
    fail(ERR_FAIL_OPEN_SCMANAGER, computerText(text(computer)), EHOSTUNREACH, interactive, kFixed);
    return false;
  }
  const std::string target = targetText(text(computer), name);
  std::string existing;
  int code = 0;
  // The first failing check sets the code. The name comes before the lookup that builds a key from
  // it, and the lookup keeps an existing registration from being overwritten.
  if (!validServiceName(name))
    code = EINVAL;
  else if (program.empty() || program[0] != '/')
    code = EINVAL;  // service programs are named by absolute paths
  else if (store().get(serviceKey(name), kImagePath, existing))
    code = EEXIST;
  // Each write runs only while code is 0, so the code reported is that of the first write that
  // failed.
  if (code == 0) code = store().set(serviceKey(name), kImagePath, program);
  if (code == 0) code = store().set(serviceKey(name), kDisplayName, text(displayName));
  if (code == 0) code = store().set(serviceKey(name), kStart, "auto");
  // Never the super-user's account.
  if (code == 0) code = store().set(serviceKey(name), kAccount, platform::service_account(program));
  if (code != 0) {
    fail(ERR_FAIL_CREATE_SERVICE, target, code, interactive, kFixed);
    return false;
  }
  if (!interactive) {
    std::string where = text(computer).empty() ? thisHostName() : text(computer);
    error_reporter::report(ERR_INSTALLED_SERVICE, -1, name.c_str(), where.c_str());
  }
  return true;
}

bool changeServiceBinary(const char* computer, const char* service, const char* programPath,
                         bool interactive) {
  static const char* const kFixed = "Failed to change binary path for service";
  // The path registered now; it hides the running_service of the same name.
  std::string current;
  if (!openService(text(computer), text(service), interactive, kFixed, &current)) return false;
  const std::string program = text(programPath);
  // Returns before the new path is checked, written or reported.
  if (sameNoCase(current, program)) return true;
  int code = program.empty() || program[0] != '/' ? EINVAL : store().set(serviceKey(service), kImagePath, program);
  if (code != 0) {
    fail(ERR_FAIL_CHANGE_SERVICE, targetText(text(computer), service), code, interactive, kFixed);
    return false;
  }
  std::string where = text(computer).empty() ? thisHostName() : text(computer);
  error_reporter::report(ERR_CHANGE_SERVICE_BIN, -1, service, where.c_str());
  return true;
}

bool getServiceBinary(const char* computer, const char* service, std::string& path, bool interactive) {
  return openService(text(computer), text(service), interactive, "Failed to query service control manager",
                     &path);
}

bool deleteService(const char* computer, const char* service) {
  std::string program;
  if (!openService(text(computer), text(service), false, nullptr, &program)) return false;
  // Stopping is tried only for a running service, since stopService fails for one that is not. If
  // the stop fails, the key stays and the process remains on record.
  if (runs(service, program) && !stopService(computer, service)) return false;
  int code = store().remove_key(serviceKey(service));
  if (code != 0) {
    fail(ERR_FAIL_DELETE_SERVICE, targetText(text(computer), service), code);
    return false;
  }
  return true;
}

bool canReachServiceManager(const char* computer) { return isThisComputer(text(computer)); }

bool setRegistryString(const char* key, const char* name, const char* value) {
  std::string now;
  // Success needs both a write without error and a read that gives back the same text.
  return store().set(text(key), text(name), text(value)) == 0 &&
         store().get(text(key), text(name), now) && now == text(value);
}

bool setRegistryDword(const char* key, const char* name, unsigned value) {
  // Stored as decimal text; the temporary string lives until the call has returned.
  return setRegistryString(key, name, std::to_string(value).c_str());
}

bool setRemoteRegistryString(const char* computer, const char* key, const char* name, const char* value) {
  const std::string where = text(computer);
  if (where.empty()) return false;
  if (!isThisComputer(where)) {
    fail(ERR_FAIL_REMOTE_REGISTRY, where, EHOSTUNREACH);
    return false;
  }
  std::string now;
  // A value that already matches is neither written nor reported, so repeated calls stay silent.
  if (store().get(text(key), text(name), now) && now == text(value)) return true;
  int code = store().set(text(key), text(name), text(value));
  if (code != 0) {
    fail(ERR_FAIL_CREATE_REMOTE_REGISTRY, where, code);
    return false;
  }
  error_reporter::report(ERR_SUCCESS_UPDATE_REGISTRY, -1, text(key).c_str(),
                         text(name).c_str(), text(value).c_str(), where.c_str());
  return true;
}

bool setRemoteRegistryDword(const char* computer, const char* key, const char* name, unsigned value) {
  return setRemoteRegistryString(computer, key, name, std::to_string(value).c_str());
}

namespace {

// 0 and the value in out, ENOENT when missing, ERANGE when it does not fit
// (a folder or port cut short would be a wrong one).
int readValue(const char* key, const char* name, char* out, std::size_t size) {
  std::string value;
  if (!store().get(text(key), text(name), value)) return ENOENT;
  // The terminating NUL needs room too: 7 characters fit in 8 bytes, 8 do not. On failure out is
  // left untouched.
  if (!out || value.size() >= size) return ERANGE;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return 0;
}

}  // namespace

bool readRegistryValue(const char* key, const char* name, char* out, std::size_t size) {
  return readValue(key, name, out, size) == 0;
}

bool readRegistryValueReported(const char* key, const char* name, char* out, std::size_t size) {
  int code = readValue(key, name, out, size);
  if (code == 0) return true;
  fail(ERR_CANT_GET_MONITOR_DIR, text(key), code);
  return false;
}

bool runAsService(const char* service, service_routine work, service_routine stop) {
  const std::string name = text(service);
  if (!validServiceName(name) || !work) {
    fail(ERR_FAILED_TO_START_NT_SERVICE, name, EINVAL);
    return false;
  }
  // Stop requests arrive as signals, taken by this thread only.
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before the work's thread is made, because a new thread inherits the mask. The signals
  // then stay pending until sigtimedwait takes them, instead of ending the process.
  if (pthread_sigmask(SIG_BLOCK, &stopSignals, &previous) != 0) {
    fail(ERR_FAILED_TO_REG_NT_SERV_HANDLER, name, errno);
    return false;
  }
  current.name = name;
  current.work = work;
  // Reset before the thread starts, so the end of an earlier run is not taken for the end of this
  // one.
  current.workDone = false;
  int code = store().set(serviceKey(name), kPid, std::to_string(::getpid()));
  if (code == 0) code = store().set(serviceKey(name), kState, "running");
  // A store that cannot be written is reported but does not keep the service from running.
  if (code != 0) failToRecordState(name, code);

  auto* thread = new vx_thread(serviceWork, nullptr, -1, 0, kServiceThreadStack);
  const timespec step = {0, 200 * 1000 * 1000};
  while (thread->started() && !current.workDone) {
    // Without a signal this returns after 200 ms (200 * 1000 * 1000 ns), and the loop looks at
    // workDone again, so work that ends by itself is noticed after at most about that time.
    int signal = sigtimedwait(&stopSignals, nullptr, &step);
    if (signal == SIGTERM || signal == SIGINT) {
      // stop may be null; the request then only ends this loop, and the wait below lasts until
      // work returns.
      if (stop) stop();
      break;
    }
  }
  thread->wait();
  thread->close();
  delete thread;
  reportServiceStopped();
  // Restored only after the stop is recorded, so a further stop signal stays pending during the
  // clean-up.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

void reportServiceStopped() {
  // The name is not cleared afterwards, so a repeated call records the same state again.
  if (current.name.empty()) return;
  platform::kv_store s = store();
  s.remove(serviceKey(current.name), kPid);
  if (const int code = s.set(serviceKey(current.name), kState, "stopped"); code != 0)
    failToRecordState(current.name, code);
}

}  // namespace vendrax
