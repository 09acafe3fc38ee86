/*
 * Pins down the log analysis by running it on small hand-made logs and comparing whole results.
 * The first tests give text to analyse and check how lines are classified, merged, ranked and cut,
 * and which frame rate samples count. The next ones take a result through Markdown and JSON and
 * back through parse_triage. The last two check that TriageScan, fed in pieces, agrees with
 * analyse on the whole text, and that summarise leaves files on disk matching the result it
 * returns.
 */
#include "report/triage.hpp"

#include <gtest/gtest.h>

namespace tor::report {
namespace {

// The one issue a single-line log gives, or nothing.
std::optional<Issue> only_issue(const std::string& line) {
  // The size check does not stop the test, so a line that gave two issues is reported and the
  // first one is still compared.
  Triage t = analyse(line + "\n");
  if (t.top.empty()) return std::nullopt;
  EXPECT_EQ(t.top.size(), 1u) << line;
  return t.top.front();
}

TEST(Triage, ClassifiesAndNormalisesLines) {
  struct Case {
    std::string line;
    std::optional<std::string> severity;  // nothing: not an issue
    std::string title;
  } cases[] = {
      {"[   12.34] [io] read failed at 0x7ffe12ab (3 retries)", "error",
       "[io] read failed at # (# retries)"},
      // A clock time is not a session stamp: the prefix stays, its digits become "#".
      {"[12:30:05] cache miss, Warning only", "warning", "[#:#:#] cache miss, Warning only"},
      {"[ 1.5] shader STUB hit, then a CRASH", "error", "shader STUB hit, then a CRASH"},
      {"[  0.10] [RSX FPS] display=59.9 present=60 error", std::nullopt, ""},
      {"all good here", std::nullopt, ""},
      {"[1.0] ", std::nullopt, ""},
      {"texture not found: 0x 12 0XAbc9z", "warning", "texture not found: # # #z"},
      {"10x5 assert", "error", "## assert"},
      {"  \tpanic: 42  ", "error", "panic: #"},
      {"[] error in brackets", "error", "[] error in brackets"},
      {"[ ] error in blanks", "error", "[ ] error in blanks"},
      {"[1.2]error without blank", "error", "[#.#]error without blank"},
  };
  // Hexadecimal is replaced before decimal: in "10x5" the "0x5" goes first and the "1" after it,
  // giving "##". A bare "0x" counts as a number too, so "0x 12" becomes "# #". A frame rate line
  // is no issue even when it contains "error".
  for (const auto& c : cases) {
    auto issue = only_issue(c.line);
    if (!c.severity) {
      EXPECT_FALSE(issue) << c.line;
      continue;
    }
    // Stops the test here, because the next lines read through the optional.
    ASSERT_TRUE(issue) << c.line;
    EXPECT_EQ(issue->severity, *c.severity) << c.line;
    EXPECT_EQ(issue->title, c.title) << c.line;
  }
}

TEST(Triage, CountsRanksAndKeepsTheFirstLine) {
  std::string log =
      "[0.1] start\r\n"
      "[0.2] Warn: pad 1 missing\n"
      "[0.3] warn: pad 2 missing\n"  // letter case differs: another issue
      "[0.4] error: sys_fs_open failed 0x80010006\n"
      "[0.5] Warn: pad 3 missing\n"
      "[0.6] error: sys_fs_open failed 0x80010007\n"
      "[0.7] fatal: out of memory\n"
      "\n"
      "[0.8] error: sys_fs_open failed 0x1";  // no final line feed: still a line
  // The blank line and the unterminated last one both count, which makes nine. Severity ranks
  // before count: the single "fatal" stands above the "Warn" seen twice. Within a severity the
  // higher count comes first, and each issue keeps the line where it was first met.
  Triage t = analyse(log);
  EXPECT_EQ(t.lines, 9u);
  EXPECT_EQ(t.errors, 4u);
  EXPECT_EQ(t.warnings, 3u);
  std::vector<Issue> want = {
      {"error", "error: sys_fs_open failed #", 3, 4},
      {"error", "fatal: out of memory", 1, 7},
      {"warning", "Warn: pad # missing", 2, 2},
      {"warning", "warn: pad # missing", 1, 3},
  };
  EXPECT_EQ(t.top, want);
}

TEST(Triage, FrameRateSamples) {
  struct Case {
    std::string log;
    std::optional<double> avg, min;
  } cases[] = {
      {"[RSX FPS] display=0.0\n[RSX FPS] display=0.4\n[RSX FPS] display=30.0 x\n", 30.0, 30.0},
      {"a [RSX FPS] display=20 b\n[RSX FPS] display=40\n", 30.0, 20.0},
      {"[RSX FPS] display=\n[RSX FPS] display=abc\n[RSX FPS] display=inf\n", std::nullopt,
       std::nullopt},
      {"no frame rate here\n", std::nullopt, std::nullopt},
      // Lower case is not the marker: an ordinary line.
      {"[rsx fps] display=30\n", std::nullopt, std::nullopt},
  };
  // In the first log 0.0 and 0.4 are left out, or the lowest would not be 30. In the second, 20
  // and 40 give an average of 30 and a lowest of 20. Empty, non-numeric and infinite values give
  // no sample at all.
  for (const auto& c : cases) {
    Triage t = analyse(c.log);
    EXPECT_EQ(t.fps_avg, c.avg) << c.log;
    EXPECT_EQ(t.fps_min, c.min) << c.log;
    EXPECT_EQ(t.errors + t.warnings, 0u) << c.log;
  }
}

TEST(Triage, LimitsTitlesAndTheTopList) {
  std::string log;
  // The names differ in letters because digits would all become "#" and merge into one issue: 0
  // gives "aA", 26 gives "aB".
  for (int i = 0; i < 45; ++i)
    log += "error " + std::string(1, static_cast<char>('a' + i % 26)) +
           std::string(1, static_cast<char>('A' + i / 26)) + "\n";
  Triage t = analyse(log);
  EXPECT_EQ(t.top.size(), kTopIssues);
  EXPECT_EQ(t.errors, 45u);
  EXPECT_EQ(t.top.back().first_line, 30u);

  std::string long_line = "error " + std::string(294, 'x');
  EXPECT_EQ(only_issue(long_line)->title, long_line.substr(0, 200));
  // Characters, not bytes, and invalid UTF-8 shown as U+FFFD.
  std::string wide = "fail " + std::string(100, '\xff') + std::string(300, 'y');
  std::string title = only_issue(wide)->title;
  EXPECT_EQ(title.rfind("fail \xEF\xBF\xBD", 0), 0u);
  // 200 characters are kept: 5 of "fail ", 100 replacement characters of three bytes each and 95
  // of "y", so 400 bytes.
  EXPECT_EQ(title.size(), 5 + 100 * 3 + 95u);
}

TEST(Triage, MarkdownAndJson) {
  Triage t = analyse(
      "[RSX FPS] display=30.0\n[RSX FPS] display=60.0\n"
      "error: a|b uses `ticks`\nerror: a|b uses `ticks`\nmissing file\n");
  t.md = "/r/20250314-093005/triage.md";
  // In the table the pipe is escaped and backticks become apostrophes, so a title cannot break its
  // cell or code span. The JSON below keeps the title unchanged.
  EXPECT_EQ(triage_markdown("20250314-093005", t),
            "# Session 20250314-093005\n\n"
            "- log lines: 5\n- error lines: 2\n- warning lines: 1\n"
            "- frame rate: 45.0 fps on average, 30.0 at the lowest (2 samples)\n"
            "\n| severity | count | first line | message |\n|---|---|---|---|\n"
            "| error | 2 | 3 | `error: a\\|b uses 'ticks'` |\n"
            "| warning | 1 | 5 | `missing file` |\n");
  json j = triage_json(t);
  // Compared as text, so the order of the keys is fixed as well as their values.
  EXPECT_EQ(j.dump(),
            R"({"errors":2,"warnings":1,"lines":5,"fpsAvg":45.0,"fpsMin":30.0,"stale":false,)"
            R"("md":"/r/20250314-093005/triage.md","top":[{"severity":"error",)"
            R"("title":"error: a|b uses `ticks`","count":2,"firstLine":3},{"severity":"warning",)"
            R"("title":"missing file","count":1,"firstLine":5}]})");
  auto back = parse_triage(pretty(j));
  ASSERT_TRUE(back);
  t.fps_samples = 0;  // not part of the file
  EXPECT_EQ(*back, t);

  Triage quiet = analyse("");
  EXPECT_EQ(quiet.lines, 0u);
  EXPECT_EQ(triage_markdown("x", quiet).find("frame rate"), std::string::npos);
}

TEST(Triage, BrokenTriageFilesAreRefused) {
  std::string good = pretty(triage_json(analyse("error 1\n")));
  // Shows that the unspoilt text parses, so the refusals below come from what is wrong with each
  // text.
  EXPECT_TRUE(parse_triage(good));
  for (std::string bad : {std::string(""), std::string("{"), std::string("[]"),
                          std::string(R"({"errors":-1,"warnings":0,"lines":0,"fpsAvg":null,)"
                                      R"("fpsMin":null,"stale":false,"md":"","top":[]})"),
                          std::string(R"({"errors":1})"), good.substr(0, good.size() / 2)}) {
    EXPECT_FALSE(parse_triage(bad)) << bad;
  }
}

}  // namespace
}  // namespace tor::report

