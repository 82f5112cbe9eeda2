// The thread object with which every worker thread is started and joined,
// and the CPU times a thread records when it ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <pthread.h>

namespace vendrax {

// User, kernel and elapsed milliseconds at a moment. The elapsed time runs
// from the creation of the process.
struct cpu_times {
  int user = 0;
  int kernel = 0;
  int elapsed = 0;

  // Records the whole process's times now.
  cpu_times() { record(); }
  void record();
  // Records the calling thread's own user and kernel times (the elapsed time
  // is still that of the process), so that times summed over threads count
  // each thread once.
  void recordThread();
  // Adds the other's user and kernel times; the elapsed time stays.
  void add(const cpu_times& other);
};

class vx_thread;
using vx_thread_routine = void (*)(vx_thread* thread);

// One running thread, created with new and owned by its creator, who calls
// wait(), then close(), then deletes it. The thread starts when the object is
// built; a failed start reports message 333, leaves started() false and
// keeps the system's error number (startError()) for its creator.
class vx_thread {
 public:
  // index: the creator's thread number or -1; flag: the creator's value, not
  // interpreted here; stackSize: bytes of stack (at least the system
  // minimum); processor: the one processor the thread runs on from its
  // start, -1 for any of the process's. A thread the system does not let
  // run there (a processor outside the process's) is started unbound and
  // message 147 says so.
  vx_thread(vx_thread_routine routine, void* argument, int index, int flag, unsigned stackSize,
            int processor = -1);
  ~vx_thread();
  vx_thread(const vx_thread&) = delete;
  vx_thread& operator=(const vx_thread&) = delete;

  // Waits without time-out until the thread has ended (at once when it never
  // started or was already waited for).
  void wait();
  // Called by the routine itself: records the thread's CPU times.
  void recordCpuTimes();
  // Frees the CPU times and releases the thread; after wait().
  void close();

  void* getArgument() const { return argument_; }
  int getIndex() const { return index_; }
  int getFlag() const { return flag_; }
  unsigned getStackSize() const { return stackSize_; }
  int getProcessor() const { return processor_; }
  unsigned getThreadId() const { return threadId_; }
  bool started() const { return started_; }
  // The system's error number of a failed start (EAGAIN when the thread's
  // stack or a thread of the system could not be had); 0 once started.
  int startError() const { return startError_; }
  // Whether a failed start was refused for a limit on threads, not for
  // memory (platform::is_thread_limit_error, tried as the start failed).
  bool refusedForLimit() const { return refusedForLimit_; }
  // Null after close().
  cpu_times* getTimes() const { return times_; }

 private:
  void start();
  // Creates the thread, bound to the processor when bound is set; the
  // system's error number, 0 once created.
  int create(bool bound);
  // The stack the thread asks for: stackSize, at least the system minimum.
  std::size_t stackBytes() const;
  static void* trampoline(void* self);

  vx_thread_routine routine_;
  int index_;
  unsigned stackSize_;
  int flag_;
  int processor_;
  void* argument_;
  unsigned threadId_ = 0;
  bool started_ = false;
  int startError_ = 0;
  bool refusedForLimit_ = false;
  bool joined_ = false;
  pthread_t handle_{};
  cpu_times* times_;
};

// Threads can always be started on this platform.
inline bool threadsAvailable() { return true; }

}  // namespace vendrax
