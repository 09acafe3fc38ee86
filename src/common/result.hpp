#pragma once
// Errors are values: every fallible operation returns a Result holding either its value or an
// Error. An Error carries a code from one closed set, its English text (for logs, the headless
// modes and callers that read text) and the details the page fills into its own translation of
// the code (a path, the system's reason). A caller that adds context to an error keeps its code.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tor {

// What went wrong, as far as the player's next step differs. The page decides by code and shows
// its own text for it; `failed` says nothing more than the text.
enum class Code {
  failed,            // nothing more specific: the text is the whole message
  bad_arguments,     // a command was called with missing or mistyped arguments
  unknown_command,   // no command has that name
  shutting_down,     // the launcher is closing and takes no new work
  game_running,      // refused while the game runs
  saves_busy,        // refused while a saves operation runs
  job_running,       // refused while an install, a rebuild, a source pull or a tools install runs
  no_disc,           // no disc copy is known
  not_our_disc,      // a PS3 disc, but not this game (details: path, id)
  not_a_disc,        // not a PS3 game disc, or an incomplete copy (details: path)
  image_missing,     // the disc image file is gone (details: path)
  mount_failed,      // the system could not attach the image (details: detail)
  steam_running,     // Steam must be closed first
  steam_missing,     // Steam is not installed, or nobody signed in to it
  needs_app,         // only the packaged application can do this
  online_id,         // online play needs a valid online ID
  online_build,      // online play needs its build
  online_update,     // online play needs the game's update
  online_install,    // online play needs the game's first start
  file,              // a file operation failed (details: path, reason)
  too_large,         // a file is larger than what is read there (details: path, limit)
  not_a_file,        // a special file or a folder where a file was expected (details: path)
  settings_too_large,  // the settings would not fit the file's limit (details: size, limit)
  bad_archive,       // a ZIP archive that cannot be read (details: path, reason)
  no_backup,         // no backup has that id (details: id)
  backup_damaged,    // a backup whose files do not match its record (details: id, reason)
  no_report,         // no debug report yet, or none with that id
  report_live,       // the debug session is still running
  tool_failed,       // an outside program failed (details: tool, detail)
  no_port,           // no port folder yet
  port_incomplete,   // the port folder lacks something it needs (details: item, path)
  no_icon,           // the disc's icon has not been read yet
  bad_input_map,     // a control binding that is not valid (details: detail)
  needs_clt,         // Apple's Command Line Tools must be installed first
  needs_rpcs3,       // RPCS3 is needed to decrypt the game's executable
  no_debug_session,  // a capture needs a game started in debug mode
  nothing_to_export,  // no save slot to put in an archive
  image_unreadable,  // the system does not recognise the file as a disc image (details: path, detail)
  not_in_backup,     // a restore of a slot the backup does not hold (details: slot, id)
  not_mounted,       // the disc is a folder, not an attached image (details: path)
  archive_limit,     // more files than a save archive holds (details: count, limit)
  name_clash,        // two file names an archive cannot keep apart (details: name)
  bad_vdf,           // Steam's shortcuts.vdf cannot be read (details: path, reason)
  nothing_to_pack,   // a report folder with nothing in it to archive (details: path)
  nothing_to_delete,  // a save slot that holds nothing (details: slot)
  not_clearable,     // a folder the launcher will not empty (details: path)
  sync_missing,      // no sync folder is chosen, or the chosen one is not there (details: path)
  automation_refused,  // macOS refused the launcher's Apple event to another app (details: app)
};

struct CodeName {
  Code code;
  std::string_view name;
};

