#include "saves/archives.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// What the Mac's Finder leaves beside the files (resource forks, folder view settings): never a
// save file, so neither exported nor imported.
bool finder_litter(std::string_view name) {
  return name == ".DS_Store" || name.starts_with("._");
}

// The slot and file an entry name stands for, when it names a file directly inside a slot folder
// (possibly below outer folders).
std::optional<std::pair<std::string, std::string>> slot_file(std::string_view name) {
  std::vector<std::string> parts = split(name, '/');
  if (parts.size() < 2) return std::nullopt;
  for (const auto& p : parts)
    if (!usable_component(p) || finder_litter(p)) return std::nullopt;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!is_slot_name(parts[i])) continue;
    if (i + 2 != parts.size()) return std::nullopt;
    return std::pair{parts[i], parts[i + 1]};
  }
  return std::nullopt;
}

bool rpcs3_format(const fs::path& dir) {
  if (platform::is_file(dir / "PARAM.PFD")) return false;
  // Real ones are a few KiB: a bigger one is not read (and so not converted).
  if (!platform::is_file(dir / "PARAM.SFO") || fs::file_size(dir / "PARAM.SFO") > (1u << 20))
    return false;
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
  ~Staging() { (void)platform::remove_tree(dir); }
};

// The export's archive is written under a hidden name beside the destination, marked with this
// process's id ("." + name + ".torvane-export-" + pid + ".zip", and the writer's own ".partial"
// beside that), and renamed onto the destination only when complete: a killed export leaves the
// player's folder no visible partial file, and the next export there removes the hidden one.
constexpr std::string_view kExportMark = ".torvane-export-";

fs::path export_temporary(const fs::path& dest) {
  return dest.parent_path() / ("." + dest.filename().native() + std::string(kExportMark) +
                               std::to_string(::getpid()) + ".zip");
}

void remove_dead_exports(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> dead;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    auto mark = name.rfind(kExportMark);
    if (!name.starts_with('.') || mark == std::string::npos) continue;
    std::string_view rest = std::string_view(name).substr(mark + kExportMark.size());
    for (std::string_view suffix : {".zip.partial", ".zip"}) {
      if (!rest.ends_with(suffix)) continue;
      std::string_view digits = rest.substr(0, rest.size() - suffix.size());
      if (!digits.empty() && owner_gone(digits)) dead.push_back(it->path());
      break;
    }
  }
  for (const auto& p : dead) (void)platform::remove_tree(p);
}

// An archive the import cannot take: the reason is the reader's text without the archive's path
// it starts with.
Error bad_archive(const fs::path& archive, const std::string& text) {
  const std::string prefix = path_text(archive) + ": ";
  std::string reason = text.starts_with(prefix) ? text.substr(prefix.size()) : text;
  return err(Code::bad_archive, text,
             {{"path", path_text(archive)}, {"reason", std::move(reason)}});
}

}  // namespace

