/*
 * Runs the slot operations on real folders in a temporary directory and checks the returned result
 * or error text together with the exact files and folder names left behind. Port-format and
 * RPCS3-format slots are built by hand, so a test can plant odd lists, leftovers of interrupted
 * work or read-only folders before calling the operation. Failures come either from the
 * process-wide fault hook, which can answer an errno or throw to stand for a stopped process, or
 * from the system itself through permissions and /dev/full. Tests that need another process fork a
 * child.
 */
#include "saves/operations.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "saves/backups.hpp"
#include "support/file_permissions.hpp"
#include "support/save_slots.hpp"
#include "support/temp_dir.hpp"

namespace tor::saves {
namespace {

using test::make_port_slot;
using test::names_in;
using test::sfo_entries;
using test::slot_files;
using test::write_file;

constexpr const char* kUser = "00000001";
constexpr const char* kSlot = "BTUS40417-AUTOSAVE";

// Gives a test its own pair of save trees and backup root. `root` must stay declared before `loc`,
// whose initializer uses its path. The destructor clears the fault hook because the hook outlives
// the test: an ASSERT that returns early would otherwise leave it active for the next one.
struct Trees {
  test::TempDir root;
  Locations loc = test::save_locations_in(root.path());
  fs::path port_slot() const { return loc.port / kSlot; }
  fs::path rpcs3_slot() const { return loc.rpcs3_savedata(kUser) / kSlot; }
  ~Trees() { set_fault_hook(nullptr); }
};

// Goes through the entry's text form, so the number is parsed from decimal text. The two
// expectations only record a failure and let the code go on; std::stoul then throws if the text is
// no number, so a malformed entry cannot pass as 0.
uint32_t int_value(const formats::PsfEntry& e) {
  EXPECT_EQ(e.fmt, formats::kPsfInt32);
  EXPECT_EQ(e.data.size(), 4u);
  return std::stoul(e.as_string());
}

TEST(SlotOperations, CopyOverAnRpcs3SlotKeepsItsSfo) {
  Trees t;
  // RPCS3's own slot, with its own list and a value in a key the port does not know.
  fs::create_directories(t.rpcs3_slot());
  write_file(t.rpcs3_slot() / "DATA.BIN", "old");
  // The old slot holds one value of each kind the merge has to treat differently: texts the port
  // also supplies, a list and a private key that belong to RPCS3, and a protected-file entry.
  // SUB_TITLE gets 16 bytes of room, which later limits the new title.
  write_file(
      t.rpcs3_slot() / "PARAM.SFO",
      test::sfo_bytes(
          {test::sfo_text("TITLE", "Torvane 2"), test::sfo_text("SUB_TITLE", "Old chapter", 16),
           test::sfo_text("DETAIL", "old detail"), test::sfo_text("RPCS3_BLIST", "DATA.BIN", 12),
           test::sfo_text("PARAMS", "rpcs3 private"), test::sfo_int("*DATA.BIN", 1)}));
  make_port_slot(t.port_slot(), {{"DATA.BIN", "new"}, {"NEW.BIN", "n"}},
                 "A much longer chapter title", {"DATA.BIN", "NEW.BIN"});

  ASSERT_TRUE(copy_slot(t.loc, Side::port, Side::rpcs3, kUser, kSlot, 1000));
  auto sfo = sfo_entries(t.rpcs3_slot());
  // The list still names DATA.BIN alone although the port slot protects NEW.BIN too; the new file
  // shows up only as its own `*NEW.BIN` entry.
  EXPECT_EQ(sfo["RPCS3_BLIST"].as_string(), "DATA.BIN") << "RPCS3's list is kept";
  EXPECT_EQ(sfo["PARAMS"].as_string(), "rpcs3 private");
  // The room of 16 bytes holds 15 characters and the terminating NUL, so "A much longer chapter
  // title" is cut after "A much longer c".
  EXPECT_EQ(sfo["SUB_TITLE"].as_string(), "A much longer c") << "within the old room";
  // DETAIL is not among the kept values: the "old detail" of the replaced slot is gone.
  EXPECT_EQ(sfo["DETAIL"].as_string(), "Checkpoint");
  EXPECT_EQ(int_value(sfo["*DATA.BIN"]), 1u);
  EXPECT_EQ(int_value(sfo["*NEW.BIN"]), 1u) << "a new file gains its entry";
  EXPECT_EQ(test::read_file(t.rpcs3_slot() / "DATA.BIN"), "new");
}

// Each list starts with the valid name DATA.BIN and adds one bad line: a path that climbs out, a
// name of 70 characters, bytes that are not UTF-8, a name with a colon. One bad line voids the
// whole list, so DATA.BIN ends up with 0 and not 1. The 70-character name would pass
// safe_component, so the list is held to a tighter length than that.
TEST(SlotOperations, AHostileOrOversizedProtectedListProtectsNothing) {
  for (std::string pfd : std::vector<std::string>{
           "DATA.BIN\n../x\n", "DATA.BIN\n" + std::string(70, 'N') + "\n",
           std::string("DATA.BIN\n\xff\xfe\n"), std::string("DATA.BIN\nC:\n")}) {
    Trees t;
    make_port_slot(t.port_slot(), {{"DATA.BIN", "d"}}, "x");
    write_file(t.port_slot() / "PARAM.PFD", pfd);
    ASSERT_TRUE(copy_slot(t.loc, Side::port, Side::rpcs3, kUser, kSlot, 1000));
    EXPECT_EQ(int_value(sfo_entries(t.rpcs3_slot())["*DATA.BIN"]), 0u) << pfd;
  }
  // Blank lines, CR LF endings and surrounding blanks are fine.
  Trees t;
  make_port_slot(t.port_slot(), {{"DATA.BIN", "d"}}, "x");
  // Splits into an empty line, "  DATA.BIN " and another empty line; after trimming, one name is
  // left and the list counts as valid.
  write_file(t.port_slot() / "PARAM.PFD", "\r\n  DATA.BIN \r\n\n");
  ASSERT_TRUE(copy_slot(t.loc, Side::port, Side::rpcs3, kUser, kSlot, 1000));
  EXPECT_EQ(int_value(sfo_entries(t.rpcs3_slot())["*DATA.BIN"]), 1u);
}

TEST(SlotOperations, RpcsToPortSkipsUnsafeOrUnsetEntries) {
  Trees t;
  fs::create_directories(t.rpcs3_slot());
  write_file(t.rpcs3_slot() / "A", "a");
  // Marked as an integer but carrying 2 bytes of data where an integer entry has 4, so its value
  // must not be read.
  formats::PsfEntry shortint = test::sfo_int("*SHORT", 1);
  shortint.data.resize(2);
  write_file(t.rpcs3_slot() / "PARAM.SFO",
             test::sfo_bytes({test::sfo_int("*A", 1), test::sfo_int("*B", 0),
                              test::sfo_int("*../../evil", 1), test::sfo_int("*C:D", 1),
                              test::sfo_text("*TEXT", "1"), shortint, test::sfo_int("*Z", 1)}));
  ASSERT_TRUE(copy_slot(t.loc, Side::rpcs3, Side::port, kUser, kSlot, 1000));
  // Of the seven starred entries only `*A` and `*Z` pass. `*B` is 0, two names are unsafe path
  // components, `*TEXT` is not an integer and `*SHORT` has the wrong size. Unlike a bad line in
  // PARAM.PFD, a bad entry here drops only itself, as Z after them shows. Z is listed although the
  // slot has no such file.
  EXPECT_EQ(test::read_file(t.port_slot() / "PARAM.PFD"), "A\nZ\n");
  EXPECT_FALSE(fs::exists(t.root / "evil"));
}

TEST(SlotOperations, CopyRefusals) {
  Trees t;
  // The port slot exists, so the first cases are refused for their arguments and not for a missing
  // source. Only the last case has valid arguments and an absent slot.
  make_port_slot(t.port_slot(), {{"D", "d"}}, "x");
  struct Case {
    Side from, to;
    std::string user, slot, error;
  } cases[] = {
      {Side::port, Side::port, kUser, kSlot, "copy to the same side"},
      {Side::port, Side::rpcs3, "abc", kSlot, "\"abc\": not an RPCS3 user folder"},
      {Side::rpcs3, Side::port, "../00000", kSlot, "\"../00000\": not an RPCS3 user folder"},
      {Side::port, Side::rpcs3, kUser, "../BTUS40417-X",
       "\"../BTUS40417-X\": not a Torvane 2 save"},
      {Side::rpcs3, Side::port, kUser, kSlot, (t.rpcs3_slot()).string() + ": not there"},
  };
  for (const auto& c : cases) {
    auto r = copy_slot(t.loc, c.from, c.to, c.user, c.slot, 1000);
    // A copy that unexpectedly succeeds compares as "ok" and shows up as a plain text mismatch,
    // without asking a successful result for its error.
    EXPECT_EQ(r.ok() ? std::string("ok") : r.error(), c.error);
  }
  // Arguments and source are checked before anything is written: a refused copy creates neither
  // the backup root nor RPCS3's folders.
  EXPECT_FALSE(fs::exists(t.loc.backups));
  EXPECT_FALSE(fs::exists(t.loc.rpcs3_drive));
}

TEST(SlotOperations, DeleteBacksUpFirst) {
  Trees t;
  // The port tree has no user folders, so the user is empty for that side. A missing slot is an
  // error with its own code, and no backup root is created for it.
  auto missing = delete_slot(t.loc, Side::port, "", kSlot, 1000);
  EXPECT_EQ(missing.error(), std::string(kSlot) + ": nothing to delete");
  EXPECT_EQ(missing.code(), Code::nothing_to_delete);
  EXPECT_FALSE(fs::exists(t.loc.backups));
  // The name is checked before the slot is looked up, hence a different message from that of a
  // missing slot.
  EXPECT_EQ(delete_slot(t.loc, Side::port, "", "BTUS40417/..", 1000).error(),
            "\"BTUS40417/..\": not a Torvane 2 save");

  make_port_slot(t.port_slot(), {{"D", "d"}}, "Chapter");
  auto b = delete_slot(t.loc, Side::port, "", kSlot, 1000);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->reason, "before-delete");
  EXPECT_EQ(b->slots, std::vector<std::string>{kSlot});
  EXPECT_FALSE(fs::exists(t.port_slot()));
  // The backup mirrors the slot under savedata/ in a folder named by the backup's id, so the
  // deleted contents can be restored from there.
  EXPECT_EQ(test::read_file(t.loc.backups / b->id / "savedata" / kSlot / "D"), "d");
}

// The process stopping between the two renames of a write: the old contents wait in
// .{slot}.previous, and the next operation on the slot puts them back, backs them up and leaves no
// working folder behind.
TEST(SlotOperations, AWriteStoppedBetweenItsRenamesIsRecovered) {
  Trees t;
  make_port_slot(t.port_slot(), {{"D", "old"}}, "old");
  make_port_slot(t.rpcs3_slot(), {{"D", "new"}}, "new");
  // Throwing, unlike returning an errno, skips the rollback, so the folders stay as they would
  // after a kill at this point.
  set_fault_hook([](std::string_view step, const fs::path&) -> int {
    if (step == "final-rename") throw std::runtime_error("stopped");
    return 0;
  });
  // The source lies in the RPCS3 tree but was built in the port's format, so `src_rpcs3` is false
  // and nothing is converted.
  EXPECT_THROW((void)write_slot(t.loc, Side::port, "", kSlot, t.rpcs3_slot(), false),
               std::runtime_error);
  set_fault_hook(nullptr);
  std::string previous = std::string(".") + kSlot + ".previous";
  std::string incoming = owned_name(kSlot, ".incoming");
  // The incoming name carries the process id and the previous name does not, so any later process
  // can find the old contents by the slot's name alone. The expected order follows from that:
  // ".BTUS40417-AUTOSAVE.1234.incoming" sorts before ".BTUS40417-AUTOSAVE.previous", as digits
  // come before letters.
  EXPECT_EQ(names_in(t.loc.port), (std::vector<std::string>{incoming, previous}));
  EXPECT_EQ(test::read_file(t.loc.port / previous / "D"), "old");
  EXPECT_TRUE(list_slots(t.loc, Side::port, "", false).empty()) << "working folders are no slots";

  // The slot is missing at this point. The copy first moves .previous back into place, then backs
  // it up as the slot being replaced, then swaps in the new contents; with the first step left
  // out, there would be nothing to back up and "old" would be lost.
  auto r = copy_slot(t.loc, Side::rpcs3, Side::port, kUser, kSlot, 1000);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->backup) << "the recovered old slot is backed up before it is replaced";
  EXPECT_EQ(test::read_file(t.loc.backups / *r->backup / "savedata" / kSlot / "D"), "old");
  EXPECT_EQ(test::read_file(t.port_slot() / "D"), "new");
  EXPECT_EQ(names_in(t.loc.port), (std::vector<std::string>{kSlot}));
}

