#include "game/logs.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <thread>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "settings/locations.hpp"
#include "support/temp_dir.hpp"

namespace tor::game {
namespace {

namespace fs = std::filesystem;

struct LogHome {
  test::TempDir dir;
  platform::Host host;
  GameState state;
  LogHome() { host.env["HOME"] = dir.path().string(); }
  void settings(const std::string& playDir, const std::string& extraEnv = "") {
    settings::Settings s;
    s.playDir = playDir;
    s.extraEnv = extraEnv;
    ASSERT_TRUE(settings::write_settings(host, s));
  }
  fs::path data() const { return settings::data_root(host); }
};

// The stamper of a session: lines split across reads are joined, lines written while it waits show
// up quickly, an unfinished last line is kept until the end, and the raw file goes at the end.
TEST(GameLog, StamperStampsEveryLineAndDrainsOnStop) {
  test::TempDir dir;
  const fs::path raw = dir.path() / "last.log.raw", log = dir.path() / "last.log";
  int out = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  ASSERT_GE(log_fd, 0);
  auto put = [&](std::string_view s) { ASSERT_EQ(::write(out, s.data(), s.size()), ssize_t(s.size())); };
  put("first\nsec");
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread stamper(stamp_output, raw, log_fd, std::chrono::steady_clock::now(), stop, fs::path());
  auto wait_for = [&](std::string_view text) {
    for (int i = 0; i < 200 && platform::read_file(log)->find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return platform::read_file(log)->find(text) != std::string::npos;
  };
  EXPECT_TRUE(wait_for("first"));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the stamper is idle now
  put("ond\nthird\nlast, unfinished");
  EXPECT_TRUE(wait_for("third"));
  EXPECT_EQ(platform::read_file(log)->find("unfinished"), std::string::npos);
  stop->store(true);
  stamper.join();
  ::close(out);

  const std::vector<std::string> lines = split(*platform::read_file(log), '\n');
  ASSERT_EQ(lines.size(), 5u);
  const std::vector<std::string> want = {"first", "second", "third", "last, unfinished", ""};
  const std::regex stamp(R"(\[ *[0-9]+\.[0-9]{2}\] )");
  for (size_t i = 0; i < 4; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[i], m, stamp, std::regex_constants::match_continuous)) << lines[i];
    EXPECT_EQ(m.length(), 11) << lines[i];
    EXPECT_EQ(lines[i].substr(11), want[i]);
  }
  EXPECT_FALSE(fs::exists(raw));
}

// The log's lines without their stamps.
std::vector<std::string> unstamped(const fs::path& log) {
  std::vector<std::string> out;
  for (auto& line : split(*platform::read_file(log), '\n'))
    if (line.size() >= 11) out.push_back(line.substr(11));
  return out;
}

// A line longer than the bound is cut there, at a character boundary, with the mark; the rest of
// it is dropped up to its line feed, the lines after it are whole, whether it arrives in one read,
// across reads, or without any line feed at all.
TEST(GameLog, StamperCutsEndlessLines) {
  test::TempDir dir;
  const fs::path raw = dir.path() / "last.log.raw", log = dir.path() / "last.log";
  const size_t K = kMaxLineBytes;
  const std::string mark(kLineCutMark);
  std::string in, filler;
  std::vector<std::string> want;
  auto line = [&](std::string text, std::optional<std::string> logged = std::nullopt) {
    in += text + "\n";
    want.push_back(logged.value_or(text));
  };
  for (int i = 0; i < 3000; ++i) line("short " + std::to_string(i));  // moves the read boundaries
  line(std::string(K, 'a'));
  line(std::string(K + 1, 'b'), std::string(K, 'b') + mark);
  // "é" is two bytes: the bound falls between them, so the cut keeps the characters before it.
  line(std::string(K - 1, 'c') + "\xC3\xA9" + "ccc", std::string(K - 1, 'c') + mark);
  line(std::string(700 * 1024, 'd'), std::string(K, 'd') + mark);  // over several reads
  line("after");
  in += std::string(300 * 1024, 'e');  // no line feed before the game ends
  want.push_back(std::string(K, 'e') + mark);
  test::write_file(raw, in);
  int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(log_fd, 0);
  auto stop = std::make_shared<std::atomic<bool>>(true);
  stamp_output(raw, log_fd, std::chrono::steady_clock::now(), stop, fs::path());
  auto got = unstamped(log);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(got[i] == want[i])
        << "line " << i << ": " << got[i].size() << " bytes, " << want[i].size() << " wanted";
}

// While the game runs: a line that outgrows the bound is written at once, not when (if ever) its
// line feed comes.
TEST(GameLog, StamperWritesACutLineAtOnce) {
  test::TempDir dir;
  const fs::path raw = dir.path() / "last.log.raw", log = dir.path() / "last.log";
  int out = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  ASSERT_GE(log_fd, 0);
  auto put = [&](const std::string& s) {
    ASSERT_EQ(::write(out, s.data(), s.size()), ssize_t(s.size()));
  };
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread stamper(stamp_output, raw, log_fd, std::chrono::steady_clock::now(), stop, fs::path());
  // What is waited for: the stamper has written the text (each wait ends as soon as it has).
  auto logged = [&](std::string_view text) {
    for (int i = 0; i < 2000 && platform::read_file(log)->find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return platform::read_file(log)->find(text) != std::string::npos;
  };
  const std::string half(kMaxLineBytes / 2 + 1, 'x');
  put("first\n" + half);
  EXPECT_TRUE(logged("first"));  // the half line is read and kept
  put(half);
  EXPECT_TRUE(logged(kLineCutMark));
  put("the rest of the cut line\nnext\n");
  EXPECT_TRUE(logged("next"));
  stop->store(true);
  stamper.join();
  ::close(out);
  EXPECT_EQ(unstamped(log),
            (std::vector<std::string>{
                "first", std::string(kMaxLineBytes, 'x') + std::string(kLineCutMark), "next"}));
}

TEST(GameLog, ReadLimitIsRaisedAndCapped) {
  struct Case {
    std::optional<uint64_t> asked;
    uint64_t limit;
  } cases[] = {
      {std::nullopt, 524288}, {10, 4096},           {4096, 4096},
      {5000, 5000},           {100000000, 8388608}, {UINT64_MAX, 8388608},
  };
  for (const auto& c : cases) EXPECT_EQ(log_read_limit(c.asked), c.limit) << c.limit;
}

TEST(GameLog, TailStartsWithAWholeLine) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    uint64_t limit;
    std::string text;
    bool truncated;
  } cases[] = {
      {"exactly the limit is read whole", "ab\ncd\n", 6, "ab\ncd\n", false},
      {"shorter than the limit", "a\n", 6, "a\n", false},
      {"cut inside a line", "first\nsecond\nthird\n", 10, "third\n", true},  // tail "ond\nthird\n"
      {"cut right after a line feed", "first\nsecond\n", 7, "", true},       // tail "second\n"
      {"a tail without any line feed is kept whole", "0123456789abcdef", 5, "bcdef", true},
      {"invalid bytes become U+FFFD", "\xff ok\n", 16, "\xEF\xBF\xBD ok\n", false},
      {"empty file", "", 16, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = dir / "game.log";
    test::write_file(p, c.content);
    auto log = read_log_tail(p, c.limit);
    ASSERT_TRUE(log) << log.error();
    EXPECT_TRUE(log->exists);
    EXPECT_EQ(log->size, c.content.size());
    EXPECT_EQ(log->text, c.text);
    EXPECT_EQ(log->truncated, c.truncated);
    EXPECT_EQ(log->modified, platform::mtime(p));
    EXPECT_GT(log->modified, 0u);
  }
}

// A follower reads from the offset the last read gave: the lines added since, whole, in order;
// the tail again when the file was cut below the offset or gained more than the limit.
TEST(GameLog, ReadsFromAnOffsetOnlyWhatIsNew) {
  test::TempDir dir;
  const fs::path p = dir / "game.log";
  struct Step {
    const char* name;
    std::string content;  // the whole file at this read
    std::optional<uint64_t> offset;
    std::string text;
    uint64_t start, next;
    bool truncated;
  } steps[] = {
      {"the first read from 0", "one\ntw", 0, "one\n", 0, 4, false},
      {"a line still being written waits", "one\ntwo\nthr", 4, "two\n", 4, 8, false},
      {"nothing new", "one\ntwo\nthr", 8, "", 8, 8, false},
      {"the rest of a line and more", "one\ntwo\nthree\nfour\n", 8, "three\nfour\n", 8, 19,
       false},
      {"replaced by a shorter file: from 0 again", "new\n", 19, "new\n", 0, 4, false},
      {"more than the limit gained: the tail", "new\n" + std::string(30, 'x') + "\nlast\n", 4,
       "last\n", 35, 40, true},
      {"without an offset, as before", "a\nb", std::nullopt, "a\nb", 0, 3, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    test::write_file(p, s.content);
    auto log = read_log_tail(p, 16, s.offset);
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(log->text, s.text);
    EXPECT_EQ(log->start, s.start);
    EXPECT_EQ(log->next, s.next);
    EXPECT_EQ(log->truncated, s.truncated);
    EXPECT_EQ(log->size, s.content.size());
  }
  // Read piece by piece while it grows, the pieces are the file.
  std::string whole, seen;
  uint64_t next = 0;
  for (int i = 0; i < 50; ++i) {
    whole += "[   " + std::to_string(i) + ".00] line " + std::string(static_cast<size_t>(i % 7), '~');
    if (i % 3 != 1) whole += "\n";
    test::write_file(p, whole);
    auto log = read_log_tail(p, 4096, next);
    ASSERT_TRUE(log);
    ASSERT_EQ(log->start, next);
    seen += log->text;
    next = log->next;
  }
  EXPECT_EQ(seen, whole.substr(0, whole.rfind('\n') + 1));
}

TEST(GameLog, ShowsThePreviousRunsLogUntilAStart) {
  LogHome h;
  // No playDir: the play folder is the data folder.
  EXPECT_EQ(game_log_path(h.host, h.state), h.data() / "last.log");
  h.settings("  " + (h.dir / "play").string() + "\n");
  EXPECT_EQ(game_log_path(h.host, h.state), h.dir / "play" / "last.log");
  // A debug session's log is shown until the next start, whatever the settings say.
  h.state.last_log.set(h.dir / "reports" / "20250314-093005" / "game.log");
  test::write_file(h.dir / "reports" / "20250314-093005" / "game.log", "[   0.01] hello\n");
  auto log = read_game_log(h.host, h.state, 100);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->path, h.dir / "reports" / "20250314-093005" / "game.log");
  EXPECT_EQ(log->text, "[   0.01] hello\n");
}

}  // namespace
}  // namespace tor::game
