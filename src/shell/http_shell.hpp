#pragma once
// The browser shell: the same page and commands over HTTP on a loopback address, for browsers
// and machines without a display. Every /invoke and /events request must carry the random token
// printed at start, and every request must name this server as its Host (and Origin, when sent):
// these commands change files and start programs, so no other local process or web page may
// drive them.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/host.hpp"
#include "shell/http_server.hpp"
#include "shell/shell.hpp"
#include "shell/ui_loop.hpp"

namespace tor::shell {

struct HttpShellOptions {
  // How often a quiet event stream gets a keep-alive comment.
  std::chrono::milliseconds keep_alive = HttpLimits{}.keep_alive;
  // For tests of the page's resync: the live event streams are cut at the server in place of
  // delivering an event of one of these names, as a network break at that moment would.
  std::vector<std::string> cut_streams_on;
};

// The options the environment sets, read once at start: TOR_EVENTS_KEEPALIVE_MS (a period in
// milliseconds, 10 or more) and TOR_TEST_CUT_STREAMS_ON (event names, comma-separated). Neither
// is set in a player's launcher.
HttpShellOptions shell_options_from(const platform::Host& host);

class HttpShell : public Shell {
 public:
  explicit HttpShell(HttpShellOptions options = {});
  ~HttpShell() override;

  // Binds the loopback address (port 0: any free port) and makes the token.
  Result<void> bind(const std::string& address, int port);
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string url() const;

  // The commands the page calls; set before serve().
  void set_commands(CommandHandler* commands) { commands_ = commands; }
  // Serves until quit(); returns the exit code given to quit.
  int serve();

  void emit(std::string_view name, const json& payload) override;
  void emit_numbered(std::string_view name, const json& payload, std::string_view id) override;
  bool serves_files() const override { return true; }
  void post_to_ui(std::function<void()> fn) override { ui_.post(std::move(fn)); }
  void run_on_ui_and_wait(std::function<void()> fn) override { ui_.run_and_wait(std::move(fn)); }
  bool on_ui_thread() const override { return ui_.on_loop(); }
  void quit(int code) override;

 private:
  void handle(HttpRequest& req, const HttpServer::Responder& res);
  void invoke(const std::string& command, std::string body, const HttpServer::Responder& res);
  void open_stream(const HttpServer::Responder& res);
  bool host_allowed(const std::string& host) const;
  bool origin_allowed(const std::string& origin) const;

  std::unique_ptr<HttpServer> server_;
  UiLoop ui_;
  CommandHandler* commands_ = nullptr;
  std::string address_;
  int port_ = 0;
  std::string token_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::string> cut_streams_on_;
  std::mutex subs_m_;
  std::vector<std::shared_ptr<EventStream>> subs_;
};

// What the page document may do: run its own script, load its own style sheet and font, show its
// own pictures and the disc's (data URLs), and talk to this server only; nothing may frame it.
inline constexpr std::string_view kPageSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// Whether a --serve address is a loopback one (127.0.0.0/8, ::1 or "localhost").
bool is_loopback_address(const std::string& address);
// 32 random bytes as 64 hex digits.
std::string random_token();

}  // namespace tor::shell
