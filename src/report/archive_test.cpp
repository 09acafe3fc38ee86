#include "report/archive.hpp"

#include <gtest/gtest.h>

#include <map>

#include "common/text.hpp"
#include "formats/png.hpp"
#include "formats/zipfile.hpp"
#include "report/reports.hpp"
#include "support/formats_support.hpp"
#include "support/temp_dir.hpp"

namespace tor::report {
namespace {

using test::read_file;
using test::write_file;
namespace zip = formats::zipfile;

// Gives contents by entry name. EXPECT_TRUE is used because ASSERT_TRUE needs a function returning
// void; an unreadable archive therefore fails the test and yields an empty map.
std::map<std::string, std::string> unpack(const fs::path& archive) {
  auto entries = zip::read(archive, zip::kSaveImportLimits);
  EXPECT_TRUE(entries) << entries.error();
  std::map<std::string, std::string> out;
  if (entries)
    for (auto& e : *entries) out[e.name] = e.data;
  return out;
}

// The pixel size is given apart from the header so that a caller can make the two disagree: 4 by 2
// RGB needs 24 bytes, so 10 makes a short frame.
std::string ppm(const std::string& head, size_t pixels_bytes) {
  return head + std::string(pixels_bytes, '\x7f');
}

TEST(ReportArchive, PacksFramesAsPngAndHidesTheHomeFolder) {
  test::TempDir t;
  const std::string home = "/Users/alice";
  auto folder = *create(t / "reports", "20250314-093005");
  write_file(folder / "game.log", "[ 0.1] loading " + home + "/Library/x\n\xff bad byte\n");
  write_file(folder / "system.txt", "port folder: " + home + "/port\n");
  write_file(folder / "frame.ppm", ppm("P6\n# a comment\n640 360\n255\n", 640 * 360 * 3));
  write_file(folder / "passes/depth.pgm", ppm("P5 4\t2\n255\n", 8));
  // 4 * 2 pixels of 3 samples at 2 bytes each make 48, so the length is right and only the depth
  // prevents conversion.
  write_file(folder / "passes/deep.ppm", ppm("P6\n4 2\n65535\n", 48));  // 16-bit: kept as is
  write_file(folder / "shots/shot1.ppm", ppm("P6\n4 2\n255\n", 10));    // short: kept as is
  write_file(folder / "shots/bad.ppm", "P3\n1 1\n255\n0 0 0\n");        // text PPM: kept
  write_file(folder / "picture.png", "\x89PNG" + home);                 // not text: unchanged
  write_file(folder / ".dump-now", "");
  write_file(folder / "old.zip", "z");
  write_file(folder / "x.zip.partial", "p");
  const fs::path archive = zip_path(folder);

  auto size = pack(folder, archive, home);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, fs::file_size(archive));
  auto files = unpack(archive);
  std::vector<std::string> names;
  // Names are taken before any files[...] lookup, which would insert an empty entry for a missing
  // name. The map is sorted, so the list does not depend on packing order.
  for (const auto& [name, data] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"frame.png", "game.log", "passes/deep.ppm",
                                             "passes/depth.png", "picture.png", "shots/bad.ppm",
                                             "shots/shot1.ppm", "system.txt"}));
  EXPECT_EQ(files["game.log"], "[ 0.1] loading ~/Library/x\n\xEF\xBF\xBD bad byte\n");
  EXPECT_EQ(files["system.txt"], "port folder: ~/port\n");
  EXPECT_EQ(files["picture.png"], "\x89PNG" + home);
  EXPECT_EQ(files["passes/deep.ppm"], read_file(folder / "passes/deep.ppm"));
  auto frame = formats::decode_png(files["frame.png"]);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->width, 640u);
  EXPECT_EQ(frame->height, 360u);
  EXPECT_EQ(frame->rgba[0], 0x7f);
  auto depth = formats::decode_png(files["passes/depth.png"]);
  ASSERT_TRUE(depth);
  EXPECT_EQ(depth->width, 4u);

  if (test::have_tool("unzip")) {
    auto check = test::run_tool("unzip -tq " + test::sh_quote(archive.string()) + " 2>&1");
    EXPECT_EQ(check.exit_code, 0) << check.output;
  }

  // Packing again replaces the archive.
  fs::remove(folder / "frame.ppm");
  ASSERT_TRUE(pack(folder, archive, home));
  EXPECT_EQ(unpack(archive).count("frame.png"), 0u);
}

