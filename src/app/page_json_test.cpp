// The page's JSON of the subsystems' records, each checked beside the behaviour it shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "app/page_json.hpp"
#include "common/guarded.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "config/build.hpp"
#include "disc/copy.hpp"
#include "disc/images.hpp"
#include "formats/bytes.hpp"
#include "formats/zipfile.hpp"
#include "game/logs.hpp"
#include "utilities/folder_listing.hpp"
#include "utilities/utilities.hpp"
#include "online/build.hpp"
#include "online/launch.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "report/event_index.hpp"
#include "report/reports.hpp"
#include "saves/archives.hpp"
#include "saves/backups.hpp"
#include "saves/operations.hpp"
#include "saves/slots.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "setup/prereqs.hpp"
#include "support/disc_fixture.hpp"
#include "support/formats_support.hpp"
#include "support/host_trees.hpp"
#include "support/prereq_fixture.hpp"
#include "support/sample_disc.hpp"
#include "support/save_archive_trees.hpp"
#include "support/save_slots.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"
#include "support/update_checkout.hpp"
#include "updates/updates.hpp"

namespace tor::disc {
namespace {

using fixtures::DiscFixture;

using app::to_json;

using test::TempDir;

// Walks one settings file through the whole life of a disc: nothing remembered, a folder copy, an
// image that is attached, ejected and attached again, and last the same with autoMount off. Each
// stage starts from what the one before left on disk, so the order of the blocks matters.
TEST(DiscImages, RememberPlayerDiscAndEject) {
  DiscFixture f;
  // Loads the settings from the file at every call. The expectations therefore see what
  // remember_disc and eject_disc stored, and not a copy held in memory.
  auto settings_now = [&] { return settings::load_settings_file(f.host); };
  EXPECT_EQ(player_disc(f.host, settings_now()).error(), "no-disc");
  auto none = eject_disc(f.host, settings_now());
  EXPECT_EQ(none.error(), "no disc mounted");

  // A folder copy is remembered without an image and cannot be ejected.
  test::make_sample_disc(f.home / "folder");
  // The path given is the PS3_GAME folder inside the copy, yet the expectation below is that
  // discPath holds the folder above it: the disc's root is found from a path within it.
  auto folder_root = remember_disc(f.host, f.home / "folder/PS3_GAME");
  ASSERT_TRUE(folder_root) << folder_root.error();
  EXPECT_EQ(settings_now().discPath, (f.home / "folder").string());
  EXPECT_EQ(settings_now().discImage, "");
  auto folder_eject = eject_disc(f.host, settings_now());
  EXPECT_EQ(folder_eject.error(), (f.home / "folder").string() + ": not a mounted disc image");
  EXPECT_EQ(folder_eject.code(), Code::not_mounted);
  // The error carries a code and the path as details besides its text, so a caller can tell this
  // case apart without comparing sentences.
  EXPECT_EQ(folder_eject.failure().details, (Details{{"path", (f.home / "folder").string()}}));
  EXPECT_EQ(remember_disc(f.host, f.home / "src-nothing").error(),
            (f.home / "src-nothing").string() + ": no such file");

  // An image is attached and remembered; ejecting detaches it and keeps discPath.
  auto iso = f.image();
  auto root = remember_disc(f.host, iso);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(settings_now().discImage, iso.string());
  auto info = disc_info(f.host, settings_now());
  // The whole record is compared as JSON, which covers the page's form and the values at once. The
  // member mounted is a list with the one mount point, equal to root, and ours is true for the
  // image that was attached through remember_disc.
  EXPECT_EQ(to_json(info),
            json({{"root", root->string()},
                  {"title", "Torvane 2"},
                  {"titleId", "BTUS40417"},
                  {"appVer", "01.02"},
                  {"image", iso.string()},
                  {"ours", true},
                  {"mounted", {root->string()}},
                  {"version", "01.00"}}));
  auto art = disc_art(f.host, settings_now());
  EXPECT_EQ(art.icon, *root / "PS3_GAME/ICON0.PNG");
  EXPECT_EQ(art.background, *root / "PS3_GAME/PIC1.PNG");

  ASSERT_TRUE(eject_disc(f.host, settings_now()));
  EXPECT_FALSE(fs::exists(*root));
  // The folder behind discPath no longer exists at this point, so find_disc finds nothing, but the
  // remembered path and image remain. They are what lets player_disc bring the disc back below.
  EXPECT_EQ(settings_now().discPath, root->string());
  EXPECT_FALSE(find_disc(f.host, settings_now()));

  // With autoMount the remembered image is attached again for play.
  auto pd = player_disc(f.host, settings_now());
  ASSERT_TRUE(pd) << pd.error();
  // The image is attached at the same root as before, so the discPath that was kept is valid
  // again.
  EXPECT_EQ(pd->root, *root);
  EXPECT_EQ(pd->image, iso.string());
  auto s = settings_now();
  // Only this copy of the settings has autoMount off. The image is ejected first, since a disc
  // that is still mounted would be found without attaching anything; then no-disc shows that
  // player_disc left the image alone.
  s.autoMount = false;
  ASSERT_TRUE(eject_disc(f.host, s));
  EXPECT_EQ(player_disc(f.host, s).error(), "no-disc");
}

}  // namespace
}  // namespace tor::disc

namespace tor::report {
namespace {

using app::to_json;

using test::read_file;
using test::write_file;

// Builds a report folder with one of each thing that info counts, and some it must not count, then
// checks every member through the page's JSON. The later blocks change single files of the same
// folder to move its triage from fresh to stale to unreadable.
TEST(Reports, InfoDescribesAFolder) {
  test::TempDir t;
  auto folder = *create(t / "reports", "20250314-093005");
  write_file(folder / "game.log", std::string(100, 'l'));
  // The index has a header and four events at 1000, 61000, 62500 and 63000 milliseconds. The
  // duration expected below is the span from first to last in seconds, (63000 - 1000) / 1000 = 62.
  // The exit text is the last column of the exit event.
  write_file(folder / "events.tsv", std::string(kEventsHeader) +
                                        "x\t1000\t0\tstart\tpid=1\nx\t61000\t9\ttick\t\n"
                                        "x\t62500\t9\tstop\t\nx\t63000\t9\texit\tsignal=15\n");
  write_file(folder / "passes/pass00.ppm", "12");
  write_file(folder / "passes/deeper/passes/p.pgm", "3");
  write_file(folder / "passes/passes.png", "4");
  write_file(folder / "shots/shot1.ppm", "5678");
  write_file(folder / ".dump-now", "");
  write_file(folder / "crash.ips", "{}");
  write_file(zip_path(folder), "zipzip");
  fs::create_symlink("/etc/passwd", folder / "link");  // not part of the report

  Info i = info(folder, true);
  json j = to_json(i);
  EXPECT_EQ(j["dir"], folder.string());
  EXPECT_EQ(j["id"], "20250314-093005");
  EXPECT_EQ(j["live"], true);
  EXPECT_EQ(j["debug"], true);
  EXPECT_EQ(j["captures"], 0);
  EXPECT_EQ(j["pending"], true);
  EXPECT_EQ(j["passes"], 2);
  // The terms are the log's 100 bytes, the index, 2, 1 and 1 for the three files under passes, 4
  // for the shot and 2 for the crash report: 110 plus the index. The index is measured from disk
  // because its header's length is not known here. The symlink adds nothing, and the zip's 6 bytes
  // appear only in zipBytes.
  EXPECT_EQ(j["bytes"], 100 + read_file(folder / "events.tsv").size() + 2 + 1 + 1 + 4 + 2);
  EXPECT_EQ(j["logBytes"], 100);
  EXPECT_EQ(j["duration"], 62.0);
  EXPECT_EQ(j["exit"], "signal=15");
  EXPECT_EQ(j["stopped"], true);
  EXPECT_EQ(j["crashReport"], true);
  EXPECT_EQ(j["zip"], zip_path(folder).string());
  EXPECT_EQ(j["zipBytes"], 6);
  EXPECT_EQ(j["triage"], nullptr);
  std::vector<std::string> keys;
  // Walking the members checks their order, which comparing single values would miss. The list
  // equals the ReportInfo row of the contract table.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"dir", "id", "live", "debug", "captures", "pending", "passes",
                                      "bytes", "logBytes", "duration", "exit", "stopped",
                                      "crashReport", "zip", "zipBytes", "triage"}));

  // Dump done: not pending. A triage newer than the log is fresh, an older one stale, a broken
  // one absent.
  write_file(folder / "passes/passes.txt", "frame 1\n");
  write_file(folder / "triage.json", pretty(triage_json(analyse("error 1\n"))));
  EXPECT_FALSE(info(folder, false).pending);
  // File times are set by hand, 10 seconds apart, because files written one after another may get
  // times too close to tell which is newer. First the log is made 10 seconds older than the
  // triage, which is fresh; then the triage is moved 10 seconds behind the log, which makes it
  // stale.
  auto older = fs::last_write_time(folder / "triage.json") - std::chrono::seconds(10);
  fs::last_write_time(folder / "game.log", older);
  EXPECT_EQ(info(folder, false).triage->stale, false);
  fs::last_write_time(folder / "triage.json", older - std::chrono::seconds(10));
  EXPECT_EQ(info(folder, false).triage->stale, true);
  write_file(folder / "triage.json", "{\"errors\":");
  // A triage file cut off in the middle counts as no triage. Reading the report still succeeds, so
  // one damaged file does not hide the rest of it.
  EXPECT_FALSE(info(folder, false).triage);

  // An old report without an index.
  auto old = *create(t / "reports", "20240101-000000");
  // A folder that was just created and holds no files gives unset optionals and zero bytes, not an
  // error. Unset duration, exit and zip are what the page receives as null.
  Info o = info(old, false);
  EXPECT_FALSE(o.debug);
  EXPECT_FALSE(o.duration);
  EXPECT_FALSE(o.exit);
  EXPECT_FALSE(o.zip);
  EXPECT_EQ(o.bytes, 0u);
}

}  // namespace
}  // namespace tor::report

