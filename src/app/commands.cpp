/*
 * Maps the command names a page sends to their handlers, and holds the smaller handlers itself. A
 * caller looks a name up with find_command, reads from the row where the handler has to run, and
 * gets back JSON or an error. The Context methods supply what handlers pass on to other modules:
 * callbacks that tie a game session and the application icon to the shared AppState and to the
 * shell. A shell may be absent, so the code that uses it checks the pointer first and has an
 * answer for that case.
 */
#include "app/commands.hpp"

#include <cstdio>
#include <string>

#include "app/cmd_chooser.hpp"
#include "app/cmd_controls.hpp"
#include "app/cmd_desktop.hpp"
#include "app/cmd_disc.hpp"
#include "app/cmd_game.hpp"
#include "app/cmd_utilities.hpp"
#include "app/cmd_install.hpp"
#include "app/cmd_online.hpp"
#include "app/cmd_playtime.hpp"
#include "app/cmd_prereqs.hpp"
#include "app/cmd_report.hpp"
#include "app/cmd_saves.hpp"
#include "app/cmd_session.hpp"
#include "app/cmd_setup.hpp"
#include "app/cmd_status.hpp"
#include "app/cmd_steam.hpp"
#include "app/cmd_updates.hpp"
#include "app/page_json.hpp"
#include "common/text.hpp"
#include "desktop/app_icon.hpp"
#include "game/launch.hpp"
#include "game/running.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "syscheck/syscheck.hpp"

