/*
 * Serves the launcher's page, its files and its commands over HTTP, and pushes events to the page.
 * bind() fixes the address, token and port that later requests are checked against, so it comes
 * before serve(). Requests enter through handle(), which checks Host and Origin first, then the
 * token where one is needed, and only then picks a command, an event stream, a file or an asset.
 * Events go the other way: emit_numbered() formats one chunk and pushes it to the open streams in
 * subs_, which subs_m_ guards. quit() sets stopping_, closes those streams and stops the server,
 * which lets serve() return the exit code.
 */
#include "shell/http_shell.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/json.hpp"
#include "common/text.hpp"
#include "shell/assets.hpp"
#include "shell/window_bridge.hpp"

namespace tor::shell {

namespace {

// The replace handler turns invalid UTF-8, such as raw program output, into replacement characters
// where the default would throw. The indent of -1 keeps the text on one line, which the single
// "data:" field in emit_numbered() relies on.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Differences are gathered with OR and tested once at the end, so the time taken does not tell how
// many leading characters matched. Only a wrong length returns early, and the length of a token is
// no secret.
bool equal_constant_time(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void answer(const HttpServer::Responder& res, int status, const json& body) {
  HttpResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  r.body = dump(body);
  res.send(std::move(r));
}

// Whether the Accept-Encoding header takes gzip (a q of 0 refuses it).
bool accepts_gzip(const std::string& header) {
  // The first item that starts with gzip or * decides. For "br, gzip;q=0.5", "br" is skipped, the
  // second item loses its leading space, and 0.5 is above 0, so the answer is true. "gzip;q=0, *"
  // is refused at its first item, and an empty header gives false.
  size_t at = 0;
  while (at < header.size()) {
    size_t comma = header.find(',', at);
    std::string item = header.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    at = comma == std::string::npos ? header.size() : comma + 1;
    size_t b = item.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    item = item.substr(b);
    if (!item.starts_with("gzip") && !item.starts_with("*")) continue;
    size_t q = item.find("q=");
    if (q != std::string::npos && std::strtod(item.c_str() + q + 2, nullptr) <= 0) return false;
    return true;
  }
  return false;
}

// Whether an If-None-Match header names the tag (or is "*").
bool matches_tag(const std::string& header, std::string_view tag) {
  // "W/" before the tag asks for a weak comparison, which is all a reload needs.
  return header == "*" || (!tag.empty() && header.find(tag) != std::string::npos);
}

void serve_asset(const HttpRequest& req, const HttpServer::Responder& res) {
  HttpResponse r;
  const Asset* a = find_asset(req.path);
  bool allowed_path = req.path.find_first_not_of(
                          "/ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
                          std::string::npos &&
                      req.path.rfind('/') == 0;
  // An unknown name and a path with other characters get the same 404.
  if (!a || !allowed_path) {
    r.status = 404;
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = "not found";
    res.send(std::move(r));
    return;
  }
  std::string type(a->mime);
  // "text/css" becomes "text/css; charset=utf-8", while "image/png" stays as it is.
  if (type.starts_with("text/")) type += "; charset=utf-8";
  r.head_only = req.method == "HEAD";
  bool document = a->name == "index.html";
  r.headers = {{"Content-Type", type}};
  if (document) {
    // The page's address carries the token: it is never stored, never sent on as a referrer,
    // and the page may run only its own script, talk only to this server and never be framed.
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("Content-Security-Policy", std::string(kPageSecurityPolicy));
    r.headers.emplace_back("X-Frame-Options", "DENY");
  } else {
    // Every load asks again, and a file it already has costs a 304 with no body.
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.headers.emplace_back("ETag", std::string(a->etag));
  }
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // One address has two possible bodies here, so a cache must key on Accept-Encoding. It is set
  // before the 304 branch so that both kinds of answer carry it.
  if (!a->gzip.empty()) r.headers.emplace_back("Vary", "Accept-Encoding");
  // The document is left out because it is sent with no-store and without a tag, so it goes out
  // whole each time.
  if (!document && matches_tag(req.header("if-none-match"), a->etag)) {
    r.status = 304;
    res.send(std::move(r));
    return;
  }
  if (!a->gzip.empty() && accepts_gzip(req.header("accept-encoding"))) {
    r.headers.emplace_back("Content-Encoding", "gzip");
    r.body = std::string(a->gzip);
  } else {
    r.body = std::string(a->bytes);
  }
  res.send(std::move(r));
}

// A file the page loads by address: kept by the browser (its address changes with it), and a
// check with its tag costs a 304.
void serve_file(CommandHandler* commands, const HttpRequest& req,
                const HttpServer::Responder& res) {
  // With no commands set, a file address is answered like an unknown one.
  auto f = commands ? commands->file(req.path) : std::nullopt;
  if (!f) {
    answer(res, 404, answer_failed(err("not found")));
    return;
  }
  HttpResponse r;
  r.head_only = req.method == "HEAD";
  r.headers = {{"Content-Type", f->mime},
               {"Cache-Control", "private, max-age=31536000, immutable"},
               {"ETag", f->etag},
               {"X-Content-Type-Options", "nosniff"}};
  if (matches_tag(req.header("if-none-match"), f->etag)) {
    r.status = 304;
  } else {
    r.body = std::move(f->bytes);
  }
  res.send(std::move(r));
}

}  // namespace

bool is_loopback_address(const std::string& a) {
  if (a == "localhost") return true;
  in_addr v4;
  if (inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, a.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string random_token() {
  unsigned char bytes[32] = {};
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  size_t got = 0;
  if (fd >= 0) {
    // A read may return fewer bytes than asked for, so the loop continues from where the last one
    // ended.
    while (got < sizeof bytes) {
      ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  if (got < sizeof bytes) std::abort();  // never serve with a guessable token
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first, and always two digits: 0xa7 gives "a7" and 0x05 gives "05", so the length
    // stays at 64.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

HttpShellOptions shell_options_from(const platform::Host& host) {
  HttpShellOptions o;
  if (auto v = host.var("TOR_EVENTS_KEEPALIVE_MS")) {
    std::string_view t = trim(*v);
    long ms = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), ms);
    // The whole trimmed text must be a number: "250" is taken, while "250ms" stops short of the
    // end and "5" is below the minimum. A refused value leaves the default in place.
    if (ec == std::errc() && end == t.data() + t.size() && ms >= 10)
      o.keep_alive = std::chrono::milliseconds(ms);
  }
  if (auto v = host.var("TOR_TEST_CUT_STREAMS_ON")) {
    std::string_view rest = *v;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view name = trim(rest.substr(0, comma));
      // Empty names are skipped, so "a,,b" gives a and b.
      if (!name.empty()) o.cut_streams_on.emplace_back(name);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return o;
}

HttpShell::HttpShell(HttpShellOptions options)
    : server_(std::make_unique<HttpServer>(HttpLimits{.keep_alive = options.keep_alive})),
      cut_streams_on_(std::move(options.cut_streams_on)) {}

HttpShell::~HttpShell() {
  // Does nothing when quit() has already run. Otherwise it closes the streams and stops the server
  // before the members are destroyed, since the server's handler holds a pointer to this object.
  quit(exit_code_.load());
  ui_.stop();
}

std::string HttpShell::url() const {
  std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
  return "http://" + host + ":" + std::to_string(port_) + "/?token=" + token_;
}

Result<void> HttpShell::bind(const std::string& address, int port) {
  // Stored as a number, which host_allowed() compares with; it accepts the name "localhost" for
  // this address too.
  address_ = address == "localhost" ? "127.0.0.1" : address;
  if (!is_loopback_address(address_))
    return err("--serve: " + address + " is not a loopback address");
  token_ = random_token();
  auto bound = server_->listen(address_, port);
  if (!bound) return err("--serve: " + bound.error());
  // The port really bound, which differs from the argument when that was 0. url() and
  // host_allowed() both need the real one.
  port_ = *bound;
  server_->set_handler(
      [this](HttpRequest& req, const HttpServer::Responder& res) { handle(req, res); });
  return {};
}

bool HttpShell::host_allowed(const std::string& host) const {
  std::string p = ":" + std::to_string(port_);
  if (address_.find(':') != std::string::npos) return host == "[" + address_ + "]" + p;
  return host == address_ + p || (address_ == "127.0.0.1" && host == "localhost" + p);
}

bool HttpShell::origin_allowed(const std::string& origin) const {
  const std::string scheme = "http://";
  // Dropping the scheme leaves the form a Host header has. An origin of "null" or one with https
  // fails on the prefix.
  return origin.starts_with(scheme) && host_allowed(origin.substr(scheme.size()));
}

void HttpShell::handle(HttpRequest& req, const HttpServer::Responder& res) {
  bool foreign = !host_allowed(req.header("host")) ||
                 (req.has("origin") && !origin_allowed(req.header("origin")));
  if (foreign) {
    answer(res, 403, answer_failed(err("forbidden: foreign host or origin")));
    return;
  }
  bool invoke_path = req.path.starts_with("/invoke/");
  bool file_path = req.path.starts_with(kFilesPath);
  // The page and its assets are outside this check, because a browser fetches scripts and style
  // sheets without the token.
  if (invoke_path || file_path || req.path == "/events") {
    // The header wins whenever it is present, even if empty. The query parameter serves requests
    // that cannot set headers, such as a browser's EventSource.
    std::string given = req.has("x-launcher-token") ? req.header("x-launcher-token")
                                                    : req.param("token");
    if (!equal_constant_time(given, token_)) {
      answer(res, 401, answer_failed(err("unauthorized: missing or wrong token")));
      return;
    }
  }
  if (invoke_path && req.method == "POST") {
    std::string command = req.path.substr(8);
    bool named = !command.empty() &&
                 command.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789_") == std::string::npos;
    // A bad name, such as "a/b" from /invoke/a/b, falls out of this chain to the 404 at the end.
    if (named) return invoke(command, std::move(req.body), res);
  } else if (req.path == "/events" && req.method == "GET") {
    return open_stream(res);
  } else if (file_path && (req.method == "GET" || req.method == "HEAD")) {
    return serve_file(commands_, req, res);
  } else if (req.method == "GET" || req.method == "HEAD") {
    return serve_asset(req, res);
  }
  answer(res, 404, answer_failed(err("not found")));
}

void HttpShell::invoke(const std::string& command, std::string body,
                       const HttpServer::Responder& res) {
  if (!commands_ || stopping_) {
    answer(res, 503, answer_failed(err(Code::shutting_down, "the launcher is shutting down")));
    return;
  }
  // Decoded by the commands, away from this thread for a large body; answered from whichever
  // thread ran the command. The connection waits without a thread.
  commands_->invoke_text(command, std::move(body), [res](Result<json> r) {
    // Arguments the command cannot take (a body that is not JSON, past the bounds, or missing
    // a member) make a bad request; every other answer, failures included, is a 200.
    int status = !r && r.failure().code == Code::bad_arguments ? 400 : 200;
    // The status is worked out first because r is moved from here.
    answer(res, status, answer_of(std::move(r)));
  });
}

void HttpShell::open_stream(const HttpServer::Responder& res) {
  auto stream = res.stream({{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}},
                           ": connected\n\n");
  std::lock_guard<std::mutex> lk(subs_m_);
  // Tested under the lock: quit() sets stopping_ before it takes the same lock, so a new stream
  // either sees the flag here or is in subs_ when quit() closes them. Testing before the lock
  // could leave a stream open.
  if (stopping_) {
    stream->close();
    return;
  }
  subs_.push_back(std::move(stream));
}

int HttpShell::serve() {
  // A quit() that came before serve() must not start the loop.
  if (!stopping_) server_->run();
  return exit_code_.load();
}

void HttpShell::emit(std::string_view name, const json& payload) {
  emit_numbered(name, payload, {});
}

void HttpShell::emit_numbered(std::string_view name, const json& payload, std::string_view id) {
  // The stream's own id field carries an event's place in its numbered stream.
  std::string chunk = "event: " + std::string(name) + "\n";
  if (!id.empty()) chunk += "id: " + std::string(id) + "\n";
  // The empty line ends the event. A "game-exit" with payload 0 and no id is sent as "event:
  // game-exit", "data: 0" and an empty line.
  chunk += "data: " + dump(payload) + "\n\n";
  // Output lines may be left out for a reader that falls behind (it is told how many); exits and
  // other state changes never are.
  bool droppable = name.ends_with("-line");
  // Held through the pushes, so concurrent emits reach every stream in the same order.
  std::lock_guard<std::mutex> lk(subs_m_);
  if (std::find(cut_streams_on_.begin(), cut_streams_on_.end(), name) != cut_streams_on_.end()) {
    // Closed streams go first, so the count printed below covers only live ones and nothing is
    // printed when none are left.
    std::erase_if(subs_, [](const std::shared_ptr<EventStream>& s) { return s->closed(); });
    if (subs_.empty()) return;
    for (auto& sub : subs_) sub->end();
    std::fprintf(stderr, "[launcher] %zu event stream(s) cut at %.*s\n", subs_.size(),
                 static_cast<int>(name.size()), name.data());
    subs_.clear();
    return;
  }
  std::erase_if(subs_, [](const std::shared_ptr<EventStream>& s) { return s->closed(); });
  for (auto& sub : subs_) sub->push(name, chunk, droppable);
}

void HttpShell::quit(int code) {
  // Only the first call acts, so its exit code stands and later calls change nothing.
  if (stopping_.exchange(true)) return;
  exit_code_ = code;
  {
    std::lock_guard<std::mutex> lk(subs_m_);
    for (auto& sub : subs_) sub->close();
    subs_.clear();
  }
  server_->stop();
}

}  // namespace tor::shell
