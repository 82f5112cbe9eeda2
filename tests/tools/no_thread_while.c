/* Preloaded into the node service by its tests (LD_PRELOAD) to make the
 * system refuse it threads: while the file named by TOLVEX_NO_THREAD_WHILE
 * exists, every thread the program asks for fails with EAGAIN, as it does
 * when the account's limit on processes is reached. The test makes and
 * removes the file, so which of the program's threads meet the refusal does
 * not depend on the machine's speed. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*create_function)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
  const char* file = getenv("TOLVEX_NO_THREAD_WHILE");
  if (file != NULL && file[0] != '\0' && access(file, F_OK) == 0) return EAGAIN;
  create_function real = (create_function)dlsym(RTLD_NEXT, "pthread_create");
  return real(thread, attributes, routine, argument);
}
