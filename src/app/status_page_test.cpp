#include "status/status.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/page_json.hpp"
#include "config/build.hpp"
#include "app/state.hpp"
#include "platform/process.hpp"
#include "settings/locations.hpp"
#include "formats/base64.hpp"
#include "support/command_home.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::status {
namespace {

using app::to_json;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct StatusFixture {
  test::TempDir home;
  platform::Host host = test::standin_host(home.path());
  setup::SetupState state;
  settings::Settings s;
  fs::path port = home / "work/port";  // out of reach of the automatic port search

  StatusFixture() {
    host.system_root = home / "sys";
    s.playDir = (home / "play").string();
    fs::create_directories(home / "play");
  }
  void build_port() {
    test::write_file(port / "build/BTUS40417/Torvane", std::string("host\0PS3_UPSCALE\0", 17));
    test::write_file(port / "build/BTUS40417/TorvaneRecomp",
                     std::string("game\0PS3_RES_SCALE\0PS3_INPUT_MAP\0", 34));
    test::write_file(port / "game/BTUS40417/EBOOT.elf", "ELF");
    s.portDir = port.string();
  }
  void install_first_boot(const fs::path& play) {
    fs::path g = play / "dev_hdd0/game/BTUS40417/USRDIR";
    test::write_file(g / "packed/game/global_cached.psarc", "x");
    test::write_file(g / "sound/global/streaming_dialogue.us.dat", "x");
  }
  StatusMemory memory;
  json get(RunFlags flags = {}) {
    return to_json(gather_status(host, s, flags, state.feature_cache, memory));
  }
};

TEST(Status, EmptyMachineGivesEmptyValuesNotErrors) {
  StatusFixture f;
  json j = f.get();
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "builds", "disc", "icon", "background", "lastSave", "gameRunning",
                      "otherGameRunning", "rebuildRunning", "playDir", "dataRoot", "firstBoot",
                      "online", "onlineDir", "onlineInstall", "hostSupported", "experimental",
                      "os", "appBundle", "finderIcon", "version", "features",
                      "discImageMissing", "portDirMissing", "playDirMissing"}));
  EXPECT_TRUE(j["builds"].is_null());
  EXPECT_TRUE(j["online"].is_null());
  EXPECT_EQ(j["features"], json::array());
  EXPECT_TRUE(j["icon"].is_null());
  EXPECT_TRUE(j["lastSave"].is_null());
  EXPECT_TRUE(j["disc"]["root"].is_null());
  EXPECT_EQ(j["playDir"], (f.home / "play").string());
  EXPECT_EQ(j["onlineDir"], (f.home / "play/online").string());
  EXPECT_EQ(j["dataRoot"], (f.home / "Library/Application Support/torvane-recomp-2").string());
  EXPECT_TRUE(j["firstBoot"]);
  EXPECT_FALSE(j["onlineInstall"]);
  EXPECT_EQ(j["os"], "macos");
  EXPECT_EQ(j["version"], config::version);
  EXPECT_TRUE(j["appBundle"].is_null());
  EXPECT_FALSE(j["finderIcon"]);
  EXPECT_TRUE(j["discImageMissing"].is_null());
  EXPECT_TRUE(j["portDirMissing"].is_null());
  EXPECT_TRUE(j["playDirMissing"].is_null());
}

// macOS asks the player before the launcher reads Desktop, Documents or Downloads. A status
// refresh with nothing chosen must not cause that question: it lists none of them and looks for
// nothing inside them (a built port in each shows whether one was searched), until the player's
// own search (find_port_dirs) has been there; what that search found then counts.
TEST(Status, WithNothingChosenTheStatusReadsNoProtectedFolder) {
  StatusFixture f;
  const fs::path guarded[] = {f.home / "Desktop", f.home / "Documents", f.home / "Downloads"};
  for (const auto& dir : {guarded[0] / "port", guarded[1] / "port", guarded[2]}) {
    f.port = dir;
    f.build_port();
  }
  f.s.portDir.clear();
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const auto& dir : guarded)
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_OPEN | IN_ACCESS), 0) << dir;
  const auto opened = [&] {
    char buf[4096];
    ssize_t total = 0;
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) total += n;
    return total > 0;
  };

  const json j = f.get();
  EXPECT_TRUE(j["builds"].is_null()) << j["builds"].dump();
  EXPECT_FALSE(opened()) << "the status opened a protected folder";

  // The player's search reads them (the watch sees it), and the status then uses its best find.
  EXPECT_EQ(settings::find_port_dirs_now(f.host).size(), 3u);
  EXPECT_TRUE(opened());
  EXPECT_FALSE(f.get()["builds"].is_null());
  ::close(watch);
}

