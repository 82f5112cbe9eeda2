// A small HTTP server on the loopback interface, run by a test in a thread.
// Each connection carries one request; the handler gives the raw reply, or an
// empty text to send nothing and hold the connection until the client leaves.
// A responder instead writes the reply to the connection itself, for replies
// sent piece by piece.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace io_test {

class LoopbackServer {
 public:
  using Handler = std::function<std::string(const std::string& request)>;
  using Responder = std::function<void(int client, const std::string& request)>;

  explicit LoopbackServer(Handler handler)
      : LoopbackServer(Responder([handler = std::move(handler)](int client, const std::string& request) {
          std::string answer = handler(request);
          if (answer.empty()) {
            char buf[4096];
            while (::recv(client, buf, sizeof buf, 0) > 0) {
            }
          } else {
            sendAll(client, answer);
          }
        })) {}

  explicit LoopbackServer(Responder responder) : responder_(std::move(responder)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  ~LoopbackServer() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // False when the client has gone.
  static bool sendAll(int client, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  static std::string reply(const std::string& statusLine, const std::string& body) {
    return "HTTP/1.1 " + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

 private:
  void run() {
    for (;;) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      timeval guard{30, 0};  // a client that never leaves cannot hang the test
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
      std::string request;
      char buf[4096];
      // A request ends at its blank line; anything not starting like one
      // (a TLS handshake) is answered at once.
      while (request.find("\r\n\r\n") == std::string::npos &&
             (request.empty() || std::isalpha(static_cast<unsigned char>(request[0])))) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      responder_(client, request);
      ::close(client);
    }
  }

  Responder responder_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace io_test
