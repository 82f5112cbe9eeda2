#include "common/cluster/m_socket.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "platform/net.h"
#include "platform/os_error.h"

namespace vendrax {

namespace {

constexpr int kAttempts = 10;
constexpr int kEmptyReadLimit = 10000;
constexpr int kMaxChunks = 262143;
// How many chunks of a block a writer sends ahead of the receiver's
// statuses: a peer far away costs its delay once per that many chunks, not
// once per chunk, and the statuses of that many are a few kilobytes, which
// the writer's receive buffer holds until it reads them.
constexpr int kChunksAhead = 64;
constexpr int kGreetingReplySize = 100;
constexpr int kListenBacklog = 200;
constexpr int kLogPrefix = 20;
constexpr char kReadFailedText[] = "Socket read operation failed";

// Defined with the read functions below.
int readExactly(m_socket& s, void* buffer, int length, int line, const char* sourceFile);
bool settleStatuses(m_socket& s, int keep, std::string& refusal, int line, const char* sourceFile);

std::atomic<bool> libraryStarted{false};

// The first 20 bytes of a block followed by "..." for the traffic log.
std::string logPrefix(const void* data, int length) {
  std::string text(static_cast<const char*>(data), static_cast<std::size_t>(std::min(length, kLogPrefix)));
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text + "...";
}

// Fills a status field of exactly 16 bytes: "%d" and zero padding.
void statusField(char (&field)[kSocketStatusFieldSize], int status) {
  std::memset(field, 0, sizeof field);
  std::snprintf(field, sizeof field, "%d", status);
}

// The status number of a received field; -1 when it holds no number.
int parseStatus(const char (&field)[kSocketStatusFieldSize]) {
  char text[kSocketStatusFieldSize + 1];
  std::memcpy(text, field, sizeof field);
  text[kSocketStatusFieldSize] = '\0';
  int value = -1;
  return std::sscanf(text, "%d", &value) == 1 ? value : -1;
}

// Whether a failed connect ran out of its time (a read and write time-out
// ends a blocking connect with EINPROGRESS or EAGAIN).
bool connectTimedOut(int error) {
  return error == ETIMEDOUT || error == EINPROGRESS || error == EAGAIN || error == EWOULDBLOCK;
}

void applyTimeouts(const m_socket& s) {
  if (s.timeoutMs > 0) platform::set_socket_timeouts(s.handle, s.timeoutMs);
}

// Waits until the socket can be read (or written) within what is left of
// the peer's answer's time; false with errno ETIMEDOUT when none is left,
// or the wait's own errno.
bool waitForPeer(m_socket& s, bool forWrite) {
  if (s.timeoutMs <= 0) return true;
  const std::int64_t allowed = s.timeoutMs + s.answerBytes * 1000 / kSocketFloorBytesPerSecond;
  const std::int64_t left = allowed - s.answerWaitedMs;
  if (left <= 0) {
    s.answerTimedOut = true;
    errno = ETIMEDOUT;
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  const int ready = platform::wait_ready(s.handle, forWrite, static_cast<int>(std::min<std::int64_t>(left, INT32_MAX)));
  const int error = errno;
  s.answerWaitedMs +=
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (ready > 0) return true;
  s.answerTimedOut = ready == 0;
  errno = ready == 0 ? ETIMEDOUT : error;
  return false;
}

// One receive within the peer's answer's time; -1 (ECONNABORTED) once this
// side refused a chunk of a block.
ssize_t receiveWaited(m_socket& s, void* buffer, std::size_t length) {
  if (s.refusedBlock) {
    errno = ECONNABORTED;
    return -1;
  }
  if (!waitForPeer(s, false)) return -1;
  const ssize_t n = platform::receive_some(s.handle, buffer, length);
  if (n > 0) s.answerBytes += n;
  return n;
}

// Sends every byte within the peer's answer's time; the count sent.
std::size_t sendWaited(m_socket& s, const void* data, std::size_t length) {
  const char* p = static_cast<const char*>(data);
  std::size_t sent = 0;
  while (sent < length) {
    const ssize_t n = platform::send_now(s.handle, p + sent, length - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      s.answerBytes += n;
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !waitForPeer(s, true)) {
      break;
    }
  }
  return sent;
}

// Receives exactly length bytes straight from the socket with the empty-read
// limit; the count received.
int receiveRaw(m_socket& s, char* buffer, int length, int& lastResult, int& lastError) {
  int got = 0, empty = 0;
  lastResult = 0;
  lastError = 0;
  while (got < length) {
    ssize_t n = receiveWaited(s, buffer + got, static_cast<std::size_t>(length - got));
    lastResult = static_cast<int>(n);
    if (n < 0) {
      lastError = errno;
      break;
    }
    if (n == 0) {
      if (++empty > kEmptyReadLimit) break;
      continue;
    }
    empty = 0;
    got += static_cast<int>(n);
  }
  return got;
}

// Reads the channel's next record and opens it; false when the connection
// failed or the record did not open (errno EBADMSG then).
bool receiveRecord(m_socket& s, std::vector<unsigned char>& body) {
  secure_channel& channel = *s.channel;
  int result = 0, error = 0;
  unsigned char header[kChannelRecordHeader];
  if (channel.rejected()) {
    errno = EBADMSG;
    return false;
  }
  if (receiveRaw(s, reinterpret_cast<char*>(header), sizeof header, result, error) != kChannelRecordHeader) {
    errno = error;
    return false;
  }
  const int length = channel.recordLength(header);
  if (length < 0) {
    errno = EBADMSG;
    return false;
  }
  body.resize(static_cast<std::size_t>(length) + kChannelRecordTag);
  const int whole = static_cast<int>(body.size());
  if (receiveRaw(s, reinterpret_cast<char*>(body.data()), whole, result, error) != whole) {
    errno = error;
    return false;
  }
  if (!channel.open(header, body.data(), length)) {
    errno = EBADMSG;
    return false;
  }
  return true;
}

// Receives up to length bytes as they come, through the channel when there
// is one; -1 when the connection failed or a record did not open.
ssize_t receiveSome(m_socket& s, void* buffer, int length) {
  if (length <= 0) return 0;
  if (!s.channel) return receiveWaited(s, buffer, static_cast<std::size_t>(length));
  if (s.channel->pending() == 0) {
    thread_local std::vector<unsigned char> body;
    if (!receiveRecord(s, body)) return -1;
  }
  return static_cast<ssize_t>(s.channel->take(buffer, static_cast<std::size_t>(length)));
}

// Receives exactly length bytes; the count received.
int receiveExactly(m_socket& s, char* buffer, int length, int& lastResult, int& lastError) {
  if (!s.channel) return receiveRaw(s, buffer, length, lastResult, lastError);
  int got = 0;
  lastResult = 0;
  lastError = 0;
  while (got < length) {
    const ssize_t n = receiveSome(s, buffer + got, length - got);
    lastResult = static_cast<int>(n);
    if (n < 0) {
      lastError = errno;
      break;
    }
    got += static_cast<int>(n);
  }
  return got;
}

// The reader's answer to one chunk: status, and for a failure its text.
// The writer runs ahead of the statuses, so after a refused chunk the
// connection may carry more of the block, then the writer's acknowledgement
// and whatever it sent next, in an order this side cannot tell apart: it
// reads none of it and ends the connection.
void answerChunk(m_socket& s, int status, const std::string& text) {
  char field[kSocketStatusFieldSize];
  statusField(field, status);
  const bool sent = socketWriteBytes(s, field, sizeof field);
  if (status == 0) return;
  if (sent) {
    char errorText[kSocketErrorTextSize] = {};
    std::snprintf(errorText, sizeof errorText, "%s", text.c_str());
    socketWriteBytes(s, errorText, sizeof errorText);
  }
  s.refusedBlock = true;
  platform::shutdown_both(s.handle);
}

long long chunkCount(long long length) { return (length - 1) / kSocketChunkSize + 1; }

void debugChunk(const m_socket& s, const char* verb, int chunk, int bytes, int line, const char* file) {
  if (s.logLevel < 2) return;
  char text[64];
  std::snprintf(text, sizeof text, "%s chunk %d, %d bytes", verb, chunk, bytes);
  error_reporter::reportAt(ERR_IPC_DEBUG, s.job, line, file, text);
}

// Reads a large block chunk by chunk; sink stores each chunk and returns 0,
// or a status above 0 with its text when it cannot.
template <class Sink>
long long readChunks(m_socket& s, long long length, int line, const char* file, Sink sink) {
  if (length <= 0 || chunkCount(length) > kMaxChunks) return 0;
  std::vector<char> chunk(kSocketChunkSize);
  long long received = 0;
  const int chunks = static_cast<int>(chunkCount(length));
  for (int i = 0; i < chunks; ++i) {
    const int bytes = static_cast<int>(std::min<long long>(kSocketChunkSize, length - received));
    debugChunk(s, "Reading", i, bytes, line, file);
    int status = 0;
    std::string text;
    if (socketReadBytes(s, chunk.data(), bytes, line, file) != bytes) {
      status = ERR_FAIL_SOCKREAD;
      text = kReadFailedText;
    } else {
      status = sink(chunk.data(), bytes, text);
      if (status == 0) received += bytes;
    }
    answerChunk(s, status, text);
    if (status != 0) break;
  }
  return received;
}

}  // namespace

void socketInit(m_socket& s, int job, int logLevel, std::uint16_t readPort, std::uint16_t writePort,
                std::uint16_t readWritePort) {
  s = m_socket{};
  s.job = job;
  s.logLevel = logLevel;
  s.readPort = readPort;
  s.writePort = writePort;
  s.readWritePort = readWritePort;
}

bool socketStartup() {
  libraryStarted = true;
  return true;
}

void socketCleanup(int) { libraryStarted = false; }

void closeSocketLibrary(int job) { socketCleanup(job); }

bool resolveHost(const char* hostName, std::string& dotted, int index, bool report) {
  socketStartup();
  const std::vector<std::string> addresses = platform::resolve_ipv4(hostName ? hostName : "");
  if (addresses.empty()) {
    if (report) error_reporter::report(ERR_DNS_LOOKUP, -1, hostName ? hostName : "");
    return false;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= addresses.size()) return false;
  dotted = addresses[static_cast<std::size_t>(index)];
  return true;
}

std::string hostNameOfAddress(const char* dotted) { return platform::name_of_address(dotted ? dotted : ""); }

bool socketConnect(m_socket& s, bool report, const std::string& ipAddress, const std::string& hostName,
                   unsigned port) {
  socketStartup();
  std::string address = ipAddress;
  if (address.empty() && !resolveHost(hostName.c_str(), address, 0, report)) {
    s.connectError = errno != 0 ? errno : EHOSTUNREACH;
    if (report) error_reporter::report(ERR_IPC_CONNECT, s.job, errno, hostName.c_str());
    return false;
  }
  if (!platform::is_ipv4_address(address)) {
    s.connectError = EINVAL;
    if (report) error_reporter::report(ERR_IPC_CONNECT, s.job, EINVAL, address.c_str());
    return false;
  }
  // A refused connection is tried again at once, up to kAttempts times; a
  // computer that does not answer (switched off, or behind a firewall that
  // drops) costs one time-out in all: an attempt that ran out of time is not
  // repeated, and every attempt has only what is left of that time.
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(std::max(s.timeoutMs, 0));
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    int allowed = 0;
    if (s.timeoutMs > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      allowed = static_cast<int>(std::clamp<std::int64_t>(left, 1, s.timeoutMs));
    }
    const platform::connect_result c = platform::tcp_connect(address, static_cast<std::uint16_t>(port), allowed);
    if (c.fd >= 0) {
      s.handle = c.fd;
      s.connected = true;
      s.connectError = 0;
      s.answerWaitedMs = 0;
      s.answerBytes = 0;
      s.answerTimedOut = false;
      applyTimeouts(s);  // the attempt may have had less than the whole time-out
      if (s.logLevel >= 1) {
        error_reporter::report(ERR_IPCLOG_OPEN_READWRITE, s.job, c.fd);
        error_reporter::report(ERR_IPCLOG_OPEN_READWRITE_EX1, s.job, c.fd, address.c_str());
        error_reporter::report(ERR_IPCLOG_OPEN_READWRITE_EX2, s.job, c.fd, static_cast<int>(port));
      }
      return true;
    }
    const bool timedOut = connectTimedOut(c.error) || (s.timeoutMs > 0 && clock::now() >= deadline);
    if (attempt < kAttempts && !timedOut) continue;
    s.connectError = timedOut ? ETIMEDOUT : c.error;
    if (report) {
      if (c.no_socket)
        error_reporter::report(ERR_NO_CREAT_SOCK, s.job, c.error);
      else
        error_reporter::report(ERR_IPC_CONNECT, s.job, timedOut ? ETIMEDOUT : c.error, address.c_str());
    }
    return false;
  }
  return false;
}

std::string connectFailureText(const m_socket& s) {
  if (s.connectError == ECONNREFUSED) return "the connection to its port was refused";
  if (s.connectError == ETIMEDOUT)
    return "it could not be reached within " + std::to_string(std::max(s.timeoutMs, 0) / 1000) + " s";
  return "it could not be reached: " + platform::os_error_text(s.connectError);
}

bool peerClosed(const m_socket& s) {
  if (!s.connected || s.handle < 0) return false;
  char c = 0;
  const ssize_t n = ::recv(s.handle, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE));
}