// A folder setting that names no folder is reported as it was typed (trimmed); an empty setting,
// which means "the default", never is; a file in the folder's place counts as missing.
TEST(Status, FolderSettingsThatNameNoFolderAreReported) {
  StatusFixture f;
  f.build_port();
  test::write_file(f.home / "a-file", "x");
  struct Case {
    std::string port, play;
    json port_missing, play_missing;
  } cases[] = {
      {f.port.string(), (f.home / "play").string(), nullptr, nullptr},
      {"", "", nullptr, nullptr},
      {"  " + (f.home / "work/prot").string() + " ", (f.home / "plya").string(),
       (f.home / "work/prot").string(), (f.home / "plya").string()},
      {(f.home / "a-file").string(), (f.home / "a-file").string(), (f.home / "a-file").string(),
       (f.home / "a-file").string()},
  };
  for (const auto& c : cases) {
    f.s.portDir = c.port;
    f.s.playDir = c.play;
    json j = f.get();
    EXPECT_EQ(j["portDirMissing"], c.port_missing) << c.port;
    EXPECT_EQ(j["playDirMissing"], c.play_missing) << c.play;
  }
}

// The remembered image is reported missing only when it is gone and no disc stands in for it.
TEST(Status, AMovedDiscImageIsReportedOnlyWhenNoDiscIsFound) {
  StatusFixture f;
  f.s.discImage = (f.home / "Torvane2.iso").string();
  EXPECT_EQ(f.get()["discImageMissing"], f.s.discImage);
  test::write_file(f.home / "Torvane2.iso", "image");
  EXPECT_TRUE(f.get()["discImageMissing"].is_null());
  fs::remove(f.home / "Torvane2.iso");
  test::make_sample_disc(f.home / "disc");
  f.s.discPath = (f.home / "disc").string();  // still mounted from before the move
  EXPECT_TRUE(f.get()["discImageMissing"].is_null());
  f.s.discPath.clear();
  // A setting of blanks counts as no image, so nothing is reported missing.
  f.s.discImage = "  ";
  EXPECT_TRUE(f.get()["discImageMissing"].is_null());
}

TEST(Status, BuiltPortDiscPicturesAndFeatures) {
  StatusFixture f;
  f.build_port();
  test::make_sample_disc(f.home / "disc");
  f.s.discPath = (f.home / "disc").string();
  json j = f.get({.game_running = false, .rebuild_running = true});
  EXPECT_TRUE(j["builds"]["ok"]);
  EXPECT_TRUE(j["online"].is_object());
  EXPECT_EQ(j["features"], (json{"PS3_INPUT_MAP", "PS3_RES_SCALE", "PS3_UPSCALE"}));
  EXPECT_EQ(j["disc"]["titleId"], "BTUS40417");
  EXPECT_TRUE(j["icon"].get<std::string>().starts_with("/files/disc-art/icon?v="));
  EXPECT_TRUE(j["background"].get<std::string>().starts_with("/files/disc-art/background?v="));
  EXPECT_TRUE(j["rebuildRunning"]);

  // A disc without a background picture still shows its icon.
  fs::remove(f.home / "disc/PS3_GAME/PIC1.PNG");
  j = f.get();
  EXPECT_TRUE(j["background"].is_null());
  EXPECT_TRUE(j["icon"].is_string());
}

// The pictures are loaded by address: the bytes of the files the last status found, a tag from
// the bytes, and a new address whenever the file changes.
TEST(Status, DiscPicturesAreServedByAddressFromTheLastStatus) {
  StatusFixture f;
  test::make_sample_disc(f.home / "disc");
  f.s.discPath = (f.home / "disc").string();
  const fs::path icon_file = f.home / "disc/PS3_GAME/ICON0.PNG";
  EXPECT_FALSE(disc_picture(f.memory, "/files/disc-art/icon"));  // no status yet
  json j = f.get();
  auto icon = disc_picture(f.memory, "/files/disc-art/icon");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->bytes, test::read_file(icon_file));
  EXPECT_EQ(icon->etag.size(), 18u);
  auto background = disc_picture(f.memory, "/files/disc-art/background");
  ASSERT_TRUE(background);
  EXPECT_EQ(background->bytes, test::read_file(f.home / "disc/PS3_GAME/PIC1.PNG"));
  EXPECT_NE(background->etag, icon->etag);
  for (const char* other : {"/files/disc-art/", "/files/disc-art/PIC1.PNG", "/files/disc-art/icon/x",
                            "/files/saves-icon/icon", "/files/disc-art/../icon"})
    EXPECT_FALSE(disc_picture(f.memory, other)) << other;

  // Rewritten with other bytes: a new address, and the new bytes under a new tag.
  test::write_file(icon_file, test::read_file(icon_file) + "more");
  json again = f.get();
  EXPECT_NE(again["icon"], j["icon"]);
  EXPECT_EQ(again["background"], j["background"]);
  auto changed = disc_picture(f.memory, "/files/disc-art/icon");
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->etag, icon->etag);

  // A picture that is not a regular file is neither named nor served.
  fs::remove(icon_file);
  fs::create_directory(icon_file);
  EXPECT_TRUE(f.get()["icon"].is_null());
  EXPECT_FALSE(disc_picture(f.memory, "/files/disc-art/icon"));
}

