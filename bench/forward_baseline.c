/* The least a forwarded start must do, as a baseline for the program's own
 * forwarded start: connect to the running instance's socket, check that it
 * runs as this user, send one message (type, length, bytes) behind the frame
 * that asks the instance to ask before it takes it, say go when it asks, and
 * wait for the acknowledgement byte that follows the handler
 * (channel/protocol_unix.h has the exchange).
 *   forward_baseline SOCKET TYPE DATA */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "connect_same_user.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: forward_baseline SOCKET TYPE DATA\n");
    return 2;
  }
  int fd = connect_same_user(argv[1]);
  if (fd < 0) return 1;
  int32_t type = (int32_t)strtol(argv[2], NULL, 10);
  uint32_t size = (uint32_t)strlen(argv[3]);
  int32_t ask[2] = {INT32_MIN, 0}, go[2] = {INT32_MIN + 1, 0};
  struct iovec iov[4] = {{ask, sizeof ask}, {&type, sizeof type}, {&size, sizeof size}, {argv[3], size}};
  if (writev(fd, iov, 4) != (ssize_t)(sizeof ask + sizeof type + sizeof size + size)) return 1;
  char asked[2];
  for (size_t got = 0; got < sizeof asked;) {
    ssize_t n = read(fd, asked + got, sizeof asked - got);
    if (n <= 0) return 1;
    got += (size_t)n;
  }
  if (write(fd, go, sizeof go) != (ssize_t)sizeof go) return 1;
  char ack;
  if (read(fd, &ack, 1) < 0) return 1;
  close(fd);
  return 0;
}
