#include "shell/http_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>

#include "platform/posix.hpp"
#include "support/raw_http.hpp"

namespace tor::shell {
namespace {

// A server whose one route opens an event stream; the test drives the stream directly.
struct StreamFixture {
  explicit StreamFixture(size_t bound) : StreamFixture(HttpLimits{.stream_bound = bound}) {}
  explicit StreamFixture(HttpLimits limits) : server(limits) {
    auto p = server.listen("127.0.0.1", 0);
    port = *p;
    // The handler runs on the loop thread and passes the stream to the waiting test. A promise
    // takes one value, so a fixture is good for one request; a second would make set_value throw.
    server.set_handler([this](HttpRequest&, const HttpServer::Responder& r) {
      got.set_value(r.stream({{"Content-Type", "text/event-stream"}}, ": connected\n\n"));
    });
    loop = std::thread([this] { server.run(); });
  }
  ~StreamFixture() {
    server.stop();
    loop.join();
  }
  std::shared_ptr<EventStream> open(int fd, std::string_view version = "HTTP/1.1") {
    std::string req = "GET /events " + std::string(version) + "\r\nHost: x\r\n\r\n";
    platform::send_nosignal(fd, req.data(), req.size());
    return got.get_future().get();
  }
  HttpServer server;
  int port = 0;
  std::promise<std::shared_ptr<EventStream>> got;
  std::thread loop;
};

std::string line_event(int i) {
  // About 120 bytes per event: for a five-digit number the payload is 92 bytes, and the field
  // names, the event name and the newlines add 28.
  std::string payload = "\"line " + std::to_string(i) + std::string(80, '.') + "\"";
  return "event: rebuild-line\ndata: " + payload + "\n\n";
}

TEST(EventStream, AReaderThatFallsBehindIsToldHowManyLinesItMissed) {
  StreamFixture f(64u << 10);
  int fd = test::connect_loopback(f.port, 4096);
  ASSERT_GE(fd, 0);
  auto stream = f.open(fd);
  constexpr int kLines = 100000;
  // Some 12 MB goes in against a bound of 64 KiB, with no reader. The last argument says whether
  // the event may be left out: true for these lines, false for the exit below, which has to
  // arrive.
  for (int i = 0; i < kLines; ++i) stream->push("rebuild-line", line_event(i), true);
  stream->push("rebuild-exit", "event: rebuild-exit\ndata: 0\n\n", false);
  EXPECT_GT(stream->missed_total(), 90000u) << "the queue is bounded while nobody reads";

  // Now read everything: the lines that fitted, one marker with the count, then the exit.
  std::string in;
  char buf[65536];
  // Only the last 100 bytes are searched, so the loop does not scan megabytes again after each
  // read. That is enough because the exit is pushed last and is short.
  while (in.find("rebuild-exit", in.size() > 100 ? in.size() - 100 : 0) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 5000), 0) << "the stream stalled";
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    in.append(buf, static_cast<size_t>(n));
  }
  size_t lines = 0;
  for (size_t at = 0; (at = in.find("event: rebuild-line\n", at)) != std::string::npos; ++at) ++lines;
  // One marker after each stretch of lines left out, each with its count.
  const std::string marker = "event: lines-missed\ndata: {\"event\":\"rebuild-line\",\"missed\":";
  uint64_t missed = 0;
  size_t last_marker = 0;
  for (size_t at = 0; (at = in.find(marker, at)) != std::string::npos; at += marker.size()) {
    missed += std::stoull(in.substr(at + marker.size()));
    last_marker = at;
  }
  // Two separate checks: the markers add up to the server's own total, and delivered plus missed
  // lines make up everything pushed. With 700 lines delivered the markers must sum to 99300.
  EXPECT_EQ(missed, stream->missed_total());
  EXPECT_EQ(lines + missed, static_cast<size_t>(kLines));
  EXPECT_LT(last_marker, in.find("rebuild-exit")) << "the exit comes after the last marker";
  ::close(fd);
}

