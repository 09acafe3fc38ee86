// The browser shell as a browser or another program meets it: the real executable, real HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "common/json.hpp"
#include "formats/base64.hpp"
#include "saves/slots.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "shell/poller.hpp"
#include "support/game_home.hpp"
#include "support/launcher_process.hpp"
#include "support/sample_disc.hpp"
#include "support/served_session.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor {
namespace {

class BrowserShell : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves SetUp early; GoogleTest then skips the test body but still calls
  // TearDown.
  void SetUp() override {
    auto s = test::serve_launcher(home.path(), {"--serve"});
    ASSERT_TRUE(s) << "the launcher did not serve";
    served = std::move(*s);
    client = std::make_unique<httplib::Client>("127.0.0.1", served.port);
    // Ten seconds without data end a request, so a launcher that stops answering fails the test
    // instead of hanging it.
    client->set_read_timeout(10, 0);
  }
  void TearDown() override {
    // The pid is checked because TearDown also runs when SetUp failed before a process was stored
    // in served.
    if (served.child.pid() > 0) {
      // Waiting after the stop request means the process has ended before the members are
      // destroyed, home among them.
      platform::kill_tree(served.child.pid(), false);
      auto st = served.child.wait();
      // Asked to stop, it leaves through its exit handler with code 0.
      if (st) {
        EXPECT_EQ(st->code, 0) << "signal " << st->signal.value_or(0);
      }
    }
  }

  httplib::Headers auth() const { return {{"X-Launcher-Token", served.token}}; }

  // POST /invoke/<command>; returns (HTTP status, parsed body).
  std::pair<int, json> invoke(const std::string& command, const std::string& body,
                              httplib::Headers headers) {
    // The result is empty when no HTTP response came at all, such as a refused connection or a
    // timeout. That becomes status 0, which no real answer carries.
    auto r = client->Post(("/invoke/" + command).c_str(), headers, body, "application/json");
    if (!r) return {0, nullptr};
    // With exceptions switched off, a body that is not JSON gives a discarded value, so the test
    // fails on its own expectation instead of on a throw.
    auto j = json::parse(r->body, nullptr, false);
    return {r->status, j};
  }
  // The usual way to call a command: arguments default to an empty object and the right token is
  // added. Tests that need a malformed body or other headers use the overload above.
  std::pair<int, json> invoke(const std::string& command, const json& args = json::object()) {
    return invoke(command, args.dump(), auth());
  }

  // The path is spelled out instead of asked of the settings code, so moving the file there
  // without meaning to makes these tests fail.
  std::filesystem::path settings_file() const {
    return home.path() / "Library/Application Support/torvane-recomp-2/launcher.json";
  }

