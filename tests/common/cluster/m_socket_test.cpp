#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/cluster/m_socket.h"
#include "common/messages/error_reporter.h"
#include "quorlib/config/vx_computeraddress.h"
#include "tests/support/temp_folder.h"

using namespace vendrax;

namespace {

// A socket listening with the backlog on a loopback port the kernel
// chooses, its address in addr; -1 when it could not be made.
int loopbackListener(int backlog, sockaddr_in& addr) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, backlog) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener >= 0) ::close(listener);
    return -1;
  }
  return listener;
}

// A loopback connection: `client` through socketConnect, `peer` the raw
// accepted descriptor that plays the other side.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    error_reporter::setTestSink([this](int number, int, const std::string&) { numbers_.push_back(number); });
    struct sockaddr_in addr = {};
    listener_ = loopbackListener(4, addr);
    ASSERT_GE(listener_, 0);
    port_ = ntohs(addr.sin_port);
    socketInit(client_, 7, 0, 0, 0, 0);
    ASSERT_TRUE(socketConnect(client_, true, "127.0.0.1", "", port_));
    peer_ = ::accept(listener_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
    // A side that waits for what never comes fails the test, not hangs it.
    const timeval wait{10, 0};
    ASSERT_EQ(::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
  }
  void TearDown() override {
    socketClose(client_);
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
    error_reporter::setTestSink(nullptr);
  }
  // The peer side of the block protocol as the other end of the cluster
  // writes it: raw reads and writes of the exact field sizes.
  void peerRead(void* buffer, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(peer_, static_cast<char*>(buffer) + got, n - got, 0);
      ASSERT_GT(r, 0);
      got += static_cast<std::size_t>(r);
    }
  }
  // Waits until the other side has acknowledged every byte the peer sent.
  void waitUntilSent() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int unsent = 0;
    while (::ioctl(peer_, SIOCOUTQ, &unsent) == 0 && unsent > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(unsent, 0);
  }
  void peerWrite(const void* data, std::size_t n) { ASSERT_EQ(::send(peer_, data, n, MSG_NOSIGNAL), static_cast<ssize_t>(n)); }
  void peerStatus(int status) {
    char field[16] = {};
    std::snprintf(field, sizeof field, "%d", status);
    peerWrite(field, sizeof field);
  }

  int listener_ = -1, peer_ = -1;
  unsigned port_ = 0;
  m_socket client_;
  std::vector<int> numbers_;
};

TEST_F(SocketTest, StringsBytesAndGreeting) {
  EXPECT_TRUE(client_.connected);
  EXPECT_TRUE(socketWriteString(client_, "NODE_STATUS"));
  char got[12];
  peerRead(got, sizeof got);
  EXPECT_EQ(std::string(got, sizeof got), std::string("NODE_STATUS", 12));  // NUL included

  peerWrite("abc\0def", 7);
  char text[16];
  EXPECT_EQ(socketReadString(client_, text, sizeof text), 4);
  EXPECT_STREQ(text, "abc");
  char bytes[3];
  EXPECT_EQ(socketReadBytes(client_, bytes, 3), 3);
  EXPECT_EQ(std::string(bytes, 3), "def");

  std::thread node([&] {
    char command[6];
    peerRead(command, sizeof command);
    peerWrite(kNodeGreeting, sizeof kNodeGreeting);
  });
  EXPECT_TRUE(socketCommandExpectGreeting(client_, "HELLO"));
  node.join();
  EXPECT_TRUE(numbers_.empty());
}

TEST_F(SocketTest, GreetingReplyWithoutTerminatorFails) {
  std::thread node([&] {
    char command[6];
    peerRead(command, sizeof command);
    std::string reply = std::string(kNodeGreeting) + std::string(68, 'x');  // 100 bytes, no NUL
    peerWrite(reply.data(), reply.size());
  });
  EXPECT_FALSE(socketCommandExpectGreeting(client_, "HELLO"));
  node.join();
  EXPECT_EQ(numbers_, std::vector<int>{198});
}

TEST_F(SocketTest, StringFillingTheBufferIsTerminated) {
  peerWrite("abcdefgh", 8);
  char text[4];
  EXPECT_EQ(socketReadString(client_, text, sizeof text), 4);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(numbers_, std::vector<int>{198});
}


