#pragma once
// Backups of save slots: plain folders under the backup root, each with a backup.json record and a
// savedata folder holding complete copies of the slots. Every operation that overwrites or removes
// saves takes one first.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "saves/slots.hpp"

namespace tor::saves {

struct BackupMeta {
  std::string id;
  uint64_t created = 0;
  std::string reason;  // manual, auto, before-restore, before-copy, before-import, before-delete
  Side side = Side::port;
  std::string user;  // empty for the port side
  std::vector<std::string> slots;
  std::map<std::string, std::string> titles;
  uint64_t bytes = 0;
  std::string digest;
  // Every file of the copies ("{slot}/{path}" to its size), which a restore checks first. Records
  // written before it was kept have none; their total `bytes` is checked instead.
  std::optional<std::map<std::string, uint64_t>> files;
};
// The members the page shows (the file list stays in the record).
json to_json(const BackupMeta& b);
// The record file's content: to_json and, when known, "files".
json record_json(const BackupMeta& b);
// Every key but "files" is required; unknown keys are ignored. The error is a short reason.
Result<BackupMeta> backup_from_json(const json& j);
// The files below a backup's savedata folder as its record lists them.
std::map<std::string, uint64_t> backup_contents(const fs::path& savedata);

// What a restore, copy or import wrote, and the safety backup taken before it.
struct Report {
  std::vector<std::string> slots;
  std::optional<std::string> backup;
};

// 1 to 128 ASCII letters, digits, '-' or '_': safe as one path component, never hidden.
bool valid_backup_id(std::string_view id);

// Removes the hidden .{id}.{pid}.partial folders of backups that never finished (the process was
// killed while building one): this process's own, since its saves operations never overlap, and
// those of processes that have ended. Another launcher's backup under way is left alone.
void remove_partial_backups(const fs::path& root);

// Absent when there was nothing to back up (no slots, or none of the named ones exist). A save
// tree that cannot be listed is an error (read_slot_names). Two launchers on one home taking the
// same id in the same second both succeed: the one that renames second takes the next suffix.
Result<std::optional<BackupMeta>> create_backup(
    const Locations& loc, Side side, std::string_view user,
    const std::optional<std::vector<std::string>>& slots, std::string_view reason, uint64_t now);
// Every readable backup, newest first. Restore and pruning work from this list only: a folder
// whose record is missing or damaged is never touched by them.
std::vector<BackupMeta> list_backups(const Locations& loc);
// The same, and the names (as text, sorted) of the folders under the root that are not hidden and
// hold no readable, valid record, so the saves panel can still show them. A link among them is
// never a backup (restoring, deleting or pruning it would reach where it points): one to a folder
// is among the unreadable names.
std::vector<BackupMeta> list_backups(const Locations& loc, std::vector<std::string>& unreadable);
// The backup's folder; "no backup \"{id}\"" for an invalid id, a folder without backup.json, or a
// link.
Result<fs::path> backup_dir(const fs::path& root, std::string_view id);
// Refuses a backup whose copies do not match its record (files missing, added or of another size:
// a delete that was interrupted, a hand edit) before anything is backed up or written.
Result<Report> restore_backup(const Locations& loc, std::string_view id,
                              const std::optional<std::string>& slot, uint64_t now);
// Hides the backup first (discard_folder), so an interrupted delete never leaves part of it listed.
Result<void> delete_backup(const Locations& loc, std::string_view id);
// The automatic backup before a game start: only when the port's saves changed since the newest
// automatic backup; older automatic backups beyond `keep` are pruned. keep 0 turns it off.
Result<std::optional<BackupMeta>> backup_before_play(const Locations& loc, uint32_t keep,
                                                     uint64_t now);

// The Saves section's view of both trees and the backups: the port's slots, the chosen RPCS3
// user's (the asked one when it exists, else the first, else 00000001), the backups.
struct Overview {
  std::vector<Slot> port, rpcs3;
  std::vector<std::string> rpcs3_users;
  std::string rpcs3_user;
  std::vector<BackupMeta> backups;
  std::vector<std::string> unreadable_backups;  // folder names without a readable record
  fs::path port_dir, rpcs3_dir, backups_dir;
  bool game_running = false, rpcs3_running = false;
};
// The two running flags come from the caller, which owns the process tests. A save tree that is
// there but cannot be listed fails it (read_slots).
Result<Overview> saves_overview(const Locations& loc, const std::optional<std::string>& user,
                        bool game_running, bool rpcs3_running);

}  // namespace tor::saves
