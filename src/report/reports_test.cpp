/*
 * Checks the report folder functions on real files, with a fresh temporary folder in each test
 * that touches the disk. Many expectations compare complete file contents or error texts, so a
 * change of separator, header or wording shows up here. Event reading and id lookup run over
 * tables of inputs, where a new edge case is one more row.
 */
#include "report/reports.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/text.hpp"
#include "report/event_index.hpp"
#include "support/temp_dir.hpp"

namespace tor::report {
namespace {

using test::read_file;
using test::write_file;

TEST(Reports, CreatePicksAFreeNameWithItsSubfolders) {
  test::TempDir t;
  auto root = t / "data/reports";  // made with its parents
  auto first = create(root, "20250314-093005");
  // The same name is asked for three times. The first folder keeps it plain, so the suffixes start
  // at 2.
  auto second = create(root, "20250314-093005");
  auto third = create(root, "20250314-093005");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, root / "20250314-093005");
  EXPECT_EQ(*second, root / "20250314-093005-2");
  EXPECT_EQ(*third, root / "20250314-093005-3");
  EXPECT_TRUE(fs::is_directory(*second / "passes") && fs::is_directory(*second / "shots"));

  // A regular file where a parent folder is needed makes create fail before it tries any report
  // name, so the error names the root.
  write_file(t / "file", "x");
  EXPECT_EQ(create(t / "file/reports", "1").error(),
            (t / "file/reports").string() + ": Not a directory");
}

TEST(Reports, DebugEnvironmentPointsIntoTheFolder) {
  // The folder does not exist, and need not: env only joins paths.
  auto e = env("/r/1");
  std::vector<std::pair<std::string, std::string>> want = {
      {"PS3MORPH_METAL_FRAME_DUMP", "/r/1/frame.ppm"},
      {"RSX_ENGINE_PASS_DUMP", "/r/1/passes"},
      {"RSX_ENGINE_PASS_DUMP_TRIGGER", "/r/1/.dump-now"},
      {"RSX_ENGINE_PASS_DUMP_DRAWS", "1"},
      {"PS3MORPH_METAL_FPS", "1"},
      {"LV2_ERRDBG", "1"},
      {"PS3MORPH_HOST_STATS", "1"},
      {"PS3_VERBOSE", "1"},
  };
  EXPECT_EQ(e, want);
}

TEST(Reports, EventsAreAppendedWithTheLogSize) {
  test::TempDir t;
  // There is no game.log yet, so this record carries size 0; the next one carries 5, after five
  // bytes were written.
  ASSERT_TRUE(event(t.path(), 1000, "2025-03-14 09:30:05", "start", "pid=42"));
  write_file(t / "game.log", "12345");
  // The tab and the line feed in the detail come back as spaces; kept as they are, they would
  // split the record into extra fields and lines.
  ASSERT_TRUE(event(t.path(), 3000, "2025-03-14 09:30:07", "capture", "a\tb\nc"));
  EXPECT_EQ(read_file(t / "events.tsv"),
            "# utc\tunix_ms\tlog_bytes\tevent\tdetail\n"
            "2025-03-14 09:30:05\t1000\t0\tstart\tpid=42\n"
            "2025-03-14 09:30:07\t3000\t5\tcapture\ta b c\n");
  // A missing folder is an error and is not created on the way, unlike the root in create.
  EXPECT_EQ(event(t / "missing", 1, "", "tick", "").error(),
            (t / "missing/events.tsv").string() + ": No such file or directory");
}

// The second field is the time in milliseconds, and the duration runs from the start record to the
// last readable time. In the first row that is 61000 - 1000 = 60000 ms, so 60.0 seconds. A row
// without a start record has no duration.
TEST(Reports, EventIndexReading) {
  struct Case {
    std::string text;
    std::optional<double> duration;
    std::optional<std::string> exit;
    bool stopped;
  } cases[] = {
      {"# utc\tunix_ms\n x\t1000\t0\tstart\tpid=1\nx\t31000\t0\ttick\t\nx\t61000\t0\ttick\t\n",
       60.0, std::nullopt, false},
      {"x\t5000\t0\ttick\n", std::nullopt, std::nullopt, false},
      // Garbage, short lines and numbers that are not plain u64 are skipped; "+" is accepted.
      {"x\t+1000\t0\tstart\t\r\ngarbage\n\nx\t-5\t0\tstop\nx\t99999999999999999999\t0\tstop\n"
       "x\t1e3\t0\texit\tcode=1\nx\t2500\n",
       1.5, std::nullopt, false},
      // A later start wins; a last time before the start gives 0.
      {"x\t9000\t0\tstart\nx\t100\t0\tstart\nx\t50\t0\ttick\n", 0.0, std::nullopt, false},
      {"x\t1\t0\tstart\nx\t2\t0\tstop\t\nx\t3\t0\texit\tsignal=15\n", 0.002, "signal=15", true},
      {"x\t1\t0\texit\tcode=0\nx\t2\t0\texit\n", std::nullopt, std::nullopt, false},
      {"x\t1\t0\texit\tcode=3\textra\n", std::nullopt, "code=3", false},
  };
  for (const auto& c : cases) {
    auto s = summarise_events(c.text);
    EXPECT_EQ(s.duration, c.duration) << c.text;
    // The last exit record decides, even without a detail: code=0 followed by a bare exit gives no
    // value. The detail ends at the next tab, so the field after code=3 is dropped.
    EXPECT_EQ(s.exit, c.exit) << c.text;
    EXPECT_EQ(s.stopped, c.stopped) << c.text;
  }
}

TEST(Reports, IdsNameOnlyFoldersOfTheRoot) {
  test::TempDir t;
  fs::create_directories(t / "reports/20250314-093005-2");
  // A real folder beside the root, so "../elsewhere" is refused for its characters and not because
  // nothing is there.
  fs::create_directories(t / "elsewhere");
  // This name passes the character check, but it belongs to a file and must still be refused.
  write_file(t / "reports/20250101-000000", "a file");
  auto root = t / "reports";
  EXPECT_EQ(*by_id(root, "20250314-093005-2"), root / "20250314-093005-2");
  for (std::string id : std::vector<std::string>{"", "../elsewhere", "a/b", ".", "..", "2025 0314",
                                                 "20250101-000000", "missing", "a\"b\\\n\x01"}) {
    auto r = by_id(root, id);
    ASSERT_FALSE(r) << id;
    // Each kind of refusal gives the same message, so a caller can't tell a malformed id from a
    // missing report.
    EXPECT_EQ(r.error(), "no report " + debug_quote(id));
  }
  EXPECT_EQ(by_id(root, "a/b").error(), "no report \"a/b\"");
  // The quote, the backslash and the line feed get their short escapes, while byte 0x01 has none
  // and takes the hex form.
  EXPECT_EQ(debug_quote(std::string("a\"b\\\n\x01")), "\"a\\\"b\\\\\\n\\u{1}\"");
}

TEST(Reports, ListDeleteAndArchivePath) {
  test::TempDir t;
  auto root = t / "reports";
  EXPECT_TRUE(list(root, 40).empty());  // no root yet
  for (const char* id :
       {"20250101-000000", "20250301-000000", "20250201-000000", "20250301-000000-2"})
    fs::create_directories(root / id);
  // Neither this folder nor the file below may be listed: one lacks the leading digit, the other
  // is no folder. By name alone the file would sort first.
  fs::create_directories(root / "notes");
  write_file(root / "9-not-a-folder", "");
  // In descending order the "-2" folder comes before its namesake, since a longer name with the
  // same beginning is the larger. The limit of 3 then drops the January folder.
  std::vector<fs::path> want = {root / "20250301-000000-2", root / "20250301-000000",
                                root / "20250201-000000"};
  EXPECT_EQ(list(root, 3), want);

  EXPECT_EQ(zip_path(root / "20250101-000000"), root / "torvane2-report-20250101-000000.zip");
  write_file(root / "20250101-000000/game.log", "log");
  write_file(zip_path(root / "20250101-000000"), "zip");
  ASSERT_TRUE(delete_report(root, "20250101-000000"));
  EXPECT_FALSE(fs::exists(root / "20250101-000000"));
  EXPECT_FALSE(fs::exists(zip_path(root / "20250101-000000")));
  // This id would lead to the existing root itself, so the refusal has to come before anything is
  // removed.
  EXPECT_EQ(delete_report(root, "../reports").error(), "no report \"../reports\"");
}

TEST(Reports, CapturesAskForPassesOnceAndCopyTheFrame) {
  test::TempDir t;
  auto folder = *create(t / "reports", "20250314-093005");
  // No frame yet: the shot is "-", the trigger is still made.
  EXPECT_EQ(*capture(folder, "2025-03-14 09:30:05", 1000), 1u);
  EXPECT_TRUE(fs::exists(folder / ".dump-now"));
  write_file(folder / "frame.ppm", "P6\n1 1\n255\nabc");
  // The first capture's trigger is still there, so no new passes are promised, but the frame is
  // copied all the same.
  EXPECT_EQ(*capture(folder, "2025-03-14 09:30:06", 2000), 2u);  // trigger still pending
  fs::remove(folder / ".dump-now");                              // the game took it
  EXPECT_EQ(*capture(folder, "2025-03-14 09:30:07", 3000), 3u);
  EXPECT_EQ(read_file(folder / "captures.txt"),
            "capture 1 at 2025-03-14 09:30:05 UTC (last whole frame: -, passes dumped from the "
            "next frame)\n"
            "capture 2 at 2025-03-14 09:30:06 UTC (last whole frame: shots/shot2.png)\n"
            "capture 3 at 2025-03-14 09:30:07 UTC (last whole frame: shots/shot3.png, passes "
            "dumped from the next frame)\n");
  // On disk the copy keeps the .ppm ending, although captures.txt names it .png.
  EXPECT_EQ(read_file(folder / "shots/shot2.ppm"), "P6\n1 1\n255\nabc");
  std::string events = read_file(folder / "events.tsv");
  EXPECT_NE(events.find("\t1000\t0\tcapture\tn=1 shot=- passes=1\n"), std::string::npos);
  EXPECT_NE(events.find("\t2000\t0\tcapture\tn=2 shot=shots/shot2.png passes=0\n"),
            std::string::npos);
  EXPECT_NE(events.find("\tcapture\tn=3 shot=shots/shot3.png passes=1\n"), std::string::npos);

  // Other lines of the file do not count as captures.
  write_file(folder / "captures.txt", "capture 1 at x\nnote\ncaptured\ncapture 2 at y");
  // The last line has no line feed and still counts, while "captured" fails for lack of the space.
  EXPECT_EQ(count_captures(folder), 2u);
  EXPECT_EQ(count_captures(t / "missing"), 0u);
  // The trigger is the first thing capture creates, so a missing folder fails there, before any
  // line is written.
  EXPECT_EQ(capture(t / "missing", "", 0).error(),
            (t / "missing/.dump-now").string() + ": No such file or directory");
}

}  // namespace
}  // namespace tor::report
