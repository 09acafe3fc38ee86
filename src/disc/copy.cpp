/*
 * Decides whether a path the player picked is the right game disc, as a folder or as an image, and
 * describes the disc currently in use. check_copy sends directories to check_folder and everything
 * else to check_image; both end in an Accepted with a version, or an error carrying the path.
 * Identifiers are compared through id_key, while messages show them as read. disc_info goes
 * another way: it takes the root from find_disc and reports what it finds without rejecting
 * anything.
 */
#include "disc/copy.hpp"

#include "common/text.hpp"
#include "disc/images.hpp"
#include "formats/disc.hpp"
#include "formats/psf.hpp"
#include "platform/files.hpp"

namespace tor::disc {

namespace {

std::string entry(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// The first of the keys present.
std::string first_of(const std::map<std::string, std::string>& m, const char* a, const char* b) {
  if (m.count(a)) return m.at(a);
  if (m.count(b)) return m.at(b);
  return {};
}

// 64 KiB, the size of a real PS3_DISC.SFB; given to iso_read for that file and for PARAM.SFO.
constexpr size_t kSmallFile = 65536;

// Folds ASCII letters only, independent of the locale; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

Error not_a_disc(const fs::path& path, std::string text) {
  return err(Code::not_a_disc, std::move(text), {{"path", path_text(path)}});
}

Error not_our_disc(const fs::path& path, const std::string& id) {
  return err(Code::not_our_disc, wrong_disc(id), {{"path", path_text(path)}, {"id", id}});
}

// Checks run from "is it a disc" through "is it this disc" to "is it complete", so a wrong disc is
// reported as such even when its EBOOT.BIN is also missing. Once the root is found, errors name it
// rather than the picked path, which may have been its PS3_GAME folder.
Result<Accepted> check_folder(const fs::path& path) {
  auto root = disc_root_of(path);
  if (!root)
    return not_a_disc(
        path,
        path_text(path) +
            " has no PS3_GAME folder: pick the folder that holds PS3_GAME and PS3_DISC.SFB, or "
            "the disc image (.iso).");
  auto sfo = formats::read_sfo(*root / "PS3_GAME/PARAM.SFO");
  if (!sfo)
    return not_a_disc(*root, "Its PS3_GAME/PARAM.SFO can't be read: the copy may be incomplete.");
  std::string id = entry(*sfo, "TITLE_ID");
  // A PARAM.SFO without TITLE_ID yields an empty id, which wrong_disc words as an ID that can't be
  // read.
  if (id_key(id) != kTitleId) return not_our_disc(*root, id);
  // A real PS3_DISC.SFB is 64 KiB; the bound keeps a huge file in its place from being read.
  if (auto sfb = platform::read_regular_file(*root / "PS3_DISC.SFB", 1u << 20)) {
    // A PS3_DISC.SFB that can be read must agree with PARAM.SFO; one that is missing or unreadable
    // is passed over.
    std::string sid = formats::sfb_title_id(*sfb).value_or("");
    if (id_key(sid) != kTitleId) return not_our_disc(*root, sid);
  }
  if (!platform::is_file(*root / "PS3_GAME/USRDIR/EBOOT.BIN"))
    return not_a_disc(*root,
                      "That folder has no PS3_GAME/USRDIR/EBOOT.BIN: the copy is incomplete.");
  return Accepted{FolderCopy{*root}, first_of(*sfo, "VERSION", "APP_VER")};
}

// Unlike a folder, an image is identified by PS3_DISC.SFB alone. PARAM.SFO supplies just the
// version, so failing to find or read it leaves the version empty and doesn't reject the image.
Result<Accepted> check_image(const fs::path& path) {
  auto src = formats::FileSource::open(path);
  if (!src)
    return file_error_as("Couldn't read " + path_text(path) + ": " + src.error(), path,
                         src.error());
  auto vol = formats::iso_volume(*src);
  if (!vol)
    return not_a_disc(
        path, path_text(path) +
                  " isn't a disc image (.iso): pick your Torvane 2 disc image or its folder.");
  auto root = formats::iso_dir(*src, vol->block, vol->root_extent, vol->root_size);
  const formats::IsoEntry* sfb = formats::iso_find(root, "PS3_DISC.SFB");
  if (!sfb || sfb->is_folder)
    return not_a_disc(path, path_text(path) + " isn't a PS3 game disc (it has no PS3_DISC.SFB).");
  std::string sid;
  if (auto bytes = formats::iso_read(*src, vol->block, *sfb, kSmallFile))
    sid = formats::sfb_title_id(*bytes).value_or("");

  std::string version;
  const formats::IsoEntry* game = formats::iso_find(root, "PS3_GAME");
  if (game && game->is_folder) {
    auto listing = formats::iso_dir(*src, vol->block, game->extent, game->size);
    for (const auto& e : listing) {
      if (e.is_folder || !iequals(e.name, "PARAM.SFO")) continue;
      if (auto bytes = formats::iso_read(*src, vol->block, e, kSmallFile))
        version = image_ids(*bytes).value_or("");
      // The first match ends the search, even if its bytes couldn't be read.
      break;
    }
  }
  if (id_key(sid) == kTitleId) return Accepted{ImageCopy{path}, version};
  return not_our_disc(path, sid);
}

}  // namespace

// Drops everything but ASCII letters and digits and raises the case, so "btus-40417" and
// "BTUS40417" give the same key.
std::string id_key(std::string_view id) {
  std::string out;
  for (char c : id) {
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

std::string wrong_disc(const std::string& id) {
  if (!id.empty())
    return "That disc is " + id + ", not Torvane 2's US disc BTUS40417 (other regions don't work yet).";
  return "That disc's ID can't be read: this port needs your Torvane 2 US disc, BTUS40417.";
}

// status follows links, so a link to a disc folder is checked as a folder.
Result<Accepted> check_copy(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st))
    return err(Code::image_missing,
               path_text(path) +
                   " isn't there: pick your Torvane 2 disc image (.iso) or its folder again.",
               {{"path", path_text(path)}});
  if (fs::is_directory(st)) return check_folder(path);
  return check_image(path);
}

// Accepts the disc root or its PS3_GAME folder and returns the root in both cases. For
// "/d/PS3_GAME/" the filename is empty, so the trailing separator is stripped first and the result
// is "/d".
std::optional<fs::path> disc_root_of(const fs::path& path) {
  if (platform::is_file(path / "PS3_GAME/PARAM.SFO")) return path;
  fs::path p = path;
  // "PS3_GAME/" names the same folder as "PS3_GAME".
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  if (p.filename() == "PS3_GAME" && platform::is_file(p / "PARAM.SFO")) return p.parent_path();
  return std::nullopt;
}

std::optional<std::string> disc_title_id(const fs::path& root) {
  auto sfo = formats::read_sfo(root / "PS3_GAME/PARAM.SFO");
  if (!sfo) return std::nullopt;
  auto it = sfo->find("TITLE_ID");
  if (it == sfo->end()) return std::nullopt;
  return it->second;
}

// Takes the bytes of a PARAM.SFO and returns its version, preferring VERSION over APP_VER as
// check_folder does; nothing when the bytes don't parse or hold neither key.
std::optional<std::string> image_ids(std::string_view sfo_bytes) {
  auto m = formats::psf_map(sfo_bytes);
  if (!m) return std::nullopt;
  if (m->count("VERSION")) return m->at("VERSION");
  if (m->count("APP_VER")) return m->at("APP_VER");
  return std::nullopt;
}

// Compares whole path components, so "/Volumes2/x" isn't under "/Volumes", though a plain prefix
// test would say so. A folder lies under itself. The work is purely lexical: links aren't
// resolved.
bool lies_under(const fs::path& path, const fs::path& folder) {
  auto p = path.lexically_normal();
  auto f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

DiscInfo disc_info(const platform::Host& host, const settings::Settings& s) {
  DiscInfo d;
  d.mounted = mounted_discs(host);
  d.root = find_disc(host, s);
  if (!d.root) return d;
  // An unreadable PARAM.SFO becomes an empty map: the root is still reported, with blank titles
  // and versions.
  auto sfo = formats::read_sfo(*d.root / "PS3_GAME/PARAM.SFO")
                 .value_or(std::map<std::string, std::string>{});
  d.title = entry(sfo, "TITLE");
  d.titleId = entry(sfo, "TITLE_ID");
  // The two fields prefer opposite keys. With APP_VER 01.02 and VERSION 01.00 each gets its own
  // value; with just one key present both show it.
  d.appVer = first_of(sfo, "APP_VER", "VERSION");
  d.version = first_of(sfo, "VERSION", "APP_VER");
  d.ours = d.titleId == kTitleId;
  // Only a root below the volumes folder can come from a mounted image, so image_of isn't asked
  // about ordinary folders.
  if (lies_under(*d.root, host.volumes_root)) d.image = image_of(host, *d.root);
  return d;
}

}  // namespace tor::disc
