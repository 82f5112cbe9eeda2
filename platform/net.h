// IPv4 networking under the cluster socket layer: name resolution, TCP
// connections and listeners, whole sends, receives and ICMP echo.
//
// Guarantees every caller relies on:
// - Every descriptor made here is close-on-exec, so no started program
//   inherits a connection.
// - Sends never raise SIGPIPE: a peer that went away gives EPIPE.
// - Sends, receives and accepts that a signal interrupts are repeated, never
//   reported.
// - Read and write time-outs (set_socket_timeouts) also bound connect() and
//   make a silent peer end a receive with EAGAIN instead of blocking for ever.
// - Addresses are IPv4 in dotted form ("10.1.2.3"); an empty bind address
//   means every local address.
// Failures give errno values, either in errno (functions returning -1) or in
// the result record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// True when text is an IPv4 address in dotted form.
bool is_ipv4_address(const std::string& text);

// The IPv4 addresses of a host name (or of a dotted address) in the
// resolver's order, as dotted text; empty when it does not resolve.
std::vector<std::string> resolve_ipv4(const std::string& host);

// The name of an address by reverse lookup; empty when the text is not a
// dotted address or the address has no name.
std::string name_of_address(const std::string& dotted);

// Outcome of tcp_connect: fd is the connected socket, or -1 with the errno
// value in error; no_socket tells that no socket could be made at all (as
// opposed to a refused or timed-out connection).
struct connect_result {
  int fd = -1;
  int error = 0;
  bool no_socket = false;
};
// Connects a TCP socket to the dotted address and port. A timeout_ms above 0
// becomes the socket's read and write time-out before connecting, so it also
// bounds the connection attempt. A text that is no dotted address gives
// EINVAL.
connect_result tcp_connect(const std::string& dotted, std::uint16_t port, int timeout_ms);

// Step at which tcp_listen failed.
enum class listen_step { none, socket, reuse_address, bind, listen };
// Outcome of tcp_listen: fd is the listening socket, or -1. socket is the
// number the socket had once it was made (for logs, also when a later step
// failed and it was closed again). failed names the failing step and error
// its errno value.
struct listen_result {
  int fd = -1;
  int socket = -1;
  listen_step failed = listen_step::none;
  int error = 0;
};
// Makes a TCP socket that reuses the address (a restarted server need not
// wait for old connections to time out), binds it to the dotted address (or
// every address) and port, and listens with the given backlog. A bind
// address that is no dotted address fails the bind step with EINVAL.
listen_result tcp_listen(const std::string& bind_dotted, std::uint16_t port, int backlog);

// Waits for the next connection on a listening socket. Returns its socket,
// or -1 with errno set.
int tcp_accept(int listener);

// Shuts the connection down both ways and closes the socket, which is closed
// whatever the shutdown gave. Returns 0, or the errno value of the shutdown
// (a connection the peer already ended counts as shut down).
int shutdown_and_close(int fd);

// Shuts the connection down both ways, leaving the socket open for its
// owner to close: the peer reads what was sent before and then the end, and
// its further sends fail.
void shutdown_both(int fd);

// Closes a socket that never carried a connection.
void close_socket(int fd);

// One receive. Returns the bytes received, 0 when the peer closed the
// connection, -1 on error (errno set; EAGAIN after a time-out).
ssize_t receive_some(int fd, void* buffer, std::size_t length);

// Read and write time-outs of a socket in milliseconds (0: none).
bool set_socket_timeouts(int fd, int timeout_ms);
// The read time-out a socket carries in milliseconds; 0 when none (or it
// cannot be read).
int socket_read_timeout_ms(int fd);

// One send of what the socket takes at once, never waiting: the bytes sent,
// or -1 with errno set (EAGAIN when the socket takes nothing now).
ssize_t send_now(int fd, const void* data, std::size_t length);

// Waits up to timeout_ms (at least 1) until the socket can be read (or
// written, for_write): 1 when it can (also when the peer closed or the
// connection failed: the next receive or send tells which), 0 when the time
// passed, -1 with errno set.
int wait_ready(int fd, bool for_write, int timeout_ms);

// Outcome of one ICMP echo.
enum class ping_result { reply, no_reply, unavailable };
// Sends one echo request carrying the payload to a dotted IPv4 address and
// waits up to timeout_ms for its reply. Uses an ICMP datagram socket, or a
// raw socket when datagram sockets are not permitted; unavailable when
// neither can be opened. A text that is no dotted address gets no reply.
ping_result ping_once(const std::string& dotted, const std::string& payload, int timeout_ms);

}  // namespace platform