  // Declared first and so destroyed last, after the client and the process record that depend on
  // it.
  test::TempDir home;
  test::Served served;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(BrowserShell, ServesThePageAssets) {
  struct Case {
    const char* path;
    int status;
    const char* type;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/app.js", 200, "text/javascript; charset=utf-8"},
      {"/style.css", 200, "text/css; charset=utf-8"},
      {"/oswald.woff2", 200, "font/woff2"},
      {"/icon.svg", 200, "image/svg+xml"},
      {"/missing.js", 404, nullptr},
      {"/../etc/passwd", 404, nullptr},
  };
  for (const auto& c : cases) {
    auto r = client->Get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    if (c.type) {
      EXPECT_EQ(r->get_header_value("Content-Type"), c.type) << c.path;
    }
  }
  auto page = client->Get("/");
  EXPECT_NE(page->body.find("<title>Torvane 2 recomp</title>"), std::string::npos);
}

// The poll() build of the launcher is tested here too: each serves with the loop it was built with.
TEST_F(BrowserShell, ServesWithTheEventLoopItWasBuiltWith) {
  // On Linux this folder holds one symbolic link per descriptor the launcher has open, which shows
  // its event loop from outside.
  auto fds = std::filesystem::path("/proc") / std::to_string(served.child.pid()) / "fd";
  if (!std::filesystem::is_directory(fds)) GTEST_SKIP() << "no /proc here";
  ASSERT_TRUE(client->Get("/"));  // it is serving, and ready to be asked to stop
  bool epoll = false;
  std::error_code ec;
  // The error code overload of read_symlink keeps a descriptor that closes during the listing from
  // throwing.
  for (const auto& e : std::filesystem::directory_iterator(fds, ec))
    if (std::filesystem::read_symlink(e.path(), ec) == "anon_inode:[eventpoll]") epoll = true;
  // The check works both ways: an epoll build without such a descriptor fails, and so does a poll
  // build that has one. backend() is answered by the test binary, so test and launcher must be
  // built with the same loop.
  EXPECT_EQ(epoll, std::string(shell::Poller::backend()) == "epoll") << shell::Poller::backend();
}

TEST_F(BrowserShell, RefusesRequestsWithoutTokenOrFromElsewhere) {
  std::string own = "http://127.0.0.1:" + std::to_string(served.port);
  json settings = {{"settings", {{"uiLang", "en"}}}};
  // A first start may already have written the file (the system's language): a refused request
  // must leave it exactly as it was.
  auto settings_text = [&] {
    auto file = settings_file();
    return std::filesystem::exists(file) ? test::read_file(file) : std::string("none");
  };
  const std::string before = settings_text();
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", "/invoke/save_settings", {}, 401},
      {"wrong token", "/invoke/save_settings", {{"X-Launcher-Token", std::string(64, '0')}}, 401},
      {"short token", "/invoke/save_settings",
       {{"X-Launcher-Token", served.token.substr(0, 10)}}, 401},
      {"foreign host", "/invoke/save_settings",
       {{"X-Launcher-Token", served.token}, {"Host", "evil.example:80"}}, 403},
      {"host with other port", "/invoke/save_settings",
       {{"X-Launcher-Token", served.token}, {"Host", "127.0.0.1:1"}}, 403},
      {"foreign origin", "/invoke/save_settings",
       {{"X-Launcher-Token", served.token}, {"Origin", "http://evil.example"}}, 403},
      {"null origin", "/invoke/save_settings",
       {{"X-Launcher-Token", served.token}, {"Origin", "null"}}, 403},
  };
  for (const auto& c : cases) {
    auto r = client->Post(c.path.c_str(), c.headers, settings.dump(), "application/json");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    auto body = json::parse(r->body, nullptr, false);
    EXPECT_EQ(body["ok"], false) << c.what;
  }
  // A page of another origin cannot even read the assets of this one.
  auto foreign_page = client->Get("/", {{"Host", "evil.example"}});
  ASSERT_TRUE(foreign_page);
  EXPECT_EQ(foreign_page->status, 403);
  EXPECT_EQ(settings_text(), before) << "a refused request changed a file";

  // The same request with the token (header or query) and its own origin goes through.
  auto ok = invoke("take_start_view", "{}", {{"X-Launcher-Token", served.token}, {"Origin", own}});
  EXPECT_EQ(ok.first, 200);
  EXPECT_EQ(ok.second, json({{"ok", true}, {"value", nullptr}}));
  auto by_query =
      client->Post(("/invoke/take_start_view?token=" + served.token).c_str(), "{}", "application/json");
  ASSERT_TRUE(by_query);
  EXPECT_EQ(by_query->status, 200);
}

TEST_F(BrowserShell, BadCallsGetErrorTextsAndTheShellKeepsServing) {
  auto unknown = invoke("no_such_command");
  EXPECT_EQ(unknown.second, json({{"ok", false},
                                  {"error", "unknown command: no_such_command"},
                                  {"code", "unknown-command"},
                                  {"details", json::object()}}));

  // The default empty object is sent, so the call fails on the first thing the command needs,
  // before anything is logged.
  auto missing = invoke("frontend_log");
  EXPECT_EQ(missing.second["error"],
            "invalid arguments for command frontend_log: missing argument `message`");
  EXPECT_EQ(missing.second["code"], "bad-arguments");

  auto wrong = invoke("builds_at", {{"path", 12}});
  EXPECT_EQ(wrong.second["error"],
            "invalid arguments for command builds_at: argument `path` must be a text");
  EXPECT_EQ(wrong.second["code"], "bad-arguments");

  // An unfinished object, an array, a bare string and an object with a repeated key. They go out
  // as raw text because a json value could not hold the broken or repeated ones.
  for (const char* body : {"{", "[1,2]", "\"text\"", "{\"message\":\"a\",\"message\":\"b\"}"}) {
    auto r = invoke("frontend_log", body, auth());
    EXPECT_EQ(r.second["ok"], false) << body;
    EXPECT_TRUE(r.second["error"].is_string()) << body;
  }
  // An ordinary call after the bad ones shows that none of them stopped the launcher or upset its
  // replies.
  auto still = invoke("take_play_request");
  EXPECT_EQ(still.second, json({{"ok", true}, {"value", nullptr}}));
}