std::string unansweredText(const m_socket& s) {
  if (peerClosed(s)) return "it closed the connection";
  if (s.answerTimedOut) return "it gave no answer within " + std::to_string(std::max(s.timeoutMs, 0) / 1000) + " s";
  return {};
}

void socketClose(m_socket& s, int line, const char* sourceFile) {
  if (!s.connected || s.handle < 0) return;
  if (int error = platform::shutdown_and_close(s.handle); error != 0)
    error_reporter::report(ERR_SOCK_SHUTDOWN, s.job, error);
  if (s.logLevel >= 1) error_reporter::reportAt(ERR_IPCLOG_SOCKCLOSING, s.job, line, sourceFile, s.handle);
  s.handle = -1;
  s.connected = false;
  s.state = 0;
  s.statusesOwed = 0;
  s.channel.reset();
}

ssize_t socketReceiveSome(m_socket& s, void* buffer, int length) {
  if (length <= 0) return 0;
  std::string refusal;
  if (!settleStatuses(s, 0, refusal, 0, "")) return -1;
  return receiveSome(s, buffer, length);
}

bool socketChannelRejected(const m_socket& s) { return s.channel && s.channel->rejected(); }

namespace {

// A text sent starts the peer's answer (textSent).
bool writeLogged(m_socket& s, const void* data, int length, bool textSent, const std::string& logText, int line,
                 const char* sourceFile) {
  socketStartup();
  if (textSent) {
    s.answerWaitedMs = 0;
    s.answerBytes = 0;
    s.answerTimedOut = false;
  }
  if (s.logLevel >= 2) error_reporter::reportAt(ERR_IPCLOG_ABOUT_TO_WRITE_TXT, s.job, line, sourceFile, s.handle, logText.c_str());
  std::size_t sent = 0;
  if (length > 0 && s.channel && s.channel->rejected()) {
    errno = EBADMSG;  // a connection that carried a forged record says nothing more
  } else if (length > 0 && s.channel) {
    std::vector<unsigned char> records;
    if (s.channel->seal(data, static_cast<std::size_t>(length), records) &&
        sendWaited(s, records.data(), records.size()) == records.size())
      sent = static_cast<std::size_t>(length);
  } else if (length > 0) {
    sent = sendWaited(s, data, static_cast<std::size_t>(length));
  }
  if (static_cast<int>(sent) != length) {
    error_reporter::reportAt(ERR_FAIL_SOCKWRITE, s.job, line, sourceFile, errno, length, static_cast<int>(sent));
    return false;
  }
  if (s.logLevel >= 2) error_reporter::reportAt(ERR_IPCLOG_JUST_WRITTEN_TXT, s.job, line, sourceFile, s.handle, logText.c_str());
  return true;
}

}  // namespace

