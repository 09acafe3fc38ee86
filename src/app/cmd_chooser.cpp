#include "app/cmd_chooser.hpp"

#include "app/page_json.hpp"
#include "common/text.hpp"
#include "utilities/folder_listing.hpp"
#include "utilities/path_kinds.hpp"

namespace tor::app::cmd {

Result<json> list_folder(Context& ctx, const Args& args) {
  // The window has native dialogs; a folder listing there would be a way to read the disk that
  // no part of the page needs.
  if (!ctx.browser_shell) return err("list_folder: only the browser shell lists folders");
  auto path = args.text_or_null("path");
  auto listing = utilities::list_folder(path ? *path : path_text(ctx.host.home()));
  if (!listing) return listing.failure();
  return to_json(*listing);
}

Result<json> path_kinds(Context&, const Args& args) {
  auto paths = args.texts_or_null("paths");
  if (!paths) args.mistyped("paths", "a list of texts");
  if (paths->size() > utilities::kMaxPathKinds)
    return err(Code::bad_arguments,
               "path_kinds: at most " + std::to_string(utilities::kMaxPathKinds) + " paths at a time");
  json out = json::array();
  for (const auto& p : *paths) out.push_back(utilities::kind_text(utilities::path_kind(p)));
  return out;
}

}  // namespace tor::app::cmd
