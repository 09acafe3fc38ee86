#include "saves/archives.hpp"

#include <gtest/gtest.h>

#include "app/page_json.hpp"
#include "formats/bytes.hpp"
#include "formats/zipfile.hpp"
#include "saves/operations.hpp"
#include "support/formats_support.hpp"
#include "support/save_slots.hpp"
#include "support/temp_dir.hpp"

namespace tor::saves {
namespace {

using app::to_json;

namespace zipfile = formats::zipfile;
namespace bytes = formats::bytes;
using test::make_port_slot;
using test::names_in;
using test::slot_files;
using test::write_file;

constexpr uint64_t kNow = 1700000000;

struct Trees {
  test::TempDir root;
  Locations loc = test::save_locations_in(root.path());
  fs::path zip(const std::string& name) const { return root / name; }
  Result<Report> import(const std::vector<zipfile::Entry>& entries) {
    EXPECT_TRUE(zipfile::write(zip("in.zip"), entries));
    return import_zip(loc, zip("in.zip"), kNow);
  }
  // Nothing was written anywhere but the port tree's slots and the backups.
  void expect_no_strays() {
    for (const auto& [rel, full] : walk(root.path())) {
      bool ok = rel.starts_with("play/dev_hdd0/home/00000001/savedata/BTUS40417-") ||
                rel.starts_with("data/save-backups/2") || rel.ends_with(".zip") ||
                rel.starts_with("export/");  // a test's own source folders
      EXPECT_TRUE(ok) << rel;
    }
    for (const auto& n : names_in(loc.backups)) EXPECT_FALSE(n.starts_with(".")) << n;
  }
};

TEST(SaveArchives, ExportThenImportRoundTrips) {
  Trees t;
  EXPECT_EQ(export_zip(t.loc, std::nullopt, t.zip("e.zip"), kNow).error(), "no saves to export");
  make_port_slot(t.loc.port / "BTUS40417-B", {{"DATA.BIN", "b"}, {"sub/x.bin", "xx"}}, "B",
                 {"DATA.BIN"});
  make_port_slot(t.loc.port / "BTUS40417-A", {{"DATA.BIN", std::string(100000, 'a')}}, "A");
  test::set_mtime(t.loc.port / "BTUS40417-A/DATA.BIN", 1600000000);
  EXPECT_EQ(
      export_zip(t.loc, std::vector<std::string>{"BTUS40417-Z"}, t.zip("e.zip"), kNow).error(),
      "no saves to export");
  EXPECT_FALSE(fs::exists(t.zip("e.zip")));

  auto n = export_zip(t.loc, std::nullopt, t.zip("e.zip"), kNow);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);
  auto entries = zipfile::read(t.zip("e.zip"), zipfile::kSaveImportLimits);
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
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

  auto before = slot_files(t.loc.port / "BTUS40417-A");
  auto r = import_zip(t.loc, t.zip("e.zip"), kNow + 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->slots, (std::vector<std::string>{"BTUS40417-A", "BTUS40417-B"}));
  ASSERT_TRUE(r->backup);
  auto backup = list_backups(t.loc).front();
  EXPECT_EQ(backup.reason, "before-import");
  EXPECT_EQ(backup.slots, r->slots);
  EXPECT_EQ(slot_files(t.loc.port / "BTUS40417-A"), before);
  // Files deeper inside a slot are not taken back.
  EXPECT_FALSE(fs::exists(t.loc.port / "BTUS40417-B/sub"));
  t.expect_no_strays();
}

TEST(SaveArchives, ExportedArchivesOpenInOtherTools) {
  if (!test::have_tool("unzip") || !test::have_tool("python3")) GTEST_SKIP() << "no unzip/python3";
  Trees t;
  make_port_slot(t.loc.port / "BTUS40417-A", {{"DATA.BIN", std::string(50000, 'a')}, {"E", ""}},
                 "A", {"DATA.BIN"});
  make_port_slot(t.loc.port / "BTUS40417-B", {{"sub/deep.bin", "deep"}}, "B");
  ASSERT_TRUE(export_zip(t.loc, std::nullopt, t.zip("e.zip"), kNow));
  auto unzip = test::run_tool("unzip -t " + test::sh_quote(t.zip("e.zip").string()) + " 2>&1");
  EXPECT_EQ(unzip.exit_code, 0) << unzip.output;
  EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;
  auto py = test::run_tool(
      "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "assert z.testzip() is None; "
      "print(len(z.read(\"BTUS40417-A/DATA.BIN\")), z.read(\"BTUS40417-B/sub/deep.bin\").decode(), "
      "z.namelist()[-1])' " +
      test::sh_quote(t.zip("e.zip").string()) + " 2>&1");
  EXPECT_EQ(py.exit_code, 0) << py.output;
  EXPECT_EQ(py.output, "50000 deep torvane2-saves.json\n");
}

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
  write_file(t.root / "export/__MACOSX/rpcs3-saves/BTUS40417-AUTOSAVE/._DATA.BIN", "fork");
  auto zip = test::run_tool("cd " + test::sh_quote((t.root / "export").string()) +
                            " && zip -qr ../rpcs3.zip rpcs3-saves __MACOSX 2>&1");
  ASSERT_EQ(zip.exit_code, 0) << zip.output;

