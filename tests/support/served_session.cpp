/*
 * Runs the launcher as a child and talks to it over HTTP on two threads: the caller's posts
 * commands, while a listener holds one long request open and records the events it streams.
 * Construction starts the launcher, then the listener, and waits for the stream. Stopping ends the
 * launcher first, because the listener can be joined only once its stream has ended.
 */
#include "support/served_session.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

namespace tor::test {

namespace {

// Splits the stream into "event: NAME\n[id: ID\n]data: JSON" blocks; comments (": ...") only
// mark progress.
class SseParser {
 public:
  template <class F>
  void feed(std::string_view chunk, F&& on_event) {
    buf_.append(chunk);
    size_t end;
    // Takes whole blocks only; an unfinished tail waits in buf_. "event: a\nda" and then "ta:
    // 1\n\n" give one event, a with data 1.
    while ((end = buf_.find("\n\n")) != std::string::npos) {
      std::string block = buf_.substr(0, end);
      buf_.erase(0, end + 2);
      std::string name, id, data;
      size_t at = 0;
      while (at <= block.size()) {
        size_t nl = block.find('\n', at);
        if (nl == std::string::npos) nl = block.size();
        std::string_view line(block.data() + at, nl - at);
        if (line.starts_with("event: ")) name = line.substr(7);
        if (line.starts_with("id: ")) id = line.substr(4);
        if (line.starts_with("data: ")) data = line.substr(6);
        at = nl + 1;
      }
      on_event(name, id, data);
    }
  }

 private:
  std::string buf_;
};

}  // namespace

ServedSession::ServedSession(const platform::Host& host, std::map<std::string, std::string> env,
                             std::vector<std::string> args) {
  // The launcher inherits this process's environment, so what differs in host is handed over here.
  std::map<std::string, std::string> all = {
      {"PATH", host.var("PATH").value_or("/usr/bin:/bin")},
      {"TOR_STANDIN_STATE", host.var("TOR_STANDIN_STATE").value_or("")},
      {"TOR_VOLUMES", host.volumes_root.string()}};
  for (auto& [k, v] : env) all[k] = v;
  served_ = serve_launcher(host.home(), args, all);
  if (!served_) return;
  client_ = std::make_unique<httplib::Client>("127.0.0.1", served_->port);
  client_->set_read_timeout(120, 0);
  int port = served_->port;
  std::string path = "/events?token=" + served_->token;
  listener_ = std::thread([this, port, path] {
    // A client of its own, because this request stays open while commands go out.
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(600, 0);
    SseParser parser;
    c.Get(path.c_str(), [&](const char* d, size_t n) {
      connected_ = true;
      parser.feed(std::string_view(d, n), [&](const std::string& name, const std::string& id,
                                              const std::string& data) {
        if (name.empty()) return;
        // Parsed without exceptions: malformed data is recorded as a discarded value instead of
        // throwing on this thread.
        if (id.empty())
          events_.emit(name, json::parse(data, nullptr, false));
        else
          events_.emit_numbered(name, json::parse(data, nullptr, false), id);
      });
      return true;
    });
    connected_ = true;  // also when it failed: nobody waits forever
  });
  // Up to 200 waits of 25 ms, about 5 s; ready_ keeps the result as it stood then.
  for (int i = 0; i < 200 && !connected_; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ready_ = connected_;
}

ServedSession::~ServedSession() { stop(); }

json ServedSession::call(const std::string& command, const json& args) {
  if (!client_) return nullptr;
  httplib::Headers auth = {{"X-Launcher-Token", served_->token}};
  auto r = client_->Post(("/invoke/" + command).c_str(), auth, args.dump(), "application/json");
  if (!r) return nullptr;
  return json::parse(r->body, nullptr, false);
}

json ServedSession::value(const std::string& command, const json& args) {
  json r = call(command, args);
  // The object test comes first because value() throws on a null reply.
  EXPECT_TRUE(r.is_object() && r.value("ok", false)) << command << ": " << r.dump();
  return r.is_object() && r.contains("value") ? r["value"] : json(nullptr);
}

int ServedSession::stop() {
  int code = -1;
  // served_ is emptied by the first stop, so the destructor's later call kills nothing.
  if (served_ && served_->child.pid() > 0) {
    platform::kill_tree(served_->child.pid(), false);
    if (auto st = served_->child.wait()) code = st->code_or_minus_one();
    served_.reset();
  }
  // The launcher's end closes the event stream, which ends the listener.
  if (listener_.joinable()) listener_.join();
  return code;
}

}  // namespace tor::test
