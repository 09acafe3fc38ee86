/*
 * Exercises creating, listing, restoring, deleting and pruning backups on real folders below a
 * temporary directory. A test builds save slots, backs them up with a fixed clock, then damages,
 * interrupts or races an operation and compares what is left on disk. Failures come through the
 * process-wide fault hook, called at named steps: a returned errno makes the step fail, and a
 * thrown exception stands for a killed process. Because the time is an argument, the expected
 * backup ids can be written out as literals.
 */
#include "saves/backups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "common/time.hpp"
#include "saves/operations.hpp"
#include "support/save_slots.hpp"
#include "support/temp_dir.hpp"

namespace tor::saves {
namespace {

using test::make_port_slot;
using test::names_in;
using test::write_file;

// Ids start with this time, so an offset shows up in their seconds: kNow + 8 gives
// 20231114-221328.
constexpr uint64_t kNow = 1700000000;  // 20231114-221320

// The member order matters: loc is built from root.path(), so root has to be declared, and thus
// constructed, first.
struct Trees {
  test::TempDir root;
  Locations loc = test::save_locations_in(root.path());
  // The hook is global and outlives a test that a failed ASSERT leaves early. Clearing it here
  // keeps it from firing in the next test, or from using captured locals that are gone.
  ~Trees() { set_fault_hook(nullptr); }
  // Calling it again with the same name and other data is how the tests make a save change after a
  // backup.
  void slot(const std::string& name, const std::string& data) {
    make_port_slot(loc.port / name, {{"DATA.BIN", data}}, "sub " + name);
  }
  // Keeps the order of list_backups, so comparing the result with a literal list checks the
  // sorting as well as the contents.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& b : list_backups(loc)) out.push_back(b.id);
    return out;
  }
};

TEST(SaveBackups, AFailedCreationLeavesNoPartialFolder) {
  // One failure in the middle of copying the slots, one when the copies are done and the record is
  // to be written.
  for (const char* step : {"copy-file", "backup-json"}) {
    Trees t;
    t.slot("BTUS40417-A", "a");
    t.slot("BTUS40417-B", "b");
    // copy-file passes the source file's path, so its parent folder is the slot: files of
    // BTUS40417-A are let through and the first one of BTUS40417-B fails. The backup-json step
    // fails whatever its path.
    set_fault_hook([step](std::string_view at, const fs::path& p) {
      return at == step && (at != "copy-file" || p.parent_path().filename() == "BTUS40417-B")
                 ? ENOSPC
                 : 0;
    });
    auto b = create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow);
    ASSERT_FALSE(b) << step;
    EXPECT_NE(b.error().find("No space left on device"), std::string::npos) << b.error();
    EXPECT_EQ(names_in(t.loc.backups), std::vector<std::string>{}) << step;
  }
  // A leftover of a crashed creation is ignored by listing and replaced by the next one.
  Trees t;
  t.slot("BTUS40417-A", "a");
  // This leftover has no process id in its name. left_behind counts such a name as abandoned: with
  // the suffix cut off, the only dot remaining is the leading one, so there is no owner to look
  // up.
  write_file(t.loc.backups / ".20231114-221320-port-manual.partial/junk", "x");
  EXPECT_TRUE(list_backups(t.loc).empty());
  ASSERT_TRUE(create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow));
  EXPECT_EQ(names_in(t.loc.backups), std::vector<std::string>{"20231114-221320-port-manual"});
}