TEST(SlotOperations, AFailedFinalRenameRollsBack) {
  Trees t;
  make_port_slot(t.port_slot(), {{"D", "old"}}, "old");
  make_port_slot(t.rpcs3_slot(), {{"D", "new"}}, "new");
  // At this step the old slot has already been moved aside, so the returned errno forces
  // write_slot to rename it back.
  set_fault_hook(
      [](std::string_view step, const fs::path&) { return step == "final-rename" ? ENOSPC : 0; });
  auto w = write_slot(t.loc, Side::port, "", kSlot, t.rpcs3_slot(), false);
  // A failed swap is reported on the slot's own path, not on the hidden folder that was being
  // renamed.
  EXPECT_EQ(w.error(), t.port_slot().string() + ": No space left on device");
  EXPECT_EQ(test::read_file(t.port_slot() / "D"), "old");
  EXPECT_EQ(names_in(t.loc.port), (std::vector<std::string>{kSlot}));

  // A copy that fails part-way leaves the slot as it was and no incoming folder.
  set_fault_hook([](std::string_view step, const fs::path& p) {
    // Fails only the file named D; a fault in copying any other file would give a different path
    // in the error.
    return step == "copy-file" && p.filename() == "D" ? EIO : 0;
  });
  w = write_slot(t.loc, Side::port, "", kSlot, t.rpcs3_slot(), false);
  // A fault injected into a file copy is reported on the source file, while a real write failure
  // names the destination.
  EXPECT_EQ(w.error(), (t.rpcs3_slot() / "D").string() + ": Input/output error");
  EXPECT_EQ(test::read_file(t.port_slot() / "D"), "old");
  EXPECT_EQ(names_in(t.loc.port), (std::vector<std::string>{kSlot}));
}

