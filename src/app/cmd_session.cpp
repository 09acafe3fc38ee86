#include "app/cmd_session.hpp"

#include "common/text.hpp"
#include "game/session.hpp"

namespace tor::app::cmd {

namespace {

json path_or_null(const std::optional<std::filesystem::path>& p) {
  return p ? json(path_text(*p)) : json(nullptr);
}

}  // namespace

Result<json> play(Context& ctx, const Args& args) {
  bool diagnostic = args.boolean("diagnostic");
  auto started = game::play(ctx.session(), diagnostic);
  if (!started) return Error{started.error()};
  const auto& [logs, facts] = *started;
  return json{{"log", path_text(logs.log)},
              {"backup", or_null(facts.backup)},
              {"backupError", or_null(facts.backup_error)},
              {"report", path_or_null(facts.report)},
              {"mounted", or_null(facts.mounted)},
              {"firstBoot", facts.first_boot},
              {"previousLog", path_or_null(logs.previous)}};
}

Result<json> stop_game(Context& ctx, const Args&) {
  game::stop_game(ctx.state.game);
  return json(nullptr);
}

}  // namespace tor::app::cmd