TEST_F(SocketTest, BlockChunkBoundaries) {
  for (int length : {8192, 8193, 20000}) {
    std::vector<char> block(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) block[static_cast<std::size_t>(i)] = static_cast<char>(i * 7);
    std::vector<int> chunks;
    std::vector<char> received;
    std::thread node([&] {
      int left = length;
      while (left > 0) {
        int bytes = std::min(left, 8192);
        std::vector<char> chunk(static_cast<std::size_t>(bytes));
        peerRead(chunk.data(), chunk.size());
        received.insert(received.end(), chunk.begin(), chunk.end());
        chunks.push_back(bytes);
        peerStatus(0);
        left -= bytes;
      }
    });
    std::string error;
    EXPECT_EQ(socketWriteLargeBlock(client_, block.data(), length, error), length);
    node.join();
    EXPECT_EQ(received, block);
    EXPECT_EQ(error, "");
    const std::vector<int> expected = length == 8192 ? std::vector<int>{8192}
                                      : length == 8193 ? std::vector<int>{8192, 1}
                                                       : std::vector<int>{8192, 8192, 3616};
    EXPECT_EQ(chunks, expected);
  }
  EXPECT_TRUE(numbers_.empty());
}

// The writer sends 64 chunks ahead of the statuses it has read, no more,
// and returns with the last statuses owed, which the next read takes first:
// a peer that answers late costs its delay once for those, not once a chunk.
TEST_F(SocketTest, WriterRunsAheadOfTheStatuses) {
  client_.timeoutMs = 5000;
  const int length = 100 * 8192 - 5;
  std::vector<char> block(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) block[static_cast<std::size_t>(i)] = static_cast<char>(i * 13);
  std::vector<char> received(block.size());
  bool moreBeforeAnyStatus = false;
  std::thread node([&] {
    peerRead(received.data(), 64 * 8192);
    pollfd ready{peer_, POLLIN, 0};
    moreBeforeAnyStatus = ::poll(&ready, 1, 300) != 0;
    for (int i = 0; i < 64; ++i) peerStatus(0);
    peerRead(received.data() + 64 * 8192, static_cast<std::size_t>(length - 64 * 8192));
    for (int i = 64; i < 100; ++i) peerStatus(0);
    peerWrite("done", 5);
  });
  std::string error;
  EXPECT_EQ(socketWriteLargeBlock(client_, block.data(), length, error), length);
  char reply[8] = {};
  EXPECT_EQ(socketReadString(client_, reply, sizeof reply), 5);
  node.join();
  EXPECT_STREQ(reply, "done");
  EXPECT_FALSE(moreBeforeAnyStatus);
  EXPECT_EQ(received, block);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(numbers_.empty());
}

// A receiver that refuses the first chunk of a block of 100 chunks stops
// the writer once 64 went: it returns 0 with the receiver's text, and the
// receiver reads the acknowledgement after the chunks that were on their
// way. One that refuses and closes at once has still told the writer why.
// The refusal of a block shorter than 64 chunks is found by settling.
TEST_F(SocketTest, ReceiverFailureStopsWriter) {
  for (const int chunks : {100, 0, 3}) {
    const bool closes = chunks == 0;
    SCOPED_TRACE(closes ? "the receiver closes" : std::to_string(chunks) + " chunks");
    if (chunks != 100) {
      TearDown();
      SetUp();
    }
    const int length = (closes ? 100 : chunks) * 8192 - 10;
    std::vector<char> block(static_cast<std::size_t>(length), 'q');
    char ack[16] = {};
    std::thread node([&] {
      std::vector<char> rest(static_cast<std::size_t>(length));
      peerRead(rest.data(), 8192);
      peerStatus(198);
      char text[500] = "Socket read operation failed";
      peerWrite(text, sizeof text);
      if (closes) {
        // Its words delivered first: a close with chunks unread resets the
        // connection and drops what the peer's side has not sent yet, which
        // on a busy machine can still be the refusal written just before.
        waitUntilSent();
        ::close(peer_);
        peer_ = -1;
        return;
      }
      peerRead(rest.data(), static_cast<std::size_t>(std::min(length, 64 * 8192) - 8192));
      peerRead(ack, sizeof ack);
    });
    std::string error;
    const int sent = socketWriteLargeBlock(client_, block.data(), length, error);
    if (chunks == 3) {
      EXPECT_EQ(sent, length);
      EXPECT_FALSE(socketSettleBlocks(client_, error));
    } else {
      EXPECT_EQ(sent, 0);
    }
    node.join();
    EXPECT_EQ(error, "Socket read operation failed");
    if (!closes) {
      EXPECT_STREQ(ack, "198");
    }
  }
}