TEST_F(BrowserShell, SettingsRoundTripThroughTheFile) {
  auto got = invoke("get_settings");
  ASSERT_EQ(got.second["ok"], true) << got.second.dump();
  const json& s = got.second["value"];
  ASSERT_EQ(s.size(), 75u);
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.front(), "uiLang");
  EXPECT_EQ(keys[15], "sharpen");
  EXPECT_EQ(keys.back(), "syncDir");
  EXPECT_EQ(s["uiLang"], "pt-BR");

  json changed = s;
  changed["uiLang"] = "en";
  changed["sharpen"] = 0.35;
  auto saved = invoke("save_settings", {{"settings", changed}});
  ASSERT_EQ(saved.second, json({{"ok", true}, {"value", nullptr}})) << saved.second.dump();

  std::string text = test::read_file(settings_file());
  EXPECT_EQ(text.back(), '}');  // no trailing line feed
  EXPECT_NE(text.find("{\n  \"uiLang\": \"en\",\n  \"portDir\": \"\","), std::string::npos);
  EXPECT_NE(text.find("\"sharpen\": 0.35,"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(settings_file().string() + ".tmp"));
  auto again = invoke("get_settings");
  EXPECT_EQ(again.second["value"], changed);

  // A mistyped member fails the call and writes nothing.
  json bad = changed;
  bad["aniso"] = "4";
  auto refused = invoke("save_settings", {{"settings", bad}});
  EXPECT_EQ(refused.second["ok"], false);
  EXPECT_EQ(test::read_file(settings_file()), text);
}

// Whether `names` appear among the object's members in that order (added members may come between).
bool members_in_order(const json& object, const std::vector<std::string>& names) {
  size_t at = 0;
  for (const auto& [key, value] : object.items())
    if (at < names.size() && key == names[at]) ++at;
  return at == names.size();
}

