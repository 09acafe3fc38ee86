#include "setup/rebuild.hpp"

#include <gtest/gtest.h>

#include "support/event_recorder.hpp"
#include <signal.h>

#include <condition_variable>

#include "platform/files.hpp"
#include "setup/jobs.hpp"
#include "support/process_group.hpp"
#include "support/rebuild_run.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- The script ----

const std::string kPythonBlock =
    "if [ ! -x .venv/bin/python ]; then\n"
    "  echo '==> venv'\n"
    "  PYB=$(command -v python3.12 || command -v python3.13 || command -v python3.11 || command -v "
    "python3.10 || command -v python3)\n"
    "  \"$PYB\" -m venv .venv\n"
    "  if [ -f ps3morph/requirements.txt ]; then .venv/bin/pip install --quiet -r "
    "ps3morph/requirements.txt; fi\n"
    "fi\n";

const std::string kDecryptBlock =
    "if [ -f tools/decrypt_self.py ] && [ ! -f game/BTUS40417/EBOOT.elf ] && [ -n \"$PS3_VFS_ROOT\" "
    "]; then\n"
    "  echo '==> decrypt'\n"
    "  mkdir -p game/BTUS40417\n"
    "  K=${PS3_KEYS:-$(.venv/bin/python tools/fetch_keys.py)} && .venv/bin/python "
    "tools/decrypt_self.py \"$PS3_VFS_ROOT/PS3_GAME/USRDIR/EBOOT.BIN\" -o "
    "game/BTUS40417/EBOOT.elf.partial --keys \"$K\" && mv game/BTUS40417/EBOOT.elf.partial "
    "game/BTUS40417/EBOOT.elf || { rm -f game/BTUS40417/EBOOT.elf.partial; echo 'decrypting "
    "without RPCS3 failed; tools/rebuild.sh tries RPCS3'; }\n"
    "fi\n";

