#include "tools/node_service/node_door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <system_error>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "platform/net.h"

namespace vendrax {

namespace {

// Failed handshakes are told once this often, each of the busiest addresses
// of the interval on a line of its own; the counts of this many addresses
// at most are kept.
constexpr auto kFailuresInterval = std::chrono::seconds(60);
constexpr std::size_t kFailuresAddresses = 16;
constexpr std::size_t kFailuresTracked = 1024;
// The loop looks at whether the service is ending at least this often.
constexpr auto kLongestWait = std::chrono::seconds(1);
// How long the loop leaves the listener alone when accepting failed (no
// descriptor left, say).
constexpr auto kAcceptPause = std::chrono::milliseconds(10);

// What is told of a connection that ended for want of memory or a thread.
constexpr const char* kNoMemory = "memory ran out";
constexpr const char* kNoThread = "no thread could be made for it";

// The address as text, without allocating; "unknown" for one of another
// family.
struct address_text {
  char text[INET6_ADDRSTRLEN] = "unknown";
};
address_text addressOf(const sockaddr_storage& address) {
  address_text a;
  if (address.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, a.text, sizeof a.text);
  else if (address.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, a.text, sizeof a.text);
  return a;
}

void setBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Sends a short text and its NUL if the socket takes it now; the
// connection is closed next whatever came of it.
void sendParting(int fd, const char* text) { ::send(fd, text, std::strlen(text) + 1, MSG_NOSIGNAL | MSG_DONTWAIT); }

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

node_door::node_door(const m_socket& listener, const std::string& secret, std::size_t handshakePlaces,
                     std::chrono::milliseconds handshakeDeadline, connection_pool& pool,
                     std::function<void(m_socket&)> serve)
    : listener_(listener),
      secret_(secret),
      handshakeDeadline_(handshakeDeadline),
      pool_(pool),
      serve_(std::move(serve)),
      places_(handshakePlaces, std::random_device()()),
      failures_(kFailuresInterval, kFailuresAddresses, kFailuresTracked),
      acceptsPerRound_(handshakePlaces) {}

template <class Work>
void node_door::guarded(int fd, Work work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    // The connection ends unless it has ended already.
    if (places_.find(fd) == nullptr) return;
    const handshake h = places_.take(fd);
    ::close(h.fd);
    error_reporter::report(ERR_NODE_CONNECTION_ENDED, listener_.job, h.source.c_str(), kNoMemory);
  }
}

void node_door::run(const std::atomic<bool>& running) {
  setBlocking(listener_.handle, false);
  auto acceptAgain = clock::time_point::min();
  // Room made at the start: the loop itself allocates nothing.
  std::vector<pollfd> polled;
  std::vector<int> ready;
  polled.reserve(places_.held().capacity() + 1);
  ready.reserve(places_.held().capacity());
  while (running) {
    auto now = clock::now();
    ready.clear();
    for (const handshake& h : places_.held())
      if (h.deadline <= now) ready.push_back(h.fd);
    for (int fd : ready) end(places_.take(fd), true, now);
    if (failures_.due() <= now) tellFailures(now);

    const bool listening = now >= acceptAgain;
    auto wake = std::min(now + kLongestWait, failures_.due());
    if (!listening) wake = std::min(wake, acceptAgain);
    polled.clear();
    if (listening) polled.push_back({listener_.handle, POLLIN, 0});
    for (const handshake& h : places_.held()) {
      polled.push_back({h.fd, static_cast<short>(h.unsent.empty() ? POLLIN : POLLOUT), 0});
      wake = std::min(wake, h.deadline);
    }
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<decltype(waitMs)>(waitMs, 0))) <= 0) continue;

    now = clock::now();
    places_.beginRound();
    ready.clear();
    for (std::size_t i = listening ? 1 : 0; i < polled.size(); ++i)
      if (polled[i].revents != 0) ready.push_back(polled[i].fd);
    for (int fd : ready) guarded(fd, [&] { step(fd, now); });
    if (listening && polled[0].revents != 0 && !acceptWaiting(now)) acceptAgain = now + kAcceptPause;
  }
  for (const handshake& h : places_.held()) ::close(h.fd);
  places_.held().clear();
  if (failures_.due() != clock::time_point::max()) tellFailures(clock::now());
}

