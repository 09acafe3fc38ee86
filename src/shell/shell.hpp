#pragma once
// The window seam: what the back end needs from whichever shell shows the page, and what a shell
// needs of the back end. Shells know the launcher only through these two interfaces.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "events/sink.hpp"

namespace tor::shell {

// Runs the page's commands: each call is answered exactly once, on whichever thread ran it.
class CommandHandler {
 public:
  using Reply = std::function<void(Result<json>)>;
  virtual ~CommandHandler() = default;
  virtual void invoke(std::string_view command, json args, Reply reply) = 0;
  // The same with the arguments as the JSON text the page sent. A large text is decoded away from
  // the calling thread, so a shell's own thread never waits on another caller's arguments.
  virtual void invoke_text(std::string_view command, std::string args_json, Reply reply) = 0;

  // A file the page loads by address rather than through a command (a save slot's icon), by the
  // address's path, which starts with kFilesPath: its bytes, type and entity tag; nothing when
  // the path names none. Runs on the thread that serves the page, so it reads small files only.
  struct File {
    std::string bytes;
    std::string mime;
    std::string etag;  // quoted
  };
  virtual std::optional<File> file(std::string_view path) {
    (void)path;
    return std::nullopt;
  }
};

inline constexpr std::string_view kFilesPath = "/files/";

class Shell : public events::Sink {
 public:
  // Whether the shell serves the page's files by address (kFilesPath); without it the page is
  // given its pictures inline.
  virtual bool serves_files() const { return false; }
  // Runs fn on the UI thread later (the window's main loop, or the browser shell's loop thread).
  virtual void post_to_ui(std::function<void()> fn) = 0;
  // Runs fn on the UI thread and waits for it; runs it at once when already there.
  virtual void run_on_ui_and_wait(std::function<void()> fn) = 0;
  virtual bool on_ui_thread() const = 0;
  // Ends the event loop; the process then exits with the code.
  virtual void quit(int code) = 0;
  // The application's own picture (the Dock icon; the window's icon on Linux), called on the UI
  // thread: PNG bytes, or nothing for the launcher's own icon again. False when the bytes are not
  // a picture (nothing changes then). A shell without a window of its own has nothing to change.
  virtual bool set_app_icon(std::optional<std::string_view> png) {
    (void)png;
    return true;
  }

  // A system notification that a long job ended, in the player's language. Activating it brings
  // the window to the front and sends the page "notification-activated" with `view`. Called on
  // the UI thread; it never waits for the notification service. A notification that cannot be
  // shown (no service, permission refused) costs one line on standard error and nothing else.
  struct Notice {
    std::string title;
    std::string body;
    std::string view;
  };
  virtual void notify(const Notice& notice) {
    (void)notice;
    std::fputs("[launcher] notification not shown: this shell has no notification service\n",
               stderr);
  }
  // Asks the system for leave to show notifications (the first time a long job starts, never at
  // launch); where none is needed, nothing happens. Called on the UI thread.
  virtual void ask_to_notify() {}
  // The application tile's badge (the Dock's, "42%"); empty text clears it. Called on the UI
  // thread; a shell without such a tile has nothing to show.
  virtual void set_badge(std::string_view text) { (void)text; }
  // Whether a notification can reach the player, as far as this shell knows without asking:
  // "allowed", "refused", "unavailable" or "unknown" (not asked yet, or no way to tell). Any
  // thread. A shell that learns it sends "notifications-state" with the same word.
  virtual std::string notice_state() const { return "unknown"; }
};

}  // namespace tor::shell
