/*
 * Runs the shortcut code against a Steam account folder made afresh for each case and checks what
 * it leaves on disk: shortcuts.vdf, its backup and the artwork in grid. Starting files come from
 * add itself, from vdf::write_list, from raw bytes, or from a Python script that reads and writes
 * the format on its own, so that our parser and writer are not checked only against each other.
 * File stamps show when nothing was written. The last test drives quit, with the answer of
 * osascript steered through environment variables.
 */
#include "steam/shortcuts.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "config/build.hpp"
#include "desktop/shortcut.hpp"
#include "platform/posix.hpp"
#include "settings/locations.hpp"
#include "support/formats_support.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"
#include "support/steam_fixture.hpp"

namespace tor::steam {
namespace {

using fixtures::SteamFixture;
using fixtures::FakeSteam;

using test::TempDir;

const std::string kPeer = std::string(TOR_TEST_DIR) + "/peers/vdf_peer.py";

// The peer's JSON form of a file, or its complaint.
json peer_dump(const fs::path& file) {
  // The command is one shell string, so both paths are quoted; a space in the temporary folder
  // would otherwise split them.
  auto r =
      test::run_tool("python3 " + test::sh_quote(kPeer) + " dump " + test::sh_quote(file.string()));
  // EXPECT, because ASSERT cannot be used in a function that returns a value. Parsing runs without
  // exceptions: bad output gives a discarded value, which is why the caller checks is_object
  // before indexing.
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return json::parse(r.output, nullptr, false);
}

void peer_write(const json& tree, const fs::path& out) {
  test::write_file(out.string() + ".json", tree.dump());
  auto r =
      test::run_tool("python3 " + test::sh_quote(kPeer) + " write " +
                     test::sh_quote(out.string() + ".json") + " " + test::sh_quote(out.string()));
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(r.exit_code, 0) << r.output;
  fs::remove(out.string() + ".json");
}

// Entries as Steam and other tools leave them: floats, 64-bit values, wide strings, a list that
// ends with 0x0B, keys of any case.
json foreign_file() {
  // Each item is type, key, value, with the type as two hex digits: 00 is a nested list, 01 a
  // string, 02 an integer. Types 03, 05 and 07 carry their raw bytes as hex, so a comparison sees
  // every bit and no rounding. "end" is the byte that closes the list.
  json game = {{"end", "08"},
               {"items",
                {{"02", "appid", -12345},
                 {"01", "appname", "Other Game"},
                 {"01", "exe", "\"/Applications/Other.app\""},
                 {"07", "LastPlayTime64", "0102030405060708"},
                 {"03", "Scale", "0000803f"},
                 {"05", "Wide", "48006900"},
                 {"00", "tags", {{"end", "0b"}, {"items", {{"01", "0", "favorite"}}}}}}}};
  // Neither entry has our exe or our id, so add and remove must leave both alone, the two-byte
  // character in this name included.
  json tool = {{"end", "08"},
               {"items", {{"01", "AppName", "Emulator \xc3\xa9"}, {"01", "Exe", "/usr/bin/emu"}}}};
  return {
      {"end", "08"},
      {"items",
       {{"00", "shortcuts", {{"end", "08"}, {"items", {{"00", "0", game}, {"00", "1", tool}}}}}}}};
}

// Same order as art_names, so names[0] must hold "portrait" and names[3] "icon".
steam_art::Images fake_art() {
  return {"portrait", "wide", "hero", "icon"};
}

// Tells whether a file was written between two looks. Replacing it by a rename brings a new inode,
// and writing in place moves the time, so both are compared.
struct Stamp {
  ino_t ino;
  int64_t ns;
  bool operator==(const Stamp&) const = default;
};
Stamp stamp(const fs::path& p) {
  // Zeroed first, so the stamp holds no uninitialised memory when stat fails.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return {st.st_ino, platform::mtime_ns(st)};
}

TEST(SteamShortcuts, AccountsAreNumberedFoldersWithConfig) {
  TempDir home;
  auto host = test::standin_host(home.path());
  EXPECT_TRUE(users(host).empty());  // no userdata at all
  auto ud = steam_folder(host) / "userdata";
  // One folder per rule: "0" is no account though it has a config, "12a" is not a number, "555"
  // has no config, and "99" below is a plain file. Only "42" and "7" pass.
  for (auto name : {"0", "12a", "7", "42", "555"}) fs::create_directories(ud / name);
  for (auto name : {"0", "12a", "7", "42"}) fs::create_directories(ud / name / "config");
  test::write_file(ud / "99", "a file");
  auto found = users(host);
  ASSERT_EQ(found.size(), 2u);
  // Ids sort as text: '4' comes before '7', so 42 precedes 7.
  EXPECT_EQ(found[0].id, "42");  // byte order
  EXPECT_EQ(found[1].id, "7");
  EXPECT_EQ(found[1].dir, ud / "7/config");
}

TEST(SteamShortcuts, AppIdAndArtworkNames) {
  auto t = target_for("/x/steam/Play Torvane 2.app/Contents/MacOS/play");
  EXPECT_EQ(t.exe, "\"/x/steam/Play Torvane 2.app/Contents/MacOS/play\"");
  EXPECT_EQ(t.start_dir, "\"/x/steam/Play Torvane 2.app/Contents/MacOS\"");
  // A path without a parent folder falls back to the root, still in quotes.
  EXPECT_EQ(target_for("play").start_dir, "\"/\"");
  // The hash covers the quotes of exe as well, so a change in quoting would change the id and
  // every artwork name. The file keeps the id as a signed 32-bit Int, where this one reads
  // -833015993.
  EXPECT_EQ(app_id(t), 3461951303u);  // CRC-32 of exe + "Torvane 2", bit 31 set
  auto names = art_names(3461951303u);
  EXPECT_EQ(names[0], "3461951303p.png");
  EXPECT_EQ(names[1], "3461951303.png");
  EXPECT_EQ(names[2], "3461951303_hero.png");
  EXPECT_EQ(names[3], "3461951303_icon.png");
}

TEST(SteamShortcuts, AddTwiceKeepsOneEntryAndChangesNothingTheSecondTime) {
  SteamFixture f;
  auto first = add(f.user, f.target, fake_art());
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(fs::exists(f.user.dir / "shortcuts.vdf.torvane2-backup"));  // nothing to keep yet
  auto grid = f.user.dir / "grid";
  auto names = art_names(app_id(f.target));
  EXPECT_EQ(test::read_file(grid / names[0]), "portrait");
  EXPECT_EQ(test::read_file(grid / names[3]), "icon");
  // The new file: one top-level list `shortcuts`, closed by 0x08 twice.
  EXPECT_TRUE(f.bytes().ends_with("\x08\x08"));
  ASSERT_EQ(f.shortcuts().items.size(), 1u);
  EXPECT_EQ(f.shortcuts().items[0].key, "0");
  EXPECT_TRUE(user_has(f.user, f.target));

  std::vector<Stamp> before;
  for (auto p : {f.vdf(), grid / names[0], grid / names[1], grid / names[2], grid / names[3]})
    before.push_back(stamp(p));
  // Same target and artwork again: add has to notice that nothing differs and skip the vdf and all
  // four images. A rewrite would show in the stamps, and in a backup, since there is now a
  // previous file to keep.
  ASSERT_TRUE(add(f.user, f.target, fake_art()));
  std::vector<Stamp> after;
  for (auto p : {f.vdf(), grid / names[0], grid / names[1], grid / names[2], grid / names[3]})
    after.push_back(stamp(p));
  EXPECT_EQ(before, after);
  EXPECT_FALSE(fs::exists(f.user.dir / "shortcuts.vdf.torvane2-backup"));

  // Without artwork the icon field empties: a change, so the previous file becomes the backup.
  const std::string previous = f.bytes();
  ASSERT_TRUE(add(f.user, f.target, std::nullopt));
  EXPECT_EQ(test::read_file(f.user.dir / "shortcuts.vdf.torvane2-backup"), previous);
  EXPECT_EQ(f.shortcuts().items.size(), 1u);
  EXPECT_EQ(std::get<vdf::List>(f.shortcuts().items[0].value).get_str("icon"), "");
  // A finished replace leaves no temporary file beside the real one.
  EXPECT_FALSE(fs::exists(f.user.dir / "shortcuts.vdf.torvane2-tmp"));
}

// Written by the independent peer, read and rewritten by us, read back by the peer.
TEST(SteamShortcuts, PeerFilesSurviveAddAndRemoveAndThePeerReadsOurEntry) {
  if (!test::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  SteamFixture f;
  json original = foreign_file();
  peer_write(original, f.vdf());
  const std::string original_bytes = f.bytes();

  ASSERT_TRUE(add(f.user, f.target, fake_art()));
  json dumped = peer_dump(f.vdf());
  ASSERT_TRUE(dumped.is_object());
  // In the peer's form [0] is the top-level "shortcuts" item and [2] its value, so this is the
  // array of entries, each again type, key, value.
  auto& items = dumped["items"][0][2]["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], original["items"][0][2]["items"][0]);
  EXPECT_EQ(items[1], original["items"][0][2]["items"][1]);
  // The largest key in the file was "1".
  EXPECT_EQ(items[2][1], "2");
  const std::string icon = (f.user.dir / "grid" / art_names(app_id(f.target))[3]).string();
  // Items are a JSON array, so this comparison fixes the order, type and key spelling of every
  // field in a new entry, not only the values.
  json ours = {{"end", "08"},
               {"items",
                {{"02", "appid", static_cast<int32_t>(app_id(f.target))},
                 {"01", "AppName", "Torvane 2"},
                 {"01", "Exe", f.target.exe},
                 {"01", "StartDir", f.target.start_dir},
                 {"01", "icon", icon},
                 {"01", "ShortcutPath", ""},
                 {"01", "LaunchOptions", ""},
                 {"02", "IsHidden", 0},
                 {"02", "AllowDesktopConfig", 1},
                 {"02", "AllowOverlay", 1},
                 {"02", "OpenVR", 0},
                 {"02", "Devkit", 0},
                 {"01", "DevkitGameID", ""},
                 {"02", "DevkitOverrideAppID", 0},
                 {"02", "LastPlayTime", 0},
                 {"01", "FlatpakAppID", ""},
                 {"00", "tags", {{"end", "08"}, {"items", json::array()}}}}}};
  EXPECT_EQ(items[2][0], "00");
  EXPECT_EQ(items[2][2], ours);
  EXPECT_LT(items[2][2]["items"][0][2].get<int64_t>(), 0);  // bit 31 set: negative as a signed Int
  // The backup is the file as it was before add touched it.
  EXPECT_EQ(test::read_file(f.user.dir / "shortcuts.vdf.torvane2-backup"), original_bytes);

  auto removed = remove(f.user, f.target);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  // The peer's entries already had the keys "0" and "1", so numbering them from zero again changes
  // nothing and whole files can be compared.
  EXPECT_EQ(f.bytes(), original_bytes);  // every foreign byte as it was
  for (const auto& name : art_names(app_id(f.target)))
    EXPECT_FALSE(fs::exists(f.user.dir / "grid" / name));
  EXPECT_FALSE(user_has(f.user, f.target));
}

TEST(SteamShortcuts, DuplicatesCollapseIntoTheFirstAndKeysAreRenumbered) {
  SteamFixture f;
  const int32_t id = static_cast<int32_t>(app_id(f.target));
  auto foreign = [](const std::string& name) {
    vdf::List l;
    l.set("AppName", vdf::Str{name});
    return l;
  };
  vdf::List edited;  // Steam's user changed the Exe; the id still says it is ours
  edited.set("appid", vdf::Int{id});
  edited.set("Exe", vdf::Str{"\"/elsewhere\""});
  edited.set("LastPlayTime", vdf::Int{99});
  // No appid here: an entry also counts as ours by its Exe alone.
  vdf::List by_exe;
  by_exe.set("Exe", vdf::Str{f.target.exe});
  vdf::List sc;
  // Entries 1 and 3 are ours, the first by id and the second by Exe. Add updates entry 1 where it
  // stands and drops entry 3, so a, ours, b remain under the keys 0, 1, 2.
  sc.items = {{"0", foreign("a")}, {"1", edited}, {"2", foreign("b")}, {"3", by_exe}};
  vdf::List top;
  top.items = {{"shortcuts", sc}};
  std::string bytes;
  vdf::write_list(bytes, top);
  test::write_file(f.vdf(), bytes);

  ASSERT_TRUE(add(f.user, f.target, std::nullopt));
  auto items = f.shortcuts().items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].key, "0");
  EXPECT_EQ(items[1].key, "1");
  EXPECT_EQ(items[2].key, "2");
  const auto& kept = std::get<vdf::List>(items[1].value);
  EXPECT_EQ(kept.get_str("Exe"), f.target.exe);  // our Exe written back
  EXPECT_EQ(kept.items[0].key, "appid");         // in place
  EXPECT_EQ(std::get<vdf::Int>(kept.find("LastPlayTime")->value).value,
            99);  // Steam's own value stays
  EXPECT_EQ(std::get<vdf::List>(items[2].value).get_str("AppName"), "b");
}

TEST(SteamShortcuts, NewEntryKeyFollowsTheLargestNumber) {
  struct Case {
    std::vector<std::string> keys;
    std::string expected;
  };
  // The new key is one more than the largest number: 0, 1, 7 give 8, and "x" beside "5" is
  // ignored, giving 6. With no number at all the count of entries is used: "a", "b" give 2. The 8
  // also shows that add leaves gaps alone when it drops no duplicate; renumbered, the key would be
  // 3.
  for (const auto& c :
       std::vector<Case>{{{}, "0"}, {{"0", "1", "7"}, "8"}, {{"a", "b"}, "2"}, {{"5", "x"}, "6"}}) {
    SteamFixture f;
    vdf::List sc;
    for (const auto& k : c.keys) sc.items.push_back({k, vdf::List{}});
    vdf::List top;
    top.items = {{"shortcuts", sc}};
    std::string bytes;
    vdf::write_list(bytes, top);
    test::write_file(f.vdf(), bytes);
    ASSERT_TRUE(add(f.user, f.target, std::nullopt));
    EXPECT_EQ(f.shortcuts().items.back().key, c.expected) << c.keys.size();
  }
}

// Bytes of a literal, NULs included.
template <size_t N>
std::string B(const char (&s)[N]) {
  // N counts the NUL the compiler appends, hence N - 1. Building the string from the bare pointer
  // would stop at the first \x00, which is the very first byte of several cases.
  return std::string(s, N - 1);
}

TEST(SteamShortcuts, DamagedFilesAreRefusedAndLeftAlone) {
  std::string deep;
  // Each round opens one more list: type 0x00, the key "k" and its NUL. The length 3 is explicit
  // because the piece starts with a NUL. The case below closes all 65 levels, so only the depth is
  // wrong.
  for (int i = 0; i < 65; ++i) deep += std::string("\x00k\x00", 3);
  struct Case {
    std::string bytes, error;
  };
  // Some literals are split before "0" because a hex escape takes every hex digit that follows:
  // \x00 and 0 written together would become a single character.
  std::vector<Case> cases = {
      {B("\x00shortcuts\x00\x01name\x00unterminated"), "unterminated string"},
      {B("\x00shortcuts\x00\x00"
         "0\x00"),
       "unexpected end"},
      {deep + std::string(65, '\x08'), "nested too deep"},
      {B("\x00shortcuts\x00\x09"
         "0\x00\x08\x08"),
       "unknown type 0x09"},
      {B("\x01shortcuts\x00text\x00\x08"), "shortcuts.vdf: \"shortcuts\" is not a list"},
  };
  for (const auto& c : cases) {
    SteamFixture f;
    test::write_file(f.vdf(), c.bytes);
    auto s = add(f.user, f.target, fake_art());
    ASSERT_FALSE(s) << c.error;
    // Only part of the message is compared; the code and the path detail are checked apart from
    // it.
    EXPECT_NE(s.error().find(c.error), std::string::npos) << s.error();
    EXPECT_EQ(s.code(), Code::bad_vdf) << s.error();
    EXPECT_EQ(s.failure().details.front().first, "path");
    EXPECT_EQ(f.bytes(), c.bytes);
    EXPECT_FALSE(fs::exists(f.user.dir / "shortcuts.vdf.torvane2-backup"));
    EXPECT_FALSE(fs::exists(f.user.dir / "grid"));  // nothing written for a refused file
    EXPECT_FALSE(user_has(f.user, f.target));
    // The other four cases do not parse, so remove fails on them just as add does.
    if (c.error.find("not a list") == std::string::npos) {
      EXPECT_FALSE(remove(f.user, f.target)) << c.error;
    } else {
      auto r = remove(f.user, f.target);  // nothing of ours in it: nothing to drop
      ASSERT_TRUE(r);
      EXPECT_FALSE(*r);
    }
    EXPECT_EQ(f.bytes(), c.bytes);
  }
  // An empty file is an empty tree: the entry is added.
  SteamFixture f;
  test::write_file(f.vdf(), "");
  ASSERT_TRUE(add(f.user, f.target, std::nullopt));
  EXPECT_EQ(f.shortcuts().items.size(), 1u);
}

TEST(SteamShortcuts, RemoveWithoutOurEntryWritesNothingButClearsArtwork) {
  if (!test::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  SteamFixture f;
  peer_write(foreign_file(), f.vdf());
  auto before = stamp(f.vdf());
  // Artwork under our id with no entry to go with it; remove still has to delete it.
  for (const auto& name : art_names(app_id(f.target)))
    test::write_file(f.user.dir / "grid" / name, "x");
  auto r = remove(f.user, f.target);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  // With no entry dropped, remove must not replace the file, even with equal bytes.
  EXPECT_EQ(stamp(f.vdf()), before);
  for (const auto& name : art_names(app_id(f.target)))
    EXPECT_FALSE(fs::exists(f.user.dir / "grid" / name));
}

TEST(SteamCommands, QuitFailsWhenSteamDoesNotAnswer) {
  TempDir home;
  auto host = test::standin_host(home.path());
  // A plain failure of osascript maps to tool_failed and the general message.
  host.env["TOR_STANDIN_OSASCRIPT_EXIT"] = "1";
  auto s = quit(host);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Steam did not answer");
  EXPECT_EQ(s.failure().code, Code::tool_failed);

  // The Automation permission refused: its own words and the pane that changes it.
  host.env["TOR_STANDIN_OSASCRIPT_REFUSE"] = "1";
  // The first variable is still set, yet the expected code changes: a refused permission is told
  // apart from silence, because the user can act on it.
  s = quit(host);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.failure().code, Code::automation_refused);
  EXPECT_NE(s.error().find("Privacy & Security → Automation"), std::string::npos) << s.error();
}

}  // namespace
}  // namespace tor::steam
