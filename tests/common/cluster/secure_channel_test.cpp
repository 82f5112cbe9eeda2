// The records of the channel between master and node: what one end seals
// the other opens, through the socket layer at any granularity; a record
// changed, dropped, reordered, replayed, injected or reflected fails the
// connection in either direction, and is remembered as such.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/cluster/m_socket.h"
#include "common/cluster/secure_channel.h"
#include "common/messages/error_reporter.h"

namespace vendrax {
namespace {

using bytes = std::vector<unsigned char>;

constexpr char kSecret[] = "the cluster secret";
constexpr char kMasterNonce[] = "00112233445566778899aabbccddeeff";
constexpr char kNodeNonce[] = "ffeeddccbbaa99887766554433221100";

std::shared_ptr<secure_channel> channelOf(channel_side side, const char* nodeNonce = kNodeNonce) {
  return secure_channel::derive(kSecret, kMasterNonce, nodeNonce, side);
}

bytes sealed(secure_channel& channel, const std::string& text) {
  bytes out;
  EXPECT_TRUE(channel.seal(text.c_str(), text.size() + 1, out));
  return out;
}

// Two ends of a socket pair: the sender's records go through raw writes so
// that a case can change them on the way; the receiver reads through the
// socket layer with its channel.
class SecureChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    error_reporter::setTestSink([](int, int, const std::string&) {});
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    wire_ = pair[0];
    socketInit(receiver_, 1, 0, 0, 0, 0);
    receiver_.handle = pair[1];
    receiver_.connected = true;
  }
  void TearDown() override {
    if (wire_ >= 0) ::close(wire_);
    socketClose(receiver_);
    error_reporter::setTestSink(nullptr);
  }
  void sendRaw(const bytes& data) {
    ASSERT_EQ(::send(wire_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  }
  // The texts the receiver reads before its connection fails.
  std::vector<std::string> received() {
    ::shutdown(wire_, SHUT_WR);
    std::vector<std::string> texts;
    char text[64];
    while (socketReadString(receiver_, text, sizeof text) > 0 && text[0] != '\0') texts.emplace_back(text);
    return texts;
  }

  int wire_ = -1;
  m_socket receiver_;
};

// What a relay holding no secret does to the records of "one" and "two".
struct tampering {
  const char* name;
  std::function<bytes(bytes one, bytes two, secure_channel& receiverSide)> wire;
  std::vector<std::string> readBeforeFailure;
};

const std::vector<tampering>& tamperings() {
  static const std::vector<tampering> cases = {
      {"byte of the second message changed",
       [](bytes one, bytes two, secure_channel&) {
         two[kChannelRecordHeader + 1] ^= 0x01;
         one.insert(one.end(), two.begin(), two.end());
         return one;
       },
       {"one"}},
      {"tag of the first changed",
       [](bytes one, bytes two, secure_channel&) {
         one.back() ^= 0x80;
         one.insert(one.end(), two.begin(), two.end());
         return one;
       },
       {}},
      {"length made shorter, the bytes kept",
       [](bytes one, bytes, secure_channel&) {
         one[kChannelRecordHeader - 1] -= 1;
         return one;
       },
       {}},
      {"length beyond any record", [](bytes one, bytes, secure_channel&) { one[0] = 0x7f; return one; }, {}},
      {"first dropped", [](bytes, bytes two, secure_channel&) { return two; }, {}},
      {"reordered",
       [](bytes one, bytes two, secure_channel&) {
         two.insert(two.end(), one.begin(), one.end());
         return two;
       },
       {}},
      {"first replayed",
       [](bytes one, bytes, secure_channel&) {
         bytes wire = one;
         wire.insert(wire.end(), one.begin(), one.end());
         return wire;
       },
       {"one"}},
      {"record of another connection injected",
       [](bytes one, bytes, secure_channel&) {
         auto other = channelOf(channel_side::master, "0123456789abcdef0123456789abcdef");
         bytes wire = one;
         bytes forged = sealed(*other, "two");
         wire.insert(wire.end(), forged.begin(), forged.end());
         return wire;
       },
       {"one"}},
      {"receiver's own record reflected",
       [](bytes one, bytes, secure_channel& receiverSide) {
         bytes wire = one;
         bytes reflected = sealed(receiverSide, "two");
         wire.insert(wire.end(), reflected.begin(), reflected.end());
         return wire;
       },
       {"one"}},
      {"plain text after the handshake", [](bytes, bytes, secure_channel&) { return bytes{'t', 'w', 'o', 0}; }, {}},
  };
  return cases;
}

TEST_F(SecureChannelTest, IntactRecordsAreReadAtAnyGranularity) {
  auto master = channelOf(channel_side::master);
  receiver_.channel = channelOf(channel_side::node);
  const std::string large(3 * kChannelRecordPlaintext + 5, 'x');
  bytes wire = sealed(*master, "one");
  bytes big;
  ASSERT_TRUE(master->seal(large.data(), large.size(), big));
  wire.insert(wire.end(), big.begin(), big.end());
  sendRaw(wire);
  char text[8];
  ASSERT_EQ(socketReadString(receiver_, text, sizeof text), 4);
  EXPECT_STREQ(text, "one");
  std::string got(large.size(), '\0');
  ASSERT_EQ(socketReadBytes(receiver_, got.data(), 7), 7);
  ASSERT_EQ(socketReadBytes(receiver_, got.data() + 7, static_cast<int>(large.size()) - 7),
            static_cast<int>(large.size()) - 7);
  EXPECT_EQ(got, large);
  EXPECT_FALSE(socketChannelRejected(receiver_));
}

TEST_F(SecureChannelTest, TamperedRecordsFailTheConnectionBothWays) {
  for (channel_side senderSide : {channel_side::master, channel_side::node}) {
    const channel_side receiverSide = senderSide == channel_side::master ? channel_side::node : channel_side::master;
    for (const tampering& c : tamperings()) {
      SCOPED_TRACE(std::string(c.name) + (senderSide == channel_side::master ? ", master to node" : ", node to master"));
      TearDown();
      SetUp();
      auto sender = channelOf(senderSide);
      receiver_.channel = channelOf(receiverSide);
      auto receiverCopy = channelOf(receiverSide);  // the receiver's own keys, as a reflecting relay would see them sealed
      const bytes one = sealed(*sender, "one"), two = sealed(*sender, "two");
      sendRaw(c.wire(one, two, *receiverCopy));
      EXPECT_EQ(received(), c.readBeforeFailure);
      EXPECT_TRUE(socketChannelRejected(receiver_));
      // A connection that carried a forged record says nothing more.
      EXPECT_FALSE(socketWriteString(receiver_, "answer"));
    }
  }
}

TEST_F(SecureChannelTest, ConnectionCutShortFailsWithoutBlamingTheRecords) {
  auto master = channelOf(channel_side::master);
  receiver_.channel = channelOf(channel_side::node);
  bytes one = sealed(*master, "one");
  one.resize(one.size() - 3);
  sendRaw(one);
  EXPECT_TRUE(received().empty());
  EXPECT_FALSE(socketChannelRejected(receiver_));
}

// The node service hands the channel to the search program: the state
// carries on the sequence both ways, and nothing else is taken as a state.
TEST_F(SecureChannelTest, HandedStateContinuesTheConversation) {
  auto master = channelOf(channel_side::master);
  std::shared_ptr<secure_channel> service = channelOf(channel_side::node);
  receiver_.channel = service;
  sendRaw(sealed(*master, "TOLVEX 0 4097 7"));
  char text[32] = {};
  ASSERT_GT(socketReadString(receiver_, text, sizeof text), 0);
  receiver_.channel = secure_channel::fromState(service->state());
  ASSERT_NE(receiver_.channel, nullptr);
  sendRaw(sealed(*master, "JOB_NUMBER 7"));
  ASSERT_GT(socketReadString(receiver_, text, sizeof text), 0);
  EXPECT_STREQ(text, "JOB_NUMBER 7");
  const std::string state = service->state();
  EXPECT_EQ(secure_channel::fromState(state.substr(1)), nullptr);
  EXPECT_EQ(secure_channel::fromState(state + "x"), nullptr);
  EXPECT_EQ(secure_channel::fromState(""), nullptr);
}

}  // namespace
}  // namespace vendrax
