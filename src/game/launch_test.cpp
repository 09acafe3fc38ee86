#include "game/launch.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::game {
namespace {

using settings::Settings;

// Member order matters: host and play are initialised from home, so home has to be declared first,
// which also makes it the last to be destroyed.
struct LaunchFixture {
  test::TempDir home;
  platform::Host host = test::standin_host(home.path());
  fs::path play = home / "play";
  LaunchFixture() {
    // With the system root inside the temporary directory, a caffeinate on the real machine does
    // not change the argument list; the tool appears only once a test writes it.
    host.system_root = home / "sys";
    // Both FFmpeg libraries in the deps prefix.
    test::write_file(settings::deps_dir(host) / "lib/libavcodec.61.dylib", "x");
    test::write_file(settings::deps_dir(host) / "lib/libavutil.59.dylib", "x");
  }
  EnvList env(const Settings& s, controls::InputEnv in = {}) {
    return launch_env(host, s, "/Volumes/TORVANE2", play, in);
  }
  // The value of the last pair of that name, or "<unset>".
  std::string get(const EnvList& e, const std::string& name) {
    // The marker tells a missing variable from one set to an empty text. The loop runs to the end,
    // so a duplicate name goes unnoticed here and has to be counted separately.
    std::string v = "<unset>";
    for (const auto& [k, val] : e)
      if (k == name) v = val;
    return v;
  }
};

TEST(LaunchEnv, DefaultsGiveTheShortList) {
  LaunchFixture f;
  auto deps = settings::deps_dir(f.host);
  EnvList want = {
      {"PS3_VFS_ROOT", "/Volumes/TORVANE2"},
      {"PS3_HDD0_ROOT", (f.play / "dev_hdd0").string()},
      {"PS3_HDD1_ROOT", (f.play / "dev_hdd1").string()},
      {"PS3MORPH_FFMPEG_AVCODEC", (deps / "lib/libavcodec.61.dylib").string()},
      {"PS3MORPH_FFMPEG_AVUTIL", (deps / "lib/libavutil.59.dylib").string()},
      {"PS3MORPH_METAL_FPS", "1"},
      {"PS3_PAD_LOG", "1"},
      {"PS3_TELEMETRY", "1"},
      {"RSX_DRAIN_SPIKE_MS", "100"},
      {"PS3MORPH_ENG_VCACHE_STATS", "1"},
      {"PS3MORPH_FP_UNNORM_VOL", "1"},
      {"PS3_SHADER_CACHE", (f.play / "shadercache").string()},
      {"PS3_SHADER_ASYNC", "1"},
  };
  // Comparing whole lists also checks order and length: a variable added for default settings
  // fails here until it is put in the list at its place.
  EXPECT_EQ(f.env(Settings{}), want);
}

TEST(LaunchEnv, ValuesAreShapedAndRanged) {
  LaunchFixture f;
  // One row per variable and change. Number rows show the order of rounding and comparing: sharpen
  // 0.004 would print as 0.00, so it counts as untouched. The resScale rows fit the nearest
  // quarter with halves going up: 1.6 * 4 = 6.4 gives 6, so 1.5; 1.625 * 4 = 6.5 gives 7, so 1.75.
  // Out of range is not handled alike everywhere: aniso 32 is lowered to 16, while resScale 4.5 is
  // dropped.
  struct Case {
    const char* var;
    std::function<void(Settings&)> set;
    std::string value;
  } cases[] = {
      {"PS3_SHARPEN", [](Settings& s) { s.sharpen = 0.004f; }, "<unset>"},
      {"PS3_SHARPEN", [](Settings& s) { s.sharpen = 2.0f; }, "1.00"},
      {"PS3_SHARPEN", [](Settings& s) { s.sharpen = 0.35f; }, "0.35"},
      {"PS3_CONTRAST", [](Settings& s) { s.contrast = 1.003f; }, "<unset>"},
      {"PS3_CONTRAST", [](Settings& s) { s.contrast = 0.0f; }, "<unset>"},
      {"PS3_CONTRAST", [](Settings& s) { s.contrast = 2.0f; }, "1.50"},
      {"PS3_RES_SCALE", [](Settings& s) { s.resScale = "1.6"; }, "1.5"},
      {"PS3_RES_SCALE", [](Settings& s) { s.resScale = " 1.625 "; }, "1.75"},
      {"PS3_RES_SCALE", [](Settings& s) { s.resScale = "2"; }, "2"},
      {"PS3_RES_SCALE", [](Settings& s) { s.resScale = "1"; }, "<unset>"},
      {"PS3_RES_SCALE", [](Settings& s) { s.resScale = "4.5"; }, "<unset>"},
      {"PS3_RES_SCALE", [](Settings& s) { s.resScale = "big"; }, "<unset>"},
      {"PS3_LANG", [](Settings& s) { s.gameLang = " pt-BR "; }, "pt-BR"},
      {"PS3_LANG", [](Settings& s) { s.gameLang = "en_US"; }, "<unset>"},
      {"PS3_LANG", [](Settings& s) { s.gameLang = "portugues"; }, "<unset>"},
      {"PS3_ANISO", [](Settings& s) { s.aniso = 1; }, "<unset>"},
      {"PS3_ANISO", [](Settings& s) { s.aniso = 32; }, "16"},
      {"PS3_AUDIO_VOLUME", [](Settings& s) { s.audioVolume = 100; }, "<unset>"},
      {"PS3_AUDIO_VOLUME", [](Settings& s) { s.audioVolume = 0; }, "0"},
      {"PS3_AUDIO_VOLUME", [](Settings& s) { s.audioMute = true; s.audioVolume = 10; }, "<unset>"},
      {"PS3_AUDIO_MUTE", [](Settings& s) { s.audioMute = true; }, "1"},
      {"PS3_SHADER_ASYNC_JOBS", [](Settings& s) { s.shaderAsyncJobs = 0; }, "1"},
      {"PS3_SHADER_ASYNC_JOBS", [](Settings& s) { s.shaderAsyncJobs = 20; }, "8"},
      {"PS3_SHADER_ASYNC_JOBS", [](Settings& s) { s.shaderAsync = false; s.shaderAsyncJobs = 2; }, "<unset>"},
      {"PS3_SHADER_ASYNC", [](Settings& s) { s.shaderAsync = false; }, "<unset>"},
      {"PS3_DISPLAY", [](Settings& s) { s.display = "DELL\nU2720Q"; }, "<unset>"},
      {"PS3_DISPLAY_GAMMA", [](Settings& s) { s.gammaOverride = true; s.gamma = 3; }, "1.50"},
      {"PS3_FRAMECLOCK_US", [](Settings& s) { s.frameClockUs = 5; }, "10"},
      {"PS3_FRAMECLOCK_US", [](Settings& s) { s.frameClockUs = 0; }, "<unset>"},
      {"PS3MORPH_FFMPEG", [](Settings& s) { s.video = false; }, "0"},
      {"PS3MORPH_ENG_VCACHE_SPLIT", [](Settings& s) { s.vertexCache = false; s.vertexCacheSplit = false; }, "<unset>"},
      {"PS3MORPH_ENG_BLIT_GPU", [](Settings& s) { s.blitGpu = false; }, "0"},
      {"PS3_MOUSE", [](Settings& s) { s.mouse = false; }, "0"},
      {"PS3_MOUSE_SENS", [](Settings& s) { s.mouse = false; s.mouseSens = 3; }, "<unset>"},
      {"PS3_LUT_STRENGTH", [](Settings& s) { s.lutPath = "/l.png"; s.lutStrength = 0.5f; }, "0.50"},
      {"PS3_LUT_STRENGTH", [](Settings& s) { s.lutStrength = 0.5f; }, "<unset>"},
  };
  for (const auto& c : cases) {
    // Fresh settings for each row, so no change leaks into the next and a row that sets two fields
    // shows how one switches the other off, as mute does with the volume.
    Settings s;
    c.set(s);
    EXPECT_EQ(f.get(f.env(s), c.var), c.value) << c.var << " -> " << c.value;
  }
}

TEST(LaunchEnv, MouseSectionOfTheInputMap) {
  LaunchFixture f;
  // With this input map the mouse variables are written even at their default values, whereas the
  // default list has none of them.
  controls::InputEnv in{f.home / "input.toml", true};
  auto e = f.env(Settings{}, in);
  EXPECT_EQ(f.get(e, "PS3_INPUT_MAP"), (f.home / "input.toml").string());
  // The first element names std::pair so that the type of the list can be deduced; the bare braces
  // after it rely on that.
  for (auto [k, v] : {std::pair{"PS3_MOUSE", "1"}, {"PS3_MOUSE_SENS", "1.00"},
                      {"PS3_MOUSE_INVERT_Y", "0"}, {"PS3_MOUSE_INVERT_X", "0"},
                      {"PS3_MOUSE_DEADZONE", "30"}, {"PS3_MOUSE_CAPTURE", "1"}})
    EXPECT_EQ(f.get(e, k), v) << k;
}

TEST(LaunchEnv, ExtraVariablesComeLast) {
  LaunchFixture f;
  Settings s;
  // Four lines, two survivors: FOO loses its export, spaces and quotes, the comment is skipped,
  // and BAD-NAME is dropped for its hyphen. TOR_LEVEL is passed on and also yields PS3_ARGV ahead
  // of the extras.
  s.extraEnv = "export FOO = \"bar\"\n# a comment\nBAD-NAME=1\nTOR_LEVEL=07";
  auto e = f.env(s);
  // Stops the test before e.end() - 3 could reach in front of the list.
  ASSERT_GE(e.size(), 3u);
  EnvList tail(e.end() - 3, e.end());
  EXPECT_EQ(tail, (EnvList{{"PS3_ARGV", "-level;07"}, {"FOO", "bar"}, {"TOR_LEVEL", "07"}}));

  // The later value decides: 7a is not a number, and the earlier 07 does not bring PS3_ARGV back.
  s.extraEnv += "\nTOR_LEVEL=7a";
  EXPECT_EQ(f.get(f.env(s), "PS3_ARGV"), "<unset>");

  // An extra replaces the built-in pair of the same name and takes its place at the end, hence the
  // count of one.
  s.extraEnv = "PS3_SHADER_CACHE=0";
  e = f.env(s);
  EXPECT_EQ(e.back(), (std::pair<std::string, std::string>{"PS3_SHADER_CACHE", "0"}));
  int count = 0;
  for (const auto& [k, v] : e) count += k == "PS3_SHADER_CACHE";
  EXPECT_EQ(count, 1);
}

TEST(LaunchArgv, ProgramSizeAndGame) {
  LaunchFixture f;
  // The parts are filled in one at a time, so each error shows which one is looked for next:
  // program, ELF, then window host. None of these files is created; the fields alone decide.
  settings::Builds b;
  b.root = f.home / "port";
  Settings s;
  EXPECT_EQ(launch_argv(f.host, s, b).error(),
            "the game's build is missing in " + b.root.string() + " (Advanced > Install / rebuild)");
  b.eboot = b.root / "build/BTUS40417/TorvaneRecomp";
  EXPECT_EQ(launch_argv(f.host, s, b).error(),
            "game/BTUS40417/EBOOT.elf is missing in " + b.root.string() +
                " (Advanced > Install / rebuild)");
  b.ebootElf = b.root / "game/BTUS40417/EBOOT.elf";
  EXPECT_EQ(launch_argv(f.host, s, b).error(),
            "the window host build/BTUS40417/Torvane is missing in " + b.root.string() +
                " (Advanced > Install / rebuild)");
  b.host = b.root / "build/BTUS40417/Torvane";

  std::vector<std::string> plain = {b.host->string(), "--", b.eboot->string(), b.ebootElf->string()};
  struct Case {
    std::string size;
    bool passed;
  } cases[] = {{"1600x900", true}, {"+1600x900", true}, {"300x900", false},
               {"1600x", false},   {"1600x900x2", false}, {"", false}};
  for (const auto& c : cases) {
    s.windowSize = c.size;
    auto argv = launch_argv(f.host, s, b);
    ASSERT_TRUE(argv);
    auto want = plain;
    // The size goes in as two arguments before the "--", with its text unchanged, so "+1600x900"
    // keeps its plus.
    if (c.passed) want.insert(want.begin() + 1, {"--size", c.size});
    EXPECT_EQ(*argv, want) << c.size;
  }

  // Keeping the Mac awake wraps the program when the tool is there.
  test::write_file(f.host.system_root / "usr/bin/caffeinate", "");
  s.windowSize = "";
  auto argv = launch_argv(f.host, s, b);
  EXPECT_EQ((*argv)[0], (f.host.system_root / "usr/bin/caffeinate").string());
  EXPECT_EQ((*argv)[1], "-i");
  // The tool is still there, so only the setting can remove the wrapper.
  s.keepAwake = false;
  EXPECT_EQ(*launch_argv(f.host, s, b), plain);
}

TEST(LaunchPreview, OneShellLine) {
  LaunchFixture f;
  Settings s;
  EXPECT_EQ(launch_preview(f.host, s).error(), "no port folder yet (Advanced > Install / rebuild)");
  s.portDir = (f.home / "my port").string();
  s.playDir = (f.home / "play dir").string();
  s.video = false;
  // An apostrophe cannot stand inside single quotes, so the preview closes them, adds an escaped
  // one and opens them again.
  s.extraEnv = "NOTE=it's";
  auto line = launch_preview(f.host, s);
  ASSERT_TRUE(line) << line.error();
  std::string play = (f.home / "play dir").string();
  EXPECT_TRUE(line->starts_with("cd '" + play + "' && PS3_VFS_ROOT='<your mounted disc>' "))
      << *line;
  // A missing build does not fail the preview: its error stands as a shell comment where the
  // command would be, right after the last variable.
  EXPECT_NE(line->find(" NOTE='it'\\''s' # the game's build is missing in "), std::string::npos)
      << *line;
  EXPECT_TRUE(line->ends_with("> '" + play +
                              "/last.log' 2>&1   # each line stamped with the seconds since "
                              "launch into last.log, as tools/play.sh"))
      << *line;
  EXPECT_EQ(line->find('\n'), std::string::npos);
}

// Asks the same folder three times as it fills: no file, one file, both. One file alone still
// counts as a first boot.
TEST(LaunchFirstBoot, BothInstallFilesMarkTheFirstBootDone) {
  test::TempDir t;
  EXPECT_EQ(game_data_dir(t.path()), t / "dev_hdd0/game/BTUS40417");
  EXPECT_TRUE(first_boot(t.path()));
  test::write_file(t / "dev_hdd0/game/BTUS40417/USRDIR/packed/game/global_cached.psarc", "x");
  EXPECT_TRUE(first_boot(t.path()));
  test::write_file(t / "dev_hdd0/game/BTUS40417/USRDIR/sound/global/streaming_dialogue.us.dat", "x");
  EXPECT_FALSE(first_boot(t.path()));
}

}  // namespace
}  // namespace tor::game