namespace tor::game {
namespace {

using app::to_json;

namespace fs = std::filesystem;

// Separates two cases a caller must not mix up: a log that does not exist yet is a success with
// exists false and zeros, while a log that is there but cannot be read is an error.
TEST(GameLog, MissingLogIsNoErrorButAFolderIs) {
  test::TempDir dir;
  auto missing = read_log_tail(dir / "last.log", 4096);
  ASSERT_TRUE(missing);
  // The expected JSON is assembled as text around the temporary path, which works as long as that
  // path holds no quote or backslash.
  EXPECT_EQ(to_json(*missing), json::parse(R"({"path": ")" + (dir / "last.log").string() +
                                           R"(", "exists": false, "size": 0, "modified": 0,
                                               "text": "", "truncated": false,
                                               "start": 0, "next": 0})"));
  // A folder in the log's place opens but cannot be read: the system says why.
  fs::create_directories(dir / "game.log");
  auto folder = read_log_tail(dir / "game.log", 4096);
  ASSERT_FALSE(folder);
  // This is the system's own text for EISDIR, the error read gives for a folder, so the reason
  // reaches the user unchanged.
  EXPECT_EQ(folder.error(), "Is a directory");
}

}  // namespace
}  // namespace tor::game

namespace tor::updates {
namespace {

using fixtures::Checkout;

using app::to_json;

// Uses real repositories: c.other pushes one commit to the shared origin, while c.port has one
// commit of its own and one changed file. The same checkout is then asked offline, online, with an
// unreachable origin and on a branch without upstream. The order matters because a fetch changes
// what later calls can see.
TEST(Updates, SourcesAgainstARealUpstream) {
  Checkout c;
  ASSERT_TRUE(test::commit_file(c.other, "port/a.txt", "upstream\n", "Upstream work"));
  ASSERT_TRUE(test::run_git(c.other, {"push", "-q", "origin", "main"}));
  ASSERT_TRUE(test::commit_file(c.port, "notes.txt", "mine\n", "Local work"));
  test::write_file(c.port / "tools/rebuild.sh", "#!/bin/sh\n# changed\n");

  auto offline = sources(c.host, c.port, false);
  EXPECT_TRUE(offline.git);
  EXPECT_EQ(offline.branch, "main");
  EXPECT_EQ(offline.subject, "Local work");
  EXPECT_EQ(offline.commit.size(), 7u);
  EXPECT_GT(offline.commitTime, 0);
  EXPECT_EQ(offline.upstream, "origin/main");
  EXPECT_EQ(offline.ahead, 1);
  // The upstream commit exists by now, but without a fetch git compares with its last known copy
  // of the remote branch, which does not have it. So behind is 0 here and becomes 1 after the
  // fetch below.
  EXPECT_EQ(offline.behind, 0) << "offline never fetches";
  EXPECT_EQ(offline.dirty, 1);
  EXPECT_FALSE(offline.fetched);

  auto online = sources(c.host, c.port, true);
  EXPECT_TRUE(online.fetched);
  EXPECT_EQ(online.error, std::nullopt);
  EXPECT_EQ(online.behind, 1);
  EXPECT_EQ(online.ahead, 1);

  // A fetch that fails says why in the answer.
  ASSERT_TRUE(
      test::run_git(c.port, {"remote", "set-url", "origin", (c.home / "gone.git").string()}));
  auto failed = sources(c.host, c.port, true);
  EXPECT_FALSE(failed.fetched);
  ASSERT_TRUE(failed.error);
  // The last line of git's own complaint.
  EXPECT_EQ(*failed.error, "and the repository exists.");
  // The failed fetch leaves the remote branch as the last good fetch stored it, so behind is still
  // 1. A caller therefore gets the older count together with the error and has to look at fetched
  // to know its age.
  EXPECT_EQ(failed.behind, 1);

  // A branch without upstream: nothing to compare, nothing fetched.
  ASSERT_TRUE(test::run_git(c.port, {"checkout", "-q", "-b", "topic"}));
  auto topic = sources(c.host, c.port, true);
  EXPECT_EQ(topic.branch, "topic");
  EXPECT_EQ(topic.upstream, std::nullopt);
  EXPECT_FALSE(topic.fetched);
  // The origin still points at the missing repository, so an attempted fetch would have failed and
  // set an error. None is set, which shows that without an upstream no fetch is tried.
  EXPECT_EQ(topic.error, std::nullopt);
  EXPECT_EQ(topic.behind + topic.ahead, 0);

  auto none = sources(c.host, c.home / "not-a-checkout", true);
  // A folder that is no checkout gives the same answer as a default Sources. Comparing the JSON
  // covers all the members the page sees without needing an equality operator on the struct.
  EXPECT_EQ(to_json(none), to_json(Sources{}));
}

}  // namespace
}  // namespace tor::updates

