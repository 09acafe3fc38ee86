#include "saves/slots.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <functional>

#include "common/time.hpp"
#include "platform/files.hpp"
#include "saves/archives.hpp"
#include "saves/backups.hpp"
#include "support/file_permissions.hpp"
#include "support/save_slots.hpp"
#include "support/temp_dir.hpp"

namespace tor::saves {
namespace {

using test::make_port_slot;
using test::write_file;

// The title id has 9 bytes, so alone it falls short of the minimum of 10; with 55 more it reaches
// the limit of 64 exactly, and with 56 it is over.
TEST(SaveSlots, SlotNameRule) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"BTUS40417", false},
      {"BTUS40417-A", true},
      {"BTUS40417_A-b9", true},
      {"BTUS40417" + std::string(55, 'x'), true},   // 64 bytes
      {"BTUS40417" + std::string(56, 'x'), false},  // 65 bytes
      {"BTUS40417 A", false},
      {"BTUS40418-A", false},
      {"BTUS40417-../x", false},
      {"BTUS40417-A.B", false},
      {".BTUS40417-A.incoming", false},
      {"BTUS40417-\xc3\xa9t\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_slot_name(c.name), c.ok) << c.name;
    // check_slot must agree with is_slot_name on every case, since callers may use either one.
    EXPECT_EQ(check_slot(c.name).ok(), c.ok) << c.name;
  }
  EXPECT_EQ(check_slot("BTUS40417 A").error(), "\"BTUS40417 A\": not a Torvane 2 save");
}

TEST(SaveSlots, LocationsFollowTheSettings) {
  platform::Host host;
  host.env["HOME"] = "/Users/p";
  settings::Settings s;
  // The spaces around the path must be gone from the result.
  s.playDir = "  /Games/play  ";
  auto loc = save_locations(host, s);
  EXPECT_EQ(loc.port, "/Games/play/dev_hdd0/home/00000001/savedata");
  EXPECT_EQ(loc.rpcs3_drive, "/Users/p/Library/Application Support/rpcs3/dev_hdd0");
  EXPECT_EQ(loc.backups, "/Users/p/Library/Application Support/torvane-recomp-2/save-backups");
  // The variable takes precedence over playDir, which is still set here, and stands for the
  // dev_hdd0 folder itself: only home/00000001/savedata is appended.
  s.extraEnv = "# mine\nPS3_HDD0_ROOT=/Volumes/X/hdd0\n";
  EXPECT_EQ(save_locations(host, s).port, "/Volumes/X/hdd0/home/00000001/savedata");
  s.playDir = "";
  s.extraEnv = "";
  EXPECT_EQ(save_locations(host, s).port,
            "/Users/p/Library/Application Support/torvane-recomp-2/dev_hdd0/home/00000001/"
            "savedata");

  // The port side ignores the user, so even a path-like one neither fails nor alters the folder.
  EXPECT_EQ(*loc.savedata(Side::port, "../../etc"), loc.port);
  EXPECT_EQ(*loc.savedata(Side::rpcs3, "00000002"),
            "/Users/p/Library/Application Support/rpcs3/dev_hdd0/home/00000002/savedata");
  EXPECT_EQ(loc.savedata(Side::rpcs3, "1234567").error(), "\"1234567\": not an RPCS3 user folder");
  // This name has 8 characters, so the length alone would let it pass; the digit check has to
  // refuse it.
  EXPECT_EQ(loc.savedata(Side::rpcs3, "../00001").error(),
            "\"../00001\": not an RPCS3 user folder");
}

