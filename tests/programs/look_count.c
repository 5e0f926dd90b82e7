/* Preloaded into a program (LD_PRELOAD) to count its looks at local
 * servers: every connect() to a Unix-domain address counts one. When the
 * program ends, the count is written, as decimal text, to the file that
 * $UI_LOOK_COUNT_FILE names. A start that waits for a winner of the
 * election looks at the winner's socket on each turn; the count tells how
 * often it looked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static unsigned long looks;

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  static int (*real_connect)(int, const struct sockaddr*, socklen_t);
  if (!real_connect) real_connect = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
  if (address && length >= sizeof(sa_family_t) && address->sa_family == AF_UNIX)
    __atomic_add_fetch(&looks, 1, __ATOMIC_RELAXED);
  return real_connect(fd, address, length);
}

__attribute__((destructor)) static void WriteCount(void) {
  const char* path = getenv("UI_LOOK_COUNT_FILE");
  if (!path || !*path) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%lu\n", __atomic_load_n(&looks, __ATOMIC_RELAXED));
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, text, (size_t)length) != length) {
  }
  close(fd);
}
