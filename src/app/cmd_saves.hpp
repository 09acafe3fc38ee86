#pragma once
#include <optional>
#include <string_view>

#include "app/commands.hpp"
#include "shell/shell.hpp"

namespace tor::app::cmd {

Result<json> saves_overview(Context& ctx, const Args& args);
// A slot's icon by the address the overview gives it; nothing for any other path.
std::optional<shell::CommandHandler::File> saves_icon(Context& ctx, std::string_view path);
// The seven that change saves; each runs inside the saves guard.
Result<json> saves_backup(Context& ctx, const Args& args);
Result<json> saves_copy(Context& ctx, const Args& args);
Result<json> saves_delete_backup(Context& ctx, const Args& args);
Result<json> saves_delete_slot(Context& ctx, const Args& args);
Result<json> saves_export_zip(Context& ctx, const Args& args);
Result<json> saves_import_zip(Context& ctx, const Args& args);
Result<json> saves_restore(Context& ctx, const Args& args);

// Saves on every Mac through the chosen sync folder: its state (read only), a sync now and the
// settling of one conflict (both inside the saves guard).
Result<json> sync_status(Context& ctx, const Args& args);
Result<json> sync_now(Context& ctx, const Args& args);
Result<json> sync_resolve(Context& ctx, const Args& args);

// Start-up, before the first command: removes what interrupted saves work left behind, holding
// the game gate (skipped if anything holds it; the next backup cleans its own leftovers anyway).
void remove_saves_leftovers(Context& ctx);

}  // namespace tor::app::cmd
