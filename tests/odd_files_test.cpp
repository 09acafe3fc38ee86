// Every reader of a small file a player's folders can hold, against what a folder can hold instead
// of that file: a FIFO (opening it for reading waits for a writer, for ever), a link to /dev/zero
// (a read never ends), a huge file. Each reader answers at once: with its clear error, or as if
// the file were missing, never blocking its thread and never holding more than its bound.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "controls/input_map.hpp"
#include "controls/mods.hpp"
#include "game/logs.hpp"
#include "game/state.hpp"
#include "platform/files.hpp"
#include "saves/slots.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "support/save_slots.hpp"
#include "support/odd_files.hpp"
#include "support/temp_dir.hpp"

namespace tor {
namespace {

namespace fs = std::filesystem;
using test::Special;

struct Home {
  test::TempDir dir;
  platform::Host host;
  Home() { host.env["HOME"] = dir.path().string(); }
  fs::path data() const { return settings::data_root(host); }
};

// One reader: where its file lives, and what it answers with a special file there (the empty
// text when the reader's answer is right).
struct Reader {
  const char* name;
  std::function<fs::path(Home&)> place;
  std::function<std::string(Home&, const fs::path& file, Special kind)> check;
};

std::string expect_error(const Result<std::string>& r, const std::string& want) {
  if (r) return "read " + std::to_string(r->size()) + " bytes";
  return r.error() == want ? "" : "error \"" + r.error() + "\", not \"" + want + "\"";
}

// The reader's clear error for a special file: the FIFO and the device are refused as such, a huge
// file by its size.
std::string refusal(const fs::path& file, Special kind, const std::string& bound) {
  return file.string() +
         (kind == Special::huge ? ": larger than " + bound : ": not a regular file");
}

const Reader kReaders[] = {
    {"platform::read_file", [](Home& h) { return h.dir / "some.file"; },
     [](Home&, const fs::path& file, Special kind) -> std::string {
       if (kind == Special::huge) return "";  // unbounded by design; its callers bound it
       return expect_error(platform::read_file(file), refusal(file, kind, ""));
     }},
    {"platform::read_regular_file", [](Home& h) { return h.dir / "some.file"; },
     [](Home&, const fs::path& file, Special kind) {
       return expect_error(platform::read_regular_file(file, 1000),
                           refusal(file, kind, "1000 bytes"));
     }},
    {"input.toml: the controls view, a save, the game's environment",
     [](Home& h) { return controls::input_map_path(h.host); },
     [](Home& h, const fs::path& file, Special kind) -> std::string {
       const std::string want = refusal(file, kind, "1 MiB");
       auto view = controls::get_input_map(h.host);
       if (view || view.error() != want) return "get: " + (view ? "read" : view.error());
       controls::Bindings b;
       b.keyboard = {{"cross", {"Space"}}};
       auto saved = controls::save_input_map(h.host, b);
       if (saved || saved.error() != want) return "save: " + (saved ? "written" : saved.error());
       if (controls::input_env(h.host).path) return "the game is pointed at it";
       // The reset moves it aside, so the player can get past it.
       if (!controls::reset_input_map(h.host)) return "reset failed";
       if (!controls::get_input_map(h.host)) return "still refused after the reset";
       return "";
     }},
    {"a texture pack's info.txt",
     [](Home& h) { return controls::mods_dir(h.host) / "Pack" / "info.txt"; },
     [](Home& h, const fs::path&, Special kind) -> std::string {
       auto packs = controls::list_packs(controls::mods_dir(h.host));
       if (packs.size() != 1 || packs[0].name != "Pack") return "the pack is not listed";
       // Only the start of a regular file is read, whatever its size: its first line (here 200
       // of its NULs) is the description.
       if (kind == Special::huge) return packs[0].description.size() == 200 ? "" : "description";
       return packs[0].description.empty() ? "" : "description \"" + packs[0].description + "\"";
     }},
    {"last.log: the game log tab", [](Home& h) { return h.dir / "play" / "last.log"; },
     [](Home& h, const fs::path&, Special kind) -> std::string {
       game::GameState state;
       auto log = game::read_game_log(h.host, state, std::nullopt);
       if (kind == Special::huge) {
         // Only the tail is read, whatever the size.
         if (!log) return log.error();
         return log->exists && log->truncated && log->text.size() <= 512 * 1024 ? "" : "whole";
       }
       if (log) return "read " + std::to_string(log->text.size()) + " bytes";
       return log.error() == "not a regular file" ? "" : log.error();
     }},
    {"a save's ICON0.PNG",
     [](Home& h) {
       return test::save_locations_in(h.dir.path()).port / "BTUS40417-SLOT" / "ICON0.PNG";
     },
     [](Home& h, const fs::path&, Special) -> std::string {
       auto slots =
           saves::list_slots(test::save_locations_in(h.dir.path()), saves::Side::port, "", true);
       if (slots.size() != 1 || slots[0].title != "Torvane 2") return "the slot is not listed";
       return slots[0].icon ? "an icon of " + std::to_string(slots[0].icon->size()) + " bytes" : "";
     }},
    {"a save's PARAM.SFO",
     [](Home& h) {
       return test::save_locations_in(h.dir.path()).port / "BTUS40417-SLOT" / "PARAM.SFO";
     },
     [](Home& h, const fs::path&, Special) -> std::string {
       auto slots =
           saves::list_slots(test::save_locations_in(h.dir.path()), saves::Side::port, "", true);
       if (slots.size() != 1) return "the slot is not listed";
       return slots[0].title.empty() ? "" : "title " + slots[0].title;
     }},
    {"launcher.json: every command that loads the settings",
     [](Home& h) { return h.data() / "launcher.json"; },
     [](Home& h, const fs::path&, Special) -> std::string {
       auto s = settings::load_settings_file(h.host);
       return s.playDir.empty() ? "" : "settings read: " + s.playDir;
     }},
};

TEST(SpecialFiles, EveryReaderAnswersAtOnceWithItsClearError) {
  for (const auto& reader : kReaders) {
    for (Special kind : {Special::fifo, Special::dev_zero, Special::huge}) {
      SCOPED_TRACE(std::string(reader.name) + ", " + test::special_name(kind));
      Home h;
      // The settings name the play folder the log tab reads from; a slot to list around the file.
      settings::Settings s;
      s.playDir = (h.dir / "play").string();
      ASSERT_TRUE(settings::write_settings(h.host, s));
      test::make_port_slot(test::save_locations_in(h.dir.path()).port / "BTUS40417-SLOT",
                           {{"DATA.BIN", "data"}}, "Chapter 1");
      const fs::path file = reader.place(h);
      test::make_special(file, kind);
      std::string problem = "no answer";
      EXPECT_TRUE(test::answers([&] { problem = reader.check(h, file, kind); }, {file}))
          << "the reader blocks";
      EXPECT_EQ(problem, "");
    }
  }
}

}  // namespace
}  // namespace tor
