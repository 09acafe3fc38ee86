// The stand-in game is the launcher's fake of the real one, so it is held to the same contract.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/json.hpp"
#include "controls/mods.hpp"
#include "formats/psf.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace tor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kDir = TOR_STANDIN_GAME_DIR;

// Tests done every 20 ms until the limit passes, then once more, so a condition that came true
// during the last sleep still counts. The steady clock keeps a change of the system time from
// cutting the wait short.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// A play folder, an ELF to hand over, and the game's output in one file, as the launcher sets up.
struct Session {
  // Must stay the first member: the paths below are built from it in declaration order.
  test::TempDir dir;
  fs::path play = dir / "play";
  fs::path elf = dir / "EBOOT.elf";
  fs::path out = dir / "out.log";
  fs::path record = dir / "record";
  platform::Env env;

  Session() {
    // The four ELF magic bytes are the whole file. The literal is split because E is a hex digit
    // and would otherwise be read as part of the \x7f escape.
    test::write_file(elf,
                     "\x7f"
                     "ELF");
    // Only the play folder is made. dev_hdd0 stays absent, so the first start in a session finds
    // no game data and has to install it.
    fs::create_directories(play);
    env.set("PATH", "/usr/bin:/bin");
    env.set("PS3_HDD0_ROOT", (play / "dev_hdd0").string());
    env.set("TORVANE_STANDIN_RECORD", record.string());
    env.set("TORVANE_STANDIN_FRAME_MS", "10");
  }
  // An empty list stands for the usual command line: "--", the game, the ELF. A list that is given
  // replaces all of that, so the caller supplies the "--" and the ELF as well.
  platform::Child start(std::vector<std::string> args = {}) {
    platform::Command cmd;
    cmd.program = (kDir / "Torvane").string();
    if (args.empty()) args = {"--", (kDir / "TorvaneRecomp").string(), elf.string()};
    cmd.args = std::move(args);
    cmd.cwd = play;
    cmd.env = env;
    cmd.out = platform::Redirect::File(out);
    // Both streams go into one file, so output() finds warnings as well as ordinary lines.
    cmd.err = platform::Redirect::ToStdout();
    auto child = platform::spawn(cmd);
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }
  // Blocks until the program ends, so callers set a switch that ends the game or pass a command
  // line that fails.
  platform::ExitStatus run(std::vector<std::string> args = {}) {
    auto child = start(std::move(args));
    auto status = child.wait();
    EXPECT_TRUE(status);
    return *status;
  }
  std::string output() const { return test::read_file(out); }
  json read_record(const char* name) const {
    return json::parse(test::read_file(record / (std::string(name) + ".json")));
  }
};

