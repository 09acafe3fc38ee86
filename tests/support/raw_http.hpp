#pragma once
// HTTP as a hostile or clumsy client speaks it: raw loopback sockets, requests written by hand,
// connections held open half-sent.
#include <chrono>
#include <optional>
#include <string>

namespace tor::test {

// A connected loopback socket (blocking), or -1; with a receive buffer of that size when given.
int connect_loopback(int port, int rcvbuf = 0);

struct RawReply {
  int status = 0;  // 0: no status line came
  std::string head, body;
  bool closed = false;  // the server closed the connection after it
};

// Writes the request (all of it, from a second thread, so a server that answers early is still
// read) and reads one reply until its length or the connection's end.
RawReply raw_exchange(int port, const std::string& request,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Whether the server closed the socket within the time (reads and drops anything it sends).
bool closed_by_peer(int fd, std::chrono::milliseconds within);

// The launcher's resident memory now and at its peak, from /proc, in KiB.
// Memory figures of a sanitizer build (shadow memory, quarantined frees) say nothing about the
// launcher's own: their checks are left out there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryFiguresHold = false;
#else
inline constexpr bool kMemoryFiguresHold = true;
#endif
long rss_kib(int pid);
long peak_rss_kib(int pid);

}  // namespace tor::test
