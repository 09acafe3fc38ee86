#include "saves/archives.hpp"

#include <algorithm>
#include <cerrno>
#include <set>

#include "common/text.hpp"
#include "common/time.hpp"
#include "formats/psf.hpp"
#include "formats/zipfile.hpp"
#include "platform/files.hpp"
#include "saves/operations.hpp"

namespace tor::saves {

namespace zipfile = formats::zipfile;

namespace {

// A component of an archive name that may take part in a path: nothing that climbs, names a
// drive or a resource fork, or hides another separator.
bool usable_component(std::string_view c) {
  return safe_component(c) && c != "__MACOSX";
}

// The slot and file an entry name stands for, when it names a file directly inside a slot folder
// (possibly below outer folders).
std::optional<std::pair<std::string, std::string>> slot_file(std::string_view name) {
  std::vector<std::string> parts = split(name, '/');
  if (parts.size() < 2) return std::nullopt;
  for (const auto& p : parts)
    if (!usable_component(p)) return std::nullopt;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!is_slot_name(parts[i])) continue;
    if (i + 2 != parts.size()) return std::nullopt;
    return std::pair{parts[i], parts[i + 1]};
  }
  return std::nullopt;
}

bool rpcs3_format(const fs::path& dir) {
  if (platform::is_file(dir / "PARAM.PFD")) return false;
  auto bytes = platform::read_file(dir / "PARAM.SFO");
  if (!bytes) return false;
  auto entries = formats::psf_parse(*bytes);
  if (!entries) return false;
  return std::any_of(entries->begin(), entries->end(),
                     [](const formats::PsfEntry& e) { return e.key.starts_with('*'); });
}

// Removes the staging folder when the import ends, whichever way it ends.
struct Staging {
  fs::path dir;
  ~Staging() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

}  // namespace

Result<size_t> export_zip(const Locations& loc,
                          const std::optional<std::vector<std::string>>& slots,
                          const fs::path& dest, uint64_t now) {
  std::vector<Slot> kept;
  for (auto& s : list_slots(loc, Side::port, "", false))
    if (!slots || std::find(slots->begin(), slots->end(), s.name) != slots->end())
      kept.push_back(std::move(s));
  if (kept.empty()) return err("no saves to export");
  // One file at a time goes from the disk into the archive: exporting costs the same memory
  // whatever the size of the saves.
  zipfile::Writer zip(dest);
  json saves = json::array();
  for (const auto& s : kept) {
    auto files = walk(s.path);
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [rel, full] : files)
      if (auto a = zip.add_file(s.name + "/" + rel, full, platform::mtime(full)); !a)
        return err(a.error());
    saves.push_back(to_json(s));
  }
  json manifest{{"created", now}, {"game", "BTUS40417"}, {"saves", std::move(saves)}};
  zip.add(kManifestName, manifest.dump(), now);
  if (auto w = zip.finish(); !w) return err(w.error());
  return kept.size();
}

Result<Report> import_zip(const Locations& loc, const fs::path& archive, uint64_t now) {
  // One walk unpacks and checks the whole archive and stages each slot file as it is met, so the
  // archive's directory is read once whatever the number of slots. Staging happens in a hidden
  // folder beside the backups; nothing the player sees changes until the walk has succeeded.
  Staging staging{loc.backups / (".import-" + stamp(now))};
  std::error_code ec;
  fs::remove_all(staging.dir, ec);
  std::set<std::string> found;
  auto stage = [&](zipfile::Entry&& e) -> Status {
    auto sf = slot_file(e.name);
    if (!sf) return {};
    const fs::path dir = staging.dir / sf->first;
    if (found.insert(sf->first).second) {
      std::error_code made;
      fs::create_directories(dir, made);
      if (made) return err(path_error(dir, made));
    }
    // A later entry of the same name replaces an earlier one, as the archive's order has it.
    const fs::path file = dir / sf->second;
    if (int w = platform::write_new_file(file, e.data, {.no_follow = true}))
      return err(path_error(file, w));
    return {};
  };
  if (auto r = zipfile::for_each_entry(archive, zipfile::kSaveImportLimits, nullptr, stage); !r)
    return err(r.error());
  if (found.empty()) return err("no Torvane 2 saves in this archive");

  std::vector<std::string> existing;
  for (const auto& slot : found) {
    recover_slot(loc.port / slot);
    if (exists(loc, Side::port, "", slot)) existing.push_back(slot);
  }
  Report report;
  if (!existing.empty()) {
    auto b = create_backup(loc, Side::port, "", existing, "before-import", now);
    if (!b) return err(b.error());
    if (*b) report.backup = (*b)->id;
  }

  for (const auto& slot : found) {
    const fs::path dir = staging.dir / slot;
    if (auto w = write_slot(loc, Side::port, "", slot, dir, rpcs3_format(dir)); !w)
      return err(w.error());
    report.slots.push_back(slot);
  }
  return report;
}

}  // namespace tor::saves