TEST_F(SocketTest, ReaderAnswersEachChunk) {
  std::vector<char> block(8193);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i);
  std::vector<std::string> statuses;
  std::thread node([&] {
    for (int bytes : {8192, 1}) {
      peerWrite(block.data() + (bytes == 1 ? 8192 : 0), static_cast<std::size_t>(bytes));
      char field[16];
      peerRead(field, sizeof field);
      statuses.emplace_back(field);
    }
  });
  std::vector<char> out(8193);
  EXPECT_EQ(socketReadLargeBlock(client_, out.data(), 8193), 8193);
  node.join();
  EXPECT_EQ(out, block);
  EXPECT_EQ(statuses, (std::vector<std::string>{"0", "0"}));
}

TEST_F(SocketTest, BlockToFileAndAFailedFileWrite) {
  const test_support::temp_folder folder("tolvex_block");
  const std::string path = folder.file("block");
  const char* templ = path.c_str();
  int fd = ::open(templ, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::vector<char> block(9000, 'b');
  std::vector<std::string> statuses;
  auto node = [&](int chunks) {
    return std::thread([&, chunks] {
      int sent = 0;
      for (int i = 0; i < chunks; ++i) {
        int bytes = std::min(8192, 9000 - sent);
        peerWrite(block.data() + sent, static_cast<std::size_t>(bytes));
        sent += bytes;
        char field[16];
        peerRead(field, sizeof field);
        statuses.emplace_back(field);
        if (statuses.back() != "0") {
          char text[500];
          peerRead(text, sizeof text);
          statuses.emplace_back(text);
          peerWrite(field, sizeof field);  // the acknowledgement
        }
      }
    });
  };
  std::thread good = node(2);
  EXPECT_TRUE(socketReadLargeBlockToFile(client_, fd, 9000, templ));
  good.join();
  EXPECT_EQ(statuses, (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(::lseek(fd, 0, SEEK_END), 9000);
  ::close(fd);

  // A descriptor that cannot be written: status 297 with the formatted message.
  statuses.clear();
  int readOnly = ::open(templ, O_RDONLY);
  std::thread bad = node(1);
  EXPECT_FALSE(socketReadLargeBlockToFile(client_, readOnly, 9000, templ));
  bad.join();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], "297");
  EXPECT_NE(statuses[1].find("[M00297"), std::string::npos) << statuses[1];
  EXPECT_NE(statuses[1].find(templ), std::string::npos);
  EXPECT_EQ(numbers_, std::vector<int>{297});
  ::close(readOnly);
}

// The real reader refusing chunk 0 of a block that the real writer streams,
// followed by a command: what the reader reads next is that command, or
// nothing (the connection ended); never bytes of the block. The writer still
// learns why. One reader refuses because its file cannot be written, the
// other because the chunk did not come in time.
TEST_F(SocketTest, ReaderThatRefusesAChunkReadsNoBlockBytesAsACommand) {
  const test_support::temp_folder folder("tolvex_refuse");
  const std::string path = folder.file("part");
  ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  for (const bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "a file that cannot be written" : "a chunk that came too late");
    if (!toFile) {
      TearDown();
      SetUp();
    }
    m_socket node;
    socketInit(node, 7, 0, 0, 0, 0);
    node.handle = peer_;
    node.connected = true;
    node.state = 2;
    node.timeoutMs = toFile ? 10000 : 200;
    const int length = 10 * 8192;
    std::vector<char> block(static_cast<std::size_t>(length), 'q');
    std::string error;
    int sent = 0;
    bool settled = true;
    std::thread master([&] {
      if (toFile) {
        // The whole block went, or the writer's sends failed once the node
        // ended the connection (it then read the refusal at once).
        sent = socketWriteLargeBlock(client_, block.data(), length, error);
      } else {
        // The first bytes of chunk 0, then the rest only once the node
        // has answered that the chunk did not come.
        ASSERT_TRUE(socketWriteBytes(client_, block.data(), 100));
        char field[16];
        ASSERT_EQ(socketReadBytes(client_, field, sizeof field), 16);
        EXPECT_STREQ(field, "198");
        socketWriteBytes(client_, block.data(), length - 100);
      }
      socketWriteString(client_, "SEND_FILE_END");
      if (toFile && sent == length) settled = socketSettleBlocks(client_, error);
    });
    bool ok = true;
    if (toFile) {
      const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ok = socketReadLargeBlockToFile(node, readOnly, length, path.c_str());
      ::close(readOnly);
    } else {
      std::vector<char> out(static_cast<std::size_t>(length));
      ok = socketReadLargeBlock(node, out.data(), length) == length;
    }
    EXPECT_FALSE(ok);
    char command[64] = {};
    const int got = socketReadString(node, command, sizeof command);
    master.join();
    if (got != 0) {
      EXPECT_STREQ(command, "SEND_FILE_END");
    }
    if (toFile) {
      EXPECT_TRUE(sent == 0 || (sent == length && !settled)) << sent;
      EXPECT_NE(error.find("[M00297"), std::string::npos) << error;
    }
  }
}