TEST(EventStream, AReaderThatKeepsUpMissesNothing) {
  StreamFixture f(HttpLimits{}.stream_bound);
  int fd = test::connect_loopback(f.port);
  auto stream = f.open(fd);
  std::string in;
  std::thread reader([&] {
    char buf[65536];
    while (in.find("rebuild-exit", in.size() > 100 ? in.size() - 100 : 0) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
  });
  for (int i = 0; i < 20000; ++i) {
    stream->push("rebuild-line", line_event(i), true);
    if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stream->push("rebuild-exit", "event: rebuild-exit\ndata: 0\n\n", false);
  reader.join();
  EXPECT_EQ(in.find("lines-missed"), std::string::npos);
  EXPECT_NE(in.find("line 19999"), std::string::npos);
  ::close(fd);
}

// Reads a chunked body byte by byte and refuses anything that is not exactly chunk-size line,
// that many bytes, CRLF: the framing a browser checks before it gives a stream to the page.
class StrictChunkReader {
 public:
  // Feeds the bytes after the response head; false (with why()) at the first wrong byte.
  bool feed(std::string_view bytes) {
    // offset_ moves on only past accepted bytes, so after a failure why() gives the zero-based
    // position of the wrong byte, counted over all calls.
    for (char c : bytes) {
      if (!step(c)) return false;
      ++offset_;
    }
    return true;
  }
  const std::string& body() const { return body_; }
  bool ended() const { return state_ == State::ended; }
  std::string why() const { return why_ + " at byte " + std::to_string(offset_); }

 private:
  // A chunk goes size, size_lf, data, data_cr, data_lf and back to size; a size of zero goes to
  // last_cr, last_lf and ended instead. Extensions after the size and trailers after the last
  // chunk are refused.
  enum class State { size, size_lf, data, data_cr, data_lf, last_cr, last_lf, ended };
  bool fail(std::string text) {
    why_ = std::move(text);
    return false;
  }
  bool step(char c) {
    switch (state_) {
      case State::size:
        if (std::isxdigit(static_cast<unsigned char>(c))) {
          // The count is compared before it is raised, so nine digits pass and the tenth fails,
          // which keeps left_ below 2^36.
          if (size_digits_++ > 8) return fail("a chunk size too long");
          // One digit at a time: 1a gives 1, then 1 * 16 + 10 = 26. left_ is 0 at the start of
          // each chunk, because the data state has counted it down.
          left_ = left_ * 16 + static_cast<size_t>(std::stoi(std::string(1, c), nullptr, 16));
          return true;
        }
        if (c != '\r' || size_digits_ == 0) return fail("no chunk size");
        state_ = State::size_lf;
        return true;
      case State::size_lf:
        if (c != '\n') return fail("no LF after the chunk size");
        size_digits_ = 0;
        state_ = left_ == 0 ? State::last_cr : State::data;
        return true;
      case State::data:
        body_.push_back(c);
        if (--left_ == 0) state_ = State::data_cr;
        return true;
      case State::data_cr:
        if (c != '\r') return fail("the chunk is longer than its size");
        state_ = State::data_lf;
        return true;
      case State::data_lf:
        if (c != '\n') return fail("no LF after a chunk");
        state_ = State::size;
        return true;
      case State::last_cr:
        if (c != '\r') return fail("no CR after the last chunk");
        state_ = State::last_lf;
        return true;
      case State::last_lf:
        if (c != '\n') return fail("no LF after the last chunk");
        state_ = State::ended;
        return true;
      case State::ended:
        return fail("bytes after the end of the body");
    }
    return false;
  }
  State state_ = State::size;
  size_t left_ = 0;
  int size_digits_ = 0;
  size_t offset_ = 0;
  std::string body_;
  std::string why_;
};

// Counts matches that do not overlap. what must not be empty, or the search would never advance.
size_t count(const std::string& in, std::string_view what) {
  size_t n = 0;
  for (size_t at = 0; (at = in.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(EventStream, StaysWellFormedAcrossKeepAlivesAndEndsCleanly) {
  StreamFixture f(HttpLimits{.keep_alive = std::chrono::milliseconds(100)});
  int fd = test::connect_loopback(f.port);
  ASSERT_GE(fd, 0);
  auto stream = f.open(fd);
  std::string raw;
  StrictChunkReader reader;
  size_t head_end = std::string::npos;
  // Reads until `done` holds for the decoded body; every byte goes through the strict reader.
  auto read_until = [&](auto done) {
    char buf[4096];
    while (!done()) {
      // An ASSERT in here leaves only the lambda, not the test around it.
      pollfd p{fd, POLLIN, 0};
      // Generous: the wait is for the server's next write, which comes every 100 ms.
      ASSERT_GT(::poll(&p, 1, 20000), 0) << "the stream went silent";
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << "the server closed the stream early";
      std::string_view got(buf, static_cast<size_t>(n));
      if (head_end == std::string::npos) {
        raw.append(got);
        head_end = raw.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        ASSERT_NE(raw.find("Transfer-Encoding: chunked"), std::string::npos) << raw;
        // The read that completes the head may already hold body bytes, so got now points at what
        // follows the blank line inside raw, which no longer changes after this.
        got = std::string_view(raw).substr(head_end + 4);
      }
      ASSERT_TRUE(reader.feed(got)) << reader.why() << "\n" << reader.body();
    }
  };
  // Three keep-alives in a row over a quiet stream, then an event between them, then more.
  read_until([&] { return count(reader.body(), ": keep-alive\n\n") >= 3; });
  stream->push("game-exit", "event: game-exit\ndata: 0\n\n", false);
  read_until([&] { return reader.body().find("event: game-exit") != std::string::npos; });
  size_t before = count(reader.body(), ": keep-alive\n\n");
  read_until([&] { return count(reader.body(), ": keep-alive\n\n") >= before + 3; });
  // The opening text and the one event are the two blocks that are not keep-alives, so with 6
  // keep-alives there must be 8 blank lines.
  EXPECT_TRUE(reader.body().starts_with(": connected\n\n")) << reader.body();
  // Everything decoded is whole blocks: comments and events, each ending in a blank line.
  EXPECT_EQ(count(reader.body(), "\n\n"), count(reader.body(), ": keep-alive\n\n") + 2);

  // Ended by the server: the last chunk, and the connection closed after it.
  stream->end();
  read_until([&] { return reader.ended(); });
  EXPECT_TRUE(test::closed_by_peer(fd, std::chrono::seconds(20)));
  ::close(fd);
}

TEST(EventStream, AnHttp10ReaderGetsTheEventsUnchunkedUntilTheEnd) {
  StreamFixture f(HttpLimits{.keep_alive = std::chrono::milliseconds(50)});
  int fd = test::connect_loopback(f.port);
  auto stream = f.open(fd, "HTTP/1.0");
  stream->push("game-exit", "event: game-exit\ndata: 3\n\n", false);
  std::string in;
  char buf[4096];
  while (count(in, ": keep-alive\n\n") < 2 || in.find("game-exit") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 20000), 0) << "the stream went silent";
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    in.append(buf, static_cast<size_t>(n));
  }
  // An HTTP/1.0 client does not know chunks, so the body has no length of its own and only the
  // close marks its end.
  EXPECT_EQ(in.find("Transfer-Encoding"), std::string::npos) << in;
  EXPECT_NE(in.find("Connection: close"), std::string::npos) << in;
  EXPECT_NE(in.find("\r\n\r\n: connected\n\nevent: game-exit\ndata: 3\n\n"), std::string::npos)
      << in;
  stream->end();
  EXPECT_TRUE(test::closed_by_peer(fd, std::chrono::seconds(20)));
  ::close(fd);
}

// One reply per request, read by its Content-Length; empty when the connection closed first.
std::string read_reply(int fd, std::string& in) {
  char buf[4096];
  for (;;) {
    size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t cl = in.find("Content-Length: ");
      // npos is the largest size_t, so cl < end is false both without the header and when the text
      // turns up only in the body. 16 is the length of the header name with its colon and space.
      size_t len = cl < end ? std::stoul(in.substr(cl + 16)) : 0;
      // With the blank line at 100 and a length of 2 the reply is 106 bytes; what lies beyond it
      // stays in the buffer for the next call.
      if (in.size() >= end + 4 + len) {
        std::string reply = in.substr(0, end + 4 + len);
        in.erase(0, reply.size());
        return reply;
      }
    }
    pollfd p{fd, POLLIN, 0};
    // A timeout of 20 seconds or an error gives the same empty string as a close.
    if (::poll(&p, 1, 20000) <= 0) return "";
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    in.append(buf, static_cast<size_t>(n));
  }
}

TEST(HttpServer, ConfirmsTheKeepAliveAnHttp10ClientAsksFor) {
  HttpServer server;
  int port = *server.listen("127.0.0.1", 0);
  server.set_handler([](HttpRequest&, const HttpServer::Responder& r) {
    r.send({200, {}, "hi", false});
  });
  std::thread loop([&] { server.run(); });
  struct Case {
    std::string request_headers;
    bool kept;
    std::string_view connection;  // the Connection header of the answer, "" for none
  } cases[] = {
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n", true, "keep-alive"},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n", true, "keep-alive"},  // as ab -k asks
      {"GET / HTTP/1.0\r\n", false, "close"},
      {"GET / HTTP/1.1\r\n", true, ""},
      {"GET / HTTP/1.1\r\nConnection: close\r\n", false, "close"},
  };
  for (const auto& c : cases) {
    int fd = test::connect_loopback(port);
    std::string request = c.request_headers + "Host: x\r\n\r\n";
    std::string in;
    platform::send_nosignal(fd, request.data(), request.size());
    std::string first = read_reply(fd, in);
    ASSERT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << c.request_headers << first;
    EXPECT_TRUE(first.ends_with("\r\n\r\nhi")) << first;
    // HTTP/1.1 keeps a connection by default and needs no header for it, while HTTP/1.0 closes by
    // default, so a kept one has to be confirmed.
    if (c.connection.empty())
      EXPECT_EQ(first.find("Connection:"), std::string::npos) << first;
    else
      EXPECT_NE(first.find("Connection: " + std::string(c.connection) + "\r\n"), std::string::npos)
          << c.request_headers << first;
    // A kept connection answers a second request at once; the other one is closed.
    platform::send_nosignal(fd, request.data(), request.size());
    std::string second = read_reply(fd, in);
    EXPECT_EQ(!second.empty(), c.kept) << c.request_headers << second;
    ::close(fd);
  }
  server.stop();
  loop.join();
}

// Server and loop thread for the tests below: `handler` answers every request.
struct Served {
  Served(HttpLimits limits, HttpServer::Handler handler) : server(limits) {
    port = *server.listen("127.0.0.1", 0);
    server.set_handler(std::move(handler));
    loop = std::thread([this] { server.run(); });
  }
  ~Served() {
    server.stop();
    loop.join();
  }
  HttpServer server;
  int port = 0;
  std::thread loop;
};

TEST(HttpServer, AClientThatDoesNotReadItsAnswersIsNotReadEither) {
  constexpr int kRequests = 400;
  constexpr size_t kAnswer = 64u << 10;
  std::atomic<int> big{0};
  Served s(HttpLimits{.max_unsent_bytes = 256u << 10},
           [&](HttpRequest& req, const HttpServer::Responder& r) {
             if (req.path == "/big") ++big;
             r.send({200, {}, req.path == "/big" ? std::string(kAnswer, 'a') : "ok", false});
           });
  int fd = test::connect_loopback(s.port, 4096);
  ASSERT_GE(fd, 0);
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(platform::send_nosignal(fd, requests.data(), requests.size()),
            static_cast<ssize_t>(requests.size()));
  // Other clients are answered meanwhile. Each answer costs the server's loop at least one turn,
  // as each pipelined request does: were the silent client's requests read on, every one of them
  // would have been taken by now.
  for (int i = 0; i < 2 * kRequests; ++i)
    ASSERT_EQ(test::raw_exchange(s.port, "GET /small HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  EXPECT_LT(big.load(), kRequests / 4) << "requests were read while their answers piled up";

  // Once it reads, it is read again and gets every answer, whole and in order.
  size_t replies = 0, body_bytes = 0;
  std::string in;
  char buf[65536];
  while (replies < kRequests) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 20000), 0) << "stalled after " << replies << " answers";
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    in.append(buf, static_cast<size_t>(n));
    for (;;) {
      size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos || in.size() < end + 4 + kAnswer) break;
      ASSERT_TRUE(in.starts_with("HTTP/1.1 200 OK\r\n")) << in.substr(0, 80);
      body_bytes += in.compare(end + 4, kAnswer, std::string(kAnswer, 'a')) == 0 ? kAnswer : 0;
      in.erase(0, end + 4 + kAnswer);
      ++replies;
    }
  }
  EXPECT_EQ(body_bytes, kRequests * kAnswer);
  EXPECT_EQ(big.load(), kRequests);
  ::close(fd);
}

