// The browser shell against hostile and clumsy clients: bodies past the limit in every transfer
// encoding, deeply nested JSON, connections that never finish, event readers that never read, a
// second launcher on the same port and a thousand clients at once. The real executable, raw
// sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#ifndef __APPLE__
#include <linux/sockios.h>
#endif
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "common/json.hpp"
#include "platform/posix.hpp"
#include "settings/settings.hpp"
#include "support/launcher_process.hpp"
#include "support/raw_http.hpp"
#include "support/served_session.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Hardening : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = test::serve_launcher(home.path(), {"--serve"});
    ASSERT_TRUE(s) << "the launcher did not serve";
    served = std::move(*s);
  }
  void TearDown() override {
    if (served.child.pid() > 0) {
      platform::kill_tree(served.child.pid(), false);
      (void)served.child.wait();
    }
  }
  std::string head(const std::string& method, const std::string& path, const std::string& extra) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port) +
           "\r\nX-Launcher-Token: " + served.token + "\r\n" + extra + "\r\n";
  }
  // One command on a new connection; its time in milliseconds, or a negative number on failure.
  // The limit only keeps a server that stopped answering from hanging the test.
  double timed_command() {
    auto t0 = Clock::now();
    auto r = test::raw_exchange(served.port,
                                head("POST", "/invoke/take_start_view", "Content-Length: 2\r\n") + "{}",
                                30s);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return r.status == 200 && r.body.find("\"ok\":true") != std::string::npos ? ms : -1;
  }
  // How many of `n` commands were answered; their median time is printed, not checked (a loaded
  // machine makes any figure slow by chance).
  int commands_answered(int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(timed_command());
    std::sort(v.begin(), v.end());
    std::printf("%d commands: median %.1f ms\n", n, v[v.size() / 2]);
    return static_cast<int>(std::count_if(v.begin(), v.end(), [](double ms) { return ms >= 0; }));
  }

  test::TempDir home;
  test::Served served;
};

std::string chunked(size_t total, size_t chunk) {
  // {"message":"x"  then blanks  then }: valid JSON of any size.
  std::string piece(chunk, ' ');
  char size[32];
  // Chunk sizes are written in hexadecimal, as HTTP demands: a chunk of 1 MiB gets the line
  // "100000".
  std::snprintf(size, sizeof size, "%zx\r\n", chunk);
  std::string out;
  std::string first = "{\"message\":\"x\"";
  char first_size[32];
  std::snprintf(first_size, sizeof first_size, "%zx\r\n", first.size());
  out += first_size + first + "\r\n";
  // total is rounded up to whole chunks: 65 MiB in pieces of 1 MiB gives 65 of them, while a total
  // of 1 would still send one full piece. The opening and the closing brace come on top.
  for (size_t sent = 0; sent < total; sent += chunk) out += size + piece + "\r\n";
  // The closing brace is a chunk of one byte. The chunk of size 0 and the empty line after it end
  // the body.
  out += "1\r\n}\r\n0\r\n\r\n";
  return out;
}

TEST_F(Hardening, RefusesBodiesPastTheLimitAndMalformedRequests) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* what;
    std::string request;
    int status;
    const char* error;  // a part of the error text, or nullptr
  } cases[] = {
      {"chunked body of 65 MiB", head("POST", "/invoke/frontend_log",
                                      "Transfer-Encoding: chunked\r\n") + chunked(65u << 20, 1u << 20),
       413, "too large"},
      {"declared body of 100 MB", head("POST", "/invoke/frontend_log", "Content-Length: 100000000\r\n"),
       413, "too large"},
      {"JSON nested 100,000 deep",
       head("POST", "/invoke/frontend_log", "Content-Length: " + std::to_string(deep.size()) + "\r\n") +
           deep,
       400, "nests deeper than 64 levels"},
      {"length and chunked at once",
       head("POST", "/invoke/frontend_log", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") +
           "0\r\n\r\n",
       400, "both"},
      {"unknown transfer encoding",
       head("POST", "/invoke/frontend_log", "Transfer-Encoding: gzip\r\n"), 501, "chunked"},
      {"malformed chunk size",
       head("POST", "/invoke/frontend_log", "Transfer-Encoding: chunked\r\n") + "zz\r\n", 400, "chunk"},
      {"head of 100 KiB", head("GET", "/", "X-Filler: " + std::string(100 << 10, 'a') + "\r\n"), 431,
       nullptr},
      {"our Host, then a foreign one",
       head("POST", "/invoke/take_start_view", "Host: evil.example\r\nContent-Length: 2\r\n") + "{}",
       400, "more than one Host header"},
      {"our Origin, then a foreign one",
       head("POST", "/invoke/take_start_view",
            "Origin: http://127.0.0.1:" + std::to_string(served.port) +
                "\r\nOrigin: http://evil.example\r\nContent-Length: 2\r\n") +
           "{}",
       400, "more than one Origin header"},
      {"small chunked body goes through",
       head("POST", "/invoke/take_start_view", "Transfer-Encoding: chunked\r\n") + "1\r\n{\r\n1\r\n}\r\n0\r\n\r\n",
       200, nullptr},
  };
  for (const auto& c : cases) {
    auto r = test::raw_exchange(served.port, c.request);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.head;
    if (c.error) {
      EXPECT_NE(r.body.find(c.error), std::string::npos) << c.what << ": " << r.body;
    }
  }
  // Still answering, and nothing above was kept.
  EXPECT_EQ(commands_answered(5), 5);
  if (test::kMemoryFiguresHold) {
    EXPECT_LT(test::rss_kib(served.child.pid()), 150 * 1024);
  }
}

