// The node service's places, apart from its sockets: which handshake makes
// way when every place is taken, what a connection costs before and after
// it holds a place of work, how failed handshakes are counted for the log,
// and which bytes can begin a master's messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/cluster/node_auth.h"
#include "tools/node_service/connection_pool.h"
#include "tools/node_service/handshake_failures.h"
#include "tools/node_service/handshake_places.h"

namespace vendrax {
namespace {

constexpr std::size_t kPlaces = 64;
const auto kNow = std::chrono::steady_clock::now();

handshake stranger(int fd) { return handshake(fd, "127.0.0.1", kNow, "secret"); }

// Places filled with handshakes 0 to 63, none of which sent a byte.
handshake_places filledPlaces(std::uint64_t seed) {
  handshake_places places(kPlaces, seed);
  for (int fd = 0; fd < static_cast<int>(kPlaces); ++fd) EXPECT_FALSE(places.admit(stranger(fd)).madeWay);
  return places;
}

// Which handshake makes way is drawn among all of them: after a place's
// worth of newcomers, about (63/64)^64 of the first handshakes, some 23 of
// 64, are left, where dropping the oldest would leave none and dropping the
// newest would leave 63. The seeds are fixed, so that the count is the same
// at every run.
TEST(HandshakePlaces, TheOneThatMakesWayIsDrawnAtRandom) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    handshake_places places = filledPlaces(seed);
    std::set<int> madeWay;
    for (int fd = 100; fd < 100 + static_cast<int>(kPlaces); ++fd) {
      std::optional<handshake> dropped = places.admit(stranger(fd)).madeWay;
      ASSERT_TRUE(dropped) << "a newcomer to full places takes one of them";
      ASSERT_NE(dropped->fd, fd);
      madeWay.insert(dropped->fd);
      EXPECT_EQ(places.held().size(), kPlaces);
    }
    int firstLeft = 0;
    for (const handshake& h : places.held()) firstLeft += h.fd < static_cast<int>(kPlaces);
    EXPECT_GT(firstLeft, 10) << "seed " << seed;
    EXPECT_LT(firstLeft, 40) << "seed " << seed;
    EXPECT_GT(madeWay.size(), 16u) << "seed " << seed;
  }
}

// A handshake that sent part of its first message and not all of it,
// which no master does, makes way first: a stranger that sends a byte and
// reopens each connection that is shut never drops a master, whether the
// master's first message came (whole) or not yet, however long it goes on.
// When there is no such handshake, the draw is among all of them.
TEST(HandshakePlaces, APartOfAFirstMessageMakesWayFirst) {
  const auto partial = [](int fd) {
    handshake h = stranger(fd);
    h.heard = true;
    return h;
  };
  handshake_places places(kPlaces, 7);
  for (int fd = 0; fd < static_cast<int>(kPlaces); ++fd) EXPECT_FALSE(places.admit(partial(fd)).madeWay);
  places.find(5)->requested = true;  // a master whose first message came whole
  places.find(40)->heard = false;    // a master that has not yet sent it
  for (int fd = 100; fd < 10100; ++fd) {
    std::optional<handshake> dropped = places.admit(partial(fd)).madeWay;
    ASSERT_TRUE(dropped);
    ASSERT_NE(dropped->fd, 5);
    ASSERT_NE(dropped->fd, 40);
  }
  for (handshake& h : places.held()) h.requested = true;
  std::set<int> madeWay;
  for (int fd = 20000; fd < 20000 + static_cast<int>(kPlaces); ++fd)
    madeWay.insert(places.admit(stranger(fd)).madeWay->fd);
  EXPECT_GT(madeWay.size(), 16u);
  EXPECT_EQ(places.held().size(), kPlaces);
}

// A newcomer to full places that sent its whole first message, and was
// answered at once, as the door does.
handshake answered(int fd, const std::string& source, const handshake_places& places) {
  handshake h(fd, source, kNow, "secret");
  h.heard = h.requested = true;
  h.challengedIn = places.round();
  return h;
}

