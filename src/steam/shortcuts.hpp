#pragma once
// The game as a non-Steam shortcut for every Steam account on the machine: the accounts, our
// entry in each account's shortcuts.vdf (everything else in that file survives byte for byte),
// the library artwork under the shortcut's id, and Steam's process.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "formats/vdf.hpp"
#include "platform/host.hpp"
#include "steam/art.hpp"

namespace tor::steam {

namespace fs = std::filesystem;
namespace vdf = formats::vdf;

inline constexpr std::string_view kAppName = "Torvane 2";

struct User {
  std::string id;
  fs::path dir;  // userdata/{id}/config
};

// $HOME/Library/Application Support/Steam
fs::path steam_folder(const platform::Host& host);
// Accounts with a config folder, sorted by id.
std::vector<User> users(const platform::Host& host);

// What a shortcut of ours points at.
struct Target {
  fs::path executable;    // data_root/steam/Play Torvane 2.app/Contents/MacOS/play
  std::string exe;        // the executable in double quotes
  std::string start_dir;  // its folder in double quotes
};
Target steam_target(const platform::Host& host);
Target target_for(const fs::path& executable);

// CRC-32 of exe followed by the name, bit 31 set.
uint32_t app_id(const Target& t);
// {N}p.png, {N}.png, {N}_hero.png, {N}_icon.png: portrait, wide, hero, icon.
std::array<std::string, 4> art_names(uint32_t id);

// The account's shortcuts.vdf; a missing file reads as empty.
Result<std::string> read(const fs::path& dir);
// Keeps the previous file as shortcuts.vdf.torvane2-backup, then replaces it atomically.
Result<void> replace(const fs::path& dir, std::string_view bytes);
// Keys "0", "1", ... in the list's order.
void renumber(vdf::List& shortcuts);
// Our entry: a new one, or `existing` with its first five keys set again.
vdf::List entry(const Target& t, const std::string& icon,
                std::optional<vdf::List> existing = std::nullopt);
bool is_ours(const vdf::Value& v, const Target& t);

// Adds or updates our entry in one account; writes the artwork when given.
Result<void> add(const User& user, const Target& t, const std::optional<steam_art::Images>& art);
// Drops our entries and the artwork; whether an entry was dropped.
Result<bool> remove(const User& user, const Target& t);
bool user_has(const User& user, const Target& t);

bool running(const platform::Host& host);
Result<void> quit(const platform::Host& host);

struct SteamStatus {
  bool available = false;
  bool installed = false;
  bool running = false;
  uint32_t users = 0;
  uint32_t added = 0;
};

}  // namespace tor::steam
