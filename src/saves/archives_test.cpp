#include "saves/archives.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "formats/bytes.hpp"
#include "formats/zipfile.hpp"
#include "saves/operations.hpp"
#include "platform/files.hpp"
#include "support/deep_tree.hpp"
#include "support/file_permissions.hpp"
#include "support/formats_support.hpp"
#include "support/many_slots_zip.hpp"
#include "support/save_archive_trees.hpp"
#include "support/save_slots.hpp"
#include "support/temp_dir.hpp"

namespace tor::saves {
namespace {

namespace zipfile = formats::zipfile;
namespace bytes = formats::bytes;
using test::make_port_slot;
using test::names_in;
using test::slot_files;
using test::write_file;

// A fixed clock handed to both calls, so the manifest's created member can be compared exactly.
// Imports that follow an export use kNow + 1.
constexpr uint64_t kNow = 1700000000;

using fixtures::Trees;

// Takes two slots out and back in. The first checks cover the two ways to have nothing to export:
// an empty tree, and a list naming a slot that does not exist. Both give the same error, because
// an absent slot is left out instead of being reported by name.
TEST(SaveArchives, ExportThenImportRoundTrips) {
  Trees t;
  EXPECT_EQ(export_zip(t.loc, std::nullopt, t.zip("e.zip"), kNow).error(), "no saves to export");
  // B is made before A although A comes first in the archive, so the order checked below cannot
  // come from creation order. B's last argument is what gives it the PARAM.PFD seen in the name
  // list; A is made without one.
  make_port_slot(t.loc.port / "BTUS40417-B", {{"DATA.BIN", "b"}, {"sub/x.bin", "xx"}}, "B",
                 {"DATA.BIN"});
  make_port_slot(t.loc.port / "BTUS40417-A", {{"DATA.BIN", std::string(100000, 'a')}}, "A");
  // This differs from kNow, so the entry time checked below must come from the file and not from
  // the export's clock.
  test::set_mtime(t.loc.port / "BTUS40417-A/DATA.BIN", 1600000000);
  EXPECT_EQ(
      export_zip(t.loc, std::vector<std::string>{"BTUS40417-Z"}, t.zip("e.zip"), kNow).error(),
      "no saves to export");
  // A refused export must not leave even an empty file at the destination.
  EXPECT_FALSE(fs::exists(t.zip("e.zip")));

  auto n = export_zip(t.loc, std::nullopt, t.zip("e.zip"), kNow);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);
  auto entries = zipfile::read(t.zip("e.zip"), zipfile::kSaveImportLimits);
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  // Slots and the files in them are sorted by path, and the manifest follows as the last entry,
  // which is why entries->back() is parsed below. The nested sub/x.bin is exported even though an
  // import does not take it back.
  EXPECT_EQ(names, (std::vector<std::string>{"BTUS40417-A/DATA.BIN", "BTUS40417-A/PARAM.SFO",
                                             "BTUS40417-B/DATA.BIN", "BTUS40417-B/PARAM.PFD",
                                             "BTUS40417-B/PARAM.SFO", "BTUS40417-B/sub/x.bin",
                                             "torvane2-saves.json"}));
  EXPECT_EQ((*entries)[0].mtime, 1600000000u);
  json manifest = json::parse(entries->back().data);
  EXPECT_EQ(manifest["created"], kNow);
  EXPECT_EQ(manifest["game"], "BTUS40417");
  ASSERT_EQ(manifest["saves"].size(), 2u);
  EXPECT_EQ(manifest["saves"][1]["name"], "BTUS40417-B");
  EXPECT_TRUE(manifest["saves"][1]["icon"].is_null());
  EXPECT_EQ(entries->back().data.find('\n'), std::string::npos) << "compact";

  // Only the named slot.
  EXPECT_EQ(*export_zip(t.loc, std::vector<std::string>{"BTUS40417-B"}, t.zip("b.zip"), kNow), 1u);