namespace tor::online {
namespace {

using app::to_json;

// Starts from an empty tree, where all four parts are reported missing at their preferred places,
// and then supplies each part but the first at a fallback place. The expectations on host,
// ebootElf and update show which path was chosen.
TEST(OnlineBuild, WhatCountsAsBuilt) {
  test::TempDir t;
  fs::path p = t.path();
  auto b = resolve_online(p);
  EXPECT_FALSE(b.buildOk);
  EXPECT_FALSE(b.updateOk);
  EXPECT_EQ(b.missing, (std::vector<std::string>{
                           "build/BTUS40417_v160/TorvaneRecomp", "build/BTUS40417_v160/Torvane",
                           "game/BTUS40417_v160/EBOOT.elf", "game/BTUS40417_v160/hdd0"}));
  // Fallbacks: the older ELF place, the campaign's window host, the second update folder when the
  // first lacks a file.
  test::write_file(p / "build/BTUS40417_v160/TorvaneRecomp", "x");
  test::write_file(p / "build/BTUS40417/Torvane", "x");
  test::write_file(p / "game_v160/EBOOT.elf", "x");
  test::make_sample_update(p / "game/BTUS40417_v160/hdd0");
  // Takes one file out of an update that was otherwise complete. The preferred folder still
  // exists, so the test shows that presence of the folder is not enough: the search must go on to
  // updates/hdd0_v160, which has all files.
  fs::remove(p / "game/BTUS40417_v160/hdd0/game/BTUS40417/USRDIR/data/patch_03.psarc");
  test::make_sample_update(p / "updates/hdd0_v160");
  b = resolve_online(p);
  EXPECT_TRUE(b.buildOk);
  EXPECT_TRUE(b.updateOk);
  EXPECT_TRUE(b.missing.empty());
  EXPECT_EQ(b.host, p / "build/BTUS40417/Torvane");
  EXPECT_EQ(b.ebootElf, p / "game_v160/EBOOT.elf");
  EXPECT_EQ(b.update, p / "updates/hdd0_v160");
  // Comparing the dumped text holds the order of the members as well as their values. All paths
  // are written in full, although missing lists them relative to the root.
  EXPECT_EQ(to_json(b).dump(), json({{"eboot", (p / "build/BTUS40417_v160/TorvaneRecomp").string()},
                                     {"ebootElf", (p / "game_v160/EBOOT.elf").string()},
                                     {"host", (p / "build/BTUS40417/Torvane").string()},
                                     {"update", (p / "updates/hdd0_v160").string()},
                                     {"buildOk", true},
                                     {"updateOk", true},
                                     {"missing", json::array()}})
                                   .dump());
}

}  // namespace
}  // namespace tor::online