// The record lists what the copy holds (counted while copying, not by walking it again): nested
// files with their sizes, the bytes and times of each file kept.
TEST(SaveBackups, TheRecordListsTheCopyAndTheCopyKeepsBytesAndTimes) {
  Trees t;
  // Larger than the 262144-byte buffer of copy_through_buffer, so where the kernel cannot copy,
  // the file takes two rounds: 262144 and then 37856 bytes.
  t.slot("BTUS40417-A", std::string(300000, 'a'));
  write_file(t.loc.port / "BTUS40417-A/sub/deeper/EXTRA.BIN", "extra");
  write_file(t.loc.port / "BTUS40417-A/sub/empty.bin", "");
  t.slot("BTUS40417-B", "b");
  const fs::path data = t.loc.port / "BTUS40417-A/DATA.BIN";
  // Whole seconds, 400 days back, plus a known fraction. A copy that was merely stamped with the
  // current time, or that kept only the seconds, would not compare equal below.
  const auto old = std::chrono::time_point_cast<std::chrono::seconds>(fs::last_write_time(data)) -
                   std::chrono::hours(24 * 400) + std::chrono::nanoseconds(123456789);
  fs::last_write_time(data, old);
  auto b = create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow);
  // Two layers are tested: the Result may hold an error, and a successful one may still hold no
  // backup. The message asks for error() only in the first case.
  ASSERT_TRUE(b && *b) << (b ? "none" : b.error());
  const fs::path copy = t.loc.backups / (*b)->id / "savedata";
  EXPECT_EQ(*(*b)->files, backup_contents(copy));
  EXPECT_EQ((*b)->files->at("BTUS40417-A/DATA.BIN"), 300000u);
  EXPECT_EQ((*b)->files->at("BTUS40417-A/sub/deeper/EXTRA.BIN"), 5u);
  // An empty file adds 0 to its entry, and that addition is what creates the key, so the file is
  // listed although no byte was written.
  EXPECT_EQ((*b)->files->count("BTUS40417-A/sub/empty.bin"), 1u);
  EXPECT_EQ(test::read_file(copy / "BTUS40417-A/DATA.BIN"), std::string(300000, 'a'));
  EXPECT_EQ(fs::last_write_time(copy / "BTUS40417-A/DATA.BIN"), old);
}

TEST(SaveBackups, IdsFromOutsideTouchNothing) {
  Trees t;
  t.slot("BTUS40417-A", "a");
  // A folder beside the backup root that looks like a backup: no id may reach it.
  write_file(t.loc.backups.parent_path() / "outside/backup.json", "{}");
  // The snapshot is taken from the temporary root, not just the backup folder, so a change to the
  // outside folder or to the saves would show too.
  auto before = test::slot_files(t.root.path());
  // The 129 letters are one over the length limit. The last id is well formed but no backup has
  // been made yet, and it must get the same answer as the malformed ones.
  for (std::string id :
       std::vector<std::string>{"../outside", "..", "a/b", "", ".hidden", "x\\y",
                                std::string(129, 'a'), "20231114-221320-port-manual"}) {
    // Dumping the id as JSON adds the quotes and escapes it as the message does: x\y appears with
    // its backslash doubled.
    std::string expected = "no backup " + json(id).dump();
    EXPECT_EQ(restore_backup(t.loc, id, std::nullopt, kNow).error(), expected);
    EXPECT_EQ(delete_backup(t.loc, id).error(), expected);
  }
  EXPECT_EQ(test::slot_files(t.root.path()), before);

  // A tampered record naming a slot outside the tree is refused before anything is written.
  auto b = create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow);
  fs::path record = t.loc.backups / (*b)->id / "backup.json";
  json j = json::parse(test::read_file(record));
  // The valid slot comes first, so the refusal has to come from checking the whole list before the
  // first slot is written.
  j["slots"] = {"BTUS40417-A", "../../../outside"};
  write_file(record, j.dump());
  before = test::slot_files(t.root.path());
  EXPECT_EQ(restore_backup(t.loc, (*b)->id, std::nullopt, kNow + 1).error(),
            "\"../../../outside\": not a Torvane 2 save");
  EXPECT_EQ(test::slot_files(t.root.path()), before);
  // The folder and its backup.json still exist, so the id is found and the error is the parser's,
  // not "no backup".
  write_file(record, "{\"id\": ");
  EXPECT_NE(restore_backup(t.loc, (*b)->id, std::nullopt, kNow).error().find("parse error"),
            std::string::npos);
}

