#include "status/status.hpp"

#include <sys/stat.h>

#include "common/text.hpp"
#include "config/build.hpp"
#include "desktop/app_icon.hpp"
#include "disc/images.hpp"
#include "game/launch.hpp"
#include "game/running.hpp"
#include "online/build.hpp"
#include "platform/files.hpp"
#include "saves/slots.hpp"

namespace tor::status {

namespace {

// A disc picture is a few hundred KiB at most; anything far larger is not one.
constexpr uint64_t kPictureLimit = 16u << 20;

// The picture's address, its version from what stat tells (no read): a picture that cannot be
// looked at is none.
std::optional<std::string> picture(const std::optional<std::filesystem::path>& path,
                                   std::string_view name) {
  struct stat st;
  if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kPictureLimit)
    return std::nullopt;
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(*path, ec).time_since_epoch().count();
  std::string id = path->string();
  for (long long v : {static_cast<long long>(st.st_size), static_cast<long long>(st.st_ino),
                      static_cast<long long>(written)})
    id += "\n" + std::to_string(v);
  return std::string(kDiscArtPath) + std::string(name) + "?v=" + saves::hex16(saves::fnv1a64(id));
}

// The trimmed folder setting when it is set and no folder is there.
std::optional<std::string> missing_folder(const std::string& setting) {
  auto dir = trim_copy(setting);
  if (dir.empty() || platform::is_dir(dir)) return std::nullopt;
  return dir;
}

}  // namespace

Status gather_status(const platform::Host& host, const settings::Settings& s, RunFlags flags,
                     setup::FeatureCache& cache, StatusMemory& memory) {
  Status st;
  st.game_running = flags.game_running;
  st.rebuild_running = flags.rebuild_running;
  // The process test is the slowest source: a recent answer is reused, otherwise it runs while
  // the files are read. An answer taken while the launcher's own game runs would be about that
  // game, so none is kept past it.
  const auto now = std::chrono::steady_clock::now();
  std::optional<bool> known;
  std::optional<game::ProcessQuery> other;
  if (flags.game_running) memory.forget_process_answer();
  else if (!(known = memory.process_answer(now))) other.emplace(host, game::kGameProcess);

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
  if (other) {
    known = other->running();
    memory.keep_process_answer(*known, now);
  }
  st.other_game_running = !flags.game_running && known.value_or(false);
  st.icon = picture(art.icon, "icon");
  st.background = picture(art.background, "background");
  memory.keep_art(std::move(art));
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

std::optional<bool> StatusMemory::process_answer(std::chrono::steady_clock::time_point now) {
  auto seen = process_.lock();
  if (!*seen || now < (*seen)->at || now - (*seen)->at > kProcessAnswerAge) return std::nullopt;
  return (*seen)->running;
}

void StatusMemory::keep_process_answer(bool running, std::chrono::steady_clock::time_point at) {
  auto seen = process_.lock();
  // Of two answers under way, the one asked later stays.
  if (!*seen || (*seen)->at <= at) *seen = Seen{at, running};
}

void StatusMemory::forget_process_answer() { process_.set(std::nullopt); }

void StatusMemory::keep_art(disc::DiscArt art) { art_.set(std::move(art)); }

disc::DiscArt StatusMemory::art() { return art_.get(); }

std::optional<PictureFile> disc_picture(StatusMemory& memory, std::string_view path) {
  if (!path.starts_with(kDiscArtPath)) return std::nullopt;
  const std::string_view name = path.substr(kDiscArtPath.size());
  const auto art = memory.art();
  std::optional<std::filesystem::path> file;
  if (name == "icon") file = art.icon;
  else if (name == "background") file = art.background;
  if (!file) return std::nullopt;
  // A regular file within the limit only: a pipe or a device there must not hold the reader.
  auto bytes = platform::read_regular_file(*file, kPictureLimit);
  if (!bytes) return std::nullopt;
  PictureFile f;
  f.etag = "\"" + saves::hex16(saves::fnv1a64(*bytes)) + "\"";
  f.bytes = std::move(*bytes);
  return f;
}

}  // namespace tor::status
