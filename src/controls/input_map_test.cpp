/*
 * Tests the input map from its text form up to the file in the data folder. The first tests work
 * on strings alone: lenient parsing, canonical rendering, the round trip between them and the name
 * check. The later ones give each test a home folder of its own and go through the view, save,
 * reset and launch environment calls, checking after failures that the player's file is unchanged.
 * The last one forks a process to stand in for a second launcher that is killed while saving.
 */
#include "controls/input_map.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "settings/locations.hpp"
#include "support/temp_dir.hpp"

namespace tor::controls {
namespace {

namespace fs = std::filesystem;

// The exact comment block expected at the top of a rendered map. It is spelled out here, so a
// change of the renderer's wording must be made in both places.
const std::string kHeader =
    "# Torvane 2 recomp: controls, read by the game through PS3_INPUT_MAP.\n"
    "# Written by the launcher (Controls); hand edits are fine, but comments in\n"
    "# [keyboard], [mouse_buttons] and [controller] are not kept. A control left\n"
    "# out keeps its default, \"\" unbinds it. Names: launcher/README.md, \"Controls\".\n";

TEST(InputMap, ReadsHandEditsLeniently) {
  struct Case {
    const char* name;
    std::string text;
    // The three brace groups are keyboard, mouse buttons and controller, in that order. A control
    // mapped to an empty list is unbound, which differs from a control that is absent and keeps
    // its default.
    Bindings expected;
  } cases[] = {
      {"bracketed list with quotes",
       "[keyboard]\ncross = [ \"A\", \"B\" ]\n",
       {{{"cross", {"A", "B"}}}, {}, {}}},
      {"none and empty quotes unbind",
       "[controller]\ncross = none\ncircle = \"\"\nsquare = NONE, \n",
       {{}, {}, {{"circle", {}}, {"cross", {}}, {"square", {}}}}},
      {"section aliases in any case",
       "[Keys]\nl1 = Z\n[Mouse.Buttons]\nr1 = Left\n[ GAMEPAD ]\nl2 = lefttrigger\n[pad]\nr2 = "
       "righttrigger\n",
       {{{"l1", {"Z"}}}, {{"r1", {"Left"}}}, {{"l2", {"lefttrigger"}}, {"r2", {"righttrigger"}}}}},
      {"comments end lines, except inside quotes",
       "[keyboard]\n# note\ncross = \"Space\" # jump\ncircle = 'C' ; grenade\nsquare = \"#\", "
       "';'\n",
       {{{"circle", {"C"}}, {"cross", {"Space"}}, {"square", {"#", ";"}}}, {}, {}}},
      {"carriage returns are dropped",
       "[keyboard]\r\ncross = Space\r\n",
       {{{"cross", {"Space"}}}, {}, {}}},
      {"lines before the first section are dropped", "cross = Space\n[keyboard]\n", {}},
      {"a later line replaces an earlier one",
       "[keyboard]\ncross = A\n\"CROSS\" = B, C\n",
       {{{"cross", {"B", "C"}}}, {}, {}}},
      {"lines without a name or an equals sign are skipped",
       "[keyboard]\ncross\n = Space\n\"\" = X\n",
       {}},
      {"lines with names a save would refuse are skipped, like malformed ones",
       "[keyboard]\ncross = Left Shift\ncircle = A, \xC3\xA9\nsquare = B\nbad key = C\n" +
           std::string(33, 'l') + " = D\ntriangle = " + std::string(33, 'i') + "\n",
       {{{"square", {"B"}}}, {}, {}}},
      {"a header without its bracket takes the rest of the line",
       "[keyboard\ncross = Space\n",
       {{{"cross", {"Space"}}}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputFile f = parse_input_map(c.text);
    EXPECT_EQ(f.bindings, c.expected);
    // None of the cases has a section to preserve, so nothing may leak into `other`, not even the
    // line before the first section. [Mouse.Buttons] holds bindings and must not count as the
    // [mouse] section.
    EXPECT_EQ(f.other, "");
    EXPECT_FALSE(f.has_mouse);
  }
}

TEST(InputMap, KeepsOtherSectionsAsWritten) {
  InputFile f = parse_input_map(
      "[camera]\n"
      "fov = 90   # wide  \n"
      "\n"
      "[keyboard]\n"
      "cross = Space\n"
      "[Mouse]\n"
      "sens = 2\n"
      "[extra]\n"
      "\n"
      "a = 1\n"
      "\n\n");
  // [Mouse] is recognised in any case, yet its text is kept as written, since it is not one of the
  // binding sections.
  EXPECT_TRUE(f.has_mouse);
  EXPECT_EQ(f.bindings.keyboard, (ControlMap{{"cross", {"Space"}}}));
  // One blank line between sections, trailing white space and trailing blank lines gone.
  EXPECT_EQ(f.other, "[camera]\nfov = 90   # wide\n\n[Mouse]\nsens = 2\n\n[extra]\n\na = 1\n");
}

TEST(InputMap, WritesCanonicalText) {
  InputFile f;
  // The names are given out of order on purpose. The controls the renderer knows come first in its
  // own order (cross, circle, ls_right), and the others follow by name (aaa, zoom).
  f.bindings.keyboard = {{"zoom", {"Z"}},
                         {"ls_right", {"D"}},
                         {"cross", {"Space"}},
                         {"circle", {}},
                         {"aaa", {"A", "B"}}};
  f.bindings.controller = {{"start", {"start"}}};
  // The extra line ends must shrink to one, so the file does not grow a tail with repeated saves.
  f.other = "[camera]\nfov = 90\n\n\n";
  // Names are padded to eight characters, the length of ls_right. The controller section is padded
  // the same way although its only name, start, has five.
  EXPECT_EQ(render_input_map(f), kHeader +
                                     "\n[keyboard]\n"
                                     "cross    = \"Space\"\n"
                                     "circle   = \"\"\n"
                                     "ls_right = \"D\"\n"
                                     "aaa      = \"A, B\"\n"
                                     "zoom     = \"Z\"\n"
                                     "\n[controller]\n"
                                     "start    = \"start\"\n"
                                     "\n[camera]\nfov = 90\n");
  // Only the controller: no empty keyboard or mouse section, no stray blank line at the end.
  InputFile pad;
  pad.bindings.controller = {{"cross", {"a"}}};
  EXPECT_EQ(render_input_map(pad), kHeader + "\n[controller]\ncross    = \"a\"\n");
  // Without bindings or other sections the header stands alone, with no blank line after it.
  EXPECT_EQ(render_input_map(InputFile{}), kHeader);
}

TEST(InputMap, WrittenTextReadsBackTheSame) {
  // These cover an unknown control (foo), an unbound one, a [mouse] section to carry over, text
  // before the first section, and inputs such as "#" and "=" that lose their meaning if written
  // without quotes.
  const char* files[] = {
      "[keyboard]\ncross=Space\nfoo = none\n[camera]\nx = 1\n[mouse_buttons]\nr1 = Left,Right\n",
      "junk\n[mouse]\n[Keys]\n\"Cross\" = [\"A\"]\n[gamepad]\nl1 = leftshoulder ; comment\n\n\n",
      "[keyboard]\nsquare = \"#\", ';', \"=\"\n",
      "",
  };
  for (const char* text : files) {
    SCOPED_TRACE(text);
    InputFile first = parse_input_map(text);
    std::string rendered = render_input_map(first);
    InputFile second = parse_input_map(rendered);
    // The comparison is with the first parse and not with the source text, because comments and
    // spelling in the binding sections are normalised.
    EXPECT_EQ(second.bindings, first.bindings);
    EXPECT_EQ(second.other, first.other);
    EXPECT_EQ(second.has_mouse, first.has_mouse);
    // Rendering must reach a fixed point at once: saving an unchanged map again gives the same
    // bytes.
    EXPECT_EQ(render_input_map(second), rendered);
  }
}

TEST(InputMap, NamesAreChecked) {
  // The longest accepted name and the shortest refused one, for controls and inputs alike.
  const std::string n32(32, 'a'), n33(33, 'a');
  struct Case {
    const char* name;
    Bindings b;
    // The full message is compared, including its quoting: the name a"b appears with its quote
    // escaped. In the last case two sections hold a bad name and only the keyboard's is reported.
    std::optional<std::string> error;  // none: accepted
  } cases[] = {
      {"plain names",
       {{{"cross", {"Space", "KeypadEnter"}}}, {{"r1", {"Button_8"}}}, {{"rs_up", {}}}},
       std::nullopt},
      {"32 characters", {{{n32, {n32}}}, {}, {}}, std::nullopt},
      {"a key's own character", {{{"square", {"#", ";", "="}}}, {}, {}}, std::nullopt},
      {"a bracket", {{{"cross", {"[A"}}}, {}, {}}, R"("[A": not an input name)"},
      {"an input with a blank",
       {{}, {}, {{"cross", {"Left Shift"}}}},
       R"("Left Shift": not an input name)"},
      {"a control too long", {{{n33, {"A"}}}, {}, {}}, "\"" + n33 + "\": not a control name"},
      {"an empty input", {{{"cross", {""}}}, {}, {}}, R"("": not an input name)"},
      {"an empty control", {{}, {{"", {"A"}}}, {}}, R"("": not a control name)"},
      {"a quote is escaped", {{{"cross", {"a\"b"}}}, {}, {}}, R"("a\"b": not an input name)"},
      {"non-ASCII", {{{"cross", {"\xC3\xA9"}}}, {}, {}}, "\"\xC3\xA9\": not an input name"},
      {"keyboard is checked first",
       {{{"x-y", {}}}, {}, {{"a b", {}}}},
       R"("x-y": not a control name)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate(c.b);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

// A home folder for one test. HOME points into the temporary folder, so the data folder resolves
// below it and the player's own map is out of reach.
struct MapHome {
  test::TempDir dir;
  platform::Host host;
  MapHome() { host.env["HOME"] = dir.path().string(); }
  // Built from the data folder and the literal name, not with input_map_path, so a change of the
  // file's place makes these tests fail.
  fs::path file() const { return settings::data_root(host) / "input.toml"; }
};

// The controls view sends back what it was shown: a hand-edited name the writer refuses must not
// reach it, or no later save of the controls would ever succeed.
TEST(InputMap, WhatIsShownCanBeSavedBack) {
  MapHome h;
  // Two lines hold names that validate refuses: an input with a blank and a control with a hyphen.
  // The parser must drop both and keep circle.
  test::write_file(h.file(), "[keyboard]\ncross = Left Shift\ncircle = C\n[pad]\nl-1 = X\n");
  auto shown = get_input_map(h.host);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->bindings, (Bindings{{{"circle", {"C"}}}, {}, {}}));
  EXPECT_TRUE(validate(shown->bindings));
  // Binds the control whose line was dropped, as a player would do in the view, and the save has
  // to accept the whole set.
  shown->bindings.keyboard["cross"] = {"Space"};
  auto saved = save_input_map(h.host, shown->bindings);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(get_input_map(h.host)->bindings, shown->bindings);
}

TEST(InputMap, SaveKeepsTheUsersSectionsAndDropsOldBindings) {
  MapHome h;
  test::write_file(
      h.file(),
      "# my notes\n[keyboard]\ncross = Space # jump\ncircle = C\n[camera]\nfov = 90 # wide\n"
      "[mouse]\nsens = 2\n");
  // Only a controller binding is saved. A save replaces the bindings as a whole, so the [keyboard]
  // section must vanish rather than be merged.
  Bindings b;
  b.controller = {{"cross", {"a"}}};
  auto saved = save_input_map(h.host, b);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, h.file());
  // "# my notes" stood before the first section and is lost, and so is the comment after cross.
  // The comment in [camera] survives because that section is kept as text.
  EXPECT_EQ(
      test::read_file(h.file()),
      kHeader +
          "\n[controller]\ncross    = \"a\"\n\n[camera]\nfov = 90 # wide\n\n[mouse]\nsens = 2\n");
  EXPECT_FALSE(fs::exists(h.file().string() + ".tmp"));

  InputEnv env = input_env(h.host);
  EXPECT_EQ(env.path, h.file());
  // The [mouse] section was carried over by the save, so the game is still told about it.
  EXPECT_TRUE(env.mouse);
  auto v = get_input_map(h.host);
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE(v->exists);
  EXPECT_EQ(v->bindings, b);
}

TEST(InputMap, FailedSaveLeavesTheFileAlone) {
  MapHome h;
  const std::string before = "[keyboard]\ncross = Space\n";
  test::write_file(h.file(), before);
  // A bad name: nothing is written at all.
  Bindings bad;
  // The name check runs before the file is even read, so this save ends with the validator's
  // message.
  bad.keyboard = {{"cross", {"Left Shift"}}};
  auto r = save_input_map(h.host, bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"("Left Shift": not an input name)");
  EXPECT_EQ(test::read_file(h.file()), before);
  // The temporary file cannot be written: the system's text, and the old file is intact.
  Bindings good;
  good.keyboard = {{"cross", {"Return"}}};
  {
    // The map can still be read under this limit, so the save gets as far as writing. The inner
    // block ends the limit object's life before the results are checked.
    test::FileSizeLimit full(0);
    r = save_input_map(h.host, good);
  }
  ASSERT_FALSE(r);
  // A write failure carries the system's reason alone, unlike the read failures tested below,
  // whose text starts with the path.
  EXPECT_EQ(r.error(), "File too large");
  EXPECT_EQ(test::read_file(h.file()), before);
}

TEST(InputMap, ResetMovesTheFileAside) {
  MapHome h;
  EXPECT_TRUE(reset_input_map(h.host));  // no file: nothing to do
  EXPECT_FALSE(fs::exists(h.file().string() + ".bak"));

  // An older backup is in the way on purpose: the rename must replace it, and the reset must not
  // fail because of it.
  test::write_file(h.file().string() + ".bak", "older backup");
  test::write_file(h.file(), "[keyboard]\ncross = Space\n");
  ASSERT_TRUE(reset_input_map(h.host));
  EXPECT_FALSE(fs::exists(h.file()));
  EXPECT_EQ(test::read_file(h.file().string() + ".bak"), "[keyboard]\ncross = Space\n");
  // With the file moved aside the launch environment names no map.
  EXPECT_EQ(input_env(h.host).path, std::nullopt);
  auto v = get_input_map(h.host);
  ASSERT_TRUE(v) << v.error();
  EXPECT_FALSE(v->exists);
  EXPECT_EQ(v->bindings, Bindings{});
}

// A map that is there but cannot be read is reported, and never replaced by a save: the page would
// otherwise show the defaults and write them over the player's file.
TEST(InputMap, UnreadableFileIsAnErrorNotDefaults) {
  MapHome h;
  Bindings b;
  // These bindings are valid, so the save passes the name check and its failure can only come from
  // reading the existing file.
  b.keyboard = {{"cross", {"Return"}}};
  const std::string text = "[keyboard]\ncross = Space\n[camera]\nfov = 90\n";
  struct Case {
    const char* name;
    std::function<bool()> make;  // false: cannot be set up here
    std::string error;
  } cases[] = {
      {"a folder in its place",
       [&] { return fs::create_directories(h.file()); },
       h.file().string() + ": Is a directory"},
      {"a file without read permission",
       [&] {
         // Permission bits do not stop root, so the case would fail for the wrong reason there; it
         // is skipped instead.
         if (::geteuid() == 0) return false;  // root reads it anyway
         test::write_file(h.file(), text);
         fs::permissions(h.file(), fs::perms::none);
         return true;
       },
       h.file().string() + ": Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.make()) continue;
    auto v = get_input_map(h.host);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), c.error);
    auto saved = save_input_map(h.host, b);
    ASSERT_FALSE(saved);
    // The save reads the existing file first to keep its other sections, so it reports the same
    // error as the view and stops before writing.
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_FALSE(fs::exists(h.file().string() + ".tmp"));
    // The game is started without the map, as with no file.
    EXPECT_EQ(input_env(h.host).path, std::nullopt);
    // True only for the permission case. The owner's rights are given back so the test itself can
    // read the file and compare it.
    if (fs::is_regular_file(h.file())) {
      fs::permissions(h.file(), fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(test::read_file(h.file()), text);
    }
    // Clears the place for the next case, whether a folder or a file was there.
    fs::remove_all(h.file());
  }
  // A link to nothing is no file.
  fs::create_directories(h.file().parent_path());
  // The link itself exists but its target does not. The existence check follows links, so the
  // reader takes this as no file instead of an error.
  fs::create_symlink(h.file().string() + ".gone", h.file());
  auto v = get_input_map(h.host);
  ASSERT_TRUE(v) << v.error();
  EXPECT_FALSE(v->exists);
}

// A save killed mid-write leaves its temporary beside the map; the next save removes it at once,
// while a temporary whose writer (another launcher) is still at work stays. The writer here holds
// its temporary as a save does (created, then locked) until it is killed.
TEST(InputMap, TheNextSaveRemovesTheTemporaryOfAKilledOne) {
  MapHome h;
  Bindings b;
  b.controller = {{"cross", {"a"}}};
  // This first save also creates the data folder, which the child needs to create its temporary
  // in.
  ASSERT_TRUE(save_input_map(h.host, b));
  // The name has to be one that the save's cleanup recognises as a temporary of this map, or the
  // last check would fail.
  const fs::path tmp = h.file().string() + ".tmp-k1lledwrtr";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child uses plain system calls and leaves only through _exit or the signal, so it runs none
  // of the test's destructors and reports no results of its own.
  pid_t writer = ::fork();
  if (writer == 0) {
    // The lock is what tells a live writer from a dead one. The descriptor stays open while the
    // child waits, and the kernel drops the lock when the process dies, even by SIGKILL.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, "half", 4) != 4) ::_exit(1);
    if (::write(ready[1], "r", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  char c = 0;
  // Waits for the byte the child sends after locking and writing. Without it the save below could
  // run before the temporary exists or is locked, and would prove nothing.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_TRUE(save_input_map(h.host, b));
  EXPECT_TRUE(fs::exists(tmp)) << "its writer is still at work";
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The child has been killed and waited for by now, so its lock is certainly gone and this save
  // may treat the temporary as abandoned.
  ASSERT_TRUE(save_input_map(h.host, b));
  EXPECT_FALSE(fs::exists(tmp)) << "left by a killed save: removed by the next one";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(h.file().parent_path()))
    if (e.path().filename().string().starts_with("input.toml"))
      left.push_back(e.path().filename().string());
  // The saves must leave no temporaries of their own either, so the map is the only file whose
  // name starts this way.
  EXPECT_EQ(left, std::vector<std::string>{"input.toml"});
}

}  // namespace
}  // namespace tor::controls