TEST(ReportArchive, LargeTextIsCleanedPieceByPieceAsIfWhole) {
  // Past the size read whole: the file is cleaned a piece at a time. The pattern's length does not
  // divide the piece size, so the home folder, a four-byte character, a cut-off sequence and a
  // stray continuation byte each fall across piece boundaries somewhere.
  test::TempDir t;
  const std::string home = "/Users/alice";
  // One line is 77 bytes and a piece is 256 KiB, which leaves 36 over, so each full piece ends 36
  // bytes further into the pattern, modulo 77. The first ends just before the stray 0x80.
  // "/Users/alic" followed by a blank must survive, and the doubled home must become "~~".
  const std::string line = "at /Users/alice/x \xF0\x9F\x98\x80 cut \xE2\x82 stray \x80 /Users/alic"
                           " /Users/alice/Users/alice\xF0\x9F\n";
  std::string raw;
  while (raw.size() < (9u << 20)) raw += line;
  auto folder = *create(t / "reports", "20250314-093006");
  write_file(folder / "game.log", raw);
  write_file(folder / "notes.txt", "short " + home + "\n");
  const fs::path archive = zip_path(folder);
  auto size = pack(folder, archive, home);
  ASSERT_TRUE(size) << size.error();
  auto files = unpack(archive);
  // Compared with == so that a failure does not print strings of several MiB.
  EXPECT_TRUE(files["game.log"] == hide_home(lossy_utf8(raw), home));
  EXPECT_EQ(files["notes.txt"], "short ~\n");
}

// Text read whole is cleaned as lossy_utf8 cleans it, wherever a bad or multi-byte sequence falls
// against the cleaner's eight-byte ASCII steps.
TEST(ReportArchive, SmallTextIsCleanedAsLossyUtf8AtEveryAlignment) {
  test::TempDir t;
  auto folder = *create(t / "reports", "20250314-093007");
  const std::string parts[] = {"caf\xC3\xA9", "\xF0\x9F\x8E\xAE", "\xFF", "\xE2\x80", "\xED\xA0\x80",
                               "\xC0\xAF", "\xF4\x90\x80\x80", "\x80\x80"};
  std::map<std::string, std::string> raw;
  for (size_t p = 0; p < std::size(parts); ++p)
    for (size_t pad = 0; pad < 10; ++pad) {
      const std::string name = "t" + std::to_string(p) + "-" + std::to_string(pad) + ".txt";
      raw[name] = std::string(pad, 'a') + parts[p] + std::string(pad % 9, 'z') + parts[p];
      write_file(folder / name, raw[name]);
    }
  ASSERT_TRUE(pack(folder, zip_path(folder), "/Users/alice"));
  auto files = unpack(zip_path(folder));
  for (const auto& [name, bytes] : raw) EXPECT_EQ(files[name], lossy_utf8(bytes)) << name;
}

// The archive the player asks for carries an analysis of the log as it is now: made while the rest
// is packed when there is none, kept when the log has not changed since, made again when it has.
TEST(ReportArchive, TheAnalysisIsMadeAlongsideAndRedoneOnlyForAChangedLog) {
  test::TempDir t;
  auto folder = *create(t / "reports", "20250314-093008");
  write_file(folder / "game.log", "[ 0.1] [lv2] error: sys_fs_open failed\n[ 0.2] fine\n");
  EXPECT_TRUE(analysis_stale(folder));
  ASSERT_TRUE(pack_with_analysis(folder, zip_path(folder), "/Users/alice"));
  auto files = unpack(zip_path(folder));
  ASSERT_TRUE(files.count("triage.json") && files.count("triage.md"));
  EXPECT_EQ(files["triage.json"], read_file(folder / "triage.json"));
  EXPECT_NE(files["triage.json"].find("\"errors\": 1"), std::string::npos) << files["triage.json"];
  EXPECT_FALSE(analysis_stale(folder));

  // Unchanged: the analysis on disk is the one packed again, not rewritten.
  const auto written = fs::last_write_time(folder / "triage.json");
  ASSERT_TRUE(pack_with_analysis(folder, zip_path(folder), "/Users/alice"));
  EXPECT_EQ(fs::last_write_time(folder / "triage.json"), written);

  // The log grew (a second error): analysed again, and the archive says so.
  write_file(folder / "game.log", read_file(folder / "game.log") + "[ 0.3] [ppu] fatal: assert\n");
  EXPECT_TRUE(analysis_stale(folder));
  ASSERT_TRUE(pack_with_analysis(folder, zip_path(folder), "/Users/alice"));
  files = unpack(zip_path(folder));
  EXPECT_NE(files["triage.json"].find("\"errors\": 2"), std::string::npos) << files["triage.json"];
  EXPECT_EQ(files["game.log"], read_file(folder / "game.log"));

  // No log, nothing to analyse: the rest is packed as it is.
  auto bare = *create(t / "reports", "20250314-093009");
  write_file(bare / "notes.txt", "n\n");
  EXPECT_FALSE(analysis_stale(bare));
  ASSERT_TRUE(pack_with_analysis(bare, zip_path(bare), "/Users/alice"));
  EXPECT_EQ(unpack(zip_path(bare)).count("triage.json"), 0u);
}

