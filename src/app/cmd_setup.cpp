/*
 * Lets the page start a rebuild, cancel a setup or build job, and see which jobs exist. All of it
 * works on the shared setup state, where each lane has a job slot, used to cancel, and a record,
 * which get_jobs reads.
 */
#include "app/cmd_setup.hpp"

#include <limits>

#include "app/page_json.hpp"
#include "disc/images.hpp"
#include "setup/jobs.hpp"
#include "setup/rebuild.hpp"
#include "shell/shell.hpp"

namespace tor::app::cmd {

namespace {

// {"steps": [text, ...], "jobs": unsigned 32-bit or null (may be left out)}.
setup::RebuildRequest rebuild_request(const Args& args, std::string_view key) {
  const json& v = args.value(key);
  constexpr std::string_view kShape =
      "an object with `steps` (a list of texts) and `jobs` (an unsigned integer or null)";
  // The checks rely on mistyped not returning: the lines after each one use the value as if it had
  // passed.
  if (!v.is_object()) args.mistyped(key, kShape);
  setup::RebuildRequest req;
  auto steps = v.find("steps");
  if (steps == v.end() || !steps->is_array()) args.mistyped(key, kShape, "`steps`");
  for (const auto& s : *steps) {
    if (!s.is_string()) args.mistyped(key, kShape, "`steps`");
    req.steps.push_back(s.get<std::string>());
  }
  auto jobs = v.find("jobs");
  if (jobs != v.end() && !jobs->is_null()) {
    // Refuses -1 for its sign, and compares at 64 bits before the cast, so 4294967296 is refused
    // instead of turning into 0.
    if (!jobs->is_number_unsigned() ||
        jobs->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
      args.mistyped(key, kShape, "`jobs`");
    req.jobs = static_cast<uint32_t>(jobs->get<uint64_t>());
  }
  return req;
}

}  // namespace

Result<json> cancel_setup(Context& ctx, const Args&) {
  setup::cancel_job(ctx.state.setup, &setup::SetupState::setup_job);
  return json(nullptr);
}

Result<json> cancel_rebuild(Context& ctx, const Args&) {
  setup::cancel_job(ctx.state.setup, &setup::SetupState::build_job);
  return json(nullptr);
}

Result<json> start_rebuild(Context& ctx, const Args& args) {
  auto req = rebuild_request(args, "req");
  setup::RebuildProbes probes;
  probes.find_disc = [&ctx](const settings::Settings& s) { return disc::find_disc(ctx.host, s); };
  if (auto s = setup::start_rebuild(ctx.host, ctx.state.setup, ctx.state.game, ctx.events(), req, probes); !s)
    return s.failure();
  return json(nullptr);
}

Result<json> get_jobs(Context& ctx, const Args&) {
  // One clock reading serves both lanes, so their elapsed times refer to the same moment.
  auto now = std::chrono::steady_clock::now();
  auto lane = [&](Guarded<setup::JobRecord>& slot) {
    // The lock is held until the record is converted, so a running job cannot change it halfway.
    // Id 0 means the lane has had no job yet.
    auto rec = slot.lock();
    return rec->id == 0 ? json(nullptr) : to_json(*rec, now);
  };
  json j;
  j["build"] = lane(ctx.state.setup.build_record);
  j["setup"] = lane(ctx.state.setup.setup_record);
  auto op = ctx.state.saves_op.get();
  j["saves"] = op ? json{{"op", *op}} : json(nullptr);
  return j;
}

}  // namespace tor::app::cmd
