/*
 * Takes a command by name, finds its definition and runs its handler on the thread the definition
 * asks for, handing the result to the caller's reply. Text arguments pass through invoke_text,
 * which decodes them and goes on to invoke; invoke picks the UI thread or a pool, and run does the
 * call and turns exceptions into errors. The direct route, call, skips the threads and shares only
 * the lookup and run. Handlers share the one context the dispatcher holds, so those on the pools
 * can use it at the same time.
 */
#include "app/dispatch.hpp"

#include <exception>
#include <memory>

#include "app/cmd_saves.hpp"
#include "shell/shell.hpp"
#include "status/status.hpp"

namespace tor::app {

Error unknown_command_error(std::string_view name) {
  return err(Code::unknown_command, "unknown command: " + std::string(name));
}

namespace {

// The handler sees only arguments that are a JSON object, so an array or a bare null is refused
// before Args is built. An ArgError keeps its own text and gets the bad_arguments code; another
// standard exception is reported with the command's name in front. Catching here matters because
// run is mostly called from pool threads, where nobody above could answer the page.
Result<json> run(Context& ctx, const CommandDef& def, const json& args) {
  if (!args.is_object())
    return err(Code::bad_arguments, "invalid arguments for command " + std::string(def.name) +
                                        ": the arguments must be a JSON object");
  try {
    return def.handler(ctx, Args(def.name, def.args, args));
  } catch (const ArgError& e) {
    return err(Code::bad_arguments, e.what());
  } catch (const std::exception& e) {
    return err(std::string(def.name) + ": " + e.what());
  }
}

}  // namespace

Result<json> Dispatcher::call(std::string_view name, const json& args) {
  const CommandDef* def = find_command(name);
  if (!def) return unknown_command_error(name);
  return run(ctx_, *def, args);
}

// Paths that begin with the disc picture prefix are settled here, even when no picture is found;
// the rest go to the save icons, which decide for themselves whether the path is theirs.
std::optional<shell::CommandHandler::File> Dispatcher::file(std::string_view path) {
  if (path.starts_with(status::kDiscArtPath)) {
    auto f = status::disc_picture(ctx_.state.status, path);
    if (!f) return std::nullopt;
    return File{std::move(f->bytes), "image/png", std::move(f->etag)};
  }
  return cmd::saves_icon(ctx_, path);
}

void Dispatcher::invoke(std::string_view name, json args, Reply reply) {
  const CommandDef* def = find_command(name);
  if (!def) {
    reply(unknown_command_error(name));
    return;
  }
  // The reply is shared because two parties may need it: the job when it runs, or refuse when a
  // pool turns the job down. Moving it into the job alone would leave nothing to answer with after
  // a failed submit.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  auto job = [this, def, args = std::move(args), shared_reply]() {
    (*shared_reply)(run(ctx_, *def, args));
  };
  auto refuse = [&] { (*shared_reply)(err(Code::shutting_down, "the launcher is shutting down")); };
  switch (def->runs_as) {
    case RunsAs::ui:
      // Without a shell, or when already on the UI thread, the job runs at once, so the reply may
      // come before invoke returns.
      if (ctx_.shell && !ctx_.shell->on_ui_thread())
        ctx_.shell->post_to_ui(std::move(job));
      else
        job();
      break;
    case RunsAs::task:
      if (!tasks_.submit(std::move(job))) refuse();
      break;
    case RunsAs::blocking:
      if (!blocking_.submit(std::move(job))) refuse();
      break;
  }
}

void Dispatcher::invoke_text(std::string_view name, std::string args_json, Reply reply) {
  // Below this a text decodes in well under a millisecond: not worth a hop to another thread.
  constexpr size_t kDecodeInPlace = 64u << 10;
  // An unknown name is answered before the text is looked at, so a large text for a wrong command
  // is never decoded.
  if (!find_command(name)) return reply(unknown_command_error(name));
  if (args_json.size() <= kDecodeInPlace) {
    auto args = decode_arguments(name, args_json);
    if (!args) return reply(args.failure());
    return invoke(name, std::move(*args), std::move(reply));
  }
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  // The name is copied into a string because the caller's view may be gone by the time a decoding
  // thread runs this. The thread only decodes: invoke then moves the work to where the command
  // belongs.
  bool taken = decoding_.submit(
      [this, name = std::string(name), text = std::move(args_json), shared_reply] {
        auto args = decode_arguments(name, text);
        if (!args) return (*shared_reply)(args.failure());
        invoke(name, std::move(*args), std::move(*shared_reply));
      });
  if (!taken) (*shared_reply)(err(Code::shutting_down, "the launcher is shutting down"));
}

void Dispatcher::shutdown() {
  // Decoding stops first because its jobs feed the other two pools through invoke. The destructor
  // calls shutdown too, so it runs a second time after an explicit call.
  decoding_.shutdown();
  tasks_.shutdown();
  blocking_.shutdown();
}

}  // namespace tor::app
