// TCP and ICMP helpers under the cluster socket layer.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace platform {

// Sends every byte, looping over short sends and EINTR, with MSG_NOSIGNAL
// (a closed peer gives EPIPE, never SIGPIPE). Returns the bytes sent; fewer
// than length means an error or time-out, with errno set.
std::size_t send_all(int fd, const void* data, std::size_t length);

// One receive (EINTR retried). Returns the bytes received, 0 when the peer
// closed the connection, -1 on error (errno set; EAGAIN after a time-out).
ssize_t receive_some(int fd, void* buffer, std::size_t length);

// Read and write time-outs of a socket in milliseconds (0: none).
bool set_socket_timeouts(int fd, int timeout_ms);

// Outcome of one ICMP echo.
enum class ping_result { reply, no_reply, unavailable };
// Sends one echo request carrying the payload to a dotted IPv4 address and
// waits up to timeout_ms for its reply. Uses an ICMP datagram socket, or a
// raw socket when datagram sockets are not permitted; unavailable when
// neither can be opened.
ping_result ping_once(const std::string& dotted, const std::string& payload, int timeout_ms);

}  // namespace platform
