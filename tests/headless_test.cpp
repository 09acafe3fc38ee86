// The headless modes as another program drives them: the real launcher started with
// RECOMPLAUNCHER=1, the stand-ins for macOS programs on PATH, the stand-in port's real scripts and
// git, and the stand-in game the process turns into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <thread>

#include "common/json.hpp"
#include "config/build.hpp"
#include "platform/process.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "support/launcher_process.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor {
namespace {

namespace fs = std::filesystem;

// Splitting is by std::getline, so the newline that ends the output adds no empty last element:
// "a\nb\n" gives two lines. The tests rely on this when they take lines.back() as the launcher's
// closing line. Empty text gives an empty vector, so a minimum size is asserted before lines are
// indexed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// Parsing throws on malformed text, which fails the test at once, so a caller needs no check of
// its own before it looks at members.
json read_json(const fs::path& p) {
  return json::parse(test::read_file(p));
}

// A sandbox HOME with the stand-ins on PATH and the Command Line Tools "installed".
struct Sandbox {
  // The order of these members matters: they are initialized as declared, and host takes its paths
  // from home. Being first, home is also destroyed last, after the objects that refer to paths
  // inside it.
  test::TempDir home;
  platform::Host host = test::standin_host(home.path());
  // What the launcher is started with. It is separate from host, which the test itself uses to
  // work out paths, load settings and start programs directly.
  std::map<std::string, std::string> env;