// A JSON object of `members` members, each a text of `value_bytes` bytes.
std::string many_members(size_t members, size_t value_bytes) {
  std::string value = "\"" + std::string(value_bytes, 'v') + "\"";
  std::string out = "{";
  for (size_t i = 0; i < members; ++i) {
    if (i) out += ',';
    out += "\"m" + std::to_string(i) + "\":" + value;
  }
  return out + "}";
}

// Reads one reply with a Content-Length from a blocking socket.
test::RawReply read_reply(int fd) {
  test::RawReply r;
  std::string in;
  char buf[65536];
  size_t want = std::string::npos;
  while (want == std::string::npos || in.size() < want) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos && want == std::string::npos) {
      size_t cl = in.find("Content-Length: ");
      want = end + 4 + (cl < end ? std::stoul(in.substr(cl + 16)) : 0);
    }
  }
  if (in.starts_with("HTTP/1.") && in.size() > 12) r.status = std::stoi(in.substr(9, 3));
  if (size_t end = in.find("\r\n\r\n"); end != std::string::npos) {
    r.head = in.substr(0, end);
    r.body = in.substr(end + 4);
  }
  return r;
}

// Bytes written to the socket that its peer has not yet received.
int unsent_bytes(int fd) {
  int n = 0;
#ifdef __APPLE__
  socklen_t len = sizeof n;
  if (::getsockopt(fd, SOL_SOCKET, SO_NWRITE, &n, &len) != 0) return 0;
#else
  if (::ioctl(fd, SIOCOUTQ, &n) != 0) return 0;
#endif
  return n;
}

