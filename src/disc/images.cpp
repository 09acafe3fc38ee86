/*
 * Answers where the game disc is right now, by running hdiutil and looking into folders. The
 * search in find_disc mounts nothing; player_disc builds on it and attaches the remembered image
 * only when that search comes back empty, while remember_disc saves the choice both of them read.
 * No list of attachments is kept in memory: hdiutil is asked afresh on every lookup, so a volume
 * mounted or ejected elsewhere is noticed. Failed attach and detach runs get their error code in
 * run_hdiutil, and unreadable_image may then narrow it.
 */
#include "disc/images.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "disc/copy.hpp"
#include "formats/plist.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "settings/locations.hpp"

namespace tor::disc {

namespace {

platform::Command hdiutil(const platform::Host& host, std::vector<std::string> args) {
  platform::Command c;
  c.program = platform::tool(platform::Tool::hdiutil);
  c.args = std::move(args);
  c.env = platform::Env::inherit(host);
  return c;
}

// Runs hdiutil to its end; the error names the verb ("hdiutil attach: …"). An attach that fails
// is the image that could not be mounted; any other verb is hdiutil failing.
Result<std::string> run_hdiutil(const platform::Host& host, const std::string& verb,
                                std::vector<std::string> args) {
  // The detail is the bare reason without the verb. For an attach it has to stay the first detail,
  // because unreadable_image looks for hdiutil's phrases there.
  auto failed = [&](std::string text, std::string detail) {
    if (verb == "attach") return err(Code::mount_failed, std::move(text), {{"detail", detail}});
    return err(Code::tool_failed, std::move(text), {{"tool", "hdiutil"}, {"detail", detail}});
  };
  auto r = platform::run_capture(hdiutil(host, std::move(args)), true);
  // Without a result there is no exit status or error output to read, so the run's own error
  // serves as the detail.
  if (!r) return failed("hdiutil: " + r.error(), r.error());
  if (!r->status.success()) {
    std::string line = trim_copy(r->err);
    return failed("hdiutil " + verb + ": " + line, line);
  }
  return std::move(r->out);
}

Error not_a_disc(const fs::path& path, std::string text) {
  return err(Code::not_a_disc, std::move(text), {{"path", path_text(path)}});
}

// hdiutil's words for a file that is no disc image it can open (damaged, cut short, another
// format): the player needs a new copy, not another try, so these get their own code.
bool unrecognised(std::string_view line) {
  for (std::string_view phrase : {"image not recognized", "corrupt image", "no mountable file systems"})
    if (line.find(phrase) != std::string_view::npos) return true;
  return false;
}

Error unreadable_image(const fs::path& path, Error e) {
  // The emptiness test has to come before front(). A detail such as "hdiutil: attach failed -
  // image not recognized" goes on to the new code; an unlisted reason leaves the error as it was.
  if (e.code != Code::mount_failed || e.details.empty() || !unrecognised(e.details.front().second))
    return e;
  e.code = Code::image_unreadable;
  e.details.insert(e.details.begin(), {"path", path_text(path)});
  return e;
}

// A title id that cannot be read counts as another game, since an empty optional never equals a
// value.
bool holds_our_game(const fs::path& root) {
  return platform::is_file(root / "PS3_GAME/USRDIR/EBOOT.BIN") && disc_title_id(root) == kTitleId;
}

}  // namespace

std::vector<AttachedImage> attached_images(const platform::Host& host) {
  // A failed query looks the same as no attachments: attach_image then goes on to attach, and
  // image_of finds nothing.
  auto out = settings::command_stdout(hdiutil(host, {"info", "-plist"}));
  if (!out) return {};
  const std::string marker = "<key>image-path</key>";
  std::vector<AttachedImage> images;
  size_t at = out->find(marker);
  while (at != std::string::npos) {
    // Each image owns the text from its own marker up to the next one, or to the end. With markers
    // at 100 and 900 in 1500 bytes, the parts are 100-899 and 900-1499. This relies on mount
    // points following the path of their image.
    size_t next = out->find(marker, at + marker.size());
    std::string_view part(out->data() + at, (next == std::string::npos ? out->size() : next) - at);
    AttachedImage img;
    auto paths = formats::plist_strings(part, "image-path");
    if (!paths.empty()) img.image = paths.front();
    img.mount_points = formats::plist_strings(part, "mount-point");
    images.push_back(std::move(img));
    at = next;
  }
  return images;
}

Result<fs::path> attach_image(const platform::Host& host, const fs::path& path) {
  if (!platform::is_file(path))
    return err(Code::image_missing, path_text(path) + ": no such file",
               {{"path", path_text(path)}});
  std::string text = path.string();
  for (const auto& img : attached_images(host)) {
    // Compared as text, so the same image under another spelling of its path does not match and is
    // handed to hdiutil.
    if (img.image != text) continue;
    for (const auto& mp : img.mount_points)
      if (auto root = disc_root_of(mp)) return *root;
    // An attachment without a disc root ends the search but not the call: the attach below still
    // runs, and its output decides.
    break;
  }
  auto out = run_hdiutil(host, "attach", {"attach", "-readonly", "-plist", text});
  if (!out) return unreadable_image(path, out.failure());
  for (const auto& mp : formats::plist_strings(*out, "mount-point"))
    if (auto root = disc_root_of(mp)) return *root;
  return not_a_disc(
      path, path_text(path) + ": mounted, but it holds no PS3_GAME folder (not a PS3 disc image?)");
}

std::vector<fs::path> mounted_discs(const platform::Host& host) {
  std::vector<fs::path> found;
  // With an error code the iterator does not throw: a volumes folder that is absent or unreadable
  // ends the loop, and what was found so far is returned.
  std::error_code ec;
  for (fs::directory_iterator it(host.volumes_root, ec), end; !ec && it != end; it.increment(ec))
    if (holds_our_game(it->path())) found.push_back(it->path());
  // Directory order is unspecified; sorting keeps the pick in find_disc the same from call to
  // call.
  std::sort(found.begin(), found.end());
  return found;
}

// The root must be the mount point itself, letter for letter; a folder inside the volume gives
// nothing.
std::optional<std::string> image_of(const platform::Host& host, const fs::path& root) {
  std::string text = root.string();
  for (const auto& img : attached_images(host))
    for (const auto& mp : img.mount_points)
      if (mp == text) return img.image;
  return std::nullopt;
}

Result<fs::path> remember_disc(const platform::Host& host, const fs::path& path) {
  fs::path root;
  // Stays empty for a folder, which clears an image remembered earlier so that player_disc will
  // not mount it in place of the folder.
  std::string image;
  if (platform::is_dir(path)) {
    auto r = disc_root_of(path);
    if (!r) return not_a_disc(path, path_text(path) + ": no PS3_GAME folder in it");
    root = *r;
  } else {
    auto r = attach_image(host, path);
    if (!r) return r;
    root = *r;
    image = path.string();
  }
  // Only the two disc fields are assigned, on the settings passed to the callback, so the caller
  // needs no copy of the others.
  auto w = settings::update_settings(host, [&](settings::Settings& s) {
    s.discPath = root.string();
    s.discImage = image;
  });
  if (!w) return w.failure();
  return root;
}

// The order is the remembered path, the port's tree, then the mounted volumes. The remembered path
// only has to be a disc root, whatever its game, while the later candidates must hold this one;
// that is why player_disc still checks the title.
std::optional<fs::path> find_disc(const platform::Host& host, const settings::Settings& s) {
  std::string remembered = trim_copy(s.discPath);
  if (!remembered.empty())
    if (auto root = disc_root_of(remembered)) return root;
  if (auto port = settings::port_root(host, s)) {
    for (const fs::path& candidate : {*port / "game" / kTitleId, *port})
      if (holds_our_game(candidate)) return candidate;
  }
  auto mounted = mounted_discs(host);
  if (!mounted.empty()) return mounted.front();
  return std::nullopt;
}

Result<PlayerDisc> player_disc(const platform::Host& host, const settings::Settings& s) {
  PlayerDisc pd;
  if (auto disc = find_disc(host, s)) {
    // The image stays unset here, because this disc was already reachable and nothing was attached
    // for this start.
    pd.root = *disc;
  } else if (s.autoMount && !trim(s.discImage).empty()) {
    auto root = attach_image(host, s.discImage);
    if (!root) return root.failure();
    pd.root = *root;
    pd.image = s.discImage;
  } else {
    return err(Code::no_disc, "no-disc");
  }
  // Needed for a remembered folder or a freshly attached image, neither of which has had its title
  // compared yet. An unreadable id is reported as an empty one.
  if (auto id = disc_title_id(pd.root); id != kTitleId)
    return err(Code::not_our_disc, path_text(pd.root) + ": not a " + kTitleId + " disc",
               {{"path", path_text(pd.root)}, {"id", id.value_or("")}});
  return pd;
}

// The two pictures are independent: one that is absent leaves its own field unset and the other
// still usable.
DiscArt disc_art_at(const fs::path& disc) {
  DiscArt art;
  if (platform::is_file(disc / "PS3_GAME/ICON0.PNG")) art.icon = disc / "PS3_GAME/ICON0.PNG";
  if (platform::is_file(disc / "PS3_GAME/PIC1.PNG")) art.background = disc / "PS3_GAME/PIC1.PNG";
  return art;
}

DiscArt disc_art(const platform::Host& host, const settings::Settings& s) {
  auto disc = find_disc(host, s);
  return disc ? disc_art_at(*disc) : DiscArt{};
}

Result<fs::path> eject_disc(const platform::Host& host, const settings::Settings& s) {
  auto disc = find_disc(host, s);
  if (!disc) return err(Code::no_disc, "no disc mounted");
  // Both tests are needed: a disc folder outside the volumes root is not a mount to eject, and a
  // volume that no attached image accounts for is not hdiutil's to detach.
  if (lies_under(*disc, host.volumes_root) && image_of(host, *disc)) {
    // Detaches by mount point, not by image path. The settings stay as they are, so player_disc
    // can attach the remembered image again when autoMount is on.
    auto out = run_hdiutil(host, "detach", {"detach", disc->string()});
    if (!out) return out.failure();
    return *disc;
  }
  return err(Code::not_mounted, path_text(*disc) + ": not a mounted disc image",
             {{"path", path_text(*disc)}});
}

}  // namespace tor::disc
