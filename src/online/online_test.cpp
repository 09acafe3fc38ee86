#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/page_json.hpp"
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

using app::to_json;

using namespace std::chrono_literals;

// A port tree (out of reach of the automatic port search) with the campaign and, on request, the
// online build made by the stand-in port's own script.
struct OnlineFixture {
  test::TempDir home;
  platform::Host host = test::standin_host(home.path());
  fs::path port = home / "work/port";
  fs::path play = home / "play";
  std::vector<std::string> printed;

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
  setup::Printer printer() {
    return [this](std::string_view l) { printed.emplace_back(l); };
  }
  std::optional<setup::Failure> build(std::map<std::string, std::string> env = {}) {
    auto h = host;
    for (auto& [k, v] : env) h.env[k] = v;
    setup::Reporter r;
    return headless::prepare_online(h, port, r, printer());
  }
  settings::Settings settings() { return settings::load_settings_file(host); }
  fs::path online() { return settings::online_dir(host, settings()); }
};

TEST(OnlineBuild, WhatCountsAsBuilt) {
  test::TempDir t;
  fs::path p = t.path();
  auto b = resolve_online(p);
  EXPECT_FALSE(b.buildOk);
  EXPECT_FALSE(b.updateOk);
  EXPECT_EQ(b.missing, (std::vector<std::string>{
                           "build/BTUS40417_v160/TorvaneRecomp", "build/BTUS40417_v160/Torvane",
                           "game/BTUS40417_v160/EBOOT.elf", "game/BTUS40417_v160/hdd0"}));
  // Fallbacks: the older ELF place, the campaign's window host, the second update folder when the
  // first lacks a file.
  test::write_file(p / "build/BTUS40417_v160/TorvaneRecomp", "x");
  test::write_file(p / "build/BTUS40417/Torvane", "x");
  test::write_file(p / "game_v160/EBOOT.elf", "x");
  test::make_sample_update(p / "game/BTUS40417_v160/hdd0");
  fs::remove(p / "game/BTUS40417_v160/hdd0/game/BTUS40417/USRDIR/data/patch_03.psarc");
  test::make_sample_update(p / "updates/hdd0_v160");
  b = resolve_online(p);
  EXPECT_TRUE(b.buildOk);
  EXPECT_TRUE(b.updateOk);
  EXPECT_TRUE(b.missing.empty());
  EXPECT_EQ(b.host, p / "build/BTUS40417/Torvane");
  EXPECT_EQ(b.ebootElf, p / "game_v160/EBOOT.elf");
  EXPECT_EQ(b.update, p / "updates/hdd0_v160");
  EXPECT_EQ(to_json(b).dump(), json({{"eboot", (p / "build/BTUS40417_v160/TorvaneRecomp").string()},
                                     {"ebootElf", (p / "game_v160/EBOOT.elf").string()},
                                     {"host", (p / "build/BTUS40417/Torvane").string()},
                                     {"update", (p / "updates/hdd0_v160").string()},
                                     {"buildOk", true},
                                     {"updateOk", true},
                                     {"missing", json::array()}})
                                   .dump());
}

TEST(OnlineBuild, FailureKinds) {
  struct Case {
    std::optional<std::string> stage;
    std::vector<std::string> lines;
    setup::Exit::Kind kind;
  };
  const Case cases[] = {
      {"build", {"fatal: Unable To Access 'https://x/'"}, setup::Exit::online_network},
      {"download", {"ERROR: checksum mismatch"}, setup::Exit::online_network},
      {"lift", {"curl: (6) Could not resolve host: x"}, setup::Exit::online_network},
      {"lift", {"ERROR: out of memory"}, setup::Exit::online_failed},
      {std::nullopt, {"something odd"}, setup::Exit::online_failed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(setup::online_failure_kind(c.stage, c.lines), c.kind) << c.lines[0];
}

TEST(OnlineBuild, RecordsEachAttempt) {
  OnlineFixture f;
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<setup::Exit::Kind> kind;
    std::string why;
  };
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
    fs::remove_all(f.port / "game/BTUS40417_v160");
    fs::remove_all(f.port / "build/BTUS40417_v160");
    auto failure = f.build(c.env);
    ASSERT_EQ(failure.has_value(), c.kind.has_value()) << c.why;
    auto st = read_online_status(f.host);
    ASSERT_TRUE(st);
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
  EXPECT_EQ(
      f.printed.front(),
      "progress 0.620 The campaign is built. Now its online version (the game's 01.60 update, "
      "for PS Rewired)");

  fs::remove(f.port / "tools/build_online.sh");
  auto none = f.build();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->kind, setup::Exit::online_failed);
  EXPECT_EQ(none->message, "these sources have no tools/build_online.sh");
  EXPECT_EQ(read_online_status(f.host)->code, 50u);
}

