// vx_mutex: a small unnamed process-local mutex.
#pragma once

#include <mutex>

namespace vendrax {

// Guarantees: lock() waits without time-out; locking a vx_mutex that the
// calling thread already holds deadlocks (it is not recursive); unlock() must
// be called by the thread that holds it. Construction never fails and
// allocates nothing, so a vx_mutex may be a static used by the out-of-memory
// handler. No copy.
class vx_mutex {
 public:
  constexpr vx_mutex() noexcept = default;
  vx_mutex(const vx_mutex&) = delete;
  vx_mutex& operator=(const vx_mutex&) = delete;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

}  // namespace vendrax
