// One tolvex-dbprep to a control file. A second one would make the control
// file anew under the first, and once stopped mark the monitor shut down in
// it, so that every search is refused while the first still runs.
//
// The claim is a lock file beside the control file, its path with ".lock"
// appended (the path of the file a symbolic link at the control file's name
// leads to, which is the file the daemon writes), created with the shared files' mode and locked by an
// open-file-description lock (platform/locks.h) for as long as the daemon
// runs. The kernel drops the lock when the process ends however it ends, so
// a killed daemon never blocks the next: its file is then stale and is
// replaced (platform/own_files.h). The file holds the daemon's process id,
// written for the message that refuses a second daemon only; whether a
// daemon runs is the lock's to say, never the id's. Nothing is written
// through a symbolic link, a folder or another account's file standing at
// the name: the claim is refused, and the message says what stands there.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/own_files.h"

namespace vendrax {

class control_claim {
 public:
  enum class outcome {
    claimed,   // this process holds the control file
    held,      // a running daemon holds it: holder()
    free,      // no daemon holds it (look only)
    unusable,  // no claim could be made: problem()
  };

  control_claim() = default;
  ~control_claim() { release(); }
  control_claim(const control_claim&) = delete;
  control_claim& operator=(const control_claim&) = delete;

  // Claims the control file at controlPath for this process and writes its
  // process id into the lock file. A folder of the control file that cannot
  // be opened, or a link at its name that cannot be followed, is unusable
  // with the problem (folderMissing() says whether the folder is not there).
  outcome claim(const std::string& controlPath);
  // Only looks: held when a daemon holds the control file, free when none
  // does, unusable when what stands at the lock file's name keeps a daemon
  // from claiming it.
  outcome look(const std::string& controlPath);
  // Removes the lock file while the lock is held, then drops the lock.
  void release();

  // The process id of a holding daemon; 0 when it wrote none that reads.
  pid_t holder() const { return holder_; }
  // Why no claim could be made: what stands at the lock file's name, or
  // what could not be done to which file or folder, with the system's error
  // text.
  const std::string& problem() const { return problem_; }
  // Whether the problem is that the control file's folder is not there (as
  // seen from a working directory where the control file's relative path
  // leads nowhere).
  bool folderMissing() const { return folderMissing_; }
  // The lock file's path.
  const std::string& lockPath() const { return lockPath_; }

 private:
  bool openFolder(const std::string& controlPath);
  // Whether a daemon holds the lock file that stands at the name (held,
  // with holder_), none does (free: no file, or a stale one of this
  // account), or something else stands there (unusable, with problem_).
  outcome examine();

  platform::own_folder folder_;
  std::string name_;
  std::string lockPath_;
  int fd_ = -1;
  pid_t holder_ = 0;
  std::string problem_;
  bool folderMissing_ = false;
};

}  // namespace vendrax
