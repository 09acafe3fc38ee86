#pragma once
// The user's choices: one complete record, stored whole as launcher.json in the data folder.
// There is no cached copy; every reader loads the file afresh, so a saved change applies to the
// next command and the next game start. Members are named exactly like their JSON members.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/host.hpp"

namespace tor::settings {

struct Settings {
  std::string uiLang = "pt-BR";
  std::string portDir;
  std::string discPath;
  std::string discImage;
  bool autoMount = true;
  std::string playDir;
  std::string gameLang;
  std::string windowSize;
  std::string windowMode = "windowed";
  std::string display;
  bool vsync = true;
  std::string upscale;
  std::string resScale;
  bool gameIcon = false;
  std::string aa;
  float sharpen = 0.0f;
  uint32_t aniso = 0;
  bool gammaOverride = false;
  float gamma = 1.0f;
  float vibrance = 0.0f;
  float contrast = 1.0f;
  float vignette = 0.0f;
  float grain = 0.0f;
  std::string lutPath;
  float lutStrength = 1.0f;
  std::vector<std::string> mods;
  bool modsDump = false;
  std::string inputMode = "both";
  bool mouse = true;
  float mouseSens = 1.0f;
  bool mouseInvertY = false;
  bool mouseInvertX = false;
  uint32_t mouseDeadzone = 30;
  bool mouseCapture = true;
  bool rumble = true;
  uint32_t rumbleStrength = 100;
  bool adaptiveTriggers = true;
  uint32_t audioVolume = 100;
  bool audioMute = false;
  std::string audioDevice;
  bool showFps = true;
  bool vertexCache = true;
  bool vertexCacheSplit = true;
  bool bindChangedOnly = true;
  bool zeta16Gpu = true;
  bool fetchMany = true;
  bool vcacheSparse = true;
  bool vcacheFrameReuse = true;
  bool vcacheChurn = true;
  bool blitGpu = true;
  bool guestWrite = true;
  bool shaderCache = true;
  bool shaderAsync = true;
  uint32_t shaderAsyncJobs = 4;
  uint32_t shaderSyncHit = 2;
  uint32_t frameClockUs = 50;
  bool padLog = true;
  bool telemetry = true;
  uint32_t drainSpikeMs = 100;
  bool vcacheStats = true;
  bool fpUnnormVol = true;
  bool keepAwake = true;
  bool video = true;
  std::string ffmpegAvcodec;
  std::string ffmpegAvutil;
  bool quietLog = false;
  std::string extraEnv;
  std::vector<std::string> rebuildSteps;
  uint32_t jobs = 0;
  uint32_t saveBackupsKeep = 10;
  bool autoUpdateCheck = true;
  std::string onlineId;
  // A system notification when a long job ends while the window is not in front.
  bool notifyJobs = true;
  // Keep a record of every game session (its length, how it ended) in playtime.json.
  bool trackPlaytime = true;
  // A folder the saves are kept in step with on every Mac of the player's; empty: off.
  std::string syncDir;

  bool operator==(const Settings&) const = default;
};

// Reads a record from a parsed JSON object (the file's content or a command argument). Members
// are matched by exact name, unknown ones are skipped, absent ones keep their defaults. The error
// names the member whose value has the wrong type or range. Duplicate members cannot be seen in
// a parsed value: parse the text with parse_strict first.
Result<Settings> settings_from_json(const json& j);
// All members, in their fixed order; single-precision values in their shortest form.
json settings_to_json(const Settings& s);

// Larger than any real record by far; a bigger file is not read, and a record that would be
// bigger is not written.
inline constexpr uint64_t kMaxSettingsBytes = 1u << 20;
// The error of a save refused for its size.
std::string settings_too_large(uint64_t bytes);

// The settings in the data folder. Never fails: a missing, unreadable or damaged file (not a
// regular file, over the size limit, invalid UTF-8, bad JSON, a duplicate member, a wrong type)
// gives the defaults and is left as it is.
Settings load_settings_file(const platform::Host& host);
// Creates the data folder when needed and replaces launcher.json through a uniquely named
// temporary sibling created exclusively, so a reader sees the old or the new file. A file there
// that cannot be read is first moved aside to launcher.json.unreadable (one line on standard
// error says so). Writes of this process are serialised. The error is the system's text, or
// settings_too_large when the record would exceed kMaxSettingsBytes (nothing is written then).
Result<void> write_settings(const platform::Host& host, const Settings& s);
// Loads, changes and writes the record under the same lock as write_settings, so a concurrent
// save is never lost in between.
Result<void> update_settings(const platform::Host& host, const std::function<void(Settings&)>& change);

// The page's language for a system language (as platform::system_language gives it): "pt-BR"
// for any Portuguese ("pt", "pt_PT.UTF-8", "pt-BR"), "en" for anything else, none included.
std::string ui_language_for(std::string_view system);
// The launcher's very first start: when nothing is at launcher.json's path yet, writes the
// defaults with uiLang taken from the system language, so a new player is greeted in their own
// language rather than the record's default. An existing file (even one without uiLang, or a
// damaged one) is left alone. True when the file was written.
Result<bool> settle_first_language(const platform::Host& host, std::string_view system);

}  // namespace tor::settings