TEST_F(SocketTest, BlockToFileOfTwoGigabytesOrMoreIsRefused) {
  // 2^32 + 1 chunks: refused before anything is read or answered, however
  // far the 64-bit length lies beyond the limit.
  ::shutdown(peer_, SHUT_WR);
  EXPECT_FALSE(socketReadLargeBlockToFile(client_, -1, (1LL << 45) + 1, "never.dat"));
  EXPECT_TRUE(numbers_.empty());
  char b;
  EXPECT_EQ(::recv(peer_, &b, 1, MSG_DONTWAIT), -1);  // no status field was sent
}

TEST_F(SocketTest, TrafficIsLoggedAtLevelTwo) {
  client_.logLevel = 2;
  EXPECT_TRUE(socketWriteString(client_, "STATUS"));
  char got[7];
  peerRead(got, sizeof got);
  peerWrite("0123456789abcdefghijklmnop", 26);
  char bytes[26];
  EXPECT_EQ(socketReadBytes(client_, bytes, 26), 26);
  EXPECT_EQ(numbers_, (std::vector<int>{216, 217, 233, 200}));
  socketClose(client_);
  EXPECT_EQ(numbers_.back(), 207);
}

TEST_F(SocketTest, ZeroLengthBlockIsOneByte) {
  std::thread node([&] {
    char b;
    peerRead(&b, 1);
    peerStatus(0);
  });
  std::string error;
  EXPECT_EQ(socketWriteLargeBlock(client_, nullptr, 0, error), 1);
  node.join();
  EXPECT_EQ(numbers_, std::vector<int>{266});
}

