/*
 * Turns each request into one run of an external program and reads result codes from the text it
 * prints. The public calls build an argument list, Ask runs the child and splits its output into
 * lines, and ReadNumber parses the first line. EnableLog and SetInternalUI send nothing
 * themselves: they keep state that RunInstall later adds as options, so they have to be called
 * before InstallProduct or ApplyPatch.
 */
#include "installer/pkglaunch/installer_service.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/msiu/files.h"
#include "installer/pal/child_process.h"
#include "installer/pal/system_errors.h"
#include "installer/pal/utf.h"
#include "platform/files.h"

namespace pkglaunch {

namespace {

// The whole text has to be one decimal number that fits a long: "3010" is accepted, while "", "12
// " and "+5" are refused and leave value as it was.
bool ReadNumber(const std::string& text, long& value) {
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && next == end;
}

// Closes a descriptor when it goes.
struct Descriptor {
  // -1 means that nothing is owned. Ask sets it after an early close, because closing the same
  // number twice could hit a descriptor opened in the meantime.
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Removes a file when it goes.
struct TemporaryFile {
  std::string path;
  ~TemporaryFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

}  // namespace

unsigned InstallerService::EnableLog(unsigned mode, const std::u16string& logFile) {
  // The log holds property values: it is created for this user alone, and
  // a link or another user's file of that name in the shared temporary
  // folder is refused.
  const Descriptor log{::open(PAL::ToNarrow(logFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (log.fd < 0) return static_cast<unsigned>(PAL::Win32ErrorFromErrno(errno));
  struct stat status{};
  // The checks use the open descriptor rather than the path, so they describe the very file that
  // was opened. The mode given to open applies only to a newly created file; fchmod narrows one
  // that already existed.
  if (::fstat(log.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
      ::fchmod(log.fd, 0600) != 0)
    return PAL::kErrorAccessDenied;
  // Stored only after every check has passed, so a failed call leaves the earlier log settings in
  // force.
  logMode_ = mode;
  logFile_ = logFile;
  return 0;
}

int InstallerService::QueryProductState(const std::u16string& productCode) {
  std::vector<std::string> answer;
  long state = 0;
  // The order of the conditions matters: answer[0] may be read only once the list is known not to
  // be empty.
  if (!Ask({"query-state", PAL::ToNarrow(productCode)}, answer) || answer.empty() || !ReadNumber(answer[0], state))
    return kInstallStateUnknown;
  return static_cast<int>(state);
}

unsigned InstallerService::GetProductInfo(const std::u16string& productCode, const std::u16string& property,
                                          std::u16string& value) {
  std::vector<std::string> answer;
  long result = 0;
  if (!Ask({"product-info", PAL::ToNarrow(productCode), PAL::ToNarrow(property)}, answer) || answer.empty() ||
      !ReadNumber(answer[0], result))
    return kErrorInstallServiceFailure;
  // An answer of "0" with no second line gives an empty value. With any other result code the
  // caller's string stays untouched.
  if (result == 0) value = answer.size() > 1 ? PAL::ToWide(answer[1]) : std::u16string();
  return static_cast<unsigned>(result);
}

unsigned InstallerService::InstallProduct(const std::u16string& package, const std::u16string& commandLine) {
  return RunInstall("install", package, commandLine);
}

unsigned InstallerService::ApplyPatch(const std::u16string& patch, const std::u16string& commandLine) {
  return RunInstall("patch", patch, commandLine);
}

unsigned InstallerService::RunInstall(const char* request, const std::u16string& package,
                                      const std::u16string& commandLine) {
  // Lives until the function returns, so the file is still there while the service runs and is
  // removed on every way out.
  TemporaryFile assignments{PAL::ToNarrow(msiu::GetTempFileName())};
  if (!platform::write_file_atomically(assignments.path, PAL::ToNarrow(commandLine), 0600))
    return kErrorInstallServiceFailure;
  std::vector<std::string> args{request};
  // An empty name means that EnableLog has not succeeded, and the service then gets no log
  // options.
  if (!logFile_.empty()) {
    args.insert(args.end(), {"--log-mode", std::to_string(logMode_), "--log-file", PAL::ToNarrow(logFile_)});
  }
  args.insert(args.end(), {"--ui-level", std::to_string(uiLevel_), "--command-line-file", assignments.path,
                           PAL::ToNarrow(package)});
  std::vector<std::string> answer;
  long result = 0;
  // A negative number is refused before the cast, which would turn -1 into a huge unsigned code;
  // the caller gets 1601 instead.
  if (!Ask(std::move(args), answer) || answer.empty() || !ReadNumber(answer[0], result) || result < 0)
    return kErrorInstallServiceFailure;
  return static_cast<unsigned>(result);
}

// Lines are appended to answer, which is not cleared, so callers pass a fresh vector. True says
// only that the child ran and ended; its exit code is not looked at, and callers judge by the
// lines.
bool InstallerService::Ask(std::vector<std::string> args, std::vector<std::string>& answer) const {
  const char* program = std::getenv("TOLVEX_INSTALLER_SERVICE");
  if (program == nullptr || *program == '\0') return false;
  args.insert(args.begin(), program);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  Descriptor readEnd{fds[0]}, writeEnd{fds[1]};
  const pid_t child = PAL::StartChild(args, writeEnd.fd, "");
  if (child < 0) return false;
  ::close(writeEnd.fd);
  // The parent's copy of the write end has just been closed: while it stayed open, read would
  // never report the end of the output and the loop below would hang.
  writeEnd.fd = -1;
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(readEnd.fd, buffer, sizeof buffer);
    // A read interrupted by a signal is repeated; the end of the output or any other error ends
    // the loop with what has been collected.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  unsigned exitCode = 0;
  // Waiting comes after the pipe is drained, because a child blocked on a full pipe would never
  // end.
  if (PAL::WaitChild(child, std::numeric_limits<unsigned>::max(), exitCode) != PAL::ChildWait::kEnded) {
    PAL::StopChild(child);
    return false;
  }
  std::istringstream lines(output);
  // Output of "0\n/opt/app\n" gives the two items "0" and "/opt/app"; no output adds none.
  for (std::string line; std::getline(lines, line);) answer.push_back(line);
  return true;
}

}  // namespace pkglaunch
