// Building and launching online through the headless preparation of the online build.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/text.hpp"
#include "config/build.hpp"
#include "headless/online.hpp"
#include "online/build.hpp"
#include "online/launch.hpp"
#include "platform/files.hpp"
#include "settings/locations.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor::online {
namespace {

using namespace std::chrono_literals;

// A port tree (out of reach of the automatic port search) with the campaign and, on request, the
// online build made by the stand-in port's own script.
struct OnlineFixture {
  // The host, port, play and disc folders all lie below this one, so it is declared first and, as
  // members are destroyed in reverse order, removed last.
  test::TempDir home;
  platform::Host host = test::standin_host(home.path());
  fs::path port = home / "work/port";
  fs::path play = home / "play";
  // Collects the lines of each build call in a test, in order; nothing clears it between calls.
  std::vector<std::string> printed;

  // Lays out a port that already has its campaign build and writes settings naming the port, disc
  // and play folders, so a test has only the online part left to build.
  OnlineFixture() {
    auto laid = test::lay_out_standin_port(port, {.venv = false, .eboot_elf = true});
    EXPECT_TRUE(laid) << laid.error();
    test::put_standin_build(port);
    test::make_sample_disc(home / "disc");
    settings::Settings s;
    s.portDir = port.string();
    s.discPath = (home / "disc").string();
    s.playDir = play.string();
    s.onlineId = "Player1";
    s.extraEnv = "TORVANE_STANDIN_NO_SAVE=1";
    EXPECT_TRUE(settings::write_settings(host, s));
    host.env["TOR_STANDIN_GAME_DIR"] = TOR_STANDIN_GAME_DIR;
    host.env["TOR_STANDIN_COUNTERS"] = "1";
  }
  // The printer keeps this fixture's address, so it must not be used after the fixture is gone.
  setup::Printer printer() {
    return [this](std::string_view l) { printed.emplace_back(l); };
  }
  // Works on a copy of the host, so variables given for one attempt are gone in the next and a
  // later online_run does not see them. The reporter is new each time too, so no progress carries
  // over. No value means success.
  std::optional<setup::Failure> build(std::map<std::string, std::string> env = {}) {
    auto h = host;
    for (auto& [k, v] : env) h.env[k] = v;
    setup::Reporter r;
    return headless::prepare_online(h, port, r, printer());
  }
  settings::Settings settings() { return settings::load_settings_file(host); }
  fs::path online() { return settings::online_dir(host, settings()); }
};

// Takes the online step through three failures, a success and a missing script, and reads the
// recorded status back after each. A failure's text has to arrive in two places: the returned
// message and the record's why.
TEST(OnlineBuild, RecordsEachAttempt) {
  OnlineFixture f;
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<setup::Exit::Kind> kind;
    std::string why;
  };
  // A case without a kind is the success, recorded with code 0 and an empty why. In the third case
  // the build comes to its end but leaves no hdd0, so the failure stems from the check of the
  // outputs.
  const Case cases[] = {
      {{{"TOR_STANDIN_ONLINE_FAIL_AT", "download"}},
       setup::Exit::online_network,
       "download failed (stand-in)"},
      {{{"TOR_STANDIN_ONLINE_FAIL_AT", "lift"}, {"TOR_STANDIN_ONLINE_ERROR", "lifting broke"}},
       setup::Exit::online_failed,
       "lifting broke"},
      {{{"TOR_STANDIN_ONLINE_NO_UPDATE", "1"}},
       setup::Exit::online_failed,
       "the online build ended, but game/BTUS40417_v160/hdd0 is missing."},
      {{}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Both trees go before each attempt, so no check can pass on outputs that an earlier one left.
    fs::remove_all(f.port / "game/BTUS40417_v160");
    fs::remove_all(f.port / "build/BTUS40417_v160");
    auto failure = f.build(c.env);
    ASSERT_EQ(failure.has_value(), c.kind.has_value()) << c.why;
    auto st = read_online_status(f.host);
    ASSERT_TRUE(st);
    // The ! asks whether the optional holds a kind, not what that kind's value is.
    EXPECT_EQ(st->ok, !c.kind);
    EXPECT_EQ(st->why, c.why);
    if (c.kind) {
      EXPECT_EQ(failure->kind, *c.kind);
      EXPECT_EQ(failure->message, c.why);
      EXPECT_EQ(st->code, static_cast<uint32_t>(setup::Exit::code(*c.kind)));
    } else {
      EXPECT_EQ(st->code, 0u);
      EXPECT_TRUE(resolve_online(f.port).buildOk);
    }
  }
  // As printed is never cleared, front() is the first line of the first attempt.
  EXPECT_EQ(
      f.printed.front(),
      "progress 0.620 The campaign is built. Now its online version (the game's 01.60 update, "
      "for PS Rewired)");

  // Without its script the step has nothing to run, yet the attempt is still recorded:
  // online_failed is stored as exit code 50.
  fs::remove(f.port / "tools/build_online.sh");
  auto none = f.build();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->kind, setup::Exit::online_failed);
  EXPECT_EQ(none->message, "these sources have no tools/build_online.sh");
  EXPECT_EQ(read_online_status(f.host)->code, 50u);
}

