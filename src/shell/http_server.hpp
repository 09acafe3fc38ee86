#pragma once
// A small HTTP/1.1 server for the browser shell: one thread owns every socket (see poller.hpp),
// so a slow or silent client costs a file descriptor and a buffer, never a worker. Requests are
// read whole (headers and body under fixed limits and deadlines) and handed to one handler on
// that thread; the handler answers later from any thread, or turns the connection into an event
// stream whose queue has a fixed bound per reader.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "shell/http_parser.hpp"

namespace tor::shell {

struct HttpLimits {
  size_t max_header_bytes = 64u << 10;
  size_t max_body_bytes = 64u << 20;
  // From the first byte of a request (or the connection's start) to the end of its headers.
  std::chrono::milliseconds header_timeout{10'000};
  // From the end of the headers to the end of the body.
  std::chrono::milliseconds body_timeout{30'000};
  // A kept-alive connection with no request under way.
  std::chrono::milliseconds idle_timeout{60'000};
  size_t max_connections = 4096;
  // Bytes an event stream may hold for a reader that does not keep up (see EventStream).
  size_t stream_bound = 1u << 20;
  // Bytes every event stream together may hold. Past it, a reader that is behind is disconnected
  // at its next event, so a crowd of stuck readers costs this much and no more.
  size_t streams_total_bound = 64u << 20;
  // Answers a client has not taken yet. Past this its next requests are left unread until it
  // takes them: a client that pipelines requests and never reads holds this and one answer.
  size_t max_unsent_bytes = 1u << 20;
  // A quiet event stream gets a comment this often, so that proxies, browsers and the reader
  // itself can tell a live stream from a dead one.
  std::chrono::milliseconds keep_alive{15'000};
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool head_only = false;  // a HEAD request: headers (with the body's length) but no body
};

// Formats the whole reply, head and body, so that it goes out in one write. An HTTP/1.0 client
// keeps its connection only when the answer says so.
std::string serialize(const HttpResponse& r, bool keep_alive, bool http10 = false);

// One chunk of a chunked body: its size in hex, the bytes, and the line ends.
std::string chunk(std::string_view bytes);

// A server-sent-event stream to one reader. Whatever the reader does not take stays queued up to
// the server's bound; beyond it events the emitter marks as droppable (output lines) are only
// counted, and once the reader has caught up it receives one marker per kind with the count it
// missed. Other events are always queued; a reader that lets them pile up past four times the
// bound is disconnected (a page reconnects and re-reads the state).
class EventStream {
 public:
  // `chunk` is a whole "event: ...\ndata: ...\n\n" block.
  void push(std::string_view kind, std::string_view chunk, bool droppable);
  void close();
  // Ends the stream now, as a broken connection would: what is queued is dropped, the body is
  // ended and the connection closed.
  void end();
  bool closed() const;
  // Lines left out for this reader since it connected.
  uint64_t missed_total() const;
  ~EventStream();

 private:
  friend class HttpServer;
  void queue_locked(std::string_view bytes);
  void release_locked(size_t n);
  // The connection is gone: nothing queued will be sent.
  void detach();
  bool cut() const {
    std::lock_guard<std::mutex> lk(m_);
    return cut_;
  }
  mutable std::mutex m_;
  // What every stream of the server holds together (queued and being written).
  std::shared_ptr<std::atomic<size_t>> total_;
  size_t total_bound_ = SIZE_MAX;
  size_t in_flight_ = 0;  // taken by the connection, not yet written
  bool cut_ = false;      // over the servers' total: the connection is to be dropped
  std::string queued_;
  std::map<std::string, uint64_t, std::less<>> missed_;
  uint64_t missed_total_ = 0;
  bool closed_ = false;
  bool flush_asked_ = false;
  size_t bound_ = 1u << 20;
  bool raw_ = false;  // an HTTP/1.0 reader: no chunks
  uint64_t conn_ = 0;
  class HttpServer* server_ = nullptr;
  void append_markers_locked();
};

// The line a reader receives in place of the lines it missed.
std::string missed_marker(std::string_view kind, uint64_t count);

class Poller;

class HttpServer {
 public:
  // Answers a request once, from any thread; a second call or a call after the connection
  // closed does nothing.
  class Responder {
   public:
    void send(HttpResponse r) const;
    // Turns the connection into an event stream (the response head is sent at once).
    std::shared_ptr<EventStream> stream(std::vector<std::pair<std::string, std::string>> headers,
                                        std::string_view first_bytes) const;

   private:
    friend class HttpServer;
    HttpServer* server_ = nullptr;
    uint64_t conn_ = 0;
    bool keep_alive_ = true;
    bool http10_ = false;
  };
  using Handler = std::function<void(HttpRequest&, const Responder&)>;

  explicit HttpServer(HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on the address (port 0: any free port); a port in use by anyone is an error, never
  // shared. Returns the port.
  Result<int> listen(const std::string& address, int port);
  void set_handler(Handler h) { handler_ = std::move(h); }
  // Runs the loop on the calling thread until stop().
  void run();
  // From any thread.
  void stop();
  // Bytes the event streams hold for their readers, all together.
  size_t stream_bytes() const { return stream_bytes_->load(); }

 private:
  struct Conn;
  friend class EventStream;
  void wake();
  void post_reply(uint64_t conn, std::string bytes, bool close_after);
  void ask_flush(uint64_t conn);
  void accept_all();
  void on_readable(Conn& c);
  void on_writable(Conn& c);
  void parse(Conn& c);
  void fail(Conn& c, int status, std::string_view text);
  void dispatch(Conn& c);
  void flush(Conn& c);
  void fill_from_stream(Conn& c);
  void drop(uint64_t id);
  void sweep(std::chrono::steady_clock::time_point now);
  void update_interest(Conn& c);
  std::chrono::milliseconds sweep_every() const;

  HttpLimits limits_;
  std::shared_ptr<std::atomic<size_t>> stream_bytes_ = std::make_shared<std::atomic<size_t>>(0);
  Handler handler_;
  int listen_fd_ = -1;
  std::unique_ptr<Poller> poller_;
  uint64_t next_id_ = 1;
  std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns_;
  std::vector<uint64_t> deferred_;  // streams whose flush waits to gather more (loop thread)

  std::mutex inbox_m_;
  struct Reply {
    uint64_t conn;
    std::string bytes;
    bool close_after;
  };
  std::vector<Reply> replies_;
  std::vector<uint64_t> flushes_;
  std::map<uint64_t, std::shared_ptr<EventStream>> pending_streams_;
  std::thread::id loop_thread_;
  bool stopping_ = false;
  bool woken_ = false;
};

}  // namespace tor::shell
