/*
 * Keeps copies of save slots as folders under one backup root, each holding a savedata tree and a
 * JSON record that describes it. A new backup is assembled under a partial name and takes its
 * final name by one rename once its record is written. Restoring goes the other way: the record is
 * parsed, its names and file sizes are checked against the folder, the live slots are backed up,
 * and then the slots are written one by one. The backup made before play compares a digest of the
 * live slots with the newest automatic record, and prunes old automatic backups after making a new
 * one. No state is held in memory between calls, so listing, restoring and pruning all work from
 * what is on disk.
 */
#include "saves/backups.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <future>

#include "common/text.hpp"
#include "common/time.hpp"
#include "formats/psf.hpp"
#include "platform/files.hpp"
#include "saves/operations.hpp"

namespace tor::saves {

namespace {

constexpr const char* kRecord = "backup.json";

// The text goes through lossy_utf8 first because dump() throws on bytes that are not valid UTF-8,
// and ids and slot names reach the error messages unchecked.
std::string quote_json(std::string_view text) {
  return json(lossy_utf8(text)).dump();
}

// lstat does not follow links, so a dangling link also counts as a taken name.
bool taken(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

uint64_t total_bytes(const std::map<std::string, uint64_t>& files) {
  uint64_t total = 0;
  for (const auto& [name, size] : files) total += size;
  return total;
}

// Why a backup's copies are not what its record says; nothing when they are.
std::optional<std::string> contents_differ(const fs::path& dir, const BackupMeta& meta) {
  auto found = backup_contents(dir / "savedata");
  // Slot folders are checked on their own because a slot without files leaves no entry in either
  // list, so the comparison below could not notice its loss.
  for (const auto& s : meta.slots)
    if (!platform::is_dir(dir / "savedata" / s)) return s + " is missing";
  // A record without a file list has only its total to compare: files of 3 and 5 bytes match a
  // recorded 8.
  if (!meta.files) {
    if (total_bytes(found) != meta.bytes)
      return std::to_string(total_bytes(found)) + " bytes instead of " + std::to_string(meta.bytes);
    return std::nullopt;
  }
  for (const auto& [name, size] : *meta.files) {
    auto it = found.find(name);
    if (it == found.end()) return name + " is missing";
    if (it->second != size)
      return name + " holds " + std::to_string(it->second) + " bytes instead of " +
             std::to_string(size);
  }
  // The loop above finds lost and resized files; this one finds extra ones. Passing both means the
  // two lists are equal.
  for (const auto& [name, size] : found)
    if (!meta.files->count(name)) return name + " is not in its record";
  return std::nullopt;
}

// An unreadable PARAM.SFO gives an empty title, not an error, so it does not stop a backup.
std::string display_title(const fs::path& slot_dir) {
  auto sfo = formats::read_sfo(slot_dir / "PARAM.SFO");
  if (!sfo) return {};
  if (auto it = sfo->find("SUB_TITLE"); it != sfo->end()) return it->second;
  if (auto it = sfo->find("TITLE"); it != sfo->end()) return it->second;
  return {};
}

}  // namespace

json to_json(const BackupMeta& b) {
  json titles = json::object();
  for (const auto& [k, v] : b.titles) titles[k] = v;
  return json{{"id", b.id},
              {"created", b.created},
              {"reason", b.reason},
              {"side", side_name(b.side)},
              {"user", b.user},
              {"slots", b.slots},
              {"titles", std::move(titles)},
              {"bytes", b.bytes},
              {"digest", b.digest}};
}

// The "files" key is written only when the list exists. An empty list is written as {}, which
// backup_from_json reads back as a present list, distinct from none.
json record_json(const BackupMeta& b) {
  json j = to_json(b);
  if (b.files) {
    json files = json::object();
    for (const auto& [name, size] : *b.files) files[name] = size;
    j["files"] = std::move(files);
  }
  return j;
}

// Keys are paths relative to savedata, slot name first, to line up with the names create_backup
// records through the n + "/" prefix. A file whose lstat fails is left out, so contents_differ
// reports it as missing.
std::map<std::string, uint64_t> backup_contents(const fs::path& savedata) {
  std::map<std::string, uint64_t> out;
  for (const auto& [rel, full] : walk(savedata)) {
    struct stat st;
    // Two names that differ only in bytes that are not UTF-8 read the same: they count together.
    if (::lstat(full.c_str(), &st) == 0) out[rel] += static_cast<uint64_t>(st.st_size);
  }
  return out;
}

// Requires every member but "files" and ignores unknown ones. Only types and the side are checked:
// whoever uses the id or the slot names in a path must check them first, as scan_backups and
// restore_backup do.
Result<BackupMeta> backup_from_json(const json& j) {
  if (!j.is_object()) return err("not an object");
  auto member = [&](const char* key) -> const json* {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  BackupMeta b;
  // Presence is settled for all required keys before any is read, because the helpers below
  // dereference member(key) without a test.
  for (const char* key :
       {"id", "created", "reason", "side", "user", "slots", "titles", "bytes", "digest"})
    if (!member(key)) return err(std::string("missing ") + key);
  auto text = [&](const char* key, std::string& out) {
    const json& v = *member(key);
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  auto count = [&](const char* key, uint64_t& out) {
    const json& v = *member(key);
    // Negative numbers and fractions such as -1 or 1.5 are refused here instead of being converted
    // to a wrong count.
    if (!v.is_number_unsigned()) return false;
    out = v.get<uint64_t>();
    return true;
  };
  std::string side;
  if (!text("id", b.id) || !count("created", b.created) || !text("reason", b.reason) ||
      !text("side", side) || !text("user", b.user) || !count("bytes", b.bytes) ||
      !text("digest", b.digest))
    return err("a member has the wrong type");
  auto s = side_from(side);
  if (!s) return err("unknown side");
  b.side = *s;
  const json& slots = *member("slots");
  if (!slots.is_array()) return err("slots is not a list");
  for (const auto& v : slots) {
    if (!v.is_string()) return err("slots is not a list of texts");
    b.slots.push_back(v.get<std::string>());
  }
  const json& titles = *member("titles");
  if (!titles.is_object()) return err("titles is not an object");
  for (const auto& [k, v] : titles.items()) {
    if (!v.is_string()) return err("titles holds a non-text");
    b.titles[k] = v.get<std::string>();
  }
  if (const json* files = member("files")) {
    if (!files->is_object()) return err("files is not an object");
    // Created before the loop so that an empty object still counts as a list, and contents_differ
    // compares by file and not by total.
    b.files.emplace();
    for (const auto& [k, v] : files->items()) {
      if (!v.is_number_unsigned()) return err("files holds a size that is not a count");
      (*b.files)[k] = v.get<uint64_t>();
    }
  }
  return b;
}

// With no dot or slash allowed, an id cannot be "..", name a hidden folder or reach below or above
// the backup root.
bool valid_backup_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

void remove_partial_backups(const fs::path& root) {
  std::error_code ec;
  // Paths are collected first and removed afterwards, so the folder does not change under the
  // iterator. A root that does not exist sets ec and leaves the list empty.
  std::vector<fs::path> partial;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (left_behind(name, ".partial")) partial.push_back(it->path());
  }
  for (const auto& p : partial) (void)platform::remove_tree(p);
}

Result<std::optional<BackupMeta>> create_backup(
    const Locations& loc, Side side, std::string_view user,
    const std::optional<std::vector<std::string>>& slots, std::string_view reason, uint64_t now) {
  auto read = read_slot_names(loc, side, user);
  if (!read) return read.failure();
  const std::vector<std::string>& listed = *read;
  std::vector<std::string> names;
  if (!slots) {
    names = listed;
  } else {
    // A malformed name fails the whole call, while a well-formed one that is not in the tree is
    // skipped.
    for (const auto& n : *slots) {
      if (auto c = check_slot(n); !c) return c.failure();
      if (std::find(listed.begin(), listed.end(), n) != listed.end()) names.push_back(n);
    }
  }
  // Nothing to copy is a success with an empty optional, returned before anything on disk is
  // touched. Callers must test the inner optional too.
  if (names.empty()) return std::optional<BackupMeta>{};
  fs::path tree = *loc.savedata(side, user);
  remove_partial_backups(loc.backups);

  // The first try has no suffix and the next is -2, since the counter starts at 1 and is raised
  // before use: stamp-port-auto, stamp-port-auto-2, stamp-port-auto-3.
  std::string base = stamp(now) + "-" + std::string(side_name(side)) + "-" + std::string(reason);
  std::string id = base;
  int suffix = 1;
  auto next_free = [&] {
    while (taken(loc.backups / id)) id = base + "-" + std::to_string(++suffix);
  };
  next_free();

  // The partial folder sits in the backup root itself, so the final rename stays within one
  // directory.
  fs::path partial = loc.backups / owned_name(id, ".partial");
  auto drop = [&] { (void)platform::remove_tree(partial); };
  drop();
  std::error_code ec;
  fs::create_directories(partial, ec);
  if (ec) return file_error(partial, ec);

  BackupMeta b;
  b.created = now;
  b.reason = std::string(reason);
  b.side = side;
  b.user = side == Side::rpcs3 ? std::string(user) : std::string();
  // The digest reads every live file while the copy mostly waits in the kernel: run them side by
  // side instead of one after the other.
  auto digest = std::async(std::launch::async,
                           [&] { return side_digest(loc, side, user, names); });
  CopiedFiles copied;
  for (const auto& n : names) {
    if (auto c = copy_tree(tree / n, partial / "savedata" / n, {}, &copied, n + "/"); !c) {
      // Leaving here still waits for the digest: a future from std::async blocks in its
      // destructor, which keeps the captured references valid until the thread is done.
      drop();
      return c.failure();
    }
    b.titles[n] = display_title(tree / n);
    b.slots.push_back(n);
  }
  b.files = std::move(copied);
  b.bytes = total_bytes(*b.files);
  // This is the digest of the live slots, not of the copy, which is what backup_before_play
  // compares with a later side_digest.
  b.digest = digest.get();

  // The final name is claimed by the rename itself, which never replaces a backup: another
  // launcher on the same home that took the same name in the same second makes it fail, and this
  // backup takes the next free suffix (its record rewritten with that id).
  std::string failure;
  // Leaves by the break on success, or once failure is set. Attempts 0 to 99 may retry a taken
  // name; a collision on attempt 100 is reported as an error.
  for (int attempt = 0; failure.empty(); ++attempt) {
    b.id = id;
    if (int e = fault_at("backup-json", partial / kRecord)) {
      failure = errno_text(e);
    } else if (auto w = platform::replace_file(partial / kRecord, pretty(record_json(b)) + "\n");
               !w) {
      failure = w.error();
    } else if (::rename(partial.c_str(), (loc.backups / id).c_str()) == 0) {
      break;
    } else if ((errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR) && attempt < 100) {
      // A non-empty folder at the target gives ENOTEMPTY or EEXIST and a plain file gives ENOTDIR.
      // Each means the name was taken after next_free looked.
      id = base + "-" + std::to_string(++suffix);
      next_free();
    } else {
      failure = errno_text(errno);
    }
  }
  if (!failure.empty()) {
    drop();
    return file_error_as(path_text(partial) + ": " + failure, partial, failure);
  }
  return std::optional<BackupMeta>(std::move(b));
}

namespace {

// One pass over the root: the readable backups, and (when asked) the names of the folders that
// look like backups but hold no readable, valid record.
std::vector<BackupMeta> scan_backups(const Locations& loc, std::vector<std::string>* unreadable) {
  std::vector<BackupMeta> out;
  std::error_code ec;
  fs::directory_iterator it(loc.backups, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (name.starts_with('.')) continue;
    // A link among the backups is no backup of the launcher's: restoring, deleting or pruning it
    // would reach into the folder it points to. One to a folder is shown as unreadable.
    std::error_code lec;
    // is_symlink returns false when it fails, so lec is tested as well: an entry whose type cannot
    // be read is skipped without being listed as unreadable.
    if (it->is_symlink(lec) || lec) {
      std::error_code dir_ec;
      if (unreadable && !lec && fs::is_directory(it->path(), dir_ec))
        unreadable->push_back(lossy_utf8(name));
      continue;
    }
    auto b = [&]() -> std::optional<BackupMeta> {
      auto text = platform::read_file(it->path() / kRecord);
      if (!text) return std::nullopt;
      // The false argument makes bad JSON a discarded value instead of an exception, so one bad
      // record does not end the scan.
      json j = json::parse(*text, nullptr, false);
      if (j.is_discarded()) return std::nullopt;
      auto parsed = backup_from_json(j);
      if (!parsed || !valid_backup_id(parsed->id)) return std::nullopt;
      return std::move(*parsed);
    }();
    if (b) {
      out.push_back(std::move(*b));
    } else if (unreadable) {
      // A stray file beside the backups is not a backup that went bad.
      std::error_code dir_ec;
      if (fs::is_directory(it->path(), dir_ec)) unreadable->push_back(lossy_utf8(name));
    }
  }
  // Newest first; within one second the greater id wins, so a -2 comes before its unsuffixed base.
  // backup_before_play relies on this order both to find the latest automatic backup and to prune.
  std::sort(out.begin(), out.end(), [](const BackupMeta& a, const BackupMeta& b) {
    return a.created != b.created ? a.created > b.created : a.id > b.id;
  });
  if (unreadable) std::sort(unreadable->begin(), unreadable->end());
  return out;
}

}  // namespace

std::vector<BackupMeta> list_backups(const Locations& loc) {
  return scan_backups(loc, nullptr);
}

std::vector<BackupMeta> list_backups(const Locations& loc, std::vector<std::string>& unreadable) {
  return scan_backups(loc, &unreadable);
}

// The id is checked before it is joined to the root, and lstat with S_ISDIR turns away links. The
// record only has to exist, so a backup with a damaged one can still be deleted.
Result<fs::path> backup_dir(const fs::path& root, std::string_view id) {
  struct stat st;
  if (!valid_backup_id(id) || ::lstat((root / std::string(id)).c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode) || !platform::is_file(root / std::string(id) / kRecord))
    return err(Code::no_backup, "no backup " + quote_json(id), {{"id", lossy_utf8(id)}});
  return root / std::string(id);
}

Result<Report> restore_backup(const Locations& loc, std::string_view id,
                              const std::optional<std::string>& slot, uint64_t now) {
  auto dir = backup_dir(loc.backups, id);
  if (!dir) return dir.failure();
  auto text = platform::read_file(*dir / kRecord);
  if (!text) return text.failure();
  auto damaged = [&](std::string text, std::string reason) {
    return err(Code::backup_damaged, std::move(text),
               {{"id", lossy_utf8(id)}, {"reason", std::move(reason)}});
  };
  BackupMeta meta;
  try {
    // Unlike the scan, this parse may throw, because the parser's message becomes the reason shown
    // for the damage.
    auto parsed = backup_from_json(json::parse(*text));
    if (!parsed) return damaged(path_text(*dir / kRecord) + ": " + parsed.error(), parsed.error());
    meta = std::move(*parsed);
  } catch (const json::exception& e) {
    return damaged(e.what(), e.what());
  }
  std::vector<std::string> todo = meta.slots;
  if (slot) {
    if (std::find(todo.begin(), todo.end(), *slot) == todo.end())
      return err(Code::not_in_backup, quote_json(*slot) + " is not in backup " + std::string(id),
                 {{"slot", lossy_utf8(*slot)}, {"id", lossy_utf8(id)}});
    todo = {*slot};
  }
  // Every name becomes a path below: a damaged or edited record must not reach outside the tree.
  for (const auto& s : todo)
    if (auto c = check_slot(s); !c) return damaged(c.error(), c.error());
  auto tree = loc.savedata(meta.side, meta.user);
  if (!tree) return damaged(tree.error(), tree.error());
  // A backup that lost files (a delete stopped half-way, a hand edit) would replace complete
  // slots with what is left: refuse it before anything changes.
  for (const auto& s : meta.slots)
    if (auto c = check_slot(s); !c) return damaged(c.error(), c.error());
  // The whole backup is compared even when one slot was asked for, so damage in another slot
  // refuses that restore too. It has to follow the name checks, since contents_differ joins the
  // slot names to a path.
  if (auto why = contents_differ(*dir, meta))
    return damaged("backup " + std::string(id) + " is damaged (" + lossy_utf8(*why) +
                       "): nothing was restored",
                   lossy_utf8(*why));

  std::vector<std::string> live;
  for (const auto& s : todo) {
    recover_slot(*tree / s);
    // Every slot is tested before the backup and the first write, so one that cannot be replaced
    // stops the restore while all slots still hold their old contents.
    if (auto c = check_replaceable(*tree / s); !c) return c.failure();
    if (exists(loc, meta.side, meta.user, s)) live.push_back(s);
  }
  Report report;
  if (!live.empty()) {
    auto b = create_backup(loc, meta.side, meta.user, live, "before-restore", now);
    if (!b) return b.failure();
    if (*b) report.backup = (*b)->id;
  }
  for (const auto& s : todo) {
    auto w =
        write_slot(loc, meta.side, meta.user, s, *dir / "savedata" / s, meta.side == Side::rpcs3);
    // Slots written before a failure stay restored; what they held before is in the before-restore
    // backup.
    if (!w) return w.failure();
    report.slots.push_back(s);
  }
  return report;
}

Result<void> delete_backup(const Locations& loc, std::string_view id) {
  auto dir = backup_dir(loc.backups, id);
  if (!dir) return dir.failure();
  return discard_folder(*dir);
}

Result<std::optional<BackupMeta>> backup_before_play(const Locations& loc, uint32_t keep,
                                                     uint64_t now) {
  // Zero turns the feature off entirely: no new backup, and existing automatic ones are not
  // pruned.
  if (keep == 0) return std::optional<BackupMeta>{};
  auto read = read_slot_names(loc, Side::port, "");
  if (!read) return read.failure();
  const std::vector<std::string>& names = *read;
  if (names.empty()) return std::optional<BackupMeta>{};
  std::string digest = side_digest(loc, Side::port, "", names);
  for (const auto& b : list_backups(loc)) {
    if (b.reason != "auto") continue;
    if (b.digest == digest) return std::optional<BackupMeta>{};
    // Only the newest automatic backup is compared. Saves that went from state A to B and back to
    // A are backed up again, though an older backup matches.
    break;
  }
  auto made = create_backup(loc, Side::port, "", std::nullopt, "auto", now);
  if (!made || !*made) return made;
  uint32_t autos = 0;
  for (const auto& b : list_backups(loc)) {
    // The counter rises only for automatic backups, so others neither count nor get deleted. With
    // keep at 3, the new backup and the two before it stay, and the fourth onwards go.
    if (b.reason != "auto" || ++autos <= keep) continue;
    // A failed delete is returned as the result of the call, though the new backup is already in
    // place.
    if (auto d = delete_backup(loc, b.id); !d) return d.failure();
  }
  return made;
}

}  // namespace tor::saves
