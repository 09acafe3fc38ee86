/*
 * Checks the settings record and its file from both sides: JSON to record and back, loading and
 * saving in a throwaway home folder, and the choice of language on a first start. The record tests
 * stay in memory, while the file tests build a TempHome and hand its host to the load, write and
 * update calls, so those meet at one launcher.json. A typical file test plants bytes or an odd
 * kind of entry there, loads, saves, then looks at the folder itself. The tests share no state,
 * since a TempHome takes its folder away at the end of its scope.
 */
#include "settings/settings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <system_error>
#include <thread>

#include "platform/files.hpp"
#include "platform/locale.hpp"
#include "settings/locations.hpp"

namespace tor::settings {
namespace {

namespace fs = std::filesystem;

// A home folder that lives as long as the object. The paths are worked out from host at each call,
// so a test that changes HOME afterwards moves file() and tmp() as well. The data folder does not
// exist at first: put() or the first save creates it.
struct TempHome {
  fs::path dir;
  platform::Host host;
  TempHome() {
    // mkdtemp writes the chosen name over the six X's in place, so the template must be a writable
    // string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "tor-settings-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    host.env["HOME"] = dir.string();
  }
  ~TempHome() {
    // With an error_code, a failed removal is dropped instead of thrown; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path file() const { return data_root(host) / "launcher.json"; }
  // The plain sibling name at which tests plant a stale file or a link. A save uses a unique name
  // of its own, so this one shows how leftovers are treated.
  fs::path tmp() const { return data_root(host) / "launcher.json.tmp"; }
  void put(const std::string& bytes) const {
    fs::create_directories(data_root(host));
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // load right after it sees all the bytes.
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  std::string content() const { return platform::read_file(file()).value(); }
};

// The whole record with its defaults, in file order: names, order, types and values at once.
constexpr const char* kDefaults = R"({
  "uiLang": "pt-BR", "portDir": "", "discPath": "", "discImage": "", "autoMount": true,
  "playDir": "", "gameLang": "", "windowSize": "", "windowMode": "windowed", "display": "",
  "vsync": true, "upscale": "", "resScale": "", "gameIcon": false, "aa": "", "sharpen": 0.0,
  "aniso": 0, "gammaOverride": false, "gamma": 1.0, "vibrance": 0.0, "contrast": 1.0,
  "vignette": 0.0, "grain": 0.0, "lutPath": "", "lutStrength": 1.0, "mods": [],
  "modsDump": false, "inputMode": "both", "mouse": true, "mouseSens": 1.0,
  "mouseInvertY": false, "mouseInvertX": false, "mouseDeadzone": 30, "mouseCapture": true,
  "rumble": true, "rumbleStrength": 100, "adaptiveTriggers": true, "audioVolume": 100,
  "audioMute": false, "audioDevice": "", "showFps": true, "vertexCache": true,
  "vertexCacheSplit": true, "bindChangedOnly": true, "zeta16Gpu": true, "fetchMany": true,
  "vcacheSparse": true, "vcacheFrameReuse": true, "vcacheChurn": true, "blitGpu": true,
  "guestWrite": true, "shaderCache": true, "shaderAsync": true, "shaderAsyncJobs": 4,
  "shaderSyncHit": 2, "frameClockUs": 50, "padLog": true, "telemetry": true,
  "drainSpikeMs": 100, "vcacheStats": true, "fpUnnormVol": true, "keepAwake": true,
  "video": true, "ffmpegAvcodec": "", "ffmpegAvutil": "", "quietLog": false, "extraEnv": "",
  "rebuildSteps": [], "jobs": 0, "saveBackupsKeep": 10, "autoUpdateCheck": true, "onlineId": "",
  "notifyJobs": true, "trackPlaytime": true, "syncDir": ""
})";

// The table is written by hand rather than derived from Settings, so a changed default, a renamed
// member or a swapped order shows up as a difference in the text.
TEST(SettingsRecord, DefaultsAreTheFullTableInOrder) {
  json expected = json::parse(kDefaults);
  json actual = settings_to_json(Settings{});
  // A new member needs its place in kDefaults and this number raised; the assertion stops the test
  // before the long text comparison.
  ASSERT_EQ(actual.size(), 75u);
  // dump() compares member order and number kinds (0.0 versus 0) as well as values.
  EXPECT_EQ(actual.dump(), expected.dump());
  // The other direction: reading the full table must give a record equal to a fresh one, and the
  // defaulted operator== compares every member.
  auto back = settings_from_json(expected);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, Settings{});
}

// The values are picked to break a careless conversion. 0.35f widened to double is
// 0.3499999940395355 and 2.2f is 2.2000000476837158, so writing the widened value would put those
// digits into the file.
TEST(SettingsRecord, EveryKindRoundTripsAndFloatsAreShortest) {
  Settings s;
  s.uiLang = "en";
  s.portDir = "/p/\xC3\xA9";
  s.autoMount = false;
  s.sharpen = 0.35f;
  s.gamma = 2.2f;
  s.aniso = 16;
  // The largest uint32_t; a detour through a signed 32-bit integer would turn it into -1.
  s.jobs = 4294967295u;
  // Deliberately not in alphabetical order: the list's order has to survive the round trip.
  s.mods = {"b", "a"};
  s.rebuildSteps = {"build"};
  s.extraEnv = "A=1\nB=2";
  json j = settings_to_json(s);
  // The comma is part of the searched text, so 0.35 followed by further digits does not match.
  EXPECT_NE(j.dump().find("\"sharpen\":0.35,"), std::string::npos) << j.dump();
  EXPECT_NE(j.dump().find("\"gamma\":2.2,"), std::string::npos) << j.dump();
  auto back = settings_from_json(j);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

// For an integer member the kind of number counts, not only its value: 4.0 and 1e2 are whole but
// written as floating-point numbers, so they are refused. The range is that of uint32_t, so
// 4294967295 passes and 4294967296 fails, as does 18446744073709551616, which is 2^64 and does not
// fit 64 bits either.
TEST(SettingsRecord, WrongMembersAreNamedInTheError) {
  // For a float member the limit is what a float can hold: 1e39 is over its maximum of about
  // 3.4e38 and fails, while a gamma of -3 is accepted, as the reader does not judge whether a
  // value is sensible. UILANG differs from uiLang in case, so it is an unknown member and its
  // number does no harm.
  struct Case {
    const char* text;
    const char* member;  // expected in the error text; empty for "accepted"
  } cases[] = {
      {R"({"aniso": "4"})", "aniso"},
      {R"({"aniso": 2.5})", "aniso"},
      {R"({"aniso": 4.0})", "aniso"},
      {R"({"aniso": 1e2})", "aniso"},
      {R"({"aniso": -1})", "aniso"},
      {R"({"aniso": 4294967296})", "aniso"},
      {R"({"aniso": 18446744073709551616})", "aniso"},
      {R"({"aniso": 4294967295})", ""},
      {R"({"gamma": "1"})", "gamma"},
      {R"({"gamma": 1e39})", "gamma"},
      {R"({"gamma": -3})", ""},
      {R"({"uiLang": null})", "uiLang"},
      {R"({"uiLang": 1})", "uiLang"},
      {R"({"vsync": 1})", "vsync"},
      {R"({"mods": "a"})", "mods"},
      {R"({"mods": ["a", 1]})", "mods"},
      {R"({"rebuildSteps": {}})", "rebuildSteps"},
      {R"({"UILANG": 5, "extra": [1]})", ""},
  };
  for (const auto& c : cases) {
    auto r = settings_from_json(json::parse(c.text));
    if (*c.member == 0) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // The name is searched with its quotes, so it must stand in the error as a whole quoted name
      // and not as part of another word.
      EXPECT_NE(r.error().find(std::string("\"") + c.member + "\""), std::string::npos)
          << c.text << ": " << r.error();
    }
  }
  for (const char* not_object : {"[]", "\"x\"", "null", "3"})
    EXPECT_FALSE(settings_from_json(json::parse(not_object)).ok()) << not_object;
}

// Loading is all or nothing. With uiLang "en" beside aniso "4" the result has uiLang "pt-BR", the
// default, because one bad member discards the good ones too. A repeated member counts as damage
// even when both values agree, and even inside a member the record does not know.
TEST(SettingsFile, LoadsWhatIsValidAndFallsBackToDefaults) {
  using Edit = std::function<void(Settings&)>;
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file at all
    Edit expect;                      // applied to the defaults; empty: all defaults
  } cases[] = {
      {"no file", std::nullopt, {}},
      {"one member", R"({"playDir": "/x"})", [](Settings& s) { s.playDir = "/x"; }},
      {"unknown member", R"({"later": {"a": 1}, "uiLang": "en"})",
       [](Settings& s) { s.uiLang = "en"; }},
      {"integer for a float", R"({"gamma": 1, "contrast": 0.35})",
       [](Settings& s) {
         // An integer is accepted where the record holds a float; the reverse, 2.5 for aniso, is
         // refused further down.
         s.gamma = 1.0f;
         s.contrast = 0.35f;
       }},
      {"text for a number drops the valid keys too", R"({"uiLang": "en", "aniso": "4"})", {}},
      {"fraction for a number", R"({"uiLang": "en", "aniso": 2.5})", {}},
      {"duplicate member", R"({"uiLang": "en", "uiLang": "en"})", {}},
      {"duplicate inside an unknown member", R"({"uiLang": "en", "x": {"a": 1, "a": 2}})", {}},
      {"invalid UTF-8", "{\"uiLang\": \"e\xFFn\"}", {}},
      {"not JSON", "{\"uiLang\": \"en\"", {}},
      {"empty file", "", {}},
      {"not an object", R"(["uiLang", "en"])", {}},
      {"two values", R"({"uiLang": "en"} {})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so a file planted by one case cannot answer for the next, above
    // all for "no file".
    TempHome home;
    if (c.file) home.put(*c.file);
    Settings expected;
    // The cases that expect plain defaults carry an empty std::function; calling one would throw
    // bad_function_call, hence the test before the call.
    if (c.expect) c.expect(expected);
    EXPECT_EQ(load_settings_file(home.host), expected);
    if (c.file) {
      EXPECT_EQ(home.content(), *c.file);  // never rewritten by a read
    }
  }
}

TEST(SettingsFile, LoadFromAFolderInPlaceOfTheFileGivesDefaults) {
  TempHome home;
  // Makes a folder that is itself named launcher.json, along with its parents.
  fs::create_directories(home.file());
  EXPECT_EQ(load_settings_file(home.host), Settings{});
}

// Settings has no place to keep members it does not know, so a load followed by a save removes
// "future" from the file, while the known mouseSens survives.
TEST(SettingsFile, SaveWritesThePrettyRecordAndDropsUnknownMembers) {
  TempHome home;
  home.put(R"({"future": true, "mouseSens": 0.35})");
  Settings s = load_settings_file(home.host);
  EXPECT_EQ(s.mouseSens, 0.35f);
  s.uiLang = "en";
  ASSERT_TRUE(write_settings(home.host, s).ok());

  std::string text = home.content();
  EXPECT_EQ(text, pretty(settings_to_json(s)));
  // The comparison above would hold for whatever layout pretty() chose; these literal pieces pin
  // the two-space indentation, the member order and the ending.
  EXPECT_TRUE(text.starts_with("{\n  \"uiLang\": \"en\",\n  \"portDir\": \"\",\n"));
  EXPECT_TRUE(text.ends_with("\n  \"trackPlaytime\": true,\n  \"syncDir\": \"\"\n}"));  // no trailing line feed
  EXPECT_NE(text.find("\n  \"mouseSens\": 0.35,\n"), std::string::npos);
  EXPECT_EQ(text.find("future"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.tmp()));
  EXPECT_EQ(load_settings_file(home.host), s);
}

// 0xFF can never appear in UTF-8, and 0xC3 opens a two-byte sequence that the string does not
// finish. Each becomes U+FFFD, the bytes EF BF BD. Written raw, they would make the file invalid
// UTF-8, and the next load would answer with defaults for the whole record.
TEST(SettingsFile, TextsThatAreNotUtf8AreSavedWithReplacementCharacters) {
  TempHome home;
  Settings s;
  s.discPath = "/Volumes/disc\xFF";
  s.mods = {"pack\xC3"};
  ASSERT_TRUE(write_settings(home.host, s).ok());
  Settings back = load_settings_file(home.host);
  EXPECT_EQ(back.discPath, "/Volumes/disc\xEF\xBF\xBD");
  EXPECT_EQ(back.mods, std::vector<std::string>{"pack\xEF\xBF\xBD"});
}

TEST(SettingsFile, SaveCreatesTheDataFolderAndReplacesAStaleTemporaryFile) {
  TempHome home;
  Settings s;
  s.onlineId = "player";
  ASSERT_TRUE(write_settings(home.host, s).ok());  // no data folder yet
  // Stands for a save that was cut short. The next save must succeed in spite of it and leave
  // nothing at that name.
  std::ofstream(home.tmp()) << "half-written";
  s.onlineId = "other";
  ASSERT_TRUE(write_settings(home.host, s).ok());
  EXPECT_FALSE(fs::exists(home.tmp()));
  EXPECT_EQ(load_settings_file(home.host).onlineId, "other");
}

// Loads with a deadline: a FIFO in place of the file must not block the caller.
Settings load_within_seconds(const TempHome& home) {
  // launch::async forces a real thread. Under the default policy the call may be deferred, and
  // wait_for would then return at once without having run the load.
  auto f = std::async(std::launch::async, [&] { return load_settings_file(home.host); });
  if (f.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    // Opening a FIFO for reading waits for a writer, so opening and closing the write end releases
    // a stuck reader. O_NONBLOCK makes this open fail instead of waiting when there is no reader.
    // Without the release, get() below would hang the test run instead of reporting a failure.
    int fd = ::open(home.file().c_str(), O_WRONLY | O_NONBLOCK);  // lets the reader see an end
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "loading the settings blocked";
  }
  return f.get();
}

// Each case runs the same path: load what is there, save a new record over it, then see whether
// the old entry was moved aside. The readable flag decides both ends: a readable file gives its
// uiLang and leaves no copy, an unreadable one gives defaults, a copy and one line on standard
// error.
TEST(SettingsFile, WhatCannotBeReadGivesDefaultsAndIsKeptAsideByTheNextSave) {
  const std::string valid = R"({"uiLang": "en"})";
  // Valid JSON padded with spaces, so nothing but its size can be the reason for refusing it: 15
  // bytes, 1048576 spaces and the closing brace make 1048592 bytes, 16 over the limit.
  std::string oversized = "{\"uiLang\": \"en\"" + std::string(kMaxSettingsBytes, ' ') + "}";
  struct Case {
    const char* name;
    std::function<void(const TempHome&)> make;  // nothing: no file at all
    bool readable;
    std::string bytes;  // the content expected in the copy kept aside (regular files)
  } cases[] = {
      {"no file", {}, true, ""},
      {"valid", [&](const TempHome& h) { h.put(valid); }, true, valid},
      {"a wrong-typed member",
       [](const TempHome& h) { h.put(R"({"uiLang": "en", "aniso": "4"})"); }, false,
       R"({"uiLang": "en", "aniso": "4"})"},
      {"a byte-order mark", [&](const TempHome& h) { h.put("\xEF\xBB\xBF" + valid); }, true,
       "\xEF\xBB\xBF" + valid},
      {"an array", [](const TempHome& h) { h.put(R"(["en"])"); }, false, R"(["en"])"},
      {"over the size limit", [&](const TempHome& h) { h.put(oversized); }, false, oversized},
      {"a FIFO",
       [](const TempHome& h) {
         fs::create_directories(data_root(h.host));
         // A failed ASSERT returns from this lambda only; the test itself would go on with the
         // load.
         ASSERT_EQ(::mkfifo(h.file().c_str(), 0644), 0);
       },
       false, ""},
      {"a link to a device",
       [](const TempHome& h) {
         fs::create_directories(data_root(h.host));
         // /dev/zero never reaches an end, so a reader that followed the link and read on to the
         // end of the file would not come back.
         fs::create_symlink("/dev/zero", h.file());
       },
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    if (c.make) c.make(home);
    Settings expected;
    // "no file" counts as readable but has no bytes, so it keeps the default language.
    if (c.readable && !c.bytes.empty()) expected.uiLang = "en";
    EXPECT_EQ(load_within_seconds(home), expected);

    Settings saved;
    saved.onlineId = "after";
    testing::internal::CaptureStderr();
    auto w = write_settings(home.host, saved);
    // The capture is closed before the assertion below, which may leave the test; a capture left
    // open would swallow the output that follows.
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(load_settings_file(home.host), saved);

    fs::path aside = data_root(home.host) / "launcher.json.unreadable";
    if (c.readable) {
      // symlink_status looks at the entry itself and not at what a link points to, because in the
      // device case the link is what gets moved.
      EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
      EXPECT_EQ(said, "");
      continue;
    }
    ASSERT_TRUE(fs::exists(fs::symlink_status(aside)));
    // Empty for the FIFO and the device link, whose copies must not be read here: the one would
    // block and the other would never end.
    if (!c.bytes.empty()) {
      EXPECT_EQ(platform::read_file(aside).value(), c.bytes);
    }
    EXPECT_EQ(said, "[launcher] " + home.file().string() + " could not be read; it is kept as " +
                        aside.string() + "\n");
  }
}

TEST(SettingsFile, OnlyTheNewestUnreadableFileIsKept) {
  TempHome home;
  fs::path aside = data_root(home.host) / "launcher.json.unreadable";
  // Keeps the notices about the two moved files out of the test's output; their wording is checked
  // in the test above.
  testing::internal::CaptureStderr();
  home.put("[1]");
  ASSERT_TRUE(write_settings(home.host, Settings{}).ok());
  ASSERT_TRUE(write_settings(home.host, Settings{}).ok());  // readable now: the copy stays
  EXPECT_EQ(platform::read_file(aside).value(), "[1]");
  // The second unreadable file takes the same name aside, so "[1]" is replaced and at most one
  // copy exists.
  home.put("[2]");
  ASSERT_TRUE(write_settings(home.host, Settings{}).ok());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(platform::read_file(aside).value(), "[2]");
}

TEST(SettingsFile, SaveNeverWritesThroughAPlantedLink) {
  TempHome home;
  fs::path victim = home.dir / "victim";
  std::ofstream(victim) << "keep";
  fs::create_directories(data_root(home.host));
  // The link sits at the plain temporary name and points to a file outside the data folder. A save
  // that opened that name and followed the link would empty the victim and fill it with the
  // record.
  fs::create_symlink(victim, home.tmp());
  Settings s;
  s.uiLang = "en";
  ASSERT_TRUE(write_settings(home.host, s).ok());
  EXPECT_EQ(platform::read_file(victim).value(), "keep");
  EXPECT_EQ(load_settings_file(home.host), s);
  // Matches by prefix, which covers the planted link as well as a temporary with a unique ending.
  for (const auto& e : fs::directory_iterator(data_root(home.host)))
    EXPECT_FALSE(e.path().filename().string().starts_with("launcher.json.tmp")) << e.path();
}

// Both threads rewrite the whole record, though each raises a member of its own. If the load and
// the write were not under one lock, a thread could write back an old count of the other's member,
// and a final value would fall short of 200.
TEST(SettingsFile, ConcurrentUpdatesAreNeitherTornNorLost) {
  TempHome home;
  ASSERT_TRUE(write_settings(home.host, Settings{}).ok());
  constexpr int kRounds = 200;
  auto bump = [&](bool jobs) {
    for (int i = 0; i < kRounds; ++i) {
      // The conditional yields a reference to one of the two members, so += changes the record
      // itself and not a copy.
      auto w = update_settings(home.host, [&](Settings& s) { (jobs ? s.jobs : s.aniso) += 1; });
      ASSERT_TRUE(w.ok()) << w.error();
    }
  };
  std::thread a(bump, true), b(bump, false);
  a.join();
  b.join();
  Settings s = load_settings_file(home.host);
  EXPECT_EQ(s.jobs, static_cast<uint32_t>(kRounds));
  EXPECT_EQ(s.aniso, static_cast<uint32_t>(kRounds));
}

// The writer refuses exactly what the reader would refuse: a record one byte over the read limit
// (a long extraEnv) is not written, and the file keeps the record saved before it, so the play
// folder, the disc and saveBackupsKeep do not fall back to their defaults.
TEST(SettingsFile, ARecordTooBigToReadBackIsRefusedAndTheFileKept) {
  TempHome home;
  Settings before;
  before.playDir = "/games/torvane";
  before.saveBackupsKeep = 50;
  ASSERT_TRUE(write_settings(home.host, before).ok());
  const std::string saved = home.content();

  Settings big = before;
  // The size with extraEnv still empty. The letter 'a' needs no escaping, so each one adds exactly
  // one byte, and kMaxSettingsBytes - base of them land on the limit to the byte.
  const size_t base = pretty(settings_to_json(big)).size();
  big.extraEnv = std::string(kMaxSettingsBytes - base, 'a');
  ASSERT_EQ(pretty(settings_to_json(big)).size(), kMaxSettingsBytes);
  ASSERT_TRUE(write_settings(home.host, big).ok()) << "exactly the limit is still read back";
  EXPECT_EQ(load_settings_file(home.host), big);
  // Puts the small record back, so that the refusals below are measured against a file that
  // differs from the refused one.
  ASSERT_TRUE(write_settings(home.host, before).ok());

  big.extraEnv += "a";
  auto r = write_settings(home.host, big);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), settings_too_large(kMaxSettingsBytes + 1));
  // The same limit must hold on the load-change-write path: before with this extraEnv is the same
  // oversized record.
  auto u = update_settings(home.host, [&](Settings& s) { s.extraEnv = big.extraEnv; });
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(home.content(), saved);
  EXPECT_EQ(load_settings_file(home.host), before);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(data_root(home.host)))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"launcher.json"}) << "no temporary left behind";
}

