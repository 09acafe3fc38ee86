#include "setup/rebuild.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "setup/jobs.hpp"

namespace tor::setup {

namespace fs = std::filesystem;

namespace {

bool is_step(std::string_view w) {
  return std::find(kSteps.begin(), kSteps.end(), w) != kSteps.end();
}

// The folder of the decrypted game executable inside the port tree.
constexpr std::string_view kElfDir = "game/BTUS40417";

constexpr size_t longest_feature() {
  size_t n = 0;
  for (auto f : kFeatureNames) n = std::max(n, f.size());
  return n;
}
// A match is the name and its zero byte; a name that starts in the last kCarry bytes of a chunk
// may end in the next one.
constexpr size_t kCarry = longest_feature();

// Every name starts with this, so one search for it finds all candidates in a single pass.
constexpr std::string_view kAnchor = "PS3";
static_assert(kAnchor.size() == 3 &&
              std::all_of(kFeatureNames.begin(), kFeatureNames.end(),
                          [](std::string_view f) { return f.starts_with(kAnchor); }));

using Found = std::bitset<kFeatureNames.size()>;

// Marks the names that start at `at` as complete C strings.
inline void match_at(const char* base, size_t size, size_t at, Found& found) {
  std::string_view rest(base + at, size - at);
  for (size_t i = 0; i < kFeatureNames.size(); ++i) {
    auto name = kFeatureNames[i];
    if (rest.size() > name.size() && rest[name.size()] == '\0' && rest.starts_with(name))
      found.set(i);
  }
}

// Sixteen bytes at a time (SSE2 or NEON through the compiler's vector extension), the anchor's
// three bytes are compared at once; only a block that holds the anchor is looked at byte by byte.
// A plain memmem is several times slower than reading the file, and executables are large.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// Whether the 16 bytes at p hold the start of the anchor.
inline bool block_has_anchor(const char* p) {
  Bytes16 a, b, c;
  std::memcpy(&a, p, 16);
  std::memcpy(&b, p + 1, 16);
  std::memcpy(&c, p + 2, 16);
  auto hit = (a == static_cast<unsigned char>(kAnchor[0])) &
             (b == static_cast<unsigned char>(kAnchor[1])) &
             (c == static_cast<unsigned char>(kAnchor[2]));
  uint64_t half[2];
  std::memcpy(half, &hit, 16);
  return (half[0] | half[1]) != 0;
}

void scan_block(const char* base, size_t size, size_t from, Found& found) {
  for (size_t k = from; k < from + 16; ++k)
    if (std::string_view(base + k, kAnchor.size()) == kAnchor) match_at(base, size, k, found);
}

void scan_into(std::string_view bytes, Found& found) {
  const char* base = bytes.data();
  const size_t size = bytes.size();
  size_t i = 0;
  // Two blocks per round: one well-predicted branch per 32 bytes.
  for (; i + 34 <= size; i += 32) {
    bool first = block_has_anchor(base + i), second = block_has_anchor(base + i + 16);
    if (!(first | second)) continue;
    if (first) scan_block(base, size, i, found);
    if (second) scan_block(base, size, i + 16, found);
  }
  for (; i + kAnchor.size() <= size; ++i)
    if (std::string_view(base + i, kAnchor.size()) == kAnchor) match_at(base, size, i, found);
}

std::vector<std::string> sorted_names(const Found& found) {
  std::vector<std::string> out;
  for (size_t i = 0; i < kFeatureNames.size(); ++i)
    if (found.test(i)) out.emplace_back(kFeatureNames[i]);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string rebuild_script(const std::vector<std::string>& requested, bool with_deps) {
  std::vector<std::string_view> steps;
  for (auto s : kSteps)
    if (requested.empty() || std::find(requested.begin(), requested.end(), s) != requested.end())
      steps.push_back(s);
  std::vector<std::string_view> rest;
  for (auto s : steps)
    if (s != "toolkit") rest.push_back(s);
  bool toolkit = std::find(steps.begin(), steps.end(), "toolkit") != steps.end();
  bool decrypt = std::find(rest.begin(), rest.end(), "decrypt") != rest.end();
  const std::string d(kElfDir);

  std::string s = "set -e\n";
  if (with_deps) s += "echo '==> deps'\ntools/bootstrap_deps.sh\n";
  if (toolkit || !rest.empty()) s += "tools/rebuild.sh toolkit\n";
  s +=
      "if [ ! -x .venv/bin/python ]; then\n"
      "  echo '==> venv'\n"
      "  PYB=$(command -v python3.12 || command -v python3.13 || command -v python3.11 || "
      "command -v python3.10 || command -v python3)\n"
      "  \"$PYB\" -m venv .venv\n"
      "  if [ -f ps3morph/requirements.txt ]; then .venv/bin/pip install --quiet -r "
      "ps3morph/requirements.txt; fi\n"
      "fi\n";
  if (rest.empty()) {
    s += "echo '==> done'\n";
    return s;
  }
  if (decrypt) {
    s += "if [ -f tools/decrypt_self.py ] && [ ! -f " + d +
         "/EBOOT.elf ] && [ -n \"$PS3_VFS_ROOT\" ]; then\n";
    s += "  echo '==> decrypt'\n";
    s += "  mkdir -p " + d + "\n";
    s += "  K=${PS3_KEYS:-$(.venv/bin/python tools/fetch_keys.py)} && .venv/bin/python "
         "tools/decrypt_self.py \"$PS3_VFS_ROOT/PS3_GAME/USRDIR/EBOOT.BIN\" -o " +
         d + "/EBOOT.elf.partial --keys \"$K\" && mv " + d + "/EBOOT.elf.partial " + d +
         "/EBOOT.elf || { rm -f " + d +
         "/EBOOT.elf.partial; echo 'decrypting without RPCS3 failed; tools/rebuild.sh tries "
         "RPCS3'; }\n";
    s += "fi\n";
  }
  s += "PY=$PWD/.venv/bin/python exec tools/rebuild.sh";
  for (auto r : rest) {
    s += ' ';
    s += r;
  }
  s += '\n';
  return s;
}

Result<void> start_rebuild(const platform::Host& host, SetupState& state, game::GameState& game,
                     const events::SinkRef& events, const RebuildRequest& req,
                     const RebuildProbes& probes) {
  for (const auto& step : req.steps)
    if (!is_step(step))
      return err(Code::bad_arguments,
                 step + ": not a step (toolkit decrypt analyse lift spu build)");
  // Held from the busy checks until the new id is stored, so two jobs cannot start together and
  // a game start (which takes the gate, then looks at this slot) cannot slip in between.
  auto job = state.build_job.lock();
  if (game::in_play(game))
    return err(Code::game_running, "the game is running: close it before rebuilding");
  if (*job) return err(Code::job_running, "a rebuild is already running");

  auto s = settings::load_settings_file(host);
  auto port = settings::port_root(host, s);
  if (!port) return err(Code::no_port, "no port folder (pick the torvane2-recomp checkout)");
  if (!platform::is_file(*port / settings::kRebuildSh))
    return err(Code::port_incomplete,
               path_text(*port) + ": no tools/rebuild.sh (pick the torvane2-recomp checkout)",
               {{"item", std::string(settings::kRebuildSh)}, {"path", path_text(*port)}});

  auto home_lock = BuildLock::take(host);
  if (!home_lock) return lock_refusal(home_lock.failure());

  fs::path deps = settings::deps_dir(host);
  bool with_deps = !settings::deps_ready(deps) && !(probes.brew_complete && probes.brew_complete()) &&
                   platform::is_file(*port / "tools/bootstrap_deps.sh");

  platform::Command cmd;
  cmd.program = platform::tool(platform::Tool::nice);
  cmd.args = {"-n", "10", platform::tool(platform::Tool::zsh), "-c",
              rebuild_script(req.steps, with_deps)};
  cmd.cwd = *port;
  cmd.env = platform::Env::inherit(host);
  cmd.env.set("PATH", settings::tool_path(host));
  cmd.env.set("TOR_DEPS", deps.native());
  cmd.env.set("TERM", "dumb");
  if (probes.find_disc)
    if (auto disc = probes.find_disc(s)) cmd.env.set("PS3_VFS_ROOT", disc->native());
  if (req.jobs && *req.jobs != 0) cmd.env.set("JOBS", std::to_string(*req.jobs));
  settings::deps_build_env(host, cmd);
  cmd.out = platform::Redirect::Pipe();
  cmd.err = platform::Redirect::Pipe();
  cmd.new_group = true;

  auto child = platform::spawn(cmd);
  if (!child) return err_in("zsh: ", child.failure());
  *job = child->pid();
  keep_awake(cmd, child->pid());
  state.build_lock = std::move(*home_lock);

  std::string shown;
  for (size_t i = 0; i < req.steps.size(); ++i) {
    if (i) shown += ' ';
    shown += req.steps[i];
  }
  std::vector<std::string> chosen = req.steps;
  if (with_deps) chosen.emplace_back("deps");
  uint64_t id = begin_job(state, JobKind::rebuild, "rebuild", std::move(chosen));
  WindowSink(events, state, JobKind::rebuild, &SetupState::build_job, id)
      .line("$ cd " + path_text(*port) + " && tools/rebuild.sh " + shown);
  job.unlock();
  stream_child(events, state, std::move(*child), JobKind::rebuild, &SetupState::build_job, id);
  return {};
}

std::vector<std::string_view> features_in(std::string_view bytes) {
  Found found;
  scan_into(bytes, found);
  std::vector<std::string_view> out;
  for (size_t i = 0; i < kFeatureNames.size(); ++i)
    if (found.test(i)) out.push_back(kFeatureNames[i]);
  return out;
}

std::optional<std::vector<std::string>> scan_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
#ifdef POSIX_FADV_SEQUENTIAL  // not on macOS, whose reads ahead need no hint
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  // A chunk that stays in the CPU's cache, read once; the executables themselves are large.
  constexpr size_t kChunk = 256 << 10;
  auto buf = std::make_unique<char[]>(kCarry + kChunk);
  size_t have = 0;  // bytes in buf: the carried tail of the last chunk, then the new ones
  Found found;
  bool failed = false;
  for (;;) {
    ssize_t n = ::read(fd, buf.get() + have, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    scan_into(std::string_view(buf.get(), have), found);
    size_t keep = std::min(have, kCarry);
    std::memmove(buf.get(), buf.get() + have - keep, keep);
    have = keep;
  }
  ::close(fd);
  if (failed) return std::nullopt;
  return sorted_names(found);
}

std::vector<std::string> build_features(const settings::Builds& builds, FeatureCache& cache) {
  std::set<std::string> found;
  for (const auto& exe : {builds.host, builds.eboot}) {
    if (!exe) continue;
    std::error_code ec;
    uint64_t size = fs::file_size(*exe, ec);
    if (ec) size = 0;
    uint64_t mtime = platform::mtime(*exe);
    std::string key = exe->native();
    std::optional<std::vector<std::string>> list;
    {
      auto c = cache.lock();
      auto it = c->find(key);
      if (it != c->end() && it->second.size == size && it->second.mtime == mtime)
        list = it->second.features;
    }
    if (!list) {
      // Read without the lock: scans of large files must not hold up other status refreshes.
      list = scan_file(*exe).value_or(std::vector<std::string>{});
      auto c = cache.lock();
      (*c)[key] = FeatureScan{size, mtime, *list};
    }
    found.insert(list->begin(), list->end());
  }
  return {found.begin(), found.end()};
}

}  // namespace tor::setup