TEST(RebuildScript, TextForEachRequest) {
  struct Case {
    std::vector<std::string> steps;
    bool deps;
    std::string script;
  } cases[] = {
      {{},
       false,
       "set -e\ntools/rebuild.sh toolkit\n" + kPythonBlock + kDecryptBlock +
           "PY=$PWD/.venv/bin/python exec tools/rebuild.sh decrypt analyse lift spu build\n"},
      {{"toolkit"}, false, "set -e\ntools/rebuild.sh toolkit\n" + kPythonBlock + "echo '==> done'\n"},
      {{"build"},
       false,
       "set -e\ntools/rebuild.sh toolkit\n" + kPythonBlock +
           "PY=$PWD/.venv/bin/python exec tools/rebuild.sh build\n"},
      {{"build", "lift", "nonsense"},
       false,
       "set -e\ntools/rebuild.sh toolkit\n" + kPythonBlock +
           "PY=$PWD/.venv/bin/python exec tools/rebuild.sh lift build\n"},
      {{"decrypt"},
       true,
       "set -e\necho '==> deps'\ntools/bootstrap_deps.sh\ntools/rebuild.sh toolkit\n" +
           kPythonBlock + kDecryptBlock + "PY=$PWD/.venv/bin/python exec tools/rebuild.sh decrypt\n"},
      {{"nonsense"}, true, "set -e\necho '==> deps'\ntools/bootstrap_deps.sh\n" + kPythonBlock +
                               "echo '==> done'\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rebuild_script(c.steps, c.deps), c.script) << c.steps.size();
}

// ---- Starting a rebuild ----

using rebuild_run::Recorder;

// The rebuild's part of the commands' state.
struct RebuildStates {
  SetupState setup;
  game::GameState game;
};
using RebuildRun = rebuild_run::RebuildRunOn<RebuildStates>;

TEST_F(RebuildRun, EverythingBuildsTheGame) {
  auto port = use_port();
  auto d = disc();
  probes.find_disc = [&](const settings::Settings&) { return std::optional<fs::path>(d); };
  ASSERT_TRUE(start({}, 3).ok());
  EXPECT_TRUE(state.build_job.get().has_value());
  ASSERT_EQ(rec.wait_exit(), 0) << ::testing::PrintToString(rec.lines());
  EXPECT_EQ(state.build_job.get(), std::nullopt);

  auto lines = rec.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "$ cd " + port.string() + " && tools/rebuild.sh ");
  for (const char* l : {"==> toolkit", "==> decrypt", "==> analyse", "==> lift", "==> spu",
                        "==> build", "==> [3/3] build part 3", "stand-in compiler: 3 jobs"})
    EXPECT_TRUE(rec.saw(l)) << l;
  EXPECT_FALSE(rec.saw("==> venv"));  // the environment was there already
  // Decrypted by the launcher's own block (the port's decrypter), not by the RPCS3 fallback.
  EXPECT_EQ(test::read_file(port / "game/BTUS40417/EBOOT.elf"), "\x7f" "ELFSCE synthetic eboot");
  EXPECT_FALSE(fs::exists(port / "game/BTUS40417/EBOOT.elf.partial"));
  EXPECT_TRUE(settings::resolve_builds(port).ok);
  EXPECT_EQ(trace(), "steps=toolkit PY= JOBS=3 PS3_VFS_ROOT=" + d.string() +
                         "\nsteps=decrypt analyse lift spu build PY=" + port.string() +
                         "/.venv/bin/python JOBS=3 PS3_VFS_ROOT=" + d.string() + "\n");
}

TEST_F(RebuildRun, ChosenStepsRunInStepOrder) {
  auto port = use_port({.venv = true, .eboot_elf = true});
  ASSERT_TRUE(start({"toolkit", "analyse"}).ok());
  ASSERT_EQ(rec.wait_exit(), 0);
  auto second_ref = std::make_shared<Recorder>();
  Recorder& second = *second_ref;
  ASSERT_TRUE(start_rebuild(host, state, game, second_ref, RebuildRequest{{"build", "lift"}, 0}, probes).ok());
  ASSERT_EQ(second.wait_exit(), 0);
  // The header shows the request as given; the port gets the steps in their own order.
  EXPECT_EQ(rec.lines().front(), "$ cd " + port.string() + " && tools/rebuild.sh toolkit analyse");
  EXPECT_EQ(second.lines().front(), "$ cd " + port.string() + " && tools/rebuild.sh build lift");
  std::string py = "PY=" + port.string() + "/.venv/bin/python";
  EXPECT_EQ(trace(), "steps=toolkit PY= JOBS= PS3_VFS_ROOT=\n"
                     "steps=analyse " + py + " JOBS= PS3_VFS_ROOT=\n"
                     "steps=toolkit PY= JOBS= PS3_VFS_ROOT=\n"
                     "steps=lift build " + py + " JOBS= PS3_VFS_ROOT=\n");
  EXPECT_TRUE(settings::resolve_builds(port).ok);
}

TEST_F(RebuildRun, AFailedStageEndsWithItsCodeAndErrorLine) {
  use_port({.venv = true, .eboot_elf = true});
  host.env["TOR_STANDIN_FAIL_AT"] = "lift";
  host.env["TOR_STANDIN_FAIL_CODE"] = "5";
  ASSERT_TRUE(start({}).ok());
  ASSERT_EQ(rec.wait_exit(), 5);
  EXPECT_TRUE(rec.saw("ERROR: lift failed (stand-in)"));
  EXPECT_FALSE(rec.saw("==> spu"));
  EXPECT_EQ(state.build_job.get(), std::nullopt);
}

TEST_F(RebuildRun, BootstrapsDependenciesOnlyWhenNothingProvidesThem) {
  struct Case {
    bool brew;
    bool deps_lines;
  } cases[] = {{false, true}, {true, false}};
  auto port = use_port();
  for (const auto& c : cases) {
    auto fresh_ref = std::make_shared<Recorder>();
    Recorder& fresh = *fresh_ref;
    auto deps = home / (c.brew ? "deps-brew" : "deps-none");
    host.env["TOR_DEPS"] = deps.string();
    probes.brew_complete = [&] { return c.brew; };
    ASSERT_TRUE(start_rebuild(host, state, game, fresh_ref, RebuildRequest{{"toolkit"}, {}}, probes).ok());
    ASSERT_EQ(fresh.wait_exit(), 0);
    EXPECT_EQ(fresh.saw("==> deps"), c.deps_lines) << c.brew;
    EXPECT_EQ(settings::deps_ready(deps), c.deps_lines) << c.brew;
  }
  // A prefix the bootstrap has finished needs no second run.
  auto again_ref = std::make_shared<Recorder>();
  Recorder& again = *again_ref;
  probes.brew_complete = [] { return false; };
  host.env["TOR_DEPS"] = (home / "deps-none").string();
  ASSERT_TRUE(start_rebuild(host, state, game, again_ref, RebuildRequest{{"toolkit"}, {}}, probes).ok());
  ASSERT_EQ(again.wait_exit(), 0);
  EXPECT_FALSE(again.saw("==> deps"));
  (void)port;
}

TEST_F(RebuildRun, Refusals) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> steps;
    std::string error;
  } cases[] = {
      {"no port folder", [] {}, {}, "no port folder (pick the torvane2-recomp checkout)"},
      {"a step that is not one",
       [] {},
       {"lift", "Lift", "all"},
       "Lift: not a step (toolkit decrypt analyse lift spu build)"},
      {"a folder without the build driver",
       [&] {
         settings::Settings s;
         s.portDir = "  " + (home / "empty").string() + "  ";
         (void)settings::write_settings(host, s);
       },
       {},
       (home / "empty").string() + ": no tools/rebuild.sh (pick the torvane2-recomp checkout)"},
      {"a running game",
       [&] {
         use_port();
         game.job.set(::getpid());
       },
       {"build"},
       "the game is running: close it before rebuilding"},
      {"a running job",
       [&] {
         game.job.set(std::nullopt);
         state.build_job.set(::getpid());
       },
       {},
       "a rebuild is already running"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto before = state.build_job.get();
    auto r = start(c.steps);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(state.build_job.get(), before) << c.what;
  }
  EXPECT_TRUE(rec.lines().empty());
  EXPECT_FALSE(fs::exists(home / "trace"));
}