TEST(SettingsFile, FailedSaveReturnsTheSystemErrorAndChangesNothing) {
  {
    // HOME is a file, so the data folder cannot be created.
    TempHome home;
    // A regular file used as HOME, so creating any folder below it fails with ENOTDIR.
    fs::path file_home = home.dir / "home-file";
    std::ofstream(file_home) << "x";
    home.host.env["HOME"] = file_home.string();
    auto r = write_settings(home.host, Settings{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::error_code(ENOTDIR, std::generic_category()).message());
    EXPECT_TRUE(fs::is_regular_file(file_home));
  }
  {
    // A folder where launcher.json should be: the rename fails, the folder stays.
    TempHome home;
    // The inner folder makes launcher.json a folder that is not empty, and finding it at the same
    // path afterwards proves that a folder is not moved aside the way a FIFO or a link is.
    fs::create_directories(home.file() / "inside");
    auto r = write_settings(home.host, Settings{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::error_code(EISDIR, std::generic_category()).message());
    EXPECT_TRUE(fs::is_directory(home.file() / "inside"));
    EXPECT_EQ(load_settings_file(home.host), Settings{});
  }
}

// The system's language names the page's on a first start: any Portuguese gives Portuguese,
// everything else (none included) English.
TEST(FirstStart, SystemLanguageGivesThePagesLanguage) {
  // The spellings vary in case, separator, encoding and modifier; what they share is the language
  // part "pt".
  for (const char* pt : {"pt", "pt_BR.UTF-8", "pt-BR", "pt_PT", "PT_br", "pt@euro"})
    EXPECT_EQ(ui_language_for(pt), "pt-BR") << pt;
  // "ptx" begins with "pt" but is a different language code, so comparing the first two letters
  // would not be enough.
  for (const char* other : {"", "C", "C.UTF-8", "POSIX", "en_US.UTF-8", "en-GB", "es_ES", "ptx"})
    EXPECT_EQ(ui_language_for(other), "en") << other;

  // Which variable speaks for the system: LC_ALL over LC_MESSAGES over LANG; empty ones are unset.
  platform::Host host;
  host.env = {{"LANG", "pt_BR.UTF-8"}};
  EXPECT_EQ(platform::system_language(host), "pt_BR.UTF-8");
  host.env["LC_MESSAGES"] = "en_US.UTF-8";
  EXPECT_EQ(platform::system_language(host), "en_US.UTF-8");
  host.env["LC_ALL"] = "pt_PT";
  EXPECT_EQ(platform::system_language(host), "pt_PT");
  // LC_MESSAGES still holds en_US.UTF-8 from above, so the empty LC_ALL hands over to it and not
  // to LANG.
  host.env["LC_ALL"] = "";
  EXPECT_EQ(platform::system_language(host), "en_US.UTF-8");
  EXPECT_EQ(platform::system_language(platform::Host{}), "");
}

TEST(FirstStart, OnlyAMissingFileTakesTheSystemsLanguage) {
  {
    TempHome h;  // the data folder does not exist yet either
    auto wrote = settle_first_language(h.host, "en_US.UTF-8");
    // Two questions in turn: the result itself says whether the call succeeded, and the bool
    // inside it whether a file was written. A false inside a success is the normal answer from the
    // second start on.
    ASSERT_TRUE(wrote) << wrote.error();
    EXPECT_TRUE(*wrote);
    Settings expected;
    expected.uiLang = "en";
    EXPECT_EQ(load_settings_file(h.host), expected);
    // Once there, the file is the player's: a second start changes nothing.
    auto again = settle_first_language(h.host, "pt_BR.UTF-8");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(load_settings_file(h.host).uiLang, "en");
  }
  {
    TempHome h;
    ASSERT_TRUE(settle_first_language(h.host, "pt_BR.UTF-8"));
    EXPECT_EQ(load_settings_file(h.host).uiLang, "pt-BR");
  }
  // An existing file without uiLang, or one that cannot be read, is left exactly as it is.
  for (std::string content : {std::string(R"({"playDir": "/x"})"), std::string("{not json")}) {
    TempHome h;
    h.put(content);
    auto wrote = settle_first_language(h.host, "en_US.UTF-8");
    ASSERT_TRUE(wrote);
    EXPECT_FALSE(*wrote);
    EXPECT_EQ(h.content(), content);
    // Both files load with the record's default "pt-BR" although the system speaks English, which
    // shows that the system's language was not applied to an existing file.
    EXPECT_EQ(load_settings_file(h.host).uiLang, "pt-BR");
  }
}

}  // namespace
}  // namespace tor::settings