TEST(SlotOperations, CopyTreeKeepsTimesAndLeavesOutTopLevelNames) {
  test::TempDir root;
  write_file(root / "src/PARAM.SFO", "s");
  write_file(root / "src/a", "a");
  // The skip list applies to the top level only, so a file of the same name in a subfolder must be
  // copied.
  write_file(root / "src/sub/PARAM.SFO", "kept below the top");
  fs::create_symlink(root / "src/a", root / "src/link");
  // A whole number of seconds, converted to the file clock, so the later comparison for equality
  // does not depend on how finely the file system stores times.
  auto t = fs::file_time_type::clock::from_sys(
      std::chrono::sys_seconds{std::chrono::seconds{1500000000}});
  fs::last_write_time(root / "src/a", t);
  ASSERT_TRUE(copy_tree(root / "src", root / "dst", {"PARAM.SFO"}));
  EXPECT_EQ(slot_files(root / "dst"), (std::map<std::string, std::string>{
                                          {"a", "a"}, {"sub/PARAM.SFO", "kept below the top"}}));
  // symlink_status looks at the link itself. A plain exists follows links and would miss one
  // copied with a broken target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "dst/link")));
  EXPECT_EQ(fs::last_write_time(root / "dst/a"), t);
  EXPECT_EQ(copy_tree(root / "nothing", root / "dst2", {}).error(),
            (root / "nothing").string() + ": No such file or directory");
}

