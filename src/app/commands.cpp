#include "app/commands.hpp"

#include <cstdio>
#include <string>

#include "common/text.hpp"

namespace tor::app {

namespace {

// The first n Unicode characters of a text (the text is made valid UTF-8 first).
std::string first_chars(std::string_view s, size_t n) {
  std::string t = lossy_utf8(s);
  size_t chars = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      if (chars == n) return t.substr(0, i);
      ++chars;
    }
  }
  return t;
}

json opt_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

Result<json> take_play_request(Context& ctx, const Args&) {
  auto request = ctx.state.pending_play.take();
  if (request == "play")
    std::fputs("[launcher] --play: starting the game once the window is ready\n", stderr);
  else if (request == "online")
    std::fputs("[launcher] --play-online: starting online once the window is ready\n", stderr);
  return opt_text(request);
}

Result<json> take_start_view(Context& ctx, const Args&) {
  return opt_text(ctx.state.pending_view.take());
}

Result<json> frontend_log(Context&, const Args& args) {
  std::string line = "[launcher window] " + first_chars(args.text("message"), 2000) + "\n";
  std::fputs(line.c_str(), stderr);
  return json(nullptr);
}

// clang-format off
constexpr CommandDef kCommands[] = {
    {"frontend_log",      RunsAs::ui,       frontend_log},
    {"take_play_request", RunsAs::ui,       take_play_request},
    {"take_start_view",   RunsAs::ui,       take_start_view},
};
// clang-format on

}  // namespace

std::span<const CommandDef> command_table() { return kCommands; }

const CommandDef* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace tor::app
