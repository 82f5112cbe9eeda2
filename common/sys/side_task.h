// One piece of work run on a thread of its own while the thread that
// started it goes on with other work, and waited for before what it made
// is used.
//
// Guarantees:
// - The work runs exactly once: on its own thread, or, when the system
//   gives no thread, at once on the starter's thread before the
//   constructor returns (nothing is lost, only not overlapped).
// - wait() returns once the work has ended; what the work threw (memory
//   exhausted) is thrown again there, on the waiting thread, once.
// - The destructor waits too (unless it runs on the work's own thread),
//   and throws nothing: a throw not yet taken by wait() is dropped then.
// The work must leave alone whatever the starter touches until wait().
#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace vendrax {

class side_task {
 public:
  explicit side_task(std::function<void()> work);
  ~side_task();
  side_task(const side_task&) = delete;
  side_task& operator=(const side_task&) = delete;

  void wait();

 private:
  void run() noexcept;

  std::function<void()> work_;
  std::exception_ptr thrown_;
  std::thread thread_;
};

}  // namespace vendrax
