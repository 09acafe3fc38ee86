#include "settings/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "settings/locations.hpp"

namespace tor::settings {

namespace fs = std::filesystem;

namespace {

// The one list of members, in file order. Every reader and writer walks this, so the order, the
// names and the types cannot drift apart.
template <class S, class F>
void for_each_member(S& s, F&& f) {
  f("uiLang", s.uiLang);
  f("portDir", s.portDir);
  f("discPath", s.discPath);
  f("discImage", s.discImage);
  f("autoMount", s.autoMount);
  f("playDir", s.playDir);
  f("gameLang", s.gameLang);
  f("windowSize", s.windowSize);
  f("windowMode", s.windowMode);
  f("display", s.display);
  f("vsync", s.vsync);
  f("upscale", s.upscale);
  f("resScale", s.resScale);
  f("gameIcon", s.gameIcon);
  f("aa", s.aa);
  f("sharpen", s.sharpen);
  f("aniso", s.aniso);
  f("gammaOverride", s.gammaOverride);
  f("gamma", s.gamma);
  f("vibrance", s.vibrance);
  f("contrast", s.contrast);
  f("vignette", s.vignette);
  f("grain", s.grain);
  f("lutPath", s.lutPath);
  f("lutStrength", s.lutStrength);
  f("mods", s.mods);
  f("modsDump", s.modsDump);
  f("inputMode", s.inputMode);
  f("mouse", s.mouse);
  f("mouseSens", s.mouseSens);
  f("mouseInvertY", s.mouseInvertY);
  f("mouseInvertX", s.mouseInvertX);
  f("mouseDeadzone", s.mouseDeadzone);
  f("mouseCapture", s.mouseCapture);
  f("rumble", s.rumble);
  f("rumbleStrength", s.rumbleStrength);
  f("adaptiveTriggers", s.adaptiveTriggers);
  f("audioVolume", s.audioVolume);
  f("audioMute", s.audioMute);
  f("audioDevice", s.audioDevice);
  f("showFps", s.showFps);
  f("vertexCache", s.vertexCache);
  f("vertexCacheSplit", s.vertexCacheSplit);
  f("bindChangedOnly", s.bindChangedOnly);
  f("zeta16Gpu", s.zeta16Gpu);
  f("fetchMany", s.fetchMany);
  f("vcacheSparse", s.vcacheSparse);
  f("vcacheFrameReuse", s.vcacheFrameReuse);
  f("vcacheChurn", s.vcacheChurn);
  f("blitGpu", s.blitGpu);
  f("guestWrite", s.guestWrite);
  f("shaderCache", s.shaderCache);
  f("shaderAsync", s.shaderAsync);
  f("shaderAsyncJobs", s.shaderAsyncJobs);
  f("shaderSyncHit", s.shaderSyncHit);
  f("frameClockUs", s.frameClockUs);
  f("padLog", s.padLog);
  f("telemetry", s.telemetry);
  f("drainSpikeMs", s.drainSpikeMs);
  f("vcacheStats", s.vcacheStats);
  f("fpUnnormVol", s.fpUnnormVol);
  f("keepAwake", s.keepAwake);
  f("video", s.video);
  f("ffmpegAvcodec", s.ffmpegAvcodec);
  f("ffmpegAvutil", s.ffmpegAvutil);
  f("quietLog", s.quietLog);
  f("extraEnv", s.extraEnv);
  f("rebuildSteps", s.rebuildSteps);
  f("jobs", s.jobs);
  f("saveBackupsKeep", s.saveBackupsKeep);
  f("autoUpdateCheck", s.autoUpdateCheck);
  f("onlineId", s.onlineId);
  f("notifyJobs", s.notifyJobs);
  f("trackPlaytime", s.trackPlaytime);
  f("syncDir", s.syncDir);
}

// Each reader stores the value and returns true, or returns false and leaves the member alone.
bool read_value(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_value(const json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// Only integer tokens count: 4.0 or 1e2 is not an unsigned integer.
bool read_value(const json& v, uint32_t& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > UINT32_MAX) return false;
    out = static_cast<uint32_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if (i < 0 || i > static_cast<int64_t>(UINT32_MAX)) return false;
    out = static_cast<uint32_t>(i);
    return true;
  }
  return false;
}

// Integers are accepted. A value beyond the float range is refused: it would turn into infinity,
// which cannot be written back as JSON and would make the next read of the file fail.
bool read_value(const json& v, float& out) {
  if (!v.is_number()) return false;
  double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX)) return false;
  out = static_cast<float>(d);
  return true;
}