TEST_F(BrowserShell, PicturesInlineByDefaultAndByAddressWhenAsked) {
  auto host = test::standin_host(home.path());
  auto loc = saves::save_locations(host, settings::Settings{});
  test::write_file(loc.port / "BTUS40417-SLOT0/ICON0.PNG", "\x89PNG icon bytes");
  test::make_sample_disc(home / "disc");
  settings::Settings s;
  s.discPath = (home / "disc").string();
  ASSERT_TRUE(settings::write_settings(host, s));

  // Without the optional argument, the records have their documented members, in order, and
  // every picture is a data URL of its PNG bytes.
  auto [plain_code, plain_st] = invoke("get_status");
  ASSERT_EQ(plain_code, 200) << plain_st.dump();
  const json& pst = plain_st["value"];
  EXPECT_TRUE(members_in_order(
      pst, {"builds", "disc", "icon", "background", "lastSave", "gameRunning", "otherGameRunning",
            "rebuildRunning", "playDir", "dataRoot", "firstBoot", "online", "onlineDir",
            "onlineInstall", "hostSupported", "experimental", "os", "appBundle", "finderIcon",
            "version", "features"}))
      << pst.dump();
  EXPECT_EQ(pst["icon"], "data:image/png;base64," +
                             formats::base64(test::read_file(home / "disc/PS3_GAME/ICON0.PNG")));
  EXPECT_EQ(pst["background"],
            "data:image/png;base64," +
                formats::base64(test::read_file(home / "disc/PS3_GAME/PIC1.PNG")));
  auto [plain_ov_code, plain_ov] = invoke("saves_overview", json{{"user", nullptr}});
  ASSERT_EQ(plain_ov_code, 200) << plain_ov.dump();
  const json& pov = plain_ov["value"];
  EXPECT_TRUE(members_in_order(pov, {"port", "rpcs3", "rpcs3Users", "rpcs3User", "backups",
                                     "portDir", "rpcs3Dir", "backupsDir", "gameRunning",
                                     "rpcs3Running"}))
      << pov.dump();
  ASSERT_EQ(pov["port"].size(), 1u) << pov.dump();
  EXPECT_TRUE(members_in_order(pov["port"][0], {"name", "kind", "title", "subtitle", "detail",
                                                "modified", "bytes", "path", "icon", "hash"}));
  EXPECT_EQ(pov["port"][0]["icon"], "data:image/png;base64," + formats::base64("\x89PNG icon bytes"));
  auto bad = invoke("get_status", json{{"pictures", "thumbnails"}});
  EXPECT_EQ(bad.second["code"], "bad-arguments") << bad.second.dump();

  // The page asks for addresses: it loads each from there with the token, and a check with its
  // tag costs a 304 without the bytes.
  auto [status, overview] =
      invoke("saves_overview", json{{"user", nullptr}, {"pictures", "address"}});
  ASSERT_EQ(status, 200) << overview.dump();
  ASSERT_EQ(overview["value"]["port"].size(), 1u) << overview.dump();
  auto [status_code, st] = invoke("get_status", json{{"pictures", "address"}});
  ASSERT_EQ(status_code, 200) << st.dump();

  struct Case {
    std::string address, prefix, bytes;
  };
  const Case cases[] = {
      {overview["value"]["port"][0]["icon"], "/files/saves-icon/port/-/BTUS40417-SLOT0?v=",
       "\x89PNG icon bytes"},
      {st["value"]["icon"], "/files/disc-art/icon?v=",
       test::read_file(home / "disc/PS3_GAME/ICON0.PNG")},
      {st["value"]["background"], "/files/disc-art/background?v=",
       test::read_file(home / "disc/PS3_GAME/PIC1.PNG")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_TRUE(c.address.starts_with(c.prefix));
    auto icon = client->Get((c.address + "&token=" + served.token).c_str());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 200);
    EXPECT_EQ(icon->body, c.bytes);
    EXPECT_EQ(icon->get_header_value("Content-Type"), "image/png");
    const std::string tag = icon->get_header_value("ETag");
    EXPECT_FALSE(tag.empty());
    auto again =
        client->Get((c.address + "&token=" + served.token).c_str(), {{"If-None-Match", tag}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_TRUE(again->body.empty());
    auto without = client->Get(c.address.c_str());
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 401);
  }
  auto missing =
      client->Get(("/files/saves-icon/port/-/BTUS40417-NONE?v=0&token=" + served.token).c_str());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(BrowserShell, EventStreamNeedsTheToken) {
  auto refused = client->Get("/events");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  std::string received;
  // A client of its own, because the stream is broken off halfway and the shared connection should
  // not be affected.
  httplib::Client c("127.0.0.1", served.port);
  c.set_read_timeout(5, 0);
  // Returning false from the receiver makes httplib report the request as cancelled, so the result
  // is not checked; the text gathered is. Without the early stop the stream would stay open until
  // the read timeout.
  auto r = c.Get(("/events?token=" + served.token).c_str(),
                 [&](const char* data, size_t n) {
                   received.append(data, n);
                   // The search covers all text so far, because the blank line that ends a message
                   // may be split between two chunks.
                   return received.find("\n\n") == std::string::npos;  // stop after one message
                 });
  // rfind from position 0 tests for a prefix. A line starting with a colon is a comment in an
  // event stream, so a page's EventSource raises no event for it.
  EXPECT_EQ(received.rfind(": connected\n\n", 0), 0u) << received;
}

TEST(BrowserShellStart, RefusesAddressesOffTheMachine) {
  test::TempDir home;
  auto r = test::run_launcher(home.path(), {"--serve=0.0.0.0:0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("0.0.0.0 is not a loopback address"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("error while running the launcher"), std::string::npos) << r.err;
}

TEST(BrowserShellStart, PrepareRunsHeadlessWithoutServing) {
  test::TempDir home;
  auto r = test::run_launcher(home.path(), {"--prepare", "--serve"}, {{"RECOMPLAUNCHER", "1"}});
  // --prepare wins although --serve is given too: the run ends with code 40, having found no game,
  // and prints no serving line.
  EXPECT_EQ(r.code, 40);
  EXPECT_EQ(r.err.find("[launcher] serving"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("No copy of the game given"), std::string::npos) << r.out;
}

TEST(BrowserShellDisc, MountStatusAndEjectWithTheStandInHdiutil) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  test::make_sample_disc(home / "src");
  test::write_file(home / "Torvane 2.iso", test::make_iso(home / "src"));
  // The image has to be complete before this session is asked to mount it; the host is the same
  // one that supplies volumes_root below.
  test::ServedSession app(host);
  ASSERT_TRUE(app.ready());
  auto mounted = app.value("mount_image", {{"path", (home / "Torvane 2.iso").string()}});
  auto root = (host.volumes_root / "Torvane 2").string();
  EXPECT_EQ(mounted["root"], root);
  EXPECT_EQ(mounted["image"], (home / "Torvane 2.iso").string());
  auto status = app.value("disc_status");
  EXPECT_EQ(status["titleId"], "BTUS40417");
  EXPECT_EQ(status["mounted"], json::array({root}));
  // value() gives just the value of a reply, call() the whole envelope. The first eject empties
  // the root, so the second finds nothing mounted and gets the no-disc error.
  EXPECT_EQ(app.value("eject_disc")["root"], nullptr);
  EXPECT_EQ(app.call("eject_disc"), json({{"ok", false},
                                          {"error", "no disc mounted"},
                                          {"code", "no-disc"},
                                          {"details", json::object()}}));
}

TEST(BrowserShellGame, PlayLogStopAndGameExit) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  auto s = test::choose_standin_game(
      host, home.path(), "TORVANE_STANDIN_NO_SAVE=1\nTORVANE_STANDIN_RECORD=" + (home / "rec").string());
  // Leftovers of an interrupted import and slot write: swept at start, before the first answer,
  // so a Play sent at once is not refused as if a saves operation ran.
  auto loc = saves::save_locations(host, s);
  test::write_file(loc.port / ".SLOT01.incoming/junk", "x");
  test::write_file(loc.backups / ".import-1/junk", "x");

  test::ServedSession app(host);
  ASSERT_TRUE(app.ready());
  auto started = app.value("play", {{"diagnostic", false}});
  EXPECT_FALSE(std::filesystem::exists(loc.port / ".SLOT01.incoming"));
  EXPECT_FALSE(std::filesystem::exists(loc.backups / ".import-1"));
  auto data = settings::data_root(host);
  EXPECT_EQ(started, json({{"log", (data / "last.log").string()},
                           {"backup", nullptr},
                           {"backupError", nullptr},
                           {"report", nullptr},
                           {"mounted", nullptr},
                           {"firstBoot", true},
                           {"previousLog", nullptr}}));
  EXPECT_EQ(app.call("play", {{"diagnostic", false}}), json({{"ok", false},
                                                             {"error", "game-running"},
                                                             {"code", "game-running"},
                                                             {"details", json::object()}}));

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string text = app.value("read_game_log", {{"maxBytes", nullptr}})["text"];
  EXPECT_EQ(text.rfind("[", 0), 0u) << text;
  EXPECT_NE(text.find("] "), std::string::npos);

  auto game = json::parse(test::read_file(home / "rec/host.json"));
  EXPECT_EQ(game["pgid"], game["pid"]);
  EXPECT_EQ(game["env"]["PS3_VFS_ROOT"], (home / "disc").string());
  EXPECT_EQ(game["env"]["PS3_SHADER_ASYNC"], "1");

  EXPECT_EQ(app.call("stop_game"), json({{"ok", true}, {"value", nullptr}}));
  auto code = app.events().wait_for("game-exit");
  ASSERT_TRUE(code);
  EXPECT_TRUE(*code == 0 || *code == -1) << *code;  // ended on SIGTERM, or by the signal
}

TEST(BrowserShellInstall, FromNothingToABuiltGame) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  test::install_standin_clt(host);
  auto upstream = test::lay_out_standin_port(home / "upstream", {.venv = true});
  ASSERT_TRUE(upstream) << upstream.error();
  test::make_sample_disc(home / "disc");
  settings::Settings s;
  s.discPath = (home / "disc").string();
  ASSERT_TRUE(settings::write_settings(host, s));

  test::ServedSession app(host, {{"TOR_SOURCES_URL", upstream->string()},
                                 {"TOR_STANDIN_GAME_DIR", TOR_STANDIN_GAME_DIR},
                                 {"TOR_STANDIN_COUNTERS", "1"}});
  ASSERT_TRUE(app.ready());
  auto src = settings::src_dir(host);
  EXPECT_EQ(app.value("start_install"), src.string());
  auto code = app.events().wait_for("rebuild-exit", std::chrono::seconds(120));
  EXPECT_EQ(code, json(0));
  auto lines = app.events().lines("rebuild-line");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "==> sources (the port, from GitHub)"),
            lines.end());
  EXPECT_EQ(app.value("builds_at", {{"path", src.string()}})["ok"], true);
}