TEST(SaveSlots, IconsOnlyBelowTwoMebibytes) {
  test::TempDir root;
  auto loc = test::save_locations_in(root.path());
  write_file(loc.port / "BTUS40417-S/ICON0.PNG", "\x89PNG small");
  // 3u << 20 is 3 MiB, above the limit. The slot must still be listed, only without an icon.
  write_file(loc.port / "BTUS40417-T/ICON0.PNG", std::string(3u << 20, 'p'));
  auto slots = list_slots(loc, Side::port, "", true);
  ASSERT_EQ(slots.size(), 2u);
  // The listing gives the icon's address with a version; the address gives the bytes.
  ASSERT_TRUE(slots[0].icon);
  const std::string address = "/files/saves-icon/port/-/BTUS40417-S";
  EXPECT_TRUE(slots[0].icon->starts_with(address + "?v=")) << *slots[0].icon;
  // 3 characters for "?v=" and 16 for the version.
  EXPECT_EQ(slots[0].icon->size(), address.size() + 3 + 16);
  EXPECT_FALSE(slots[1].icon);
  EXPECT_FALSE(list_slots(loc, Side::port, "", false)[0].icon);
  auto icon = icon_at(loc, address);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->bytes, "\x89PNG small");
  EXPECT_EQ(icon->etag, "\"" + hex16(fnv1a64("\x89PNG small")) + "\"");
  // A changed icon gets another version.
  write_file(loc.port / "BTUS40417-S/ICON0.PNG", "\x89PNG other bytes");
  // The new content is 16 bytes instead of 10, so the version differs by size even if the file
  // times are equal.
  EXPECT_NE(list_slots(loc, Side::port, "", true)[0].icon, slots[0].icon);

  // RPCS3 slots carry their user; an address that names nothing or leaves its place is nothing.
  write_file(loc.rpcs3_savedata("00000002") / "BTUS40417-R/ICON0.PNG", "\x89PNG r");
  auto r = list_slots(loc, Side::rpcs3, "00000002", true);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].icon->starts_with("/files/saves-icon/rpcs3/00000002/BTUS40417-R?v="));
  EXPECT_EQ(icon_at(loc, "/files/saves-icon/rpcs3/00000002/BTUS40417-R")->bytes, "\x89PNG r");
  // In order: an oversized icon, a missing slot, a user given for the port, users that are not 8
  // digits, extra path parts, an unknown side, a version left on the address, a wrong prefix and
  // an empty address.
  for (const char* bad :
       {"/files/saves-icon/port/-/BTUS40417-T", "/files/saves-icon/port/-/BTUS40417-X",
        "/files/saves-icon/port/00000002/BTUS40417-S", "/files/saves-icon/rpcs3/-/BTUS40417-R",
        "/files/saves-icon/rpcs3/2/BTUS40417-R", "/files/saves-icon/port/-/../BTUS40417-S",
        "/files/saves-icon/port/-/BTUS40417-S/ICON0.PNG", "/files/saves-icon/other/-/BTUS40417-S",
        "/files/saves-icon/port/-/BTUS40417-S?v=1", "/files/other/port/-/BTUS40417-S", ""})
    EXPECT_FALSE(icon_at(loc, bad)) << bad;
}

TEST(SaveSlots, FingerprintsFollowRewritesOfTheSameSize) {
  // Fingerprints are kept between listings by the files' size and times; a file rewritten with
  // as many bytes at once after a listing still changes its slot's fingerprint.
  test::TempDir root;
  auto loc = test::save_locations_in(root.path());
  write_file(loc.port / "BTUS40417-S/DATA.BIN", "first");
  const std::string before = list_slots(loc, Side::port, "", false)[0].hash;
  EXPECT_EQ(list_slots(loc, Side::port, "", false)[0].hash, before);
  // Both texts have 5 bytes, so the size cannot reveal this change.
  write_file(loc.port / "BTUS40417-S/DATA.BIN", "other");
  EXPECT_NE(list_slots(loc, Side::port, "", false)[0].hash, before);
  // Restoring the content restores the hash although the file was written again: times may decide
  // whether to reread, but never enter the value.
  write_file(loc.port / "BTUS40417-S/DATA.BIN", "first");
  EXPECT_EQ(list_slots(loc, Side::port, "", false)[0].hash, before);
}

