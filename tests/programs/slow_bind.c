/* Preloaded into a program (LD_PRELOAD) to make it a slow starter: every
 * bind() first sleeps for $UI_SLOW_BIND_MS milliseconds. A server that has
 * claimed its name but binds late is what a loaded or emulated machine
 * shows. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

int bind(int fd, const struct sockaddr* address, socklen_t length) {
  static int (*real_bind)(int, const struct sockaddr*, socklen_t);
  if (!real_bind) real_bind = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "bind");
  const char* ms = getenv("UI_SLOW_BIND_MS");
  if (ms && *ms) {
    long value = strtol(ms, NULL, 10);
    struct timespec delay = {value / 1000, (value % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
  }
  return real_bind(fd, address, length);
}