  auto r = import_zip(t.loc, t.zip("rpcs3.zip"), kNow);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_json(*r), json({{"slots", {"BTUS40417-AUTOSAVE"}}, {"backup", nullptr}}));
  fs::path slot = t.loc.port / "BTUS40417-AUTOSAVE";
  EXPECT_EQ(test::read_file(slot / "PARAM.PFD"), "DATA.BIN\n");
  EXPECT_EQ(test::read_file(slot / "PARAM.SFO"), test::read_file(src / "PARAM.SFO"));
  EXPECT_EQ(test::read_file(slot / "DATA.BIN"), "progress");
  EXPECT_EQ(list_slots(t.loc, Side::port, "", false)[0].subtitle, "From RPCS3");
  t.expect_no_strays();
}

TEST(SaveArchives, HostileNamesNeverLeaveTheirPlace) {
  // Each archive holds one good file next to the hostile entries; only the good one lands.
  const std::string good = "BTUS40417-OK/DATA.BIN";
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
  std::vector<zipfile::Entry> bad;
  for (const auto& h : hostile) bad.push_back({h.name, "bad", 0});
  EXPECT_EQ(only.import(bad).error(), "no Torvane 2 saves in this archive");
  EXPECT_FALSE(fs::exists(only.loc.port));
  EXPECT_FALSE(fs::exists(only.loc.backups));
  only.expect_no_strays();
}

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

  Trees mac;
  EXPECT_EQ(mac.import({{"__MACOSX/BTUS40417-X/._file", "fork", 0}}).error(),
            "no Torvane 2 saves in this archive");
}

TEST(SaveArchives, LimitsHoldAndStagingIsAlwaysRemoved) {
  Trees t;
  make_port_slot(t.loc.port / "BTUS40417-A", {{"DATA.BIN", "old"}}, "A");
  auto old = slot_files(t.loc.port / "BTUS40417-A");

  // Too many entries: refused before anything is read or written.
  std::vector<zipfile::Entry> many;
  for (int i = 0; i < 4097; ++i) many.push_back({"BTUS40417-A/F" + std::to_string(i), "", 0});
  EXPECT_EQ(t.import(many).error(), t.zip("in.zip").string() + ": too many files (4097)");

  // A bomb: 65 MiB of zeros deflates to a small file but must not be inflated past the limit.
  EXPECT_EQ(t.import({{"BTUS40417-A/BOMB", std::string(65u << 20, '\0'), 0}}).error(),
            "BTUS40417-A/BOMB: too large for a save file");
  // Five files of 60 MiB: each allowed, together too much.
  std::vector<zipfile::Entry> total;
  for (int i = 0; i < 5; ++i)
    total.push_back({"BTUS40417-A/F" + std::to_string(i), std::string(60u << 20, 'z'), 0});
  EXPECT_EQ(t.import(total).error(), t.zip("in.zip").string() + ": too large for a save archive");
  // A damaged file after good ones: the archive is checked whole before anything is backed up or
  // written, though the import unpacks it one file at a time.
  {
    std::string bytes = *zipfile::build({{"BTUS40417-A/DATA.BIN", "new a", 0},
                                         {"BTUS40417-A/LATE.BIN", "late", 0}});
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
  set_fault_hook([](std::string_view step, const fs::path& p) {
    return step == "final-rename" && p.filename() == "BTUS40417-B" ? EIO : 0;
  });
  auto r = t.import({{"BTUS40417-A/DATA.BIN", "new a", 0}, {"BTUS40417-B/DATA.BIN", "new b", 0}});
  set_fault_hook(nullptr);
  EXPECT_EQ(r.error(), (t.loc.port / "BTUS40417-B").string() + ": Input/output error");
  EXPECT_EQ(test::read_file(t.loc.port / "BTUS40417-A/DATA.BIN"), "new a");
  EXPECT_EQ(test::read_file(t.loc.port / "BTUS40417-B/DATA.BIN"), "old b");
  auto backups = list_backups(t.loc);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].slots, (std::vector<std::string>{"BTUS40417-A", "BTUS40417-B"}));
  t.expect_no_strays();

  EXPECT_EQ(import_zip(t.loc, t.zip("missing.zip"), kNow).error(),
            t.zip("missing.zip").string() + ": No such file or directory");
}

}  // namespace
}  // namespace tor::saves
