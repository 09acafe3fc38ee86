// Every place the launcher removes a tree, each met with a symbolic link where the tree would be: a
// link to a folder outside the launcher's folders, a link to a file there, and a link to itself.
// Whatever the remover answers, the outside folder stays whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "common/json.hpp"
#include "common/time.hpp"
#include "config/build.hpp"
#include "desktop/shortcut.hpp"
#include "game/state.hpp"
#include "report/reports.hpp"
#include "saves/archives.hpp"
#include "saves/backups.hpp"
#include "saves/operations.hpp"
#include "settings/locations.hpp"
#include "support/save_slots.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"
#include "utilities/utilities.hpp"

namespace tor {
namespace {

namespace fs = std::filesystem;
using test::make_port_slot;
using test::write_file;

// Handed to the saves calls as the current time, so names built from a stamp are known before the
// remover runs. The sweep and report cases spell the same stamp out as text.
constexpr uint64_t kNow = 1700000000;  // 20231114-221320

// Maps each path below `dir` to its bytes, or to "(folder)" for whatever is not a regular file.
// Empty folders count too, so two equal maps mean that no name came, went or changed its content.
// Times and permissions are not compared.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it)
    out[fs::relative(it->path(), dir).string()] =
        it->is_regular_file() ? test::read_file(it->path()) : "(folder)";
  return out;
}

// `lstat` looks at the link itself and not at its target, so a link to itself still counts as
// there. Following it would fail.
bool there(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The id of a process that has ended.
std::string ended_pid() {
  // The child leaves through `_exit`, which skips the exit handlers and buffered output it
  // inherited from the test process. The `waitpid` reaps it, because an ended child that nobody
  // waited for would still hold its pid.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::to_string(pid);
}

enum class Kind { folder, file, loop };

TEST(Removers, NoneReachesThroughALink) {
  for (Kind kind : {Kind::folder, Kind::file, Kind::loop}) {
    const char* kind_name =
        kind == Kind::folder ? "folder" : kind == Kind::file ? "file" : "loop";
    // One remover and its setup. `link_removed` stays empty where the link must survive or where
    // `run` makes its own checks on what is left.
    struct Case {
      const char* what;
      // Puts the link where the remover works (with `link(at)`), and runs the remover.
      std::function<void(const std::function<void(const fs::path&)>& link)> plant;
      std::function<void()> run;
      // Where the link was: gone afterwards when the remover removes it (a link to a folder).
      std::function<fs::path()> link_removed = {};
    };
    // Each kind gets its own root, so nothing planted for one kind can influence the next.
    test::TempDir root;
    const saves::Locations loc = test::save_locations_in(root.path());
    const fs::path home = root / "home";
    const platform::Host host = test::standin_host(home);
    const fs::path outside = root / "outside";
    // Looks like a slot and like an automatic backup, so every remover takes it for its own.
    const std::string old_auto = "20231114-221300-port-auto";
    // The outside folder has content for each role a link can give it. Taken as a slot, its own
    // DATA.BIN says "precious". Taken as a backup, it has a backup.json and a savedata folder with
    // the slot BTUS40417-L.
    make_port_slot(outside / "savedata/BTUS40417-L", {{"DATA.BIN", "mine"}}, "outside");
    write_file(outside / "DATA.BIN", "precious");
    write_file(outside / "keep.txt", "keep");
    write_file(outside / "sub/deep.txt", "deep");
    saves::BackupMeta record;
    // The record agrees with the folder name it will be met under: kNow - 20 is 22:13:00, the time
    // in `old_auto`.
    record.id = old_auto;
    record.created = kNow - 20;
    record.reason = "auto";
    record.slots = {"BTUS40417-L"};
    write_file(outside / "backup.json", saves::record_json(record).dump());
    const auto whole = snapshot(outside);

    fs::create_directories(loc.port);
    fs::create_directories(loc.backups);
    const fs::path exports = root / "exports";
    fs::create_directories(exports);
    const fs::path archive = root / "import.zip";
    {
      // The archive comes from a separate tree that goes away with this block. `loc` itself
      // therefore has no slot BTUS40417-I until an import brings it.
      test::TempDir other;
      auto from = test::save_locations_in(other.path());
      make_port_slot(from.port / "BTUS40417-I", {{"DATA.BIN", "imported"}}, "I");
      ASSERT_TRUE(saves::export_zip(from, std::nullopt, archive, kNow));
    }
    settings::Settings s;
    // The shader cache case plants its link inside this folder, as play/shadercache.
    s.playDir = (home / "play").string();
    game::GameState game;

    Case cases[] = {
        {"deleting a slot that is a link",
         [&](auto& link) { link(loc.port / "BTUS40417-L"); },
         [&] {
           // For a link to a file or to itself, the answer is left open here. The comparison of
           // the outside folder after the run still applies.
           auto r = saves::delete_slot(loc, saves::Side::port, "", "BTUS40417-L", kNow);
           if (kind == Kind::folder) {
             ASSERT_TRUE(r) << r.error();
             // Backed up from the folder it points to, then only the link removed.
             EXPECT_EQ(test::read_file(loc.backups / r->id / "savedata/BTUS40417-L/DATA.BIN"),
                       "precious");
           }
         },
         [&] { return loc.port / "BTUS40417-L"; }},
        {"deleting a backup that is a link",
         [&](auto& link) { link(loc.backups / old_auto); },
         [&] {
           std::vector<std::string> unreadable;
           // A link is not listed as a backup, although the folder behind it has a record with the
           // matching id. For a link to a folder, the name must turn up among the unreadable ones.
           EXPECT_TRUE(saves::list_backups(loc, unreadable).empty());
           if (kind == Kind::folder) {
             EXPECT_EQ(unreadable, std::vector<std::string>{old_auto});
           }
           // Deleting and restoring both answer that there is no such backup, for all three kinds
           // of link.
           EXPECT_EQ(saves::delete_backup(loc, old_auto).code(), Code::no_backup);
           EXPECT_EQ(saves::restore_backup(loc, old_auto, std::nullopt, kNow).code(),
                     Code::no_backup);
         }},
        {"pruning automatic backups past one kept",
         [&](auto& link) {
           link(loc.backups / old_auto);
           // A real slot gives the backup something to save. One backup may be kept, so if the
           // link counted as an automatic backup, the new one would make two and the older link
           // would be pruned.
           make_port_slot(loc.port / "BTUS40417-A", {{"DATA.BIN", "a"}}, "A");
         },
         [&] {
           auto r = saves::backup_before_play(loc, 1, kNow);
           ASSERT_TRUE(r && *r) << (r ? "no backup" : r.error());
           EXPECT_TRUE(there(loc.backups / old_auto)) << "not a backup of ours: not pruned";
         }},
        {"the import's staging folder",
         [&](auto& link) { link(loc.backups / saves::owned_name("import-" + stamp(kNow), "")); },
         [&] {
           // The staging name is built from the same `kNow`, so the import runs straight into the
           // link. It has to succeed with every kind of link in its way.
           auto r = saves::import_zip(loc, archive, kNow);
           ASSERT_TRUE(r) << r.error();
           EXPECT_EQ(test::read_file(loc.port / "BTUS40417-I/DATA.BIN"), "imported");
         },
         [&] { return loc.backups / saves::owned_name("import-" + stamp(kNow), ""); }},
        {"a slot that is a link, replaced by an import",
         [&](auto& link) { link(loc.port / "BTUS40417-I"); },
         [&] {
           auto r = saves::import_zip(loc, archive, kNow);
           ASSERT_TRUE(r) << r.error();
           // The link gives way to the imported folder; what it pointed to is not written.
           EXPECT_EQ(test::read_file(loc.port / "BTUS40417-I/DATA.BIN"), "imported");
           // Reading DATA.BIN would also work through a link, so this separately proves that the
           // slot is now a folder of its own.
           EXPECT_FALSE(fs::is_symlink(loc.port / "BTUS40417-I"));
         }},
        {"an ended export's litter",
         [&](auto& link) {
           // The name carries the pid of a process that has ended, which marks the file as left by
           // an export no longer running.
           link(exports / (".saves.zip.torvane-export-" + ended_pid() + ".zip"));
           make_port_slot(loc.port / "BTUS40417-A", {{"DATA.BIN", "a"}}, "A");
         },
         [&] { ASSERT_TRUE(saves::export_zip(loc, std::nullopt, exports / "saves.zip", kNow)); },
         [&] {
           // `ended_pid` gives a new number on each call, so the name is searched for and not
           // rebuilt. With no match the result is a path that does not exist, which passes as
           // removed.
           for (const auto& e : fs::directory_iterator(exports))
             if (e.path().filename().string().find("torvane-export") != std::string::npos)
               return e.path();
           return exports / "none";
         }},
        {"the sweep of interrupted work",
         [&](auto& link) {
           make_port_slot(loc.port / "BTUS40417-A", {{"DATA.BIN", "a"}}, "A");
           // Two of the links stand beside a finished slot of the same name, while the one for
           // BTUS40417-B has no slot. The sweep must clear them all and leave the real slot.
           link(loc.port / ".BTUS40417-A.previous");
           link(loc.port / ".BTUS40417-A.incoming");
           link(loc.port / ".BTUS40417-B.deleting");
           link(loc.backups / ".20231114-221320-port-auto.partial");
           link(loc.backups / ".import-20231114-221320");
         },
         [&] {
           saves::remove_leftovers(loc);
           EXPECT_EQ(test::names_in(loc.port), std::vector<std::string>{"BTUS40417-A"});
           EXPECT_TRUE(test::names_in(loc.backups).empty());
         }},
        {"deleting a debug report that is a link",
         [&](auto& link) { link(report::reports_root(host) / "20231114-221320"); },
         [&] {
           auto r = report::delete_report(report::reports_root(host), "20231114-221320");
           if (kind == Kind::folder) {
             EXPECT_TRUE(r) << r.error();
           }
         },
         [&] { return report::reports_root(host) / "20231114-221320"; }},
        {"clearing a shader cache that is a link",
         [&](auto& link) { link(home / "play/shadercache"); },
         [&] {
           auto r = utilities::shader_cache_clear(host, game, s);
           if (kind == Kind::folder) {
             EXPECT_TRUE(r) << r.error();
           }
         },
         [&] { return home / "play/shadercache"; }},
        {"replacing a play shortcut that is a link",
         [&](auto& link) {
           // Gives the outside folder the property list of a play shortcut, so a link to it looks
           // like an earlier shortcut. It is written during planting, before the snapshot that the
           // run is compared with.
           write_file(outside / "Contents/Info.plist",
                      desktop::info_plist(desktop::bundle_id(config::app_identifier,
                                                             desktop::Kind::play),
                                          false));
           link(root / "desktop" / std::string(desktop::kShortcutName));
         },
         [&] {
           auto r = desktop::write_kind(root / "desktop", config::app_identifier, std::nullopt,
                                        desktop::Kind::play);
           if (kind == Kind::folder) {
             EXPECT_TRUE(r) << r.error();
           }
         }},
    };
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", a link to a " + kind_name);
      std::vector<fs::path> planted;
      auto link = [&](const fs::path& at) {
        // The parent may not exist yet, and creating a link does not create it.
        fs::create_directories(at.parent_path());
        if (kind == Kind::folder) fs::create_directory_symlink(outside, at);
        if (kind == Kind::file) fs::create_symlink(outside / "DATA.BIN", at);
        // The target is the link's own path, so following it never arrives anywhere.
        if (kind == Kind::loop) fs::create_symlink(at, at);
        planted.push_back(at);
      };
      c.plant(link);
      // Taken after planting, because a case may add files to the outside folder itself, as the
      // shortcut case does.
      const auto before = snapshot(outside);
      // A failed ASSERT inside `run` leaves just that lambda, so the comparison and the cleanup
      // below still happen.
      c.run();
      EXPECT_EQ(snapshot(outside), before);
      if (kind == Kind::folder && c.link_removed) {
             EXPECT_FALSE(there(c.link_removed()));
           }
      // Start the next case from empty trees again.
      for (const auto& p : planted) fs::remove_all(p);
      // The planted links are already gone by now, including those outside these trees, such as
      // the debug report. `remove_all` deletes a symbolic link itself and does not enter its
      // target.
      for (const auto& d : {loc.port, loc.backups, exports, home / "play", root / "desktop"}) {
        fs::remove_all(d);
        fs::create_directories(d);
      }
      // File first, then folder, since `remove` takes a folder only when it is empty. Where a case
      // wrote no property list, both calls find nothing and return false.
      fs::remove(outside / "Contents/Info.plist");
      fs::remove(outside / "Contents");
    }
    // Compares with the state before the first case, so it also covers what planting and cleanup
    // did between the snapshots of the single cases.
    EXPECT_EQ(snapshot(outside), whole);
  }
}

}  // namespace
}  // namespace tor