TEST(SlotOperations, AFullDiskIsReportedOnTheDestination) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  test::TempDir root;
  write_file(root / "src/DATA.BIN", std::string(100000, 'd'));
  fs::create_directories(root / "dst");
  // The copy opens the destination through this link, so its writes reach the device and fail with
  // ENOSPC without a disk having to be filled.
  fs::create_symlink("/dev/full", root / "dst/DATA.BIN");  // every write: ENOSPC
  auto c = copy_tree(root / "src", root / "dst", {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), (root / "dst/DATA.BIN").string() + ": No space left on device");
  EXPECT_EQ(test::read_file(root / "src/DATA.BIN"), std::string(100000, 'd'));
}

TEST(SlotOperations, LeftoversOfInterruptedWorkAreRemoved) {
  Trees t;
  std::string slot_a = "BTUS40417-A", slot_b = "BTUS40417-B";
  make_port_slot(t.loc.port / slot_b, {{"D", "live"}}, "b");
  // Slot A has no live folder, so its .previous is the only copy and must be put back. Slot B is
  // live, so its .previous is superseded and goes. An .incoming folder may be incomplete and is
  // dropped either way.
  write_file(t.loc.port / ("." + slot_a + ".previous/D"), "only copy");  // swap stopped midway
  write_file(t.loc.port / ("." + slot_a + ".incoming/D"), "unfinished");
  write_file(t.loc.port / ("." + slot_b + ".previous/D"), "superseded");
  write_file(t.rpcs3_slot().parent_path() / ("." + std::string(kSlot) + ".incoming/D"), "x");
  write_file(t.loc.backups / ".20231114-221320-port-auto.partial/savedata/x", "1.8 GB once");
  write_file(t.loc.backups / ".import-20231114-221320/BTUS40417-A/D", "x");
  write_file(t.loc.backups / "20231114-221320-port-manual/backup.json", "{}");
  // A hidden name without any of the known suffixes or prefixes belongs to someone else and must
  // survive the sweep.
  write_file(t.loc.port / ".hidden-by-the-user", "kept");

  // None of the planted names carries a process id, so they count as left behind whichever process
  // made them.
  remove_leftovers(t.loc);
  EXPECT_EQ(names_in(t.loc.port),
            (std::vector<std::string>{".hidden-by-the-user", slot_a, slot_b}));
  EXPECT_EQ(test::read_file(t.loc.port / slot_a / "D"), "only copy");
  EXPECT_EQ(test::read_file(t.loc.port / slot_b / "D"), "live");
  EXPECT_EQ(names_in(t.rpcs3_slot().parent_path()), std::vector<std::string>{});
  EXPECT_EQ(names_in(t.loc.backups), std::vector<std::string>{"20231114-221320-port-manual"});

  // Each backup also clears the unfinished ones of earlier runs, whatever their ids.
  write_file(t.loc.backups / ".20200101-000000-port-auto.partial/x", "x");
  // create_backup sweeps unfinished backups itself, so they do not pile up until the next call of
  // remove_leftovers.
  ASSERT_TRUE(create_backup(t.loc, Side::port, "", std::nullopt, "manual", 1700000000));
  for (const auto& n : names_in(t.loc.backups)) EXPECT_FALSE(n.ends_with(".partial")) << n;
}

