#include "status/status.hpp"

#include "common/text.hpp"
#include "config/build.hpp"
#include "desktop/app_icon.hpp"
#include "disc/images.hpp"
#include "formats/base64.hpp"
#include "game/launch.hpp"
#include "game/running.hpp"
#include "online/build.hpp"
#include "platform/files.hpp"
#include "saves/slots.hpp"

namespace tor::status {

namespace {

std::optional<std::string> picture(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return formats::data_url(*path, "image/png");
}

// The trimmed folder setting when it is set and no folder is there.
std::optional<std::string> missing_folder(const std::string& setting) {
  auto dir = trim_copy(setting);
  if (dir.empty() || platform::is_dir(dir)) return std::nullopt;
  return dir;
}

}  // namespace

Status gather_status(const platform::Host& host, const settings::Settings& s, RunFlags flags,
                     setup::FeatureCache& cache) {
  Status st;
  st.game_running = flags.game_running;
  st.rebuild_running = flags.rebuild_running;
  // The process test is the slowest source; it runs while the files are read.
  std::optional<game::ProcessQuery> other;
  if (!flags.game_running) other.emplace(host, game::kGameProcess);

  if (auto port = settings::port_root(host, s)) {
    st.builds = settings::resolve_builds(*port);
    st.online = online::resolve_online(*port);
    st.features = setup::build_features(*st.builds, cache);
  }
  auto play = settings::play_dir(host, s);
  st.disc = disc::disc_info(host, s);
  // The pictures of the disc just found: looking for the disc again would repeat its search.
  auto art = st.disc.root ? disc::disc_art_at(*st.disc.root) : disc::DiscArt{};
  if (!st.disc.root && !trim(s.discImage).empty() && !platform::is_file(s.discImage))
    st.disc_image_missing = s.discImage;
  st.last_save = saves::last_save(host, s);
  st.other_game_running = other && other->running();
  st.icon = picture(art.icon);
  st.background = picture(art.background);
  st.play_dir = path_text(play);
  st.first_boot = game::first_boot(play);
  auto online = settings::online_dir(host, s);
  st.online_dir = path_text(online);
  st.online_install = !st.first_boot || !game::first_boot(online);
  st.data_root = path_text(settings::data_root(host));
  if (auto bundle = desktop::app_bundle()) {
    st.app_bundle = path_text(*bundle);
    st.finder_icon = desktop::has_finder_icon(*bundle);
  }
  st.version = std::string(config::version);
  st.port_dir_missing = missing_folder(s.portDir);
  st.play_dir_missing = missing_folder(s.playDir);
  return st;
}

}  // namespace tor::status
