/* Preloaded into a program by an end-to-end test (LD_PRELOAD) to hold it
 * at a known point: the first time the program opens a file whose path ends
 * with the text of TOLVEX_HOLD_AT_OPEN, the process stops itself (SIGSTOP)
 * once the file is open, until the test continues it (SIGCONT); with
 * TOLVEX_HOLD_AT_OPEN_TIME set to n, the n-th time instead. With
 * TOLVEX_HOLD_AT_THREAD set to m, it stops itself once more when it has
 * created the m-th thread after that hold, so that a test can signal it
 * while those threads run. The test waits for the stop, changes what it
 * wants changed, and continues the program: what happens next does not
 * depend on the machine's speed. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

typedef int (*open_function)(const char*, int, ...);
typedef int (*openat_function)(int, const char*, int, ...);

static int opened;
static int heldAtOpen;
static int threadsAfterHold;

static void holdAfterOpening(const char* path) {
  const char* wanted = getenv("TOLVEX_HOLD_AT_OPEN");
  if (wanted == NULL || wanted[0] == '\0' || path == NULL) return;
  size_t length = strlen(path), ending = strlen(wanted);
  if (length < ending || strcmp(path + length - ending, wanted) != 0) return;
  const char* time = getenv("TOLVEX_HOLD_AT_OPEN_TIME");
  const int wantedTime = time != NULL && atoi(time) > 0 ? atoi(time) : 1;
  if (__atomic_add_fetch(&opened, 1, __ATOMIC_SEQ_CST) != wantedTime) return;
  __atomic_store_n(&heldAtOpen, 1, __ATOMIC_SEQ_CST);
  raise(SIGSTOP);
}

typedef int (*thread_create_function)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  thread_create_function real = (thread_create_function)dlsym(RTLD_NEXT, "pthread_create");
  int result = real(thread, attributes, start, argument);
  const char* wanted = getenv("TOLVEX_HOLD_AT_THREAD");
  if (result == 0 && wanted != NULL && atoi(wanted) > 0 && __atomic_load_n(&heldAtOpen, __ATOMIC_SEQ_CST) &&
      __atomic_add_fetch(&threadsAfterHold, 1, __ATOMIC_SEQ_CST) == atoi(wanted))
    raise(SIGSTOP);
  return result;
}

static mode_t modeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

static int openWith(const char* name, const char* path, int flags, mode_t mode) {
  open_function real = (open_function)dlsym(RTLD_NEXT, name);
  int fd = real(path, flags, mode);
  if (fd >= 0) holdAfterOpening(path);
  return fd;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openWith("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openWith("open64", path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  openat_function real = (openat_function)dlsym(RTLD_NEXT, "openat");
  int fd = real(folder, path, flags, mode);
  if (fd >= 0) holdAfterOpening(path);
  return fd;
}
