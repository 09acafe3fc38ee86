/*
 * Builds the online version once the campaign is built, and starts online play straight from the
 * command line. The two halves meet in a small status file: the build step writes how it ended,
 * and a later start reads it to explain why the online build is absent. Both turn what went wrong
 * into a message and an exit kind.
 */
#include "headless/online.hpp"

#include <cstdio>

#include "common/text.hpp"
#include "common/time.hpp"
#include "headless/prepare.hpp"
#include "online/build.hpp"
#include "online/launch.hpp"
#include "platform/files.hpp"
#include "settings/settings.hpp"

namespace tor::headless {

namespace fs = std::filesystem;

namespace {

void headless_line(const std::string& message) {
  std::fprintf(stderr, "[launcher] --play-online: %s\n", message.c_str());
}

}  // namespace

std::optional<setup::Failure> prepare_online(const platform::Host& host, const fs::path& port,
                                             setup::Reporter& reporter, const setup::Printer& out) {
  uint64_t start = now_secs();
  reporter.say(
      "The campaign is built. Now its online version (the game's 01.60 update, for PS Rewired)",
      0.62, out);
  std::optional<setup::Failure> failure;
  if (auto job = online::online_install_job(host, port)) {
    // Copied out first because the job is moved into run_job on the next line, and the path is
    // still needed if it fails.
    fs::path log = job->log;
    if (auto outcome = run_job(std::move(*job), setup::online_plan(), reporter, out)) {
      out("The online build's log: " + path_text(log));
      failure = setup::Failure{setup::online_failure_kind(outcome->job.failed, outcome->job.recent),
                               outcome->message};
    } else {
      // A job that ends without a failure is not enough: both the build and the update must also
      // be found under the port, or the step fails and lists what is missing, joined as "a, b".
      auto online = online::resolve_online(port);
      if (!online.buildOk || !online.updateOk) {
        std::string missing;
        for (const auto& m : online.missing) missing += (missing.empty() ? "" : ", ") + m;
        failure = setup::Failure{setup::Exit::online_failed,
                                 "the online build ended, but " + missing + " is missing."};
      }
    }
  } else {
    failure =
        setup::Failure{setup::Exit::online_failed, "these sources have no tools/build_online.sh"};
  }
  // Written after success too, so an earlier failure does not linger and get quoted by a later
  // start. The time kept is when the step began, not when it ended.
  online::OnlineBuildStatus st;
  st.ok = !failure;
  st.code = failure ? static_cast<uint32_t>(setup::Exit::code(failure->kind)) : 0;
  st.why = failure ? failure->message : "";
  st.at = start;
  // The status only explains a later refusal to start online; losing it loses nothing else.
  (void)platform::replace_file(online::online_status_path(host), pretty(online::to_json(st)) + "\n");
  return failure;
}

int play_online_direct(const platform::Host& host, const std::optional<std::string>& game) {
  if (auto failure = use_game(host, game)) {
    headless_line(failure->message);
    return Exit::code(failure->kind);
  }
  if (game_running(host)) {
    headless_line("the game is already running");
    return Exit::code(Exit::busy);
  }
  auto s = settings::load_settings_file(host);
  auto planned = online::online_run(host, s);
  if (auto* r = std::get_if<online::OnlineRefusal>(&planned)) {
    std::string message = r->describe();
    int code = Exit::code(Exit::launcher);
    switch (r->kind) {
      case online::OnlineRefusal::build:
      case online::OnlineRefusal::update: {
        code = Exit::code(Exit::online_missing);
        // The last setup may say why the online build is not there.
        if (auto st = online::read_online_status(host); st && !st->ok) {
          // Only a recorded failure adds to the message, and only the network and build failure
          // kinds replace the exit code. With any other recorded code the answer stays
          // online_missing.
          message += " (the last setup: " + st->why + ")";
          auto kind = Exit::of_code(static_cast<int>(st->code));
          if (kind == Exit::online_network || kind == Exit::online_failed) code = Exit::code(kind);
        }
        break;
      }
      case online::OnlineRefusal::id:
        code = Exit::code(Exit::online_id);
        break;
      case online::OnlineRefusal::install:
        code = Exit::code(Exit::online_install);
        break;
      case online::OnlineRefusal::disc:
        code = Exit::code(Exit::copy);
        break;
      case online::OnlineRefusal::other:
        code = Exit::code(Exit::launcher);
        break;
    }
    headless_line(message);
    return code;
  }
  auto& plan = std::get<online::OnlinePlan>(planned);
  // There is no success value here: if exec_game hands control back, the command ends with the
  // launcher code.
  exec_game(host, plan.run, s.keepAwake, "--play-online");
  return Exit::code(Exit::launcher);
}

}  // namespace tor::headless
