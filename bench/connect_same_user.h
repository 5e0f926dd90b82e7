/* The connection a baseline client opens to a running instance: a Unix
 * stream socket connected to its path, whose peer runs as this user
 * (SO_PEERCRED), as the channel's own client checks it. Header-only so that
 * each baseline stays one static program. */
#ifndef BENCH_CONNECT_SAME_USER_H
#define BENCH_CONNECT_SAME_USER_H

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/* The connected descriptor, or -1 (with a message when the connect failed). */
static int connect_same_user(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
    perror("connect");
    return -1;
  }
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) return -1;
  return fd;
}

#endif
