/*
 * Turns the settings into what is needed to start the game: a list of environment variables, an
 * argument list and a one-line shell preview of both. launch_preview finds the port, builds, disc
 * and play folder, passes them to launch_env and launch_argv, and quotes the results. Many
 * variables are written only when a setting departs from a fixed value, so a missing variable
 * leaves the choice to the program being started. The functions keep no state between calls; what
 * they return depends on their arguments and the files on disk.
 */
#include "game/launch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/numbers.hpp"
#include "common/text.hpp"
#include "controls/mods.hpp"
#include "disc/images.hpp"
#include "settings/extra_env.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace tor::game {

namespace {

// Also refuses empty text, so callers can use it as the only test before adding a variable.
bool one_line(const std::string& s) {
  return !s.empty() && s.find('\n') == std::string::npos && s.find('\r') == std::string::npos;
}

// Accepts 1 to 8 ASCII letters, digits or hyphens: en-US passes, en_US does not.
bool lang_ok(const std::string& s) {
  if (s.empty() || s.size() > 8) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

std::optional<float> parse_float(std::string_view t) {
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) return std::nullopt;
  }
  return read_float(t);
}

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string two_decimals(float v) {
  // The largest float has 39 digits before the point, so 64 bytes hold it with its sign and
  // decimals.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  return buf;
}

std::string plain_number(float v) {
  return float_text(v);
}

fs::path game_data_dir(const fs::path& play) { return play / "dev_hdd0" / "game" / "BTUS40417"; }

// True if either file is missing, so a game folder with only one of them still counts as not yet
// set up.
bool first_boot(const fs::path& play) {
  fs::path g = game_data_dir(play);
  return !(platform::is_file(g / "USRDIR/packed/game/global_cached.psarc") &&
           platform::is_file(g / "USRDIR/sound/global/streaming_dialogue.us.dat"));
}