namespace tor::app {

// The callbacks outlive this call, so they capture pointers to the state and the shell rather than
// `this`: the Context may be gone when they run, but the AppState and the Shell must still exist.
// The host is captured by value for the system check.
game::SessionContext Context::session() const {
  game::SessionContext s{host, &state.game, state.events, {}};
  // An install, a rebuild or a source update rewrites the game's files under a start.
  s.start_blocker = [this_state = &state]() -> std::optional<std::string> {
    // Looks at the job slot when the blocker is called, not when the session is made, so a job
    // that began in between still stops the start. A text means refused, with that text as the
    // reason; nullopt lets the start go ahead.
    if (this_state->setup.build_job.get()) return std::string(game::kStartDuringBuild);
    return std::nullopt;
  };
  // A debug session's report says what "Check my Mac" says.
  s.system_checks = [h = host, sh = shell] {
    return syscheck::rows_text(
        syscheck::system_check(h, {desktop::app_bundle(), sh ? sh->notice_state() : "unknown"}));
  };
  // A game started with --exit-with-game takes the launcher with it when it ends well.
  s.on_end = [this_state = &state, sh = shell](int code) {
    // The flag is read when the game ends. Exit code 0 with the flag set quits the launcher; a
    // game that ends with code 1 leaves it open, whatever the flag says.
    if (sh && code == 0 && this_state->exit_with_game.get()) sh->quit(0);
  };
  return s;
}

// False without a shell, which makes pictures_by_address fall back to data URLs.
bool Context::serves_files() const { return shell && shell->serves_files(); }

// Without a shell this is an empty function object, which sync_app_icon receives as it is. With
// one, the returned function may be called off the UI thread, since get_status runs on the
// blocking pool, so it posts the change to the UI thread. The posted closure owns the image bytes,
// because it may run after the call that handed them over has returned.
desktop::ShowIcon Context::show_icon() const {
  if (!shell) return {};
  return [sh = shell](std::optional<std::string> bytes) {
    sh->post_to_ui([sh, bytes = std::move(bytes)] {
      // No bytes means no picture of its own: the icon is reset, which is not a failure and logs
      // nothing.
      if (!bytes) {
        sh->set_app_icon(std::nullopt);
        return;
      }
      if (!sh->set_app_icon(std::string_view(*bytes)))
        std::fputs("[launcher] app icon: AppKit could not read the composed image\n", stderr);
    });
  };
}

namespace {

// A Settings argument: a JSON object whose members have the record's types.
settings::Settings settings_arg(const Args& args, std::string_view key) {
  auto parsed = settings::settings_from_json(args.value(key));
  // The dereference below needs a parsed value, so this relies on mistyped not returning.
  if (!parsed) args.mistyped(key, "a settings object", parsed.error());
  return std::move(*parsed);
}

Result<json> get_settings(Context& ctx, const Args&) {
  return settings::settings_to_json(settings::load_settings_file(ctx.host));
}

Result<json> save_settings(Context& ctx, const Args& args) {
  auto s = settings_arg(args, "settings");
  // The write comes before the icon sync, and a failed write returns here, so the icon is not
  // brought up to date for settings that were not stored.
  if (auto w = settings::write_settings(ctx.host, s); !w) return w.failure();
  // gameIcon or the disc may have changed.
  desktop::sync_app_icon(ctx.host, ctx.state.icon, ctx.show_icon());
  return json(nullptr);
}

Result<json> launch_preview(Context& ctx, const Args& args) {
  // Works from the settings in the request, not from the file, so the page can preview edits
  // before it saves them.
  auto line = game::launch_preview(ctx.host, settings_arg(args, "settings"));
  if (!line) return line.failure();
  return json(*line);
}

Result<json> find_port_dirs(Context& ctx, const Args&) {
  // Starts as an array so that finding nothing answers [] and not null.
  json out = json::array();
  for (const auto& b : settings::find_port_dirs_now(ctx.host)) out.push_back(to_json(b));
  return out;
}

Result<json> builds_at(Context&, const Args& args) {
  // Spaces around a typed or pasted path are dropped before the lookup.
  return to_json(settings::resolve_builds(trim_copy(args.text("path"))));
}

Result<json> take_play_request(Context& ctx, const Args&) {
  // The two known requests are logged as they are handed out; with none pending the page gets
  // null.
  auto request = ctx.state.pending_play.take();
  if (request == "play")
    std::fputs("[launcher] --play: starting the game once the window is ready\n", stderr);
  else if (request == "online")
    std::fputs("[launcher] --play-online: starting online once the window is ready\n", stderr);
  return or_null(request);
}

Result<json> take_start_view(Context& ctx, const Args&) {
  return or_null(ctx.state.pending_view.take());
}

Result<json> frontend_log(Context&, const Args& args) {
  std::string line = "[launcher window] " +
                     escape_controls(first_chars(lossy_utf8(args.text("message")), 2000)) + "\n";
  // The order of steps above matters. The text is made valid UTF-8 first, so the cut counts whole
  // characters and escape_controls can recognise two-byte controls. The cut comes before the
  // escaping, so the limit applies to the message and not to the line: 2000 line breaks become
  // 4000 characters. The closing line break is added last, or it would be escaped too.
  std::fputs(line.c_str(), stderr);
  return json(nullptr);
}

// A long job ended while the window was not in front (the page decides that, and reads the
// notifications setting itself).
Result<json> notify(Context& ctx, const Args& args) {
  shell::Shell::Notice n{args.text("title"), args.text("body"), args.text("view")};
  // Without a shell the notice is dropped with a line in the log, and the page still gets null,
  // not an error.
  if (ctx.shell)
    ctx.shell->notify(n);
  else
    std::fputs("[launcher] notification not shown: no window\n", stderr);
  return json(nullptr);
}

// "Check my Mac": the rows as the page shows them. Only probes; nothing changes.
Result<json> system_check(Context& ctx, const Args&) {
  json out = json::array();
  const auto rows = syscheck::system_check(
      ctx.host, {desktop::app_bundle(), ctx.shell ? ctx.shell->notice_state() : "unknown"});
  for (const auto& r : rows) {
    // An object from the start, so a row without variables sends {} where a default json value
    // would send null.
    json vars = json::object();
    for (const auto& [k, v] : r.vars) vars[k] = v;
    out.push_back(json{{"id", r.id},
                       {"state", r.state},
                       {"text", r.text},
                       {"settings", r.settings ? json(*r.settings) : json(nullptr)},
                       {"key", r.key},
                       {"vars", std::move(vars)}});
  }
  return out;
}

Result<json> ask_to_notify(Context& ctx, const Args&) {
  if (ctx.shell) ctx.shell->ask_to_notify();
  return json(nullptr);
}

Result<json> set_badge(Context& ctx, const Args& args) {
  // At most 16 characters reach the shell; a longer text is cut, not refused.
  if (ctx.shell) ctx.shell->set_badge(first_chars(args.text("text"), 16));
  return json(nullptr);
}

// play and play_online (the automatic save backup, attaching the disc image),
// shader_cache_clear (a cache of many files) and read_game_log (up to 8 MiB of a log the game is
// writing) can take long: they run on the blocking pool with the same answers, so the UI thread
// never waits for them.
// clang-format off
constexpr CommandDef kCommands[] = {
    {"ask_to_notify",        RunsAs::ui,       ask_to_notify, "", "null"},
    {"builds_at",            RunsAs::ui,       builds_at, "path:text", "Builds"},
    {"cancel_rebuild",       RunsAs::ui,       cmd::cancel_rebuild, "", "null"},
    {"cancel_setup",         RunsAs::ui,       cmd::cancel_setup, "", "null"},
    {"check_prereqs",        RunsAs::blocking, cmd::check_prereqs, "", "Prereqs"},
    {"check_updates",        RunsAs::blocking, cmd::check_updates, "online:bool", "UpdateInfo"},
    {"create_play_shortcut", RunsAs::task,     cmd::create_play_shortcut, "", "text"},
    {"disc_status",          RunsAs::blocking, cmd::disc_status, "", "DiscInfo"},
    {"eject_disc",           RunsAs::blocking, cmd::eject_disc, "", "DiscInfo"},
    {"find_port_dirs",       RunsAs::task,     find_port_dirs, "", "[Builds]"},
    {"finder_icon",          RunsAs::task,     cmd::finder_icon, "set:bool", "bool"},
    {"frontend_log",         RunsAs::ui,       frontend_log, "message:text", "null"},
    {"get_input_map",        RunsAs::ui,       cmd::get_input_map, "", "InputMapView"},
    {"get_jobs",             RunsAs::ui,       cmd::get_jobs, "", "Jobs"},
    {"get_settings",         RunsAs::ui,       get_settings, "", "Settings"},
    {"get_status",           RunsAs::blocking, cmd::get_status, "pictures:text?", "Status"},
    {"install_clt",          RunsAs::ui,       cmd::install_clt, "", "null"},
    {"install_deps",         RunsAs::ui,       cmd::install_deps, "", "null"},
    {"launch_preview",       RunsAs::ui,       launch_preview, "settings:object", "text"},
    {"list_folder",          RunsAs::blocking, cmd::list_folder, "path:text?", "FolderListing"},
    {"list_mods",            RunsAs::ui,       cmd::list_mods, "", "ModsView"},
    {"list_screens",         RunsAs::blocking, cmd::list_screens, "", "[text]"},
    {"log_paths",            RunsAs::ui,       cmd::log_paths, "", "map<text>"},
    {"mount_image",          RunsAs::blocking, cmd::mount_image, "path:text", "DiscInfo"},
    {"notify",               RunsAs::ui,       notify, "title:text body:text view:text", "null"},
    {"open_url",             RunsAs::ui,       cmd::open_url, "url:text", "null"},
    {"path_kinds",           RunsAs::blocking, cmd::path_kinds, "paths:texts", "[text]"},
    {"play",                 RunsAs::blocking, cmd::play, "diagnostic:bool", "PlayStarted"},
    {"play_history",         RunsAs::blocking, cmd::play_history, "", "PlayHistory"},
    {"play_online",          RunsAs::blocking, cmd::play_online, "", "OnlineStarted"},
    {"pull_sources",         RunsAs::ui,       cmd::pull_sources, "", "null"},
    {"read_game_log",        RunsAs::blocking, cmd::read_game_log, "maxBytes:int? offset:int?", "GameLog"},
    {"report_capture",       RunsAs::ui,       cmd::report_capture, "", "ReportInfo"},
    {"report_delete",        RunsAs::ui,       cmd::report_delete, "id:text", "null"},
    {"report_info",          RunsAs::ui,       cmd::report_info, "", "ReportInfo?"},
    {"report_list",          RunsAs::blocking, cmd::report_list, "", "[ReportInfo]"},
    {"report_triage",        RunsAs::blocking, cmd::report_triage, "id:text", "ReportInfo"},
    {"report_zip",           RunsAs::blocking, cmd::report_zip, "id:text notes:text", "ReportInfo"},
    {"reset_input_map",      RunsAs::ui,       cmd::reset_input_map, "", "null"},
    {"reveal",               RunsAs::ui,       cmd::reveal, "path:text", "null"},
    {"save_input_map",       RunsAs::ui,       cmd::save_input_map, "bindings:object", "text"},
    {"save_settings",        RunsAs::ui,       save_settings, "settings:object", "null"},
    {"saves_backup",         RunsAs::task,     cmd::saves_backup, "side:text user:text slot:text?", "BackupMeta?"},
    {"saves_copy",           RunsAs::task,     cmd::saves_copy, "from:text to:text user:text slot:text", "SavesReport"},
    {"saves_delete_backup",  RunsAs::task,     cmd::saves_delete_backup, "id:text", "null"},
    {"saves_delete_slot",    RunsAs::task,     cmd::saves_delete_slot, "side:text user:text slot:text", "BackupMeta"},
    {"saves_export_zip",     RunsAs::task,     cmd::saves_export_zip, "slots:texts? dest:text", "int"},
    {"saves_import_zip",     RunsAs::task,     cmd::saves_import_zip, "path:text", "SavesReport"},
    {"saves_overview",       RunsAs::blocking, cmd::saves_overview, "user:text? pictures:text?", "SavesOverview"},
    {"saves_restore",        RunsAs::task,     cmd::saves_restore, "id:text slot:text?", "SavesReport"},
    {"set_badge",            RunsAs::ui,       set_badge, "text:text", "null"},
    {"shader_cache_clear",   RunsAs::blocking, cmd::shader_cache_clear, "", "null"},
    {"shader_cache_info",    RunsAs::ui,       cmd::shader_cache_info, "", "ShaderCacheInfo"},
    {"start_install",        RunsAs::ui,       cmd::start_install, "", "text"},
    {"start_rebuild",        RunsAs::ui,       cmd::start_rebuild, "req:object", "null"},
    {"steam_add",            RunsAs::blocking, cmd::steam_add, "", "SteamAdded"},
    {"steam_quit",           RunsAs::task,     cmd::steam_quit, "", "null"},
    {"steam_remove",         RunsAs::blocking, cmd::steam_remove, "", "bool"},
    {"steam_status",         RunsAs::blocking, cmd::steam_status, "", "SteamStatus"},
    {"stop_game",            RunsAs::ui,       cmd::stop_game, "", "null"},
    {"sync_now",             RunsAs::task,     cmd::sync_now, "", "SyncOutcome"},
    {"sync_resolve",         RunsAs::task,     cmd::sync_resolve, "slot:text keep:text", "SavesReport"},
    {"sync_status",          RunsAs::blocking, cmd::sync_status, "", "SyncStatus"},
    {"system_check",         RunsAs::blocking, system_check, "", "[SystemCheckRow]"},
    {"take_play_request",    RunsAs::ui,       take_play_request, "", "text?"},
    {"take_start_view",      RunsAs::ui,       take_start_view, "", "text?"},
};
// clang-format on

}  // namespace

// Walks the bytes once. Line breaks and tabs get their short names, other control bytes a hex
// form, and the rest is copied. A backslash in the input is not doubled, so a typed backslash and
// n look the same as an escaped line break: the result is for reading, not for decoding back.
std::string escape_controls(std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative, count as below 0x20 and be
    // escaped, which would break up non-ASCII letters. The unsigned value prevents that.
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      // High half first, then low half: the escape byte 0x1B gives digits 1 and b, so the log
      // shows \x1b.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      // C1 controls (U+0080 to U+009F): terminals act on some of them as on escapes.
      auto c1 = static_cast<unsigned char>(utf8[++i]);
      out += "\\u00";
      out += kHex[c1 >> 4];
      out += kHex[c1 & 15];
    } else {
      // Bytes of longer characters pass unchanged, as does 0xC2 when no C1 byte follows: C2 A0,
      // the no-break space, stays as it is.
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The table has static storage, so the span and the pointers from find_command stay valid while
// the program runs.
std::span<const CommandDef> command_table() { return kCommands; }

// Compares whole names, case included, row by row, so the lookup does not depend on the order of
// the table. An unknown name gives nullptr, which the caller has to check before using the row.
const CommandDef* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace tor::app
