#include "saves/sync.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "platform/files.hpp"
#include "saves/operations.hpp"
#include "support/save_slots.hpp"
#include "support/temp_dir.hpp"

namespace tor::saves {
namespace {

using test::make_port_slot;
using test::slot_files;

constexpr const char* kSlot = "BTUS40417-SLOT1";
constexpr uint64_t kNow = 1800000000;

// Two Macs (two homes) and the one folder both sync through.
struct Mac {
  test::TempDir root;
  Locations loc = test::save_locations_in(root.path());
  SyncPlace place;
  Mac(const fs::path& folder, std::string machine) {
    place.dir = folder;
    place.base_file = root.path() / "data" / "sync.json";
    place.machine = std::move(machine);
  }
  void save(const std::string& data, const std::string& subtitle = "Chapter 1") {
    make_port_slot(loc.port / kSlot, {{"DATA.BIN", data}}, subtitle);
  }
  std::string data() const { return slot_files(loc.port / kSlot).at("DATA.BIN"); }
  SyncOutcome sync(uint64_t now = kNow) {
    auto r = sync_now(loc, place, now);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : SyncOutcome{};
  }
  SyncSlot slot() const {
    for (auto& s : sync_status(loc, place).slots)
      if (s.name == kSlot) return s;
    return {};
  }
};

struct Shared {
  test::TempDir folder;
  Mac a{folder.path(), "Mac A"};
  Mac b{folder.path(), "Mac B"};
  fs::path remote() const { return folder.path() / kSyncFolder / kSlot; }
  ~Shared() { set_sync_fault_hook(nullptr); }
};

using Names = std::vector<std::string>;

TEST(SavesSync, ASlotTravelsBothWaysAndEachPullThatReplacesBacksUpFirst) {
  Shared s;
  s.a.save("first");
  auto pushed = s.a.sync();
  EXPECT_EQ(pushed.pushed, Names{kSlot});
  EXPECT_EQ(pushed.backup, std::nullopt);

  // The folder holds the slot and its record beside it.
  auto rec = platform::read_file(s.folder.path() / kSyncFolder / (std::string(kSlot) + ".json"));
  ASSERT_TRUE(rec);
  auto record = sync_record_from_json(json::parse(*rec));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->machine, "Mac A");
  EXPECT_EQ(record->hash, hex16(slot_hash(s.a.loc.port / kSlot)));

  auto pulled = s.b.sync();
  EXPECT_EQ(pulled.pulled, Names{kSlot});
  EXPECT_EQ(pulled.backup, std::nullopt) << "nothing was replaced";
  EXPECT_EQ(slot_files(s.b.loc.port / kSlot), slot_files(s.a.loc.port / kSlot));
  EXPECT_EQ(s.b.slot().state, SyncState::same);

  // A change on B travels back; A's old save goes into a "sync" backup first.
  s.b.save("second", "Chapter 2");
  EXPECT_EQ(s.b.sync().pushed, Names{kSlot});
  auto back = s.a.sync(kNow + 60);
  EXPECT_EQ(back.pulled, Names{kSlot});
  ASSERT_TRUE(back.backup);
  EXPECT_EQ(s.a.data(), "second");
  auto backups = list_backups(s.a.loc);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].reason, "sync");
  EXPECT_EQ(backups[0].id, *back.backup);
  ASSERT_TRUE(restore_backup(s.a.loc, *back.backup, std::nullopt, kNow + 120));
  EXPECT_EQ(s.a.data(), "first");

  // Nothing changed anywhere: nothing moves.
  auto quiet = s.b.sync(kNow + 180);
  EXPECT_TRUE(quiet.pulled.empty() && quiet.pushed.empty() && quiet.conflicts.empty());
}

