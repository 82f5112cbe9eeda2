// Outside programs, the HTTP probe and the Windows Sockets runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace msiu {

struct CommandOptions {
  bool append = false;          // add to the output file instead of replacing it
  std::uint32_t timeoutMs = 0;  // time the child has to end
  std::u16string directory;     // the child's working folder; empty: ours
};

// Runs argv[0] (looked up on PATH when it holds no '/') with the arguments;
// no shell sees them. Standard output and standard error both go to the
// output file, in the order written; standard input is empty. Returns the
// child's exit code (128 + the signal that ended it). An output file that
// is a symbolic link is refused. A child that has not
// ended within the time-out is stopped with every process it started, and
// "Timed out running command: %s" is thrown.
std::uint32_t RunCommand(const std::vector<std::u16string>& argv, const std::u16string& outputFile,
                         const CommandOptions& options);

// The command line as the log shows it: the arguments separated by blanks,
// those with blanks or quotes in double quotes.
std::u16string DescribeCommand(const std::vector<std::u16string>& argv);

// Returns when a web server answers a HEAD request for "/" at the host and
// port (any HTTP response counts, an error page too); throws otherwise.
// Connecting takes at most 10 seconds and the whole probe 30; redirects are
// not followed; with ssl the server's certificate and name are verified.
void ProbeHttpServer(const std::u16string& host, std::uint16_t port, bool ssl);

// The process's use of Windows Sockets. A version word whose major version
// (the low byte) is 0 is refused with "Failed to initialise WinSock runtime
// (wserr 0x%x)".
class WinSockRuntime {
 public:
  explicit WinSockRuntime(std::uint16_t version);
  std::uint16_t Version() const { return version_; }

 private:
  std::uint16_t version_;
};

// Address exclusion flags of the network checks (installer/msiu/network.h).
inline constexpr int kExcludeUnspecified = 0x01;
inline constexpr int kExcludeLoopback = 0x02;
inline constexpr int kExcludeBroadcast = 0x04;
inline constexpr int kExcludeMulticast = 0x08;
inline constexpr int kExcludeEmbeddedIPv4 = 0x10;

// Whether an IPv4 address whose first byte this is passes the flags: 0 is
// refused under 0x01, 127 under 0x02, 255 under 0x04, 224 to 239 under 0x08.
bool IsIPv4ClassAllowed(std::uint8_t firstByte, int flags);

}  // namespace msiu
