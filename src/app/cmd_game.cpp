/*
 * Answers the page's requests for the game's log paths and log text; read_game_log checks the
 * optional size and offset before the game layer sees them.
 */
#include "app/cmd_game.hpp"

#include "app/page_json.hpp"
#include "common/text.hpp"
#include "game/logs.hpp"

namespace tor::app::cmd {

Result<json> log_paths(Context& ctx, const Args&) {
  json out = json::object();
  for (const auto& [key, path] : game::log_paths(ctx.host, ctx.state.game)) out[key] = path_text(path);
  return out;
}

Result<json> read_game_log(Context& ctx, const Args& args) {
  std::optional<int64_t> max = args.integer_or_null("maxBytes");
  // Negative values must stop here: cast to uint64_t, -1 would become 18446744073709551615. Null
  // or absent leaves the limit unset.
  if (max && *max < 0) args.mistyped("maxBytes", "an unsigned integer or null");
  std::optional<uint64_t> limit;
  if (max) limit = static_cast<uint64_t>(*max);
  std::optional<int64_t> from = args.integer_or_null("offset");
  if (from && *from < 0) args.mistyped("offset", "an unsigned integer or null");
  std::optional<uint64_t> offset;
  if (from) offset = static_cast<uint64_t>(*from);
  auto log = game::read_game_log(ctx.host, ctx.state.game, limit, offset);
  if (!log) return log.failure();
  return to_json(*log);
}

}  // namespace tor::app::cmd