TEST_F(SocketTest, ShortSendsAreCompleted) {
  // A small send buffer and a slow reader force partial sends.
  int small = 4096;
  ::setsockopt(client_.handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % 251);
  std::vector<char> received(block.size());
  std::thread node([&] {
    std::size_t got = 0;
    while (got < received.size()) {
      ssize_t r = ::recv(peer_, received.data() + got, std::min<std::size_t>(1000, received.size() - got), 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
  });
  EXPECT_TRUE(socketWriteBytes(client_, block.data(), static_cast<int>(block.size())));
  node.join();
  EXPECT_EQ(received, block);
}

TEST_F(SocketTest, PeerThatClosesEndsTheRead) {
  ::close(peer_);
  peer_ = -1;
  char buffer[8];
  EXPECT_EQ(socketReadBytes(client_, buffer, 8), 0);
  EXPECT_EQ(socketReadString(client_, buffer, 8), 0);
  EXPECT_EQ(numbers_, (std::vector<int>{198, 198}));
  // Writing to the closed peer fails without a SIGPIPE ending the process.
  std::vector<char> block(1 << 20, 'x');
  bool ok = true;
  for (int i = 0; i < 8 && ok; ++i) ok = socketWriteBytes(client_, block.data(), static_cast<int>(block.size()));
  EXPECT_FALSE(ok);
  EXPECT_EQ(numbers_.back(), 196);
}

TEST_F(SocketTest, SilentPeerTimesOut) {
  client_.timeoutMs = 50;
  m_socket quick;
  socketInit(quick, 7, 0, 0, 0, 0);
  quick.timeoutMs = 50;
  ASSERT_TRUE(socketConnect(quick, true, "127.0.0.1", "", port_));
  int other = ::accept(listener_, nullptr, nullptr);
  char buffer[4];
  EXPECT_EQ(socketReadBytes(quick, buffer, 4), 0);
  EXPECT_EQ(numbers_, std::vector<int>{198});
  socketClose(quick);
  EXPECT_FALSE(quick.connected);
  ::close(other);
}

// A peer that sends each byte well within the time-out but the answer as a
// whole far beyond it is given up once the time-out has passed in all.
TEST_F(SocketTest, TricklingPeerIsGivenUpWithinTheTimeout) {
  client_.timeoutMs = 200;
  ASSERT_TRUE(socketWriteString(client_, "GETPROGRESS"));
  std::thread trickle([peer = peer_] {
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (::send(peer, "x", 1, MSG_NOSIGNAL) != 1) break;
    }
  });
  char buffer[60];
  EXPECT_EQ(socketReadBytes(client_, buffer, sizeof buffer), 0);
  EXPECT_EQ(numbers_, std::vector<int>{198});
  socketClose(client_);
  trickle.join();
}

TEST(SocketConnect, UnknownHostAndRefusedPort) {
  std::vector<int> numbers;
  error_reporter::setTestSink([&](int number, int, const std::string&) { numbers.push_back(number); });
  m_socket s;
  socketInit(s, -1, 0, 0, 0, 0);
  EXPECT_FALSE(socketConnect(s, true, "", "no-such-host.invalid", 5001));
  EXPECT_EQ(numbers, (std::vector<int>{315, 195}));
  numbers.clear();
  EXPECT_FALSE(socketConnect(s, false, "", "no-such-host.invalid", 5001));
  EXPECT_TRUE(numbers.empty());

  // A port nobody listens on (bound here and never listened on, so no other
  // program can take it meanwhile): ten attempts, then one 195.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  EXPECT_FALSE(socketConnect(s, true, "127.0.0.1", "", ntohs(addr.sin_port)));
  ::close(probe);
  EXPECT_EQ(numbers, std::vector<int>{195});
  EXPECT_FALSE(s.connected);

  std::string dotted;
  EXPECT_TRUE(resolveHost("localhost", dotted, 0, false));
  EXPECT_EQ(dotted, "127.0.0.1");
  EXPECT_FALSE(resolveHost("localhost", dotted, 50, false));
  error_reporter::setTestSink(nullptr);
}

// An address that never answers: a listener with a backlog of 0 whose
// queue is full, so the kernel drops the SYNs sent to it, as a computer
// switched off does. The connection fails after one time-out (one 195
// naming ETIMEDOUT), not after one for each attempt; the bound of five
// time-outs leaves a busy machine room and stays far below the ten that
// repeated attempts take.
TEST(SocketConnect, ASilentAddressCostsOneTimeout) {
  struct sockaddr_in addr = {};
  const int listener = loopbackListener(0, addr);
  ASSERT_GE(listener, 0);
  // Clients are connected until one is not answered within a second.
  std::vector<int> held;
  bool silent = false;
  for (int i = 0; i < 16 && !silent; ++i) {
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    const struct timeval second = {1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      held.push_back(client);
    } else {
      silent = true;
      ::close(client);
    }
  }
  ASSERT_TRUE(silent) << "the listener's queue never filled";

  std::vector<std::pair<int, std::string>> reports;
  error_reporter::setTestSink([&](int number, int, const std::string& text) { reports.emplace_back(number, text); });
  m_socket s;
  socketInit(s, -1, 0, 0, 0, 0);
  s.timeoutMs = 1000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(socketConnect(s, true, "127.0.0.1", "", ntohs(addr.sin_port)));
  const auto took = std::chrono::steady_clock::now() - start;
  error_reporter::setTestSink(nullptr);
  EXPECT_LT(took, std::chrono::milliseconds(5 * s.timeoutMs));
  EXPECT_GE(took, std::chrono::milliseconds(s.timeoutMs / 2));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, 195);
  EXPECT_NE(reports[0].second.find("Error number: " + std::to_string(ETIMEDOUT) + " "), std::string::npos)
      << reports[0].second;
  EXPECT_FALSE(s.connected);
  for (int client : held) ::close(client);
  ::close(listener);
}

TEST(SocketServer, ListenAcceptAndPing) {
  m_socket server;
  socketInit(server, 3, 0, 0, 0, 0);  // port 0: any free port
  ASSERT_TRUE(socketListen(server, 2, "127.0.0.1"));
  EXPECT_EQ(server.state, 1);
  struct sockaddr_in addr = {};
  socklen_t len = sizeof addr;
  ::getsockname(server.handle, reinterpret_cast<sockaddr*>(&addr), &len);
  // The Cluster section's computer address: host name only, resolved.
  vx_computeraddress master;
  master.setHostName("localhost");
  master.setIpAddress("");
  master.setPort(ntohs(addr.sin_port));
  m_socket client;
  socketInit(client, 3, 0, 0, 0, 0);
  ASSERT_TRUE(socketConnect(client, true, master));
  std::optional<m_socket> accepted = socketAccept(server, true);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->state, 2);
  EXPECT_EQ(accepted->job, 3);
  EXPECT_TRUE(socketWriteString(client, "ping"));
  char text[8];
  EXPECT_EQ(socketReadString(*accepted, text, sizeof text), 5);
  socketClose(*accepted);
  socketClose(client);
  socketClose(server);
  EXPECT_TRUE(pingAddress("127.0.0.1"));
  EXPECT_TRUE(pingComputer(master));
}

}  // namespace
