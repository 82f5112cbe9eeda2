#include "common/sys/side_task.h"

#include <system_error>
#include <utility>

namespace vendrax {

side_task::side_task(std::function<void()> work) : work_(std::move(work)) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    run();
  }
}

side_task::~side_task() {
  if (!thread_.joinable()) return;
  // The work's own thread ending the process (a message that ends the
  // search) may come here through its clean-up: it cannot wait for itself.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void side_task::run() noexcept {
  try {
    work_();
  } catch (...) {
    thrown_ = std::current_exception();
  }
}

void side_task::wait() {
  if (thread_.joinable()) thread_.join();
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
}

}  // namespace vendrax
