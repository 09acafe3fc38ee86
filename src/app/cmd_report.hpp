/*
 * Handlers for debug reports. Delete, triage and zip take an optional id and otherwise use the
 * current or newest report.
 */
#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> report_capture(Context& ctx, const Args& args);
Result<json> report_delete(Context& ctx, const Args& args);
Result<json> report_info(Context& ctx, const Args& args);
Result<json> report_list(Context& ctx, const Args& args);
Result<json> report_triage(Context& ctx, const Args& args);
Result<json> report_zip(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