namespace tor::settings {
namespace {

using app::to_json;

namespace fs = std::filesystem;

// A temporary folder that lives as long as the object and is deleted with everything in it. This
// namespace uses its own type in place of test::TempDir.
struct TempDir {
  fs::path dir;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tor-locations-XXXXXX").string();
    // The call to mkdtemp overwrites the X characters in place, so it needs the writable buffer of
    // a string and not a literal. The path is made canonical because the temporary folder may lie
    // behind a symlink, as /var does on macOS, and paths compared as text would then differ.
    dir = fs::canonical(::mkdtemp(tmpl.data()));
  }
  ~TempDir() {
    std::error_code ec;
    // The form with an error code does not throw on a file system error, which matters in a
    // destructor: an exception leaving it would end the whole test program.
    fs::remove_all(dir, ec);
  }
};

// Creates a file (and its folders) below `root`; returns its full path.
fs::path touch(const fs::path& root, const std::string& rel) {
  fs::path p = root / rel;
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement. A
  // time set on it afterwards is not overwritten by a late write.
  std::ofstream(p) << "x";
  return p;
}

void set_mtime(const fs::path& p, time_t seconds) {
  // Sets access and modification time alike, with zero nanoseconds, so the build time can be
  // compared as a whole number of seconds.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // An ASSERT needs a function that returns void, and its failure leaves only this helper. The
  // calling test is marked as failed but runs on.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// Only two files exist, the executable and the rebuild script. So eboot and rebuildSh are full
// paths, host and ebootElf are null and named in missing, and ok is false. The build time is the
// modification time given to TorvaneRecomp.
TEST(LocationsBuilds, JsonHasFullPathsNullsAndTheBuildTime) {
  TempDir t;
  touch(t.dir, "build/BTUS40417/TorvaneRecomp");
  set_mtime(t.dir / "build/BTUS40417/TorvaneRecomp", 1700000000);
  touch(t.dir, "tools/rebuild.sh");
  Builds b = resolve_builds(t.dir);
  EXPECT_EQ(b.builtAt, 1700000000u);
  json expected = {
      {"root", t.dir.string()},
      {"host", nullptr},
      {"eboot", (t.dir / "build/BTUS40417/TorvaneRecomp").string()},
      {"ebootElf", nullptr},
      {"ok", false},
      {"missing", {"build/BTUS40417/Torvane", "game/BTUS40417/EBOOT.elf"}},
      {"rebuildSh", (t.dir / "tools/rebuild.sh").string()},
      {"builtAt", 1700000000u},
  };
  EXPECT_EQ(to_json(b).dump(), expected.dump());

  Builds bad;
  // The byte FF never occurs in valid UTF-8. It must arrive as the replacement character, whose
  // three bytes are EF BF BD, or dumping the answer would throw.
  bad.root = "/x/\xFF";
  EXPECT_EQ(to_json(bad)["root"], "/x/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tor::settings

namespace tor::saves::operations_test {
namespace {

using app::to_json;

using test::make_port_slot;

using test::names_in;

using test::sfo_entries;

using test::slot_files;

using test::write_file;

constexpr const char* kUser = "00000001";

constexpr const char* kSlot = "BTUS40417-AUTOSAVE";

// Holds the save folders of both sides under one temporary root. The root is declared before loc
// because members are initialised in that order and loc is computed from its path. The destructor
// clears the fault hook, which is set through a free function and so outlives the object: a hook
// left behind would reach the next test.
struct Trees {
  test::TempDir root;
  Locations loc = test::save_locations_in(root.path());
  fs::path port_slot() const { return loc.port / kSlot; }
  fs::path rpcs3_slot() const { return loc.rpcs3_savedata(kUser) / kSlot; }
  ~Trees() { set_fault_hook(nullptr); }
};

// Checks that an entry is a four-byte integer and returns it. The value is read through as_string,
// which gives the number as decimal digits for such an entry, so stoul can parse it.
uint32_t int_value(const formats::PsfEntry& e) {
  EXPECT_EQ(e.fmt, formats::kPsfInt32);
  EXPECT_EQ(e.data.size(), 4u);
  return std::stoul(e.as_string());
}

// Copies a slot to the other side and back to show how the list of protected files survives the
// change of form. On the port side it is the text file PARAM.PFD; on the RPCS3 side it is one
// integer entry per file in PARAM.SFO, with a star before the file's name.
TEST(SlotOperations, PortToRpcs3AndBackConvertsTheProtectedList) {
  Trees t;
  make_port_slot(t.port_slot(),
                 {{"DATA.BIN", "progress"}, {"EXTRA.DAT", "x"}, {"ICON0.PNG", "icon"}}, "Chapter 1",
                 {"DATA.BIN", "ICON0.PNG"});

  auto r = copy_slot(t.loc, Side::port, Side::rpcs3, kUser, kSlot, 1000);
  ASSERT_TRUE(r) << r.error();
  // The backup is null because the target had no such slot, so nothing was replaced.
  EXPECT_EQ(to_json(*r), json({{"slots", {kSlot}}, {"backup", nullptr}}));
  EXPECT_FALSE(fs::exists(t.rpcs3_slot() / "PARAM.PFD"));
  auto sfo = sfo_entries(t.rpcs3_slot());
  EXPECT_EQ(sfo["RPCS3_BLIST"].as_string(), "DATA.BIN/EXTRA.DAT/ICON0.PNG");
  EXPECT_EQ(sfo["RPCS3_BLIST"].fmt, formats::kPsfUtf8Nul);
  EXPECT_EQ(sfo["RPCS3_BLIST"].max_len, 32u);  // 28 bytes and the NUL, rounded up to 4
  EXPECT_EQ(int_value(sfo["*DATA.BIN"]), 1u);
  // Three files show the three cases. DATA.BIN is in the protected list and gets 1, EXTRA.DAT is
  // not and gets 0, and ICON0.PNG is in the list but gets 0 all the same because it is a picture.
  EXPECT_EQ(int_value(sfo["*EXTRA.DAT"]), 0u);
  EXPECT_EQ(int_value(sfo["*ICON0.PNG"]), 0u) << "media files are never protected";
  EXPECT_EQ(sfo["SUB_TITLE"].as_string(), "Chapter 1");
  EXPECT_EQ(sfo["CATEGORY"].as_string(), "SD");
  // The two copies differ in PARAM.SFO and in having a PARAM.PFD, yet their hashes are equal. The
  // hash must therefore not depend on those differences, or a slot would look changed just by
  // being copied.
  EXPECT_EQ(slot_hash(t.rpcs3_slot()), slot_hash(t.port_slot()));

  // Back to the port, replacing its slot: backed up first, PARAM.PFD rebuilt from the '*' entries,
  // PARAM.SFO carried over as RPCS3 has it.
  auto back = copy_slot(t.loc, Side::rpcs3, Side::port, kUser, kSlot, 1001);
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(back->backup);
  EXPECT_TRUE(fs::exists(t.loc.backups / *back->backup / "savedata" / kSlot / "PARAM.PFD"));
  // The list comes back shorter than it started: ICON0.PNG was in the first PARAM.PFD, but its
  // entry became 0 on the way, so only DATA.BIN is rebuilt.
  EXPECT_EQ(test::read_file(t.port_slot() / "PARAM.PFD"), "DATA.BIN\n");
  EXPECT_EQ(test::read_file(t.port_slot() / "PARAM.SFO"),
            test::read_file(t.rpcs3_slot() / "PARAM.SFO"));
  EXPECT_EQ(test::read_file(t.port_slot() / "DATA.BIN"), "progress");
  EXPECT_EQ(names_in(t.loc.port), (std::vector<std::string>{kSlot})) << "no working folders left";
}

}  // namespace
}  // namespace tor::saves::operations_test

namespace tor::saves::backups_test {
namespace {

using app::to_json;

using test::make_port_slot;
using test::names_in;
using test::write_file;

constexpr uint64_t kNow = 1700000000;  // 20231114-221320

// Port slots and backups for one test, with the fault hook cleared at the end. The root must stay
// declared before loc, which is computed from it.
struct Trees {
  test::TempDir root;
  Locations loc = test::save_locations_in(root.path());
  ~Trees() { set_fault_hook(nullptr); }
  // Calling this again with a name that exists replaces its data, which the restore test uses to
  // turn a1 into a2. The subtitle is the name with sub in front, so expected titles can be written
  // down without looking them up.
  void slot(const std::string& name, const std::string& data) {
    make_port_slot(loc.port / name, {{"DATA.BIN", data}}, "sub " + name);
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& b : list_backups(loc)) out.push_back(b.id);
    return out;
  }
};

// Follows create_backup from an empty tree through a full backup, a second one in the same second,
// names that do not fit, and the RPCS3 side. The time is passed in, so the ids can be written out
// exactly.
TEST(SaveBackups, CreateRecordsWhatItCopied) {
  Trees t;
  // Two layers are involved here: the star opens the Result, and the optional inside it is empty.
  // Having nothing to back up is thus a success without a backup, not an error.
  EXPECT_FALSE(*create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow));
  EXPECT_FALSE(fs::exists(t.loc.backups)) << "nothing to back up: no folder";

  t.slot("BTUS40417-B", "bb");
  t.slot("BTUS40417-A", "a");
  // A slot without PARAM.SFO is still copied; it only has an empty title. The slots were created
  // in the order B, A, C, and the record lists them sorted by name.
  write_file(t.loc.port / "BTUS40417-C/DATA.BIN", "no sfo");
  auto b = create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow);
  ASSERT_TRUE(b && *b) << (b ? "" : b.error());
  const BackupMeta& m = **b;
  EXPECT_EQ(m.id, "20231114-221320-port-manual");
  EXPECT_EQ(m.slots, (std::vector<std::string>{"BTUS40417-A", "BTUS40417-B", "BTUS40417-C"}));
  EXPECT_EQ(m.titles, (std::map<std::string, std::string>{{"BTUS40417-A", "sub BTUS40417-A"},
                                                          {"BTUS40417-B", "sub BTUS40417-B"},
                                                          {"BTUS40417-C", ""}}));
  EXPECT_EQ(m.user, "");
  // The digest in the record equals one computed from the live slots, so a caller can tell whether
  // a side still holds what a backup saved without opening the copies.
  EXPECT_EQ(m.digest, side_digest(t.loc, Side::port, "", m.slots));
  fs::path dir = t.loc.backups / m.id;
  EXPECT_EQ(test::read_file(dir / "savedata/BTUS40417-B/DATA.BIN"), "bb");
  uint64_t bytes = 0;
  // Adds up every copied file but leaves out backup.json. The record cannot count itself, since
  // its size depends on the number written into it.
  for (const auto& [rel, full] : walk(dir)) bytes += rel == "backup.json" ? 0 : fs::file_size(full);
  EXPECT_EQ(m.bytes, bytes);
  auto record = json::parse(test::read_file(dir / "backup.json"));
  EXPECT_EQ(record, record_json(m));
  EXPECT_EQ(test::read_file(dir / "backup.json"), pretty(record_json(m)) + "\n");
  // The record lists every copied file with its size; the page is not sent the list.
  EXPECT_EQ(record["files"],
            json({{"BTUS40417-A/DATA.BIN", 1},
                  {"BTUS40417-A/PARAM.SFO", fs::file_size(dir / "savedata/BTUS40417-A/PARAM.SFO")},
                  {"BTUS40417-B/DATA.BIN", 2},
                  {"BTUS40417-B/PARAM.SFO", fs::file_size(dir / "savedata/BTUS40417-B/PARAM.SFO")},
                  {"BTUS40417-C/DATA.BIN", 6}}));
  EXPECT_FALSE(to_json(m).contains("files"));

  // Same second: a suffix; named slots in the given order, unknown ones dropped.
  auto again = create_backup(t.loc, Side::port, "",
                             std::vector<std::string>{"BTUS40417-B", "BTUS40417-Z", "BTUS40417-A"},
                             "manual", kNow);
  EXPECT_EQ((*again)->id, "20231114-221320-port-manual-2");
  EXPECT_EQ((*again)->slots, (std::vector<std::string>{"BTUS40417-B", "BTUS40417-A"}));
  // When every named slot is unknown, nothing is left to copy and the optional is empty, as for an
  // empty tree. A name that could lead out of the folder, as in the next case, is an error and is
  // not dropped like an unknown one.
  EXPECT_FALSE(*create_backup(t.loc, Side::port, "", std::vector<std::string>{"BTUS40417-Z"},
                              "manual", kNow));
  EXPECT_EQ(create_backup(t.loc, Side::port, "", std::vector<std::string>{"../x"}, "manual", kNow)
                .error(),
            "\"../x\": not a Torvane 2 save");
  // The newest comes first, and within the same second the one with the suffix precedes the one
  // without. Code that takes the front of this list relies on that order.
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"20231114-221320-port-manual-2",
                                               "20231114-221320-port-manual"}));

  // RPCS3 side keeps its user.
  make_port_slot(t.loc.rpcs3_savedata("00000002") / "BTUS40417-R", {{"D", "r"}}, "r");
  auto r = create_backup(t.loc, Side::rpcs3, "00000002", std::nullopt, "manual", kNow + 1);
  EXPECT_EQ((*r)->id, "20231114-221321-rpcs3-manual");
  EXPECT_EQ(to_json(**r)["user"], "00000002");
  EXPECT_EQ(to_json(**r)["side"], "rpcs3");
}

