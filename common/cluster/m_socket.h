// The TCP layer of the cluster protocols: a socket record, connecting with
// retries, exact byte counts and NUL-terminated texts, large blocks in
// acknowledged chunks of 8192 bytes, the node greeting test, ICMP echo, and
// the server side. Failures (and, at a raised log level, traffic) are
// reported as numbered messages under the record's job number.
//
// Sockets send with MSG_NOSIGNAL and loop over short sends. A peer is
// bounded in time as a whole, not byte by byte: each text a side sends (a
// command, or a reply) starts the peer's answer, and from then until the
// next text it sends the side waits for the peer at most timeoutMs, and the
// time the bytes that crossed since take at kSocketFloorBytesPerSecond, in
// all, over every read and write. A peer that trickles, or stalls part way
// through a record, a block or a file, fails the connection within that
// bound as one that goes silent does; the side's own work between reads
// is not counted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/cluster/secure_channel.h"

namespace vendrax {

// The fixed 32-character text a node sends to show that it is a node of this
// system; master and node use the same value.
inline constexpr char kNodeGreeting[] = "Tolvex cluster node greeting 1.0";
inline constexpr int kNodeGreetingLength = 32;
static_assert(sizeof(kNodeGreeting) == kNodeGreetingLength + 1);

inline constexpr int kSocketChunkSize = 8192;
inline constexpr int kSocketStatusFieldSize = 16;
inline constexpr int kSocketErrorTextSize = 500;
// The slowest transfer a peer is allowed beyond timeoutMs: far below any
// network a cluster runs on, far above a peer that trickles.
inline constexpr std::int64_t kSocketFloorBytesPerSecond = 16384;

struct m_socket {
  int state = 0;        // 0 not connected, 1 accepting, 2 accepted
  int handle = -1;      // -1 when none
  int logLevel = 0;     // 0 failures only; 1 also open, bind, close; 2 also traffic
  int job = -1;         // job number of the messages
  bool connected = false;
  std::uint16_t readPort = 0, writePort = 0, readWritePort = 0;
  int timeoutMs = 600000;  // the time a peer may make the connection wait for its answer
  // Of the peer's current answer (since the last text sent): the time spent
  // waiting for it, and the bytes that crossed both ways.
  std::int64_t answerWaitedMs = 0;
  std::int64_t answerBytes = 0;
  // Whether the peer's current answer ran out of its time.
  bool answerTimedOut = false;
  // The chunks of blocks sent whose statuses the peer owes (read in order).
  int statusesOwed = 0;
  // Set once this side refused a chunk of a block it was reading: what
  // follows on the connection may be the rest of that block, so nothing more
  // is read from it (every read fails) and the connection is shut down.
  bool refusedBlock = false;
  // Why the last socketConnect failed: the system's error number (ETIMEDOUT
  // when it ran out of time); 0 after a connection.
  int connectError = 0;
  // Set once master and node have proved the cluster secret: from then on
  // every write is sealed into records and every read opened from them.
  std::shared_ptr<secure_channel> channel;
};

void socketInit(m_socket& s, int job, int logLevel, std::uint16_t readPort, std::uint16_t writePort,
                std::uint16_t readWritePort);

// Marks the socket layer started for this process (nothing to load here).
bool socketStartup();
// Marks it ended; the program's entry calls this at the end of a search.
void socketCleanup(int job);
void closeSocketLibrary(int job);

// Connects to a port of a computer: to the dotted address when it is not
// empty, else to the host name's first address (315 when asked, and 195,
// when it does not resolve). A refused connection is tried again at once,
// up to 10 attempts; all of them together take at most timeoutMs, and an
// attempt that ran out of time is not repeated, so a computer that does not
// answer costs one time-out. True when connected.
bool socketConnect(m_socket& s, bool report, const std::string& ipAddress, const std::string& hostName,
                   unsigned port);
// What the last socketConnect of the socket met, as a message says of the
// computer it tried: "the connection to its port was refused", "it could
// not be reached within N s", or the system's reason.
std::string connectFailureText(const m_socket& s);
// Whether the peer of a connected socket closed or reset the connection: a
// read of it ends rather than waits.
bool peerClosed(const m_socket& s);
// What the peer of a connected socket did when its answer did not come
// whole: "it closed the connection", "it gave no answer within N s", or
// empty when neither (its words failed otherwise).
std::string unansweredText(const m_socket& s);
// Any computer address with getIpAddress, getHostName and getPort (the
// Cluster section's address, a node of the node list).
template <class Address>
bool socketConnect(m_socket& s, bool report, const Address& address) {
  return socketConnect(s, report, address.getIpAddress(), address.getHostName(), address.getPort());
}

// Shuts the connection down both ways and closes it (only when connected).
void socketClose(m_socket& s, int line = 0, const char* sourceFile = "");

// Sends exactly length bytes; false (196) when fewer went.
bool socketWriteBytes(m_socket& s, const void* data, int length, int line = 0, const char* sourceFile = "");
// Sends the text with its terminating NUL.
bool socketWriteString(m_socket& s, const char* text, int line = 0, const char* sourceFile = "");
// Receives exactly length bytes; returns length, or 0 after a failure (198).
int socketReadBytes(m_socket& s, void* buffer, int length, int line = 0, const char* sourceFile = "");
// Receives bytes until a NUL; returns the count, the NUL included. A reply
// that fills the buffer is a failure (198): the count so far is returned
// and the buffer's last byte is made the terminator. The buffer is always
// terminated.
int socketReadString(m_socket& s, char* buffer, int size, int line = 0, const char* sourceFile = "");

// Receives up to length bytes as they come (through the channel when there
// is one), without reporting: the count, or -1 when the connection failed
// or a record did not open.
ssize_t socketReceiveSome(m_socket& s, void* buffer, int length);
// Whether the connection failed because a record from the peer did not open
// (changed, dropped, reordered, replayed or injected on the way).
bool socketChannelRejected(const m_socket& s);

// The chunked block transfer. The receiver answers each chunk with a status.
// The writer does not wait for them: it sends up to 64 chunks ahead of the
// statuses it has read, across blocks, and the statuses still owed are read
// before anything else is read from the socket (each read function below
// does so first) or by socketSettleBlocks. A peer far away thus costs its
// delay once, not once a chunk or a block; the bytes on the wire are those
// of a writer that waits. The writer returns the block's length once every
// chunk went, the bytes sent before a failure, or 0 when the receiver
// refused a chunk (its text in errorText); a refusal read later fails the
// read that found it. A receiver that refuses a chunk answers with its
// status and text and ends the connection: the chunks on their way (and
// whatever the writer sent after them) are never read, and every later read
// of that socket fails, so no byte of a block is ever taken for a command.
// The reader returns the bytes received.
int socketWriteLargeBlock(m_socket& s, const void* data, int length, std::string& errorText, int line = 0,
                          const char* sourceFile = "");
int socketReadLargeBlock(m_socket& s, void* buffer, int length, int line = 0, const char* sourceFile = "");
bool socketReadLargeBlockToFile(m_socket& s, int fd, long long length, const char* fileName, int line = 0,
                                const char* sourceFile = "");
// Reads every status still owed for the blocks sent: true when each chunk
// arrived; false when a read failed or the receiver refused a chunk (its
// text in errorText).
bool socketSettleBlocks(m_socket& s, std::string& errorText, int line = 0, const char* sourceFile = "");

// Sends the command and reads one reply of up to 100 bytes; true when its
// first 32 characters are the node greeting.
bool socketCommandExpectGreeting(m_socket& s, const char* command, int line = 0, const char* sourceFile = "");

// The address number index (0: the first) of a host name in dotted form.
bool resolveHost(const char* hostName, std::string& dotted, int index, bool report);
// Name of an address by reverse lookup; empty when none.
std::string hostNameOfAddress(const char* dotted);

// One ICMP echo; true when a reply came. 429 (job -11) when ICMP cannot be
// used at all, after a wait of 10 seconds.
bool pingAddress(const char* dotted);
template <class Address>
bool pingComputer(const Address& address) {
  std::string ip = address.getIpAddress();
  if (ip.empty() && !resolveHost(address.getHostName().c_str(), ip, 0, false)) return false;
  return pingAddress(ip.c_str());
}

// Server side: kind 0 read, 1 write, 2 read and write picks the port; an
// empty bind address binds every address.
bool socketListen(m_socket& s, int kind, const char* bindAddress);
std::optional<m_socket> socketAccept(const m_socket& listener, bool report);

}  // namespace vendrax
