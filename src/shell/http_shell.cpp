#include "shell/http_shell.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <httplib.h>

#include "app/dispatch.hpp"
#include "common/json.hpp"
#include "shell/assets.hpp"

namespace tor::shell {

namespace {

constexpr auto kKeepAlive = std::chrono::seconds(15);

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

bool equal_constant_time(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(dump(body), "application/json");
}

}  // namespace

struct HttpShell::Subscriber {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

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
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

HttpShell::HttpShell() : server_(std::make_unique<httplib::Server>()) {}

HttpShell::~HttpShell() {
  quit(exit_code_.load());
  ui_.stop();
}

std::string HttpShell::url() const {
  std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
  return "http://" + host + ":" + std::to_string(port_) + "/?token=" + token_;
}

Status HttpShell::bind(const std::string& address, int port) {
  address_ = address == "localhost" ? "127.0.0.1" : address;
  if (!is_loopback_address(address_))
    return err("--serve: " + address + " is not a loopback address");
  token_ = random_token();
  install_routes();
  if (port == 0) {
    port_ = server_->bind_to_any_port(address_);
    if (port_ <= 0) return err("--serve: cannot listen on " + address_);
  } else {
    if (!server_->bind_to_port(address_.c_str(), port))
      return err("--serve: cannot listen on " + address_ + ":" + std::to_string(port));
    port_ = port;
  }
  return {};
}

bool HttpShell::host_allowed(const std::string& host) const {
  std::string p = ":" + std::to_string(port_);
  if (address_.find(':') != std::string::npos) return host == "[" + address_ + "]" + p;
  return host == address_ + p || (address_ == "127.0.0.1" && host == "localhost" + p);
}

bool HttpShell::origin_allowed(const std::string& origin) const {
  const std::string scheme = "http://";
  return origin.starts_with(scheme) && host_allowed(origin.substr(scheme.size()));
}

void HttpShell::install_routes() {
  auto& s = *server_;
  s.set_payload_max_length(64u << 20);
  s.new_task_queue = [] { return new httplib::ThreadPool(16); };

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    bool foreign = !host_allowed(req.get_header_value("Host")) ||
                   (req.has_header("Origin") && !origin_allowed(req.get_header_value("Origin")));
    if (foreign) {
      answer(res, 403, {{"ok", false}, {"error", "forbidden: foreign host or origin"}});
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.starts_with("/invoke/") || req.path == "/events") {
      std::string given = req.has_header("X-Launcher-Token") ? req.get_header_value("X-Launcher-Token")
                                                             : req.get_param_value("token");
      if (!equal_constant_time(given, token_)) {
        answer(res, 401, {{"ok", false}, {"error", "unauthorized: missing or wrong token"}});
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  s.Post(R"(/invoke/([A-Za-z0-9_]+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string command = req.matches[1];
    std::optional<json> args = req.body.empty() ? std::optional<json>(json::object())
                                                : parse_strict(req.body);
    if (!args) {
      answer(res, 400,
             {{"ok", false},
              {"error", "invalid arguments for command " + command +
                            ": the body is not valid JSON (or names a member twice)"}});
      return;
    }
    if (!dispatcher_ || stopping_) {
      answer(res, 503, {{"ok", false}, {"error", "the launcher is shutting down"}});
      return;
    }
    auto done = std::make_shared<std::promise<Result<json>>>();
    auto fut = done->get_future();
    dispatcher_->invoke(command, std::move(*args),
                        [done](Result<json> r) { done->set_value(std::move(r)); });
    Result<json> r = fut.get();
    if (r)
      answer(res, 200, {{"ok", true}, {"value", *r}});
    else
      answer(res, 200, {{"ok", false}, {"error", r.error()}});
  });

  s.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard<std::mutex> lk(subs_m_);
      subs_.push_back(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub, first = true](size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            const char* hello = ": connected\n\n";
            return sink.write(hello, std::strlen(hello));
          }
          std::deque<std::string> batch;
          {
            std::unique_lock<std::mutex> lk(sub->m);
            sub->cv.wait_for(lk, kKeepAlive, [&] { return sub->closed || !sub->queue.empty(); });
            if (sub->closed) return false;
            batch.swap(sub->queue);
          }
          if (batch.empty()) batch.push_back(": keep-alive\n\n");
          for (const auto& chunk : batch)
            if (!sink.write(chunk.data(), chunk.size())) return false;
          return true;
        },
        [this, sub](bool) {
          std::lock_guard<std::mutex> lk(subs_m_);
          subs_.remove(sub);
        });
  });

  // Last: the page's files (matched only after the routes above).
  s.Get(R"(/([A-Za-z0-9._-]*))", [](const httplib::Request& req, httplib::Response& res) {
    const Asset* a = find_asset(req.path);
    if (!a) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    std::string type(a->mime);
    if (type.starts_with("text/")) type += "; charset=utf-8";
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::string(a->bytes), type.c_str());
  });
}

int HttpShell::serve() {
  if (!stopping_) server_->listen_after_bind();
  return exit_code_.load();
}

void HttpShell::emit(std::string_view name, const json& payload) {
  std::string chunk = "event: " + std::string(name) + "\ndata: " + dump(payload) + "\n\n";
  std::lock_guard<std::mutex> lk(subs_m_);
  for (auto& sub : subs_) {
    {
      std::lock_guard<std::mutex> g(sub->m);
      sub->queue.push_back(chunk);
    }
    sub->cv.notify_one();
  }
}

void HttpShell::quit(int code) {
  if (stopping_.exchange(true)) return;
  exit_code_ = code;
  {
    std::lock_guard<std::mutex> lk(subs_m_);
    for (auto& sub : subs_) {
      {
        std::lock_guard<std::mutex> g(sub->m);
        sub->closed = true;
      }
      sub->cv.notify_all();
    }
  }
  server_->stop();
}

}  // namespace tor::shell