// The backup holds a1 and b1. Before the restore slot B is deleted and slot A changed to a2, so
// one slot is replaced and the other only put back.
TEST(SaveBackups, RestoreBacksUpWhatItReplaces) {
  Trees t;
  t.slot("BTUS40417-A", "a1");
  t.slot("BTUS40417-B", "b1");
  auto b = create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow);
  std::string id = (*b)->id;
  fs::remove_all(t.loc.port / "BTUS40417-B");
  t.slot("BTUS40417-A", "a2");

  auto r = restore_backup(t.loc, id, std::nullopt, kNow + 5);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->slots, (std::vector<std::string>{"BTUS40417-A", "BTUS40417-B"}));
  ASSERT_TRUE(r->backup);
  // The restore runs 5 seconds after the first backup, so its own safety backup is the newest and
  // stands in front. It holds only slot A with a2, because B had nothing that could be lost.
  auto safety = list_backups(t.loc).front();
  EXPECT_EQ(safety.id, *r->backup);
  EXPECT_EQ(safety.reason, "before-restore");
  EXPECT_EQ(safety.slots, std::vector<std::string>{"BTUS40417-A"});
  EXPECT_EQ(test::read_file(t.loc.backups / safety.id / "savedata/BTUS40417-A/DATA.BIN"), "a2");
  EXPECT_EQ(test::read_file(t.loc.port / "BTUS40417-A/DATA.BIN"), "a1");
  EXPECT_EQ(test::read_file(t.loc.port / "BTUS40417-B/DATA.BIN"), "b1");

  // One slot only; a slot not in the backup.
  fs::remove_all(t.loc.port / "BTUS40417-B");
  auto one = restore_backup(t.loc, id, "BTUS40417-B", kNow + 6);
  // Slot B was deleted again, so restoring it alone replaces nothing and makes no safety backup.
  // Slot A is not named, although the backup has it.
  EXPECT_EQ(to_json(*one), json({{"slots", {"BTUS40417-B"}}, {"backup", nullptr}}));
  // Asking for a slot that the backup lacks is an error with a code and both names as details. It
  // is not treated as an empty restore, so a mistyped name cannot look like success.
  auto lacking = restore_backup(t.loc, id, "BTUS40417-X", kNow);
  EXPECT_EQ(lacking.error(), "\"BTUS40417-X\" is not in backup " + id);
  EXPECT_EQ(lacking.code(), Code::not_in_backup);
  EXPECT_EQ(lacking.failure().details, (Details{{"slot", "BTUS40417-X"}, {"id", id}}));
}

// Spoils backup records in three ways: a member is missing, the text is no JSON, and the id does
// not belong to the folder. None may be listed as a backup, yet each folder must stay visible by
// name so that it can be deleted.
TEST(SaveBackups, DamagedRecordsAreNotListedButCanBeDeleted) {
  Trees t;
  t.slot("BTUS40417-A", "a");
  auto b = create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow);
  std::string id = (*b)->id;
  fs::path record = t.loc.backups / id / "backup.json";
  json j = json::parse(test::read_file(record));
  j.erase("digest");
  write_file(record, j.dump());
  write_file(t.loc.backups / "other/backup.json", "not json");
  json wrong_id = to_json(**b);
  wrong_id["id"] = "../x";
  write_file(t.loc.backups / "third/backup.json", wrong_id.dump());
  EXPECT_TRUE(list_backups(t.loc).empty());

  // The saves panel still shows them, by folder name, beside the good ones; hidden folders
  // (a backup being built) and stray files are neither.
  fs::create_directories(t.loc.backups / "no-record/savedata");
  fs::create_directories(t.loc.backups / "bad-\xff-name");
  fs::create_directories(t.loc.backups / ".20231114-221320-port-auto.partial");
  write_file(t.loc.backups / "notes.txt", "not a backup");
  // Made one second later, so its id differs from that of the damaged backup, whose folder still
  // holds the first one.
  auto good = create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow + 1);
  std::vector<std::string> unreadable;
  auto listed = list_backups(t.loc, unreadable);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, (*good)->id);
  // Five folders are expected: the three damaged ones, one without a record, and one whose name is
  // not UTF-8 and is shown with the replacement character. The list is sorted here so that it does
  // not depend on the digits in the id.
  std::vector<std::string> expected{id, "bad-\uFFFD-name", "no-record", "other", "third"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(unreadable, expected);
  json o = to_json(saves_overview(t.loc, std::nullopt, false, false).value());
  EXPECT_EQ(o["unreadableBackups"], json(expected));
  EXPECT_EQ(o["backups"].size(), 1u);

  // Deletion goes by folder name and does not need a readable record, which is what allows a
  // damaged backup to be removed.
  ASSERT_TRUE(delete_backup(t.loc, id));
  EXPECT_FALSE(fs::exists(t.loc.backups / id));
  // The vector is emptied first so that the count below sees only the names of the new listing and
  // not those left from the earlier call.
  unreadable.clear();
  list_backups(t.loc, unreadable);
  EXPECT_EQ(std::count(unreadable.begin(), unreadable.end(), id), 0);
}

}  // namespace
}  // namespace tor::saves::backups_test

namespace tor::saves::slots_test {
namespace {

using app::to_json;

using test::make_port_slot;
using test::write_file;

// Places two real slots among four things that resemble one: a file with a fitting name, the bare
// title id, a hidden working folder and another title's folder. Then checks the members of the
// slot that has the least to offer, one without PARAM.SFO.
TEST(SaveSlots, ListingSkipsWhatIsNotASlot) {
  test::TempDir root;
  auto loc = test::save_locations_in(root.path());
  make_port_slot(loc.port / "BTUS40417-B", {{"DATA.BIN", "bbb"}}, "Chapter 2");
  write_file(loc.port / "BTUS40417-A/DATA.BIN", "aaaa");  // no PARAM.SFO
  write_file(loc.port / "BTUS40417-A/sub/deep.bin", "dd");
  write_file(loc.port / "BTUS40417-FILE", "a file, not a folder");
  fs::create_directories(loc.port / "BTUS40417");
  fs::create_directories(loc.port / ".BTUS40417-A.incoming");
  fs::create_directories(loc.port / "OTHER00000-A");
  fs::last_write_time(loc.port / "BTUS40417-A/DATA.BIN",
                      fs::file_time_type::clock::from_sys(
                          std::chrono::sys_seconds{std::chrono::seconds{1700000000}}));
  fs::last_write_time(loc.port / "BTUS40417-A/sub/deep.bin",
                      fs::file_time_type::clock::from_sys(
                          std::chrono::sys_seconds{std::chrono::seconds{1600000000}}));

  auto slots = list_slots(loc, Side::port, "", false);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].name, "BTUS40417-A");
  EXPECT_EQ(slots[0].title, "");
  EXPECT_EQ(slots[0].subtitle, "");
  // The slot's time is that of its newest file, not of the last one visited: DATA.BIN has
  // 1700000000 and the file in the subfolder 1600000000. The size includes subfolders, 4 + 2 = 6
  // bytes.
  EXPECT_EQ(slots[0].modified, 1700000000u);
  EXPECT_EQ(slots[0].bytes, 6u);
  EXPECT_EQ(slots[0].path, loc.port / "BTUS40417-A");
  EXPECT_EQ(slots[1].title, "Torvane 2");
  EXPECT_EQ(slots[1].subtitle, "Chapter 2");
  EXPECT_EQ(slots[1].detail, "Checkpoint");
  EXPECT_EQ(slots[1].hash.size(), 16u);