TEST(SavesSync, TwoChangesAreAConflictThatOverwritesNeitherUntilThePlayerPicks) {
  for (bool keep_local : {true, false}) {
    Shared s;
    s.a.save("base");
    s.a.sync();
    s.b.sync();
    s.a.save("from A", "A's chapter");
    s.b.save("from B", "B's chapter");
    s.a.sync();  // A's change reaches the folder first

    auto out = s.b.sync();
    EXPECT_EQ(out.conflicts, Names{kSlot});
    EXPECT_TRUE(out.pulled.empty() && out.pushed.empty());
    EXPECT_EQ(s.b.data(), "from B");
    EXPECT_EQ(slot_files(s.remote()).at("DATA.BIN"), "from A");

    auto st = sync_status(s.b.loc, s.b.place);
    EXPECT_EQ(st.state, "attention");
    auto slot = s.b.slot();
    ASSERT_EQ(slot.state, SyncState::conflict);
    ASSERT_TRUE(slot.local_version && slot.remote_version);
    EXPECT_EQ(slot.local_version->subtitle, "B's chapter");
    EXPECT_EQ(slot.local_version->machine, "Mac B");
    EXPECT_EQ(slot.remote_version->subtitle, "A's chapter");
    EXPECT_EQ(slot.remote_version->machine, "Mac A");

    auto r = sync_resolve(s.b.loc, s.b.place, kSlot, keep_local, kNow + 10);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->backup);
    EXPECT_EQ(r->slots, Names{kSlot});
    auto backups = list_backups(s.b.loc);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].reason, "sync");
    // The side that lost is in the backup, restorable into this Mac's saves.
    const std::string lost = keep_local ? "from A" : "from B";
    const std::string kept = keep_local ? "from B" : "from A";
    EXPECT_EQ(slot_files(s.b.loc.backups / *r->backup / "savedata" / kSlot).at("DATA.BIN"), lost);
    EXPECT_EQ(s.b.data(), kept);
    EXPECT_EQ(slot_files(s.remote()).at("DATA.BIN"), kept);
    EXPECT_EQ(s.b.slot().state, SyncState::same);
    // A takes the settled version on its next sync (its own change was the folder's).
    s.a.sync(kNow + 20);
    EXPECT_EQ(s.a.data(), kept);
  }
}

// A sync service delivers files in any order: a folder that does not match its record, a record
// without its folder, a folder without a record, a link: each waits, and nothing is written over
// it or through it.
TEST(SavesSync, WhatIsStillArrivingWaitsAndIsNeverWrittenOverOrFollowed) {
  Shared s;
  s.a.save("complete");
  s.a.sync();
  const fs::path root = s.folder.path() / kSyncFolder;

  // Half-copied: one file still missing.
  fs::remove(s.remote() / "DATA.BIN");
  s.b.save("mine");
  auto out = s.b.sync();
  EXPECT_EQ(out.waiting, Names{kSlot});
  EXPECT_EQ(s.b.data(), "mine");
  EXPECT_FALSE(fs::exists(s.remote() / "DATA.BIN")) << "pushed over a slot still arriving";
  EXPECT_EQ(s.b.slot().state, SyncState::waiting);
  EXPECT_EQ(sync_status(s.b.loc, s.b.place).state, "attention");

  // A folder without a record, and a slot that is a link to a folder outside.
  test::TempDir outside;
  test::write_file(outside.path() / "precious.txt", "keep");
  const std::string other = "BTUS40417-OTHER";
  const std::string linked = "BTUS40417-LINKED";
  make_port_slot(root / other, {{"DATA.BIN", "no record"}}, "x");
  fs::create_directory_symlink(outside.path(), root / linked);
  make_port_slot(s.b.loc.port / other, {{"DATA.BIN", "b's other"}}, "x");
  make_port_slot(s.b.loc.port / linked, {{"DATA.BIN", "b's linked"}}, "x");
  // A name that is no slot is not ours to look at.
  test::write_file(root / "notes.txt", "hello");
  out = s.b.sync();
  EXPECT_EQ(out.waiting, (Names{linked, other, kSlot}));
  EXPECT_EQ(slot_files(root / other).at("DATA.BIN"), "no record");
  EXPECT_EQ(test::names_in(outside.path()), Names{"precious.txt"});
  EXPECT_TRUE(fs::is_symlink(root / linked));

  // Once the service delivered the rest, the slot is a plain change to pull... or a conflict
  // here, since B changed it too: the decision is the hashes', never a time's.
  make_port_slot(s.remote(), {{"DATA.BIN", "complete"}}, "Chapter 1");
  EXPECT_EQ(s.b.slot().state, SyncState::conflict);
}

