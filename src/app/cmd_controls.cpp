/*
 * Serves the page's controls view: each handler passes the context's host to the controls module
 * and turns the outcome into JSON. Failures go back unchanged, and no handler keeps anything
 * between calls.
 */
#include "app/cmd_controls.hpp"

#include "app/page_json.hpp"
#include "common/text.hpp"
#include "controls/input_map.hpp"
#include "controls/mods.hpp"

namespace tor::app::cmd {

Result<json> get_input_map(Context& ctx, const Args&) {
  auto view = controls::get_input_map(ctx.host);
  if (!view) return view.failure();
  return to_json(*view);
}

// Answers the file's path: the controls view shows it and marks the file as present.
Result<json> save_input_map(Context& ctx, const Args& args) {
  auto bindings = bindings_from_json(args.value("bindings"));
  // The failure text, such as "`controller` is missing", becomes the parenthesised detail of the
  // argument error.
  if (!bindings)
    args.mistyped("bindings", "the keyboard, mouseButtons and controller maps", bindings.error());
  auto path = controls::save_input_map(ctx.host, *bindings);
  if (!path) return path.failure();
  return json(path_text(*path));
}

Result<json> reset_input_map(Context& ctx, const Args&) {
  // Success has nothing to report, so the answer is null.
  if (auto s = controls::reset_input_map(ctx.host); !s) return s.failure();
  return json(nullptr);
}

Result<json> list_mods(Context& ctx, const Args&) {
  return to_json(controls::list_mods(ctx.host));
}

}  // namespace tor::app::cmd
