#include "app/cmd_chooser.hpp"

#include "app/page_json.hpp"
#include "common/text.hpp"
#include "host/folder_listing.hpp"

namespace tor::app::cmd {

Result<json> list_folder(Context& ctx, const Args& args) {
  // The window has native dialogs; a folder listing there would be a way to read the disk that
  // no part of the page needs.
  if (!ctx.browser_shell) return err("list_folder: only the browser shell lists folders");
  auto path = args.text_or_null("path");
  auto listing = host::list_folder(path ? *path : path_text(ctx.host.home()));
  if (!listing) return Error{listing.error()};
  return to_json(*listing);
}

}  // namespace tor::app::cmd