TEST(StandinGame, HonoursTheRuntimeContract) {
  Session s;
  fs::path report = s.dir / "report";
  fs::create_directories(report / "passes");
  s.env.set("PS3MORPH_METAL_FPS", "1");
  s.env.set("PS3MORPH_METAL_FRAME_DUMP", (report / "frame.ppm").string());
  s.env.set("RSX_ENGINE_PASS_DUMP", (report / "passes").string());
  s.env.set("RSX_ENGINE_PASS_DUMP_TRIGGER", (report / ".dump-now").string());
  s.env.set("RSX_ENGINE_PASS_DUMP_DRAWS", "1");
  const std::string game = (kDir / "TorvaneRecomp").string();
  auto child = s.start({"--size", "1600x900", "--", game, s.elf.string()});

  // Records are renamed into place once complete, so game.json can be parsed as soon as it exists.
  // Reading host.json without a wait of its own relies on the host recording itself before the
  // game does.
  ASSERT_TRUE(eventually([&] { return fs::exists(s.record / "game.json"); }));
  json host = s.read_record("host"), rec = s.read_record("game");
  EXPECT_EQ(host["argv"],
            json({(kDir / "Torvane").string(), "--size", "1600x900", "--", game, s.elf.string()}));
  // The host keeps --size, its value and the "--" to itself; the game sees just its own path and
  // the ELF.
  EXPECT_EQ(rec["argv"], json({game, s.elf.string()}));
  // One process group led by the started program: signalling it reaches the whole game.
  EXPECT_EQ(host["pid"], child.pid());
  EXPECT_EQ(host["pgid"], child.pid());
  EXPECT_EQ(rec["pgid"], child.pid());
  // The host has to stay alive as the game's parent. Had it replaced itself with the game, the
  // game's parent would be this test instead.
  EXPECT_EQ(rec["ppid"], child.pid());
  EXPECT_EQ(rec["cwd"], s.play.string());
  // start() names no standard input, so this also pins what a spawned command gets by default.
  EXPECT_EQ(rec["stdin"], "/dev/null");
  EXPECT_EQ(rec["env"]["PS3_HDD0_ROOT"], (s.play / "dev_hdd0").string());
  // The name the launcher's busy test looks for.
  std::string comm = test::read_file("/proc/" + std::to_string(rec["pid"].get<int>()) + "/comm");
  // Linux cuts this name to 15 bytes and adds a line feed. TorvaneRecomp has 13 characters, so it
  // shows whole; a longer program name might not.
  EXPECT_EQ(comm, "TorvaneRecomp\n");

  fs::path frame = report / "frame.ppm";
  ASSERT_TRUE(eventually([&] { return fs::exists(frame); }));
  std::string ppm = test::read_file(frame);
  // The header is 3 + 6 + 4 = 13 bytes, and 64 x 36 pixels of 3 bytes add 6912, so the file has
  // 6925. Checking the size as soon as the name appears needs a frame that is put in place whole.
  EXPECT_EQ(ppm.substr(0, 13), "P6\n64 36\n255\n");
  EXPECT_EQ(ppm.size(), 13u + 64 * 36 * 3);

  // A capture asks for a pass dump; the game answers with the images, passes.txt last, and
  // takes the request back so the next capture can ask again.
  for (int dump = 0; dump < 2; ++dump) {
    test::write_file(report / ".dump-now", "");
    ASSERT_TRUE(eventually([&] {
      return !fs::exists(report / ".dump-now") && fs::exists(report / "passes" / "passes.txt");
    }));
    // Without this the second round could be satisfied by the list left from the first.
    fs::remove(report / "passes" / "passes.txt");
  }
  for (const char* image : {"pass00_gbuffer.ppm", "pass01_depth.pgm", "pass02_lighting.ppm"})
    EXPECT_TRUE(fs::is_regular_file(report / "passes" / image)) << image;

  ASSERT_TRUE(
      eventually([&] { return s.output().find("[RSX FPS] display=") != std::string::npos; }));
  // The signal reaches the host and the game alike, and the host must still end with code 0 rather
  // than by the signal.
  ASSERT_TRUE(platform::signal_group(child.pid(), SIGTERM));
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);

  // Read after wait(), when the closing lines have been written too.
  std::string out = s.output();
  EXPECT_NE(out.find("[host] window 1600x900"), std::string::npos);
  EXPECT_NE(out.find("first boot: installing"), std::string::npos);
  EXPECT_NE(out.find("SIGTERM"), std::string::npos);
  fs::path usrdir = s.play / "dev_hdd0/game/BTUS40417/USRDIR";
  EXPECT_TRUE(fs::is_regular_file(usrdir / "packed/game/global_cached.psarc"));
  EXPECT_TRUE(fs::is_regular_file(usrdir / "sound/global/streaming_dialogue.us.dat"));
  auto sfo =
      formats::read_sfo(s.play / "dev_hdd0/home/00000001/savedata/BTUS40417-AUTOSAVE/PARAM.SFO");
  ASSERT_TRUE(sfo);
  EXPECT_EQ((*sfo)["TITLE"], "Torvane 2");
  EXPECT_EQ((*sfo)["SUB_TITLE"], "Chapter 1: Landfall");
  EXPECT_EQ((*sfo)["DETAIL"], "Checkpoint 1");
}

TEST(StandinGame, LaterStartsSkipFirstBootAndAdvanceTheSave) {
  Session s;
  s.env.set("TORVANE_STANDIN_EXIT", "0");
  ASSERT_TRUE(s.run().success());
  // The same session keeps dev_hdd0 from the first run, which is what makes this a later start.
  ASSERT_TRUE(s.run().success());
  // The log must hold the second run alone: if a start appended to it, the first run's installing
  // line would be found here.
  EXPECT_EQ(s.output().find("first boot"), std::string::npos);
  EXPECT_NE(s.output().find("game data found"), std::string::npos);
  auto sfo =
      formats::read_sfo(s.play / "dev_hdd0/home/00000001/savedata/BTUS40417-AUTOSAVE/PARAM.SFO");
  ASSERT_TRUE(sfo);
  EXPECT_EQ((*sfo)["DETAIL"], "Checkpoint 2");

  // Without its own drive variable the game uses dev_hdd0 in its working folder; asked to, it
  // leaves the save tree alone.
  Session plain;
  plain.env.remove("PS3_HDD0_ROOT");
  plain.env.set("TORVANE_STANDIN_EXIT", "0");
  plain.env.set("TORVANE_STANDIN_NO_SAVE", "1");
  ASSERT_TRUE(plain.run().success());
  EXPECT_TRUE(fs::is_directory(plain.play / "dev_hdd0/game/BTUS40417/USRDIR"));
  EXPECT_FALSE(fs::exists(plain.play / "dev_hdd0/home"));
}