// A process id that has just ended (its child was reaped), for names left by a killed launcher.
pid_t ended_pid() {
  // The child leaves through _exit so that it runs no exit handlers and does not flush output
  // buffers inherited from the test. It must be reaped as well: an ended child that nobody has
  // waited for still holds its id and would look alive.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// Another launcher process (a --serve starting, a headless --play) sweeps at its start and before
// each backup: work under way in a live process is left alone, that of an ended one is removed.
TEST(SlotOperations, TheSweepLeavesWorkOfLiveProcessesAlone) {
  Trees t;
  // The parent process outlives the test and is not the test itself. This process's own id would
  // not do as the live one, because its own leftovers are removed.
  const std::string live = std::to_string(::getppid()), dead = std::to_string(ended_pid());
  // The id stands before the suffix in .partial and .incoming names, but at the very end of an
  // import folder's name, which has no suffix.
  for (const std::string& pid : {live, dead}) {
    write_file(t.loc.backups / (".20231114-221320-port-auto." + pid + ".partial/savedata/x"), "x");
    write_file(t.loc.backups / (".import-20231114-221320." + pid + "/BTUS40417-A/D"), "x");
    write_file(t.loc.port / (".BTUS40417-A." + pid + ".incoming/D"), "x");
  }
  // Neither this name nor the one below carries a process id, so both are removed.
  write_file(t.loc.backups / ".BTUS40417-gone.deleting/x", "x");
  write_file(t.loc.port / ".BTUS40417-B.deleting/x", "x");

  remove_leftovers(t.loc);
  EXPECT_EQ(names_in(t.loc.backups),
            (std::vector<std::string>{".20231114-221320-port-auto." + live + ".partial",
                                      ".import-20231114-221320." + live}));
  EXPECT_EQ(names_in(t.loc.port), std::vector<std::string>{".BTUS40417-A." + live + ".incoming"});

  make_port_slot(t.port_slot(), {{"D", "d"}}, "s");
  ASSERT_TRUE(create_backup(t.loc, Side::port, "", std::nullopt, "manual", 1700000000));
  // The sweep inside create_backup spares live processes just as remove_leftovers does.
  EXPECT_TRUE(fs::exists(t.loc.backups / (".20231114-221320-port-auto." + live + ".partial")));
  // This process's own leftovers go: its saves operations never overlap.
  write_file(t.loc.backups / owned_name("20200101-000000-port-auto", ".partial") / "x", "x");
  remove_leftovers(t.loc);
  EXPECT_FALSE(fs::exists(t.loc.backups / owned_name("20200101-000000-port-auto", ".partial")));
}

// PARAM.SFO is read whole to be converted: a huge one (no real one is) is never read into memory
// but copied as it is, and the copy still happens.
TEST(SlotOperations, AHugeParamSfoIsCopiedNotRead) {
  for (bool to_rpcs3 : {false, true}) {
    SCOPED_TRACE(to_rpcs3 ? "port to RPCS3" : "RPCS3 to port");
    Trees t;
    fs::path from = to_rpcs3 ? t.port_slot() : t.rpcs3_slot();
    fs::path to = to_rpcs3 ? t.rpcs3_slot() : t.port_slot();
    write_file(from / "DATA.BIN", "data");
    write_file(from / "PARAM.SFO", "");
    // 3u << 20 is 3,145,728 bytes, all zero.
    fs::resize_file(from / "PARAM.SFO", 3u << 20);  // sparse: big to read, cheap to make
    auto r = copy_slot(t.loc, to_rpcs3 ? Side::port : Side::rpcs3,
                       to_rpcs3 ? Side::rpcs3 : Side::port, kUser, kSlot, 1700000000);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_file(to / "DATA.BIN"), "data");
    // The unchanged size shows that the file was passed through as it was and not rebuilt by a
    // conversion.
    EXPECT_EQ(fs::file_size(to / "PARAM.SFO"), 3u << 20);
  }

  // The memory a copy costs does not grow with PARAM.SFO: measured in a child process, whose peak
  // is its own.
  Trees t;
  write_file(t.port_slot() / "DATA.BIN", "data");
  write_file(t.port_slot() / "PARAM.SFO", "");
  fs::resize_file(t.port_slot() / "PARAM.SFO", 128u << 20);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  // The child reports over the pipe and leaves through _exit, so the destructor of `t` does not
  // run there and delete the folder the parent still checks. ru_maxrss is a high-water mark, in
  // KiB on Linux, so the difference is the growth caused by the copy.
  if (child == 0) {
    struct rusage before, after;
    ::getrusage(RUSAGE_SELF, &before);
    bool ok = copy_slot(t.loc, Side::port, Side::rpcs3, kUser, kSlot, 1700000000).ok();
    ::getrusage(RUSAGE_SELF, &after);
    long grew_kib = ok ? after.ru_maxrss - before.ru_maxrss : -1;
    ssize_t ignored = ::write(fds[1], &grew_kib, sizeof grew_kib);
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  // Starts at -2 to differ from the child's -1 for a failed copy. The parent has closed its own
  // write end above, so if the child dies without writing, the read returns 0 and the assertion
  // fails instead of blocking.
  long grew_kib = -2;
  ASSERT_EQ(::read(fds[0], &grew_kib, sizeof grew_kib), static_cast<ssize_t>(sizeof grew_kib));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  ASSERT_GE(grew_kib, 0) << "the copy failed";
  // The limit is 32 MiB against a file of 128 MiB, so reading the file whole would exceed it four
  // times over.
  EXPECT_LT(grew_kib, 32 * 1024) << "peak grew by " << grew_kib << " KiB";
  EXPECT_EQ(fs::file_size(t.rpcs3_slot() / "PARAM.SFO"), 128u << 20);
}

TEST(SlotOperations, SafeComponents) {
  // The NUL case needs the explicit length 3; built from the bare literal the string would end at
  // the NUL and become the acceptable "a". 256 bytes is one more than the limit.
  for (std::string bad : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "a:b",
                                                  std::string("a\0b", 3), std::string(256, 'x')})
    EXPECT_FALSE(safe_component(bad)) << bad;
  // Three dots have no special meaning in a path, and 255 bytes is the longest name accepted.
  // Bytes outside ASCII are allowed.
  for (std::string good :
       std::vector<std::string>{"DATA.BIN", "...", std::string(255, 'x'), "\xc3\xa9"})
    EXPECT_TRUE(safe_component(good)) << good;
}