// A master's handshake, answered in an earlier round than the door's
// current one, among places that a stranger holds with whole first
// messages and reopens as fast as the door shuts them, a round's worth of
// accepts at a time: from one address, from several, or from as many as
// there are other places, the master's handshake never makes way, and the
// stranger's connections that do are told as its failures. The master's
// next connection is admitted even when the stranger's places were all
// answered in the current round.
TEST(HandshakePlaces, AnAddressHoldingMorePlacesMakesWayFromItsOwn) {
  constexpr int kMaster = 50000, kMasterAgain = 50001;  // apart from the stranger's
  for (int addresses : {1, 8, 63}) {
    SCOPED_TRACE(addresses);
    handshake_places places(kPlaces, 11);
    const auto source = [addresses](int fd) { return "10.0.1." + std::to_string(fd % addresses); };
    EXPECT_FALSE(places.admit(answered(kMaster, "10.0.0.1", places)).madeWay);
    places.beginRound();
    for (int fd = 0; fd < static_cast<int>(kPlaces) - 1; ++fd)
      EXPECT_FALSE(places.admit(answered(fd, source(fd), places)).madeWay);
    for (int fd = 100; fd < 20100; ++fd) {
      if (fd % static_cast<int>(kPlaces) == 0) places.beginRound();
      handshake_places::admission admitted = places.admit(answered(fd, source(fd), places));
      ASSERT_TRUE(admitted.madeWay);
      ASSERT_NE(admitted.madeWay->fd, kMaster) << "the master's handshake made way for " << fd;
      ASSERT_EQ(admitted.madeWay->source, source(fd));
      ASSERT_TRUE(admitted.ownDoing);
    }
    // The master's handshake proved the secret; every place of the
    // stranger's was answered in this round when the master comes again.
    places.take(kMaster);
    places.beginRound();
    for (int fd = 30000; fd < 30000 + static_cast<int>(kPlaces); ++fd) places.admit(answered(fd, source(fd), places));
    handshake_places::admission master = places.admit(answered(kMasterAgain, "10.0.0.1", places));
    ASSERT_TRUE(master.madeWay);
    EXPECT_NE(master.madeWay->fd, kMasterAgain) << "the master's newcomer was refused";
    EXPECT_TRUE(places.find(kMasterAgain) != nullptr);
  }
}

// A handshake answered in the door's current round is not drawn before its
// answer could be read, even when its address holds every place: the
// newcomers that find none to draw are refused. In the next round it may
// be drawn. When every address holds as many places, the one that makes
// way is no failure of its address.
TEST(HandshakePlaces, AHandshakeAnsweredThisRoundIsNotDrawn) {
  handshake_places places(kPlaces, 5);
  for (int fd = 0; fd < static_cast<int>(kPlaces); ++fd)
    EXPECT_FALSE(places.admit(answered(fd, "10.0.0." + std::to_string(fd), places)).madeWay);
  handshake_places::admission even = places.admit(answered(100, "10.0.1.1", places));
  ASSERT_TRUE(even.madeWay);
  EXPECT_EQ(even.madeWay->fd, 100) << "every place was answered in this round";
  EXPECT_FALSE(even.ownDoing);
  places.beginRound();
  std::set<int> madeWay;
  for (int fd = 200; fd < 200 + 4 * static_cast<int>(kPlaces); ++fd) {
    handshake_places::admission admitted = places.admit(answered(fd, "10.0.2." + std::to_string(fd), places));
    ASSERT_TRUE(admitted.madeWay);
    EXPECT_FALSE(admitted.ownDoing);
    madeWay.insert(admitted.madeWay->fd);
  }
  for (int fd = 0; fd < static_cast<int>(kPlaces); ++fd) EXPECT_EQ(madeWay.count(fd), 1u) << fd;
  EXPECT_EQ(madeWay.size(), 4 * kPlaces) << "once the first made way, the newcomers of the round are refused";
}

int threadsOfThisProcess() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

bool open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

constexpr auto kStarted = connection_pool::start_result::started;

// Waits, at most 30 seconds, until the condition holds; whether it does.
template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 3000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