TEST(SaveSlots, HashFollowsTheGameFilesOnly) {
  test::TempDir root;
  fs::path a = root / "BTUS40417-A", b = root / "BTUS40417-B";
  make_port_slot(a, {{"DATA.BIN", "same"}, {"sub/x", "1"}}, "one", {"DATA.BIN"});
  make_port_slot(b, {{"DATA.BIN", "same"}, {"sub/x", "1"}}, "another title");
  EXPECT_EQ(slot_hash(a), slot_hash(b)) << "PARAM.SFO and PARAM.PFD do not count";
  uint64_t before = slot_hash(a);
  write_file(a / ".DS_Store", "finder");
  EXPECT_EQ(slot_hash(a), before);
  fs::rename(a / "DATA.BIN", a / "DATA2.BIN");
  EXPECT_NE(slot_hash(a), before) << "a renamed file changes the hash";
  // The old name is put back so that the next check depends on the content of sub/x alone.
  fs::rename(a / "DATA2.BIN", a / "DATA.BIN");
  write_file(a / "sub/x", "2");
  EXPECT_NE(slot_hash(a), before);

  // The fingerprint is a stored format (backup digests): pin its value.
  test::TempDir one;
  write_file(one / "BTUS40417-C/F", "a");
  uint64_t c = fnv1a64("a"), n = fnv1a64("F");
  // The fold starts at 0, and rotating 0 gives 0, so a single file leaves just its content hash
  // XOR its name hash.
  EXPECT_EQ(slot_hash(one / "BTUS40417-C"), c ^ n);
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  auto loc = test::save_locations_in(one.path());
  loc.port = one.path();
  uint64_t h = slot_hash(one / "BTUS40417-C");
  EXPECT_EQ(side_digest(loc, Side::port, "", {"BTUS40417-C"}), hex16(h ^ fnv1a64("BTUS40417-C")));
  // With an invalid user the slot contributes 0 and only its name hash remains.
  EXPECT_EQ(side_digest(loc, Side::rpcs3, "bad", {"BTUS40417-C"}), hex16(fnv1a64("BTUS40417-C")));
  EXPECT_EQ(hex16(0xabc), "0000000000000abc");
}

TEST(SaveSlots, HashOfManyFilesOfMixedSizes) {
  // Files are hashed side by side in groups; sizes that differ, empty files, a file too large to
  // be read whole and one in a subfolder must all give the plain fold of FNV-1a values.
  test::TempDir root;
  fs::path dir = root / "BTUS40417-M";
  // The map yields paths in byte order, "F1" to "F8" before "sub/F0", and slot_hash has to fold in
  // that same order.
  std::map<std::string, std::string> files;
  size_t sizes[] = {0, 1, 3, 100, 4096, 4097, 70000, 70001, 2u << 20, (16u << 20) + 1};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::string data(sizes[i], '\0');
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 131 + i) & 0xff);
    // Every third file goes into the subfolder: sizes 0, 100, 70000 and 16 MiB + 1.
    files[(i % 3 ? "F" : "sub/F") + std::to_string(i)] = data;
  }
  uint64_t expected = 0;
  for (const auto& [rel, data] : files) {
    write_file(dir / rel, data);
    // The rotation makes the result depend on the order of the files; XOR alone would not.
    expected = fnv1a64(data) ^ std::rotl(expected, 7) ^ fnv1a64(rel);
  }
  EXPECT_EQ(slot_hash(dir), expected);
  auto loc = test::save_locations_in(root.path());
  loc.port = root.path();
  auto slots = list_slots(loc, Side::port, "", false);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].hash, hex16(expected));
}

// The "Vm..." line of /proc/self/status in KiB; 0 where there is none.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return 0;
}