TEST(BrowserShellStatus, ReportsBuildsDiscSaveAndWhatRuns) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  auto port = test::lay_out_standin_port(home / "work/port", {.venv = true, .eboot_elf = true});
  ASSERT_TRUE(port) << port.error();
  test::put_standin_build(*port);
  test::make_sample_disc(home / "disc");
  settings::Settings s;
  s.portDir = port->string();
  s.discPath = (home / "disc").string();
  s.extraEnv = "TORVANE_STANDIN_FRAME_MS=20";
  ASSERT_TRUE(settings::write_settings(host, s));

  test::ServedSession app(host, {{"TOR_STANDIN_HANG_AT", "toolkit"}});
  ASSERT_TRUE(app.ready());
  auto st = app.value("get_status", {{"pictures", "address"}});
  EXPECT_EQ(st["builds"]["ok"], true);
  EXPECT_EQ(st["disc"]["titleId"], "BTUS40417");
  EXPECT_TRUE(st["icon"].get<std::string>().starts_with("/files/disc-art/icon?v="));
  EXPECT_TRUE(st["background"].get<std::string>().starts_with("/files/disc-art/background?v="));
  EXPECT_EQ(st["lastSave"], nullptr);
  EXPECT_EQ(st["features"], (json{"PS3_INPUT_MAP", "PS3_MODS_DIR", "PS3_WINDOW_MODE"}));
  EXPECT_EQ(st["gameRunning"], false);
  EXPECT_EQ(st["rebuildRunning"], false);

  // A game of ours: it writes its autosave, which becomes the last save.
  ASSERT_EQ(app.value("play", {{"diagnostic", false}})["firstBoot"], true);
  json running;
  for (int i = 0; i < 100; ++i) {
    running = app.value("get_status");
    if (!running["lastSave"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(running["gameRunning"], true);
  EXPECT_EQ(running["otherGameRunning"], false);
  EXPECT_EQ(running["lastSave"]["name"], "BTUS40417-AUTOSAVE");
  app.value("stop_game");
  ASSERT_TRUE(app.events().wait_for("game-exit"));

  // A game started from a terminal is not ours.
  platform::Command c;
  c.program = (std::filesystem::path(TOR_STANDIN_GAME_DIR) / "TorvaneRecomp").string();
  c.args = {(*port / "game/BTUS40417/EBOOT.elf").string()};
  c.env = platform::Env::inherit(host);
  c.env.set("TORVANE_STANDIN_RUN_MS", "20000");
  c.env.set("TORVANE_STANDIN_NO_SAVE", "1");
  c.env.set("PS3_HDD0_ROOT", (home / "elsewhere").string());
  c.out = c.err = platform::Redirect::Null();
  auto other = platform::spawn(c);
  ASSERT_TRUE(other) << other.error();
  json outside;
  for (int i = 0; i < 100; ++i) {
    outside = app.value("get_status");
    if (outside["otherGameRunning"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(outside["otherGameRunning"], true);
  EXPECT_EQ(outside["gameRunning"], false);
  platform::kill_tree(other->pid(), true);
  (void)other->wait();

  // A rebuild holds the build slot until it ends.
  ASSERT_EQ(app.call("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}})["ok"], true);
  EXPECT_EQ(app.value("get_status")["rebuildRunning"], true);
  ASSERT_TRUE(app.events().wait_for("rebuild-line"));
  app.value("cancel_rebuild");
  ASSERT_TRUE(app.events().wait_for("rebuild-exit"));
  EXPECT_EQ(app.value("get_status")["rebuildRunning"], false);
  // Its lines are texts; their job and number come in the stream's id field.
  auto lines = app.events().lines("rebuild-line");
  auto ids = app.events().ids("rebuild-line");
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(ids.size(), lines.size());
  for (size_t i = 0; i < ids.size(); ++i)
    EXPECT_TRUE(std::regex_match(ids[i], std::regex("[0-9]+\\." + std::to_string(i + 1))))
        << ids[i];
}

}  // namespace
}  // namespace tor