// ---- Feature scan ----

std::string cstr(std::string_view s) { return std::string(s) + '\0'; }

TEST(FeaturesScan, ZeroTerminatedNamesOnly) {
  struct Case {
    std::string bytes;
    std::vector<std::string_view> found;
  } cases[] = {
      {cstr("PS3_RES_SCALE"), {"PS3_RES_SCALE"}},
      {cstr("PS3_RES_SCALE_X"), {}},                  // only the start of a longer name
      {"PS3_RES_SCALE", {}},                          // no zero byte at the end
      {"xx" + cstr("PS3_UPSCALE"), {"PS3_UPSCALE"}},  // a substring search, not a word match
      {"PS3PS3" + cstr("PS3_TELEMETRY") + "PS3_", {"PS3_TELEMETRY"}},
      {cstr("PS3_PAD_ADAPTIVE") + cstr("PS3_INPUT_MAP"), {"PS3_INPUT_MAP", "PS3_PAD_ADAPTIVE"}},
      {cstr("PS3MORPH_ENG_GUEST_WRITE") + std::string(1000, '\0'), {"PS3MORPH_ENG_GUEST_WRITE"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(features_in(c.bytes), c.found) << c.bytes;

  std::string all;
  for (auto f : kFeatureNames) all += "junk" + cstr(f);
  EXPECT_EQ(features_in(all).size(), kFeatureNames.size());
}

TEST(FeaturesScan, NamesAcrossReadChunks) {
  test::TempDir dir;
  constexpr size_t kChunk = 1 << 20;
  const std::string name = "PS3MORPH_ENG_VCACHE_FRAMEREUSE";  // the longest
  for (size_t before : {size_t{1}, size_t{2}, size_t{15}, name.size(), name.size() + 1,
                        name.size() + 2}) {
    std::string bytes(kChunk - before, 'x');
    bytes += cstr(name) + std::string(100, 'y');
    auto f = dir / "exe";
    test::write_file(f, bytes);
    EXPECT_EQ(scan_file(f), std::vector<std::string>{name}) << before;
  }
  EXPECT_EQ(scan_file(dir / "absent"), std::nullopt);
}

class FeaturesCache : public ::testing::Test {
 protected:
  settings::Builds builds(bool host_exe, bool game_exe) {
    settings::Builds b;
    b.root = dir.path();
    if (host_exe) b.host = dir / "Torvane";
    if (game_exe) b.eboot = dir / "TorvaneRecomp";
    return b;
  }
  // Rewrites a file with other bytes of the same size and its old time, so only a re-read can
  // tell.
  void swap_content(const fs::path& f, const std::string& bytes) {
    auto t = fs::last_write_time(f);
    test::write_file(f, bytes);
    fs::last_write_time(f, t);
  }

  test::TempDir dir;
  FeatureCache cache;
};

TEST_F(FeaturesCache, UnionOfBothExecutablesSorted) {
  test::write_file(dir / "Torvane", "host" + cstr("PS3_WINDOW_MODE") + cstr("PS3_AUDIO_VOLUME"));
  test::write_file(dir / "TorvaneRecomp", "game" + cstr("PS3_AUDIO_VOLUME") + cstr("PS3_MODS_DIR"));
  struct Case {
    bool host, game;
    std::vector<std::string> features;
  } cases[] = {
      {true, true, {"PS3_AUDIO_VOLUME", "PS3_MODS_DIR", "PS3_WINDOW_MODE"}},
      {true, false, {"PS3_AUDIO_VOLUME", "PS3_WINDOW_MODE"}},  // the window host alone counts
      {false, false, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_features(builds(c.host, c.game), cache), c.features) << c.host << c.game;
  auto entries = cache.get();
  ASSERT_EQ(entries.size(), 2u);
  const auto& e = entries.at((dir / "TorvaneRecomp").string());
  EXPECT_EQ(e.size, fs::file_size(dir / "TorvaneRecomp"));
  EXPECT_EQ(e.mtime, platform::mtime(dir / "TorvaneRecomp"));
  EXPECT_EQ(e.features, (std::vector<std::string>{"PS3_AUDIO_VOLUME", "PS3_MODS_DIR"}));
}

TEST_F(FeaturesCache, UnchangedFilesAreNotReadAgain) {
  auto f = dir / "TorvaneRecomp";
  test::write_file(f, cstr("PS3_UPSCALE") + cstr("PS3_RES_SCALE"));
  auto b = builds(false, true);
  EXPECT_EQ(build_features(b, cache), (std::vector<std::string>{"PS3_RES_SCALE", "PS3_UPSCALE"}));
  // Same size and time, other bytes: the cached answer stands, so the file was not read.
  swap_content(f, cstr("PS3_TELEMETRY") + std::string(12, 'x'));
  EXPECT_EQ(build_features(b, cache), (std::vector<std::string>{"PS3_RES_SCALE", "PS3_UPSCALE"}));
  // A new time (a rebuild) scans it again.
  fs::last_write_time(f, fs::last_write_time(f) + 5s);
  EXPECT_EQ(build_features(b, cache), (std::vector<std::string>{"PS3_TELEMETRY"}));
}

TEST_F(FeaturesCache, UnreadableExecutableHasNoFeaturesAndIsCached) {
  fs::create_directories(dir / "Torvane");  // opens, but cannot be read
  EXPECT_EQ(build_features(builds(true, false), cache), std::vector<std::string>{});
  auto entries = cache.get();
  ASSERT_EQ(entries.count((dir / "Torvane").string()), 1u);
  EXPECT_TRUE(entries.begin()->second.features.empty());
}

}  // namespace
}  // namespace tor::setup
