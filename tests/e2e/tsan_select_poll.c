/* select() for the ThreadSanitizer e2e runs, made of poll(), preloaded into
 * the cases' processes by tsan_run.sh. The sanitizer's runtime intercepts
 * poll but not select: a signal (a timer's, the sound's) that interrupts a
 * select is held back until the thread next enters an intercepted call, and
 * a loop that only selects again never does, so the player would wait
 * forever where the plain build goes on. Through poll the held signal is
 * handled as the wait ends. */
#define _GNU_SOURCE
#include <poll.h>
#include <sys/select.h>

int select(int nfds, fd_set* readable, fd_set* writable, fd_set* exceptional, struct timeval* timeout) {
  struct pollfd fds[FD_SETSIZE];
  int count = 0;
  for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
    short events = 0;
    if (readable && FD_ISSET(fd, readable)) events |= POLLIN;
    if (writable && FD_ISSET(fd, writable)) events |= POLLOUT;
    if (exceptional && FD_ISSET(fd, exceptional)) events |= POLLPRI;
    if (events) {
      fds[count].fd = fd;
      fds[count].events = events;
      fds[count].revents = 0;
      ++count;
    }
  }
  int ms = -1;
  if (timeout) {
    long long whole = (long long)timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000;
    ms = whole > 0x7FFFFFFF ? 0x7FFFFFFF : (int)whole;
  }
  if (poll(fds, (nfds_t)count, ms) < 0) return -1;
  if (readable) FD_ZERO(readable);
  if (writable) FD_ZERO(writable);
  if (exceptional) FD_ZERO(exceptional);
  int ready = 0;
  for (int i = 0; i < count; ++i) {
    /* select reports a hung-up or failed descriptor as ready. */
    if ((fds[i].events & POLLIN) && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
      FD_SET(fds[i].fd, readable);
      ++ready;
    }
    if ((fds[i].events & POLLOUT) && (fds[i].revents & (POLLOUT | POLLHUP | POLLERR))) {
      FD_SET(fds[i].fd, writable);
      ++ready;
    }
    if ((fds[i].events & POLLPRI) && (fds[i].revents & POLLPRI)) {
      FD_SET(fds[i].fd, exceptional);
      ++ready;
    }
  }
  return ready;
}
