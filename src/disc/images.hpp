#pragma once
// Disc images: attaching them with hdiutil (re-using an attachment that exists), the list of
// attached images and mounted discs, ejecting, remembering the user's choice, and the one answer
// everyone needs: where is the disc now.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/host.hpp"
#include "settings/settings.hpp"

namespace tor::disc {

namespace fs = std::filesystem;

struct AttachedImage {
  std::string image;
  std::vector<std::string> mount_points;
};

std::vector<AttachedImage> attached_images(const platform::Host& host);
Result<fs::path> attach_image(const platform::Host& host, const fs::path& path);
// Mounted volumes that hold this game, sorted.
std::vector<fs::path> mounted_discs(const platform::Host& host);
std::optional<std::string> image_of(const platform::Host& host, const fs::path& root);
// Makes a folder or an image the user's disc and saves that choice.
Result<fs::path> remember_disc(const platform::Host& host, const fs::path& path);
std::optional<fs::path> find_disc(const platform::Host& host, const settings::Settings& s);

struct PlayerDisc {
  fs::path root;
  std::optional<std::string> image;  // attached for this start
};
Result<PlayerDisc> player_disc(const platform::Host& host, const settings::Settings& s);

struct DiscArt {
  std::optional<fs::path> icon, background;  // ICON0.PNG, PIC1.PNG
};
DiscArt disc_art(const platform::Host& host, const settings::Settings& s);
// The pictures of a disc root already found.
DiscArt disc_art_at(const fs::path& disc);

Result<fs::path> eject_disc(const platform::Host& host, const settings::Settings& s);

}  // namespace tor::disc
