/* Preloaded into a program by an end-to-end test (LD_PRELOAD) to make the
 * system refuse it memory for one file: every mapping of, and every read
 * from, a file whose path ends with the text of TOLVEX_NO_MEMORY_FOR fails
 * with ENOMEM, as they do when the address space is used up. Which stage
 * of a search meets the refusal then does not depend on the machine, as it
 * does under an address-space limit. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

typedef void* (*mmap_function)(void*, size_t, int, int, int, off_t);
typedef ssize_t (*pread_function)(int, void*, size_t, off_t);

static int refused(int fd) {
  const char* wanted = getenv("TOLVEX_NO_MEMORY_FOR");
  if (fd < 0 || wanted == NULL || wanted[0] == '\0') return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  const size_t ending = strlen(wanted);
  return (size_t)length >= ending && strcmp(path + length - ending, wanted) == 0;
}

static void* mapWith(const char* name, void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if (refused(fd)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  mmap_function real = (mmap_function)dlsym(RTLD_NEXT, name);
  return real(address, length, protection, flags, fd, offset);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return mapWith("mmap", address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return mapWith("mmap64", address, length, protection, flags, fd, offset);
}

static ssize_t readWith(const char* name, int fd, void* buffer, size_t count, off_t offset) {
  if (refused(fd)) {
    errno = ENOMEM;
    return -1;
  }
  pread_function real = (pread_function)dlsym(RTLD_NEXT, name);
  return real(fd, buffer, count, offset);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) { return readWith("pread", fd, buffer, count, offset); }

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return readWith("pread64", fd, buffer, count, offset);
}