// A backup that lost files is refused, whether its record lists its files (new records) or only
// their total size (records from before): restoring it would replace whole slots with the rest.
TEST(SaveBackups, RestoreRefusesCopiesThatDoNotMatchTheRecord) {
  // Builds the message for a record with only a total. The sum is unsigned, and adding a negative
  // change wraps round to the right value: 100 bytes with a change of -4 gives 96.
  auto total = [](int64_t change) {
    return [change](uint64_t bytes) {
      return std::to_string(bytes + change) + " bytes instead of " + std::to_string(bytes);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& copies)> damage;
    std::string why;                                     // with the record's file list
    std::function<std::string(uint64_t bytes)> old_why;  // with a total only; "" restores
  } cases[] = {
      {"a file missing", [](const fs::path& c) { fs::remove(c / "BTUS40417-A/DATA.BIN"); },
       "BTUS40417-A/DATA.BIN is missing", total(-2)},
      {"a slot missing", [](const fs::path& c) { fs::remove_all(c / "BTUS40417-B"); },
       "BTUS40417-B is missing", [](uint64_t) { return "BTUS40417-B is missing"; }},
      {"a file cut short", [](const fs::path& c) { write_file(c / "BTUS40417-A/EXTRA.BIN", "e"); },
       "BTUS40417-A/EXTRA.BIN holds 1 bytes instead of 5", total(-4)},
      {"an empty file added", [](const fs::path& c) { write_file(c / "BTUS40417-A/NEW.BIN", ""); },
       "BTUS40417-A/NEW.BIN is not in its record", [](uint64_t) { return ""; }},
  };
  // The changes follow from the contents: removing DATA.BIN ("a1") loses 2 bytes, and cutting
  // EXTRA.BIN from "extra" to "e" loses 4. An added empty file leaves the total as it was, so a
  // record without a list cannot tell and the restore goes ahead.
  for (bool old_record : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (old_record ? ", record without a file list" : ""));
      Trees t;
      make_port_slot(t.loc.port / "BTUS40417-A", {{"DATA.BIN", "a1"}, {"EXTRA.BIN", "extra"}}, "A");
      t.slot("BTUS40417-B", "b1");
      auto b = create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow);
      ASSERT_TRUE(b && *b);
      const std::string id = (*b)->id;
      fs::path dir = t.loc.backups / id;
      if (old_record) {
        json j = json::parse(test::read_file(dir / "backup.json"));
        j.erase("files");
        write_file(dir / "backup.json", j.dump());
      }
      c.damage(dir / "savedata");
      // The live save now differs from the copy, so a restore that wrote anything before refusing
      // would change the snapshot taken next.
      t.slot("BTUS40417-A", "a2");
      auto before = test::slot_files(t.root.path());
      // Only BTUS40417-A is asked for, yet the case that removes BTUS40417-B must be refused too:
      // the check covers the whole backup, not just the slot to restore.
      auto r = restore_backup(t.loc, id, "BTUS40417-A", kNow + 2);
      std::string why = old_record ? c.old_why((*b)->bytes) : c.why;
      if (why.empty()) {
        EXPECT_TRUE(r) << r.error();
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "backup " + id + " is damaged (" + why + "): nothing was restored");
      EXPECT_EQ(test::slot_files(t.root.path()), before) << "nothing backed up, nothing written";
    }
  }
  // Whole copies restore with either record.
  for (bool old_record : {false, true}) {
    Trees t;
    t.slot("BTUS40417-A", "a1");
    auto b = create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow);
    fs::path record = t.loc.backups / (*b)->id / "backup.json";
    if (old_record) {
      json j = json::parse(test::read_file(record));
      j.erase("files");
      write_file(record, j.dump());
    }
    t.slot("BTUS40417-A", "a2");
    auto r = restore_backup(t.loc, (*b)->id, std::nullopt, kNow + 1);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_file(t.loc.port / "BTUS40417-A/DATA.BIN"), "a1");
  }
}