bool socketWriteBytes(m_socket& s, const void* data, int length, int line, const char* sourceFile) {
  return writeLogged(s, data, length, false, s.logLevel >= 2 ? logPrefix(data, length) : std::string(), line,
                     sourceFile);
}

bool socketWriteString(m_socket& s, const char* text, int line, const char* sourceFile) {
  const char* t = text ? text : "";
  return writeLogged(s, t, static_cast<int>(std::strlen(t)) + 1, true, t, line, sourceFile);
}

int socketReadBytes(m_socket& s, void* buffer, int length, int line, const char* sourceFile) {
  socketStartup();
  if (length <= 0) return 0;
  std::string refusal;
  if (!settleStatuses(s, 0, refusal, line, sourceFile)) return 0;
  return readExactly(s, buffer, length, line, sourceFile);
}

namespace {

int readExactly(m_socket& s, void* buffer, int length, int line, const char* sourceFile) {
  if (s.logLevel >= 2) error_reporter::reportAt(ERR_IPCLOG_SOCKABOUTREAD_BYTES, s.job, line, sourceFile, s.handle, length);
  int result = 0, error = 0;
  int got = receiveExactly(s, static_cast<char*>(buffer), length, result, error);
  if (got != length) {
    error_reporter::reportAt(ERR_FAIL_SOCKREAD, s.job, line, sourceFile, error, s.handle, result);
    return 0;
  }
  if (s.logLevel >= 2) {
    std::string text = logPrefix(buffer, length);
    error_reporter::reportAt(ERR_IPCLOG_SOCKJUSTREADTXT, s.job, line, sourceFile, s.handle, text.c_str());
  }
  return length;
}

// Reads the status of the oldest chunk sent whose status is owed: 0 when it
// arrived, a refusal's number (its text read, the field sent back as the
// acknowledgement, nothing more owed), or -1 when the read failed.
int readOwedStatus(m_socket& s, std::string& refusal, int line, const char* sourceFile) {
  char field[kSocketStatusFieldSize];
  const int status =
      readExactly(s, field, sizeof field, line, sourceFile) == sizeof field ? parseStatus(field) : -1;
  if (status == 0) {
    --s.statusesOwed;
    return 0;
  }
  s.statusesOwed = 0;
  if (status > 0) {
    char text[kSocketErrorTextSize + 1] = {};
    readExactly(s, text, kSocketErrorTextSize, line, sourceFile);
    socketWriteBytes(s, field, sizeof field, line, sourceFile);
    refusal = text;
  }
  return status;
}

// Reads owed statuses until no more than keep are owed; false when a read
// failed or the receiver refused a chunk (its text in refusal).
bool settleStatuses(m_socket& s, int keep, std::string& refusal, int line, const char* sourceFile) {
  while (s.statusesOwed > keep)
    if (readOwedStatus(s, refusal, line, sourceFile) != 0) return false;
  return true;
}

}  // namespace