  json j = to_json(slots[0]);
  // The order of the members is part of the contract and matches the Slot row there, so the keys
  // are collected in the order they are written.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "kind", "title", "subtitle", "detail",
                                            "modified", "bytes", "path", "icon", "hash"}));
  EXPECT_EQ(j["kind"], "save");
  EXPECT_TRUE(j["icon"].is_null());

  EXPECT_TRUE(exists(loc, Side::port, "", "BTUS40417-A"));
  EXPECT_FALSE(exists(loc, Side::port, "", "BTUS40417-FILE"));
  // A malformed user name gives false here and an empty list below, the same as a user without
  // saves. Neither call reports an error, so callers need not check the name first.
  EXPECT_FALSE(exists(loc, Side::rpcs3, "abc", "BTUS40417-A"));
  EXPECT_TRUE(list_slots(loc, Side::rpcs3, "00000001", false).empty());  // no tree at all
  EXPECT_TRUE(list_slots(loc, Side::rpcs3, "x", false).empty());

  auto files = walk(loc.port / "BTUS40417-A");
  // The order in which walk returns files is not relied on, so they are sorted first. Upper case
  // sorts before lower case, which puts DATA.BIN at 0 and sub/deep.bin at 1.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].first, "sub/deep.bin");
  EXPECT_EQ(files[1].second, loc.port / "BTUS40417-A/sub/deep.bin");
}

// The user asked for may no longer exist, so the overview has to settle on one and say which. The
// test asks first with no users at all, then for an absent one, then for one that is there.
TEST(SaveSlots, OverviewChoosesAnExistingUser) {
  test::TempDir root;
  auto loc = test::save_locations_in(root.path());
  // Without users: the default user, an empty list, its folder all the same.
  json none = to_json(saves_overview(loc, "00000002", false, false).value());
  EXPECT_EQ(none["rpcs3User"], "00000001");
  EXPECT_EQ(none["rpcs3"], json::array());
  EXPECT_TRUE(none["rpcs3Dir"].get<std::string>().ends_with("home/00000001/savedata"));

  fs::create_directories(loc.rpcs3_drive / "home/00000003/savedata");
  fs::create_directories(loc.rpcs3_drive / "home/default");
  write_file(loc.rpcs3_drive / "home/00000001", "a file still counts as a user");
  make_port_slot(loc.rpcs3_savedata("00000003") / "BTUS40417-R", {{"D", "r"}}, "R");
  make_port_slot(loc.port / "BTUS40417-P", {{"D", "p"}}, "P");
  // Two entries count as users. The folder named default does not, as its name is not of the
  // numeric form, while the plain file 00000001 does, because only the name is looked at.
  EXPECT_EQ(rpcs3_users(loc), (std::vector<std::string>{"00000001", "00000003"}));

  json o = to_json(saves_overview(loc, "00000002", true, false).value());
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"port", "rpcs3", "rpcs3Users", "rpcs3User", "backups",
                                            "unreadableBackups", "portDir", "rpcs3Dir", "backupsDir", "gameRunning",
                                            "rpcs3Running"}));
  // User 00000002 was asked for but is not there, so 00000001 is used. Its list is empty, as it is
  // only a file, and the save of 00000003 must not appear under it.
  EXPECT_EQ(o["rpcs3User"], "00000001");
  EXPECT_EQ(o["port"].size(), 1u);
  EXPECT_EQ(o["rpcs3"], json::array());
  EXPECT_EQ(o["gameRunning"], true);
  EXPECT_EQ(o["portDir"], loc.port.string());

  json three = to_json(saves_overview(loc, "00000003", false, true).value());
  // This user exists, so the request is kept and its one save is listed. The two running flags are
  // passed straight through, here with the values the other way round from the call above.
  EXPECT_EQ(three["rpcs3User"], "00000003");
  ASSERT_EQ(three["rpcs3"].size(), 1u);
  EXPECT_EQ(three["rpcs3"][0]["name"], "BTUS40417-R");
  EXPECT_EQ(three["rpcs3Running"], true);
}

// The newest slot is decided by file times, so the test sets all of them by hand. Without any save
// folder the answer is unset, which the status passes to the page as null.
TEST(SaveSlots, LastSaveIsTheNewestPortSlot) {
  test::TempDir home;
  platform::Host host;
  host.env["HOME"] = home.path().string();
  settings::Settings s;
  s.playDir = (home / "play").string();
  EXPECT_FALSE(last_save(host, s));
  auto loc = save_locations(host, s);
  auto at = [](uint64_t t) {
    return fs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds{std::chrono::seconds{static_cast<int64_t>(t)}});
  };
  for (const char* n : {"BTUS40417-A", "BTUS40417-B", "BTUS40417-C"}) {
    make_port_slot(loc.port / n, {{"D", n}}, std::string("sub ") + n);
    // Every file of the slot gets the old time, PARAM.SFO included. One file left at the present
    // time would make its slot the newest whatever is set below.
    for (const auto& [rel, full] : walk(loc.port / n)) fs::last_write_time(full, at(1000));
  }
  // A and C now tie at 2000 while B stays at 1000. The tie needs a fixed rule, or the save shown
  // could change between two looks at the same files.
  fs::last_write_time(loc.port / "BTUS40417-A/D", at(2000));
  fs::last_write_time(loc.port / "BTUS40417-C/D", at(2000));
  auto last = last_save(host, s);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->name, "BTUS40417-C") << "equal times: the greatest name";
  EXPECT_EQ(to_json(*last), json({{"name", "BTUS40417-C"},
                                  {"title", "Torvane 2"},
                                  {"subtitle", "sub BTUS40417-C"},
                                  {"modified", 2000},
                                  {"folder", (loc.port / "BTUS40417-C").string()}}));
}

}  // namespace
}  // namespace tor::saves::slots_test

namespace tor::saves::archives_test {
namespace {

using app::to_json;

namespace zipfile = formats::zipfile;
namespace bytes = formats::bytes;
using test::make_port_slot;
using test::names_in;
using test::slot_files;
using test::write_file;

constexpr uint64_t kNow = 1700000000;

using fixtures::Trees;

// Makes an archive with the system's zip tool rather than with the program's own writer, so the
// reader meets a layout it did not produce. The test is skipped where the tool is absent.
TEST(SaveArchives, InfoZipArchiveOfRpcs3FoldersImportsAndConverts) {
  if (!test::have_tool("zip")) GTEST_SKIP() << "no zip";
  Trees t;
  // RPCS3 slot folders as a user would zip them, inside an outer folder, with Finder litter.
  fs::path src = t.root / "export/rpcs3-saves/BTUS40417-AUTOSAVE";
  write_file(src / "DATA.BIN", "progress");
  write_file(src / "ICON0.PNG", "icon");
  write_file(src / "PARAM.SFO",
             test::sfo_bytes({test::sfo_text("TITLE", "Torvane 2"),
                              test::sfo_text("SUB_TITLE", "From RPCS3"),
                              test::sfo_text("RPCS3_BLIST", "DATA.BIN/ICON0.PNG"),
                              test::sfo_int("*DATA.BIN", 1), test::sfo_int("*ICON0.PNG", 0)}));
  // The archive tool on macOS adds such a folder of companion files. Its path also contains a slot
  // name, so the import has to ignore it, or it would find the same slot twice.
  write_file(t.root / "export/__MACOSX/rpcs3-saves/BTUS40417-AUTOSAVE/._DATA.BIN", "fork");
  // The command changes into the export folder first so that the archive holds relative names
  // beginning with rpcs3-saves. The archive itself goes one level up, outside the folder being
  // packed.
  auto zip = test::run_tool("cd " + test::sh_quote((t.root / "export").string()) +
                            " && zip -qr ../rpcs3.zip rpcs3-saves __MACOSX 2>&1");
  ASSERT_EQ(zip.exit_code, 0) << zip.output;

  auto r = import_zip(t.loc, t.zip("rpcs3.zip"), kNow);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_json(*r), json({{"slots", {"BTUS40417-AUTOSAVE"}}, {"backup", nullptr}}));
  fs::path slot = t.loc.port / "BTUS40417-AUTOSAVE";
  // The port's list is built from the star entries: DATA.BIN has 1 and is written, ICON0.PNG has 0
  // and is not. PARAM.SFO itself is carried over byte for byte.
  EXPECT_EQ(test::read_file(slot / "PARAM.PFD"), "DATA.BIN\n");
  EXPECT_EQ(test::read_file(slot / "PARAM.SFO"), test::read_file(src / "PARAM.SFO"));
  EXPECT_EQ(test::read_file(slot / "DATA.BIN"), "progress");
  EXPECT_EQ(list_slots(t.loc, Side::port, "", false)[0].subtitle, "From RPCS3");
  t.expect_no_strays();
}

}  // namespace
}  // namespace tor::saves::archives_test