// An interruption at any point of a delete (kill -9: here the fault hook stops it after n files)
// leaves the backup or the slot whole, or not listed at all; the start-up sweep clears the rest.
TEST(SaveBackups, AnInterruptedDeleteLeavesAllOrNothingListed) {
  struct Killed {};
  auto stop_after = [](int n) {
    // fault_at copies the hook for each call, so a counter stored in the lambda itself would be
    // incremented in a copy and lost. The shared pointer gives the copies one counter.
    auto count = std::make_shared<int>(0);
    set_fault_hook([count, n](std::string_view step, const fs::path&) -> int {
      // Throws on file n + 1: with n = 0 at the first file, when the folder has been renamed but
      // nothing in it removed.
      if (step == "delete-file" && ++*count > n) throw Killed{};
      return 0;
    });
  };
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE("stopped after " + std::to_string(n) + " files");
    Trees t;
    make_port_slot(t.loc.port / "BTUS40417-A", {{"DATA.BIN", "a"}, {"MORE.BIN", "m"}}, "A");
    t.slot("BTUS40417-B", "b");
    auto b = create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow);
    ASSERT_TRUE(b && *b);
    const std::string id = (*b)->id;

    stop_after(n);
    EXPECT_THROW((void)delete_backup(t.loc, id), Killed);
    // The counter runs on from the delete above, so this one stops at its first file whatever n
    // is. By then its before-delete backup is complete and the slot has been renamed out of sight.
    EXPECT_THROW((void)delete_slot(t.loc, Side::port, "", "BTUS40417-A", kNow + 1), Killed);
    set_fault_hook(nullptr);
    std::vector<std::string> unreadable;
    auto listed = list_backups(t.loc, unreadable);
    ASSERT_EQ(listed.size(), 1u) << "only the backup taken before the slot's delete";
    EXPECT_EQ(listed[0].reason, "before-delete");
    EXPECT_TRUE(unreadable.empty());
    EXPECT_EQ(restore_backup(t.loc, id, std::nullopt, kNow + 2).error(),
              "no backup " + json(id).dump());
    EXPECT_EQ(slot_names(t.loc, Side::port, ""), std::vector<std::string>{"BTUS40417-B"});

    // Both interrupted deletes left a hidden folder ending in .deleting, one in the backup root
    // and one in the port's tree, and the sweep looks in both.
    remove_leftovers(t.loc);
    EXPECT_EQ(names_in(t.loc.backups), std::vector<std::string>{listed[0].id});
    EXPECT_EQ(names_in(t.loc.port), std::vector<std::string>{"BTUS40417-B"});
  }

  // Pruning before a game start deletes the same way.
  Trees t;
  for (int i = 0; i < 3; ++i) {
    // The contents have to differ each time, since unchanged saves get no automatic backup.
    t.slot("BTUS40417-A", "v" + std::to_string(i));
    ASSERT_TRUE(backup_before_play(t.loc, 10, kNow + i));
  }
  t.slot("BTUS40417-A", "v3");
  stop_after(1);
  // The new backup is complete before pruning starts, so 23 is listed although the call never
  // returns.
  EXPECT_THROW((void)backup_before_play(t.loc, 2, kNow + 3), Killed);
  set_fault_hook(nullptr);
  // The oldest beyond the two kept: 21 was moved aside when the stop came, 20 not reached.
  EXPECT_EQ(t.ids(),
            (std::vector<std::string>{"20231114-221323-port-auto", "20231114-221322-port-auto",
                                      "20231114-221320-port-auto"}));
}

TEST(SaveBackups, ListIsNewestFirst) {
  Trees t;
  t.slot("BTUS40417-A", "a");
  // Neither ascending nor descending, and with one second used twice: the later of the two gets
  // the suffix -2 and counts as the newer.
  for (uint64_t at : {kNow + 10, kNow, kNow + 10, kNow + 20})
    ASSERT_TRUE(create_backup(t.loc, Side::port, "", std::nullopt, "manual", at));
  EXPECT_EQ(t.ids(), (std::vector<std::string>{
                         "20231114-221340-port-manual", "20231114-221330-port-manual-2",
                         "20231114-221330-port-manual", "20231114-221320-port-manual"}));
}