bool socketSettleBlocks(m_socket& s, std::string& errorText, int line, const char* sourceFile) {
  return settleStatuses(s, 0, errorText, line, sourceFile);
}

int socketReadString(m_socket& s, char* buffer, int size, int line, const char* sourceFile) {
  socketStartup();
  if (size <= 0) return 0;
  buffer[0] = '\0';
  std::string refusal;
  if (!settleStatuses(s, 0, refusal, line, sourceFile)) return 0;
  int got = 0, empty = 0;
  for (;;) {
    ssize_t n = receiveSome(s, buffer + got, 1);
    if (n < 0 || (n == 0 && ++empty > kEmptyReadLimit)) {
      error_reporter::reportAt(ERR_FAIL_SOCKREAD, s.job, line, sourceFile, n < 0 ? errno : 0, s.handle, static_cast<int>(n));
      buffer[std::min(got, size - 1)] = '\0';
      return got;
    }
    if (n == 0) continue;
    empty = 0;
    ++got;
    if (got == size) {  // the buffer is full, terminated or not: a failed read
      error_reporter::reportAt(ERR_FAIL_SOCKREAD, s.job, line, sourceFile, 0, s.handle, static_cast<int>(n));
      buffer[size - 1] = '\0';
      return got;
    }
    if (buffer[got - 1] == '\0') break;
  }
  if (s.logLevel >= 2) error_reporter::reportAt(ERR_IPCLOG_SOCKJUSTREADTXT, s.job, line, sourceFile, s.handle, buffer);
  return got;
}