// Numbers are clamped here, so out-of-range settings do not reach the game through these
// variables. The result is a list, not a map: a name may occur twice, and the user's extra
// variables come last.
EnvList launch_env(const platform::Host& host, const settings::Settings& s, const std::string& disc,
                   const fs::path& play, const controls::InputEnv& input) {
  EnvList e;
  auto add = [&](std::string name, std::string value) { e.emplace_back(std::move(name), std::move(value)); };

  // The disc is plain text rather than a path because the preview passes a placeholder when no
  // disc is found.
  add("PS3_VFS_ROOT", disc);
  add("PS3_HDD0_ROOT", path_text(play / "dev_hdd0"));
  add("PS3_HDD1_ROOT", path_text(play / "dev_hdd1"));
  if (s.video) {
    if (auto lib = settings::ffmpeg_libs(host, "libavcodec", s.ffmpegAvcodec))
      add("PS3MORPH_FFMPEG_AVCODEC", path_text(*lib));
    if (auto lib = settings::ffmpeg_libs(host, "libavutil", s.ffmpegAvutil))
      add("PS3MORPH_FFMPEG_AVUTIL", path_text(*lib));
  } else {
    add("PS3MORPH_FFMPEG", "0");
  }
  if (std::string lang = trim_copy(s.gameLang); lang_ok(lang)) add("PS3_LANG", lang);
  if (s.aa == "fxaa" || s.aa == "smaa") add("PS3_AA", s.aa);
  // Anything below 0.005 would print as 0.00, so it counts as off and the variable is left out.
  if (s.sharpen >= 0.005f) add("PS3_SHARPEN", two_decimals(std::min(s.sharpen, 1.0f)));
  if (s.aniso >= 2) add("PS3_ANISO", std::to_string(std::min<uint32_t>(s.aniso, 16)));
  if (s.gammaOverride) add("PS3_DISPLAY_GAMMA", two_decimals(std::clamp(s.gamma, 0.5f, 1.5f)));
  if (std::fabs(s.vibrance) >= 0.005f)
    add("PS3_VIBRANCE", two_decimals(std::clamp(s.vibrance, -1.0f, 1.0f)));
  // The neutral value is 1, and zero or less counts as not set. A contrast of 0.2 is sent as 0.50.
  if (s.contrast > 0 && std::fabs(s.contrast - 1.0f) >= 0.005f)
    add("PS3_CONTRAST", two_decimals(std::clamp(s.contrast, 0.5f, 1.5f)));
  if (s.vignette >= 0.005f) add("PS3_VIGNETTE", two_decimals(std::min(s.vignette, 1.0f)));
  if (s.grain >= 0.005f) add("PS3_GRAIN", two_decimals(std::min(s.grain, 1.0f)));
  if (std::string lut = trim_copy(s.lutPath); !lut.empty()) {
    add("PS3_LUT", lut);
    // From 0.995 up the strength counts as full and is not sent. It is considered only when a LUT
    // is set.
    if (s.lutStrength < 0.995f)
      add("PS3_LUT_STRENGTH", two_decimals(std::clamp(s.lutStrength, 0.0f, 1.0f)));
  }
  // Values outside the range are dropped, not clamped, and the rest are rounded to quarters: 1.6 *
  // 4 = 6.4 rounds to 6 and gives 1.5. A value of 1.1 still adds the variable, as 1.
  if (auto v = parse_float(trim(s.resScale)); v && *v > 1.0f && *v <= 4.0f)
    add("PS3_RES_SCALE", plain_number(std::round(*v * 4.0f) / 4.0f));
  if (auto list = controls::env_list(s.mods)) {
    add("PS3_MODS_DIR", path_text(settings::data_root(host) / "mods"));
    add("PS3_MODS", *list);
  }
  if (s.modsDump) add("PS3_MODS_DUMP", path_text(settings::data_root(host) / "texture-dump"));
  if (s.windowMode == "fullscreen" || s.windowMode == "borderless")
    add("PS3_WINDOW_MODE", s.windowMode);
  if (std::string d = trim_copy(s.display); one_line(d)) add("PS3_DISPLAY", d);
  if (!s.vsync) add("PS3_VSYNC", "0");
  if (s.upscale == "metalfx") add("PS3_UPSCALE", "metalfx");
  if (input.path) add("PS3_INPUT_MAP", path_text(*input.path));
  if (s.inputMode == "keyboard" || s.inputMode == "controller") add("PS3_INPUT_MODE", s.inputMode);
  if (s.mouse) {
    // When the input map reports mouse use, all the mouse variables are sent, even at their usual
    // values. Otherwise only those that differ are: a dead zone of 30 is left out and 200 is sent
    // as 120.
    bool m = input.mouse;
    if (m) add("PS3_MOUSE", "1");
    if (m || std::fabs(s.mouseSens - 1.0f) > 0.001f)
      add("PS3_MOUSE_SENS", two_decimals(std::clamp(s.mouseSens, 0.05f, 10.0f)));
    if (m || s.mouseInvertY) add("PS3_MOUSE_INVERT_Y", s.mouseInvertY ? "1" : "0");
    if (m || s.mouseInvertX) add("PS3_MOUSE_INVERT_X", s.mouseInvertX ? "1" : "0");
    if (m || s.mouseDeadzone != 30)
      add("PS3_MOUSE_DEADZONE", std::to_string(std::min<uint32_t>(s.mouseDeadzone, 120)));
    if (m || !s.mouseCapture) add("PS3_MOUSE_CAPTURE", s.mouseCapture ? "1" : "0");
  } else {
    add("PS3_MOUSE", "0");
  }
  if (s.rumble) {
    if (s.rumbleStrength != 100)
      add("PS3_RUMBLE_STRENGTH", std::to_string(std::min<uint32_t>(s.rumbleStrength, 200)));
  } else {
    add("PS3_RUMBLE", "0");
  }
  if (!s.adaptiveTriggers) add("PS3_PAD_ADAPTIVE", "0");
  // Mute wins over the volume, which is sent only below 100.
  if (s.audioMute)
    add("PS3_AUDIO_MUTE", "1");
  else if (s.audioVolume <= 99)
    add("PS3_AUDIO_VOLUME", std::to_string(s.audioVolume));
  if (std::string dev = trim_copy(s.audioDevice); one_line(dev)) add("PS3_AUDIO_DEVICE", dev);
  if (s.showFps) add("PS3MORPH_METAL_FPS", "1");
  if (s.padLog) add("PS3_PAD_LOG", "1");
  if (s.telemetry) add("PS3_TELEMETRY", "1");
  if (s.drainSpikeMs != 0)
    add("RSX_DRAIN_SPIKE_MS", std::to_string(std::min<uint32_t>(s.drainSpikeMs, 60000)));
  if (s.vcacheStats) add("PS3MORPH_ENG_VCACHE_STATS", "1");
  if (s.fpUnnormVol) add("PS3MORPH_FP_UNNORM_VOL", "1");
  // An extra variable of this name overrides the setting even when it is empty or 0, and the
  // default cache folder is then not added.
  if (auto u = settings::extra_var(s.extraEnv, "PS3_SHADER_CACHE")) {
    if (!u->empty() && *u != "0") add("PS3_SHADER_CACHE", *u);
  } else if (s.shaderCache) {
    add("PS3_SHADER_CACHE", path_text(play / "shadercache"));
  }
  if (s.shaderAsync) {
    add("PS3_SHADER_ASYNC", "1");
    // The job count and sync hit matter only with async on. A job count of 0 is sent as 1 and 20
    // as 8.
    if (s.shaderAsyncJobs != 4)
      add("PS3_SHADER_ASYNC_JOBS", std::to_string(std::clamp<uint32_t>(s.shaderAsyncJobs, 1, 8)));
    if (s.shaderSyncHit != 2)
      add("PS3_SHADER_ASYNC_SYNC_HIT", std::to_string(std::min<uint32_t>(s.shaderSyncHit, 2)));
  }
  if (!s.vertexCache)
    add("PS3MORPH_ENG_VCACHE", "0");
  else if (!s.vertexCacheSplit)
    add("PS3MORPH_ENG_VCACHE_SPLIT", "0");
  if (!s.bindChangedOnly) add("PS3MORPH_METAL_BIND_ALL", "1");
  // These switches are on unless told otherwise, so only the ones turned off are written, as 0.
  const std::pair<bool, const char*> engine[] = {
      {s.zeta16Gpu, "PS3MORPH_ENG_ZETA16_GPU"},       {s.fetchMany, "PS3MORPH_ENG_FETCH_MANY"},
      {s.vcacheSparse, "PS3MORPH_ENG_VCACHE_SPARSE"}, {s.vcacheFrameReuse, "PS3MORPH_ENG_VCACHE_FRAMEREUSE"},
      {s.vcacheChurn, "PS3MORPH_ENG_VCACHE_CHURN"},   {s.blitGpu, "PS3MORPH_ENG_BLIT_GPU"},
      {s.guestWrite, "PS3MORPH_ENG_GUEST_WRITE"},
  };
  for (const auto& [on, name] : engine)
    if (!on) add(name, "0");
  // Both 50 and 0 leave the variable out; other values are held to 10 to 16000, so 5 becomes 10.
  if (s.frameClockUs != 50 && s.frameClockUs != 0)
    add("PS3_FRAMECLOCK_US", std::to_string(std::clamp<uint32_t>(s.frameClockUs, 10, 16000)));
  if (s.quietLog) add("PS3_VERBOSE", "0");

  auto extra = settings::parse_extra_env(s.extraEnv);
  std::optional<std::string> level;
  // If TOR_LEVEL is given more than once, the last one counts. A value of 12 becomes -level;12,
  // and one with anything but digits adds no argument.
  for (const auto& [k, v] : extra)
    if (k == "TOR_LEVEL") level = v;
  if (level && all_digits(*level)) add("PS3_ARGV", "-level;" + *level);
  for (auto& pair : extra) e.push_back(pair);
  return e;
}

