#pragma once
// The launcher's browser shell as the page meets it: the real executable started with --serve in a
// sandbox HOME (the stand-ins first on PATH), commands over HTTP and every server-sent event
// recorded from the start.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "platform/host.hpp"
#include "support/event_recorder.hpp"
#include "support/launcher_process.hpp"

namespace httplib {
class Client;
}

namespace tor::test {

class ServedSession {
 public:
  // `host` is a stand-in host (standin_host); its HOME, PATH, stand-in state and volumes root are
  // passed on, then `env` on top.
  explicit ServedSession(const platform::Host& host, std::map<std::string, std::string> env = {},
                         std::vector<std::string> args = {"--serve"});
  ~ServedSession();
  ServedSession(const ServedSession&) = delete;
  ServedSession& operator=(const ServedSession&) = delete;

  // Serving, with the event stream connected.
  bool ready() const { return ready_; }
  // The reply envelope of a command: {"ok":true,"value":...} or {"ok":false,"error":...};
  // null when the request itself failed.
  json call(const std::string& command, const json& args = json::object());
  // Only the value of a successful command (fails the test otherwise).
  json value(const std::string& command, const json& args = json::object());
  EventRecorder& events() { return events_; }
  // The launcher's process id (it leads its own process group).
  pid_t pid() const { return served_ ? served_->child.pid() : -1; }
  int port() const { return served_ ? served_->port : 0; }
  const std::string& token() const { return served_->token; }
  // Stops the launcher the way a closing window would (SIGTERM) and returns its exit code.
  int stop();

 private:
  std::optional<Served> served_;
  std::unique_ptr<httplib::Client> client_;
  EventRecorder events_;
  std::thread listener_;
  std::atomic<bool> connected_{false};
  bool ready_ = false;
};

}  // namespace tor::test
