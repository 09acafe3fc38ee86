#pragma once
// The one record the page draws the launcher's state from. It is gathered afresh on each request;
// every source answers with its own empty value instead of failing, so one unreadable file never
// hides the rest of the picture.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.hpp"
#include "disc/copy.hpp"
#include "disc/images.hpp"
#include "online/build.hpp"
#include "platform/host.hpp"
#include "settings/locations.hpp"
#include "saves/slots.hpp"
#include "settings/settings.hpp"
#include "setup/rebuild.hpp"

namespace tor::status {

// What the caller read under the application-state locks before the slow part started.
struct RunFlags {
  bool game_running = false;
  bool rebuild_running = false;
};

struct Status {
  std::optional<settings::Builds> builds;
  disc::DiscInfo disc;
  std::optional<std::string> icon, background;  // addresses (kDiscArtPath), with a version
  std::optional<saves::SaveInfo> last_save;
  bool game_running = false;
  bool other_game_running = false;
  bool rebuild_running = false;
  std::string play_dir, data_root;
  bool first_boot = false;
  std::optional<online::OnlineBuilds> online;
  std::string online_dir;
  bool online_install = false;
  std::optional<std::string> app_bundle;
  bool finder_icon = false;
  std::string version;
  std::vector<std::string> features;
  // The remembered disc image when no disc is found and that file is gone (moved or deleted):
  // Play cannot mount it, and the page offers to choose it again.
  std::optional<std::string> disc_image_missing;
  // The folder settings (port, play) when they are set but name no folder: a typo or a moved
  // folder, which the page names instead of offering an install or showing empty saves.
  std::optional<std::string> port_dir_missing, play_dir_missing;
};

// What the status keeps between calls: the last answer of the process test, for a moment (the
// page asks for the status several times within a second or two, and each pgrep costs tens of
// milliseconds), and the disc pictures the last status named, which the page then loads by address.
class StatusMemory {
 public:
  // How long a process answer is reused. A game started from a terminal shows up this much later
  // at most; the launcher's own game never waits for it (its flag comes from the game slot).
  static constexpr std::chrono::milliseconds kProcessAnswerAge{1500};
  std::optional<bool> process_answer(std::chrono::steady_clock::time_point now);
  void keep_process_answer(bool running, std::chrono::steady_clock::time_point at);
  void forget_process_answer();
  void keep_art(disc::DiscArt art);
  disc::DiscArt art();

 private:
  struct Seen {
    std::chrono::steady_clock::time_point at;
    bool running = false;
  };
  Guarded<std::optional<Seen>> process_;
  Guarded<disc::DiscArt> art_;
};

Status gather_status(const platform::Host& host, const settings::Settings& s, RunFlags flags,
                     setup::FeatureCache& cache, StatusMemory& memory);

// Where the page loads the disc's pictures from: kDiscArtPath + "icon" or "background", plus
// "?v=" and a version made from the file's name, size and times, so a changed picture gets a new
// address and an unchanged one is taken from the browser's cache.
inline constexpr std::string_view kDiscArtPath = "/files/disc-art/";
// The picture an address names (its path, without the version), as the last status found it: its
// bytes and an entity tag from them; nothing for another address, before any status, or for a
// missing, irregular or oversized file.
struct PictureFile {
  std::string bytes;
  std::string etag;  // quoted
};
std::optional<PictureFile> disc_picture(StatusMemory& memory, std::string_view path);

}  // namespace tor::status
