#include "shell/http_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/posix.hpp"
#include "support/raw_http.hpp"

namespace tor::shell {
namespace {

TEST(JsonNesting, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    size_t limit;
    bool exceeds;
  } cases[] = {
      {"{}", 1, false},
      {"[[]]", 1, true},
      {"{\"a\":[{\"b\":[]}]}", 4, false},
      {"{\"a\":[{\"b\":[]}]}", 3, true},
      {"[\"[[[[[[\"]", 1, false},
      {"[\"\\\"[[[[\"]", 1, false},  // an escaped quote does not end the string
      {std::string(65, '[') + std::string(65, ']'), 64, true},
      {"]]]][", 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_exceeds(c.text, c.limit), c.exceeds) << c.text;
}

// A server whose one route opens an event stream; the test drives the stream directly.
struct StreamFixture {
  explicit StreamFixture(size_t bound) : server(HttpLimits{.stream_bound = bound}) {
    auto p = server.listen("127.0.0.1", 0);
    port = *p;
    server.set_handler([this](HttpRequest&, const HttpServer::Responder& r) {
      got.set_value(r.stream({{"Content-Type", "text/event-stream"}}, ": connected\n\n"));
    });
    loop = std::thread([this] { server.run(); });
  }
  ~StreamFixture() {
    server.stop();
    loop.join();
  }
  std::shared_ptr<EventStream> open(int fd) {
    std::string req = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
    platform::send_nosignal(fd, req.data(), req.size());
    return got.get_future().get();
  }
  HttpServer server;
  int port = 0;
  std::promise<std::shared_ptr<EventStream>> got;
  std::thread loop;
};

std::string line_event(int i) {
  std::string payload = "\"line " + std::to_string(i) + std::string(80, '.') + "\"";
  return "event: rebuild-line\ndata: " + payload + "\n\n";
}

TEST(EventStream, AReaderThatFallsBehindIsToldHowManyLinesItMissed) {
  StreamFixture f(64u << 10);
  int fd = test::connect_loopback(f.port, 4096);
  ASSERT_GE(fd, 0);
  auto stream = f.open(fd);
  constexpr int kLines = 100000;
  for (int i = 0; i < kLines; ++i) stream->push("rebuild-line", line_event(i), true);
  stream->push("rebuild-exit", "event: rebuild-exit\ndata: 0\n\n", false);
  EXPECT_GT(stream->missed_total(), 90000u) << "the queue is bounded while nobody reads";

  // Now read everything: the lines that fitted, one marker with the count, then the exit.
  std::string in;
  char buf[65536];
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

}  // namespace
}  // namespace tor::shell
