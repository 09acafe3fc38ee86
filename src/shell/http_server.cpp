#include "shell/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/posix.hpp"
#include "shell/poller.hpp"
#ifdef TOR_APPLE_CHECK
#include <linux_only.h>
#endif

namespace tor::shell {

namespace {

using Clock = std::chrono::steady_clock;
// What a quiet stream is sent: an event-stream comment, which readers skip.
constexpr std::string_view kKeepAliveComment = ": keep-alive\n\n";
// How long a refused request's unread body is drained before the connection is closed, so the
// client reads the refusal instead of a reset.
constexpr auto kLinger = std::chrono::seconds(2);
// A reply the client does not read at all.
constexpr auto kWriteStall = std::chrono::seconds(60);
constexpr auto kCoalesce = std::chrono::milliseconds(1);
constexpr size_t kReadBlock = 64u << 10;
constexpr uint64_t kListenKey = 0;  // connections count from 1

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Result<void>";
  }
}

std::string hex(size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

// "hello" becomes "5\r\nhello\r\n". Empty input would give "0\r\n\r\n", which ends the body, so
// callers pass only non-empty bytes.
std::string chunk(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 16);
  out += hex(bytes.size());
  out += "\r\n";
  out += bytes;
  out += "\r\n";
  return out;
}

std::string serialize(const HttpResponse& r, bool keep_alive, bool http10) {
  std::string out;
  out.reserve(128 + r.body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(r.status);
  out += ' ';
  out += reason(r.status);
  out += "\r\n";
  for (const auto& [k, v] : r.headers) {
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  // The length is that of the body even when head_only leaves the body out. A 304 and the 1xx
  // statuses go without it.
  if (r.status != 304 && r.status >= 200) {
    out += "Content-Length: ";
    out += std::to_string(r.body.size());
    out += "\r\n";
  }
  // HTTP/1.1 connections persist unless told otherwise, so keeping one open needs a header only
  // for HTTP/1.0.
  if (!keep_alive)
    out += "Connection: close\r\n";
  else if (http10)
    out += "Connection: keep-alive\r\n";
  out += "\r\n";
  if (!r.head_only && r.status != 304) out += r.body;
  return out;
}

// ---- Event streams ----------------------------------------------------------------------------

std::string missed_marker(std::string_view kind, uint64_t count) {
  return "event: lines-missed\ndata: {\"event\":\"" + std::string(kind) +
         "\",\"missed\":" + std::to_string(count) + "}\n\n";
}

void EventStream::queue_locked(std::string_view bytes) {
  queued_.append(bytes);
  if (total_) total_->fetch_add(bytes.size());
}

void EventStream::release_locked(size_t n) {
  if (total_ && n) total_->fetch_sub(n);
}

void EventStream::append_markers_locked() {
  for (const auto& [kind, n] : missed_) queue_locked(missed_marker(kind, n));
  missed_.clear();
}

EventStream::~EventStream() { release_locked(queued_.size() + in_flight_); }

void EventStream::detach() {
  std::lock_guard<std::mutex> lk(m_);
  release_locked(queued_.size() + in_flight_);
  queued_.clear();
  in_flight_ = 0;
  closed_ = true;
  server_ = nullptr;
}

void EventStream::push(std::string_view kind, std::string_view chunk, bool droppable) {
  HttpServer* ask = nullptr;
  {
    std::lock_guard<std::mutex> lk(m_);
    if (closed_) return;
    // Every stream together is over its bound and this reader is behind: it is disconnected (a
    // page reconnects and re-reads the state). A reader that keeps up holds a few lines at most.
    size_t held = queued_.size() + in_flight_;
    if (total_ && held >= std::min<size_t>(64u << 10, bound_ / 4) &&
        total_->load() + chunk.size() > total_bound_) {
      closed_ = true;
      cut_ = true;
      release_locked(queued_.size());
      queued_.clear();
      missed_.clear();
      ask = server_;
    } else if (droppable && queued_.size() + chunk.size() > bound_) {
      ++missed_total_;
      auto it = missed_.find(kind);
      if (it == missed_.end())
        missed_.emplace(std::string(kind), 1);
      else
        ++it->second;
      return;
    } else {
      if (!droppable && queued_.size() + chunk.size() > 4 * bound_) {
        // Far behind on events that cannot be left out: the reader starts again from the state.
        closed_ = true;
        release_locked(queued_.size());
        queued_.clear();
      } else {
        if (!missed_.empty()) append_markers_locked();
        queue_locked(chunk);
      }
      if (!flush_asked_ && server_) {
        flush_asked_ = true;
        ask = server_;
      }
    }
  }
  if (ask) ask->ask_flush(conn_);
}

// Used when the connection goes away. Clearing server_ means later calls on the stream no longer
// reach the server; unlike end(), this does not ask the loop for anything.
void EventStream::close() {
  std::lock_guard<std::mutex> lk(m_);
  closed_ = true;
  server_ = nullptr;
}

void EventStream::end() {
  HttpServer* ask = nullptr;
  uint64_t conn = 0;
  {
    std::lock_guard<std::mutex> lk(m_);
    if (closed_) return;
    closed_ = true;
    release_locked(queued_.size());
    queued_.clear();
    missed_.clear();
    ask = server_;
    conn = conn_;
  }
  if (ask) ask->ask_flush(conn);
}

// True as soon as the stream takes no more events, which can be before the connection itself is
// closed.
bool EventStream::closed() const {
  std::lock_guard<std::mutex> lk(m_);
  return closed_;
}

uint64_t EventStream::missed_total() const {
  std::lock_guard<std::mutex> lk(m_);
  return missed_total_;
}

// ---- Connections ------------------------------------------------------------------------------

struct HttpServer::Conn {
  explicit Conn(const HttpLimits& l)
      : parser(HttpParseLimits{.max_header_bytes = l.max_header_bytes,
                               .max_body_bytes = l.max_body_bytes}) {}
  enum class State { head, body, waiting, streaming, draining };
  uint64_t id = 0;
  int fd = -1;
  State state = State::head;
  HttpRequestParser parser;
  std::string out;
  size_t out_off = 0;
  bool close_after_write = false;
  Clock::time_point deadline;
  Clock::time_point last_write;
  uint32_t interest = 0;
  std::shared_ptr<EventStream> stream;
  // An HTTP/1.0 reader cannot take chunks: its stream is the raw bytes, ended by closing.
  bool raw_stream = false;
  // Its next request is left unread until it takes the answers it has not taken yet.
  bool paused = false;
  size_t unsent() const { return out.size() - out_off; }
};

HttpServer::HttpServer(HttpLimits limits)
    : limits_(limits), poller_(std::make_unique<Poller>()) {}

HttpServer::~HttpServer() {
  for (auto& [id, c] : conns_) {
    if (c->stream) c->stream->detach();
    ::close(c->fd);
  }
  conns_.clear();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

Result<int> HttpServer::listen(const std::string& address, int port) {
  // Each connection is a descriptor; the default soft limit of 1024 would end accepting long
  // before memory or the connection cap does.
  platform::raise_descriptor_limit(65536);
  sockaddr_storage sa{};
  socklen_t len = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
  // inet_pton takes numeric addresses only, so a host name such as localhost ends in the error
  // below.
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v6;
  } else {
    return err(address + " is not an IP address");
  }
  int fd = platform::open_socket(family, SOCK_STREAM, true);
  if (fd < 0) return err(std::string("cannot make a socket: ") + std::strerror(errno));
  int yes = 1;
  // Lets a restarted launcher take its port back from connections still closing; unlike
  // SO_REUSEPORT it never lets a second listener share the port.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Keeps an IPv6 listener on "::" from also taking the IPv4 side of the port.
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  std::string where = (family == AF_INET6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    // Saved first, because close() may overwrite errno.
    int e = errno;
    ::close(fd);
    if (e == EADDRINUSE) return err(where + " is already in use (is another launcher serving there?)");
    return err("cannot listen on " + where + ": " + std::strerror(e));
  }
  // The kernel caps the backlog at net.core.somaxconn.
  if (::listen(fd, 4096) != 0) {
    int e = errno;
    ::close(fd);
    // With SO_REUSEADDR, Linux can let two sockets bind one port while neither listens; the
    // conflict then shows up only in listen().
    if (e == EADDRINUSE) return err(where + " is already in use (is another launcher serving there?)");
    return err("cannot listen on " + where + ": " + std::strerror(e));
  }
  sockaddr_storage got{};
  socklen_t got_len = sizeof got;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &got_len);
  // Read back from the socket because port 0 lets the kernel choose.
  int bound = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port)
                                : ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port);
  // Stored only after every step succeeded; the failure paths above close the descriptor
  // themselves.
  listen_fd_ = fd;
  poller_->add(listen_fd_, kListenKey, Poller::in);
  return bound;
}