// A connection costs a thread only once it holds a place of work: with
// every place taken, start makes no thread, runs nothing and leaves the
// connection to its caller; a place freed is taken again, and the pool
// closes the connection its thread served.
TEST(ConnectionPool, NoThreadBeforeAPlace) {
  connection_pool pool(2);
  int pairs[3][2];
  for (auto& pair : pairs) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::atomic<bool> release{false};
  std::atomic<int> served{0};
  const auto holding = [&] {
    ++served;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  const int before = threadsOfThisProcess();
  EXPECT_FALSE(pool.full());
  ASSERT_EQ(pool.start(pairs[0][0], holding), kStarted);
  ASSERT_EQ(pool.start(pairs[1][0], holding), kStarted);
  EXPECT_TRUE(pool.full());
  EXPECT_TRUE(eventually([&] { return served == 2; }));
  EXPECT_EQ(threadsOfThisProcess(), before + 2);
  bool ranWithoutAPlace = false;
  EXPECT_EQ(pool.start(pairs[2][0], [&] { ranWithoutAPlace = true; }), connection_pool::start_result::full);
  EXPECT_EQ(threadsOfThisProcess(), before + 2);
  EXPECT_TRUE(open(pairs[2][0]));
  release = true;
  // The served connections are closed by the pool, and their places free.
  EXPECT_TRUE(eventually([&] { return !pool.full(); }));
  EXPECT_TRUE(eventually([&] { return !open(pairs[0][0]) && !open(pairs[1][0]); }));
  std::atomic<bool> servedLater{false};
  ASSERT_EQ(pool.start(pairs[2][0], [&] { servedLater = true; }), kStarted);
  EXPECT_TRUE(eventually([&] { return servedLater.load(); }));
  pool.stopAll();
  EXPECT_FALSE(ranWithoutAPlace);
  EXPECT_FALSE(open(pairs[2][0]));
  EXPECT_EQ(threadsOfThisProcess(), before);
  for (auto& pair : pairs) ::close(pair[1]);
}

// A deadline shuts the connection down: the serving thread's blocked read
// returns, and the place frees.
TEST(ConnectionPool, ADeadlineEndsABlockedRead) {
  connection_pool pool(1);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::atomic<bool> readReturned{false};
  ASSERT_EQ(pool.start(pair[0], [&] {
    pool.setDeadline(pair[0], std::chrono::milliseconds(50));
    char c = 0;
    ::recv(pair[0], &c, 1, 0);
    readReturned = true;
  }),
            kStarted);
  EXPECT_TRUE(eventually([&] { return readReturned.load(); }));
  EXPECT_TRUE(eventually([&] { return !pool.full(); }));
  ::close(pair[1]);
}

// Failed handshakes are counted per source address, each of the busiest
// addresses of an interval on its own (the most failures first, equal
// counts in the order of their texts) and the others together, and are due
// once the interval that the first of them began has passed.
TEST(HandshakeFailures, TheBusiestAddressesAreNamedOnceAnInterval) {
  using std::chrono::seconds;
  handshake_failures failures(seconds(60), 2, 16);
  EXPECT_EQ(failures.due(), handshake_failures::clock::time_point::max());
  // Decoys that fail once each, first in the interval, hide nothing.
  failures.count("127.0.0.5", kNow);
  failures.count("127.0.0.4", kNow);
  failures.count("127.0.0.3", kNow + seconds(1));
  for (int i = 0; i < 1000; ++i) failures.count("127.0.0.1", kNow + seconds(1));
  failures.count("127.0.0.2", kNow + seconds(4));
  failures.count("127.0.0.3", kNow + seconds(4));
  failures.count("127.0.0.2", kNow + seconds(4));
  EXPECT_EQ(failures.due(), kNow + seconds(60));
  int counted = 0;
  const std::vector<handshake_failures::count_of> told = failures.take(kNow + seconds(60), counted);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0].source, "127.0.0.1");
  EXPECT_EQ(told[0].failures, 1000);
  EXPECT_EQ(told[1].source, "127.0.0.2");  // before 127.0.0.3, as many
  EXPECT_EQ(told[1].failures, 2);
  EXPECT_EQ(told[2].source, "");
  EXPECT_EQ(told[2].failures, 4);
  EXPECT_EQ(counted, 60);
  EXPECT_EQ(failures.due(), handshake_failures::clock::time_point::max());
  // A new interval begins with the next failure.
  failures.count("127.0.0.9", kNow + seconds(100));
  EXPECT_EQ(failures.due(), kNow + seconds(160));
  failures.take(kNow + seconds(100), counted);
  EXPECT_EQ(counted, 1);
}

// A flood from more addresses than the table keeps: an address that fails
// once in every few of the others' failures keeps its entry and is named
// with its whole count, and every other failure is told among the others.
TEST(HandshakeFailures, AFloodFromManyAddressesHidesNoBusyAddress) {
  handshake_failures failures(std::chrono::seconds(60), 16, 64);
  int flood = 0;
  for (int i = 0; i < 100000; ++i) {
    failures.count("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                       std::to_string(i % 256),
                   kNow);
    if (i % 40 == 0) {
      failures.count("192.0.2.7", kNow);
      ++flood;
    }
  }
  int counted = 0;
  const std::vector<handshake_failures::count_of> told = failures.take(kNow, counted);
  ASSERT_EQ(told.size(), 17u);
  EXPECT_EQ(told[0].source, "192.0.2.7");
  EXPECT_EQ(told[0].failures, flood);
  int all = 0;
  for (const auto& c : told) all += c.failures;
  EXPECT_EQ(all, 100000 + flood);
  EXPECT_EQ(told.back().source, "");
}

// What can begin a master's messages: the first wrong byte refuses the
// message, and nothing is taken beyond its NUL.
TEST(MasterChallenge, TheFirstWrongByteRefusesTheMessage) {
  const std::string nonce(32, 'a'), proof(64, '0');
  struct {
    std::string bytes;
    bool request, answer;
  } const cases[] = {
      {"", true, true},
      {"A", true, true},
      {"AUTH", true, true},
      {"AUTH ", true, false},
      {"AUTH_", false, true},
      {"AUTH " + nonce.substr(0, 5), true, false},
      {"AUTH " + nonce + std::string(1, '\0'), true, false},
      {"AUTH " + nonce + "a", false, false},
      {"AUTH " + nonce + std::string(1, '\0') + "x", false, false},
      {"AUTH A", false, false},  // upper-case hex is no master's
      {"X", false, false},
      {std::string(1, '\0'), false, false},
      {"AUTH_OK " + proof + std::string(1, '\0'), false, true},
      {"AUTH_OK " + proof + "0", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(master_challenge::beginsRequest(c.bytes), c.request) << c.bytes;
    EXPECT_EQ(master_challenge::beginsAnswer(c.bytes), c.answer) << c.bytes;
  }
  EXPECT_EQ(("AUTH " + nonce).size() + 1, master_challenge::kRequestSize);
  EXPECT_EQ(("AUTH_OK " + proof).size() + 1, master_challenge::kAnswerSize);
}

}  // namespace
}  // namespace vendrax