TEST(SaveBackups, BeforePlayOnlyWhenChangedAndPrunesOldAutomaticOnes) {
  Trees t;
  EXPECT_FALSE(*backup_before_play(t.loc, 3, kNow)) << "no saves: nothing";
  t.slot("BTUS40417-A", "v0");
  EXPECT_FALSE(*backup_before_play(t.loc, 0, kNow)) << "keep 0 turns it off";
  // Neither call may even create the backup root.
  EXPECT_FALSE(fs::exists(t.loc.backups));

  ASSERT_TRUE(create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow));
  for (int i = 1; i <= 5; ++i) {
    t.slot("BTUS40417-A", "v" + std::to_string(i));
    auto b = backup_before_play(t.loc, 10, kNow + i);
    ASSERT_TRUE(b && *b);
  }
  EXPECT_FALSE(*backup_before_play(t.loc, 10, kNow + 6)) << "unchanged since the last one";
  EXPECT_FALSE(*backup_before_play(t.loc, 0, kNow + 7));
  // The manual backup and the five automatic ones.
  EXPECT_EQ(list_backups(t.loc).size(), 6u) << "keep 0 prunes nothing";

  t.slot("BTUS40417-A", "v6");
  // The new backup counts towards the three: 28, 25 and 24 stay, 23, 22 and 21 go. The manual one
  // is older than all of them but is neither counted nor pruned.
  auto b = backup_before_play(t.loc, 3, kNow + 8);
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->reason, "auto");
  EXPECT_EQ(t.ids(),
            (std::vector<std::string>{"20231114-221328-port-auto", "20231114-221325-port-auto",
                                      "20231114-221324-port-auto", "20231114-221320-port-manual"}));
}

// Two launchers on one home backing up in the same second both succeed, with distinct ids: the
// final name is claimed by the rename, across processes. First the exact race (another process
// takes the name while this one writes its record), then several processes at once.
TEST(SaveBackups, TwoProcessesBackingUpInTheSameSecondGetDistinctIds) {
  Trees t;
  t.slot("BTUS40417-A", "a");
  // -1 means that no child has run yet. waitpid overwrites it, which keeps the hook from forking
  // again if the step is reached a second time.
  int child_status = -1;
  set_fault_hook([&](std::string_view step, const fs::path&) {
    if (step != "backup-json" || child_status != -1) return 0;
    // Forking inside the hook works because fault_at releases its mutex before calling it;
    // otherwise the child would block for good in set_fault_hook.
    pid_t pid = ::fork();
    if (pid == 0) {
      // Changes only the child's memory. Left in place, the hook would fork again from the child's
      // own backup, where child_status is still -1.
      set_fault_hook(nullptr);
      // The child leaves through _exit, so the destructor of Trees does not run there and delete
      // the folders the parent is still using.
      auto b = create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow);
      ::_exit(b && *b && (*b)->id == "20231114-221320-port-manual" ? 0 : 1);
    }
    ::waitpid(pid, &child_status, 0);
    return 0;
  });
  auto mine = create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow);
  set_fault_hook(nullptr);
  ASSERT_TRUE(mine && *mine) << (mine ? "nothing" : mine.error());
  EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) << child_status;
  EXPECT_EQ((*mine)->id, "20231114-221320-port-manual-2");
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"20231114-221320-port-manual-2",
                                               "20231114-221320-port-manual"}))
      << "each record names its own folder";
  // The ids are collected once, before the loop, so safety backups taken by these restores do not
  // join it.
  for (const auto& id : t.ids()) EXPECT_TRUE(restore_backup(t.loc, id, std::nullopt, kNow + 1));

  // Four processes, five backups each, all in the same second.
  Trees many;
  many.slot("BTUS40417-A", "a");
  std::vector<pid_t> pids;
  for (int p = 0; p < 4; ++p) {
    pid_t pid = ::fork();
    // An expectation that failed in a child would not reach the parent's test result, so the exit
    // status carries the outcome.
    if (pid == 0) {
      for (int i = 0; i < 5; ++i)
        if (!create_backup(many.loc, Side::port, "", std::nullopt, "manual", kNow)) ::_exit(1);
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a backup failed";
  }
  auto ids = many.ids();
  EXPECT_EQ(ids.size(), 20u);
  // A set drops duplicates, so 20 here as well means that the 4 × 5 ids are distinct.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 20u);
  EXPECT_EQ(names_in(many.loc.backups).size(), 20u) << "no partial folder left";
}

}  // namespace
}  // namespace tor::saves