// The flag is never reset, so a later run() returns at once. Replies still in the inbox when the
// loop sees it are not sent.
void HttpServer::stop() {
  {
    std::lock_guard<std::mutex> lk(inbox_m_);
    stopping_ = true;
  }
  poller_->wake();
}

void HttpServer::wake() {
  // Called with inbox_m_ held: one write per loop turn, however many replies and events came.
  // The loop itself looks at its inbox before it waits again.
  if (woken_ || std::this_thread::get_id() == loop_thread_) return;
  woken_ = true;
  poller_->wake();
}

// The connection is named by id, not by pointer: ids are not reused, so a reply to one that has
// closed finds nothing in conns_.
void HttpServer::post_reply(uint64_t conn, std::string bytes, bool close_after) {
  std::lock_guard<std::mutex> lk(inbox_m_);
  replies_.push_back({conn, std::move(bytes), close_after});
  wake();
}

void HttpServer::ask_flush(uint64_t conn) {
  std::lock_guard<std::mutex> lk(inbox_m_);
  flushes_.push_back(conn);
  wake();
}

void HttpServer::Responder::send(HttpResponse r) const {
  // The reply is formatted here on the caller's thread, before inbox_m_ is taken, so a large body
  // does not hold up the loop.
  server_->post_reply(conn_, serialize(r, keep_alive_, http10_), !keep_alive_);
}