namespace tor::setup {
namespace {

using fixtures::PrereqFixture;

using app::to_json;

namespace fs = std::filesystem;

// Checks the rows for a machine with nothing installed, joined as name, level and key so that one
// comparison shows the order and the verdicts. The fail rows are what must be solved first; the
// warn rows can wait, but ok is false for the whole.
TEST(Prereqs, BareMachine) {
  PrereqFixture f;
  f.df(100);
  auto p = check_prereqs(f.host);
  std::vector<std::string> names;
  for (const auto& c : p.checks) names.push_back(c.name + ":" + c.level + ":" + c.key);
  EXPECT_EQ(names, (std::vector<std::string>{"xcode-clt:fail:cltMissing", "deps:warn:depsLater",
                                             "rpcs3:fail:rpcs3Missing", "disc:fail:discMissing",
                                             "rebuild:warn:noSources", "disk:ok:diskNeed"}));
  // The rebuild row is only a warning here, and it names the folder where the sources would go, so
  // the row is useful before any sources exist.
  EXPECT_EQ(f.row(p, "rebuild")->path, settings::src_dir(f.host));
  EXPECT_FALSE(p.ok);
  EXPECT_FALSE(p.sources);
  EXPECT_EQ(p.needGb, 6u);
  EXPECT_EQ(p.freeGb, 100u);
  PrereqFixture low;
  low.df(3);
  // With 3 GB free against the 6 needed the row turns from ok to diskLow, and both numbers appear
  // in its message. A second fixture is used so that the first result stays available for the JSON
  // checks below.
  auto q = check_prereqs(low.host);
  ASSERT_TRUE(low.row(q, "disk"));
  EXPECT_EQ(low.row(q, "disk")->key, "diskLow");
  EXPECT_EQ(low.row(q, "disk")->message, "only 3 GB free; the install needs about 6 GB");
  auto j = to_json(p);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"supported", "clt", "checks", "ok", "deps", "bootstrap",
                                            "depsDir", "sources", "elfs", "decrypt", "disc",
                                            "buildsOk", "freeGb", "needGb"}));
  // A row without variables or a path still has both members, as an empty object and as null. The
  // page can therefore read each row in the same way.
  EXPECT_EQ(to_json(*f.row(p, "xcode-clt")),
            json({{"level", "fail"},
                  {"name", "xcode-clt"},
                  {"message", "not installed (Apple's installer: the compiler and git)"},
                  {"key", "cltMissing"},
                  {"vars", json::object()},
                  {"path", nullptr},
                  {"optional", false}}));
}

// Goes through the four ways the dependencies can stand. Each block has a fixture of its own, so
// the files of one case cannot leak into the next.
TEST(Prereqs, DependencyRows) {
  {
    PrereqFixture f;  // the port bootstraps its own dependencies later
    f.port_file("tools/rebuild.sh");
    f.port_file("tools/bootstrap_deps.sh");
    f.use_port();
    f.brew({"bin/cmake"});
    auto p = check_prereqs(f.host);
    // Homebrew has only cmake here, which alone would mean missing packages. The port's bootstrap
    // script takes precedence, so the row says that the dependencies come later.
    EXPECT_EQ(f.row(p, "deps")->key, "depsLater");
    EXPECT_TRUE(p.bootstrap);
  }
  {
    PrereqFixture f;  // Homebrew without two of the packages
    f.port_file("tools/rebuild.sh");
    f.use_port();
    f.brew({"bin/cmake", "bin/ninja", "lib/libSDL2.dylib", "bin/spirv-cross", "bin/spirv-opt",
            "bin/python3.12"});
    auto p = check_prereqs(f.host);
    const CheckItem* d = f.row(p, "deps");
    EXPECT_EQ(d->key, "depsBrewMissing");
    EXPECT_EQ(d->level, "fail");
    // Six of the eight packages are found through one file each, such as bin/ninja for ninja,
    // which leaves glslang and ffmpeg. The command also stands alone in vars, so it can be used
    // without cutting it out of the sentence.
    EXPECT_EQ(d->message, "missing: brew install glslang ffmpeg");
    EXPECT_EQ(to_json(*d)["vars"], json({{"cmd", "brew install glslang ffmpeg"}}));
    EXPECT_FALSE(p.deps);
  }
  {
    PrereqFixture f;  // no Homebrew at all
    f.port_file("tools/rebuild.sh");
    f.use_port();
    auto p = check_prereqs(f.host);
    EXPECT_EQ(f.row(p, "deps")->key, "depsNoBrew");
    // Without Homebrew the message names all the packages at once. Only this part is searched for,
    // because the sentence around it may hold other text.
    EXPECT_NE(f.row(p, "deps")->message.find("brew install cmake ninja sdl2 glslang spirv-cross "
                                              "spirv-tools ffmpeg python@3.12"),
              std::string::npos);
  }
  {
    PrereqFixture f;  // the own prefix is ready
    test::write_file(settings::deps_dir(f.host) / "manifest.txt", "x");
    test::write_file(settings::deps_dir(f.host) / "include/libavcodec/avcodec.h", "x");
    auto p = check_prereqs(f.host);
    // There is no port and no Homebrew here, yet the row is satisfied: the launcher's own prefix
    // is enough when it holds both the manifest and the header.
    EXPECT_EQ(f.row(p, "deps")->key, "depsOwn");
    EXPECT_EQ(f.row(p, "deps")->path, settings::deps_dir(f.host));
    EXPECT_TRUE(p.deps);
  }
}

// With EBOOT.elf already in the port, nothing has to be decrypted. RPCS3 becomes optional, and the
// missing disc drops from a failure to a warning because it is needed only for playing.
TEST(Prereqs, DecryptedExecutableMakesRpcs3OptionalAndTheDiscOnlyNeededToPlay) {
  PrereqFixture f;
  f.port_file("tools/rebuild.sh");
  f.port_file("game/BTUS40417/EBOOT.elf");
  f.use_port();
  auto p = check_prereqs(f.host);
  EXPECT_EQ(f.row(p, "rpcs3")->key, "rpcs3NotNeededElf");
  EXPECT_TRUE(f.row(p, "rpcs3")->optional);
  EXPECT_EQ(f.row(p, "disc")->key, "discForPlay");
  EXPECT_EQ(f.row(p, "disc")->level, "warn");
  EXPECT_TRUE(p.elfs);
  EXPECT_TRUE(p.decrypt);
  EXPECT_EQ(f.row(p, "builds")->message,
            "missing: build/BTUS40417/Torvane, build/BTUS40417/TorvaneRecomp");

  test::write_file(f.host.system_root / "Applications/RPCS3.app/Contents/MacOS/rpcs3", "x");
  test::make_sample_disc(f.home / "disc");
  auto s = settings::load_settings_file(f.host);
  s.discPath = (f.home / "disc").string();
  ASSERT_TRUE(settings::write_settings(f.host, s));
  // After an RPCS3 app and a disc are added, the same rows turn to ok and the disc has a path.
  // RPCS3 stays optional: having it does not make it needed.
  p = check_prereqs(f.host);
  EXPECT_EQ(f.row(p, "rpcs3")->level, "ok");
  EXPECT_TRUE(f.row(p, "rpcs3")->optional);
  EXPECT_EQ(f.row(p, "disc")->path, f.home / "disc");
  EXPECT_TRUE(p.disc);
}

