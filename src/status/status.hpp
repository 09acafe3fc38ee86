#pragma once
// The one record the page draws the launcher's state from. It is gathered afresh on each request;
// every source answers with its own empty value instead of failing, so one unreadable file never
// hides the rest of the picture.
#include <optional>
#include <string>
#include <vector>

#include "disc/copy.hpp"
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
  std::optional<std::string> icon, background;  // data URLs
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

Status gather_status(const platform::Host& host, const settings::Settings& s, RunFlags flags,
                     setup::FeatureCache& cache);

}  // namespace tor::status
