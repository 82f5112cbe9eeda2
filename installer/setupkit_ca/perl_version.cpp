// The Perl interpreter that runs .pl files: its path, version and width.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "installer/setupkit_ca/actions.h"
#include "installer/msiu/command.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/files.h"
#include "installer/msiu/session.h"
#include "installer/pal/exception.h"
#include "installer/pal/string.h"
#include "installer/pal/utf.h"

namespace setupkit {

namespace {

constexpr PAL::HRESULT kNoAssociation = static_cast<PAL::HRESULT>(0x80070483);
constexpr int kBadExeFormat = 193;
constexpr int kBinary32 = 0;
constexpr int kBinary64 = 6;
constexpr std::uint32_t kRunTimeoutMs = 5000;

// The program that opens .pl files: on this system the "perl" that the
// search path finds, as a script's "#!/usr/bin/env perl" line runs it.
PAL::HRESULT FindPerlHandler(std::u16string& path) {
  const char* searchPath = std::getenv("PATH");
  // An unset PATH counts as an empty one, for which the loop still runs once and tries "./perl".
  std::string folders = searchPath != nullptr ? searchPath : "";
  std::size_t start = 0;
  // The "<=" lets a trailing colon count as a last, empty entry, which means the current folder:
  // "/usr/bin:" has 9 characters, and the second pass starts at 9.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/perl";
    if (::access(candidate.c_str(), X_OK) == 0) {
      path = PAL::ToWide(candidate);
      return 0;
    }
    start = end + 1;
  }
  return kNoAssociation;
}

// The binary type of a program image: 0 for a 32-bit, 6 for a 64-bit ELF
// image; a Win32 error for what cannot be run as a program.
int GetBinaryType(const std::u16string& path, int& type) {
  const int fd = ::open(PAL::ToNarrow(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PAL::Win32ErrorFromErrno(errno);
  unsigned char head[5] = {};
  // Four bytes of ELF signature and one of class. A shorter file, or a script that starts with
  // "#!", ends as kBadExeFormat.
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  if (got != sizeof head || head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F')
    return kBadExeFormat;
  // Another class value gives -1 with a return of 0, so the caller must check type as well, as
  // ProbePerl does.
  type = head[4] == 2 ? kBinary64 : head[4] == 1 ? kBinary32 : -1;
  return 0;
}

// Removes the file when it goes, whichever way the action ends.
struct RemovedFile {
  std::u16string path;
  ~RemovedFile() { std::remove(PAL::ToNarrow(path).c_str()); }
};

// Goes from the path to the binary type to a trial run, and sets the properties only after all of
// them have succeeded. The failures tested for here are logged and return normally, so a computer
// without Perl does not fail the action.
void ProbePerl() {
  std::u16string perl;
  if (const PAL::HRESULT result = FindPerlHandler(perl)) {
    msiu::LogF(msiu::kLogInfo, u"Failed to query association for Perl extension. (0x%x)", result);
    return;
  }
  msiu::LogF(msiu::kLogInfo, u"Registered Perl handler is: %s", perl);
  if (PAL::ToLower(perl, std::locale::classic()).find(u"perl") == std::u16string::npos) {
    msiu::LogMessage(msiu::kLogInfo, u"Registered handler does not appear to be a Perl interpreter.", true);
    return;
  }
  int type = -1;
  if (const int error = GetBinaryType(perl, type)) {
    msiu::LogF(msiu::kLogInfo, u"Failed to determine binary type of Perl program. (0x%x)",
               PAL::HResultFromWin32(error));
    return;
  }
  if (type != kBinary32 && type != kBinary64) {
    msiu::LogF(msiu::kLogInfo, u"Unexpected binary type of Perl program: 0x%x", type);
    return;
  }

  // Created before the run, so that each later return or exception deletes the file; the stream is
  // declared later and so is closed first.
  const RemovedFile output{msiu::GetTempFileName()};
  try {
    // Perl's $] is the version as one decimal number, such as 5.036001.
    msiu::RunCommand({perl, u"-e", u"print $]"}, output.path, {false, kRunTimeoutMs, u""});
  } catch (const msiu::MSIError& error) {
    msiu::LogMSIError(error, msiu::kLogInfo);
    msiu::LogF(msiu::kLogInfo, u"Unable to execute Perl. (0x%x)", error.GetCode());
    return;
  }
  std::ifstream in(PAL::ToNarrow(output.path), std::ios::binary);
  if (!in) {
    msiu::LogF(msiu::kLogInfo, u"Couldn't open Perl command output file: %s", output.path);
    return;
  }
  std::string line;
  // Output without a single character, not even a line end, fails here.
  if (!std::getline(in, line)) {
    msiu::LogF(msiu::kLogInfo, u"Failed reading contents of Perl command output file: %s", output.path);
    return;
  }
  line = PAL::Trim(line);
  msiu::LogF(msiu::kLogInfo, u"Got output line: %s", PAL::ToWide(line));
  double version = 0;
  try {
    // The classic locale makes '.' the decimal point whatever the user's settings are.
    version = PAL::FromString(line, std::locale::classic());
  } catch (const PAL::StrCvtError&) {
    msiu::LogF(msiu::kLogInfo, u"Couldn't convert Perl version string to number: %s", PAL::ToWide(line));
    return;
  }
  // Keeps three decimals; the 0.5 makes up for binary fractions that fall just short. 5.036001
  // gives 5036.501 and so 5036.
  msiu::SetIntProperty(u"PerlVersion", static_cast<int>(version * 1000 + 0.5));
  msiu::SetProperty(u"PerlExe", perl);
  // Not touched for a 32-bit Perl; this function never sets it to 0.
  if (type == kBinary64) msiu::SetIntProperty(u"PerlExeIs64Bit", 1);
}

}  // namespace

unsigned GetPerlVersion(Session* handle) {
  return msiu::RunCustomAction(*handle, u"GetPerlVersion", false, ProbePerl);
}

}  // namespace setupkit
