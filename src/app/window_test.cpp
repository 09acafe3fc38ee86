/*
 * Tests window mode without opening a window: command-line parsing, the set-up step, the
 * dispatcher's commands and the exit handler. Commands are called directly on a Dispatcher built
 * over a fresh AppState, mostly with no shell at all, and what they print is read back from
 * captured stderr. The exit tests use real process trees and a recording shell, because what
 * counts there is which processes die and which events still arrive. The disc tests work on sample
 * discs in a temporary home.
 */
#include "app/window.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/dispatch.hpp"
#include "platform/process.hpp"
#include "support/recording_shell.hpp"

namespace tor::app {
namespace {

using Args = std::vector<std::string>;

// Each row gets its own AppState, so no slot carries over from the row before. The first argument
// stands for the program name and is skipped by the parsing.
TEST(SetupStep, StoresRequestExitFlagAndView) {
  struct Case {
    Args args;
    bool game_ok;
    std::optional<std::string> pending;
    bool exit_with_game;
    std::optional<std::string> view;
  } cases[] = {
      {{"l"}, true, std::nullopt, false, std::nullopt},
      {{"l", "--play"}, true, "play", false, std::nullopt},
      {{"l", "--play", "--play-online"}, true, "online", false, std::nullopt},
      {{"l", "--play", "--exit-with-game"}, true, "play", true, std::nullopt},
      // A refused game copy cancels only the request; the exit flag still follows the arguments.
      {{"l", "--game", "/bad", "--play", "--exit-with-game"}, false, std::nullopt, true, std::nullopt},
      // Without a request the exit flag means nothing.
      {{"l", "--exit-with-game"}, true, std::nullopt, false, std::nullopt},
      {{"l", "--view", "graphics:aa"}, true, std::nullopt, false, "graphics:aa"},
  };
  for (const auto& c : cases) {
    AppState state;
    setup_step(state, c.args, c.game_ok);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(state.pending_play.get(), c.pending);
    EXPECT_EQ(state.exit_with_game.get(), c.exit_with_game);
    EXPECT_EQ(state.pending_view.get(), c.view);
  }
}

// Taking a request or a view empties its slot, so a page that asks again gets null and does not
// start the game a second time.
TEST(SetupStep, PageTakesRequestAndViewOnce) {
  AppState state;
  platform::Host host;
  setup_step(state, {"l", "--play", "--view=advanced:log"}, true);
  Dispatcher d(Context{host, state, nullptr});
  ::testing::internal::CaptureStderr();
  auto first = d.call("take_play_request", json::object());
  auto second = d.call("take_play_request", json::object());
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, "play");
  EXPECT_TRUE(second->is_null());
  // One line for two calls: the take that finds the slot empty prints nothing.
  EXPECT_EQ(err, "[launcher] --play: starting the game once the window is ready\n");