int socketWriteLargeBlock(m_socket& s, const void* data, int length, std::string& errorText, int line,
                          const char* sourceFile) {
  static const char kOneByte[1] = {0};
  if (length <= 0) {
    error_reporter::reportAt(ERR_SOCK_ZERO_BYTES, s.job, line, sourceFile, length);
    length = 1;
    if (!data) data = kOneByte;
  }
  if (chunkCount(length) > kMaxChunks) return 0;
  const char* p = static_cast<const char*>(data);
  const int chunks = static_cast<int>(chunkCount(length));
  std::string refusal;
  for (int i = 0; i < chunks; ++i) {
    const int offset = i * kSocketChunkSize;
    const int bytes = std::min(kSocketChunkSize, length - offset);
    const bool room = settleStatuses(s, kChunksAhead - 1, refusal, line, sourceFile);
    debugChunk(s, "Writing", i, bytes, line, sourceFile);
    if (!room || !socketWriteBytes(s, p + offset, bytes, line, sourceFile)) {
      // Once a send failed, the statuses of the chunks sent are still
      // read: a receiver that refused a chunk and closed has told why.
      if (room) settleStatuses(s, 0, refusal, line, sourceFile);
      errorText = refusal;
      return refusal.empty() ? offset : 0;
    }
    ++s.statusesOwed;
  }
  return length;
}