TEST(SavesSync, AMissingOrUnchosenFolderIsAStateAndARefusalWithItsCode) {
  test::TempDir gone;
  Mac m(gone.path() / "not-there", "Mac");
  m.save("x");
  EXPECT_EQ(sync_status(m.loc, m.place).state, "missing");
  auto r = sync_now(m.loc, m.place, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.code(), Code::sync_missing);
  EXPECT_NE(r.error().find("not-there"), std::string::npos) << r.error();
  m.place.dir.clear();
  EXPECT_EQ(sync_status(m.loc, m.place).state, "off");
  EXPECT_EQ(sync_now(m.loc, m.place, kNow).code(), Code::sync_missing);
  EXPECT_EQ(m.data(), "x");
}

// A push stopped at any step (the process killed) leaves the folder with the old slot or the new
// one whole; the next sync finishes it and the other Mac gets the new one.
TEST(SavesSync, APushStoppedAtAnyStepLeavesTheOldOrTheNewSlotWhole) {
  for (const char* step : {"push-copy", "push-swap", "push-record"}) {
    Shared s;
    s.a.save("old");
    s.a.sync();
    s.b.sync();
    const std::string old_hash = hex16(slot_hash(s.remote()));
    s.a.save("new");
    const std::string new_hash = hex16(slot_hash(s.a.loc.port / kSlot));
    set_sync_fault_hook([step](std::string_view at, const fs::path&) {
      if (at == step) throw std::runtime_error("stopped");
    });
    EXPECT_THROW((void)sync_now(s.a.loc, s.a.place, kNow), std::runtime_error) << step;
    set_sync_fault_hook(nullptr);
    const std::string found = hex16(slot_hash(s.remote()));
    EXPECT_TRUE(found == old_hash || found == new_hash) << step;
    // The other Mac never takes a folder that does not match its record.
    auto seen = s.b.slot();
    EXPECT_TRUE(seen.state == SyncState::same || seen.state == SyncState::waiting) << step;
    EXPECT_EQ(s.b.data(), "old") << step;

    EXPECT_EQ(s.a.slot().state, found == new_hash ? SyncState::same : SyncState::push) << step;
    s.a.sync(kNow + 1);
    EXPECT_EQ(hex16(slot_hash(s.remote())), new_hash) << step;
    s.b.sync(kNow + 2);
    EXPECT_EQ(s.b.data(), "new") << step;
    // No work folder of the stopped push is left behind.
    for (const auto& n : test::names_in(s.folder.path() / kSyncFolder))
      EXPECT_FALSE(n.starts_with(".")) << step << ": " << n;
  }
}

// Two Macs push the same slot at the same moment: the second swap finds a version it never saw
// and is undone, so neither change is replaced unseen; that Mac has the conflict to settle.
TEST(SavesSync, APushThatMeetsAnotherMacsPushIsUndoneAndIsAConflict) {
  Shared s;
  s.a.save("base");
  s.a.sync();
  s.b.sync();
  s.a.save("from A");
  s.b.save("from B");
  bool once = false;
  set_sync_fault_hook([&](std::string_view at, const fs::path&) {
    if (at != "push-swap" || once) return;
    once = true;
    EXPECT_EQ(s.b.sync().pushed, Names{kSlot});  // B's push lands between A's copy and A's swap
  });
  auto out = s.a.sync(kNow + 1);
  set_sync_fault_hook(nullptr);
  EXPECT_EQ(out.conflicts, Names{kSlot});
  EXPECT_TRUE(out.pushed.empty());
  EXPECT_EQ(slot_files(s.remote()).at("DATA.BIN"), "from B");
  EXPECT_EQ(s.a.data(), "from A");
  EXPECT_EQ(s.a.slot().state, SyncState::conflict);
  EXPECT_EQ(s.b.slot().state, SyncState::same);
  for (const auto& n : test::names_in(s.folder.path() / kSyncFolder))
    EXPECT_FALSE(n.starts_with(".")) << n;
}

TEST(SavesSync, ARecordMustNameAValidHash) {
  for (const char* bad : {R"({"hash":"xyz","modified":1,"machine":"m","written":1})",
                          R"({"hash":"0123456789ABCDEF","modified":1,"machine":"m","written":1})",
                          R"({"hash":"0123456789abcdef","modified":-1,"machine":"m","written":1})",
                          R"({"hash":"0123456789abcdef","machine":"m","written":1})", R"([1])"})
    EXPECT_FALSE(sync_record_from_json(json::parse(bad))) << bad;
  EXPECT_TRUE(sync_record_from_json(
      json::parse(R"({"hash":"0123456789abcdef","modified":1,"machine":"m","written":2})")));
}

}  // namespace
}  // namespace tor::saves