std::shared_ptr<EventStream> HttpServer::Responder::stream(
    std::vector<std::pair<std::string, std::string>> headers, std::string_view first_bytes) const {
  auto s = std::make_shared<EventStream>();
  s->bound_ = server_->limits_.stream_bound;
  s->total_ = server_->stream_bytes_;
  s->total_bound_ = server_->limits_.streams_total_bound;
  s->conn_ = conn_;
  s->server_ = server_;
  s->raw_ = http10_;
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  head += http10_ ? "Connection: close\r\n\r\n" : "Transfer-Encoding: chunked\r\n\r\n";
  if (!first_bytes.empty()) head += http10_ ? std::string(first_bytes) : chunk(first_bytes);
  std::lock_guard<std::mutex> lk(server_->inbox_m_);
  // The stream is attached when the loop takes the head (marked by the reply's empty close flag
  // and the pending stream below).
  server_->pending_streams_.emplace(conn_, s);
  server_->replies_.push_back({conn_, std::move(head), false});
  server_->wake();
  return s;
}

void HttpServer::update_interest(Conn& c) {
  uint32_t want = 0;
  if (((c.state == Conn::State::head || c.state == Conn::State::body) && !c.paused) ||
      c.state == Conn::State::draining || c.state == Conn::State::streaming)
    want |= Poller::in;
  if (c.out_off < c.out.size()) want |= Poller::out;
  if (want == c.interest) return;
  poller_->change(c.fd, c.id, want);
  c.interest = want;
}