// Every code with its name on the wire, in declaration order.
inline constexpr CodeName kCodeNames[] = {
    {Code::failed, "failed"},
    {Code::bad_arguments, "bad-arguments"},
    {Code::unknown_command, "unknown-command"},
    {Code::shutting_down, "shutting-down"},
    {Code::game_running, "game-running"},
    {Code::saves_busy, "saves-busy"},
    {Code::job_running, "job-running"},
    {Code::no_disc, "no-disc"},
    {Code::not_our_disc, "not-our-disc"},
    {Code::not_a_disc, "not-a-disc"},
    {Code::image_missing, "image-missing"},
    {Code::mount_failed, "mount-failed"},
    {Code::steam_running, "steam-running"},
    {Code::steam_missing, "steam-missing"},
    {Code::needs_app, "needs-app"},
    {Code::online_id, "online-id"},
    {Code::online_build, "online-build"},
    {Code::online_update, "online-update"},
    {Code::online_install, "online-install"},
    {Code::file, "file"},
    {Code::too_large, "too-large"},
    {Code::not_a_file, "not-a-file"},
    {Code::settings_too_large, "settings-too-large"},
    {Code::bad_archive, "bad-archive"},
    {Code::no_backup, "no-backup"},
    {Code::backup_damaged, "backup-damaged"},
    {Code::no_report, "no-report"},
    {Code::report_live, "report-live"},
    {Code::tool_failed, "tool-failed"},
    {Code::no_port, "no-port"},
    {Code::port_incomplete, "port-incomplete"},
    {Code::no_icon, "no-icon"},
    {Code::bad_input_map, "bad-input-map"},
    {Code::needs_clt, "needs-clt"},
    {Code::needs_rpcs3, "needs-rpcs3"},
    {Code::no_debug_session, "no-debug-session"},
    {Code::nothing_to_export, "nothing-to-export"},
    {Code::image_unreadable, "image-unreadable"},
    {Code::not_in_backup, "not-in-backup"},
    {Code::not_mounted, "not-mounted"},
    {Code::archive_limit, "archive-limit"},
    {Code::name_clash, "name-clash"},
    {Code::bad_vdf, "bad-vdf"},
    {Code::nothing_to_pack, "nothing-to-pack"},
    {Code::nothing_to_delete, "nothing-to-delete"},
    {Code::not_clearable, "not-clearable"},
    {Code::sync_missing, "sync-missing"},
    {Code::automation_refused, "automation-refused"},
};
static_assert(static_cast<size_t>(Code::automation_refused) + 1 == std::size(kCodeNames),
              "every code has its name");

constexpr std::string_view code_name(Code c) { return kCodeNames[static_cast<size_t>(c)].name; }

// Details an error's translation fills in: name and text, in the order given.
using Details = std::vector<std::pair<std::string, std::string>>;

struct Error {
  Code code = Code::failed;
  std::string text;
  Details details;
};

inline Error err(std::string text) { return Error{Code::failed, std::move(text), {}}; }
inline Error err(Code code, std::string text, Details details = {}) {
  return Error{code, std::move(text), std::move(details)};
}
// The same error with context written before its text; its code and details stay.
inline Error err_in(std::string_view context, Error e) {
  e.text.insert(0, context);
  return e;
}

// Reading the value of a failed result, or the error of a good one, is the launcher's own fault,
// never something a player should read: it stops the process with the error's text on standard
// error instead of throwing into whatever catches last.
[[noreturn]] inline void result_misread(const char* what, const std::string& text) {
  std::fprintf(stderr, "[launcher] %s: %s\n", what, text.c_str());
  std::abort();
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U&&, T> &&
                                               !std::is_same_v<std::decay_t<U>, Error> &&
                                               !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return *good(); }
  const T& value() const& { return *good(); }
  T&& value() && { return std::move(*good()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The error's English text.
  const std::string& error() const { return bad().text; }
  // The whole error, to pass on with its code.
  const Error& failure() const { return bad(); }
  Code code() const { return bad().code; }

 private:
  T* good() {
    if (auto* v = std::get_if<0>(&v_)) return v;
    result_misread("the value of a failed result was read", std::get_if<1>(&v_)->text);
  }
  const T* good() const { return const_cast<Result*>(this)->good(); }
  const Error& bad() const {
    if (auto* e = std::get_if<1>(&v_)) return *e;
    result_misread("the error of a good result was read", "");
  }

  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.text; }
  const Error& failure() const { return error_; }
  Code code() const { return error_.code; }

 private:
  Error error_;
  bool failed_ = false;
};


}  // namespace tor