bool node_door::acceptWaiting(clock::time_point now) {
  for (std::size_t i = 0; i < acceptsPerRound_; ++i) {
    // The peer's address is taken with the connection: one that was reset
    // meanwhile has none to ask for later.
    sockaddr_storage peer = {};
    socklen_t length = sizeof peer;
    const int fd =
        ::accept4(listener_.handle, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return wouldBlock() || errno == ECONNABORTED;
    if (pool_.full()) {
      sendParting(fd, "Error node busy");
      ::close(fd);
      continue;
    }
    if (listener_.timeoutMs > 0) platform::set_socket_timeouts(fd, listener_.timeoutMs);  // for the place of work
    const address_text source = addressOf(peer);
    handshake_places::admission admitted;
    try {
      admitted = places_.admit(handshake(fd, source.text, now + handshakeDeadline_, secret_));
    } catch (const std::bad_alloc&) {  // nothing was admitted
      ::close(fd);
      error_reporter::report(ERR_NODE_CONNECTION_ENDED, listener_.job, source.text, kNoMemory);
      continue;
    }
    // One that made way is a failure of its address only when its address
    // brought it on itself.
    if (admitted.madeWay) end(*admitted.madeWay, admitted.ownDoing, now);
    // A master's first message comes with its connection.
    guarded(fd, [&] { step(fd, now); });
  }
  return true;
}

void node_door::step(int fd, clock::time_point now) {
  handshake* h = places_.find(fd);
  if (h == nullptr) return;
  if (!h->unsent.empty()) {
    const ssize_t sent = ::send(fd, h->unsent.data(), h->unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && !wouldBlock()) return end(places_.take(fd), true, now);
    if (sent > 0) h->unsent.erase(0, static_cast<std::size_t>(sent));
    if (!h->unsent.empty()) return;
  }
  // No more is read than the master's message holds: the master sends its
  // answer only once it has the challenge.
  const std::size_t size = h->requested ? master_challenge::kAnswerSize : master_challenge::kRequestSize;
  char buffer[master_challenge::kAnswerSize];
  const ssize_t got = ::recv(fd, buffer, size - h->received.size(), MSG_DONTWAIT);
  if (got < 0 && wouldBlock()) return;
  if (got <= 0) {
    // Closed before its first byte: a probe of whether the service
    // listens, no failure.
    const bool failed = got < 0 || h->heard;
    return end(places_.take(fd), failed, now);
  }
  h->heard = true;
  h->received.append(buffer, static_cast<std::size_t>(got));
  const bool fits = h->requested ? master_challenge::beginsAnswer(h->received)
                                 : master_challenge::beginsRequest(h->received);
  if (!fits) return end(places_.take(fd), true, now);
  if (h->received.size() == size) takeMessage(*h, now);
}

void node_door::takeMessage(handshake& h, clock::time_point now) {
  const std::string message = h.received.substr(0, h.received.size() - 1);  // without its NUL
  h.received.clear();
  if (h.requested) {
    if (h.proof.proves(message)) return handOver(places_.take(h.fd));
    sendParting(h.fd, "Error authentication failed");
    return end(places_.take(h.fd), true, now);
  }
  std::string challenge = h.proof.challenge(message);
  if (challenge.empty()) return end(places_.take(h.fd), true, now);
  h.unsent = challenge + '\0';
  h.requested = true;
  h.challengedIn = places_.round();
  step(h.fd, now);  // sent at once when the socket takes it
}

void node_door::handOver(handshake h) {
  // Memory that runs out here ends this connection alone.
  connection_pool::start_result started = connection_pool::start_result::no_memory;
  try {
    const std::shared_ptr<secure_channel> channel = h.proof.channel();
    if (!channel) {
      ::close(h.fd);
      return;
    }
    setBlocking(h.fd, true);
    m_socket s = listener_;
    s.handle = h.fd;
    s.state = 2;
    s.connected = true;
    // The thread has what it uses of its own: it may outlive the door.
    started = pool_.start(h.fd, [s, channel, source = h.source, serve = serve_]() mutable {
      try {
        if (!socketWriteString(s, kNodeGreeting, __LINE__, __FILE__)) return;
        s.channel = channel;
        serve(s);
      } catch (const std::bad_alloc&) {
        error_reporter::report(ERR_NODE_CONNECTION_ENDED, s.job, source.c_str(), kNoMemory);
      } catch (const std::system_error&) {
        error_reporter::report(ERR_NODE_CONNECTION_ENDED, s.job, source.c_str(), kNoThread);
      }
    });
  } catch (const std::bad_alloc&) {
  }
  if (started == connection_pool::start_result::started) return;
  if (started != connection_pool::start_result::full)
    error_reporter::report(ERR_NODE_CONNECTION_ENDED, listener_.job, h.source.c_str(),
                           started == connection_pool::start_result::no_thread ? kNoThread : kNoMemory);
  sendParting(h.fd, "Error node busy");
  ::close(h.fd);
}

void node_door::end(const handshake& h, bool failed, clock::time_point now) {
  ::close(h.fd);
  if (!failed) return;
  try {
    failures_.count(h.source, now);
  } catch (const std::bad_alloc&) {
    error_reporter::report(ERR_NODE_CONNECTION_ENDED, listener_.job, h.source.c_str(), kNoMemory);
  }
}

void node_door::tellFailures(clock::time_point now) {
  int seconds = 0;
  std::vector<handshake_failures::count_of> counts;
  try {
    counts = failures_.take(now, seconds);
  } catch (const std::bad_alloc&) {  // told together
    const int failures = failures_.forget(now, seconds);
    error_reporter::report(ERR_NODE_HANDSHAKES_FAILED_ELSEWHERE, listener_.job, failures, seconds);
    return;
  }
  for (const handshake_failures::count_of& c : counts) {
    if (c.source.empty())
      error_reporter::report(ERR_NODE_HANDSHAKES_FAILED_ELSEWHERE, listener_.job, c.failures, seconds);
    else
      error_reporter::report(ERR_NODE_HANDSHAKES_FAILED, listener_.job, c.source.c_str(), c.failures, seconds);
  }
}

std::string peerAddressText(int fd) {
  sockaddr_storage address = {};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return addressOf(sockaddr_storage{}).text;
  return addressOf(address).text;
}

}  // namespace vendrax
