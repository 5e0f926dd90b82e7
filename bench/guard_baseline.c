/* The least a later start of a program on the guard must do, as a baseline
 * for the console example's forwarded start (scripts/bench): connect to the
 * running instance's socket, check that it runs as this user, send the
 * request message (type -4: the arguments, the working directory, no
 * environment, no activation, no application data, as guard/request.h
 * lays it out) behind the frame that asks the instance to ask before it
 * takes it, say go when it asks, read the reply byte and the reply frame,
 * print the reply's text and exit with its status (channel/protocol_unix.h
 * has the exchange).
 *   guard_baseline SOCKET ARGUMENT... */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "connect_same_user.h"

enum { kRequestMessage = -4, kRequestVersion = 1, kReplyByte = 0x07, kWillAskByte = 0x16, kMayTakeByte = 0x05 };
enum { kMaxReply = 1 << 20, kAskFrame = 8 };

static char buffer[1 << 16];
static size_t used;

static void put_u32(uint32_t value) {
  for (int i = 0; i < 4; ++i) buffer[used++] = (char)(value >> (8 * i));
}
static void put_string(const char* text) {
  size_t length = strlen(text);
  put_u32((uint32_t)length);
  memcpy(buffer + used, text, length);
  used += length;
}
static uint32_t get_u32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static int read_all(int fd, void* data, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t got = read(fd, (char*)data + done, size - done);
    if (got <= 0) return -1;
    done += (size_t)got;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: guard_baseline SOCKET ARGUMENT...\n");
    return 2;
  }
  /* The ask frame (type INT32_MIN, no data), then the request's header,
   * its length filled in once the data is there. */
  int32_t ask = INT32_MIN, type = kRequestMessage;
  memset(buffer, 0, kAskFrame);
  memcpy(buffer, &ask, 4);
  memcpy(buffer + kAskFrame, &type, 4);
  used = kAskFrame + 8;
  buffer[used++] = kRequestVersion;
  put_u32((uint32_t)(argc - 2));
  for (int i = 2; i < argc; ++i) put_string(argv[i]);
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 1;
  put_string(cwd);
  put_u32(0);     /* environment */
  put_string(""); /* startup id */
  put_string(""); /* activation token */
  put_string(""); /* application data */
  uint32_t length = (uint32_t)(used - kAskFrame - 8);
  memcpy(buffer + kAskFrame + 4, &length, 4);

  int fd = connect_same_user(argv[1]);
  if (fd < 0) return 1;
  if (write(fd, buffer, used) != (ssize_t)used) return 1;
  unsigned char asked[2];
  if (read_all(fd, asked, sizeof asked) != 0 || asked[0] != kWillAskByte || asked[1] != kMayTakeByte) return 1;
  int32_t go[2] = {INT32_MIN + 1, 0};
  if (write(fd, go, sizeof go) != (ssize_t)sizeof go) return 1;

  unsigned char head[9];
  if (read_all(fd, head, sizeof head) != 0 || head[0] != kReplyByte) return 1;
  uint32_t size;
  memcpy(&size, head + 5, 4);
  if (size < 9 || size > kMaxReply) return 1;
  unsigned char* reply = malloc(size);
  if (!reply || read_all(fd, reply, size) != 0 || reply[0] != 1) return 1;
  int32_t status = (int32_t)get_u32(reply + 1);
  uint32_t text = get_u32(reply + 5);
  if (text != size - 9) return 1;
  fwrite(reply + 9, 1, text, stdout);
  putchar('\n');
  close(fd);
  return status;
}