Result<size_t> export_zip(const Locations& loc,
                          const std::optional<std::vector<std::string>>& slots,
                          const fs::path& dest, uint64_t now) {
  auto listed = read_slots(loc, Side::port, "", false);
  if (!listed) return listed.failure();
  std::vector<Slot> kept;
  for (auto& s : *listed)
    if (!slots || std::find(slots->begin(), slots->end(), s.name) != slots->end())
      kept.push_back(std::move(s));
  if (kept.empty()) return err(Code::nothing_to_export, "no saves to export");

  // Everything the import would refuse is refused here, before anything is written: the file
  // count, a file's size, the total, and two names that read the same.
  const zipfile::ZipLimits& limits = zipfile::kSaveImportLimits;
  struct Item {
    std::string name;
    fs::path full;
  };
  std::vector<Item> items;
  uint64_t total = 0;
  json saves = json::array();
  for (const auto& s : kept) {
    std::vector<Item> files;
    // A folder of the slot that cannot be listed (or lies beyond the system's path limit) would
    // leave its files out of an archive that says it holds the slot: refused instead.
    auto walked = platform::walk_all(s.path);
    if (!walked) return err_in("cannot export " + s.name + ": ", walked.failure());
    for (const auto& [raw, full] : *walked) {
      if (finder_litter(fs::path(raw).filename().native())) continue;
      files.push_back({s.name + "/" + lossy_utf8(raw), full});
    }
    std::sort(files.begin(), files.end(),
              [](const Item& a, const Item& b) { return a.name < b.name; });
    for (size_t i = 0; i < files.size(); ++i) {
      if (i > 0 && files[i].name == files[i - 1].name)
        return err(Code::name_clash, files[i].name +
                   ": two files of this save have names that differ only in bytes that are not "
                   "UTF-8, which an archive cannot keep apart; rename one of them to export it",
                   {{"name", files[i].name}});
      struct stat st;
      uint64_t size = ::stat(files[i].full.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
      if (size > limits.max_file_size)
        return err(
            Code::too_large,
            files[i].name + ": too large for a save file (" + std::to_string(size) +
                " bytes; a save archive holds files of up to " +
                std::to_string(limits.max_file_size) + ")",
            {{"path", path_text(files[i].full)}, {"limit", std::to_string(limits.max_file_size)}});
      total += size;
    }
    items.insert(items.end(), std::make_move_iterator(files.begin()),
                 std::make_move_iterator(files.end()));
    saves.push_back(to_json(s));
  }
  json manifest{{"created", now}, {"game", "BTUS40417"}, {"saves", std::move(saves)}};
  std::string manifest_text = manifest.dump();
  total += manifest_text.size();
  if (items.size() + 1 > limits.max_files)
    return err(Code::archive_limit,
               "too many files for a save archive (" + std::to_string(items.size() + 1) +
                   "; it holds up to " + std::to_string(limits.max_files) + ")",
               {{"count", std::to_string(items.size() + 1)},
                {"limit", std::to_string(limits.max_files)}});
  if (total > limits.max_total)
    return err(Code::too_large,
               "the saves are too large for a save archive (" + std::to_string(total) +
                   " bytes; it holds up to " + std::to_string(limits.max_total) + ")",
               {{"path", path_text(dest)}, {"limit", std::to_string(limits.max_total)}});

  remove_dead_exports(dest.parent_path());
  fs::path hidden = export_temporary(dest);
  {
    // One file at a time goes from the disk into the archive: exporting costs the same memory
    // whatever the size of the saves.
    zipfile::Writer zip(hidden);
    for (const auto& item : items)
      if (auto a = zip.add_file(item.name, item.full, platform::mtime(item.full)); !a)
        return a.failure();
    zip.add(kManifestName, manifest_text, now);
    if (auto w = zip.finish(); !w) return w.failure();
  }
  std::error_code ec;
  uint64_t written = fs::file_size(hidden, ec);
  if (!ec && written > zipfile::max_archive_bytes(limits)) {
    fs::remove(hidden, ec);
    return err(
        Code::too_large,
        "the saves are too large for a save archive (the archive would take " +
            std::to_string(written) + " bytes; it may take up to " +
            std::to_string(zipfile::max_archive_bytes(limits)) + ")",
        {{"path", path_text(dest)}, {"limit", std::to_string(zipfile::max_archive_bytes(limits))}});
  }
  if (::rename(hidden.c_str(), dest.c_str()) != 0) {
    int e = errno;
    fs::remove(hidden, ec);
    return file_error(dest, e);
  }
  return kept.size();
}

Result<Report> import_zip(const Locations& loc, const fs::path& archive, uint64_t now) {
  // One walk unpacks and checks the whole archive and stages each slot file as it is met, so the
  // archive's directory is read once whatever the number of slots. Staging happens in a hidden
  // folder beside the backups; nothing the player sees changes until the walk has succeeded.
  Staging staging{loc.backups / owned_name("import-" + stamp(now), "")};
  (void)platform::remove_tree(staging.dir);
  std::set<std::string> found;
  // Names are read as UTF-8 with U+FFFD for what is not: two names that differ only in such bytes
  // would become one file and drop the other without a word, so the archive is refused.
  std::set<std::string> names;
  auto stage = [&](zipfile::Entry&& e) -> Result<void> {
    auto sf = slot_file(e.name);
    if (!sf) return {};
    std::string name = sf->first + "/" + sf->second;
    if (!names.insert(name).second && name.find("\xEF\xBF\xBD") != std::string::npos)
      return bad_archive(archive,
                         name +
                             ": two files in the archive have names that differ only in bytes "
                             "that are not UTF-8, which cannot be kept apart; nothing was "
                             "imported");
    const fs::path dir = staging.dir / sf->first;
    if (found.insert(sf->first).second) {
      std::error_code made;
      fs::create_directories(dir, made);
      if (made) return file_error(dir, made);
    }
    // A later entry of the same name replaces an earlier one, as the archive's order has it.
    const fs::path file = dir / sf->second;
    if (int w = platform::write_new_file(file, e.data, {.no_follow = true}))
      return file_error(file, w);
    return {};
  };
  // The reader's own refusals carry no code: they are this archive that cannot be taken. A file
  // that cannot be read or written keeps its own.
  if (auto r = zipfile::for_each_entry(archive, zipfile::kSaveImportLimits, nullptr, stage); !r)
    return r.code() == Code::failed ? bad_archive(archive, r.error()) : r.failure();
  if (found.empty()) return bad_archive(archive, "no Torvane 2 saves in this archive");

  std::vector<std::string> existing;
  for (const auto& slot : found) {
    recover_slot(loc.port / slot);
    if (auto c = check_replaceable(loc.port / slot); !c) return c.failure();
    if (exists(loc, Side::port, "", slot)) existing.push_back(slot);
  }
  Report report;
  if (!existing.empty()) {
    auto b = create_backup(loc, Side::port, "", existing, "before-import", now);
    if (!b) return b.failure();
    if (*b) report.backup = (*b)->id;
  }

  for (const auto& slot : found) {
    const fs::path dir = staging.dir / slot;
    if (auto w = write_slot(loc, Side::port, "", slot, dir, rpcs3_format(dir)); !w)
      return w.failure();
    report.slots.push_back(slot);
  }
  return report;
}

}  // namespace tor::saves