  Sandbox() {
    test::install_standin_clt(host);
    env = {{"RECOMPLAUNCHER", "1"},
           {"PATH", *host.var("PATH")},
           {"TOR_STANDIN_STATE", test::standin_state(host).string()},
           {"TOR_VOLUMES", (home / "Volumes").string()},
           {"TOR_STANDIN_GAME_DIR", TOR_STANDIN_GAME_DIR},
           {"TOR_STANDIN_COUNTERS", "1"},
           {"TOR_NO_UPDATE_CHECK", "1"}};
    // TOR_VOLUMES has to be in both places: env reaches the launcher, while host serves the
    // settings calls and programs that the test runs without it.
    host.env["TOR_VOLUMES"] = env["TOR_VOLUMES"];
  }
  // The extras go into a copy of env and win over an equal name there, so they last for this one
  // run. A variable that several runs need is put into env itself, as the first test does with
  // TOR_SOURCES_URL.
  test::Finished run(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& extra = {}, int timeout_s = 120) {
    auto e = env;
    for (const auto& [k, v] : extra) e[k] = v;
    return test::run_launcher(home.path(), args, e, timeout_s);
  }
  // Loads the saved settings, lets f change them and writes them back, so fields set earlier, such
  // as the port folder, survive a later change of the online ID. The method can share its name
  // with the namespace because a lookup before :: ignores functions.
  void settings(const std::function<void(settings::Settings&)>& f) {
    auto s = settings::load_settings_file(host);
    f(s);
    ASSERT_TRUE(settings::write_settings(host, s));
  }
  // The folder is the same on each call, so the last call decides what the disc is. A case can
  // call built_port(), which makes the default disc, and then ask for version 01.05: the launcher
  // reads 01.05, at the path the settings already hold.
  fs::path disc_folder(const test::SampleDiscOptions& o = {}) {
    fs::path d = home / "disc";
    test::make_sample_disc(d, o);
    return d;
  }
  fs::path data() { return settings::data_root(host); }
  // A port tree whose campaign is built (stand-in game programs in place).
  fs::path built_port(bool executable = true) {
    // Failures here are reported with EXPECT because the ASSERT macros return without a value and
    // so work only in void functions.
    auto port = test::lay_out_standin_port(home / "port", {.venv = true, .eboot_elf = true});
    EXPECT_TRUE(port) << port.error();
    test::put_standin_build(*port);
    // Without its execute bit the window host is still present but cannot be started, which is how
    // the tests reach exit code 46 instead of the 45 of a port that is not there.
    if (!executable)
      fs::permissions(*port / "build/BTUS40417/Torvane",
                      fs::perms::owner_read | fs::perms::owner_write);
    // With the port folder saved, --play needs no further arguments, and --prepare builds in this
    // tree as a checkout of the user's own, which it does not pull.
    settings([&](settings::Settings& s) {
      s.portDir = port->string();
      s.discPath = disc_folder().string();
    });
    return *port;
  }
  // The online build of a port made by the stand-in port's own script.
  void build_online(const fs::path& port) {
    // Runs the script directly and not through --prepare, so the online build exists while the
    // campaign has never been started. The environment comes from host, which lacks the game
    // folder variable that the constructor put into env, so it is set here again.
    platform::Command c;
    c.program = "zsh";
    c.args = {"tools/build_online.sh"};
    c.cwd = port;
    c.env = platform::Env::inherit(host);
    c.env.set("TOR_STANDIN_GAME_DIR", TOR_STANDIN_GAME_DIR);
    auto r = platform::run_capture(c, true);
    // The exit status can be read only when the program started at all, so r is tested first; the
    // message then shows either the script's error output or the reason it did not start.
    ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  }
  // Takes raw text, not a JSON value, so that a case can also store a status file that does not
  // parse.
  void online_status(const std::string& text) {
    test::write_file(data() / "online-build.json", text);
  }
};

// Progress lines only ever go forward, and the last one says how the run ended.
void expect_monotonic_progress(const std::string& out) {
  // Starting below zero lets the first line be 0.000. If there is no progress line at all, last
  // stays -1 and the final check fails.
  double last = -1;
  for (const auto& l : lines_of(out)) {
    if (!l.starts_with("progress ")) continue;
    // "progress " is nine characters long and the fraction five: "progress 0.620 The campaign"
    // gives "0.620". Equal neighbours pass, since a step may print a second message without moving
    // forward.
    double x = std::stod(l.substr(9, 5));
    EXPECT_GE(x, last) << l;
    last = x;
  }
  EXPECT_EQ(last, 1.0) << out;
}

// Returns the whole line with its fraction, or an empty string when there was none. Other output
// may follow that line, so it need not be the last one printed.
std::string last_progress(const std::string& out) {
  std::string last;
  for (const auto& l : lines_of(out))
    if (l.starts_with("progress ")) last = l;
  return last;
}

// One sandbox goes through all the stages, and their order matters: the setup makes the checkout
// and both builds, --play does the first boot that --play-online is seeded from, and the later
// setups work on the checkout the first one left.
TEST(Headless, FromADiscImageToTheGameAndTheOnlineGame) {
  Sandbox sb;
  auto upstream = test::lay_out_standin_port(sb.home / "upstream", {.venv = false});
  ASSERT_TRUE(upstream) << upstream.error();
  ASSERT_TRUE(test::publish(*upstream, sb.home / "upstream.git"));
  // A local bare repository takes the place of the public one, so the download is a real git
  // operation that needs no network. It stays in env for the later setups too.
  sb.env["TOR_SOURCES_URL"] = (sb.home / "upstream.git").string();
  test::make_sample_disc(sb.home / "disc-files");
  fs::path image = sb.home / "Torvane 2.iso";
  test::write_file(image, test::make_iso(sb.home / "disc-files"));

  auto r = sb.run({"--prepare", "--game", image.string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 6u);
  fs::path root = sb.home / "Volumes/Torvane 2";
  EXPECT_EQ(lines[0], "progress 0.000 Checking your copy of the game");
  EXPECT_EQ(lines[1], "Your copy: " + image.string() + " (BTUS40417, version 01.00)");
  EXPECT_EQ(lines[2], "progress 0.010 Mounting your disc image");
  EXPECT_EQ(lines[3], "The disc: " + root.string());
  EXPECT_EQ(lines[4], "progress 0.020 Checking Apple's Command Line Tools");
  // The first setup goes from 0.020 straight to 0.040. The 0.030 step is the pull, and there is no
  // checkout to pull yet; it shows up in the second setup below.
  EXPECT_EQ(lines[5], "progress 0.040 Starting the build");
  EXPECT_TRUE(contains(r.out, "==> sources (the port, from GitHub)"));
  EXPECT_TRUE(contains(r.out, "progress 0.620 The campaign is built. Now its online version"));
  EXPECT_TRUE(contains(r.out, "Online: compiling the online version"));
  expect_monotonic_progress(r.out);
  EXPECT_EQ(lines.back(), "progress 1.000 Ready to play, online too");
  // This file outlives the setup: a later --play-online that finds no usable online build takes
  // its reason and exit code from here.
  auto status = read_json(sb.data() / "online-build.json");
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["code"], 0);
  EXPECT_EQ(status["why"], "");
  EXPECT_GT(status["at"].get<uint64_t>(), 0u);
  EXPECT_TRUE(contains(test::read_file(sb.data() / "install-online.log"),
                       "$ tools/build_online.sh   # in " + settings::src_dir(sb.host).string()));
  auto s = settings::load_settings_file(sb.host);
  // The two settings differ for an image: discPath is the folder where it is mounted, discImage
  // the file the user gave.
  EXPECT_EQ(s.discPath, root.string());
  EXPECT_EQ(s.discImage, image.string());

  // --play: this very process becomes the game (through its window host), kept awake.
  fs::path record = sb.home / "record";
  // Shared by both games started below. Each leaves its host.json in the same folder, so the
  // record of the campaign has to be read before the online game runs.
  std::map<std::string, std::string> game_env = {{"TORVANE_STANDIN_RECORD", record.string()},
                                                 {"TORVANE_STANDIN_RUN_MS", "300"}};
  auto play = sb.run({"--play"}, game_env, 60);
  EXPECT_EQ(play.code, 0) << play.err;
  EXPECT_TRUE(contains(
      play.err, "[launcher] --play: starting the game, log " + (sb.data() / "last.log").string()))
      << play.err;
  auto host_rec = read_json(record / "host.json");
  // An equal process id shows that the launcher was replaced by the game: a child would have an id
  // of its own. For the same reason caffeinate is told to wait on this id, so the Mac may sleep
  // again when the game ends.
  EXPECT_EQ(host_rec["pid"], play.pid);
  EXPECT_EQ(host_rec["cwd"], sb.data().string());
  EXPECT_TRUE(contains(test::read_file(test::standin_state(sb.host) / "caffeinate.log"),
                       "-i -w " + std::to_string(play.pid)));
  EXPECT_FALSE(test::read_file(sb.data() / "last.log").empty());

  // --play-online: the 01.60 build in the online tree, seeded from the campaign's first boot.
  sb.settings([](settings::Settings& st) { st.onlineId = "  Player_1 "; });
  // This works only after the --play above. Without the campaign's first boot the same command
  // ends with code 51, as a case of ExitCodes shows. The blanks around the ID are there to be
  // dropped: the game receives "Player_1".
  auto online = sb.run({"--play-online"}, game_env, 60);
  EXPECT_EQ(online.code, 0) << online.err;
  auto online_dir = settings::online_dir(sb.host, settings::load_settings_file(sb.host));
  auto rec = read_json(record / "host.json");
  EXPECT_EQ(rec["pid"], online.pid);
  EXPECT_EQ(rec["cwd"], online_dir.string());
  // The window host gets the game program as its third argument. The _v160 folder tells the online
  // build from the campaign's, which lies in build/BTUS40417.
  EXPECT_EQ(rec["argv"][2],
            (settings::src_dir(sb.host) / "build/BTUS40417_v160/TorvaneRecomp").string());
  EXPECT_EQ(rec["env"]["PS3_NP_ONLINE_ID"], "Player_1");
  EXPECT_EQ(rec["env"]["PS3_NET_DNS"], std::string(config::online_server));
  EXPECT_EQ(rec["env"]["PS3_NET_ALLOW"], std::string(config::online_addresses));
  EXPECT_EQ(rec["env"]["PS3_HDD0_ROOT"], (online_dir / "dev_hdd0").string());
  EXPECT_EQ(test::read_file(online_dir / "dev_hdd0/game/BTUS40417/USRDIR/data/patch_03.psarc"),
            "stand-in patch 3 (01.60)\n");
  EXPECT_TRUE(fs::exists(online_dir / "last.log"));

  // A second setup pulls the launcher's own checkout before it builds again.
  ASSERT_TRUE(test::commit_file(*upstream, "tools/NEWS", "new upstream\n", "Upstream change"));
  // The launcher's checkout pulls from the bare repository, so a commit in the upstream tree is
  // invisible to it until it has been pushed there.
  ASSERT_TRUE(test::run_git(*upstream, {"push", "-q", "origin", "main"}));
  auto again = sb.run({"--prepare", "--game", image.string()}, {{"TOR_NO_ONLINE", "1"}});
  EXPECT_EQ(again.code, 0) << again.out;
  // The needle covers two lines, which shows that the git command is printed directly after its
  // progress line. With --ff-only a pull either moves straight ahead or fails, and never makes a
  // merge.
  EXPECT_TRUE(contains(again.out, "progress 0.030 Getting the newest sources\n$ git -C " +
                                      settings::src_dir(sb.host).string() + " pull --ff-only\n"))
      << again.out;
  EXPECT_TRUE(fs::exists(settings::src_dir(sb.host) / "tools/NEWS"));
  EXPECT_EQ(last_progress(again.out),
            "progress 1.000 Ready to play (the online version was left out: TOR_NO_ONLINE=1)");

  // A pull that fails leaves the sources as they are and the build goes on.
  fs::path src = settings::src_dir(sb.host);
  // A remote that does not exist makes the pull fail quickly and in the same way on a machine with
  // or without a network.
  ASSERT_TRUE(test::run_git(src, {"remote", "set-url", "origin", (sb.home / "gone.git").string()}));
  auto offline = sb.run({"--prepare", "--game", image.string()}, {{"TOR_NO_ONLINE", "1"}});
  EXPECT_EQ(offline.code, 0) << offline.out;
  EXPECT_TRUE(
      contains(offline.out,
               "Couldn't get the newest sources (no connection?): building the ones already "
               "here.\nprogress 0.040 Starting the build\n"))
      << offline.out;

  // A checkout with a changed tracked file is never pulled.
  test::write_file(src / "tools/NEWS", "my own change\n");
  // tools/NEWS counts as tracked because the second setup pulled the commit that added it. A file
  // unknown to git would not test this rule. The final read shows that the local change survived
  // the build.
  auto dirty = sb.run({"--prepare", "--game", image.string()}, {{"TOR_NO_ONLINE", "1"}});
  EXPECT_EQ(dirty.code, 0) << dirty.out;
  EXPECT_FALSE(contains(dirty.out, "Getting the newest sources")) << dirty.out;
  EXPECT_EQ(test::read_file(src / "tools/NEWS"), "my own change\n");
}

TEST(Headless, AFailedOnlineBuildStillEndsTheSetupWell) {
  Sandbox sb;
  fs::path port = sb.built_port();
  auto r = sb.run({"--prepare", "--game", sb.disc_folder().string()},
                  {{"TOR_STANDIN_ONLINE_UNREACHABLE", "build"}, {"TOR_NO_ONLINE", "01"}});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "\nThe disc: " + (sb.home / "disc").string() + "\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "Mounting your disc image"));
  // A checkout of the user's own is never pulled.
  EXPECT_FALSE(contains(r.out, "Getting the newest sources"));
  EXPECT_TRUE(
      contains(r.out, "The online build's log: " + (sb.data() / "install-online.log").string()));
  EXPECT_EQ(last_progress(r.out),
            "progress 1.000 Ready to play the campaign. The online version isn't ready: Online: "
            "compiling the online version failed (code 1) (starting online says so, exit code 49; "
            "set the game up again to try again)");
  auto status = read_json(sb.data() / "online-build.json");
  // The script failed with code 1, but the status keeps 49, the code that --play-online ends with.
  EXPECT_EQ(status["ok"], false);
  EXPECT_EQ(status["code"], 49);

  // The ID is needed to get as far as the missing build: without a valid one --play-online ends
  // with 47 before it looks at the build.
  sb.settings([](settings::Settings& s) { s.onlineId = "Player1"; });
  auto online = sb.run({"--play-online"});
  EXPECT_EQ(online.code, 49);
  EXPECT_EQ(
      online.err,
      "[launcher] --play-online: the 01.60 build is missing, or its EBOOT.elf is not the 01.60 "
      "one (the last setup: Online: compiling the online version failed (code 1).)\n");
  (void)port;
}

TEST(Headless, ASecondSetupWaitsForNothingAndTouchesNothing) {
  Sandbox sb;
  // With both version fields empty the launcher has no version to name, so its line below says
  // "(BTUS40417)" and nothing more.
  fs::path disc = sb.disc_folder({.app_ver = "", .version = ""});
  // The launcher has not run in this sandbox yet, and open creates the lock file but not the
  // folder it belongs in.
  fs::create_directories(sb.data());
  int fd =
      ::open(settings::prepare_lock_path(sb.host).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  // The test plays the first setup by holding the lock itself. The lock belongs to this open of
  // the file, so the launcher's own open conflicts with it. O_CLOEXEC keeps the descriptor out of
  // the launcher, where a copy would hold the lock beyond the close below.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // Ten seconds instead of the usual 120: a setup that waited for the lock would run into the
  // limit.
  auto r = sb.run({"--prepare", "--game", disc.string()}, {}, 10);
  ::close(fd);
  EXPECT_EQ(r.code, 44);
  EXPECT_TRUE(contains(r.out, "\nYour copy: " + disc.string() + " (BTUS40417)\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "progress 0.000 Another setup of Torvane 2 is already running.\n"));
  EXPECT_TRUE(
      contains(r.out, "Exit code 44: Torvane 2 is already running, or another setup of it is."));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(sb.data()))
    left.push_back(e.path().filename().string());
  // The lock file was made by the test, so finding it alone means that the refused setup left no
  // log, status or settings behind.
  EXPECT_EQ(left, std::vector<std::string>{"prepare.lock"});
  EXPECT_EQ(test::read_file(settings::prepare_lock_path(sb.host)), "");
}

TEST(Headless, NothingStartsWhileTheGameRuns) {
  Sandbox sb;
  fs::path port = sb.built_port();
  platform::Command c;
  // The game is started directly, without the launcher, so the launcher has to notice the running
  // process itself and cannot go by something it noted at a start.
  c.program = (port / "build/BTUS40417/TorvaneRecomp").string();
  c.args = {(port / "game/BTUS40417/EBOOT.elf").string()};
  c.cwd = sb.home.path();
  c.env = platform::Env::inherit(sb.host);
  c.env.set("TORVANE_STANDIN_NO_SAVE", "1");
  c.out = platform::Redirect::Null();
  c.err = platform::Redirect::Null();
  auto game = platform::spawn(c);
  ASSERT_TRUE(game) << game.error();
  std::string disc = sb.disc_folder().string();
  auto prepare = sb.run({"--prepare", "--game", disc});
  auto play = sb.run({"--play"});
  auto online = sb.run({"--play-online"});
  // The three runs are finished by now, so the game can end before their results are checked. No
  // failed check can then leave it running.
  platform::kill_tree(game->pid(), true);
  (void)game->wait();
  EXPECT_EQ(prepare.code, 44);
  EXPECT_TRUE(contains(prepare.out, "Torvane 2 is running: close it, then set it up again."));
  EXPECT_EQ(play.code, 44);
  EXPECT_EQ(play.err, "[launcher] --play: the game is already running\n");
  EXPECT_EQ(online.code, 44);
  EXPECT_EQ(online.err, "[launcher] --play-online: the game is already running\n");
}

// Headless play becomes the game, so a detached watcher records the session's end; it cannot
// know the exit status of a process it did not start, so a game that ended is "closed" with no
// code. A game that cannot be started leaves no record.
TEST(Headless, PlayIsCountedByItsWatcher) {
  Sandbox sb;
  fs::path port = sb.built_port();
  // The game runs for a second and a half so that the recorded length, in whole seconds, is at
  // least 1.
  auto play = sb.run({"--play"}, {{"TORVANE_STANDIN_RUN_MS", "1500"}}, 60);
  ASSERT_EQ(play.code, 0) << play.err;
  fs::path file = sb.data() / "playtime.json";
  json session;
  // The watcher is a process of its own and may write after the launcher has ended, so the test
  // polls: 1500 rounds of 20 ms, about 30 seconds at most. A session still marked "running" is
  // read again.
  for (int i = 0; i < 1500; ++i) {
    if (fs::exists(file)) {
      session = read_json(file)["sessions"][0];
      if (session["end"] != "running") break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(session["end"], "closed") << session.dump();
  EXPECT_EQ(session["code"], nullptr);
  EXPECT_EQ(session["kind"], "campaign");
  EXPECT_EQ(session["debug"], false);
  EXPECT_GE(session["seconds"].get<uint64_t>(), 1u);
  EXPECT_EQ(session["log"], (sb.data() / "last.log").string());

  // Taking the execute bit away makes the second start fail with 46, and the list must still hold
  // one session afterwards.
  fs::permissions(port / "build/BTUS40417/Torvane", fs::perms::owner_read | fs::perms::owner_write);
  auto failed = sb.run({"--play"}, {}, 60);
  EXPECT_EQ(failed.code, 46) << failed.err;
  auto after = read_json(file)["sessions"];
  ASSERT_EQ(after.size(), 1u);
  // The first session's log moved to the archive when the second start began.
  EXPECT_NE(after[0]["log"], (sb.data() / "last.log").string());
}

// A stop signal mid-build (SIGTERM to the launcher; Ctrl-C or a closed terminal: SIGINT or SIGHUP
// to its process group, which the build, leading a group of its own, does not get) ends the build's
// whole process group before the launcher ends with the closing line, so the setup lock is free
// only once the build is gone.
TEST(Headless, AStoppedSetupEndsItsBuildBeforeItself) {
  // A row is one way to stop a setup. With to_group the signal goes to the launcher's whole
  // process group, as a terminal would send it; otherwise to the launcher alone.
  struct Case {
    const char* name;
    int sig;
    bool to_group;
    bool build_ignores_term;  // then only SIGKILL, after the grace, ends it
  } cases[] = {
      {"SIGTERM", SIGTERM, false, false},
      {"SIGINT", SIGINT, true, false},
      {"SIGHUP", SIGHUP, true, false},
      {"SIGTERM", SIGTERM, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.build_ignores_term ? ", build ignores SIGTERM" : ""));
    // A new sandbox for each row, so that the lock, the pid file and a half-done build of one row
    // cannot affect the next.
    Sandbox sb;
    sb.built_port();
    fs::path pidfile = sb.home / "build.pid";
    auto env = sb.env;
    env["TOR_STANDIN_HANG_AT"] = "lift";
    env["TOR_STANDIN_PIDFILE"] = pidfile.string();
    if (c.build_ignores_term) env["TOR_STANDIN_IGNORE_TERM"] = "1";
    // Also tells whether the signal was sent: the callback can be called many times with the
    // output so far, and once this is positive it returns early, so the launcher is signalled
    // once.
    pid_t build_group = -1;
    auto r = test::run_launcher(sb.home.path(), {"--prepare", "--game", sb.disc_folder().string()},
                                env, 120, [&](int launcher, const std::string& out) {
                                  // The build is at its hanging step once its line reached the
                                  // console.
                                  if (build_group > 0 || !contains(out, "\n==> lift\n")) return;
                                  // The pid file names a process of the build, and its group is
                                  // looked up while it hangs, since the number could not be found
                                  // once the process is gone.
                                  build_group = ::getpgid(std::stoi(test::read_file(pidfile)));
                                  ASSERT_GT(build_group, 0);
                                  // Were the groups the same, a signal to the launcher's group
                                  // would hit the build directly, and the row would not show that
                                  // the launcher ends it. An ASSERT in here leaves only the
                                  // callback, so the group is checked again after the run.
                                  ASSERT_NE(build_group, ::getpgid(launcher));
                                  ::kill(c.to_group ? -launcher : launcher, c.sig);
                                });
    ASSERT_GT(build_group, 0) << r.out;
    // A stopped setup has no code of its own: it ends with 43, like a build that failed, and the
    // line before the closing one tells the two apart.
    EXPECT_EQ(r.code, 43) << r.out << r.err;
    auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(
        "The setup was stopped (" + std::string(c.name) +
        "), and its build with it. Set the game up again to continue where it stopped."))
        << r.out;
    EXPECT_TRUE(lines.back().starts_with("Exit code 43: Building the game failed.")) << r.out;
    errno = 0;
    // Signal 0 delivers nothing and only asks whether the group exists. ESRCH is the answer for a
    // group with no process left; another error, such as EPERM, would mean that something is still
    // there.
    EXPECT_EQ(::kill(-build_group, 0), -1) << "the build's group outlived the launcher";
    EXPECT_EQ(errno, ESRCH);
    // Clears away a build that did outlive the launcher, so that a failed row leaves no hanging
    // process on the machine.
    if (::kill(-build_group, 0) == 0) ::kill(-build_group, SIGKILL);
    // Opened without O_CREAT: the lock file is expected to remain after the setup, and only the
    // lock on it to be gone.
    int fd = ::open(settings::prepare_lock_path(sb.host).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the setup lock is free";
    ::close(fd);
  }
}

// Every way a headless mode can end, with the words it ends with.
TEST(Headless, ExitCodes) {
  // Has no line end, so that each case states what follows: a newline at once when no reason is
  // known, or the last setup's reason in brackets.
  const std::string kOnlineMissing =
      "[launcher] --play-online: the 01.60 build is missing, or its EBOOT.elf is not the 01.60 one";
  // setup and args are functions because the paths they need exist only once the case has its
  // sandbox. An empty setup means a fresh sandbox with no port and no saved settings.
  struct Case {
    std::string name;
    std::function<void(Sandbox&)> setup;
    std::function<std::vector<std::string>(Sandbox&)> args;
    std::map<std::string, std::string> env;
    int code;
    std::vector<std::string> says;  // in standard output or error
  };
  auto prepare = [](Sandbox& sb) {
    return std::vector<std::string>{"--prepare", "--game", sb.disc_folder().string()};
  };
  auto with_id = [](Sandbox& sb) {
    sb.settings([](settings::Settings& s) { s.onlineId = "Player1"; });
  };
  // Everything --play-online asks for before the online build is in place, so the missing build
  // alone decides how these cases end.
  auto online_unbuilt = [with_id](Sandbox& sb) {
    sb.built_port();
    with_id(sb);
  };
  const Case cases[] = {
      {"no copy",
       {},
       [](Sandbox&) { return std::vector<std::string>{"--prepare"}; },
       {},
       40,
       {"progress 0.000 No copy of the game given: --game <your Torvane 2 BTUS40417 disc image or "
        "folder>.\n",
        "Exit code 40: Your copy isn't the one this port reads"}},
      {"another disc",
       {},
       [](Sandbox& sb) {
         return std::vector<std::string>{"--prepare", "--game",
                                         sb.disc_folder({.title_id = "BLUS30999"}).string()};
       },
       {},
       40,
       {"That disc is BLUS30999, not Torvane 2's US disc BTUS40417"}},
      {"another version of the disc: said on the progress line, and the setup goes on",
       [](Sandbox& sb) { sb.built_port(); },
       [](Sandbox& sb) {
         // The forced failure at "lift" gives the run an early end. Reaching that step at all
         // shows that the version was only a warning, where a wrong title ends with 40.
         return std::vector<std::string>{"--prepare", "--game",
                                         sb.disc_folder({.version = "01.05"}).string()};
       },
       {{"TOR_STANDIN_FAIL_AT", "lift"}},
       43,
       {"progress 0.000 Your copy is version 01.05, not the 01.00 this port is made for: the "
        "build may stop halfway",
        "lift failed (stand-in)"}},
      {"no command line tools",
       [](Sandbox& sb) { fs::remove_all(test::standin_state(sb.host) / "CommandLineTools"); },
       prepare,
       {},
       41,
       {"Apple's Command Line Tools are needed: finish their installer (it just opened)",
        "Exit code 41: Your Mac needs something first"}},
      {"broken command line tools",
       [](Sandbox& sb) {
         // One program is removed and the folder stays, which the launcher reports as broken
         // tools. The case before removes the whole folder and gets the message for missing ones.
         // Both end with 41.
         fs::remove(test::standin_state(sb.host) / "CommandLineTools/usr/bin/xcrun");
       },
       prepare,
       {},
       41,
       {"Apple's Command Line Tools on this Mac are broken", "then xcode-select --install",
        "Exit code 41: Your Mac needs something first"}},
      {"sources unreachable",
       {},
       prepare,
       {{"TOR_SOURCES_URL", "/nonexistent/port.git"}},
       42,
       {"ERROR: could not download the port's sources.", "Exit code 42: Couldn't download"}},
      {"build fails",
       [](Sandbox& sb) { sb.built_port(); },
       prepare,
       {{"TOR_STANDIN_FAIL_AT", "lift"}},
       43,
       {"progress 0.",
        "lift failed (stand-in)\nThe install's log: ", "Exit code 43: Building the game failed."}},
      {"another install",
       [](Sandbox& sb) { sb.built_port(); },
       prepare,
       {{"TOR_STANDIN_FAIL_AT", "spu"},
        {"TOR_STANDIN_ERROR", "another install is already running"}},
       44,
       {"Exit code 44: Torvane 2 is already running, or another setup of it is."}},
      {"play before the build",
       {},
       [](Sandbox&) { return std::vector<std::string>{"--play"}; },
       {},
       45,
       {"[launcher] --play: no port folder: pick it in Advanced > Install / rebuild\n"}},
      {"play cannot start the host",
       [](Sandbox& sb) { sb.built_port(false); },
       [](Sandbox&) { return std::vector<std::string>{"--play"}; },
       {},
       46,
       {"/build/BTUS40417/Torvane: Permission denied\n"}},
      {"play with a copy that is not there",
       {},
       [](Sandbox& sb) {
         return std::vector<std::string>{"--play", "--game", (sb.home / "nowhere.iso").string()};
       },
       {},
       40,
       {"nowhere.iso isn't there: pick your Torvane 2 disc image (.iso) or its folder again."}},
      {"online without an ID",
       [](Sandbox& sb) { sb.built_port(); },
       [](Sandbox&) { return std::vector<std::string>{"--play-online"}; },
       {},
       47,
       {"[launcher] --play-online: no online ID set, or not a valid one\n"}},
      {"online not built, no status",
       online_unbuilt,
       [](Sandbox&) { return std::vector<std::string>{"--play-online"}; },
       {},
       48,
       {kOnlineMissing + "\n"}},
      {"online status of a build without network",
       [online_unbuilt](Sandbox& sb) {
         online_unbuilt(sb);
         sb.online_status(R"({"ok": false, "code": 49, "why": "no network", "at": 5})");
       },
       [](Sandbox&) { return std::vector<std::string>{"--play-online"}; },
       {},
       49,
       {kOnlineMissing + " (the last setup: no network)\n"}},
      {"online status of a failed build",
       [online_unbuilt](Sandbox& sb) {
         online_unbuilt(sb);
         sb.online_status(R"({"ok": false, "code": 50, "why": "it broke", "at": 5})");
       },
       [](Sandbox&) { return std::vector<std::string>{"--play-online"}; },
       {},
       50,
       {kOnlineMissing + " (the last setup: it broke)\n"}},
      {"online status with another code",
       [online_unbuilt](Sandbox& sb) {
         online_unbuilt(sb);
         // 43 is a code of the setup and not one that --play-online passes on, so the exit code
         // falls back to 48. The reason is still shown, unlike with a file that cannot be parsed.
         sb.online_status(R"({"ok": false, "code": 43, "why": "odd", "at": 5})");
       },
       [](Sandbox&) { return std::vector<std::string>{"--play-online"}; },
       {},
       48,
       {kOnlineMissing + " (the last setup: odd)\n"}},
      {"online status garbage",
       [online_unbuilt](Sandbox& sb) {
         online_unbuilt(sb);
         // The object is never closed, so the text is not valid JSON and counts as no status at
         // all: code 48 without a reason, although 49 can be read in it.
         sb.online_status("{\"ok\": false, \"code\": 49");
       },
       [](Sandbox&) { return std::vector<std::string>{"--play-online"}; },
       {},
       48,
       {kOnlineMissing + "\n"}},
      {"online before the campaign's first boot",
       [with_id](Sandbox& sb) {
         // The port has to exist before its script can run, and built_port() returns its path for
         // that. Both builds are then ready, but the campaign was never played, so there is no
         // installed data to seed the online tree from.
         sb.build_online(sb.built_port());
         with_id(sb);
       },
       [](Sandbox&) { return std::vector<std::string>{"--play-online"}; },
       {},
       51,
       {"[launcher] --play-online: the campaign has not done its first boot's HDD install yet\n"}},
      {"online with a copy that is not the game",
       {},
       [](Sandbox& sb) {
         // No online ID is set and no port exists here, yet the run ends with 40: a copy given
         // with --game is checked before either of them.
         return std::vector<std::string>{"--play-online", "--game",
                                         sb.disc_folder({.sfb_title_id = "BCES00001"}).string()};
       },
       {},
       40,
       {"[launcher] --play-online: That disc is BCES00001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    if (c.setup) c.setup(sb);
    // args runs after setup, so a disc made by args replaces the default one from built_port().
    auto r = sb.run(c.args(sb), c.env);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    // The two outputs are joined because --prepare reports on standard output and the play modes
    // on standard error. All the texts of a case must appear, in no particular order.
    for (const auto& s : c.says)
      EXPECT_TRUE(contains(r.out + r.err, s)) << s << "\n" << r.out << r.err;
  }
}

}  // namespace
}  // namespace tor