TEST(ReportArchive, AFileOfFourGibibytesIsRefusedByName) {
  // Sparse: 4 GiB to the archive, nothing on the disk. A text file is refused as it is, before
  // any of it is read or cleaned; so is any other file; nothing is left behind either way.
  for (const char* name : {"game.log", "dump.bin"}) {
    SCOPED_TRACE(name);
    test::TempDir t;
    auto folder = *create(t / "reports", "20250314-093007");
    write_file(folder / "notes.txt", "short\n");
    write_file(folder / name, "");
    fs::resize_file(folder / name, uint64_t{4} << 30);
    const fs::path archive = zip_path(folder);
    EXPECT_EQ(pack(folder, archive, "/Users/alice").error(),
              std::string(name) + ": too large for a ZIP archive (4 GiB or more)");
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(zip::partial_path(archive)));
  }
}

TEST(ReportArchive, NothingToPackAndNoHomeToHide) {
  test::TempDir t;
  auto folder = *create(t / "reports", "1");
  write_file(folder / ".dump-now", "");
  auto empty = pack(folder, zip_path(folder), "/x");
  EXPECT_EQ(empty.error(), folder.string() + ": nothing to pack");
  EXPECT_EQ(empty.code(), Code::nothing_to_pack);
  EXPECT_EQ(empty.failure().details, (Details{{"path", folder.string()}}));
  EXPECT_FALSE(fs::exists(zip_path(folder)));

  EXPECT_EQ(hide_home("/a/b /a/b", "/"), "/a/b /a/b");
  EXPECT_EQ(hide_home("/a/b /a/b", "."), "/a/b /a/b");
  EXPECT_EQ(hide_home("x/h/y/h", "/h"), "x~/y~");
}

TEST(ReportArchive, CrashReportsOfTheSession) {
  test::TempDir t;
  const int64_t start = 1'700'000'000;
  struct File {
    const char* name;
    int64_t time;
  } files[] = {
      {"TorvaneRecomp-2023-11-14-221320.ips", start + 5},
      {"Torvane_2023-11-14-221330.crash", start + 9},  // newest
      {"TorvaneRecomp-older.ips", start - 1},          // before the session
      {"Torvane2-2023.ips", start + 20},               // another program
      {"TorvaneRecomp-2023.txt", start + 20},          // not a crash report
      {"Other-2023.ips", start + 20},
  };
  // The decoys at start + 20 are newer than the right answer, so a name check that let one through
  // would change the result.
  for (const auto& f : files) {
    write_file(t / f.name, "report");
    test::set_mtime(t / f.name, f.time);
  }
  const std::vector<std::string> prefixes = {"TorvaneRecomp", "Torvane"};
  EXPECT_EQ(find_crash_report(t.path(), prefixes, start), t / "Torvane_2023-11-14-221330.crash");
  fs::remove(t / "Torvane_2023-11-14-221330.crash");
  EXPECT_EQ(find_crash_report(t.path(), prefixes, start),
            t / "TorvaneRecomp-2023-11-14-221320.ips");
  // The newest matching report left is from start + 5, one second too early.
  EXPECT_FALSE(find_crash_report(t.path(), prefixes, start + 6));
  EXPECT_FALSE(find_crash_report(t / "missing", prefixes, 0));
}

}  // namespace
}  // namespace tor::report