TEST(Prereqs, NoDiskRowWhenFreeSpaceCannotBeMeasured) {
  PrereqFixture f;
  // Replaces the df command with a script that always fails. Its folder goes to the front of PATH
  // below, so it is found before the system's own.
  test::write_file(f.home / "bin/df", "#!/bin/sh\nexit 1\n");
  ::chmod((f.home / "bin/df").c_str(), 0755);
  f.host.env["PATH"] = (f.home / "bin").string() + ":" + f.host.env["PATH"];
  auto p = check_prereqs(f.host);
  // An unknown amount of space gives no row at all, neither a pass nor a failure, and freeGb is
  // null. A value of 0 would be read as a full disk.
  EXPECT_EQ(f.row(p, "disk"), nullptr);
  EXPECT_TRUE(to_json(p)["freeGb"].is_null());
}

}  // namespace
}  // namespace tor::setup

namespace tor::utilities {
namespace {

using app::to_json;

using test::TempDir;

// Clearing deletes a folder whose place the user can set, so the test is mostly about what must be
// refused: any clearing while a game runs, and any cache path that covers folders holding other
// things. The ordinary cache is cleared only at the end, after the refusals have left it in place.
TEST(HostShaderCache, ClearRemovesTheCacheUnlessTheGameRuns) {
  TempDir home;
  auto h = test::standin_host(home.path());
  settings::Settings s;
  s.playDir = (home / "play").string();
  test::write_file(home / "play/shadercache/a.bin", std::string(100, 'x'));
  test::write_file(home / "play/shadercache/sub/b.bin", std::string(50, 'x'));
  auto info = shader_cache_info(h, s);
  EXPECT_EQ(info.bytes, 150u);
  EXPECT_EQ(info.files, 2u);
  EXPECT_EQ(to_json(info),
            json({{"path", (home / "play/shadercache").string()}, {"bytes", 150}, {"files", 2}}));

  game::GameState state;
  // Setting a job is enough for the game to count as running. The refusal must come before
  // anything is deleted, which the check on a.bin shows.
  state.job.set(12345);
  auto refused = shader_cache_clear(h, state, s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the game is running: close it before clearing the shader cache");
  EXPECT_TRUE(std::filesystem::exists(home / "play/shadercache/a.bin"));

  state.job.set(std::nullopt);
  std::string before_extra = s.extraEnv;
  // Sets the cache folder through the extra variables for one call and restores them before
  // returning. Each path in the loop is thus tried alone, and the last clearing below uses the
  // default folder again.
  auto clear_named = [&](const std::string& dir) {
    s.extraEnv = "PS3_SHADER_CACHE=" + dir;
    auto r = shader_cache_clear(h, state, s);
    s.extraEnv = before_extra;
    return r;
  };
  // A cache named in the extra variables must never take the user's or the launcher's folders.
  test::write_file(home / "Documents/keep.txt", "mine");
  test::write_file(settings::data_root(h) / "launcher.json", "{}");
  s.portDir = (home / "port").string();
  test::write_file(home / "port/tools/rebuild.sh", "");
  std::filesystem::create_symlink(home.path(), home / "link-to-home");
  // The paths cover the dangerous folders in several spellings: relative, with a trailing slash,
  // as a parent, through .. and through a symlink. A check that compared plain text would let the
  // last two pass, so paths have to be resolved before they are compared.
  for (std::string dir : {std::string("."), std::string("play"), std::string("/"),
                          home.path().string(), home.path().string() + "/",
                          home.path().parent_path().string(), settings::data_root(h).string(),
                          settings::data_root(h).parent_path().string(), (home / "port").string(),
                          (home / "play/../port").string(), (home / "link-to-home").string()}) {
    auto r = clear_named(dir);
    EXPECT_FALSE(r) << dir;
  }
  EXPECT_TRUE(std::filesystem::exists(home / "Documents/keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(settings::data_root(h) / "launcher.json"));
  EXPECT_TRUE(std::filesystem::exists(home / "port/tools/rebuild.sh"));
  test::write_file(home / "elsewhere/cache/x.bin", "x");
  // A folder elsewhere that covers none of the kept ones is accepted and removed as a whole. This
  // shows that the refusals above do not simply reject every path from the variables.
  ASSERT_TRUE(clear_named((home / "elsewhere/cache").string()));
  EXPECT_FALSE(std::filesystem::exists(home / "elsewhere/cache"));

  auto cleared = shader_cache_clear(h, state, s);
  ASSERT_TRUE(cleared) << cleared.error();
  // The answer describes the cache after clearing, so it counts 0 files. The folder itself is
  // gone, not just emptied.
  EXPECT_EQ(cleared->files, 0u);
  EXPECT_FALSE(std::filesystem::exists(home / "play/shadercache"));
}

}  // namespace
}  // namespace tor::utilities

namespace tor::utilities {
namespace {

using fixtures::Odd;

using app::to_json;

namespace fs = std::filesystem;
using test::TempDir;

// Returns a pointer into the listing, or null when the name is absent. The pointer is valid only
// while that listing exists and is not changed, so the listing must be kept in a variable.
const FolderEntry* entry(const FolderListing& l, const std::string& name) {
  for (const auto& e : l.entries)
    if (e.name == name) return &e;
  return nullptr;
}

TEST(FolderListing, EachKindOfEntryIsTypedWithoutOpeningIt) {
  Odd odd;
  // The FIFO has no writer: opening it for reading would hang this test.
  auto run = std::async(std::launch::async, [&] { return list_folder(odd.dir.path().string()); });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto l = run.get();
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->path, odd.dir.path().string());
  EXPECT_EQ(l->parent, odd.dir.path().parent_path().string());
  // Each row gives what is expected for one entry. A link takes the kind and size of its target,
  // so to-disc.iso is a file of 5 bytes, while a link that leads nowhere or in a circle is broken.
  // Folders, broken links and special files have size 0.
  struct Case {
    std::string name;
    EntryKind kind;
    bool link;
    uint64_t size;
  } cases[] = {
      {"disc.iso", EntryKind::file, false, 5},   {"saves", EntryKind::folder, false, 0},
      {"to-saves", EntryKind::folder, true, 0},  {"to-disc.iso", EntryKind::file, true, 5},
      {"dangling", EntryKind::broken, true, 0},  {"loop-a", EntryKind::broken, true, 0},
      {"loop-b", EntryKind::broken, true, 0},    {"pipe", EntryKind::special, false, 0},
      {"to-pipe", EntryKind::special, true, 0},  {"line\nbreak <b>.iso", EntryKind::file, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* e = entry(*l, c.name);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(e->link, c.link);
    EXPECT_EQ(e->size, c.size);
    EXPECT_TRUE(e->exact);
  }
  // A name that is not UTF-8 becomes text and is marked as not choosable.
  const auto* bad = entry(*l, "bad\xEF\xBF\xBD\xEF\xBF\xBDname.iso");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->exact);
  // The ten cases above and the entry with the bad name make 11. An entry the listing added or
  // lost would show here even if all the named ones were right.
  EXPECT_EQ(l->entries.size(), 11u);
  EXPECT_TRUE(std::is_sorted(l->entries.begin(), l->entries.end(),
                             [](auto& a, auto& b) { return a.name < b.name; }));
  json j = to_json(*l);
  // Each entry has five members on the page, as in the FolderEntry row of the contract. A member
  // added to only one of the two places would change this count.
  EXPECT_EQ(j["entries"][0].size(), 5u);
  EXPECT_FALSE(j["truncated"]);
}

}  // namespace
}  // namespace tor::utilities
