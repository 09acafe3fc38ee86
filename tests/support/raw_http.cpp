/*
 * Speaks HTTP over a plain loopback socket and reads a process's memory figures from /proc. In an
 * exchange a second thread sends while the calling thread collects bytes until the announced
 * length is there, the peer closes or time runs out. Shutting the socket down then releases a
 * sender that is still blocked, so it can be joined before the descriptor is closed.
 */
#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/posix.hpp"

namespace tor::test {

int connect_loopback(int port, int rcvbuf) {
  int fd = platform::open_socket(AF_INET, SOCK_STREAM, false);
  // Set before connecting, since the TCP window scale is settled in the handshake.
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

RawReply raw_exchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  RawReply r;
  int fd = connect_loopback(port);
  if (fd < 0) return r;
  std::thread writer([fd, &request] {
    size_t at = 0;
    while (at < request.size()) {
      ssize_t n = platform::send_nosignal(fd, request.data() + at, request.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  });
  std::string in;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  // Stays npos until the head is complete, then holds the full reply size: a 100-byte head, 4
  // separator bytes and a Content-Length of 20 give 124.
  size_t want = std::string::npos;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    in.append(buf, static_cast<size_t>(n));
    // Skip interim "100 Continue" replies.
    while (in.starts_with("HTTP/1.1 100")) {
      size_t e = in.find("\r\n\r\n");
      if (e == std::string::npos) break;
      in.erase(0, e + 4);
    }
    size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos && want == std::string::npos) {
      std::string head = in.substr(0, end);
      size_t cl = head.find("Content-Length: ");
      // Without a Content-Length the body counts as empty, so the exchange ends once the head is
      // in.
      want = end + 4 + (cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16)));
    }
    if (want != std::string::npos && in.size() >= want) break;
  }
  size_t end = in.find("\r\n\r\n");
  // In "HTTP/1.1 404 Not Found" the code occupies offsets 9 to 11.
  if (in.starts_with("HTTP/1.") && in.size() > 12) r.status = std::stoi(in.substr(9, 3));
  if (end != std::string::npos) {
    r.head = in.substr(0, end);
    r.body = in.substr(end + 4);
  }
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
  return r;
}

bool closed_by_peer(int fd, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A reset counts as closed, just like an orderly end.
    if (n <= 0) return true;
  }
  return false;
}

namespace {
// For a line such as "VmRSS:   5120 kB" stol skips the blanks and stops at the unit. The result is
// -1 when the process or the key is absent.
long status_kib(int pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}
}  // namespace

long rss_kib(int pid) { return status_kib(pid, "VmRSS"); }
long peak_rss_kib(int pid) { return status_kib(pid, "VmHWM"); }

}  // namespace tor::test