TEST(EventStream, StuckReadersTogetherHoldNoMoreThanTheTotalBound) {
  const HttpLimits limits{.stream_bound = 64u << 10, .streams_total_bound = 256u << 10};
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::shared_ptr<EventStream>> streams;
  Served s(limits, [&](HttpRequest&, const HttpServer::Responder& r) {
    auto stream = r.stream({{"Content-Type", "text/event-stream"}}, ": connected\n\n");
    std::lock_guard<std::mutex> lk(m);
    streams.push_back(stream);
    cv.notify_all();
  });
  constexpr size_t kReaders = 8;
  std::vector<int> fds;
  for (size_t i = 0; i < kReaders; ++i) {
    int fd = test::connect_loopback(s.port, 4096);
    ASSERT_GE(fd, 0);
    std::string req = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
    platform::send_nosignal(fd, req.data(), req.size());
    fds.push_back(fd);
  }
  {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return streams.size() == kReaders; });
  }
  // State events, which are never left out: each reader alone could hold four times its bound.
  const std::string event = "event: status\ndata: \"" + std::string(1000, 'x') + "\"\n\n";
  size_t most = 0;
  for (int round = 0; round < 1000; ++round) {
    for (auto& stream : streams) {
      stream->push("status", event, false);
      most = std::max(most, s.server.stream_bytes());
    }
  }
  // Past the total, a reader more than a quarter of its bound behind is cut at its next event.
  EXPECT_LE(most, limits.streams_total_bound + kReaders * (limits.stream_bound / 4) + event.size());
  size_t cut = 0;
  for (size_t i = 0; i < kReaders; ++i) {
    if (!streams[i]->closed()) continue;
    ++cut;
    EXPECT_TRUE(test::closed_by_peer(fds[i], std::chrono::seconds(20))) << "reader " << i;
  }
  EXPECT_GE(cut, kReaders / 2);
  for (int fd : fds) ::close(fd);
}

}  // namespace
}  // namespace tor::shell