TEST(SaveSlots, TenThousandSlotsAreListedInBoundedMemory) {
  // A tree of 10,000 small slots: every slot listed with its icon's address (never its bytes),
  // the files hashed without holding them, so the listing costs a few hundred bytes a slot.
  test::TempDir root;
  auto loc = test::save_locations_in(root.path());
  const std::string sfo = test::sfo_bytes({test::sfo_text("TITLE", "Torvane 2")});
  for (int i = 0; i < 10000; ++i) {
    const fs::path slot = loc.port / ("BTUS40417-S" + std::to_string(10000 + i));
    write_file(slot / "PARAM.SFO", sfo);
    write_file(slot / "ICON0.PNG", "");
    fs::resize_file(slot / "ICON0.PNG", 4096);  // sparse: read as zeros, nothing on the disk
  }
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = status_kib("VmRSS");
  auto o = saves_overview(loc, std::nullopt, false, false).value();
  [[maybe_unused]] const long peak = status_kib("VmHWM") - before;
  ASSERT_EQ(o.port.size(), 10000u);
  EXPECT_EQ(o.port[9999].name, "BTUS40417-S19999");
  ASSERT_TRUE(o.port[9999].icon);
  EXPECT_TRUE(o.port[9999].icon->starts_with("/files/saves-icon/port/-/BTUS40417-S19999?v="));
  EXPECT_EQ(o.port[9999].title, "Torvane 2");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The icons alone are 40 MiB (53 MiB as text inside an answer); the listing stays far below.
  if (before > 0) {
    EXPECT_LT(peak, 32 << 10) << "KiB above the level before the listing";
  }
#endif
}

// 86399 is 24 * 3600 - 1, so one second more would change the date.
TEST(SaveSlots, StampOfTheLastSecondOfTheFirstDay) {
  EXPECT_EQ(stamp(86399), "19700101-235959");
}

// A save tree that is there but cannot be listed is never taken for one without saves: the
// overview, a backup, an export and the automatic backup say so with the tree's path. A tree that
// is not there at all is empty, as before.
TEST(SaveSlots, ATreeThatCannotBeListedIsAnErrorNotAnEmptyTree) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& tree)> plant;
    std::string reason;
    bool needs_permissions;
  } cases[] = {
      {"a tree it may not read",
       [](const fs::path& tree) {
         make_port_slot(tree / "BTUS40417-A", {{"DATA.BIN", "a"}}, "A");
         fs::permissions(tree, fs::perms::owner_write);
       },
       "Permission denied", true},
      {"a file where the tree's folder should be",
       [](const fs::path& tree) { write_file(tree, "not a folder"); }, "Not a directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    auto loc = test::save_locations_in(root.path());
    EXPECT_TRUE(saves_overview(loc, std::nullopt, false, false)) << "no tree yet: empty";
    c.plant(loc.port);
    {
      test::FilePermissionsApply as_a_user;
      if (c.needs_permissions && !as_a_user.in_force()) continue;
      const std::string expected = loc.port.string() + ": " + c.reason;
      auto o = saves_overview(loc, std::nullopt, false, false);
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error(), expected);
      EXPECT_EQ(o.code(), Code::file);
      auto b = create_backup(loc, Side::port, "", std::nullopt, "manual", 1700000000);
      ASSERT_FALSE(b);
      EXPECT_EQ(b.error(), expected);
      auto named = create_backup(loc, Side::port, "", std::vector<std::string>{"BTUS40417-A"},
                                 "manual", 1700000000);
      EXPECT_FALSE(named);
      auto before_play = backup_before_play(loc, 3, 1700000000);
      ASSERT_FALSE(before_play);
      EXPECT_EQ(before_play.error(), expected);
      auto e = export_zip(loc, std::nullopt, root / "e.zip", 1700000000);
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error(), expected);
    }
    fs::permissions(loc.port, fs::perms::owner_all, fs::perm_options::add);
  }
}

}  // namespace
}  // namespace tor::saves
