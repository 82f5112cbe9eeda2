/* Preloaded into the search program by thread_limit_test.sh and
 * cluster_thread_limit_test.sh (LD_PRELOAD):
 * the system gives the program at most TOLVEX_THREAD_ROOM threads beside
 * its main one at a time and refuses any further with EAGAIN, as it does
 * when the account's limit on its processes and threads (RLIMIT_NPROC,
 * ulimit -u) is reached. That limit binds no account that may raise it
 * (root), and counts the account's other programs too: this one counts the
 * program's own threads alone, whoever runs it.
 * With TOLVEX_THREAD_ROOM_KEPT set to n, the n-th thread the program asks
 * for with the default attributes (a helper's: the standing signal watch is
 * the first, the peak-list reader the second) keeps its room until the
 * program ends, as though its work outlasted every thread started after
 * it: the slowest that helper can be. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int (*create_function)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_int alive;
static atomic_int helpersAsked;

struct thread_start {
  void* (*routine)(void*);
  void* argument;
  int kept;
};

static void ended(void* kept) {
  if (!*(int*)kept) atomic_fetch_sub(&alive, 1);
}

/* Counts the thread out however it ends (returned, exited or cancelled). */
static void* counted(void* start) {
  struct thread_start own = *(struct thread_start*)start;
  free(start);
  void* result;
  pthread_cleanup_push(ended, &own.kept);
  result = own.routine(own.argument);
  pthread_cleanup_pop(1);
  return result;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
  create_function real = (create_function)dlsym(RTLD_NEXT, "pthread_create");
  const char* room = getenv("TOLVEX_THREAD_ROOM");
  if (room == NULL || room[0] == '\0') return real(thread, attributes, routine, argument);
  const char* kept = getenv("TOLVEX_THREAD_ROOM_KEPT");
  const int keeps = attributes == NULL && kept != NULL && atoi(kept) > 0 &&
                    atomic_fetch_add(&helpersAsked, 1) + 1 == atoi(kept);
  if (atomic_fetch_add(&alive, 1) >= atoi(room)) {
    atomic_fetch_sub(&alive, 1);
    return EAGAIN;
  }
  struct thread_start* start = malloc(sizeof *start);
  if (start == NULL) {
    atomic_fetch_sub(&alive, 1);
    return EAGAIN;
  }
  start->routine = routine;
  start->argument = argument;
  start->kept = keeps;
  const int rc = real(thread, attributes, counted, start);
  if (rc != 0) {
    free(start);
    atomic_fetch_sub(&alive, 1);
  }
  return rc;
}