// A slot whose old folder could not be removed (a folder inside it is read-only) is refused
// before anything changes, by a copy, an import and a restore alike; old contents that turn out
// not to be removable after the swap, or that an earlier run left under the .previous name, never
// stop a later write.
TEST(SlotOperations, ASlotWhoseOldFolderCannotBeRemovedIsRefusedFirst) {
  Trees t;
  make_port_slot(t.rpcs3_slot(), {{"D", "new"}}, "new");
  make_port_slot(t.port_slot(), {{"D", "old"}, {"ro/kept.bin", "k"}}, "old");
  auto backup = create_backup(t.loc, Side::port, "", std::nullopt, "manual", 1000);
  // create_backup can succeed without making a backup, so both the result and the optional inside
  // it are checked.
  ASSERT_TRUE(backup && *backup);
  const fs::path ro = t.port_slot() / "ro";
  // The folder can still be listed and entered, but removing kept.bin needs write permission on
  // the folder that holds it, so the slot cannot be fully deleted.
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  const auto before = slot_files(t.port_slot());
  const auto backups_before = names_in(t.loc.backups);
  {
    // Root is not bound by permission bits, so the refusals are tested only while this object is
    // alive and reports that the bits count. The block ends before the checks that follow it.
    test::FilePermissionsApply as_a_user;
    if (!as_a_user.in_force()) GTEST_SKIP() << "permissions do not apply here";
    const std::string expected =
        t.port_slot().string() + " cannot be replaced: " + ro.string() + ": Permission denied";
    auto copied = copy_slot(t.loc, Side::rpcs3, Side::port, kUser, kSlot, 2000);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), expected);
    EXPECT_EQ(copied.code(), Code::file);
    auto restored = restore_backup(t.loc, (*backup)->id, std::nullopt, 2000);
    EXPECT_EQ(restored ? std::string("restored") : restored.error(), expected);
    // Called directly, write_slot makes the same check itself and does not rely on its callers for
    // it.
    auto w = write_slot(t.loc, Side::port, "", kSlot, t.rpcs3_slot(), true);
    EXPECT_EQ(w ? std::string("written") : w.error(), expected);
  }
  EXPECT_EQ(slot_files(t.port_slot()), before);
  EXPECT_EQ(names_in(t.loc.port), std::vector<std::string>{kSlot}) << "no .previous, no .incoming";
  // The check comes before the safety backup, so repeated refused attempts do not fill the backup
  // root.
  EXPECT_EQ(names_in(t.loc.backups), backups_before) << "no safety backup of a refused write";

  // The old contents become unremovable between the check and their removal (here: at the swap).
  fs::permissions(ro, fs::perms::owner_all);
  // Runs when the old slot already lies under its .previous name, after the check has passed, so
  // the path to lock is the one below .previous. It returns 0 and the swap itself goes ahead.
  set_fault_hook([&](std::string_view step, const fs::path&) {
    if (step == "final-rename")
      fs::permissions(t.loc.port / ("." + std::string(kSlot) + ".previous") / "ro",
                      fs::perms::owner_read | fs::perms::owner_exec);
    return 0;
  });
  std::vector<std::string> left;
  {
    test::FilePermissionsApply as_a_user;
    auto w = write_slot(t.loc, Side::port, "", kSlot, t.rpcs3_slot(), true);
    // The new contents are in place by then, so failing to remove the old ones does not make the
    // write fail.
    ASSERT_TRUE(w) << w.error();
    // Must be cleared before the next write: the contents moved aside then have no "ro" folder for
    // the hook to change.
    set_fault_hook(nullptr);
    EXPECT_EQ(test::read_file(t.port_slot() / "D"), "new");
    left = names_in(t.loc.port);
    ASSERT_EQ(left.size(), 2u);
    // The folder being discarded is itself hidden, and discarding puts another dot in front:
    // ".BTUS40417-AUTOSAVE.previous" becomes a name starting with "..BTUS40417-AUTOSAVE.previous"
    // and ending in ".deleting".
    EXPECT_TRUE(left[0].starts_with("..") && left[0].ends_with(".deleting")) << left[0];
    // It was, say, a launcher of the old kind that left it as .previous: a write still succeeds.
    fs::rename(t.loc.port / left[0], t.loc.port / ("." + std::string(kSlot) + ".previous"));
    // The swap needs the .previous name for the slot it moves aside, so the unremovable folder
    // holding that name has to be renamed out of the way first.
    w = write_slot(t.loc, Side::port, "", kSlot, t.rpcs3_slot(), true);
    ASSERT_TRUE(w) << w.error();
    auto again = copy_slot(t.loc, Side::rpcs3, Side::port, kUser, kSlot, 3000);
    ASSERT_TRUE(again) << again.error();
    left = names_in(t.loc.port);
    // Still the slot and one leftover: two more writes have not added further folders.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(left[0].ends_with(".deleting")) << left[0];
  }
  // Once it can be removed, the start-up sweep clears it.
  fs::permissions(t.loc.port / left[0] / "ro", fs::perms::owner_all);
  remove_leftovers(t.loc);
  EXPECT_EQ(names_in(t.loc.port), std::vector<std::string>{kSlot});
}

}  // namespace
}  // namespace tor::saves