bool read_value(const json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  std::vector<std::string> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return false;
    items.push_back(e.get<std::string>());
  }
  out = std::move(items);
  return true;
}

std::string_view expected(const std::string&) {
  return "a text";
}
std::string_view expected(const bool&) {
  return "true or false";
}
std::string_view expected(const uint32_t&) {
  return "a whole number from 0 to 4294967295";
}
std::string_view expected(const float&) {
  return "a number";
}
std::string_view expected(const std::vector<std::string>&) {
  return "a list of texts";
}

// Texts set by other modules (paths, above all) may carry bytes that are not UTF-8; JSON cannot
// hold them and the writer would throw, losing the save. They become U+FFFD instead.
json write_value(const std::string& v) {
  return lossy_utf8(v);
}
json write_value(bool v) {
  return v;
}
json write_value(uint32_t v) {
  return v;
}
json write_value(float v) {
  return float_json(v);
}
json write_value(const std::vector<std::string>& v) {
  json a = json::array();
  for (const auto& e : v) a.push_back(lossy_utf8(e));
  return a;
}

fs::path settings_path(const platform::Host& host) {
  return data_root(host) / "launcher.json";
}

constexpr const char* kTmpPrefix = "launcher.json.tmp";

// Every writer of launcher.json in this process (the page's saves, the disc, the installer) takes
// this lock, so two writes never interleave and a read-change-write never loses another's change.
std::mutex g_write_mutex;