// Goes through the causes id, build, update, install and disc, each once the one before is put
// right. The first-boot install is absent until late, so the id, build and update refusals each
// win over a cause that also holds.
TEST(OnlineLaunch, RefusalsInOrder) {
  OnlineFixture f;
  // Gives 99 when online_run returned a plan, so an unexpected success shows as a failed
  // comparison and not as an exception from std::get.
  auto refusal = [&] {
    auto r = online_run(f.host, f.settings());
    return std::holds_alternative<OnlineRefusal>(r) ? std::get<OnlineRefusal>(r).kind
                                                    : static_cast<OnlineRefusal::Kind>(99);
  };
  // Reloads the settings, changes them and writes the whole set back. A failed ASSERT in here
  // leaves only this lambda; the test itself goes on.
  auto set = [&](auto fn) {
    auto s = f.settings();
    fn(s);
    ASSERT_TRUE(settings::write_settings(f.host, s));
  };
  set([](settings::Settings& s) { s.onlineId = "7seas"; });
  EXPECT_EQ(refusal(), OnlineRefusal::id);
  set([](settings::Settings& s) { s.onlineId = "Player1"; });
  EXPECT_EQ(refusal(), OnlineRefusal::build);

  // A complete build whose executable is not the 01.60 one.
  ASSERT_FALSE(f.build({{"TOR_STANDIN_ONLINE_ELF", "another executable"}}));
  // The build step accepted this executable, so it is the launch that turns it down.
  EXPECT_EQ(refusal(), OnlineRefusal::build);
  ASSERT_FALSE(f.build());
  // Moves only the update's data away and leaves the build in place, which tells the update
  // refusal from the build one.
  fs::rename(f.port / "game/BTUS40417_v160/hdd0", f.home / "hdd0");
  EXPECT_EQ(refusal(), OnlineRefusal::update);
  fs::rename(f.home / "hdd0", f.port / "game/BTUS40417_v160/hdd0");
  EXPECT_EQ(refusal(), OnlineRefusal::install);

  test::make_first_boot_install(f.play);
  set([&](settings::Settings& s) { s.discPath = (f.home / "gone").string(); });
  // Called directly, since window_code needs the refusal itself and not just its kind.
  auto r = online_run(f.host, f.settings());
  ASSERT_TRUE(std::holds_alternative<OnlineRefusal>(r));
  EXPECT_EQ(std::get<OnlineRefusal>(r).kind, OnlineRefusal::disc);
  EXPECT_EQ(std::get<OnlineRefusal>(r).window_code(), "no-disc");
}

