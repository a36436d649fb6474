// A light load client for the streams benchmark: opens N connections at once from one thread
// (epoll), sends one request on each and reports, per connection, the milliseconds to the first
// response byte and to the end, and whether the body held the end marker. Written in C so that the
// client's own cost does not hide the server's on a small machine.
//
// Usage: stream_load PORT COUNT REQUEST_FILE   (prints "first_ms total_ms ok" per line)
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

struct conn {
  int fd;
  size_t sent;
  double start, first, end;
  char tail[16];  // last bytes seen, to find the end marker across reads
  int done, ok;
};

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: stream_load PORT COUNT REQUEST_FILE\n");
    return 2;
  }
  int port = atoi(argv[1]), count = atoi(argv[2]);
  FILE* f = fopen(argv[3], "rb");
  if (!f) return perror("request file"), 2;
  static char req[1 << 16];
  size_t reqLen = fread(req, 1, sizeof req, f);
  fclose(f);

  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  int ep = epoll_create1(0);
  struct conn* c = calloc((size_t)count, sizeof *c);
  for (int i = 0; i < count; ++i) {
    c[i].start = now_ms();
    c[i].fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(c[i].fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(c[i].fd, (struct sockaddr*)&addr, sizeof addr) < 0 && errno != EINPROGRESS) {
      c[i].done = 1;
      continue;
    }
    struct epoll_event ev = {.events = EPOLLOUT | EPOLLIN, .data.u32 = (unsigned)i};
    epoll_ctl(ep, EPOLL_CTL_ADD, c[i].fd, &ev);
  }
  int open = 0;
  for (int i = 0; i < count; ++i) open += !c[i].done;
  static char buf[1 << 16];
  struct epoll_event evs[256];
  while (open > 0) {
    int n = epoll_wait(ep, evs, 256, 30000);
    if (n <= 0) break;
    for (int k = 0; k < n; ++k) {
      struct conn* x = &c[evs[k].data.u32];
      if (x->done) continue;
      if ((evs[k].events & EPOLLOUT) && x->sent < reqLen) {
        ssize_t w = send(x->fd, req + x->sent, reqLen - x->sent, MSG_NOSIGNAL);
        if (w > 0) x->sent += (size_t)w;
        if (x->sent == reqLen) {
          struct epoll_event ev = {.events = EPOLLIN, .data.u32 = evs[k].data.u32};
          epoll_ctl(ep, EPOLL_CTL_MOD, x->fd, &ev);
        }
      }
      if (evs[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        for (;;) {
          ssize_t r = recv(x->fd, buf, sizeof buf, 0);
          if (r > 0) {
            if (x->first == 0) x->first = now_ms();
            // Keep the last 15 bytes of the stream to look for the end marker.
            size_t keep = strlen(x->tail);
            char joined[sizeof x->tail + sizeof buf];
            memcpy(joined, x->tail, keep);
            size_t take = (size_t)r < sizeof buf ? (size_t)r : sizeof buf;
            memcpy(joined + keep, buf, take);
            joined[keep + take] = 0;
            if (memmem(joined, keep + take, "[DONE]", 6)) x->ok = 1;
            size_t total = keep + take, t = total < 15 ? total : 15;
            memcpy(x->tail, joined + total - t, t);
            x->tail[t] = 0;
            continue;
          }
          if (r < 0 && errno == EAGAIN) break;
          x->end = now_ms();
          x->done = 1;
          --open;
          close(x->fd);
          break;
        }
      }
    }
  }
  for (int i = 0; i < count; ++i)
    printf("%.3f %.3f %d\n", c[i].first ? c[i].first - c[i].start : -1, c[i].end ? c[i].end - c[i].start : -1,
           c[i].ok);
  return 0;
}