// Reports the first missing build item with its name and folder. The order of the arguments
// matters: an optional caffeinate wrapper, the window host and its options, then -- and the two
// game files.
Result<std::vector<std::string>> launch_argv(const platform::Host& host, const settings::Settings& s,
                                             const settings::Builds& b) {
  auto missing = [&](const std::string& item) {
    return err(Code::port_incomplete,
               item + " is missing in " + path_text(b.root) + " (Advanced > Install / rebuild)",
               {{"item", item}, {"path", path_text(b.root)}});
  };
  if (!b.eboot) return missing("the game's build");
  if (!b.ebootElf) return missing("game/BTUS40417/EBOOT.elf");
  if (!b.host) return missing("the window host build/BTUS40417/Torvane");
  std::vector<std::string> argv;
  fs::path caffeinate = host.system_root / "usr/bin/caffeinate";
  // caffeinate runs the command that follows it and, with -i, prevents idle sleep until that
  // command ends, so it must come first.
  if (s.keepAwake && platform::is_file(caffeinate)) {
    argv.push_back(caffeinate.string());
    argv.push_back("-i");
  }
  argv.push_back(b.host->string());
  // Splits at the first x and needs both numbers in range. 1280x720 is passed on, while 200x200 is
  // silently dropped because the width is under 320.
  if (auto x = s.windowSize.find('x'); x != std::string::npos) {
    auto w = parse_unsigned(std::string_view(s.windowSize).substr(0, x), UINT32_MAX);
    auto h = parse_unsigned(std::string_view(s.windowSize).substr(x + 1), UINT32_MAX);
    if (w && h && *w >= 320 && *w <= 8192 && *h >= 180 && *h <= 8192) {
      argv.push_back("--size");
      argv.push_back(s.windowSize);
    }
  }
  argv.push_back("--");
  argv.push_back(b.eboot->string());
  argv.push_back(b.ebootElf->string());
  return argv;
}

