#include "utilities/utilities.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/text.hpp"

#include "config/build.hpp"
#include "platform/tools.hpp"
#include "settings/locations.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::utilities {
namespace {

using test::TempDir;

// Returns the recorded calls, one per line. It waits up to two seconds (200 times 10 ms) for the
// log to appear, not for a number of lines, so a caller that expects several calls has to ask
// again.
std::vector<std::string> open_calls(const platform::Host& h) {
  // The opener is started, not waited for: give it a moment to write its record.
  auto log = test::standin_state(h) / "open.log";
  for (int i = 0; i < 200 && !std::filesystem::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> calls;
  // The newline that ends the last record leaves an empty piece after the split, which is no call.
  for (auto& l : split(test::read_file(log), '\n'))
    if (!l.empty()) calls.push_back(l);
  return calls;
}

TEST(HostUrls, OnlyTheFiveSitesAreOpened) {
  std::string repo(config::url_port_repo);
  // Two allowed cases turn on details. In "issues/.." the closing dot segment keeps the final
  // slash, so the result is the repository prefix itself, slash included. In "a/../.." the first
  // ".." removes "a" and the second finds nothing left to remove, which leaves "/".
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {std::string(config::url_rpcs3) + "download", true},
      {std::string(config::url_psrewired), true},
      {repo + "issues/new", true},
      {std::string(config::url_toolkit_repo) + "releases", true},
      {std::string(config::url_homebrew), true},
      {repo + "issues/new?title=a b", false},    // a blank inside
      {repo + "x\ty", false},                    // a control character
      {repo + "x\xC2\xA0y", false},              // no-break space
      {"https://evil.example/?" + repo, false},  // the prefix later in the text
      {"http://brew.sh/", false},                // not the secure scheme
      {"https://brew.sh.evil.example/", false},  // a look-alike host
      {"", false},
      // The browser resolves dot segments: what counts is where the address lands.
      {repo + "../../elsewhere", false},
      {repo + "issues/../../../elsewhere/x", false},
      {repo + "./releases/../issues/new", true},
      {repo + "issues/..", true},
      {repo + "%2e%2e/%2E%2E/elsewhere", false},  // encoded dots
      {repo + ".%2e/x", false},
      {repo + "..\\..\\elsewhere", false},        // a backslash is a slash to the browser
      {repo + "issues/new?title=../../x", true},  // a query is not a path
      {std::string(config::url_homebrew) + "a/../..", true},  // no higher than the site root
      // The System Settings panes the launcher names, exactly; no other of that scheme.
      {std::string(platform::kPaneNotifications), true},
      {std::string(platform::kPanePrivacySecurity), true},
      {std::string(platform::kPaneNotifications) + "?id=x", false},
      {"x-apple.systempreferences:com.apple.preference.sharing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(c.url), c.allowed) << c.url;
  // The "." is dropped and "new/.." cancels out, leaving issues/x. From the first "?" on, the text
  // is copied unchanged, so the dots in the query and the fragment stay.
  EXPECT_EQ(normalised_url(repo + "issues/./new/../x?a=../b#c/../d"),
            repo + "issues/x?a=../b#c/../d");

  TempDir home;
  auto h = test::standin_host(home.path());
  auto refused = open_url(h, "https://evil.example/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "https://evil.example/: not a link this app opens");
  ASSERT_TRUE(open_url(h, repo + "releases"));
  // Holds one line only, which also shows that the refused address never got to the opener.
  EXPECT_EQ(open_calls(h), std::vector<std::string>{repo + "releases"});
}

TEST(HostReveal, OpensFoldersAndShowsFiles) {
  TempDir home;
  auto h = test::standin_host(home.path());
  auto folder = home / "saves";
  auto file = home / "saves/slot.bin";
  auto bundle = home / "Play Torvane 2.app";
  test::write_file(file, "x");
  std::filesystem::create_directories(bundle);
  // Never created, so reveal falls back to the folder that held it.
  auto gone = home / "saves/deleted.zip";

  ASSERT_TRUE(reveal(h, gone));
  ASSERT_TRUE(reveal(h, folder));
  // Files and bundles are shown inside their folder rather than opened.
  ASSERT_TRUE(reveal(h, file));
  ASSERT_TRUE(reveal(h, bundle));
  std::vector<std::string> calls;
  // The log exists as soon as the first opener has written, so one reading may hold fewer than the
  // four calls; keep reading until all are there.
  for (int i = 0; i < 200 && calls.size() < 4; ++i) {
    calls = open_calls(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The four openers run side by side and may write in any order, so both lists are sorted before
  // they are compared.
  std::sort(calls.begin(), calls.end());
  // The deleted file, the folder itself and slot.bin all lead to saves. The bundle leads to the
  // home folder: it is a folder on disk, but its .app extension makes reveal show it as a file.
  std::vector<std::string> want = {folder.string(), folder.string(), folder.string(),
                                   home.path().string()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(calls, want);

  auto no_opener = h;
  // This PATH has no opener in it. Although reveal does not wait for the opener, a failure to
  // start it still comes back to the caller.
  no_opener.env["PATH"] = home.path().string();
  EXPECT_FALSE(reveal(no_opener, file));
}

TEST(HostReveal, OnlyAbsolutePathsReachTheOpener) {
  TempDir home;
  auto h = test::standin_host(home.path());
  for (const char* path : {"https://evil.example/x", "javascript:alert(1)", "smb://server/share/x",
                           "-a/Calculator", "--help", "relative/file", ".", ""}) {
    auto r = reveal(h, path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), std::string(path) + ": not an absolute path");
  }
  // Gives an opener started by mistake time to write its record; looking at once could pass merely
  // because it had not got that far.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(test::standin_state(h) / "open.log"));
}

TEST(HostScreens, NamesFromTheSystemOrNothing) {
  TempDir home;
  auto h = test::standin_host(home.path());
  h.env["TOR_STANDIN_SCREENS"] = R"(["Built-in Retina Display","DELL U2720Q"])";
  EXPECT_EQ(list_screens(h), (std::vector<std::string>{"Built-in Retina Display", "DELL U2720Q"}));
  // In the last answer "ok" is a proper name, but the 3 after it discards the whole list: a partly
  // valid answer counts as none.
  for (const char* bad : {"not json", R"({"a":1})", R"(["ok", 3])"}) {
    h.env["TOR_STANDIN_SCREENS"] = bad;
    EXPECT_TRUE(list_screens(h).empty()) << bad;
  }
  h.env.erase("TOR_STANDIN_SCREENS");
  // Now the tool itself fails, so there is no output to parse and the list is empty again.
  h.env["TOR_STANDIN_OSASCRIPT_EXIT"] = "1";
  EXPECT_TRUE(list_screens(h).empty());
}

TEST(HostDisk, UsageAndFreeSpace) {
  TempDir dir;
  // The sizes add up to 1000 + 24 + 0 = 1024 bytes. The empty file still counts as a file, while
  // the folders sub and deeper add neither files nor bytes.
  test::write_file(dir / "a", std::string(1000, 'a'));
  test::write_file(dir / "sub/b", std::string(24, 'b'));
  test::write_file(dir / "sub/deeper/c", "");
  auto u = dir_usage(dir.path());
  EXPECT_EQ(u.bytes, 1024u);
  EXPECT_EQ(u.files, 3u);
  // A folder that does not exist is measured as empty, so a cache not yet created needs no special
  // case.
  EXPECT_EQ(dir_usage(dir / "missing").files, 0u);

  auto h = platform::Host::current();
  EXPECT_TRUE(free_gb(h, dir.path()).has_value());
  EXPECT_FALSE(free_gb(h, dir / "missing").has_value());
}

TEST(HostShaderCache, LocationFollowsSettingsAndExtraVariables) {
  TempDir home;
  auto h = test::standin_host(home.path());
  settings::Settings s;
  s.playDir = (home / "play").string();
  auto default_dir = home / "play/shadercache";
  // The extra variable wins over the switch in both directions: "0" or an empty value turns the
  // cache off although shader_cache is true, and a path turns it on although it is false. Only
  // without the variable does the switch decide, and the folder then lies in the play folder.
  struct Case {
    bool shader_cache;
    std::string extra;
    std::optional<std::filesystem::path> dir;
  } cases[] = {
      {true, "", default_dir},
      {false, "", std::nullopt},
      {true, "PS3_SHADER_CACHE=0", std::nullopt},
      {true, "PS3_SHADER_CACHE=", std::nullopt},
      {false, "export PS3_SHADER_CACHE=\"/elsewhere\"", std::filesystem::path("/elsewhere")},
      {true, "PS3_SHADER_CACHE=/a\nPS3_SHADER_CACHE=0", std::nullopt},  // the last one counts
  };
  for (const auto& c : cases) {
    s.shaderCache = c.shader_cache;
    s.extraEnv = c.extra;
    EXPECT_EQ(shader_cache_dir(h, s), c.dir) << c.extra;
  }
}

}  // namespace
}  // namespace tor::utilities