  // Taken before the import replaces the slot, so the later comparison covers file names and
  // contents after a full trip through the archive.
  auto before = slot_files(t.loc.port / "BTUS40417-A");
  auto r = import_zip(t.loc, t.zip("e.zip"), kNow + 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->slots, (std::vector<std::string>{"BTUS40417-A", "BTUS40417-B"}));
  ASSERT_TRUE(r->backup);
  // This tree has had one import, so the front of the list is the backup made by it. It must name
  // both slots, since both existed and were replaced.
  auto backup = list_backups(t.loc).front();
  EXPECT_EQ(backup.reason, "before-import");
  EXPECT_EQ(backup.slots, r->slots);
  EXPECT_EQ(slot_files(t.loc.port / "BTUS40417-A"), before);
  // Files deeper inside a slot are not taken back.
  EXPECT_FALSE(fs::exists(t.loc.port / "BTUS40417-B/sub"));
  t.expect_no_strays();
}

// Reads the archive with programs that share no code with zipfile, so a mistake made alike in its
// writer and reader would still show up.
TEST(SaveArchives, ExportedArchivesOpenInOtherTools) {
  if (!test::have_tool("unzip") || !test::have_tool("python3")) GTEST_SKIP() << "no unzip/python3";
  Trees t;
  // The 50000 equal bytes compress well, while E is an empty file: one entry whose packed and real
  // sizes differ widely and one with no data.
  make_port_slot(t.loc.port / "BTUS40417-A", {{"DATA.BIN", std::string(50000, 'a')}, {"E", ""}},
                 "A", {"DATA.BIN"});
  make_port_slot(t.loc.port / "BTUS40417-B", {{"sub/deep.bin", "deep"}}, "B");
  ASSERT_TRUE(export_zip(t.loc, std::nullopt, t.zip("e.zip"), kNow));
  auto unzip = test::run_tool("unzip -t " + test::sh_quote(t.zip("e.zip").string()) + " 2>&1");
  EXPECT_EQ(unzip.exit_code, 0) << unzip.output;
  EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;
  // testzip returns None when the CRCs match. The printed line then ties down a length, the
  // content of a nested file and the last name in the directory, which must be the manifest.
  auto py = test::run_tool(
      "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "assert z.testzip() is None; "
      "print(len(z.read(\"BTUS40417-A/DATA.BIN\")), z.read(\"BTUS40417-B/sub/deep.bin\").decode(), "
      "z.namelist()[-1])' " +
      test::sh_quote(t.zip("e.zip").string()) + " 2>&1");
  EXPECT_EQ(py.exit_code, 0) << py.output;
  EXPECT_EQ(py.output, "50000 deep torvane2-saves.json\n");
}

TEST(SaveArchives, HostileNamesNeverLeaveTheirPlace) {
  // Each archive holds one good file next to the hostile entries; only the good one lands.
  const std::string good = "BTUS40417-OK/DATA.BIN";
  // The names cover parent steps, absolute paths, backslashes, drive letters, empty and dot
  // components, folders nested in a slot, a 256-byte component (one more than common file systems
  // take), a slot name with no file, and the manifest. The NUL case passes an explicit length,
  // because building the string from a plain C string would stop at the NUL.
  struct Case {
    std::string name;
  } hostile[] = {
      {"BTUS40417-OK/../../../../escaped"},
      {"../BTUS40417-OK/DATA2.BIN"},
      {"/BTUS40417-OK/ABS.BIN"},
      {"/tmp/BTUS40417-OK/ABS.BIN"},
      {"BTUS40417-OK\\..\\..\\escaped"},
      {"C:/BTUS40417-OK/DRIVE.BIN"},
      {"BTUS40417-OK/C:evil"},
      {std::string("BTUS40417-OK/NUL\0.BIN", 22)},
      {"__MACOSX/BTUS40417-OK/._DATA.BIN"},
      {"BTUS40417-OK/./DOT.BIN"},
      {"BTUS40417-OK//EMPTY.BIN"},
      {"BTUS40417-OK/sub/NESTED.BIN"},
      {"BTUS40417-OK/BTUS40417-IN/NESTED.BIN"},
      {"outer/BTUS40417-OK/" + std::string(256, 'L')},
      {"BTUS40417-OK"},
      {"torvane2-saves.json"},
  };
  Trees t;
  // The good entry says "good" and the others say "bad", so the content check below would also
  // catch a hostile entry that was mapped onto DATA.BIN.
  std::vector<zipfile::Entry> entries{{good, "good", 0}};
  for (const auto& h : hostile) entries.push_back({h.name, "bad", 0});
  auto r = t.import(entries);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->slots, std::vector<std::string>{"BTUS40417-OK"});
  EXPECT_EQ(slot_files(t.loc.port / "BTUS40417-OK"),
            (std::map<std::string, std::string>{{"DATA.BIN", "good"}}));
  EXPECT_EQ(names_in(t.loc.port), std::vector<std::string>{"BTUS40417-OK"});
  t.expect_no_strays();

