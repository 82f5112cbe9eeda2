/*
 * Tests the installer utilities that touch the system, using real child processes, files and
 * loopback sockets. The command tests run programs whose output goes to a file in a temporary
 * folder, then check the exit code, the file and the log lines. The probe tests talk to a small
 * server on a thread of its own, which counts the requests it recognises. Failures are compared as
 * a pair of message text and HRESULT.
 */
#include "installer/msiu/command.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "../../support/temp_folder.h"
#include "msiu_fixture.h"
#include "installer/pal/utf.h"
#include "platform/files.h"

namespace {

using msiu_test::ErrorOf;

class MsiuCommand : public msiu_test::MsiuTest {
 protected:
  std::u16string Output() const { return PAL::ToWide(folder_.file("out.log")); }
  std::string ReadOutput() const { return folder_.read("out.log"); }
  test_support::temp_folder folder_{"msiu_command"};
};

// The script travels as a single argument after -c, so its blanks and quotes reach the shell
// unchanged.
std::vector<std::u16string> Shell(const std::u16string& script) { return {u"/bin/sh", u"-c", script}; }

TEST_F(MsiuCommand, ReturnsTheExitCodeWithBothStreamsInTheFile) {
  // The options are append, the time-out in milliseconds and the working folder, where an empty
  // folder sets none. The lines must appear in the order written, although the middle one goes to
  // the error stream.
  const auto code = msiu::RunCommand(Shell(u"echo out; echo err >&2; echo out2; exit 3"), Output(), {false, 10000, u""});
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(ReadOutput(), "out\nerr\nout2\n");
  EXPECT_TRUE(Logged(u"TestAction:  Running command: /bin/sh -c \"echo out; echo err >&2; echo out2; exit 3\""));
  EXPECT_TRUE(Logged(u"TestAction:  Exit code of child process was: 0x3"));
  EXPECT_TRUE(Logged(u"TestAction:  Opening file for command output: " + Output() + u"  (append 0)"));
}

TEST_F(MsiuCommand, AppendsOrReplaces) {
  msiu::RunCommand(Shell(u"echo first"), Output(), {true, 10000, u""});
  msiu::RunCommand(Shell(u"echo second"), Output(), {true, 10000, u""});
  EXPECT_EQ(ReadOutput(), "first\nsecond\n");
  msiu::RunCommand(Shell(u"echo third"), Output(), {false, 10000, u""});
  EXPECT_EQ(ReadOutput(), "third\n");
}

TEST_F(MsiuCommand, RunsInTheGivenFolderWithArgumentsNoShellSees) {
  const std::u16string folder = PAL::ToWide(folder_.path());
  EXPECT_EQ(msiu::RunCommand({u"pwd"}, Output(), {false, 10000, folder}), 0u);
  EXPECT_EQ(ReadOutput(), folder_.path() + "\n");
  EXPECT_TRUE(Logged(u"TestAction:  Current directory for child process: " + folder));
  // The arguments go straight to the program, so $(id) and the semicolon stay plain text. printf
  // repeats its format for each argument, which gives two parts ending in a bar.
  msiu::RunCommand({u"printf", u"%s|", u"$(id)", u"a b;c"}, Output(), {false, 10000, u""});
  EXPECT_EQ(ReadOutput(), "$(id)|a b;c|");
}

TEST_F(MsiuCommand, WritesALotWithoutLosingAByte) {
  // Four million bytes are far more than a pipe buffers, so a child whose output was not drained
  // while it ran would block until the time-out.
  EXPECT_EQ(msiu::RunCommand(Shell(u"head -c 4000000 /dev/zero | tr '\\000' x"), Output(), {false, 60000, u""}), 0u);
  EXPECT_EQ(platform::file_size(folder_.file("out.log")).value_or(-1), 4000000);
}

TEST_F(MsiuCommand, AMissingProgramFailsAndLeavesTheFileAsItWas) {
  folder_.write("out.log", "kept\n");
  const auto [text, code] = ErrorOf([&] { msiu::RunCommand({u"no-such-program-xyz"}, Output(), {true, 1000, u""}); });
  EXPECT_EQ(text, u"Failed to run command: no-such-program-xyz");
  EXPECT_EQ(code, 0x80070002u);
  EXPECT_EQ(ReadOutput(), "kept\n");
  // Without append the file is emptied even though the program never starts, because the output
  // file is opened first. In append mode the old content survives the same failure.
  ErrorOf([&] { msiu::RunCommand({u"no-such-program-xyz"}, Output(), {false, 1000, u""}); });
  EXPECT_EQ(ReadOutput(), "");
  EXPECT_EQ(ErrorOf([&] { msiu::RunCommand({u"true"}, PAL::ToWide(folder_.file("no/such/dir/out")), {}); }).first,
            u"Can't open command output file for writing: " + PAL::ToWide(folder_.file("no/such/dir/out")));
}

// A link in the output file's place is refused, whether the output would
// replace or extend the file, and the file it points to is left alone.
TEST_F(MsiuCommand, RefusesAnOutputFileThatIsALink) {
  // The link's target holds known text, so a write through the link would show as a change in
  // either mode.
  const std::string victim = folder_.write("victim", "kept\n");
  ASSERT_EQ(::symlink(victim.c_str(), folder_.file("out.log").c_str()), 0);
  for (const bool append : {false, true}) {
    EXPECT_EQ(ErrorOf([&] { msiu::RunCommand(Shell(u"echo written"), Output(), {append, 10000, u""}); }).first,
              u"Can't open command output file for writing: " + Output())
        << append;
    EXPECT_EQ(folder_.read("victim"), "kept\n") << append;
  }
}

// The process state letter from /proc, or 0 when the process is gone.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The program name stands in parentheses and may itself contain blanks or a closing one, so the
  // search runs from the end. In "12 (sh) S" the bracket is at index 6 and the state letter at 8.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

TEST_F(MsiuCommand, StopsAChildThatOutlivesItsTimeOutWithWhatItStarted) {
  const std::string pids = folder_.file("pids");
  const auto [text, code] = ErrorOf([&] {
    // The shell records its own id and that of the background sleep, then waits. The 300 ms limit
    // must leave time to write both ids but end long before the 60 seconds are over.
    msiu::RunCommand(Shell(u"sleep 60 & echo $$ $! > " + PAL::ToWide(pids) + u"; wait"), Output(), {false, 300, u""});
  });
  EXPECT_EQ(text, u"Timed out running command: /bin/sh -c \"sleep 60 & echo $$ $! > " + PAL::ToWide(pids) + u"; wait\"");
  // 0x5B4 is 1460, the Windows time-out error.
  EXPECT_EQ(code, 0x800705B4u);
  std::ifstream in(pids);
  pid_t shell = 0, sleeper = 0;
  ASSERT_TRUE(in >> shell >> sleeper);
  EXPECT_EQ(ProcessState(shell), 0);  // collected
  // The grandchild is ended too; until its new parent collects it, it may
  // still show as a zombie.
  for (int i = 0; i < 100 && ProcessState(sleeper) != 0 && ProcessState(sleeper) != 'Z'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The loop above gives the grandchild up to 100 times 50 ms, about five seconds, to disappear.
  const char state = ProcessState(sleeper);
  EXPECT_TRUE(state == 0 || state == 'Z') << state;
}

TEST(MsiuIPv4Class, FollowsTheExclusionFlags) {
  for (int b = 0; b < 256; ++b) EXPECT_TRUE(msiu::IsIPv4ClassAllowed(static_cast<std::uint8_t>(b), 0)) << b;
  // 15 sets all four exclusion flags. The values here and on the next line sit on both sides of
  // each limit, such as 223 and 224 or 239 and 240.
  for (int b : {0, 127, 224, 239, 255}) EXPECT_FALSE(msiu::IsIPv4ClassAllowed(static_cast<std::uint8_t>(b), 15)) << b;
  for (int b : {1, 126, 128, 223, 240}) EXPECT_TRUE(msiu::IsIPv4ClassAllowed(static_cast<std::uint8_t>(b), 15)) << b;
  // 13 is 15 without the bit of value 2, and with that bit clear 127 is allowed again.
  EXPECT_TRUE(msiu::IsIPv4ClassAllowed(127, 13));
}

TEST(MsiuWinSock, RefusesAVersionWithoutMajorNumber) {
  EXPECT_NO_THROW(msiu::WinSockRuntime(0x0202));
  // The low byte is the major version, so 0x0200 asks for major 0. 0x276C is 10092, the WinSock
  // error for an unsupported version.
  EXPECT_EQ(msiu_test::ErrorOf([] { msiu::WinSockRuntime runtime(0x0200); }),
            std::make_pair(std::u16string(u"Failed to initialise WinSock runtime (wserr 0x276c)"), 0x8007276Cu));
}

// A one-connection-at-a-time web server on the loopback address that answers
// every request with the given response.
class TinyServer {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back. The
  // socket already listens before the thread starts, so a client may connect as soon as the
  // constructor returns.
  explicit TinyServer(std::string response) : response_(std::move(response)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting the socket down makes a blocked accept fail, which ends Serve. The join has to
  // follow, because destroying a thread that is still joinable terminates the program.
  ~TinyServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void Serve() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      std::string request;
      // A request may arrive in pieces, so reading goes on until the blank line that ends the
      // headers, or until the client closes or fails.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      // Only a HEAD request for the root with the library's user agent is counted, but others are
      // answered as well. The count rises before the reply is sent, so a test that has its answer
      // sees the new number.
      if (request.rfind("HEAD / HTTP/1.1\r\n", 0) == 0 && request.find("User-Agent: Vendrax MSI Utils Library") != std::string::npos)
        ++requests_;
      ::send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string response_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // The server thread writes this while the test thread reads it, hence the atomic.
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(MsiuProbe, AnyHttpAnswerCountsAndRedirectsAreNotFollowed) {
  for (const char* status : {"404 Not Found", "500 Internal Server Error"}) {
    TinyServer server(std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_NO_THROW(msiu::ProbeHttpServer(u"127.0.0.1", server.port(), false)) << status;
    EXPECT_EQ(server.requests(), 1);
  }
  TinyServer redirecting("HTTP/1.1 301 Moved\r\nLocation: http://192.0.2.1/\r\nContent-Length: 0\r\n\r\n");
  EXPECT_NO_THROW(msiu::ProbeHttpServer(u"localhost", redirecting.port(), false));
  // Following the redirect would lead away from this server, and the probe succeeds on the 301
  // itself.
  EXPECT_EQ(redirecting.requests(), 1);
}

TEST(MsiuProbe, NoServerOrNoHttpIsAFailure) {
  std::uint16_t closedPort = 0;
  {
    // The block takes a port the system had free and releases it again, so that nothing should be
    // listening when the probe connects. 0x80072EFD is the WinINet code for a failed connection.
    TinyServer gone("");
    closedPort = gone.port();
  }
  EXPECT_EQ(ErrorOf([&] { msiu::ProbeHttpServer(u"127.0.0.1", closedPort, false); }),
            std::make_pair(std::u16string(u"No response or error when probing HTTP server: 127.0.0.1  (HttpSendRequest)"),
                           0x80072EFDu));
  // The empty response means the connection is accepted and then closed without a byte, which must
  // count as no answer.
  TinyServer silent("");
  EXPECT_EQ(ErrorOf([&] { msiu::ProbeHttpServer(u"127.0.0.1", silent.port(), false); }).first,
            u"No response or error when probing HTTP server: 127.0.0.1  (HttpSendRequest)");
  // A host name containing @ or / is rejected at the connect step with an invalid argument code,
  // as the step named in the message shows.
  EXPECT_EQ(ErrorOf([] { msiu::ProbeHttpServer(u"user@evil/x", 80, false); }),
            std::make_pair(std::u16string(u"Unable to probe HTTP server: user@evil/x  (InternetConnect)"), 0x80070057u));
}

}  // namespace