void HttpServer::accept_all() {
  for (;;) {
    int fd = platform::accept_nonblocking(listen_fd_);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN, or out of descriptors: the rest waits in the backlog
    }
    // Over the cap the connection is closed without a reply, rather than left to hold a place in
    // the backlog.
    if (conns_.size() >= limits_.max_connections) {
      ::close(fd);
      continue;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto c = std::make_unique<Conn>(limits_);
    c->id = next_id_++;
    c->fd = fd;
    // The header timeout runs from the accept, so a client that connects and says nothing is
    // dropped too.
    c->deadline = Clock::now() + limits_.header_timeout;
    c->interest = Poller::in;
    if (!poller_->add(fd, c->id, Poller::in)) {
      ::close(fd);
      continue;
    }
    conns_.emplace(c->id, std::move(c));
  }
}

void HttpServer::drop(uint64_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  if (it->second->stream) it->second->stream->detach();
  poller_->remove(it->second->fd);
  ::close(it->second->fd);
  conns_.erase(it);
}

void HttpServer::fail(Conn& c, int status, std::string_view text) {
  HttpResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  r.body = std::string("{\"ok\":false,\"error\":\"") + std::string(text) + "\"}";
  // Appended, not assigned: a 100 Continue may still be waiting in out. Without keep-alive the
  // reply carries "Connection: close".
  c.out.append(serialize(r, false));
  c.close_after_write = true;
  c.state = Conn::State::waiting;  // read nothing more until the refusal is out
}

void HttpServer::parse(Conn& c) {
  // Bytes that arrive while a request waits for its answer (or a refusal goes out) stay buffered:
  // the next request is read only once this one is answered.
  while (c.state == Conn::State::head || c.state == Conn::State::body) {
    if (c.state == Conn::State::head && c.unsent() > limits_.max_unsent_bytes) {
      // A client that sends requests and does not read the answers: read nothing more of it
      // until it has taken them (flush resumes), so what it is owed never grows past the bound.
      c.paused = true;
      return;
    }
    switch (c.parser.next()) {
      case HttpRequestParser::Step::more: return;
      case HttpRequestParser::Step::error:
        return fail(c, c.parser.error_status(), c.parser.error_text());
      case HttpRequestParser::Step::head:
        c.state = Conn::State::body;
        c.deadline = Clock::now() + limits_.body_timeout;
        if (c.parser.expects_continue()) c.out.append("HTTP/1.1 100 Continue\r\n\r\n");
        continue;
      case HttpRequestParser::Step::request: return dispatch(c);
    }
  }
}

void HttpServer::dispatch(Conn& c) {
  // Set before the handler runs. Even an answer given inside the handler goes through the inbox,
  // so it is applied in a later turn and c stays valid here.
  c.state = Conn::State::waiting;
  Responder r;
  r.server_ = this;
  r.conn_ = c.id;
  r.keep_alive_ = c.parser.keep_alive();
  r.http10_ = c.parser.http10();
  // Lives only until this function returns; a handler that answers later has to move or copy what
  // it needs.
  HttpRequest req = c.parser.take();
  if (handler_)
    handler_(req, r);
  else
    r.send(HttpResponse{503, {}, "", false});
}

void HttpServer::on_readable(Conn& c) {
  char buf[kReadBlock];
  for (;;) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
      if (c.state == Conn::State::draining || c.state == Conn::State::streaming) continue;
      if (c.state == Conn::State::head && c.parser.idle())
        c.deadline = Clock::now() + limits_.header_timeout;
      c.parser.feed(std::string_view(buf, static_cast<size_t>(n)));
      // Parse as it comes, so a body over the limit is refused before it is all held.
      parse(c);
      if ((c.state != Conn::State::head && c.state != Conn::State::body) || c.paused) break;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    // The peer closed (or broke) the connection.
    drop(c.id);
    return;
  }
  flush(c);
}

