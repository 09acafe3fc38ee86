#pragma once
// The sample disc: a synthetic copy of the Torvane 2 disc (nothing of the real game), as a folder
// and as ISO 9660 images made by our own small writer (which can also make damaged ones).
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace tor::test {

struct SampleDiscOptions {
  std::string title_id = "BTUS40417";       // in PARAM.SFO
  std::string sfb_title_id = "BTUS40417";   // in PS3_DISC.SFB; empty: no TITLE_ID entry
  bool with_sfb = true;
  bool with_eboot = true;
  std::string title = "Torvane 2";
  std::string app_ver = "01.02";
  std::string version = "01.00";
};

// Lays out a disc folder (PS3_DISC.SFB, PS3_GAME/{PARAM.SFO,ICON0.PNG,PIC1.PNG,USRDIR/EBOOT.BIN}).
void make_sample_disc(const std::filesystem::path& root, const SampleDiscOptions& o = {});
std::string make_param_sfo(const std::map<std::string, std::string>& text_entries);
// A PS3_DISC.SFB with the given TITLE_ID (none when empty).
std::string make_sfb(const std::string& title_id);

// An unpacked 01.60 update as the online build leaves it: under `dir`, game/BTUS40417 with
// PARAM.SFO (version 01.60), USRDIR/EBOOT.BIN and USRDIR/data/patch_01.psarc and patch_03.psarc.
void make_sample_update(const std::filesystem::path& dir);
// The game data of a finished first-boot install in a play folder (dev_hdd0/game/BTUS40417):
// the two files whose presence marks it, a disc-version EBOOT.BIN and patch_03.psarc (which the
// update replaces) and a file the update does not touch.
void make_first_boot_install(const std::filesystem::path& play);

struct IsoOptions {
  uint16_t block_field = 2048;  // the block size written in the descriptor (0 is read as 2048)
  // Fill the root directory's first block with a padding record so that the next records start
  // in its second block (readers must skip the zero bytes at the end of a block).
  bool spill_root = false;
  std::string volume_id = "TORVANE2";
  bool lower_case = false;  // names as found in the folder instead of upper-cased
};
// An ISO 9660 image of a folder (level 1 names, upper case).
std::string make_iso(const std::filesystem::path& folder, const IsoOptions& o = {});

}  // namespace tor::test
