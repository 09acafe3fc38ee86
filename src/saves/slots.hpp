#pragma once
// Save slots of this game in the port's save tree and in RPCS3's: where the trees are, which
// folders are slots, how one slot is summarised for the page, and the content fingerprints used to
// tell whether saves changed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/host.hpp"
#include "settings/settings.hpp"

namespace tor::saves {

namespace fs = std::filesystem;

enum class Side { port, rpcs3 };

std::string_view side_name(Side s);
// "port" or "rpcs3"; nothing for any other text.
std::optional<Side> side_from(std::string_view text);

// The three roots, computed afresh from the settings for every operation.
struct Locations {
  fs::path port;         // the port's save tree
  fs::path rpcs3_drive;  // RPCS3's dev_hdd0
  fs::path backups;      // the backup root

  // The save tree of a side; for RPCS3 the user must be 8 ASCII digits (checked before the name
  // becomes part of a path). The user is ignored for the port side.
  Result<fs::path> savedata(Side side, std::string_view user) const;
  // RPCS3 drive/home/{user}/savedata, unchecked.
  fs::path rpcs3_savedata(std::string_view user) const;
};

Locations save_locations(const platform::Host& host, const settings::Settings& s);

// Exactly 8 ASCII digits, the way RPCS3 numbers its users.
bool is_rpcs3_user(std::string_view user);
// "\"{user}\": not an RPCS3 user folder".
std::string not_a_user(std::string_view user);
// The names in RPCS3 drive/home that are RPCS3 user names, ascending.
std::vector<std::string> rpcs3_users(const Locations& loc);

// 10 to 64 bytes, starting with the title id, only ASCII letters, digits, '-' and '_'. Nothing
// else may become a path component of a slot, so every name from outside is checked with it.
bool is_slot_name(std::string_view name);
Result<void> check_slot(std::string_view name);

struct Slot {
  std::string name;
  std::string title, subtitle, detail;
  uint64_t modified = 0;
  uint64_t bytes = 0;
  fs::path path;
  std::optional<std::string> icon;  // the address of ICON0.PNG (icon_address and a version)
  std::string hash;                 // 16 lower-case hex digits
};
json to_json(const Slot& s);

// The slots of a tree, by folder name in byte order; never fails (a bad user, a missing or
// unreadable tree give an empty list).
std::vector<Slot> list_slots(const Locations& loc, Side side, std::string_view user, bool icons);
// The slot folder names only, same order, without reading the slots.
std::vector<std::string> slot_names(const Locations& loc, Side side, std::string_view user);
// The same for a caller that must not take an unreadable tree for an empty one (a backup, an
// export, the overview): a tree that is there but cannot be listed is "{tree}: {system error}"
// (code file); a missing tree is empty, a bad user name is refused as by Locations::savedata.
// A slot folder that is a link to a folder counts as a slot, read from the folder it points to.
Result<std::vector<std::string>> read_slot_names(const Locations& loc, Side side,
                                                 std::string_view user);
Result<std::vector<Slot>> read_slots(const Locations& loc, Side side, std::string_view user,
                                     bool icons);
// Where the page loads slot icons from: kIconPath + "{side}/{user, '-' for the port}/{slot}". The
// slot list adds "?v=" and a version made from the file's size and times.
inline constexpr std::string_view kIconPath = "/files/saves-icon/";
std::string icon_address(Side side, std::string_view user, std::string_view slot);
// The icon an address names (its path, without the version): the bytes of the slot's ICON0.PNG
// and an entity tag from them; nothing for any other address, a name that fails the slot and user
// checks, or a missing or oversized file.
struct IconFile {
  std::string bytes;
  std::string etag;  // quoted
};
std::optional<IconFile> icon_at(const Locations& loc, std::string_view path);
bool exists(const Locations& loc, Side side, std::string_view user, std::string_view slot);

// Regular files below a folder as (relative path with '/', full path), directory order; links
// and other kinds are not followed.
std::vector<std::pair<std::string, fs::path>> walk(const fs::path& dir);

uint64_t fnv1a64(std::string_view bytes);
// Content fingerprint of a slot; PARAM.SFO, PARAM.PFD and dot files at the top do not count, so
// the same save in either tree's format hashes the same.
uint64_t slot_hash(const fs::path& dir);
std::string hex16(uint64_t v);
std::string side_digest(const Locations& loc, Side side, std::string_view user,
                        const std::vector<std::string>& slots);

struct SaveInfo {
  std::string name, title, subtitle;
  uint64_t modified = 0;
  fs::path folder;
};
// The most recently modified port slot.
std::optional<SaveInfo> last_save(const platform::Host& host, const settings::Settings& s);

}  // namespace tor::saves
