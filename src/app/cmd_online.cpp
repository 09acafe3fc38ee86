#include "app/cmd_online.hpp"

#include "common/text.hpp"
#include "online/launch.hpp"

namespace tor::app::cmd {

Result<json> play_online(Context& ctx, const Args&) {
  auto started = online::play_online(ctx.session());
  if (!started) return Error{started.error()};
  const auto& logs = started->logs;
  return json{{"log", path_text(logs.log)},
              {"mounted", started->mounted ? json(lossy_utf8(*started->mounted)) : json(nullptr)},
              {"previousLog", logs.previous ? json(path_text(*logs.previous)) : json(nullptr)}};
}

}  // namespace tor::app::cmd
