// The setup and rebuild jobs' window commands: cancelling, the jobs' records, starting a rebuild.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <set>

#include "app/dispatch.hpp"
#include "app/state.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/tools.hpp"
#include "setup/jobs.hpp"
#include "setup/outcome.hpp"
#include "setup/rebuild.hpp"
#include "support/event_recorder.hpp"
#include "support/process_group.hpp"
#include "support/rebuild_run.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor::setup {
namespace {

using namespace std::chrono_literals;

// Cancelling an empty lane is a success that answers null, so the page may send a cancel just as a
// job ends by itself.
TEST(JobsWindow, CancelCommandsWithNothingRunning) {
  auto host = platform::Host::current();
  app::AppState app;
  auto& state = app.setup;
  app::Dispatcher d(app::Context{host, app, nullptr});
  for (const char* name : {"cancel_rebuild", "cancel_setup"}) {
    auto r = d.call(name, json::object());
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    EXPECT_EQ(*r, json(nullptr));
  }
  EXPECT_EQ(state.build_job.get(), std::nullopt);
  EXPECT_EQ(state.setup_job.get(), std::nullopt);
}

TEST(JobRecords, GetJobsGivesEachLaneAndTheSavesOperation) {
  auto host = platform::Host::current();
  app::AppState app;
  app::Dispatcher d(app::Context{host, app, nullptr});
  auto empty = d.call("get_jobs", json::object());
  ASSERT_TRUE(empty.ok()) << empty.error();
  // The three keys are present even before the first job, each with null.
  EXPECT_EQ(*empty, (json{{"build", nullptr}, {"setup", nullptr}, {"saves", nullptr}}));

  // Opens a record without starting any process; the test then plays the job's part by feeding
  // lines to the sink, which finds the record by this id.
  uint64_t id = begin_job(app.setup, JobKind::rebuild, "rebuild", {"lift"});
  WindowSink sink(nullptr, app.setup, JobKind::rebuild, &SetupState::build_job, id);
  sink.line("$ cd port && tools/rebuild.sh lift");
  sink.line("==> toolkit");
  // Set by hand in place of a running saves command, since get_jobs only reads the name.
  app.saves_op.set("saves_copy");
  auto r = d.call("get_jobs", json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  const json& b = (*r)["build"];
  EXPECT_EQ(b["id"], id);
  EXPECT_EQ(b["kind"], "rebuild");
  EXPECT_EQ(b["chosen"], json::array({"lift"}));
  EXPECT_EQ(b["running"], true);
  EXPECT_EQ(b["cancelled"], false);
  EXPECT_EQ(b["exitCode"], nullptr);
  EXPECT_GE(b["elapsed"].get<double>(), 0);
  // Line numbers start at 1, so the two lines below are numbers 1 and 2.
  EXPECT_EQ(b["firstSeq"], 1);
  EXPECT_EQ(b["lines"], json::array({"$ cd port && tools/rebuild.sh lift", "==> toolkit"}));
  // Choosing "lift" alone yields three steps, with toolkit first. The "==> toolkit" line set that
  // one running, while the last has not begun and so has no seconds.
  ASSERT_EQ(b["steps"].size(), 3u);
  EXPECT_EQ(b["steps"][0]["id"], "toolkit");
  EXPECT_EQ(b["steps"][0]["state"], "running");
  EXPECT_EQ(b["steps"][2]["seconds"], nullptr);
  EXPECT_EQ((*r)["setup"], nullptr);
  EXPECT_EQ((*r)["saves"], (json{{"op", "saves_copy"}}));
}

}  // namespace
}  // namespace tor::setup

namespace tor::setup {
namespace {

using RebuildCommand = rebuild_run::RebuildRunOn<app::AppState>;

// The lane takes one rebuild at a time, and a cancel must end the script along with whatever it
// started.
TEST_F(RebuildCommand, SecondStartRefusedAndCancelStopsTheGroup) {
  use_port({.venv = true, .eboot_elf = true});
  host.env["TOR_STANDIN_HANG_AT"] = "lift";
  ASSERT_TRUE(start({}).ok());
  // Taken now because the cancel empties the slot, and the process group is checked by this id at
  // the end.
  auto pid = state.build_job.get();
  ASSERT_TRUE(pid.has_value());
  // Allows up to 15 s (300 times 50 ms) for the script to reach the step where it hangs.
  for (int i = 0; i < 300 && !rec.saw("==> lift"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(rec.saw("==> lift"));

  auto second = start({"build"});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "a rebuild is already running");

  app::Dispatcher d(app::Context{host, app, nullptr});
  auto r = d.call("cancel_rebuild", json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  // A cancelled job reports -1 as its exit code.
  EXPECT_EQ(rec.wait_exit(10s), -1);
  EXPECT_EQ(state.build_job.get(), std::nullopt);
  EXPECT_TRUE(test::wait_group_stopped(*pid)) << "the script's process group outlived the cancel";
}

TEST_F(RebuildCommand, CommandDecodesItsRequest) {
  app::Dispatcher d(app::Context{host, app, nullptr});
  // Most rows fail while the request is decoded. The first and last pass that stage: one is
  // refused for an unknown step name, the other, with `jobs` left out, gets as far as the missing
  // port folder.
  struct Case {
    json req;
    // Compared as a prefix, so the wording after the argument's name is not fixed here.
    std::string error_start;
  } cases[] = {
      {json{{"steps", {"toolkit", "nope"}}, {"jobs", nullptr}},
       "nope: not a step (toolkit decrypt analyse lift spu build)"},
      {json{{"steps", "lift"}}, "invalid arguments for command start_rebuild: argument `req`"},
      {json{{"jobs", 2}}, "invalid arguments for command start_rebuild: argument `req`"},
      {json{{"steps", json::array()}, {"jobs", -1}},
       "invalid arguments for command start_rebuild: argument `req`"},
      {json{{"steps", json::array()}, {"jobs", 4294967296ull}},
       "invalid arguments for command start_rebuild: argument `req`"},
      {json{{"steps", {1}}}, "invalid arguments for command start_rebuild: argument `req`"},
      {json{{"steps", json::array()}}, "no port folder (pick the torvane2-recomp checkout)"},
  };
  for (const auto& c : cases) {
    auto r = d.call("start_rebuild", json{{"req", c.req}});
    ASSERT_FALSE(r.ok()) << c.req.dump();
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
  }
  // Leaving `req` out altogether gives its own message, different from the one for a value of the
  // wrong type.
  auto missing = d.call("start_rebuild", json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("missing argument `req`"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace tor::setup
