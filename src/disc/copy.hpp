#pragma once
// The user's copy of the disc: is it the one the port reads (BTUS40417)? One reader looks into a
// folder, another into an unmounted ISO 9660 image; a refusal is one sentence for the user.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/host.hpp"
#include "settings/settings.hpp"

namespace tor::disc {

namespace fs = std::filesystem;

inline constexpr const char* kTitleId = "BTUS40417";
// The version of that disc the port is made for.
inline constexpr const char* kDiscVersion = "01.00";

// Letters and digits only, upper-cased: "btus-40417" and "BTUS40417" compare equal.
std::string id_key(std::string_view id);

struct FolderCopy {
  fs::path root;  // the folder that holds PS3_GAME
};
struct ImageCopy {
  fs::path path;  // exactly as the user gave it
};
using GameCopy = std::variant<FolderCopy, ImageCopy>;

struct Accepted {
  GameCopy copy;
  std::string version;  // from the disc's PARAM.SFO; empty when it cannot be read
};

// Accepts the right disc or refuses with a sentence saying what is wrong.
Result<Accepted> check_copy(const fs::path& path);
std::string wrong_disc(const std::string& id);

// The disc root a path designates: the folder holding PS3_GAME/PARAM.SFO, or the parent of a
// PS3_GAME folder.
std::optional<fs::path> disc_root_of(const fs::path& path);
std::optional<std::string> disc_title_id(const fs::path& root);
// VERSION, else APP_VER, of the PARAM.SFO bytes found in an image.
std::optional<std::string> image_ids(std::string_view sfo_bytes);

struct DiscInfo {
  std::optional<fs::path> root;
  std::string title, titleId, appVer;
  std::optional<std::string> image;
  bool ours = false;
  std::vector<fs::path> mounted;
  // The game's version as the copy check reads it (VERSION, else APP_VER): the port reads 01.00.
  std::string version;
};
DiscInfo disc_info(const platform::Host& host, const settings::Settings& s);

// Whether a path lies inside a folder, by whole path components.
bool lies_under(const fs::path& path, const fs::path& folder);

}  // namespace tor::disc
