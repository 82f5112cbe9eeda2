/*
 * Carries a master's connection over to a search program started in worker mode. The start line is
 * written and parsed by one pair of functions; a second pair turns the socket record into ten
 * decimal texts and back, while the secure channel travels apart through a pipe. channelPipe fills
 * that pipe before the worker reads it, and readWorkerNumbers takes the channel from it. The order
 * of the ten numbers is a contract between workerNumbers, the bounds table and the indexes into
 * value, so all three must change together.
 */
#include "common/cluster/cluster_worker.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "common/cluster/node_admin.h"
#include "platform/net.h"

namespace vendrax {

namespace {

constexpr int kMaxMode = 5;
constexpr int kMaxPort = 65535;
constexpr int kMaxState = 2;
constexpr int kMaxLogLevel = 2;
// Larger than any channel state: a pipe holding more is refused.
constexpr std::size_t kMaxChannelState = 512;
constexpr int kLowestPipeHandle = 10;

// The words of a line split at single blanks.
std::vector<std::string_view> words(std::string_view line) {
  // Blanks are not merged: two in a row give an empty word between them, and a blank at the end
  // gives an empty last word. A start line with a doubled blank thus has five parts and is
  // refused.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= line.size()) {
    std::size_t next = line.find(' ', at);
    if (next == std::string_view::npos) next = line.size();
    out.push_back(line.substr(at, next - at));
    at = next + 1;
  }
  return out;
}

bool isConnectedStream(int handle) {
  int type = 0;
  socklen_t length = sizeof type;
  // getsockopt fails for a handle that is no socket, and getpeername below fails for a socket
  // without a peer, such as a listening one.
  if (::getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  return ::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
}

// The channel whose state the pipe holds; the pipe is closed. Null when the
// handle is no pipe or its bytes are no channel state.
std::shared_ptr<secure_channel> readChannel(int handle) {
  struct stat st = {};
  if (::fstat(handle, &st) != 0 || !S_ISFIFO(st.st_mode)) return nullptr;
  std::string state;
  // One byte more than the limit, so that a single read can already show that the pipe holds too
  // much.
  char buffer[kMaxChannelState + 1];
  for (;;) {
    const ssize_t n = ::read(handle, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // After a read error the part read so far is dropped, so that half a state is not taken for
      // a whole one.
      if (n < 0) state.clear();
      break;
    }
    state.append(buffer, static_cast<std::size_t>(n));
    if (state.size() > kMaxChannelState) break;
  }
  ::close(handle);
  // OPENSSL_cleanse is used because a memset on memory that is not read again may be optimised
  // away.
  OPENSSL_cleanse(buffer, sizeof buffer);
  std::shared_ptr<secure_channel> channel = secure_channel::fromState(state);
  OPENSSL_cleanse(state.data(), state.size());
  return channel;
}

// A handle moved to kLowestPipeHandle or above, close-on-exec; -1 on failure.
int movedUp(int handle) {
  // Gives the lowest free number from 10 up, which keeps the handle off standard input, output and
  // error. The old handle is closed even on failure, so the caller must not use it again.
  const int moved = ::fcntl(handle, F_DUPFD_CLOEXEC, kLowestPipeHandle);
  ::close(handle);
  return moved;
}

}  // namespace

std::string formatWorkerStart(const worker_start& start) {
  char line[64];
  // Three ints of at most 11 characters, the word and three blanks make 42 characters, so 64 bytes
  // hold any start.
  std::snprintf(line, sizeof line, "%s %d %d %d", kWorkerStartWord, start.instance, start.mode, start.job);
  return line;
}

std::optional<worker_start> parseWorkerStart(std::string_view line) {
  const std::vector<std::string_view> parts = words(line);
  if (parts.size() != 4 || parts[0] != kWorkerStartWord) return std::nullopt;
  auto instance = parsePeerNumber(parts[1], -128, 127);
  // The worker bit is 4096, so modes 4097 to 4101 pass; a plain mode 1 without the bit is refused.
  auto mode = parsePeerNumber(parts[2], kWorkerModeFlag + 1, kWorkerModeFlag + kMaxMode);
  auto job = parsePeerNumber(parts[3], 1, INT32_MAX);
  if (!instance || !mode || !job) return std::nullopt;
  return worker_start{static_cast<int>(*instance), static_cast<int>(*mode), static_cast<int>(*job)};
}

std::vector<std::string> workerNumbers(const m_socket& connection, int processors, int channelHandle) {
  return {std::to_string(connection.state),     std::to_string(connection.handle),
          std::to_string(connection.logLevel),  std::to_string(connection.job),
          std::to_string(connection.connected ? 1 : 0), std::to_string(connection.readPort),
          std::to_string(connection.writePort), std::to_string(connection.readWritePort),
          std::to_string(processors),           std::to_string(channelHandle)};
}

bool readWorkerNumbers(const std::vector<std::string>& numbers, m_socket& connection, int& processors) {
  if (numbers.size() != kWorkerNumberCount) return false;
  const std::int64_t bounds[kWorkerNumberCount][2] = {
      {0, kMaxState}, {0, INT32_MAX}, {0, kMaxLogLevel}, {INT32_MIN, INT32_MAX}, {0, 1},
      {0, kMaxPort},  {0, kMaxPort},  {0, kMaxPort},     {1, kMaxWorkerProcessors}, {0, INT32_MAX}};
  std::int64_t value[kWorkerNumberCount];
  for (int i = 0; i < kWorkerNumberCount; ++i) {
    auto number = parsePeerNumber(numbers[static_cast<std::size_t>(i)], bounds[i][0], bounds[i][1]);
    if (!number) return false;
    value[i] = *number;
  }
  // These tests come before readChannel, which empties and closes the pipe and so can run only
  // once. The connection and the processor count are written only after everything has passed, so
  // a refusal leaves both unchanged.
  if (value[4] != 1 || value[9] == value[1] || !isConnectedStream(static_cast<int>(value[1]))) return false;
  std::shared_ptr<secure_channel> channel = readChannel(static_cast<int>(value[9]));
  if (!channel) return false;
  connection.channel = std::move(channel);
  connection.state = static_cast<int>(value[0]);
  connection.handle = static_cast<int>(value[1]);
  connection.logLevel = static_cast<int>(value[2]);
  connection.job = static_cast<int>(value[3]);
  connection.connected = true;
  connection.readPort = static_cast<std::uint16_t>(value[5]);
  connection.writePort = static_cast<std::uint16_t>(value[6]);
  connection.readWritePort = static_cast<std::uint16_t>(value[7]);
  // The node service's time-out for its connections, which the handed
  // connection carries, bounds the master's answers here too.
  if (const int timeout = platform::socket_read_timeout_ms(connection.handle); timeout > 0)
    connection.timeoutMs = timeout;
  processors = static_cast<int>(value[8]);
  return true;
}

int channelPipe(const m_socket& connection) {
  if (!connection.channel || connection.channel->pending() != 0) return -1;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  // Both original ends are closed by movedUp. If just one move fails, the other end is still
  // closed below.
  const int readEnd = movedUp(ends[0]), writeEnd = movedUp(ends[1]);
  std::string state = connection.channel->state();
  // The state is written before anyone reads, which works because a pipe buffers such a small
  // amount. A short write counts as failure, since the worker would get a cut state.
  const bool written = readEnd >= 0 && writeEnd >= 0 &&
                       ::write(writeEnd, state.data(), state.size()) == static_cast<ssize_t>(state.size());
  OPENSSL_cleanse(state.data(), state.size());
  // The reader stops only at end of file, which comes once no write end is open; one left open
  // would keep the worker waiting.
  if (writeEnd >= 0) ::close(writeEnd);
  if (!written) {
    if (readEnd >= 0) ::close(readEnd);
    return -1;
  }
  // The caller now owns this end. As it is close-on-exec, it reaches the worker only if that flag
  // is cleared or the handle is duplicated for it.
  return readEnd;
}

}  // namespace vendrax
