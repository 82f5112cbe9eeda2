// The lock of one session's file. Every writer of an existing session file
// (the last-access update of a request, a change of a parameter, a logout,
// the administrator's refresh) reads the file and writes it back only while
// holding the session's lock, so that nothing another writer did between
// the read and the write is written over. A session file is replaced by a
// rename on every save, so the lock cannot live on the file itself: all
// sessions share one lock file in the sessions folder, each locking its own
// byte, at an offset drawn from its id.
#pragma once

#include <string>

namespace vendrax {

class session_lock {
 public:
  // How long a writer waits for a lock that another holds.
  static constexpr int kWaitMilliseconds = 2000;

  // Takes the exclusive lock of the session id, waiting at most waitMs while
  // another process (or another thread's lock) holds it.
  explicit session_lock(const std::string& id, int waitMs = kWaitMilliseconds);
  ~session_lock();
  session_lock(const session_lock&) = delete;
  session_lock& operator=(const session_lock&) = delete;

  bool held() const { return error_ == 0; }
  // errno of a failure: EAGAIN when another holds the lock.
  int error() const { return error_; }
  // Why the lock is not held, as its step failed: another process holds
  // it, or the lock file cannot be opened or locked (with the system's
  // text). Empty when held.
  std::string failure() const;

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace vendrax