int socketReadLargeBlock(m_socket& s, void* buffer, int length, int line, const char* sourceFile) {
  char* out = static_cast<char*>(buffer);
  long long offset = 0;
  return static_cast<int>(readChunks(s, length, line, sourceFile, [&](const char* chunk, int bytes, std::string&) {
    std::memcpy(out + offset, chunk, static_cast<std::size_t>(bytes));
    offset += bytes;
    return 0;
  }));
}

bool socketReadLargeBlockToFile(m_socket& s, int fd, long long length, const char* fileName, int line,
                                const char* sourceFile) {
  long long received = readChunks(s, length, line, sourceFile, [&](const char* chunk, int bytes, std::string& text) {
    if (writeRaw(fd, chunk, static_cast<std::size_t>(bytes))) return 0;
    int error = errno;
    text = error_reporter::formatAt(ERR_WRITING_FILE_1, s.job, line, sourceFile, error, fileName);
    error_reporter::reportAt(ERR_WRITING_FILE_1, s.job, line, sourceFile, error, fileName);
    return static_cast<int>(ERR_WRITING_FILE_1);
  });
  return received == length;
}

bool socketCommandExpectGreeting(m_socket& s, const char* command, int line, const char* sourceFile) {
  if (!socketWriteString(s, command, line, sourceFile)) return false;
  char reply[kGreetingReplySize];
  int got = socketReadString(s, reply, sizeof reply, line, sourceFile);
  return got > 0 && got < kGreetingReplySize && std::strncmp(reply, kNodeGreeting, kNodeGreetingLength) == 0;
}

bool pingAddress(const char* dotted) {
  switch (platform::ping_once(dotted ? dotted : "", std::string("Data Buffer", 4), 1000)) {
    case platform::ping_result::reply:
      return true;
    case platform::ping_result::no_reply:
      return false;
    case platform::ping_result::unavailable:
      break;
  }
  error_reporter::report(ERR_NO_ICMP_LIBRARY, -11);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  return false;
}

bool socketListen(m_socket& s, int kind, const char* bindAddress) {
  socketStartup();
  const std::uint16_t port = kind == 0 ? s.readPort : kind == 1 ? s.writePort : s.readWritePort;
  using platform::listen_step;
  const platform::listen_result l = platform::tcp_listen(bindAddress ? bindAddress : "", port, kListenBacklog);
  if (l.failed == listen_step::socket) {
    error_reporter::report(ERR_NO_CREAT_SOCK, s.job, l.error);
    return false;
  }
  if (s.logLevel >= 1)
    error_reporter::report(kind == 0 ? ERR_IPCLOG_OPEN_READ : kind == 1 ? ERR_IPCLOG_OPEN_WRITE : ERR_IPCLOG_OPEN_READWRITE, s.job, l.socket);
  if (l.failed == listen_step::reuse_address) {
    errno = l.error;
    reportLastError(ERR_SET_SOCK_OPT, "SO_REUSEADDR");
    return false;
  }
  if (l.failed == listen_step::bind) {
    error_reporter::report(ERR_NO_BIND_SOCK, s.job, l.error, static_cast<int>(port));
    return false;
  }
  if (s.logLevel >= 1) error_reporter::report(ERR_IPCLOG_BIND_OK, s.job, l.socket);
  if (l.failed == listen_step::listen) {
    error_reporter::report(ERR_NO_LISTEN_SOCK, s.job, l.error, l.socket);
    return false;
  }
  s.handle = l.fd;
  s.state = 1;
  s.connected = true;
  return true;
}

std::optional<m_socket> socketAccept(const m_socket& listener, bool report) {
  const int fd = platform::tcp_accept(listener.handle);
  if (fd < 0) {
    if (report) error_reporter::report(ERR_BAD_SOCKET_FROM_ACCEPT, listener.job, errno);
    return std::nullopt;
  }
  m_socket accepted = listener;
  accepted.handle = fd;
  accepted.state = 2;
  accepted.connected = true;
  applyTimeouts(accepted);
  if (report && listener.logLevel >= 2) error_reporter::report(ERR_IPCLOG_ACCEPT_RETURN, listener.job, fd);
  return accepted;
}

}  // namespace vendrax
