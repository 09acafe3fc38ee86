/*
 * Reports whether the launcher is listed in Steam, adds it, removes it, and asks Steam to quit.
 * Adding and removing both refuse with steam_running while Steam runs, so it has to be closed
 * before either goes ahead. Adding writes a bundle under the data root before it touches the
 * users' entries; removing goes the other way round, entries first and bundle last.
 */
#include "app/cmd_steam.hpp"

#include "app/page_json.hpp"
#include "common/text.hpp"
#include "config/build.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/shortcut.hpp"
#include "platform/files.hpp"
#include "settings/locations.hpp"
#include "steam/art.hpp"
#include "steam/shortcuts.hpp"

namespace tor::app::cmd {

Result<json> steam_status(Context& ctx, const Args&) {
  steam::SteamStatus s;
  s.available = desktop::app_bundle().has_value();
  auto users = steam::users(ctx.host);
  auto target = steam::steam_target(ctx.host);
  s.installed = !users.empty();
  s.running = steam::running(ctx.host);
  s.users = static_cast<uint32_t>(users.size());
  // Counts users who already have the entry: with three users of whom two have it, the page gets
  // users 3 and added 2.
  for (const auto& u : users) s.added += steam::user_has(u, target) ? 1 : 0;
  return to_json(s);
}

Result<json> steam_add(Context& ctx, const Args&) {
  auto bundle = desktop::app_bundle();
  if (!bundle) return err(Code::needs_app, "Add to Steam needs the packaged app on macOS");
  auto users = steam::users(ctx.host);
  if (users.empty())
    return err(Code::steam_missing,
               "Steam is not installed here, or nobody has signed in to it yet");
  if (steam::running(ctx.host)) return err(Code::steam_running, "steam-running");

  auto icns = desktop::bundle_icns(*bundle);
  const auto folder = settings::data_root(ctx.host) / "steam";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return file_error_bare(folder, ec);
  auto written = desktop::write_kind(folder, config::app_identifier, icns, desktop::Kind::steam);
  if (!written) return written.failure();

  auto art = steam_art::steam_art(ctx.host, settings::load_settings_file(ctx.host));
  auto target = steam::steam_target(ctx.host);
  // The first failure ends the loop and becomes the answer; users handled before it keep their
  // entry.
  for (const auto& u : users)
    if (auto s = steam::add(u, target, art); !s) return s.failure();
  json out = json::object();
  out["users"] = users.size();
  out["art"] = art.has_value();
  return out;
}

Result<json> steam_remove(Context& ctx, const Args&) {
  if (steam::running(ctx.host)) return err(Code::steam_running, "steam-running");
  auto target = steam::steam_target(ctx.host);
  bool dropped = false;
  for (const auto& u : steam::users(ctx.host)) {
    auto r = steam::remove(u, target);
    if (!r) return r.failure();
    dropped = dropped || *r;
  }
  const auto bundle = settings::data_root(ctx.host) / "steam" / desktop::kShortcutName;
  // remove_tree deletes a whole folder, so it runs just for a bundle that is_ours accepts.
  // Otherwise the folder stays and the command still answers whether an entry was dropped.
  if (desktop::is_ours(bundle, config::app_identifier, desktop::Kind::steam)) {
    if (auto r = platform::remove_tree(bundle); !r) return r.failure();
  }
  return json(dropped);
}

Result<json> steam_quit(Context& ctx, const Args&) {
  if (auto s = steam::quit(ctx.host); !s) return s.failure();
  return json(nullptr);
}

}  // namespace tor::app::cmd