void HttpServer::fill_from_stream(Conn& c) {
  if (!c.stream || c.out_off < c.out.size()) return;
  std::string data;
  bool closed;
  {
    std::lock_guard<std::mutex> lk(c.stream->m_);
    c.stream->flush_asked_ = false;
    if (c.stream->queued_.empty() && !c.stream->missed_.empty()) c.stream->append_markers_locked();
    data.swap(c.stream->queued_);
    c.stream->in_flight_ += data.size();
    closed = c.stream->closed_;
  }
  if (closed && data.empty()) {
    c.close_after_write = true;
    c.out = c.raw_stream ? "" : "0\r\n\r\n";
    c.out_off = 0;
    return;
  }
  if (data.empty()) return;
  // A chunk of size 0 would end the body: only non-empty data is framed.
  c.out = c.raw_stream ? std::move(data) : chunk(data);
  c.out_off = 0;
}

void HttpServer::flush(Conn& c) {
  bool wrote = false;
  for (;;) {
    while (c.out_off < c.out.size()) {
      ssize_t n = platform::send_nosignal(c.fd, c.out.data() + c.out_off, c.out.size() - c.out_off);
      if (n > 0) {
        c.out_off += static_cast<size_t>(n);
        c.last_write = Clock::now();
        wrote = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        update_interest(c);
        return;
      }
      drop(c.id);
      return;
    }
    c.out.clear();
    c.out_off = 0;
    if (c.stream) {
      std::lock_guard<std::mutex> lk(c.stream->m_);
      c.stream->release_locked(c.stream->in_flight_);
      c.stream->in_flight_ = 0;
    }
    if (c.close_after_write) {
      ::shutdown(c.fd, SHUT_WR);
      if (c.stream) c.stream->close();
      c.stream.reset();
      c.state = Conn::State::draining;
      c.deadline = Clock::now() + kLinger;
      break;
    }
    if (c.state == Conn::State::streaming) {
      // What the stream was given while this went out is gathered for a later turn of the loop
      // (kCoalesce), not chased with a write for every event that came meanwhile.
      if (wrote) {
        deferred_.push_back(c.id);
        break;
      }
      fill_from_stream(c);
      if (c.out.empty()) break;
      continue;
    }
    break;
  }
  if (c.paused && c.unsent() <= limits_.max_unsent_bytes) {
    c.paused = false;
    c.deadline = Clock::now() + limits_.header_timeout;
    parse(c);
    if (c.unsent() > 0) return flush(c);  // an answer of its own: a refusal, a 100 Continue
  }
  update_interest(c);
}

void HttpServer::sweep(Clock::time_point now) {
  std::vector<uint64_t> expired;
  std::vector<uint64_t> idle_streams;
  for (auto& [id, c] : conns_) {
    switch (c->state) {
      case Conn::State::head:
      case Conn::State::body:
        // A paused client is owed answers: it has as long as a reply takes to be read.
        if (c->paused ? now - c->last_write > kWriteStall : now >= c->deadline)
          expired.push_back(id);
        break;
      case Conn::State::draining:
        if (now >= c->deadline) expired.push_back(id);
        break;
      case Conn::State::waiting:
        if (c->out_off < c->out.size() && now - c->last_write > kWriteStall) expired.push_back(id);
        break;
      case Conn::State::streaming:
        if (c->out_off >= c->out.size() && now - c->last_write >= limits_.keep_alive)
          idle_streams.push_back(c->id);
        break;
    }
  }
  for (uint64_t id : expired) drop(id);
  for (uint64_t id : idle_streams) {
    auto it = conns_.find(id);
    if (it == conns_.end()) continue;
    Conn& c = *it->second;
    c.out = c.raw_stream ? std::string(kKeepAliveComment) : chunk(kKeepAliveComment);
    c.out_off = 0;
    c.last_write = now;
    flush(c);
  }
}

