/*
 * Checks the path, discovery and tool lookups against small folder trees laid out on the real
 * disk. Each test that needs files makes a TempDir, fills it with touch, set_mtime or
 * lay_out_built_tree, and points a Host at it through HOME, TOR_DEPS, TOR_ROOT or PATH. Lookups of
 * fixed system paths go through the overloads that take a root, so a folder inside the TempDir can
 * stand in for "/". Many tests change the tree step by step, so their expectations depend on the
 * statements before them.
 */
#include "settings/locations.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tor::settings {
namespace {

namespace fs = std::filesystem;

// Owns a unique folder for one scope and deletes it with its contents at the end. The destructor
// passes an error code, so a failed removal does not throw.
struct TempDir {
  fs::path dir;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, which is why the template is a modifiable
    // string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "tor-locations-XXXXXX").string();
    // Discovery returns canonical roots. On macOS the temporary folder is reached through a link,
    // so without this step the expected paths would be spelled differently and not compare equal.
    dir = fs::canonical(::mkdtemp(tmpl.data()));
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Creates a file (and its folders) below `root`; returns its full path.
fs::path touch(const fs::path& root, const std::string& rel) {
  fs::path p = root / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
  return p;
}

// Sets both access and modification time to whole seconds. ASSERT_EQ needs a function returning
// void, and on failure it leaves only this helper, not the calling test.
void set_mtime(const fs::path& p, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// A port tree with every build output, its game executable dated `built_at`.
void lay_out_built_tree(const fs::path& root, time_t built_at) {
  touch(root, "build/BTUS40417/Torvane");
  set_mtime(touch(root, "build/BTUS40417/TorvaneRecomp"), built_at);
  touch(root, "game/BTUS40417/EBOOT.elf");
}

// Only HOME is filled in, so what a test expects does not hang on the variables of the shell that
// runs it.
platform::Host host_with_home(const fs::path& home) {
  platform::Host h;
  h.env["HOME"] = home.string();
  return h;
}

TEST(LocationsPaths, DataFolderAndItsFiles) {
  platform::Host h = host_with_home("/h");
  const fs::path root = "/h/Library/Application Support/torvane-recomp-2";
  EXPECT_EQ(data_root(h), root);
  EXPECT_EQ(src_dir(h), root / "src");
  EXPECT_EQ(deps_dir(h), root / "deps");
  EXPECT_EQ(install_log_path(h), root / "install.log");
  EXPECT_EQ(prepare_lock_path(h), root / "prepare.lock");

  // An empty TOR_DEPS counts as unset, unlike a real value, which replaces the whole default path.
  h.env["TOR_DEPS"] = "";
  EXPECT_EQ(deps_dir(h), root / "deps");
  h.env["TOR_DEPS"] = "/opt/deps";
  EXPECT_EQ(deps_dir(h), "/opt/deps");

  // A host without HOME falls back to ".", so the data folder becomes relative.
  EXPECT_EQ(data_root(platform::Host{}), "./Library/Application Support/torvane-recomp-2");
}

TEST(LocationsPaths, SettingsPathsAreTrimmed) {
  platform::Host h = host_with_home("/h");
  Settings s;
  EXPECT_EQ(play_dir(h, s), data_root(h));
  EXPECT_EQ(online_dir(h, s), data_root(h) / "online");
  s.playDir = " \t/games/play\n";
  EXPECT_EQ(play_dir(h, s), "/games/play");
  EXPECT_EQ(online_dir(h, s), "/games/play/online");
  // A setting of blanks only trims to nothing and so gives the default, not a folder named with
  // spaces.
  s.playDir = "   ";
  EXPECT_EQ(play_dir(h, s), data_root(h));

  s.portDir = "  /x/y  ";  // not checked for existence, and no scan happens
  EXPECT_EQ(port_root(h, s), fs::path("/x/y"));
}

// Each case lays out files and folders, then compares the whole result. The last one shows that a
// folder bearing an output's name counts as absent, and that the older EBOOT.elf is then still
// found.
TEST(LocationsBuilds, ResolveReportsEachOutput) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    bool ok;
    std::vector<std::string> missing;
    const char* elf;  // expected relative ebootElf, or nullptr
  } cases[] = {
      {"empty",
       {},
       {},
       false,
       {"build/BTUS40417/Torvane", "build/BTUS40417/TorvaneRecomp", "game/BTUS40417/EBOOT.elf"},
       nullptr},
      {"complete",
       {"build/BTUS40417/Torvane", "build/BTUS40417/TorvaneRecomp", "game/BTUS40417/EBOOT.elf",
        "game/EBOOT.elf"},
       {},
       true,
       {},
       "game/BTUS40417/EBOOT.elf"},
      {"older tree layout",
       {"build/BTUS40417/Torvane", "build/BTUS40417/TorvaneRecomp", "game/EBOOT.elf"},
       {},
       true,
       {},
       "game/EBOOT.elf"},
      {"folders in place of files",
       {"game/EBOOT.elf"},
       {"build/BTUS40417/Torvane", "build/BTUS40417/TorvaneRecomp", "game/BTUS40417/EBOOT.elf"},
       false,
       {"build/BTUS40417/Torvane", "build/BTUS40417/TorvaneRecomp"},
       "game/EBOOT.elf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    for (const auto& f : c.files) touch(t.dir, f);
    for (const auto& d : c.dirs) fs::create_directories(t.dir / d);
    Builds b = resolve_builds(t.dir);
    EXPECT_EQ(b.root, t.dir);
    EXPECT_EQ(b.ok, c.ok);
    EXPECT_EQ(b.missing, c.missing);
    EXPECT_EQ(b.ebootElf, c.elf ? std::optional(t.dir / c.elf) : std::nullopt);
    // `ok` must agree with the three optional paths, whichever place the ELF came from.
    EXPECT_EQ(b.ok, b.host && b.eboot && b.ebootElf);
    // The touched executable carries the current time, so a zero date can only go with an absent
    // one.
    EXPECT_EQ(b.builtAt == 0, !b.eboot);
  }
}

// Reduces the results to their roots, so a test can compare membership and order in one step.
std::vector<fs::path> roots(const std::vector<Builds>& list) {
  std::vector<fs::path> out;
  for (const auto& b : list) out.push_back(b.root);
  return out;
}

// None of the trees is built at first, so all dates are 0 and the result shows plain discovery
// order: the named folders first, then the home itself.
TEST(LocationsDiscovery, CandidatesComeFromTheHomeFolders) {
  TempDir t;
  const fs::path home = t.dir;
  fs::create_directories(home / "Desktop/.hidden/build/BTUS40417");
  fs::create_directories(home / "Desktop/port/build/BTUS40417");  // no build driver, unbuilt
  // A build folder alone is not enough; the title's folder must be inside it.
  fs::create_directories(home / "Desktop/notaport/build");
  touch(home, "Desktop/file");
  touch(home, "Documents/flat/build/BTUS40417");  // a file, not a folder: not a port
  fs::create_directories(home / "git/other/build/BTUS40417");
  touch(home, "git/other/tools/rebuild.sh");
  fs::create_directories(home / "direct/build/BTUS40417");  // directly in the home
  // A plain file where a base folder is expected makes the listing fail, and the scan must carry
  // on with the bases after it.
  touch(home, "Projects");                                  // a base that cannot be listed
  platform::Host h = host_with_home(home);

  auto found = detail::find_port_dirs(h, {});
  EXPECT_EQ(roots(found),
            (std::vector<fs::path>{home / "Desktop/port", home / "git/other", home / "direct"}));

  // The unbuilt tree without a build driver is listed but never chosen.
  EXPECT_EQ(port_root(h, Settings{}), home / "git/other");
  // This removes the one tree with a rebuild script; those left are neither complete nor
  // buildable, so nothing is chosen.
  fs::remove_all(home / "git");
  EXPECT_EQ(port_root(h, Settings{}), std::nullopt);
  // With all three outputs the same tree becomes eligible, though it still has no rebuild script.
  lay_out_built_tree(home / "Desktop/port", 1000);
  EXPECT_EQ(port_root(h, Settings{}), home / "Desktop/port");
}

TEST(LocationsDiscovery, ExplicitCandidatesComeFirstAndEachTreeOnce) {
  TempDir t;
  const fs::path home = t.dir / "home";
  fs::create_directories(home);
  platform::Host h = host_with_home(home);

  fs::path code_port = home / "code/port";
  fs::create_directories(code_port / "build/BTUS40417");
  // These folders must exist, because the ".." steps in the path passed below are resolved on
  // disk.
  fs::create_directories(t.dir / "checkout/src/launcher");
  touch(t.dir, "checkout/tools/rebuild.sh");
  fs::create_directories(t.dir / "nodriver/build/BTUS40417");
  // The launcher's own clone needs only its rebuild script to be a candidate, not a build folder.
  touch(src_dir(h), "tools/rebuild.sh");

  // The same tree through TOR_ROOT (spelled differently) and through ~/code: once, first.
  h.env["TOR_ROOT"] = (home / "code/../code/port").string();
  auto found = detail::find_port_dirs(h, t.dir / "checkout/src/launcher/../..");
  EXPECT_EQ(roots(found), (std::vector<fs::path>{code_port, t.dir / "checkout", src_dir(h)}));

  // The developer checkout counts only with its build driver; TOR_ROOT is taken as given.
  h.env["TOR_ROOT"] = (t.dir / "missing").string();
  // Both explicit candidates fall away: the TOR_ROOT folder does not exist and the checkout has no
  // rebuild script. The clone then leads, and code_port is found by the scan alone.
  found = detail::find_port_dirs(h, t.dir / "nodriver");
  EXPECT_EQ(roots(found), (std::vector<fs::path>{src_dir(h), code_port}));
}

TEST(LocationsDiscovery, BuiltTreesFirstThenNewest) {
  TempDir t;
  const fs::path home = t.dir;
  lay_out_built_tree(home / "Desktop/old", 1000);
  lay_out_built_tree(home / "Desktop/new", 3000);
  // Unbuilt (no EBOOT.elf) but with the newest game executable.
  set_mtime(touch(home, "src/partial/build/BTUS40417/TorvaneRecomp"), 9000);
  // No executable at all means a date of 0, which puts this tree after the partial one dated 9000.
  fs::create_directories(home / "code/bare/build/BTUS40417");
  platform::Host h = host_with_home(home);

  auto found = detail::find_port_dirs(h, {});
  // Complete trees come first, 3000 before 1000; the date of 9000 helps only among the incomplete
  // ones.
  EXPECT_EQ(roots(found), (std::vector<fs::path>{home / "Desktop/new", home / "Desktop/old",
                                                 home / "src/partial", home / "code/bare"}));
  EXPECT_EQ(found[0].builtAt, 3000u);
  EXPECT_EQ(port_root(h, Settings{}), home / "Desktop/new");
}

TEST(LocationsTools, ToolPathOrderAndRepeats) {
  TempDir t;
  fs::create_directories(t.dir / "deps/bin");
  // The bin folder has to exist, since tool_path ignores a deps prefix without one and the colon
  // would never be met.
  fs::create_directories(t.dir / "co:lon/bin");
  const std::string deps_bin = (t.dir / "deps/bin").string();
  const std::string fixed = "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin";
  const std::string system = "/usr/bin:/bin:/usr/sbin:/sbin";
  // The rows cover, in order: no variables; a deps prefix, with /usr/bin keeping its inherited
  // place; a deps prefix that does not exist, with repeats dropped; empty entries dropped; and a
  // colon in the deps path, which yields the inherited PATH unchanged, or an empty text when there
  // is none.
  struct Case {
    std::optional<std::string> deps, path;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::nullopt, fixed + ":" + system},
      {(t.dir / "deps").string(), "/a:/usr/bin:/b",
       deps_bin + ":" + fixed + ":/a:/usr/bin:/b:/bin:/usr/sbin:/sbin"},
      {(t.dir / "nodeps").string(), "/usr/local/bin:/a:/a", fixed + ":/a:" + system},
      {std::nullopt, ":/a::", fixed + ":/a:" + system},
      {(t.dir / "co:lon").string(), "/a:/b", "/a:/b"},
      {(t.dir / "co:lon").string(), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    platform::Host h = host_with_home(t.dir / "home");
    if (c.deps) h.env["TOR_DEPS"] = *c.deps;
    if (c.path) h.env["PATH"] = *c.path;
    EXPECT_EQ(tool_path(h), c.expected) << c.deps.value_or("-") << " " << c.path.value_or("-");
  }
}

TEST(LocationsTools, FindInPathTakesTheFirstRegularFile) {
  TempDir t;
  fs::create_directories(t.dir / "a/tool");  // a folder of that name does not count
  touch(t.dir, "b/tool");
  touch(t.dir, "c/tool");
  platform::Host h = host_with_home(t.dir);
  h.env["PATH"] =
      (t.dir / "a").string() + ":" + (t.dir / "b").string() + ":" + (t.dir / "c").string();
  EXPECT_EQ(find_in_path(h, "tool"), t.dir / "b/tool");
  // tool_path also adds the real Homebrew and system folders, so this name has to be one that no
  // machine is likely to have.
  EXPECT_EQ(find_in_path(h, "absent-tool-name"), std::nullopt);
  EXPECT_EQ(find_in_path(h, ""), std::nullopt);

  // RPCS3: the user's Applications, then the system's, then the tool path.
  const std::string app = "Applications/RPCS3.app/Contents/MacOS/rpcs3";
  const fs::path sys = t.dir / "sys";
  // The three places are then filled from the least preferred to the most preferred, so each new
  // file must take over from the one before.
  EXPECT_EQ(find_rpcs3(h, sys), std::nullopt);
  touch(t.dir, "c/rpcs3");
  EXPECT_EQ(find_rpcs3(h, sys), t.dir / "c/rpcs3");
  touch(sys, app);
  EXPECT_EQ(find_rpcs3(h, sys), sys / app);
  touch(t.dir, app);
  EXPECT_EQ(find_rpcs3(h, sys), t.dir / app);
}

TEST(LocationsTools, Homebrew) {
  EXPECT_EQ(brew_package_names(),
            "cmake ninja sdl2 glslang spirv-cross spirv-tools ffmpeg python@3.12");

  TempDir t;
  const fs::path r = t.dir;
  EXPECT_EQ(find_brew(r), std::nullopt);
  // The prefix has a default even with no brew installed, while brew_complete must still say no.
  EXPECT_EQ(brew_prefix(r), r / "opt/homebrew");
  EXPECT_FALSE(brew_complete(r));

  touch(r, "usr/local/bin/brew");
  EXPECT_EQ(find_brew(r), r / "usr/local/bin/brew");
  EXPECT_EQ(brew_prefix(r), r / "usr/local");
  fs::create_directories(r / "opt/homebrew/bin/brew");  // a folder is not the program
  EXPECT_EQ(find_brew(r), r / "usr/local/bin/brew");
  // The empty folder has to go before a file of the same name can be created there.
  fs::remove(r / "opt/homebrew/bin/brew");
  touch(r, "opt/homebrew/bin/brew");
  EXPECT_EQ(find_brew(r), r / "opt/homebrew/bin/brew");
  // Both programs exist now, and the /opt/homebrew one decides the prefix too.
  EXPECT_EQ(brew_prefix(r), r / "opt/homebrew");

  // Every package but ffmpeg; glslang through its second name only.
  for (const char* p : {"bin/cmake", "bin/ninja", "lib/libSDL2.dylib", "bin/glslang",
                        "bin/spirv-cross", "bin/spirv-opt", "bin/python3.12"})
    touch(r / "opt/homebrew", p);
  // ffmpeg is the one package still absent, and one is enough to fail the whole check.
  EXPECT_FALSE(brew_complete(r));
  fs::create_directories(r / "opt/homebrew/lib/libavcodec.dylib");  // present, whatever it is
  EXPECT_TRUE(brew_complete(r));
}

TEST(LocationsTools, DepsPrefixAndBuildEnvironment) {
  TempDir t;
  platform::Host h = host_with_home(t.dir);
  h.env["TOR_DEPS"] = (t.dir / "deps").string();
  platform::Command cmd;
  cmd.env.set("KEEP", "1");
  deps_build_env(h, cmd);
  // The prefix is not ready, so the command keeps only the variable it had.
  EXPECT_EQ(cmd.env.vars().size(), 1u);

  touch(t.dir, "deps/manifest.txt");
  // One of the two marker files is not enough.
  EXPECT_FALSE(deps_ready(t.dir / "deps"));
  touch(t.dir, "deps/include/libavcodec/avcodec.h");
  EXPECT_TRUE(deps_ready(t.dir / "deps"));
  deps_build_env(h, cmd);
  EXPECT_EQ(cmd.env.get("CMAKE_PREFIX_PATH"), (t.dir / "deps").string());
  EXPECT_EQ(cmd.env.get("PKG_CONFIG_LIBDIR"), (t.dir / "deps/lib/pkgconfig").string());
  EXPECT_EQ(cmd.env.get("HOMEBREW_PREFIX"), (t.dir / "deps").string());
  EXPECT_EQ(cmd.env.get("KEEP"), "1");
}

TEST(LocationsTools, FfmpegLibraries) {
  TempDir t;
  const fs::path sys = t.dir / "sys";
  const fs::path deps_lib = t.dir / "deps/lib";
  const fs::path brew_lib = sys / "opt/homebrew/lib";
  platform::Host h = host_with_home(t.dir);
  h.env["TOR_DEPS"] = (t.dir / "deps").string();
  // Fixes the host and the root, so each call below varies only the library and the setting.
  auto find = [&](const std::string& lib, const std::string& setting = "") {
    return ffmpeg_libs(h, lib, setting, sys);
  };

  EXPECT_EQ(find("libavcodec"), std::nullopt);
  touch(brew_lib, "libavcodec.dylib");
  EXPECT_EQ(find("libavcodec"), brew_lib / "libavcodec.dylib");
  // The deps prefix comes first; versioned names are sorted, the last one wins.
  touch(deps_lib, "libavcodec.60.dylib");
  touch(deps_lib, "libavcodec.61.dylib");
  // This name and the next are near misses: one does not end in ".dylib", the other has no dot
  // right after the library's name. Both sort after the right answer, so a looser match would pick
  // them.
  touch(deps_lib, "libavcodec.61.dylib.bak");
  touch(deps_lib, "libavcodecx.99.dylib");
  touch(deps_lib, "libavutil.59.dylib");
  EXPECT_EQ(find("libavcodec"), deps_lib / "libavcodec.61.dylib");
  EXPECT_EQ(find("libavutil"), deps_lib / "libavutil.59.dylib");
  // The plain name takes over from the versioned ones beside it.
  touch(deps_lib, "libavcodec.dylib");
  EXPECT_EQ(find("libavcodec"), deps_lib / "libavcodec.dylib");
  // A setting wins, trimmed and unchecked.
  EXPECT_EQ(find("libavcodec", "  /my/libavcodec.dylib\n"), fs::path("/my/libavcodec.dylib"));
  // A blank setting counts as none, so the search runs as before.
  EXPECT_EQ(find("libavcodec", "   "), deps_lib / "libavcodec.dylib");
}

// Text on standard error must not show up, and empty output from a successful run is an empty
// text, not nothing. The other rows give nothing: exit status 3 despite some output, death by a
// signal, a byte (octal 377) that UTF-8 does not allow, and a program that cannot be started.
TEST(LocationsTools, CommandStdout) {
  struct Case {
    std::string program;
    std::string script;
    std::optional<std::string> expected;
  } cases[] = {
      // clang-format off
      {"sh", "echo out; echo noise >&2", "out\n"},
      {"sh", "printf ''", ""},
      {"sh", "echo partial; exit 3", std::nullopt},
      {"sh", "kill -9 $$", std::nullopt},
      {"sh", "printf 'a\\377b'", std::nullopt},
      {"/nonexistent/program", "", std::nullopt},
      // clang-format on
  };
  for (const auto& c : cases) {
    platform::Command cmd;
    cmd.program = c.program;
    cmd.args = {"-c", c.script};
    EXPECT_EQ(command_stdout(cmd), c.expected) << c.script;
  }
}

}  // namespace
}  // namespace tor::settings