// A caller that asks for addresses where no shell serves files by address gets the pictures inline.
TEST(Status, PicturesAskedByAddressComeInlineWithoutAShellThatServesFiles) {
  test::CommandHome h;
  const std::string icon =
      "data:image/png;base64," + formats::base64(test::read_file(h.disc / "PS3_GAME/ICON0.PNG"));
  for (const json& args : {json::object(), json{{"pictures", "address"}}, json{{"pictures", "data"}}}) {
    auto answer = h.call("get_status", args);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["value"]["icon"], icon) << args.dump();
  }
}

TEST(Status, FirstBootDoneOnlyInTheOnlineFolderStillCountsForOnline) {
  StatusFixture f;
  f.install_first_boot(f.home / "play/online");
  json j = f.get();
  EXPECT_TRUE(j["firstBoot"]);
  EXPECT_TRUE(j["onlineInstall"]);
  // firstBoot follows the play folder alone, so it changes only with this second install, while
  // onlineInstall was already true.
  f.install_first_boot(f.home / "play");
  j = f.get();
  EXPECT_FALSE(j["firstBoot"]);
  EXPECT_TRUE(j["onlineInstall"]);
}

TEST(Status, AGameStartedElsewhereIsReportedOnlyWhenTheLauncherRunsNone) {
  StatusFixture f;
  platform::Command c;
  c.program = (fs::path(TOR_STANDIN_GAME_DIR) / "TorvaneRecomp").string();
  c.args = {(f.home / "EBOOT.elf").string()};
  test::write_file(f.home / "EBOOT.elf", "ELF");
  c.env = platform::Env::inherit(f.host);
  c.env.set("TORVANE_STANDIN_RUN_MS", "20000");
  c.env.set("TORVANE_STANDIN_NO_SAVE", "1");
  c.env.set("PS3_HDD0_ROOT", (f.home / "hdd0").string());
  c.out = c.err = platform::Redirect::Null();
  auto child = platform::spawn(c);
  ASSERT_TRUE(child) << child.error();
  bool seen = false;
  // The new process may not be visible at once: up to 100 tries with 50 ms pauses give it about 5
  // seconds.
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = f.get()["otherGameRunning"].get<bool>();
    if (!seen) std::this_thread::sleep_for(50ms);
  }
  // EXPECT rather than ASSERT, so that a failure still reaches the kill below.
  EXPECT_TRUE(seen);
  json j = f.get({.game_running = true});
  EXPECT_TRUE(j["gameRunning"]);
  EXPECT_FALSE(j["otherGameRunning"]);
  platform::kill_tree(child->pid(), true);
  (void)child->wait();
}

// A process answer is reused for a moment only, a later answer is not replaced by an earlier one
// that finishes after it, and none outlives a game of the launcher's own.
TEST(Status, TheProcessAnswerIsKeptBriefly) {
  StatusMemory m;
  const auto t = std::chrono::steady_clock::now();
  const auto age = StatusMemory::kProcessAnswerAge;
  EXPECT_FALSE(m.process_answer(t));
  m.keep_process_answer(true, t);
  EXPECT_EQ(m.process_answer(t + age), true);
  EXPECT_FALSE(m.process_answer(t + age + 1ms));
  m.keep_process_answer(false, t - 1ms);
  EXPECT_EQ(m.process_answer(t), true);
  m.keep_process_answer(false, t + 1ms);
  EXPECT_EQ(m.process_answer(t + 1ms), false);

  StatusFixture f;
  f.memory.keep_process_answer(true, std::chrono::steady_clock::now());
  EXPECT_TRUE(f.get()["otherGameRunning"]);
  EXPECT_FALSE(f.get({.game_running = true})["otherGameRunning"]);
  EXPECT_FALSE(f.memory.process_answer(std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace tor::status