TEST(OnlineLaunch, TheOnlineEnvironmentReplacesTheNormalOne) {
  OnlineFixture f;
  ASSERT_FALSE(f.build());
  test::make_first_boot_install(f.play);
  f.host.env["PS3_NET_DNS"] = "10.0.0.1";
  f.host.env["PAD_LOG"] = "1";
  f.host.env["TOR_LEVEL"] = "3";
  f.host.env["KEEP_ME"] = "1";
  auto s = f.settings();
  s.frameClockUs = 99;  // would add PS3_FRAMECLOCK_US
  s.extraEnv = "PPU_POKE_1=x\nPS3_VBLANK_HZ=30\nTORVANE_STANDIN_NO_SAVE=1";
  ASSERT_TRUE(settings::write_settings(f.host, s));
  auto r = online_run(f.host, f.settings());
  ASSERT_TRUE(std::holds_alternative<OnlinePlan>(r));
  const auto& run = std::get<OnlinePlan>(r).run;
  EXPECT_EQ(run.play, f.online());
  for (const char* name : {"PS3_NET_DNS", "PAD_LOG", "TOR_LEVEL"})
    EXPECT_NE(std::find(run.clear.begin(), run.clear.end(), name), run.clear.end()) << name;
  EXPECT_EQ(std::find(run.clear.begin(), run.clear.end(), "KEEP_ME"), run.clear.end());
  std::vector<std::string> names;
  for (const auto& [k, v] : run.env) names.push_back(k);
  for (const char* gone : {"PPU_POKE_1", "PS3_VBLANK_HZ", "PS3_FRAMECLOCK_US"})
    EXPECT_EQ(std::find(names.begin(), names.end(), gone), names.end()) << gone;
  // The twelve online variables close the list, in their order.
  ASSERT_GE(run.env.size(), 12u);
  // The size check before this keeps end() - 12 inside the list.
  game::EnvList tail(run.env.end() - 12, run.env.end());
  std::string server(config::online_server);
  EXPECT_EQ(tail, (game::EnvList{
                      {"PS3_HDD0_ROOT", (f.online() / "dev_hdd0").string()},
                      {"PS3_HDD1_ROOT", (f.online() / "dev_hdd1").string()},
                      {"PS3_BOOT_PATH", "/dev_hdd0/game/BTUS40417/USRDIR/EBOOT.BIN"},
                      {"PS3_GAMEDATA_ISNEW", "0"},
                      {"PS3_NET_ONLINE", "1"},
                      {"PS3_NP_SIGNIN", "1"},
                      {"PS3_NP_ONLINE_ID", "Player1"},
                      {"PS3_NET_DNS", server},
                      {"PS3_NET_HOSTS", std::string(config::online_host) + "=" + server},
                      {"PS3_NET_ALLOW", std::string(config::online_addresses)},
                      {"PS3_NET_LOCAL_IP", "192.168.1.100"},
                      {"PS3_NET_NO_UPNP", "1"},
                  }));
  EXPECT_EQ(run.argv[run.argv.size() - 2],
            (f.port / "build/BTUS40417_v160/TorvaneRecomp").string());
}

TEST(OnlineLaunch, TheWindowCommandStartsOnceAtATime) {
  OnlineFixture f;
  ASSERT_FALSE(f.build());
  test::make_first_boot_install(f.play);
  auto s = f.settings();
  s.extraEnv = "TORVANE_STANDIN_NO_SAVE=1\nTORVANE_STANDIN_RUN_MS=1500\nTORVANE_STANDIN_RECORD=" +
               (f.home / "rec").string();
  ASSERT_TRUE(settings::write_settings(f.host, s));
  game::GameState state;
  game::SessionContext ctx{f.host, &state, nullptr, {}};
  ::testing::internal::CaptureStderr();
  auto started = play_online(ctx);
  auto second = play_online(ctx);
  // Taken before the first ASSERT, which would leave the test with the capture still on.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->logs.log, f.online() / "last.log");
  EXPECT_EQ(started->logs.previous, std::nullopt);
  EXPECT_EQ(started->mounted, std::nullopt);
  EXPECT_EQ(second.error(), "game-running");
  EXPECT_EQ(err, "[launcher] Play online: started, log " + (f.online() / "last.log").string() +
                     "\n[launcher] Play online refused: game-running\n");
  // Waits at most 200 times 50 ms, 10 seconds, for a game asked to run 1.5. The record is read
  // only after the wait.
  for (int i = 0; i < 200 && state.job.get(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(state.job.get());
  auto rec = json::parse(test::read_file(f.home / "rec/host.json"));
  EXPECT_EQ(rec["cwd"], f.online().string());
  EXPECT_EQ(rec["env"]["PS3_GAMEDATA_ISNEW"], "0");
}

}  // namespace
}  // namespace tor::online
