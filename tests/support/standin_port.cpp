#include "support/standin_port.hpp"

#include "platform/host.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "support/temp_dir.hpp"

namespace tor::test {

namespace fs = std::filesystem;

fs::path standin_port_source() { return fs::path(TOR_TEST_DIR) / "standins" / "port"; }

// `args` starts with the subcommand and must not be empty, since the error text uses its first
// element. The options placed before it override the user's git configuration for this run only.
Result<void> run_git(const fs::path& repo, std::vector<std::string> args) {
  platform::Command c;
  c.program = platform::tool(platform::Tool::git);
  c.args = {"-C", repo.string(), "-c", "user.name=Stand-in", "-c", "user.email=standin@localhost",
            "-c", "commit.gpgsign=false", "-c", "init.defaultBranch=main"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.env = platform::Env::inherit(platform::Host::current());
  c.env.set("GIT_TERMINAL_PROMPT", "0");
  auto r = platform::run_capture(c, true);
  // First the case where git could not be run, then the one where it ran and failed, reported with
  // its stderr.
  if (!r) return err("git: " + r.error());
  if (!r->status.success()) return err("git " + args.front() + ": " + r->err);
  return {};
}

// Pass absolute paths: git runs inside `repo`, so relative ones would resolve from there. The
// fetch must precede the last step, because it creates the origin/main reference that the upstream
// setting needs.
Result<void> publish(const fs::path& repo, const fs::path& bare) {
  if (auto s = run_git(repo, {"clone", "-q", "--bare", repo.string(), bare.string()}); !s) return s;
  if (auto s = run_git(repo, {"remote", "add", "origin", bare.string()}); !s) return s;
  if (auto s = run_git(repo, {"fetch", "-q", "origin"}); !s) return s;
  return run_git(repo, {"branch", "-q", "--set-upstream-to=origin/main", "main"});
}

Result<void> commit_file(const fs::path& repo, const std::string& rel, const std::string& content,
                   const std::string& message) {
  write_file(repo / rel, content);
  // The "--" keeps a name starting with a dash from being read as an option.
  if (auto s = run_git(repo, {"add", "--", rel}); !s) return s;
  return run_git(repo, {"commit", "-q", "-m", message});
}

namespace {

std::optional<fs::path> python3() {
  // The system folders are tried before the caller's PATH.
  if (platform::find_program("python3", "/usr/bin:/bin")) return fs::path("/usr/bin/python3");
  auto path = platform::Host::current().var("PATH");
  return platform::find_program("python3", path.value_or(""));
}

}  // namespace

Result<fs::path> lay_out_standin_port(const fs::path& dest, const StandinPort& opts) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return err(dest.string() + ": " + ec.message());
  fs::copy(standin_port_source(), dest,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) return err("copy: " + ec.message());
  // Sets mode 0755 before `git add`, so the executable bit is committed and clones get it too.
  for (const auto& e : fs::directory_iterator(dest / "tools"))
    fs::permissions(e.path(), fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
  if (auto s = run_git(dest, {"init", "-q"}); !s) return s.failure();
  if (auto s = run_git(dest, {"add", "-A"}); !s) return s.failure();
  if (auto s = run_git(dest, {"commit", "-q", "-m", "Stand-in port"}); !s) return s.failure();
  // The environment and the executable below are added after the commit, so they are not part of
  // it and clones lack them.
  if (opts.venv) {
    auto py = python3();
    if (!py) return err("no python3 for the stand-in's Python environment");
    fs::create_directories(dest / ".venv/bin", ec);
    fs::create_symlink(*py, dest / ".venv/bin/python", ec);
    if (ec) return err("venv: " + ec.message());
  }
  // The literal is split because E is a hex digit: "\x7fELF" would read \x7fE as one escape.
  if (opts.eboot_elf) write_file(dest / "game/BTUS40417/EBOOT.elf", "\x7f" "ELF stand-in");
  return dest;
}

void put_standin_build(const std::filesystem::path& port) {
  namespace fs = std::filesystem;
  fs::create_directories(port / "build/BTUS40417");
  for (const char* exe : {"Torvane", "TorvaneRecomp"})
    fs::copy_file(fs::path(TOR_STANDIN_GAME_DIR) / exe, port / "build/BTUS40417" / exe,
                  fs::copy_options::overwrite_existing);
  // An EBOOT.elf already in place is kept, unlike the executables above, which are overwritten.
  if (!fs::exists(port / "game/BTUS40417/EBOOT.elf"))
    write_file(port / "game/BTUS40417/EBOOT.elf", "ELF stand-in");
}

}  // namespace tor::test