// The file's bytes when it is a regular file of a sane size. A FIFO, a device or a link to one is
// never read (a FIFO would block every command, /dev/zero would never end), and neither is a file
// far larger than any real settings record.
std::optional<std::string> settings_bytes(const fs::path& p) {
  auto bytes = platform::read_regular_file(p, kMaxSettingsBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<Settings> parse_settings_file(const fs::path& p) {
  auto bytes = settings_bytes(p);
  if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
  auto parsed = parse_strict(*bytes);
  if (!parsed) return std::nullopt;
  auto s = settings_from_json(*parsed);
  if (!s) return std::nullopt;
  return std::move(s).value();
}

// Something is at the settings path that cannot be read as a whole record. A folder there is
// left alone: the save then fails with the system's error, as any blocked save does.
bool unreadable_file_at(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  struct stat target;
  if (S_ISLNK(st.st_mode) && ::stat(p.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
    return false;
  return !parse_settings_file(p);
}

// Temporary files of writes that never finished (the process was killed): names are unique, so
// nothing else would ever replace them. Another launcher's write in progress is only seconds old.
void remove_stale_temporaries(const fs::path& dir) {
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (!name.starts_with(kTmpPrefix)) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    auto age = now - std::chrono::system_clock::from_time_t(st.st_mtime);
    if (name == kTmpPrefix || age > std::chrono::minutes(10)) ::unlink(it->path().c_str());
  }
}

// A new file with a name no one else holds, created exclusively: never through an existing file
// or a link planted under a predictable name. Returns its path, or the errno of the failure.
Result<fs::path> write_temporary(const fs::path& dir, std::string_view bytes) {
  static std::mt19937_64 rng(std::random_device{}());
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(kTmpPrefix) + "-";
    for (int i = 0; i < 10; ++i) name += kChars[rng() % (sizeof kChars - 1)];
    fs::path tmp = dir / name;
    int e = platform::write_new_file(tmp, bytes, {.sync = true, .exclusive = true});
    if (e == EEXIST) continue;
    if (e != 0) {
      ::unlink(tmp.c_str());
      return file_error_bare(tmp, e);
    }
    return tmp;
  }
  return file_error_bare(dir / kTmpPrefix, EEXIST);
}

// Called with g_write_mutex held.
Result<void> write_locked(const platform::Host& host, const Settings& s) {
  // A record the reader would refuse must never be written: every later load would give the
  // defaults (another play folder, another disc, fewer backups kept), so refuse it here and keep
  // the file as it is.
  std::string text = pretty(settings_to_json(s));
  if (text.size() > kMaxSettingsBytes)
    return err(
        Code::settings_too_large, settings_too_large(text.size()),
        {{"size", std::to_string(text.size())}, {"limit", std::to_string(kMaxSettingsBytes)}});
  fs::path dir = data_root(host);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return file_error_bare(dir, ec);
  remove_stale_temporaries(dir);
  auto tmp = write_temporary(dir, text);
  if (!tmp) return tmp.failure();
  const fs::path target = dir / "launcher.json";
  // The user's values in a file that cannot be read are still theirs: keep the file aside (the
  // newest such copy) before the new record replaces it.
  if (unreadable_file_at(target)) {
    const fs::path aside = dir / "launcher.json.unreadable";
    if (::rename(target.c_str(), aside.c_str()) != 0) {
      int e = errno;
      ::unlink(tmp->c_str());
      return file_error(target, e);
    }
    std::fprintf(stderr, "[launcher] %s could not be read; it is kept as %s\n",
                 path_text(target).c_str(), path_text(aside).c_str());
  }
  if (::rename(tmp->c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp->c_str());
    return file_error_bare(target, e);
  }
  return {};
}

}  // namespace

std::string settings_too_large(uint64_t bytes) {
  return "the settings would take " + std::to_string(bytes) + " bytes, more than the " +
         std::to_string(kMaxSettingsBytes) +
         " the launcher reads back (a very long value, such as the extra environment "
         "variables?): nothing was saved";
}

Result<Settings> settings_from_json(const json& j) {
  if (!j.is_object()) return err("settings must be a JSON object");
  Settings s;
  std::optional<std::string> bad;
  for_each_member(s, [&](const char* name, auto& member) {
    if (bad) return;
    auto it = j.find(name);
    if (it == j.end()) return;
    if (!read_value(*it, member))
      bad =
          std::string("settings member \"") + name + "\" must be " + std::string(expected(member));
  });
  if (bad) return err(*bad);
  return s;
}

json settings_to_json(const Settings& s) {
  json j = json::object();
  for_each_member(s, [&](const char* name, const auto& member) { j[name] = write_value(member); });
  return j;
}

Settings load_settings_file(const platform::Host& host) {
  return parse_settings_file(settings_path(host)).value_or(Settings{});
}

Result<void> write_settings(const platform::Host& host, const Settings& s) {
  std::lock_guard<std::mutex> g(g_write_mutex);
  return write_locked(host, s);
}

Result<void> update_settings(const platform::Host& host, const std::function<void(Settings&)>& change) {
  std::lock_guard<std::mutex> g(g_write_mutex);
  Settings s = load_settings_file(host);
  change(s);
  return write_locked(host, s);
}

std::string ui_language_for(std::string_view system) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  bool pt = system.size() >= 2 && lower(system[0]) == 'p' && lower(system[1]) == 't' &&
            (system.size() == 2 || system[2] == '_' || system[2] == '-' || system[2] == '.' ||
             system[2] == '@');
  return pt ? "pt-BR" : "en";
}

Result<bool> settle_first_language(const platform::Host& host, std::string_view system) {
  std::lock_guard<std::mutex> g(g_write_mutex);
  std::error_code ec;
  // symlink_status: a dangling link or anything else there is a file the player already has.
  if (fs::symlink_status(settings_path(host), ec).type() != fs::file_type::not_found)
    return false;
  Settings s;
  s.uiLang = ui_language_for(system);
  if (auto w = write_locked(host, s); !w) return w.failure();
  return true;
}

}  // namespace tor::settings
