#pragma once
// Runs commands where the table says: on the UI thread, on the task pool or on the blocking pool,
// and answers each call exactly once.
#include <functional>
#include <string_view>

#include "app/commands.hpp"
#include "app/pool.hpp"
#include "shell/shell.hpp"

namespace tor::app {

class Dispatcher final : public shell::CommandHandler {
 public:

  explicit Dispatcher(Context ctx) : ctx_(ctx) {}
  ~Dispatcher() override { shutdown(); }

  // Looks the command up and runs it where it belongs; `reply` gets its answer, on whichever
  // thread ran it. Arguments that are not a JSON object, an unknown name, a missing or mistyped
  // argument and a handler that throws all become error texts.
  void invoke(std::string_view name, json args, Reply reply) override;
  // Decodes the text first (see decode_arguments): a small one on the calling thread, a large
  // one on a pool of its own, never on the UI thread.
  void invoke_text(std::string_view name, std::string args_json, Reply reply) override;
  // The files the page loads by address: the save slots' icons and the disc's pictures.
  std::optional<File> file(std::string_view path) override;
  // Runs a command on the calling thread (tests, and callers already on the right thread).
  Result<json> call(std::string_view name, const json& args);
  void shutdown();
  Context& context() { return ctx_; }

 private:
  Context ctx_;
  Pool tasks_{4};
  Pool blocking_{32};
  Pool decoding_{2};
};

// The shell-level error texts.
Error unknown_command_error(std::string_view name);

}  // namespace tor::app
