#pragma once
// Texture packs: folders of replacement PNGs in the data folder's mods folder, each image named
// after the key of the texture it replaces. The ordered choice is the setting `mods`.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "platform/host.hpp"

namespace tor::controls {

struct ModPack {
  std::string name;         // the folder name (valid UTF-8)
  uint64_t textures = 0;    // texture files in it, six folder levels deep at most
  std::string description;  // first non-blank line of info.txt, at most 200 characters
};

struct ModsView {
  std::filesystem::path dir;
  std::filesystem::path dumpDir;
  std::vector<ModPack> packs;
};

// data folder/mods and data folder/texture-dump
std::filesystem::path mods_dir(const platform::Host& host);
std::filesystem::path texture_dump_dir(const platform::Host& host);

// 16 hexadecimal digits not followed by a 17th, at least 20 characters, ".png" in any case.
bool is_texture_name(std::string_view name);
// A pack name the game can be given: not empty after trimming, no leading dot, and none of the
// list separator "," or a path separator, so a name cannot leave the mods folder.
bool is_pack_name(std::string_view trimmed);

// The packs of the folder (created when missing), sorted by name ignoring letter case. Unreadable
// folders count as empty.
std::vector<ModPack> list_packs(const std::filesystem::path& dir);
uint64_t count_textures(const std::filesystem::path& dir, int depth);
// The setting's packs for the game, in order, trimmed, without repeats or unusable names, joined
// by ","; nothing when none is left.
std::optional<std::string> env_list(const std::vector<std::string>& names);

ModsView list_mods(const platform::Host& host);

}  // namespace tor::controls
