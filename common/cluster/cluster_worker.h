// How a cluster node starts the search program for a master's search.
//
// The master connects to the node service, authenticates (node_auth.h) and
// sends the start line "TOLVEX <instance> <mode> <job>": the instance
// character of its program name as a signed number, the search mode with the
// worker bit 0x1000 set, and the job number. The node service then starts
// the search program in worker mode on that connection,
//
//   nph-tolvex<instance> <mode> <ten numbers>
//
// the ten numbers restoring the connection's socket record (state, handle,
// log level, job, connected flag, the three ports), giving the processor
// count of the node's search and the handle of a pipe from which the worker
// reads the connection's secure channel (keys and sequence numbers; never on
// the command line, in the environment or in a file). A worker given no
// channel does not search. The worker greets the master on the
// connection and the search protocol begins. The service hands the worker
// the folder it made for the worker's job files in the environment
// variable kWorkerJobFolderVariable, and removes that folder, and no other,
// when the worker ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cluster/m_socket.h"

namespace vendrax {

inline constexpr const char* kWorkerStartWord = "TOLVEX";
inline constexpr int kWorkerModeFlag = 0x1000;
inline constexpr int kWorkerNumberCount = 10;
// The most processors a worker's search is given.
inline constexpr int kMaxWorkerProcessors = 1024;
// The folder made for the worker's job files, named from the worker's
// folder ("../tmp/job<N>_" and six characters).
inline constexpr const char* kWorkerJobFolderVariable = "TOLVEX_NODE_JOB_FOLDER";

struct worker_start {
  int instance = 0;  // the character after "nph-tolvex" in the master's program name (0: none)
  int mode = 0;      // with the worker bit
  int job = 0;
};

// The start line the master sends.
std::string formatWorkerStart(const worker_start& start);
// The start line read back, every number bounded: the instance a character
// (-128 to 127), the mode the worker bit with a mode of 1 to 5, the job
// number positive; nullopt for anything else.
std::optional<worker_start> parseWorkerStart(std::string_view line);

// The ten numbers of a worker's command line for the connection, the
// processor count and the handle the channel's pipe will have in the worker.
std::vector<std::string> workerNumbers(const m_socket& connection, int processors, int channelHandle);
// Reads them back: false unless there are ten whole decimal numbers within
// their ranges, the handle is an open, connected stream socket (so that a
// command line can never make the worker talk to some other file), and the
// channel handle is a pipe holding a channel's state, which becomes the
// connection's channel (the pipe is closed). The connection's read time-out,
// as the node service set it, becomes its timeoutMs.
bool readWorkerNumbers(const std::vector<std::string>& numbers, m_socket& connection, int& processors);

// A pipe holding the connection's channel, for the worker: its read end
// (close-on-exec, numbered 10 or above), the write end already closed; -1
// when the connection has no channel, bytes of it wait unread, or no pipe
// can be made.
int channelPipe(const m_socket& connection);

}  // namespace vendrax
