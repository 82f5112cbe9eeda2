/*
 * Starts a POSIX thread from the constructor and joins it at most once. start tries create with
 * the requested processor, falls back to an unbound thread when the system rejects that, and
 * records and reports a final failure instead of throwing. The new thread enters through
 * trampoline, which hands the object itself to the routine, so the object must outlive the thread;
 * the destructor therefore waits before freeing anything.
 */
#include "common/sys/vx_thread.h"

#include <sched.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace vendrax {

namespace {
std::atomic<unsigned> nextThreadId{1};
}  // namespace

void cpu_times::record() {
  platform::cpu_time_ms t = platform::process_cpu_times();
  user = static_cast<int>(t.user);
  kernel = static_cast<int>(t.kernel);
  elapsed = static_cast<int>(platform::process_elapsed_ms());
}

void cpu_times::recordThread() {
  platform::cpu_time_ms t = platform::thread_cpu_times();
  user = static_cast<int>(t.user);
  kernel = static_cast<int>(t.kernel);
  elapsed = static_cast<int>(platform::process_elapsed_ms());
}

void cpu_times::add(const cpu_times& other) {
  user += other.user;
  kernel += other.kernel;
}

vx_thread::vx_thread(vx_thread_routine routine, void* argument, int index, int flag, unsigned stackSize,
                     int processor)
    : routine_(routine), index_(index), stackSize_(stackSize), flag_(flag), processor_(processor),
      argument_(argument), times_(new cpu_times) {
  start();
}

vx_thread::~vx_thread() {
  wait();
  delete times_;
}

void* vx_thread::trampoline(void* self) {
  auto* t = static_cast<vx_thread*>(self);
  t->routine_(t);
  return nullptr;
}

std::size_t vx_thread::stackBytes() const {
  const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  // A stackSize of 0 becomes PTHREAD_STACK_MIN, since pthread_attr_setstacksize rejects anything
  // smaller.
  return stackSize_ < minimum ? minimum : stackSize_;
}

int vx_thread::create(bool bound) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stackBytes());
  if (rc == 0 && bound) {
    // The thread is on its processor before it runs anything.
    cpu_set_t processors;
    CPU_ZERO(&processors);
    CPU_SET(static_cast<std::size_t>(processor_), &processors);
    rc = pthread_attr_setaffinity_np(&attr, sizeof processors, &processors);
  }
  if (rc == 0) rc = pthread_create(&handle_, &attr, &vx_thread::trampoline, this);
  pthread_attr_destroy(&attr);
  return rc;
}

void vx_thread::start() {
  // A cpu_set_t holds processors 0 to CPU_SETSIZE - 1; a number outside that range, such as -1,
  // asks for no binding.
  const bool bound = processor_ >= 0 && processor_ < CPU_SETSIZE;
  int rc = create(bound);
  // The system refuses the processor (one it lacks, or one outside the
  // processors it lets this process have) as an invalid value.
  if (rc == EINVAL && bound) {
    const std::string text = "thread " + std::to_string(index_) + " could not be bound to processor " +
                             std::to_string(processor_) + " and runs unbound: " + platform::os_error_text(rc);
    error_reporter::report(ERR_FAIL_SET_PROCESS_AFFINITY, -1, text.c_str());
    // If the EINVAL had another cause than the processor, this second try fails as well and ends
    // in the error path below.
    rc = create(false);
  }
  if (rc != 0) {
    startError_ = rc;
    // Passes the stack size really asked for, after the minimum was applied, not the constructor's
    // value.
    refusedForLimit_ = platform::is_thread_limit_error(rc, stackBytes());
    std::string text = platform::os_error_text(rc);
    error_reporter::report(ERR_CREATE_THREAD, -1, text.c_str());
    return;
  }
  started_ = true;
  threadId_ = nextThreadId.fetch_add(1);
}

void vx_thread::wait() {
  // Joining a thread twice is undefined, and close and the destructor both call wait, so joined_
  // lets only the first call through.
  if (started_ && !joined_) {
    pthread_join(handle_, nullptr);
    joined_ = true;
  }
}

void vx_thread::recordCpuTimes() {
  if (times_) times_->recordThread();
}

void vx_thread::close() {
  wait();
  delete times_;
  // The destructor deletes times_ again after close; null makes that harmless and lets
  // recordCpuTimes skip it.
  times_ = nullptr;
}

}  // namespace vendrax