// A period of 200 ms gives 50 ms; the default 15 s would give 3750 ms and is cut to 1000.
// Deadlines are checked at the same pace, so they can fire about that much late.
std::chrono::milliseconds HttpServer::sweep_every() const {
  // Often enough that a keep-alive goes out within a quarter period of its time.
  return std::clamp(limits_.keep_alive / 4, std::chrono::milliseconds(10),
                    std::chrono::milliseconds(1000));
}

void HttpServer::run() {
  std::vector<Poller::Event> events;
  events.reserve(256);
  auto next_sweep = Clock::now() + sweep_every();
  {
    std::lock_guard<std::mutex> lk(inbox_m_);
    loop_thread_ = std::this_thread::get_id();
  }
  for (;;) {
    std::vector<Reply> replies;
    std::vector<uint64_t> flushes;
    std::map<uint64_t, std::shared_ptr<EventStream>> streams;
    {
      std::lock_guard<std::mutex> lk(inbox_m_);
      if (stopping_) break;
      replies.swap(replies_);
      flushes.swap(flushes_);
      streams.swap(pending_streams_);
      woken_ = false;
    }
    for (auto& r : replies) {
      auto it = conns_.find(r.conn);
      if (it == conns_.end()) {
        if (auto s = streams.find(r.conn); s != streams.end()) s->second->close();
        continue;
      }
      Conn& c = *it->second;
      if (c.state != Conn::State::waiting || c.close_after_write) continue;
      c.out.append(r.bytes);
      if (auto s = streams.find(r.conn); s != streams.end()) {
        // The kernel's buffer counts towards what a slow reader can hold: keep it fixed too.
        int sndbuf = 256 << 10;
        ::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        c.state = Conn::State::streaming;
        c.stream = s->second;
        c.raw_stream = s->second->raw_;
        c.parser.discard_input();
      } else if (r.close_after) {
        c.close_after_write = true;
      } else {
        c.state = Conn::State::head;
        c.deadline = Clock::now() + (c.parser.idle() ? limits_.idle_timeout : limits_.header_timeout);
        parse(c);  // a request the client sent before this reply
      }
      if (conns_.count(r.conn)) flush(c);
    }
    // A stream that was written to a moment ago waits a millisecond for more: a flood of lines
    // then goes out in few large writes instead of one write and one wake-up per line.
    auto turn = Clock::now();
    std::vector<uint64_t> due;
    due.swap(deferred_);
    due.insert(due.end(), flushes.begin(), flushes.end());
    std::sort(due.begin(), due.end());
    due.erase(std::unique(due.begin(), due.end()), due.end());
    for (uint64_t id : due) {
      auto it = conns_.find(id);
      if (it == conns_.end() || it->second->state != Conn::State::streaming) continue;
      Conn& c = *it->second;
      if (c.stream && c.stream->cut()) {
        drop(id);
        continue;
      }
      if (turn - c.last_write < kCoalesce) {
        deferred_.push_back(id);
        continue;
      }
      fill_from_stream(c);
      flush(c);
    }

    auto now = Clock::now();
    if (now >= next_sweep) {
      sweep(now);
      next_sweep = now + sweep_every();
    }
    int wait_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(next_sweep - now).count()) + 1;
    if (!deferred_.empty()) wait_ms = 1;
    {
      std::lock_guard<std::mutex> lk(inbox_m_);
      if (!replies_.empty() || !flushes_.empty() || stopping_) wait_ms = 0;
    }
    if (!poller_->wait(events, wait_ms)) break;
    for (const Poller::Event& e : events) {
      uint64_t id = e.key;
      if (id == kListenKey) {
        accept_all();
        continue;
      }
      auto it = conns_.find(id);
      if (it == conns_.end()) continue;
      Conn& c = *it->second;
      if (e.what & (Poller::in | Poller::hangup)) {
        on_readable(c);
        if (!conns_.count(id)) continue;
      }
      if (e.what & Poller::out) flush(c);
    }
  }
}

}  // namespace tor::shell