TEST(OnlineBuild, TheOnlineTreeIsSeededOnceAndUpdatedCheaply) {
  test::TempDir t;
  fs::path play = t / "play", online = t / "online", update = t / "update";
  test::make_sample_update(update);

  // Neither tree has the first-boot install: refused, with only the three folders made.
  EXPECT_EQ(prepare_online_dir(play, online, update).error(), "online-install");
  EXPECT_TRUE(fs::is_directory(online / "dev_hdd1"));
  EXPECT_TRUE(fs::is_directory(online / "logs"));
  EXPECT_FALSE(fs::exists(online / "dev_hdd0/game"));

  test::make_first_boot_install(play);
  ASSERT_TRUE(prepare_online_dir(play, online, update));
  fs::path g = online / "dev_hdd0/game/BTUS40417";
  EXPECT_EQ(test::read_file(g / "USRDIR/data/patch_03.psarc"), "PSAR stand-in patch 3, 01.60\n");
  EXPECT_EQ(test::read_file(g / "USRDIR/EBOOT.BIN"), "SCE stand-in 01.60 executable\n");
  EXPECT_TRUE(fs::exists(g / "USRDIR/packed/game/global_cached.psarc"));

  // The next start copies nothing new; a file of the same size is left as it is.
  test::write_file(g / "USRDIR/data/patch_01.psarc", "PSAR stand-in patch X\n");
  auto again = clone_tree_at(update / "game/BTUS40417", g, {}, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(test::read_file(g / "USRDIR/data/patch_01.psarc"), "PSAR stand-in patch X\n");
}

TEST(OnlineBuild, CloneSkipsExcludedPathsAtAnyDepthAndLinks) {
  test::TempDir t;
  test::write_file(t / "src/USRDIR/EBOOT.BIN", "old");
  test::write_file(t / "src/USRDIR/data/a", "a");
  test::write_file(t / "src/EBOOT.BIN", "top");
  fs::create_symlink(t / "src/EBOOT.BIN", t / "src/link");
  auto n = clone_tree_at(t / "src", t / "dst", {}, {"USRDIR/EBOOT.BIN"});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);
  EXPECT_FALSE(fs::exists(t / "dst/USRDIR/EBOOT.BIN"));
  EXPECT_TRUE(fs::exists(t / "dst/USRDIR/data/a"));
  EXPECT_TRUE(fs::exists(t / "dst/EBOOT.BIN"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "dst/link")));
  EXPECT_EQ(clone_tree_at(t / "missing", t / "dst", {}, {}).error(),
            (t / "missing").string() + ": No such file or directory");
}

TEST(OnlineLaunch, OnlineIds) {
  const std::pair<std::string, bool> cases[] = {
      {"ab", false},
      {"1abc", false},
      {"ab c", false},
      {"", false},
      {"abc", true},
      {"  A_b-9  ", true},
      {"abcdefghijklmnop", true},
      {"abcdefghijklmnopq", false},
      {"ab\xc3\xa9", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(valid_online_id(id).has_value(), ok) << id;
  EXPECT_EQ(valid_online_id("  A_b-9  "), "A_b-9");
}

TEST(OnlineLaunch, RefusalsInOrder) {
  OnlineFixture f;
  auto refusal = [&] {
    auto r = online_run(f.host, f.settings());
    return std::holds_alternative<OnlineRefusal>(r) ? std::get<OnlineRefusal>(r).kind
                                                    : static_cast<OnlineRefusal::Kind>(99);
  };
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
  EXPECT_EQ(refusal(), OnlineRefusal::build);
  ASSERT_FALSE(f.build());
  fs::rename(f.port / "game/BTUS40417_v160/hdd0", f.home / "hdd0");
  EXPECT_EQ(refusal(), OnlineRefusal::update);
  fs::rename(f.home / "hdd0", f.port / "game/BTUS40417_v160/hdd0");
  EXPECT_EQ(refusal(), OnlineRefusal::install);

  test::make_first_boot_install(f.play);
  set([&](settings::Settings& s) { s.discPath = (f.home / "gone").string(); });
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
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->logs.log, f.online() / "last.log");
  EXPECT_EQ(started->logs.previous, std::nullopt);
  EXPECT_EQ(started->mounted, std::nullopt);
  EXPECT_EQ(second.error(), "game-running");
  EXPECT_EQ(err, "[launcher] Play online: started, log " + (f.online() / "last.log").string() +
                     "\n[launcher] Play online refused: game-running\n");
  for (int i = 0; i < 200 && state.job.get(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(state.job.get());
  auto rec = json::parse(test::read_file(f.home / "rec/host.json"));
  EXPECT_EQ(rec["cwd"], f.online().string());
  EXPECT_EQ(rec["env"]["PS3_GAMEDATA_ISNEW"], "0");
}

}  // namespace
}  // namespace tor::online
