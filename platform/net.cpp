/*
 * Wraps the system's IPv4 socket calls and keeps no state between calls: what passes from one
 * function to the next is the plain descriptor, which the caller owns once it is returned. Dotted
 * text becomes a socket address in one helper, so lookups, connections, listeners and echoes
 * accept the same spelling. A descriptor from tcp_connect or tcp_accept then goes through
 * wait_ready, send_now and receive_some until the caller closes it. ping_once stands apart: it
 * builds its own ICMP packet and opens and closes its own socket.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// inet_pton takes only the full four-part form, so "10.1" is refused, and it gives 0 rather than
// -1 for bad text; hence the test for exactly 1.
bool to_address(const std::string& dotted, std::uint16_t port, struct sockaddr_in& address) {
  address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  return ::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) == 1;
}

int new_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

}  // namespace

bool is_ipv4_address(const std::string& text) {
  struct sockaddr_in address;
  return to_address(text, 0, address);
}

std::vector<std::string> resolve_ipv4(const std::string& host) {
  std::vector<std::string> addresses;
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  // Without one socket type the resolver would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return addresses;
  for (struct addrinfo* a = list; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) addresses.push_back(text);
  }
  ::freeaddrinfo(list);
  return addresses;
}

std::string name_of_address(const std::string& dotted) {
  struct sockaddr_in address;
  if (!to_address(dotted, 0, address)) return {};
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name an error; otherwise the call would hand back the
  // dotted text as if it were a name.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return {};
  return host;
}

connect_result tcp_connect(const std::string& dotted, std::uint16_t port, int timeout_ms) {
  connect_result result;
  struct sockaddr_in to;
  if (!to_address(dotted, port, to)) {
    result.error = EINVAL;
    return result;
  }
  const int fd = new_tcp_socket();
  if (fd < 0) {
    result.error = errno;
    result.no_socket = true;
    return result;
  }
  // Must come before connect, which Linux bounds by the send time-out; an attempt that runs out of
  // time then fails with EINPROGRESS.
  if (timeout_ms > 0) set_socket_timeouts(fd, timeout_ms);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // Saved before close, which may overwrite errno.
    result.error = errno;
    ::close(fd);
    return result;
  }
  result.fd = fd;
  return result;
}

listen_result tcp_listen(const std::string& bind_dotted, std::uint16_t port, int backlog) {
  listen_result result;
  const int fd = new_tcp_socket();
  // Callers pass errno as an argument, so it is read before the close here can change it.
  // result.socket keeps the number, while result.fd stays -1 until every step has succeeded.
  auto fail = [&](listen_step step, int error) {
    result.failed = step;
    result.error = error;
    if (fd >= 0) ::close(fd);
    return result;
  };
  if (fd < 0) return fail(listen_step::socket, errno);
  result.socket = fd;
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail(listen_step::reuse_address, errno);
  struct sockaddr_in address;
  if (!to_address(bind_dotted.empty() ? "0.0.0.0" : bind_dotted, port, address))
    return fail(listen_step::bind, EINVAL);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(listen_step::bind, errno);
  if (::listen(fd, backlog) != 0) return fail(listen_step::listen, errno);
  result.fd = fd;
  return result;
}

int tcp_accept(int listener) {
  int fd;
  // Close-on-exec is asked for again because an accepted socket does not inherit it from the
  // listener.
  do fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int shutdown_and_close(int fd) {
  const int error = ::shutdown(fd, SHUT_RDWR) != 0 && errno != ENOTCONN ? errno : 0;
  ::close(fd);
  return error;
}

void shutdown_both(int fd) { ::shutdown(fd, SHUT_RDWR); }

void close_socket(int fd) { ::close(fd); }

ssize_t receive_some(int fd, void* buffer, std::size_t length) {
  ssize_t n;
  do n = ::recv(fd, buffer, length, 0);
  while (n < 0 && errno == EINTR);
  return n;
}

bool set_socket_timeouts(int fd, int timeout_ms) {
  // 2500 ms becomes 2 s and 500000 us; 0 gives a zero timeval, which the system takes as no
  // time-out.
  struct timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

int socket_read_timeout_ms(int fd) {
  struct timeval tv = {};
  socklen_t size = sizeof tv;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &size) != 0) return 0;
  const long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  // A value under one millisecond or too large for an int is reported as 0, like no time-out.
  return ms > 0 && ms <= INT32_MAX ? static_cast<int>(ms) : 0;
}

ssize_t send_now(int fd, const void* data, std::size_t length) {
  ssize_t n;
  // MSG_DONTWAIT applies to this call only, so the socket still blocks in receive_some.
  do n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  return n;
}

int wait_ready(int fd, bool for_write, int timeout_ms) {
  struct pollfd p = {fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  int n;
  // poll waits for ever on a negative time-out, so 0 and below become 1 ms.
  do n = ::poll(&p, 1, timeout_ms > 0 ? timeout_ms : 1);
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : n > 0 ? 1 : 0;
}

namespace {

// One's complement sum of big-endian 16-bit words, with carries folded back in: 0x10002 becomes
// 0x0003. An odd last byte counts as the high half of a word. For example, the bytes 08 00 00 00
// 12 34 00 01 61 add up to 0x7B35, giving 0x84CA.
std::uint16_t checksum(const unsigned char* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (length & 1) sum += static_cast<std::uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

ping_result ping_once(const std::string& dotted, const std::string& payload, int timeout_ms) {
  struct sockaddr_in to;
  if (!to_address(dotted, 0, to)) return ping_result::no_reply;
  bool raw = false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (fd < 0) return ping_result::unavailable;

  // Only the low 16 bits fit the field: process 70000 sends 4464, as the bytes 0x11 and 0x70.
  const std::uint16_t id = static_cast<std::uint16_t>(::getpid());
  const std::uint16_t sequence = 1;
  // The zero fill matters: the checksum bytes 2 and 3 must be zero while the sum is taken.
  std::vector<unsigned char> packet(8 + payload.size(), 0);
  packet[0] = ICMP_ECHO;
  packet[4] = id >> 8;
  packet[5] = id & 0xFF;
  packet[6] = sequence >> 8;
  packet[7] = sequence & 0xFF;
  std::memcpy(packet.data() + 8, payload.data(), payload.size());
  std::uint16_t sum = checksum(packet.data(), packet.size());
  packet[2] = sum >> 8;
  packet[3] = sum & 0xFF;
  if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    ::close(fd);
    return ping_result::no_reply;
  }

  using clock = std::chrono::steady_clock;
  // A fixed end time keeps unrelated packets, which send the loop round again, from prolonging the
  // wait.
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  ping_result result = ping_result::no_reply;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) break;
    struct pollfd pfd = {fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    unsigned char reply[1500];
    struct sockaddr_in from = {};
    socklen_t fromLen = sizeof from;
    ssize_t n = ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    const unsigned char* icmp = reply;
    if (raw) {  // a raw socket delivers the IP header too
      // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, so at least 28 must
      // have arrived to hold the ICMP header as well.
      std::size_t header = static_cast<std::size_t>(reply[0] & 0x0F) * 4;
      if (static_cast<std::size_t>(n) < header + 8) continue;
      icmp += header;
      n -= static_cast<ssize_t>(header);
    }
    // A raw socket sees other ICMP traffic too, including the request itself when the target is
    // this machine, so type and sender must both match.
    if (n < 8 || icmp[0] != ICMP_ECHOREPLY || from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
    // A datagram socket rewrites the identifier; only a raw socket must check it.
    if (raw && (icmp[4] != (id >> 8) || icmp[5] != (id & 0xFF))) continue;
    result = ping_result::reply;
    break;
  }
  ::close(fd);
  return result;
}

}  // namespace platform
