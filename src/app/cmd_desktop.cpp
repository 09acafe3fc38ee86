/*
 * Creates the Play shortcut on the Desktop and sets or clears the Finder icon of the launcher's
 * own bundle. Both handlers need a running .app and fail with needs_app in a development build.
 * Finder icon calls go through on_ui, which brings their result back to the handler.
 */
#include "app/cmd_desktop.hpp"

#include <cstdio>

#include "common/text.hpp"
#include "config/build.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/shortcut.hpp"
#include "disc/images.hpp"
#include "shell/shell.hpp"

namespace tor::app::cmd {

namespace {

// Finder calls belong on the main thread; handlers called without a shell (tests) run them here.
Result<void> on_ui(Context& ctx, const std::function<Result<void>()>& fn) {
  if (!ctx.shell) return fn();
  Result<void> result;
  // The lambda writes to locals by reference, which holds only because this call waits until it
  // has run.
  ctx.shell->run_on_ui_and_wait([&] { result = fn(); });
  return result;
}

}  // namespace

Result<json> create_play_shortcut(Context& ctx, const Args&) {
  auto bundle = desktop::app_bundle();
  if (!bundle) return err(Code::needs_app, std::string(desktop::kDevelopmentBuild));
  auto made = desktop::write_kind(ctx.host.home() / "Desktop", config::app_identifier,
                                  desktop::bundle_icns(*bundle), desktop::Kind::play);
  if (!made) return made.failure();
  if (auto icon = desktop::composed_icon(ctx.host, settings::load_settings_file(ctx.host))) {
    auto s = on_ui(ctx, [&] { return desktop::set_finder_icon(*made, icon); });
    // The shortcut already exists at this point, so an icon failure is only logged and the command
    // still succeeds.
    if (!s) {
      std::string line = "[launcher] Play shortcut icon: " + s.error() + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }
  return json(path_text(*made));
}

Result<json> finder_icon(Context& ctx, const Args& args) {
  // Decoded before the bundle test, so a bad argument is reported in a development build too.
  const bool set = args.boolean("set");
  auto bundle = desktop::app_bundle();
  if (!bundle) return err(Code::needs_app, std::string(desktop::kDevelopmentBuild));
  // Stays empty when `set` is false, and set_finder_icon is then called without a picture.
  std::optional<std::filesystem::path> png;
  if (set) {
    auto s = settings::load_settings_file(ctx.host);
    png = desktop::refresh(desktop::app_icon_path(ctx.host), disc::disc_art(ctx.host, s).icon);
    if (!png) return err(Code::no_icon, "no ICON0.PNG from your disc yet");
  }
  if (auto s = on_ui(ctx, [&] { return desktop::set_finder_icon(*bundle, png); }); !s)
    return s.failure();
  // Answers what the bundle has now instead of echoing `set`.
  return json(desktop::has_finder_icon(*bundle));
}

}  // namespace tor::app::cmd
