#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> saves_overview(Context& ctx, const Args& args);
// The seven that change saves; each runs inside the saves guard.
Result<json> saves_backup(Context& ctx, const Args& args);
Result<json> saves_copy(Context& ctx, const Args& args);
Result<json> saves_delete_backup(Context& ctx, const Args& args);
Result<json> saves_delete_slot(Context& ctx, const Args& args);
Result<json> saves_export_zip(Context& ctx, const Args& args);
Result<json> saves_import_zip(Context& ctx, const Args& args);
Result<json> saves_restore(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