  EXPECT_EQ(*d.call("take_start_view", json::object()), "advanced:log");
  EXPECT_TRUE(d.call("take_start_view", json::object())->is_null());
}

TEST(Commands, FrontendLogCutsMessagesToTwoThousandCharacters) {
  AppState state;
  platform::Host host;
  Dispatcher d(Context{host, state, nullptr});
  std::string message;
  // The mix tells characters from bytes: a cut at 2000 bytes would stop after 1333 characters, in
  // the middle of an é.
  for (int i = 0; i < 3000; ++i) message += (i % 2 ? "\xC3\xA9" : "x");  // é is one character
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(d.call("frontend_log", {{"message", message}}));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[launcher window] " + message.substr(0, 3000) + "\n");  // 1000 × (1 + 2 bytes)
}

// Control characters are written as visible escapes, so a message can neither begin a log line of
// its own nor send the terminal a command. U+009B is covered because it is the one-character form
// of ESC [. Other text beyond ASCII must come through unchanged.
TEST(Commands, FrontendLogKeepsTheMessageOnOneHarmlessLine) {
  AppState state;
  platform::Host host;
  Dispatcher d(Context{host, state, nullptr});
  struct Case {
    // In the U+009B row the literal is split before "31m", since a hex escape would otherwise take
    // the digits 3 and 1 as part of itself.
    std::string message, logged;
  } cases[] = {
      {"ok\n[launcher] serving http://evil/", "ok\\n[launcher] serving http://evil/"},
      {"a\r\tb", "a\\r\\tb"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xC2\x9B" "31m", "c1 \\u009b31m"},
      {"\xC3\xA9 and \xE2\x80\x94 pass", "\xC3\xA9 and \xE2\x80\x94 pass"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(d.call("frontend_log", {{"message", c.message}}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[launcher window] " + c.logged + "\n")
        << c.message;
  }
}

TEST(Commands, BadCallsAreAnsweredWithErrorTexts) {
  AppState state;
  platform::Host host;
  Dispatcher d(Context{host, state, nullptr});
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"no_such_command", json::object(), "unknown command: no_such_command"},
      {"frontend_log", json::object(),
       "invalid arguments for command frontend_log: missing argument `message`"},
      {"frontend_log", {{"message", 5}},
       "invalid arguments for command frontend_log: argument `message` must be a text"},
      {"frontend_log", json::array(),
       "invalid arguments for command frontend_log: the arguments must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = d.call(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), c.error);
    // The same through the asynchronous path.
    std::promise<Result<json>> p;
    // The reply fills the promise and get() blocks until it does, so a command that never replied
    // would hang the test, and a second reply would throw from set_value.
    d.invoke(c.command, c.args, [&](Result<json> v) { p.set_value(std::move(v)); });
    auto v = p.get_future().get();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), c.error);
  }
}

TEST(Commands, TableNamesAreUnique) {
  auto table = command_table();
  for (size_t i = 0; i < table.size(); ++i)
    for (size_t k = i + 1; k < table.size(); ++k) EXPECT_NE(table[i].name, table[k].name);
}

// Signal 0 delivers nothing and only checks that the process exists. One that has died still
// counts until its parent reaps it.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A shell that leads its own group and has a child of its own: the whole tree must stop.
platform::Child start_tree(const std::string& child_pid_file) {
  platform::Command c;
  c.program = "/bin/sh";
  // The shell writes the pid of its background sleep to the file, then waits, so leader and child
  // both live until they are signalled.
  c.args = {"-c", "sleep 60 & echo $! > '" + child_pid_file + "'; wait"};
  auto child = platform::spawn(c);
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

// The redirection creates the file before echo fills it, so an empty read counts as not ready and
// is tried again. Gives up with -1 after 200 tries 10 ms apart, about 2 seconds.
pid_t read_pid(const std::string& file) {
  for (int i = 0; i < 200; ++i) {
    FILE* f = std::fopen(file.c_str(), "r");
    int pid = 0;
    if (f) {
      if (std::fscanf(f, "%d", &pid) != 1) pid = 0;
      std::fclose(f);
    }
    if (pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(ExitHandler, StopsJobTreesAndLeavesTheGameRunning) {
  char dir_tmpl[] = "/tmp/tor-exit-XXXXXX";
  std::string dir = ::mkdtemp(dir_tmpl);
  AppState state;
  auto build = start_tree(dir + "/build");
  auto setup = start_tree(dir + "/setup");
  auto game = start_tree(dir + "/game");
  // Reading the pids first also makes sure that these two sleeps have started before the exit
  // handler sends its signals.
  pid_t build_grandchild = read_pid(dir + "/build");
  pid_t game_grandchild = read_pid(dir + "/game");
  state.setup.build_job.set(build.pid());
  state.setup.setup_job.set(setup.pid());
  // The game's pid is in the state just like the two jobs, so it survives because the handler
  // passes it over, not because it is unknown.
  state.game.job.set(game.pid());

  exit_handler(state);

  auto b = build.wait();
  auto s = setup.wait();
  ASSERT_TRUE(b && s);
  EXPECT_EQ(b->signal, SIGTERM);
  EXPECT_EQ(s->signal, SIGTERM);
  // The sleep is not a child of this process, so it cannot be waited for here. Once its shell is
  // gone another process has to reap it, which may take a moment.
  for (int i = 0; i < 200 && alive(build_grandchild); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive(build_grandchild));  // the group, not just its leader

  EXPECT_FALSE(game.try_wait());
  EXPECT_TRUE(alive(game_grandchild));
  // The game tree was left alive on purpose, so the test has to end it itself.
  platform::kill_tree(game.pid(), true);
  (void)game.wait();
  std::filesystem::remove_all(dir);
}

// The session is made before the flag is set and still obeys it, so exit_with_game is read when
// the game ends, not when the session is created. Only the flag together with code 0 quits the
// shell.
TEST(ExitHandler, ClosesTheEventsAndTheExitWithGameFollowsTheCode) {
  auto host = platform::Host::current();
  AppState state;
  test::RecordingShell shell;
  state.events->attach(&shell);
  Context ctx{host, state, &shell};
  auto session = ctx.session();
  session.events->emit(events::game_exit, 3);
  session.on_end(3);
  EXPECT_EQ(shell.quit_code(), std::nullopt);  // no --exit-with-game
  state.exit_with_game.set(true);
  session.on_end(3);
  EXPECT_EQ(shell.quit_code(), std::nullopt);  // a failed game does not end the launcher
  session.on_end(0);
  EXPECT_EQ(shell.quit_code(), 0);

  exit_handler(state);
  session.events->emit(events::game_exit, 0);  // a late thread: dropped, the shell may be gone
  // Only the game_exit sent before exit_handler arrived; the one after it met a closed outlet.
  EXPECT_EQ(shell.events.events().size(), 1u);
}

// The value is split at its last colon, so [::1]:9000 gives the address [::1], which loses its
// brackets, and port 9000. serve stays true for a refused value; run_window looks at the error
// first and ends with code 1.
TEST(ShellChoice, ServeArgument) {
  struct Case {
    Args args;
    bool serve;
    std::string address;
    int port;
    bool error;
  } cases[] = {
      {{"l"}, false, "127.0.0.1", 0, false},
      {{"l", "--serve"}, true, "127.0.0.1", 0, false},
      {{"l", "--serve=127.0.0.1:8700"}, true, "127.0.0.1", 8700, false},
      {{"l", "--serve=localhost:0"}, true, "127.0.0.1", 0, false},
      {{"l", "--serve=[::1]:9000"}, true, "::1", 9000, false},
      {{"l", "--serve=0.0.0.0:8700"}, true, "127.0.0.1", 0, true},
      {{"l", "--serve=192.168.1.2:80"}, true, "127.0.0.1", 0, true},
      {{"l", "--serve=127.0.0.1:http"}, true, "127.0.0.1", 0, true},
      {{"l", "--serve=127.0.0.1"}, true, "127.0.0.1", 0, true},
  };
  for (const auto& c : cases) {
    auto s = shell_choice(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(s.serve, c.serve);
    EXPECT_EQ(s.error.has_value(), c.error);
    // A refused value leaves address and port at their defaults, which run_window does not use, so
    // they are not compared.
    if (!c.error) {
      EXPECT_EQ(s.address, c.address);
      EXPECT_EQ(s.port, c.port);
    }
  }
}

}  // namespace
}  // namespace tor::app

#include "settings/settings.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::app {
namespace {

TEST(WindowGameCheck, AcceptedCopyIsRememberedRefusedOneOnlyCancelsPlay) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  EXPECT_TRUE(window_game_check(host, std::nullopt));

  test::make_sample_disc(home / "disc");
  ::testing::internal::CaptureStderr();
  // The path names the PS3_GAME folder inside the disc, but the disc's root is what gets printed
  // and remembered.
  EXPECT_TRUE(window_game_check(host, (home / "disc/PS3_GAME").string()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[launcher] --game: the disc is " + (home / "disc").string() + "\n");
  EXPECT_EQ(settings::load_settings_file(host).discPath, (home / "disc").string());

  test::make_sample_disc(home / "other", {.title_id = "BLES00001"});
  std::string other = (home / "other").string();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(window_game_check(host, other));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[launcher] --game " + other +
                ": That disc is BLES00001, not Torvane 2's US disc BTUS40417 (other regions don't "
                "work yet). (--play is not started)\n");
  // The copy is checked before anything is remembered, so the refused disc leaves the earlier one
  // in the settings.
  EXPECT_EQ(settings::load_settings_file(host).discPath, (home / "disc").string());
}

}  // namespace
}  // namespace tor::app

namespace tor::app {
namespace {

TEST(DiscCommands, MountStatusAndEject) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  host.env["TOR_VOLUMES"] = host.volumes_root.string();
  test::make_sample_disc(home / "src");
  test::write_file(home / "game.iso", test::make_iso(home / "src"));
  AppState state;
  Dispatcher d(Context{host, state, nullptr});

  auto empty = d.call("disc_status", json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["root"], nullptr);
  EXPECT_EQ((*empty)["ours"], false);

  // The blank before the path and the line break after it are trimmed: the answer names the plain
  // path.
  auto mounted = d.call("mount_image", {{"path", " " + (home / "game.iso").string() + "\n"}});
  ASSERT_TRUE(mounted) << mounted.error();
  EXPECT_EQ((*mounted)["image"], (home / "game.iso").string());
  EXPECT_EQ((*mounted)["ours"], true);

  // Filling the job slot is enough for the launcher to count a game as running; no process is
  // started for it.
  state.game.job.set(4242);
  EXPECT_EQ(d.call("eject_disc", json::object()).error(), "the game is running: close it first");
  state.game.job.set(std::nullopt);
  auto ejected = d.call("eject_disc", json::object());
  ASSERT_TRUE(ejected) << ejected.error();
  EXPECT_EQ((*ejected)["root"], nullptr);
  EXPECT_EQ(d.call("mount_image", {{"path", (home / "nope.iso").string()}}).error(),
            (home / "nope.iso").string() + ": no such file");
}

}  // namespace
}  // namespace tor::app