// A command that fails gives an empty string, the same as one that prints nothing.
std::string command_line(const platform::Host& host, const std::string& program,
                         const std::vector<std::string>& args) {
  platform::Command c;
  c.program = program;
  c.args = args;
  c.env = platform::Env::inherit(host);
  auto out = settings::command_stdout(std::move(c));
  return out ? trim_copy(*out) : std::string();
}

// Only a missing port folder is an error. A missing disc shows as a placeholder and a missing
// build as a note, so the other settings can still be seen.
Result<std::string> launch_preview(const platform::Host& host, const settings::Settings& s) {
  auto port = settings::port_root(host, s);
  if (!port) return err(Code::no_port, "no port folder yet (Advanced > Install / rebuild)");
  auto builds = settings::resolve_builds(*port);
  auto disc = disc::find_disc(host, s);
  std::string d = disc ? path_text(*disc) : "<your mounted disc>";
  fs::path play = settings::play_dir(host, s);
  auto env = launch_env(host, s, d, play, controls::input_env(host));
  std::vector<std::string> items = {"cd " + shell_quote(path_text(play)) + " &&"};
  // Values are quoted for the shell because paths and device names may hold spaces; names are
  // written as they are.
  for (const auto& [k, v] : env) items.push_back(k + "=" + shell_quote(v));
  if (auto argv = launch_argv(host, s, builds)) {
    for (const auto& a : *argv) items.push_back(shell_quote(a));
  } else {
    // The reason goes in as a shell comment, in the place where the command would stand.
    items.push_back("# " + argv.error());
  }
  items.push_back("> " + shell_quote(path_text(play / "last.log")) + " 2>&1");
  items.push_back("  # each line stamped with the seconds since launch into last.log, as tools/play.sh");
  std::string line;
  for (const auto& i : items) line += (line.empty() ? "" : " ") + i;
  return line;
}

}  // namespace tor::game