TEST_F(Hardening, AHugeArgumentObjectHoldsNoOtherCommand) {
  auto post = [&](const std::string& command, const std::string& body) {
    return head("POST", "/invoke/" + command,
                "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
  };
  auto ui_command = [&] { return test::raw_exchange(served.port, post("stop_game", "{}")); };
  // 200,000 members: refused once the parse passes the member bound. All but its last byte goes
  // first and is taken in by the server (a command answered after that has seen it read), so
  // the last byte starts the decoding at once.
  const std::string big = post("stop_game", many_members(200'000, 0));
  int fd = test::connect_loopback(served.port);
  ASSERT_GE(fd, 0);
  for (size_t at = 0; at + 1 < big.size();) {
    ssize_t n = platform::send_nosignal(fd, big.data() + at, big.size() - 1 - at);
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
  while (unsent_bytes(fd) > 0) std::this_thread::yield();
  ASSERT_EQ(ui_command().status, 200);
  ASSERT_EQ(platform::send_nosignal(fd, &big.back(), 1), 1);
  // UI-thread commands one after another until the huge one is answered. Were it decoded on the
  // server's one network thread, none would be answered before it.
  int answered_meanwhile = 0;
  for (int i = 0; i < 100000; ++i) {
    auto meanwhile = ui_command();
    ASSERT_EQ(meanwhile.status, 200) << meanwhile.head;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0) break;
    ++answered_meanwhile;
  }
  EXPECT_GE(answered_meanwhile, 2) << "the huge body held the other commands";
  auto refused = read_reply(fd);
  ::close(fd);
  EXPECT_EQ(refused.status, 400);
  auto answer = json::parse(refused.body, nullptr, false);
  EXPECT_EQ(answer["code"], "bad-arguments") << refused.body;
  EXPECT_EQ(answer["error"],
            "invalid arguments for command stop_game: the arguments hold more than 100000 values");

  // A million members is refused the same way; one text of 60 MiB is only a large body.
  auto million = test::raw_exchange(served.port, post("take_start_view", many_members(1'000'000, 0)));
  EXPECT_EQ(million.status, 400);
  EXPECT_NE(million.body.find("more than 100000 values"), std::string::npos) << million.body;
  auto one_text = test::raw_exchange(
      served.port, post("take_start_view", "{\"x\":\"" + std::string(60u << 20, 's') + "\"}"));
  EXPECT_EQ(one_text.status, 200) << one_text.body.substr(0, 200);
  EXPECT_EQ(one_text.body, R"({"ok":true,"value":null})");
}

TEST_F(Hardening, SlowAndSilentClientsDoNotStopOthers) {
  std::vector<int> half_heads, half_bodies, streams;
  for (int i = 0; i < 40; ++i) {
    int fd = test::connect_loopback(served.port);
    ASSERT_GE(fd, 0);
    std::string part = "GET / HTTP/1.1\r\nHost: 127.0.0.1";
    ASSERT_GT(platform::send_nosignal(fd, part.data(), part.size()), 0);
    half_heads.push_back(fd);
  }
  for (int i = 0; i < 20; ++i) {
    int fd = test::connect_loopback(served.port);
    std::string part = head("POST", "/invoke/frontend_log", "Content-Length: 1000\r\n") + "{\"mess";
    ASSERT_GT(platform::send_nosignal(fd, part.data(), part.size()), 0);
    half_bodies.push_back(fd);
  }
  for (int i = 0; i < 24; ++i) {
    int fd = test::connect_loopback(served.port);
    std::string req = head("GET", "/events", "");
    ASSERT_GT(platform::send_nosignal(fd, req.data(), req.size()), 0);
    streams.push_back(fd);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(commands_answered(9), 9);

  // A head that is never finished is closed after its deadline (10 s).
  EXPECT_TRUE(test::closed_by_peer(half_heads.front(), 13s));
  for (int fd : half_heads) EXPECT_TRUE(test::closed_by_peer(fd, 1s));
  EXPECT_FALSE(test::closed_by_peer(streams.front(), 10ms)) << "event streams stay open";
  for (auto* v : {&half_heads, &half_bodies, &streams})
    for (int fd : *v) ::close(fd);
}

TEST_F(Hardening, AThousandClientsAtOnceAreAllAnswered) {
  constexpr int n = 1000;
  std::string req = head("POST", "/invoke/take_start_view", "Content-Length: 2\r\n") + "{}";
  std::vector<pollfd> fds;
  for (int i = 0; i < n; ++i) {
    int fd = platform::open_socket(AF_INET, SOCK_STREAM, true);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(served.port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fds.push_back({fd, POLLOUT, 0});
  }
  std::vector<int> state(n, 0);  // 0 connecting, 1 sent, 2 answered, -1 failed
  std::vector<std::string> got(n);
  auto deadline = Clock::now() + 30s;
  // Counts the connections without a result. Each one is subtracted once, when its state becomes 2
  // or -1, and such a connection is skipped from then on.
  int open = n;
  while (open > 0 && Clock::now() < deadline) {
    // The timeout of 100 ms brings the loop back to its deadline check even when no socket stirs.
    // Without a ready socket there is nothing in revents to look at.
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (int i = 0; i < n; ++i) {
      auto& p = fds[i];
      if (state[i] < 0 || state[i] == 2 || !p.revents) continue;
      if (state[i] == 0 && (p.revents & POLLOUT)) {
        // The request is small enough to go out in one piece, so a partial send counts as a
        // failure and no rest has to be remembered.
        if (platform::send_nosignal(p.fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
          state[i] = -1, --open;
          continue;
        }
        state[i] = 1;
        // A connected socket is writable nearly all the time, so leaving POLLOUT set would wake
        // poll at once on every turn.
        p.events = POLLIN;
      } else if (state[i] == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        ssize_t k = ::recv(p.fd, buf, sizeof buf, 0);
        // End of stream or an error before the full answer was seen: the client was not served.
        if (k <= 0) {
          state[i] = -1, --open;
          continue;
        }
        got[i].append(buf, static_cast<size_t>(k));
        // Searches everything received so far, as an answer may arrive in pieces. It counts as
        // soon as the body is complete, without waiting for the launcher to close the connection.
        if (got[i].find("{\"ok\":true,\"value\":null}") != std::string::npos) state[i] = 2, --open;
      } else if (p.revents & (POLLHUP | POLLERR)) {
        state[i] = -1, --open;
      }
    }
  }
  // Connections still in state 0 or 1 at the deadline fail this check too, but the message counts
  // just those in state -1.
  EXPECT_EQ(std::count(state.begin(), state.end(), 2), n)
      << std::count(state.begin(), state.end(), -1) << " connections failed";
  for (auto& p : fds) ::close(p.fd);
}

TEST(HardeningStart, ASecondLauncherCannotTakeABusyPort) {
  test::TempDir home;
  auto first = test::serve_launcher(home.path(), {"--serve"});
  ASSERT_TRUE(first);
  // The second launcher gets a home of its own, so the port is what the two compete for, not
  // settings or other files.
  auto second = test::run_launcher(home.path() / "other",
                                   {"--serve=127.0.0.1:" + std::to_string(first->port)});
  EXPECT_EQ(second.code, 1);
  EXPECT_NE(second.err.find("127.0.0.1:" + std::to_string(first->port) + " is already in use"),
            std::string::npos)
      << second.err;
  // The launcher must not announce that it serves before it really holds the port, since a program
  // reading that line would then talk to the other launcher.
  EXPECT_EQ(second.err.find("[launcher] serving"), std::string::npos) << second.err;
  platform::kill_tree(first->child.pid(), false);
  (void)first->child.wait();
}

// A build flooding the event stream while one reader never reads, 500 connections sit idle and a
// client sends a 100 MB body: the others are still answered at once and memory stays bounded.
TEST(HardeningLoad, FloodIdleConnectionsAndHugeBodyAtOnce) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  auto port = test::lay_out_standin_port(home / "work/port", {.venv = true, .eboot_elf = true});
  ASSERT_TRUE(port) << port.error();
  settings::Settings s;
  s.portDir = port->string();
  ASSERT_TRUE(settings::write_settings(host, s));
  test::ServedSession app(host, {{"TOR_STANDIN_COUNTERS", "100000"}});
  ASSERT_TRUE(app.ready());
  int pid = app.pid();
  long idle = test::rss_kib(pid);

  // The reader that never reads, with the smallest receive buffer the kernel allows.
  std::string events_req = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
                           "\r\nX-Launcher-Token: " + app.token() + "\r\n\r\n";
  int stuck = test::connect_loopback(app.port(), 4096);
  platform::send_nosignal(stuck, events_req.data(), events_req.size());

  std::vector<int> idle_conns;
  for (int i = 0; i < 500; ++i) idle_conns.push_back(test::connect_loopback(app.port()));

  ASSERT_EQ(app.call("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}})["ok"], true);
  std::thread huge([&] {
    std::string req = "POST /invoke/frontend_log HTTP/1.1\r\nHost: 127.0.0.1:" +
                      std::to_string(app.port()) + "\r\nX-Launcher-Token: " + app.token() +
                      "\r\nContent-Length: 100000000\r\n\r\n" + std::string(100000000, ' ');
    auto r = test::raw_exchange(app.port(), req);
    EXPECT_EQ(r.status, 413);
  });
  std::vector<double> times;
  auto t_end = Clock::now() + 3s;
  while (Clock::now() < t_end) {
    auto t0 = Clock::now();
    json r = app.call("take_start_view");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    times.push_back(r.is_object() && r["ok"] == true ? ms : 1e9);
    std::this_thread::sleep_for(20ms);
  }
  huge.join();
  auto code = app.events().wait_for("rebuild-exit", 120s);
  EXPECT_EQ(code, json(0));
  std::sort(times.begin(), times.end());
  // Every command during the flood was answered; their median is told, not checked.
  EXPECT_LT(times.back(), 1e9) << "a command failed during the flood";
  std::printf("%zu commands during the flood: median %.1f ms\n", times.size(), times[times.size() / 2]);
  long peak = test::peak_rss_kib(pid);
  // The launcher may hold a bounded queue per
  // reader and one refused body's buffer, nothing that grows with the flood.
  if (test::kMemoryFiguresHold) {
    EXPECT_LT(peak - idle, 64 * 1024) << "idle " << idle << " KiB, peak " << peak << " KiB";
  }
  for (int fd : idle_conns) ::close(fd);
  ::close(stuck);
}

}  // namespace
}  // namespace tor