  // Nothing but hostile names: no saves, nothing written.
  Trees only;
  // The same names without the good entry. The port and backup folders must not even be created,
  // which shows that the names are sorted out before the first write.
  std::vector<zipfile::Entry> bad;
  for (const auto& h : hostile) bad.push_back({h.name, "bad", 0});
  EXPECT_EQ(only.import(bad).error(), "no Torvane 2 saves in this archive");
  EXPECT_FALSE(fs::exists(only.loc.port));
  EXPECT_FALSE(fs::exists(only.loc.backups));
  only.expect_no_strays();
}

// Folders above the slot are dropped, so outer/BTUS40417-X/file becomes BTUS40417-X/file. When a
// name occurs twice the later entry wins, here "second". The slots are reported in name order: W
// comes before X although X appears first in the archive.
TEST(SaveArchives, OuterFoldersAndLaterDuplicates) {
  Trees t;
  auto r = t.import({{"outer/BTUS40417-X/file", "first", 0},
                     {"outer/BTUS40417-X/file", "second", 0},
                     {"BTUS40417-X/sub/file", "deeper", 0},
                     {"zzz/BTUS40417-W/F", "w", 0}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->slots, (std::vector<std::string>{"BTUS40417-W", "BTUS40417-X"}));
  EXPECT_EQ(slot_files(t.loc.port / "BTUS40417-X"),
            (std::map<std::string, std::string>{{"file", "second"}}));

  // An outer folder is normally skipped over, but not __MACOSX: its contents do not count as a
  // slot, and the archive is then refused as holding no saves.
  Trees mac;
  EXPECT_EQ(mac.import({{"__MACOSX/BTUS40417-X/._file", "fork", 0}}).error(),
            "no Torvane 2 saves in this archive");
}

// Goes through four refused archives that must leave slot A and the backup list untouched, then
// one import that fails while writing. The checks after the four refusals depend on nothing having
// been imported into this tree before.
TEST(SaveArchives, LimitsHoldAndStagingIsAlwaysRemoved) {
  Trees t;
  make_port_slot(t.loc.port / "BTUS40417-A", {{"DATA.BIN", "old"}}, "A");
  auto old = slot_files(t.loc.port / "BTUS40417-A");

  // Too many entries: refused before anything is read or written.
  std::vector<zipfile::Entry> many;
  // One more than the 4096 allowed. The files are empty, so the count alone can trigger the
  // refusal. The error names the archive, whereas the single-file errors below name the entry.
  for (int i = 0; i < 4097; ++i) many.push_back({"BTUS40417-A/F" + std::to_string(i), "", 0});
  EXPECT_EQ(t.import(many).error(), t.zip("in.zip").string() + ": too many files (4097)");

  // A bomb: 65 MiB of zeros deflates to a small file but must not be inflated past the limit.
  EXPECT_EQ(t.import({{"BTUS40417-A/BOMB", std::string(65u << 20, '\0'), 0}}).error(),
            "BTUS40417-A/BOMB: too large for a save file");
  // Five files of 60 MiB: each allowed, together too much.
  std::vector<zipfile::Entry> total;
  // 5 times 60 MiB is 300 MiB, over the total of 268435456 bytes (256 MiB), while each file stays
  // under the 64 MiB allowed for one.
  for (int i = 0; i < 5; ++i)
    total.push_back({"BTUS40417-A/F" + std::to_string(i), std::string(60u << 20, 'z'), 0});
  EXPECT_EQ(t.import(total).error(), t.zip("in.zip").string() + ": too large for a save archive");
  // A damaged file after good ones: the archive is checked whole before anything is backed up or
  // written, though the import unpacks it one file at a time.
  {
    // The local string has the same name as the bytes namespace alias. Lookup before :: ignores
    // variables, so bytes::le32 below still finds the namespace.
    std::string bytes = *zipfile::build({{"BTUS40417-A/DATA.BIN", "new a", 0},
                                         {"BTUS40417-A/LATE.BIN", "late", 0}});
    // Finds the second entry in the central directory. The end record is the last 22 bytes and
    // holds the directory's start at offset 16. The first directory entry is 46 fixed bytes plus
    // its 20-character name BTUS40417-A/DATA.BIN. This holds as long as zipfile::build writes no
    // extra fields or comments there; otherwise the offset must grow with them.
    const size_t second = bytes::le32(bytes, bytes.size() - 22 + 16) + 46 + 20;
    bytes[second + 16] ^= 1;  // the second entry's CRC
    test::spit(t.zip("damaged.zip"), bytes);
    EXPECT_EQ(import_zip(t.loc, t.zip("damaged.zip"), kNow).error(),
              "BTUS40417-A/LATE.BIN: damaged (size or CRC mismatch)");
  }
  EXPECT_EQ(slot_files(t.loc.port / "BTUS40417-A"), old);
  EXPECT_TRUE(list_backups(t.loc).empty());

  // A write that fails part-way: the slots before it stay, the safety backup too, staging goes.
  make_port_slot(t.loc.port / "BTUS40417-B", {{"DATA.BIN", "old b"}}, "B");
  // The hook returns the errno to fail with, or 0 to let a step go ahead. Matching both step and
  // folder name lets slot A finish and stops B at its final rename.
  set_fault_hook([](std::string_view step, const fs::path& p) {
    return step == "final-rename" && p.filename() == "BTUS40417-B" ? EIO : 0;
  });
  auto r = t.import({{"BTUS40417-A/DATA.BIN", "new a", 0}, {"BTUS40417-B/DATA.BIN", "new b", 0}});
  // Cleared before the checks, so that an expectation failing further down cannot leave the hook
  // in place for later tests.
  set_fault_hook(nullptr);
  EXPECT_EQ(r.error(), (t.loc.port / "BTUS40417-B").string() + ": Input/output error");
  EXPECT_EQ(test::read_file(t.loc.port / "BTUS40417-A/DATA.BIN"), "new a");
  EXPECT_EQ(test::read_file(t.loc.port / "BTUS40417-B/DATA.BIN"), "old b");
  auto backups = list_backups(t.loc);
  // The single backup lists both slots although only A was replaced, because it is made before the
  // first slot is written. That also shows the four refused archives made none.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].slots, (std::vector<std::string>{"BTUS40417-A", "BTUS40417-B"}));
  t.expect_no_strays();

  EXPECT_EQ(import_zip(t.loc, t.zip("missing.zip"), kNow).error(),
            t.zip("missing.zip").string() + ": No such file or directory");
}

// An archive of tens of thousands of tiny slots is refused from its end record, before a slot is
// staged or a safety backup made, whether its count fits the classic field or needs the 64-bit one.
TEST(SaveArchives, ArchivesOfVeryManySlotsAreRefusedUpFront) {
  const struct {
    uint32_t slots;
    const char* error;
  } cases[] = {
      {100000, "ZIP64 archives are not supported"},
      {60000, "too many files (60000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slots);
    Trees t;
    make_port_slot(t.loc.port / "BTUS40417-A", {{"DATA.BIN", "old"}}, "A");
    const auto old = slot_files(t.loc.port / "BTUS40417-A");
    test::spit(t.zip("many.zip"), test::many_tiny_slots_zip(c.slots));
    auto r = import_zip(t.loc, t.zip("many.zip"), kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), t.zip("many.zip").string() + ": " + c.error);
    EXPECT_EQ(names_in(t.loc.port), std::vector<std::string>{"BTUS40417-A"});
    EXPECT_EQ(slot_files(t.loc.port / "BTUS40417-A"), old);
    EXPECT_TRUE(list_backups(t.loc).empty());
    t.expect_no_strays();
  }
}

// Export refuses up front what import would refuse, so every archive it writes imports; at the
// limits both agree.
TEST(SaveArchives, ExportAndImportAgreeOnTheirLimits) {
  const auto& limits = zipfile::kSaveImportLimits;
  // The manifest is one more file: a slot of 4095 files (PARAM.SFO among them) is the most.
  for (uint64_t files : {limits.max_files - 1, limits.max_files}) {
    SCOPED_TRACE(files);
    Trees t;
    std::map<std::string, std::string> content;
    for (uint64_t i = 0; i + 1 < files; ++i) content["F" + std::to_string(i)] = "";
    make_port_slot(t.loc.port / "BTUS40417-A", content, "A");
    auto e = export_zip(t.loc, std::nullopt, t.zip("e.zip"), kNow);
    if (files + 1 > limits.max_files) {
      EXPECT_EQ(e.error(), "too many files for a save archive (4097; it holds up to 4096)");
      EXPECT_EQ(e.code(), Code::archive_limit);
      EXPECT_EQ(e.failure().details, (Details{{"count", "4097"}, {"limit", "4096"}}));
      t.expect_no_archive();
      continue;
    }
    ASSERT_TRUE(e) << e.error();
    auto i = import_zip(t.loc, t.zip("e.zip"), kNow + 1);
    EXPECT_TRUE(i) << i.error();
  }

  struct Case {
    const char* name;
    std::map<std::string, uint64_t> sizes;  // sparse files, cheap to make and never read
    std::string error;
  } cases[] = {
      {"a file over the file limit",
       {{"BIG.BIN", limits.max_file_size + 1}},
       "BTUS40417-A/BIG.BIN: too large for a save file (67108865 bytes; a save archive holds "
       "files of up to 67108864)"},
      {"files over the total",
       {{"F1", 60u << 20},
        {"F2", 60u << 20},
        {"F3", 60u << 20},
        {"F4", 60u << 20},
        {"F5", 60u << 20}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trees t;
    make_port_slot(t.loc.port / "BTUS40417-A", {}, "A");
    for (const auto& [name, size] : c.sizes) {
      write_file(t.loc.port / "BTUS40417-A" / name, "");
      fs::resize_file(t.loc.port / "BTUS40417-A" / name, size);
    }
    auto e = export_zip(t.loc, std::nullopt, t.zip("e.zip"), kNow);
    ASSERT_FALSE(e);
    if (!c.error.empty()) {
      EXPECT_EQ(e.error(), c.error);
    } else {
      EXPECT_TRUE(e.error().starts_with("the saves are too large for a save archive ("))
          << e.error();
      EXPECT_TRUE(e.error().ends_with(" bytes; it holds up to 268435456)")) << e.error();
    }
    t.expect_no_archive();
  }

  // A file of exactly the largest size goes out and comes back.
  Trees t;
  make_port_slot(t.loc.port / "BTUS40417-A", {{"BIG.BIN", std::string(limits.max_file_size, 'z')}},
                 "A");
  ASSERT_TRUE(export_zip(t.loc, std::nullopt, t.zip("e.zip"), kNow));
  fs::remove_all(t.loc.port);
  ASSERT_TRUE(import_zip(t.loc, t.zip("e.zip"), kNow + 1));
  EXPECT_EQ(fs::file_size(t.loc.port / "BTUS40417-A/BIG.BIN"), limits.max_file_size);
}

// The Finder's resource forks and folder settings are not saves: left out both ways.
TEST(SaveArchives, FinderLitterIsLeftOutBothWays) {
  Trees t;
  make_port_slot(t.loc.port / "BTUS40417-A",
                 {{"DATA.BIN", "d"}, {"._DATA.BIN", "fork"}, {".DS_Store", "view"}}, "A");
  ASSERT_TRUE(export_zip(t.loc, std::nullopt, t.zip("e.zip"), kNow));
  auto entries = zipfile::read(t.zip("e.zip"), zipfile::kSaveImportLimits);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"BTUS40417-A/DATA.BIN", "BTUS40417-A/PARAM.SFO",
                                             "torvane2-saves.json"}));

  Trees in;
  // Slot C holds nothing but litter, so it must not turn up as an empty slot or in the report; B
  // keeps its one real file.
  auto r = in.import({{"BTUS40417-B/DATA.BIN", "d", 0},
                      {"BTUS40417-B/._DATA.BIN", "fork", 0},
                      {"BTUS40417-B/.DS_Store", "view", 0},
                      {"BTUS40417-C/.DS_Store", "view", 0},
                      {"BTUS40417-C/._X", "fork", 0}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->slots, std::vector<std::string>{"BTUS40417-B"});
  EXPECT_EQ(slot_files(in.loc.port / "BTUS40417-B"),
            (std::map<std::string, std::string>{{"DATA.BIN", "d"}}));
}

// Names are read as UTF-8: two that differ only in bytes that are not UTF-8 would become one file
// and drop the other. Both ways that is refused, clearly, and nothing is written.
TEST(SaveArchives, NamesThatOnlyDifferInBytesThatAreNotUtf8AreRefused) {
  Trees in;
  make_port_slot(in.loc.port / "BTUS40417-A", {{"DATA.BIN", "old"}}, "A");
  auto before = slot_files(in.loc.port / "BTUS40417-A");
  // \xff and \xfe both turn into U+FFFD when read as UTF-8, so the two names become the same text.
  // The ordinary DATA.BIN beside them is held back as well: the archive is refused as a whole.
  auto r = in.import({{"BTUS40417-A/DATA.BIN", "new", 0},
                      {"BTUS40417-A/F\xff", "one", 0},
                      {"BTUS40417-A/F\xfe", "two", 0}});
  EXPECT_EQ(r.error(),
            "BTUS40417-A/F\uFFFD: two files in the archive have names that differ only in bytes "
            "that are not UTF-8, which cannot be kept apart; nothing was imported");
  EXPECT_EQ(slot_files(in.loc.port / "BTUS40417-A"), before);
  EXPECT_TRUE(list_backups(in.loc).empty());

  Trees out;
  // On disk the two names are different byte strings and can stand side by side. They clash once
  // they are turned into archive names, so export has to notice it.
  make_port_slot(out.loc.port / "BTUS40417-A", {{"F\xff", "one"}, {"F\xfe", "two"}}, "A");
  EXPECT_EQ(export_zip(out.loc, std::nullopt, out.zip("e.zip"), kNow).error(),
            "BTUS40417-A/F\uFFFD: two files of this save have names that differ only in bytes "
            "that are not UTF-8, which an archive cannot keep apart; rename one of them to export "
            "it");
  EXPECT_FALSE(fs::exists(out.zip("e.zip")));
}

// kill -9 during an export: the player's folder never shows a partial archive, and the next export
// there removes the hidden one.
TEST(SaveArchives, AKilledExportLeavesNoPartialArchive) {
  Trees t;
  // Saves big enough that writing the archive takes a while: noise does not compress.
  std::string noise(32u << 20, '\0');
  // A small xorshift generator with a fixed seed: the noise is the same in each run and needs no
  // random source.
  uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  std::map<std::string, std::string> files;
  // Four files of 32 MiB make 128 MiB, within both the file and the total limit, so the export is
  // not refused before it starts writing.
  for (int i = 0; i < 4; ++i) files["BIG" + std::to_string(i)] = noise;
  make_port_slot(t.loc.port / "BTUS40417-A", files, "A");
  fs::path folder = t.root / "export";
  fs::create_directories(folder);
  // The export runs in a child process so that SIGKILL can end it with no cleanup. The child
  // leaves through _exit, which skips the destructors and exit handlers it inherited from the test
  // program.
  pid_t child = ::fork();
  if (child == 0) {
    (void)export_zip(t.loc, std::nullopt, folder / "saves.zip", kNow);
    ::_exit(0);
  }
  // Kill it once its archive is being written.
  bool writing = false;
  for (int i = 0; i < 6000 && !writing; ++i) {  // up to 60 s on a loaded machine
    // The temporary name ends in .partial while the archive is being written. Seeing it proves
    // that the kill lands during the write and not before it.
    for (const auto& n : names_in(folder)) writing |= n.ends_with(".partial");
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Checked after the kill and waitpid, so a failure here does not leave a child running. The
  // leftover must be hidden: a plain saves.zip would mean that the export had finished or had
  // written in place.
  ASSERT_TRUE(writing) << "the export never started writing";
  for (const auto& n : names_in(folder)) EXPECT_TRUE(n.starts_with(".")) << n;

  ASSERT_TRUE(export_zip(t.loc, std::nullopt, folder / "saves.zip", kNow));
  // An exact match of the folder's contents: the new archive is there and the killed export's
  // leftover is gone.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"saves.zip"});
}

// An export never answers success with a file left out: a folder of a chosen slot that cannot be
// listed, a file that cannot be read, one nested past the longest path, each refuse the export
// with the path and the system's reason, and nothing is written. Backup and copy refuse the same.
TEST(SaveArchives, AFileThatCannotBeReadRefusesTheExport) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& slot)> plant;
    std::string path;  // below the slot
    std::string reason;
    bool needs_permissions = true;
  } cases[] = {
      {"a subfolder it cannot list",
       [](const fs::path& slot) {
         write_file(slot / "sub/inner.bin", "x");
         fs::permissions(slot / "sub", fs::perms::none);
       },
       "sub", "Permission denied"},
      {"a file it cannot read",
       [](const fs::path& slot) {
         write_file(slot / "locked.bin", "x");
         fs::permissions(slot / "locked.bin", fs::perms::none);
       },
       "locked.bin", "Permission denied"},
      {"a file nested past the longest path",
       [](const fs::path& slot) { test::make_deep(slot / "deep", 2100); }, "", "File name too long",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Trees t;
    const fs::path slot = t.loc.port / "BTUS40417-A";
    make_port_slot(slot, {{"DATA.BIN", "a"}}, "A");
    make_port_slot(t.loc.port / "BTUS40417-B", {{"DATA.BIN", "b"}}, "B");
    c.plant(slot);
    {
      test::FilePermissionsApply as_a_user;
      if (c.needs_permissions && !as_a_user.in_force()) continue;
      auto r = export_zip(t.loc, std::nullopt, t.zip("e.zip"), kNow);
      ASSERT_FALSE(r) << "exported " << *r << " slots";
      EXPECT_EQ(r.code(), Code::file);
      if (!c.path.empty()) {
        EXPECT_TRUE(r.error().ends_with((slot / c.path).string() + ": " + c.reason)) << r.error();
        EXPECT_EQ(r.failure().details, (Details{{"path", (slot / c.path).string()}, {"reason", c.reason}}));
      } else {
        EXPECT_TRUE(r.error().ends_with(": " + c.reason)) << r.error().substr(0, 300);
      }
      t.expect_no_archive();
      auto b = create_backup(t.loc, Side::port, "", std::nullopt, "manual", kNow);
      EXPECT_FALSE(b) << "a backup refuses it too";
    }
    // (The temporary folder's own removal cannot go past the longest path.)
    ASSERT_TRUE(platform::remove_tree(slot / "deep"));
    for (const auto& e : fs::recursive_directory_iterator(slot))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
  }
}

}  // namespace
}  // namespace tor::saves
