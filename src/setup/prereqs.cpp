/*
 * Decides whether this Mac can install and play the game, by gathering findings into one Prereqs
 * value. check_prereqs first settles facts that later sections depend on: the state of Apple's
 * tools, a usable port folder and its builds. It then appends one group of CheckItems per subject,
 * and the same missing thing can be a failure or a mere warning depending on those facts. The
 * verdict is computed last, from the levels of the collected items. Apart from that,
 * open_clt_installer starts Apple's installer, the one action here that changes the system.
 */
#include "setup/prereqs.hpp"

#include "common/text.hpp"
#include "config/build.hpp"
#include "disc/images.hpp"
#include "utilities/utilities.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"

namespace tor::setup {

namespace fs = std::filesystem;

CheckItem CheckItem::make(std::string level, std::string name, std::string key,
                          std::string message) {
  CheckItem c;
  c.level = std::move(level);
  c.name = std::move(name);
  c.key = std::move(key);
  c.message = std::move(message);
  return c;
}

// For a finding whose whole message is a place on disk: the path serves as both the message and
// the path, and key keeps its default.
CheckItem CheckItem::at(std::string level, std::string name, const fs::path& p) {
  CheckItem c;
  c.level = std::move(level);
  c.name = std::move(name);
  c.message = path_text(p);
  c.path = p;
  return c;
}

// Returns the item itself so calls can be chained onto make. On a temporary, the reference lives
// only until the end of the full expression, so it has to be copied there, as push_back does
// below.
CheckItem& CheckItem::with_path(const fs::path& p) {
  path = p;
  return *this;
}

// Values are appended in call order, and a repeated name is kept twice rather than replaced.
CheckItem& CheckItem::var(std::string n, std::string value) {
  vars.emplace_back(std::move(n), std::move(value));
  return *this;
}

// The folder xcode-select names is not enough: a macOS upgrade can leave it in place with the
// tools gone from it, and the install would then fail deep inside git. xcrun is what every tool
// of theirs goes through; where it can run, it must also find git.
CltState clt_state(const platform::Host& host) {
  platform::Command c;
  c.program = platform::tool(platform::Tool::xcode_select);
  c.args = {"-p"};
  c.env = platform::Env::inherit(host);
  auto out = settings::command_stdout(std::move(c));
  if (!out) return {};
  std::string dir = trim_copy(*out);
  // No output, or a folder that does not exist, counts as never installed: dir stays unset, and
  // check_prereqs reports cltMissing rather than cltBroken.
  if (dir.empty() || !platform::is_dir(dir)) return {};
  CltState st;
  // From here on dir is set even if a later test fails. A dir without installed is how
  // check_prereqs recognises broken tools and knows which folder to name in its repair command.
  st.dir = fs::path(dir);
  const fs::path xcrun = *st.dir / "usr/bin/xcrun";
  if (!platform::is_file(xcrun)) return st;
  platform::Command find;
  find.program = xcrun.string();
  find.args = {"--find", "git"};
  find.env = platform::Env::inherit(host);
  // A failing xcrun is an expected answer here, so its complaint is dropped instead of reaching
  // the launcher's own error output.
  find.err = platform::Redirect::Null();
  auto ran = platform::run_capture(std::move(find));
  // Not startable here (another system's program): the file's presence is what can be told.
  st.installed = !ran || (ran->status.success() && !trim_copy(ran->out).empty());
  return st;
}

bool clt_installed(const platform::Host& host) { return clt_state(host).installed; }

Result<void> open_clt_installer(const platform::Host& host) {
  platform::Command c;
  c.program = platform::tool(platform::Tool::xcode_select);
  c.args = {"--install"};
  c.env = platform::Env::inherit(host);
  c.out = platform::Redirect::Null();
  c.err = platform::Redirect::Null();
  // Passed without std::move because c.program is read again below. Success means only that the
  // installer was started; clt_state has to be asked again to learn whether the tools arrived.
  auto s = platform::start_detached(c);
  if (!s) {
    // The spawner names the program; the message names the tool once.
    std::string e = s.error();
    // With a program "/x/tool" and the error "/x/tool: not found", the prefix is cut and e becomes
    // "not found". An error without that prefix is kept whole.
    std::string prefix = c.program + ": ";
    if (e.starts_with(prefix)) e = e.substr(prefix.size());
    return err(Code::tool_failed, "xcode-select: " + e, {{"tool", "xcode-select"}, {"detail", e}});
  }
  return {};
}

Prereqs check_prereqs(const platform::Host& host) {
  Prereqs p;
  auto s = settings::load_settings_file(host);
  fs::path deps = settings::deps_dir(host);
  p.depsDir = deps;
  const CltState clt = clt_state(host);
  p.clt = clt.installed;

  std::optional<fs::path> port = settings::port_root(host, s);
  std::optional<settings::Builds> builds;
  if (port) {
    auto b = settings::resolve_builds(*port);
    // A folder with neither the rebuild script nor complete builds is treated as no port at all.
    // Complete builds alone are enough to keep it.
    if (!platform::is_file(*port / "tools/rebuild.sh") && !b.ok) {
      port.reset();
    } else {
      // builds is filled exactly when port survives, so the sections below may dereference builds
      // once they have tested port.
      builds = b;
      p.bootstrap = platform::is_file(*port / "tools/bootstrap_deps.sh");
    }
  }
  // True when the install can still provide the dependencies, either with the bootstrap script
  // present or by downloading the sources first. Missing dependencies are then a warning instead
  // of a failure.
  bool later = p.bootstrap || !port;
  bool elf = builds && builds->ebootElf;
  bool own = port && platform::is_file(*port / "tools/decrypt_self.py");

  // Command Line Tools.
  if (p.clt)
    p.checks.push_back(CheckItem::make("ok", "xcode-clt", "cltOk", "installed"));
  else if (clt.dir)
    p.checks.push_back(
        CheckItem::make("fail", "xcode-clt", "cltBroken",
                        "broken (a macOS update often leaves them so): reinstall them: in Terminal, "
                        "sudo rm -rf " + shell_quote(path_text(*clt.dir)) + " then xcode-select --install")
            .with_path(*clt.dir)
            .var("dir", shell_quote(path_text(*clt.dir))));
  else
    p.checks.push_back(CheckItem::make("fail", "xcode-clt", "cltMissing",
                                       "not installed (Apple's installer: the compiler and git)"));

  // Build dependencies.
  const fs::path& sys = host.system_root;
  // The order matters: the launcher's own dependencies win over a complete Homebrew set, and
  // Homebrew is only asked for when the install cannot build them itself.
  if (settings::deps_ready(deps)) {
    p.checks.push_back(
        CheckItem::make("ok", "deps", "depsOwn", "installed by tools/bootstrap_deps.sh").with_path(deps));
    p.deps = true;
  } else if (settings::brew_complete(sys)) {
    p.checks.push_back(CheckItem::make("ok", "deps", "depsBrew", "Homebrew's")
                           .with_path(settings::brew_prefix(sys)));
    p.deps = true;
  } else if (later) {
    p.checks.push_back(CheckItem::make(
        "warn", "deps", "depsLater",
        "not installed yet: the install downloads and builds them (a few minutes)"));
  } else if (!settings::find_brew(sys)) {
    std::string cmd = "brew install " + settings::brew_package_names();
    p.checks.push_back(CheckItem::make("fail", "deps", "depsNoBrew",
                                       "missing: install Homebrew (" +
                                           std::string(config::url_homebrew) + "), then " + cmd)
                           .var("cmd", cmd));
  } else {
    fs::path prefix = settings::brew_prefix(sys);
    std::string missing;
    for (const auto& pkg : settings::brew_packages()) {
      bool present = false;
      // A package counts as present as soon as one of its paths exists under the prefix.
      for (auto rel : pkg.paths)
        if (platform::present(prefix / rel)) present = true;
      // Names are joined by single spaces so they can follow "brew install": missing a and b gives
      // "a b".
      if (!present) missing += (missing.empty() ? "" : " ") + std::string(pkg.name);
    }
    p.checks.push_back(CheckItem::make("fail", "deps", "depsBrewMissing", "missing: brew install " + missing)
                           .var("cmd", "brew install " + missing));
  }

  // RPCS3, which decrypts the game's executable when the port cannot.
  auto rpcs3 = settings::find_rpcs3(host, sys);
  // With a decrypted executable or the port's own decryption script, RPCS3 is optional whether
  // found or not. It can fail the check only when neither exists, which matches p.decrypt below.
  if (elf || own) {
    if (rpcs3)
      p.checks.push_back(CheckItem::at("ok", "rpcs3", *rpcs3).as_optional());
    else if (elf)
      p.checks.push_back(CheckItem::make("optional", "rpcs3", "rpcs3NotNeededElf",
                                         "not needed: the decrypted EBOOT.elf is there")
                             .as_optional());
    else
      p.checks.push_back(CheckItem::make("optional", "rpcs3", "rpcs3NotNeededOwn",
                                         "not needed: the install decrypts EBOOT.BIN itself")
                             .as_optional());
  } else if (rpcs3) {
    p.checks.push_back(CheckItem::at("ok", "rpcs3", *rpcs3));
  } else {
    p.checks.push_back(CheckItem::make(
        "fail", "rpcs3", "rpcs3Missing",
        "not installed: decrypting the EBOOT needs it (or put a decrypted EBOOT.elf in game/BTUS40417/)"));
  }

  // The disc.
  if (auto disc = disc::find_disc(host, s)) {
    p.checks.push_back(CheckItem::at("ok", "disc", *disc));
    p.disc = true;
  } else if (!elf) {
    // Without the decrypted executable the install itself needs the disc, so this fails; with it,
    // the disc matters only for playing and a warning is enough.
    p.checks.push_back(CheckItem::make("fail", "disc", "discMissing",
                                       "not mounted (needed to install and to play)"));
  } else {
    p.checks.push_back(CheckItem::make("warn", "disc", "discForPlay", "not mounted (needed to play)"));
  }

  // The sources.
  if (!port) {
    p.checks.push_back(CheckItem::make("warn", "rebuild", "noSources",
                                       "no port folder yet: Install the game downloads the sources")
                           .with_path(settings::src_dir(host)));
  } else if (!builds->rebuildSh) {
    p.checks.push_back(CheckItem::make("info", "rebuild", "rebuildElsewhere",
                                       "use the torvane2-recomp checkout to rebuild"));
  } else {
    // Set only when the rebuild script is there, so a port folder holding just finished builds
    // leaves sources unset.
    p.sources = *port;
    if (platform::present(*port / "ps3morph/.git"))
      p.checks.push_back(CheckItem::at("ok", "toolkit", *port / "ps3morph"));
    else
      p.checks.push_back(
          CheckItem::make("warn", "toolkit", "toolkitLater", "not set up yet (the rebuild does it)"));
    if (platform::is_file(*port / ".venv/bin/python"))
      p.checks.push_back(CheckItem::at("ok", "venv", *port / ".venv"));
    else
      p.checks.push_back(
          CheckItem::make("warn", "venv", "venvLater", "not made yet (the rebuild makes it)"));
  }

  // Disk space where the install writes.
  p.buildsOk = builds && builds->ok;
  // Complete builds need no more room. Otherwise 5 GB free gives the diskLow warning, while
  // exactly 6 passes.
  p.needGb = p.buildsOk ? 0 : 6;
  fs::path measured = port ? *port : settings::data_root(host);
  // The data folder may not exist before a first install, so the home folder is measured in its
  // place.
  if (!platform::present(measured)) measured = host.home();
  p.freeGb = utilities::free_gb(host, measured);
  // When the free space cannot be read, no disk item is added and the verdict is unaffected.
  if (p.freeGb) {
    uint64_t free = *p.freeGb;
    if (p.needGb == 0)
      p.checks.push_back(
          CheckItem::make("ok", "disk", "diskEnough", std::to_string(free) + " GB free: enough")
              .var("free", free));
    else if (free < p.needGb)
      p.checks.push_back(CheckItem::make("warn", "disk", "diskLow",
                                         "only " + std::to_string(free) +
                                             " GB free; the install needs about " +
                                             std::to_string(p.needGb) + " GB")
                             .var("free", free)
                             .var("need", p.needGb));
    else
      p.checks.push_back(CheckItem::make("ok", "disk", "diskNeed",
                                         std::to_string(free) + " GB free; the install needs about " +
                                             std::to_string(p.needGb) + " GB")
                             .var("free", free)
                             .var("need", p.needGb));
  }

  // The builds.
  if (port) {
    if (builds->ok) {
      p.checks.push_back(CheckItem::at("ok", "builds", *port));
    } else {
      std::string list;
      // Joined with commas for reading: x and y become "x, y".
      for (const auto& m : builds->missing) list += (list.empty() ? "" : ", ") + m;
      p.checks.push_back(
          CheckItem::make("warn", "builds", "buildsMissing", "missing: " + list).var("missing", list));
    }
  }

  p.elfs = elf;
  p.decrypt = elf || own || rpcs3.has_value();
  p.ok = true;
  // Only "fail" clears ok; warn, info and optional items do not. This has to stay after the last
  // push_back, or a later failure would go unnoticed.
  for (const auto& c : p.checks)
    if (c.level == "fail") p.ok = false;
  return p;
}

}  // namespace tor::setup