TEST(StandinGame, ReadsTheInputMapAndTexturePacks) {
  Session s;
  test::write_file(s.dir / "input.toml", "[keyboard]\ncross = Space\n");
  fs::create_directories(s.dir / "mods" / "HD");
  s.env.set("PS3_INPUT_MAP", (s.dir / "input.toml").string());
  s.env.set("PS3_MODS_DIR", (s.dir / "mods").string());
  // The HD folder exists and Gone does not. A missing pack has to give a warning while the run
  // still succeeds.
  s.env.set("PS3_MODS", "HD,Gone");
  s.env.set("PS3_MODS_DUMP", (s.dir / "texture-dump").string());
  s.env.set("TORVANE_STANDIN_EXIT", "0");
  ASSERT_TRUE(s.run().success());
  std::string out = s.output();
  EXPECT_NE(out.find("[input] bindings from " + (s.dir / "input.toml").string()),
            std::string::npos);
  EXPECT_NE(out.find("[mods] texture pack HD\n"), std::string::npos);
  EXPECT_NE(out.find("[mods] warning: texture pack Gone not found"), std::string::npos);
  // Dumped textures carry the names the launcher counts in a pack.
  EXPECT_EQ(controls::count_textures(s.dir / "texture-dump", 0), 1u);

  s.env.set("PS3_INPUT_MAP", (s.dir / "missing.toml").string());
  ASSERT_TRUE(s.run().success());
  EXPECT_NE(s.output().find("[input] warning: cannot read"), std::string::npos);
}

TEST(StandinGame, SwitchesEndItAsAsked) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    // Each case sets one of the two and leaves the other empty. Both are compared, so a crash
    // cannot pass for an exit, nor an exit for a crash.
    std::optional<int> code, signal;
    bool missing_elf = false;
  } cases[] = {
      {"exit code", {{"TORVANE_STANDIN_EXIT", "3"}}, 3, std::nullopt},
      {"crash", {{"TORVANE_STANDIN_CRASH", "1"}}, std::nullopt, SIGSEGV},
      {"runs a while, then ends normally", {{"TORVANE_STANDIN_RUN_MS", "150"}}, 0, std::nullopt},
      {"no ELF to load", {{"TORVANE_STANDIN_EXIT", "0"}}, 1, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session for each case keeps one case's switches and removed ELF out of the next.
    Session s;
    for (const auto& [k, v] : c.env) s.env.set(k, v);
    if (c.missing_elf) fs::remove(s.elf);
    // This is the host's status, not the game's: in the crash case the host itself must end by
    // SIGSEGV, not with a code such as 128 + 11 = 139.
    auto status = s.run();
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.signal, c.signal);
  }
}

TEST(StandinGame, IgnoringSigtermLeavesOnlySigkill) {
  Session s;
  s.env.set("TORVANE_STANDIN_IGNORE_TERM", "1");
  auto child = s.start();
  // The signal must wait for this line; sent earlier, it could end a game that is not ignoring it
  // yet.
  ASSERT_TRUE(eventually([&] { return s.output().find("ignoring SIGTERM") != std::string::npos; }));
  ASSERT_TRUE(platform::signal_group(child.pid(), SIGTERM));
  // Gives a game that did obey SIGTERM time to end, so that the empty try_wait() below means
  // something.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(child.try_wait());
  ASSERT_TRUE(platform::signal_group(child.pid(), SIGKILL));
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(StandinGame, OutputSwitches) {
  {
    Session s;
    test::write_file(s.dir / "echo", "warning: odd\nlast words without a line feed");
    s.env.set("TORVANE_STANDIN_ECHO", (s.dir / "echo").string());
    s.env.set("TORVANE_STANDIN_EXIT", "0");
    ASSERT_TRUE(s.run().success());
    std::string out = s.output();
    // The game's own closing line follows, so the echo ends inside a line.
    EXPECT_NE(out.find("warning: odd\nlast words without a line feed[stand-in] ending"),
              std::string::npos);
  }
  struct Case {
    bool binary;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binary ? "binary flood" : "text flood");
    Session s;
    // 3 << 20 is 3145728 bytes. The log must be larger than that, since the programs' own lines
    // come on top of the flood.
    s.env.set("TORVANE_STANDIN_FLOOD", std::to_string(3 << 20));
    if (c.binary) s.env.set("TORVANE_STANDIN_FLOOD_BINARY", "1");
    s.env.set("TORVANE_STANDIN_EXIT", "0");
    ASSERT_TRUE(s.run().success());
    std::string out = s.output();
    EXPECT_GT(out.size(), size_t{3} << 20);
    // A zero byte tells the two floods apart: the binary one must contain one and the text one
    // none.
    EXPECT_EQ(out.find('\0') != std::string::npos, c.binary);
  }
}

TEST(StandinGame, HostRefusesBadCommandLines) {
  // No ELF is named that exists, so the 64 cases have to be refused for the shape of the command
  // line, and the last one must fail on the game, not on the ELF.
  const std::string game = (kDir / "TorvaneRecomp").string();
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{game, "elf"}, 64},                  // no "--"
      {{"--size", "--", game, "elf"}, 64},  // --size without its value
      {{"--size", "1600", "--", game, "elf"}, 64},
      {{"--", game}, 64},                                  // the ELF is missing
      {{"--", "/nonexistent/TorvaneRecomp", "elf"}, 127},  // the game cannot be started
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Session s;
    EXPECT_EQ(s.run(c.args).code, c.code);
  }
}

}  // namespace
}  // namespace tor
