// The networking contract on the loopback interface: resolution, listeners
// and their failing steps, connections, whole sends, time-outs, a vanished
// peer, close-on-exec descriptors.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace {

bool closeOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// The port a listener was given when it asked for port 0.
std::uint16_t portOf(int fd) {
  struct sockaddr_in address = {};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Sends every byte as the socket layer does: what the socket takes at once,
// then a wait until it takes more. The bytes sent; fewer on a failure.
std::size_t sendEvery(int fd, const void* data, std::size_t length) {
  const char* p = static_cast<const char*>(data);
  std::size_t sent = 0;
  while (sent < length) {
    const ssize_t n = platform::send_now(fd, p + sent, length - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || platform::wait_ready(fd, true, 5000) != 1) {
      break;
    }
  }
  return sent;
}

TEST(Net, AddressesAndResolution) {
  struct {
    const char* text;
    bool dotted;
  } cases[] = {{"127.0.0.1", true}, {"10.1.2.3", true},       {"255.255.255.255", true}, {"", false},
               {"localhost", false}, {"256.1.1.1", false},    {"1.2.3", false},          {"1.2.3.4 ", false},
               {"::1", false},       {"1.2.3.4\n5", false}};
  for (const auto& c : cases) EXPECT_EQ(platform::is_ipv4_address(c.text), c.dotted) << c.text;

  EXPECT_EQ(platform::resolve_ipv4("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  const std::vector<std::string> local = platform::resolve_ipv4("localhost");
  ASSERT_FALSE(local.empty());
  EXPECT_TRUE(platform::is_ipv4_address(local.front()));
  EXPECT_TRUE(platform::resolve_ipv4("").empty());
  EXPECT_TRUE(platform::resolve_ipv4("no-such-host.invalid").empty());
  EXPECT_EQ(platform::name_of_address("not an address"), "");
}

TEST(Net, ListenConnectSendAndReceive) {
  const platform::listen_result server = platform::tcp_listen("127.0.0.1", 0, 4);
  ASSERT_GE(server.fd, 0) << server.error;
  EXPECT_EQ(server.failed, platform::listen_step::none);
  EXPECT_EQ(server.socket, server.fd);
  const std::uint16_t port = portOf(server.fd);

  const platform::connect_result client = platform::tcp_connect("127.0.0.1", port, 5000);
  ASSERT_GE(client.fd, 0) << client.error;
  const int peer = platform::tcp_accept(server.fd);
  ASSERT_GE(peer, 0);
  for (int fd : {server.fd, client.fd, peer}) EXPECT_TRUE(closeOnExec(fd));

  // A block larger than the socket buffers goes whole while the peer reads.
  std::string block(4 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  std::string received;
  std::thread reader([&] {
    char buffer[65536];
    while (received.size() < block.size()) {
      ssize_t n = platform::receive_some(peer, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(sendEvery(client.fd, block.data(), block.size()), block.size());
  reader.join();
  EXPECT_EQ(received, block);

  // A silent peer ends the receive after the time-out, and a wait for it;
  // an ended one gives 0.
  EXPECT_EQ(platform::wait_ready(peer, false, 50), 0);
  EXPECT_EQ(platform::wait_ready(peer, true, 50), 1);
  ASSERT_TRUE(platform::set_socket_timeouts(peer, 50));
  EXPECT_NEAR(platform::socket_read_timeout_ms(peer), 50, 20);  // the kernel counts in ticks
  char c;
  errno = 0;
  EXPECT_EQ(platform::receive_some(peer, &c, 1), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
  EXPECT_EQ(platform::shutdown_and_close(client.fd), 0);
  EXPECT_EQ(platform::receive_some(peer, &c, 1), 0);

  // Sending to a peer that went away gives EPIPE (or a reset), never SIGPIPE.
  std::vector<char> chunk(65536, 'x');
  std::size_t sent = chunk.size();
  for (int i = 0; i < 100 && sent == chunk.size(); ++i) sent = sendEvery(peer, chunk.data(), chunk.size());
  EXPECT_LT(sent, chunk.size());
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
  platform::close_socket(peer);
  platform::close_socket(server.fd);
}

TEST(Net, FailingStepsAreNamed) {
  const platform::listen_result first = platform::tcp_listen("", 0, 4);  // every address
  ASSERT_GE(first.fd, 0);
  const std::uint16_t port = portOf(first.fd);

  const platform::listen_result taken = platform::tcp_listen("127.0.0.1", port, 4);
  EXPECT_EQ(taken.fd, -1);
  EXPECT_EQ(taken.failed, platform::listen_step::bind);
  EXPECT_EQ(taken.error, EADDRINUSE);
  EXPECT_GE(taken.socket, 0);  // it had a number before it was closed

  const platform::listen_result bad = platform::tcp_listen("localhost", 0, 4);
  EXPECT_EQ(bad.failed, platform::listen_step::bind);
  EXPECT_EQ(bad.error, EINVAL);
  platform::close_socket(first.fd);

  // Nobody listens on the port once it is closed.
  const platform::connect_result refused = platform::tcp_connect("127.0.0.1", port, 5000);
  EXPECT_EQ(refused.fd, -1);
  EXPECT_EQ(refused.error, ECONNREFUSED);
  EXPECT_FALSE(refused.no_socket);
  const platform::connect_result named = platform::tcp_connect("localhost", port, 5000);
  EXPECT_EQ(named.error, EINVAL);
  EXPECT_FALSE(named.no_socket);

  EXPECT_EQ(platform::tcp_accept(-1), -1);
  EXPECT_EQ(errno, EBADF);
  // A socket that never connected shuts down without complaint.
  const platform::listen_result idle = platform::tcp_listen("127.0.0.1", 0, 1);
  ASSERT_GE(idle.fd, 0);
  EXPECT_EQ(platform::shutdown_and_close(idle.fd), 0);
}

TEST(Net, PingOfATextThatIsNoAddressGetsNoReply) {
  EXPECT_EQ(platform::ping_once("no address", "data", 10), platform::ping_result::no_reply);
}

}  // namespace
