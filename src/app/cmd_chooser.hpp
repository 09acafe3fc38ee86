#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

// One folder's entries for the page's own file chooser; only the browser shell, which has no
// native file dialog, answers it.
Result<json> list_folder(Context& ctx, const Args& args);

// What each remembered path names now: "file", "folder", "missing" or "other", in the order
// asked. Both shells answer it; it only reads metadata.
Result<json> path_kinds(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