#include "report/summarise.hpp"
#include "support/temp_dir.hpp"

namespace tor::report {
namespace {

// Long logs are read in pieces; the pieces must add up to the same analysis as the whole, and
// the four runs of the fast walk must not lose a match at their seams.
TEST(Triage, PiecesGiveTheSameAnalysisAsTheWhole) {
  std::string log;
  for (int i = 0; i < 4000; ++i) {
    // The stamp differs on every line but is dropped from titles, so the repeated messages still
    // merge.
    log += "[" + std::to_string(i) + ".00] ";
    if (i % 7 == 0)
      log += "error " + std::to_string(i % 5) + " in unit " + std::to_string(i % 3);
    else if (i % 11 == 0)
      log += "Missing piece " + std::to_string(i);
    else if (i % 13 == 0)
      log += "[RSX FPS] display=" + std::to_string(30 + i % 20);
    else
      log += "quiet line";
    log += i % 17 == 0 ? "\r\n" : "\n";
  }
  log += "crash at the very end";
  Triage whole = analyse(log);
  EXPECT_EQ(whole.lines, 4001u);
  for (size_t piece : {1u, 97u, 4096u}) {
    TriageScan scan;
    size_t at = 0;
    while (at < log.size()) {
      // Each piece runs on to the next line feed after its minimum size, which keeps the rule that
      // only the last piece may lack one. With size 1 that means one line per feed.
      size_t end = log.find('\n', std::min(log.size(), at + piece));
      end = end == std::string::npos ? log.size() : end + 1;
      scan.feed(std::string_view(log).substr(at, end - at));
      at = end;
    }
    EXPECT_EQ(scan.finish(), whole) << piece;
  }
}

TEST(Triage, SummariseWritesBothFilesOrSaysWhyNot) {
  test::TempDir t;
  auto folder = t / "20250314-093005";
  std::filesystem::create_directories(folder);
  // The folder exists but holds no log yet, so the error names the missing file and no Markdown is
  // left behind.
  EXPECT_EQ(summarise(folder).error(),
            (folder / "game.log").string() + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(folder / "triage.md"));

  // A line longer than a read piece, invalid UTF-8, and no final line feed.
  std::string log = "warn " + std::string(9u << 20, 'w') + "\n\xff error\nfail";
  test::write_file(folder / "game.log", log);
  auto t1 = summarise(folder);
  ASSERT_TRUE(t1) << t1.error();
  EXPECT_EQ(t1->lines, 3u);
  EXPECT_EQ(t1->errors, 2u);
  EXPECT_EQ(t1->warnings, 1u);
  EXPECT_EQ(t1->md, (folder / "triage.md").string());
  // The folder's name serves as the session id in the heading.
  EXPECT_EQ(test::read_file(folder / "triage.md"), triage_markdown("20250314-093005", *t1));
  EXPECT_EQ(parse_triage(test::read_file(folder / "triage.json")), std::optional<Triage>([&] {
              Triage c = *t1;
              c.fps_samples = 0;
              return c;
            }()));
  // Both errors occur once, so the earlier line leads, with its invalid byte replaced.
  EXPECT_EQ(t1->top[0].title, "\xEF\xBF\xBD error");
}

}  // namespace
}  // namespace tor::report
