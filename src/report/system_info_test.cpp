/*
 * Compares the complete text of system_info, once with tools that answer and once with none to be
 * found. The host passed in decides what the tools say, so the Mac's figures are expected even
 * when the test runs on Linux; only the os line follows the real platform.
 */
#include "report/system_info.hpp"

#include <gtest/gtest.h>

#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::report {
namespace {

namespace fs = std::filesystem;

// Puts the disc, the port and the program below `home`, so that hiding the home folder has
// something to replace in each section.
SessionFacts facts_in(const fs::path& home) {
  SessionFacts f;
  f.start = 1741944605;  // 2025-03-14 09:30:05
  f.disc = home / "disc";
  f.port = home / "port";
  settings::Builds b;
  b.builtAt = 1741900000;
  f.builds = b;
  f.argv = {(home / "port/build/BTUS40417/Torvane").string(), "--", "game elf"};
  // The apostrophe makes the value need shell quoting, while "1" must come out bare.
  f.env = {{"PS3_VFS_ROOT", (home / "disc").string()}, {"PS3_TITLE", "it's"}, {"A", "1"}};
  return f;
}

// Chosen by the same compiler macros as os_name, because this line depends on the build and not on
// the host passed in.
std::string os_line() {
#if defined(__linux__) && defined(__x86_64__)
  return "os: linux x86_64\n";
#elif defined(__linux__) && defined(__aarch64__)
  return "os: linux aarch64\n";
#else
  return "os: macos aarch64\n";
#endif
}

TEST(SystemInfo, FactsOfTheMacTheDiscAndTheStart) {
  test::TempDir t;
  auto host = test::standin_host(t.path());
  test::make_sample_disc(t / "disc");
  SessionFacts f = facts_in(t.path());
  std::string text = system_info(host, f);
  // The port folder is not a git checkout here: no commit line.
  EXPECT_EQ(text,
            "report: 2025-03-14 09:30:05\n"
            "launcher: " TOR_VERSION "\n" +
                os_line() +
                "macos: 14.5 (23F79)\n"
                "model: Mac14,2\n"
                "cpu: Apple M2\n"
                "memory: 16 GB\n"
                "gpu: Apple M2\n"
                "disc: BTUS40417 Torvane 2 01.02\n"
                "port folder: ~/port\n"
                "built: 2025-03-13 21:06:40\n"
                "\ncommand:\n  ~/port/build/BTUS40417/Torvane -- game elf\n"
                "\nenvironment:\n  PS3_VFS_ROOT=~/disc\n  PS3_TITLE='it'\\''s'\n  A=1\n");
}

TEST(SystemInfo, MissingToolsLeaveTheirLinesOut) {
  test::TempDir t;
  auto host = test::standin_host(t.path());
  fs::create_directories(t / "empty");
  host.env["PATH"] = (t / "empty").string();  // no tool can be found
  host.env["HOME"] = "/";                     // too short to be hidden
  // No sample disc is made in this test, so the disc path leads nowhere and that line goes too.
  SessionFacts f = facts_in(t.path());
  // Without a port, the build time is not printed either, although `builds` is still set.
  f.port.reset();
  f.env.clear();
  std::string text = system_info(host, f);
  // The program's path stays whole here, since a home of "/" must not be replaced inside it.
  EXPECT_EQ(text, "report: 2025-03-14 09:30:05\nlauncher: " TOR_VERSION "\n" + os_line() +
                      "\ncommand:\n  " + f.argv[0] + " -- game elf\n\nenvironment:\n");
}

}  // namespace
}  // namespace tor::report
