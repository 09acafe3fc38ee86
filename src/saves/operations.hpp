#pragma once
// Changing slots: the one routine that puts a slot into a tree (converting between RPCS3's and the
// port's way of listing protected files), copying a slot between the trees, deleting a slot.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "saves/backups.hpp"
#include "saves/slots.hpp"

namespace tor::saves {

// 1 to 255 bytes, not "." or "..", without '/', '\', ':' or NUL: a single harmless path component.
bool safe_component(std::string_view name);

// The files a copy wrote: path below the copy's root with '/' (lossy UTF-8, as walk gives it) and
// the bytes written; names that read the same count together.
using CopiedFiles = std::map<std::string, uint64_t>;

// Copies the folder recursively (regular files and folders only), keeping file times; top-level
// names in `skip` are left out. `copied`, when given, receives the files written, each below
// `prefix`, so a caller need not walk the copy again.
Result<void> copy_tree(const fs::path& src, const fs::path& dst, const std::vector<std::string>& skip,
                       CopiedFiles* copied = nullptr, const std::string& prefix = "");

// Puts the contents of `src` into the slot `slot` of a tree: assembled in .{slot}.incoming beside
// the slot, then swapped in by two renames (rolled back when the second fails). `src_rpcs3` tells
// the source's format; PARAM.SFO and PARAM.PFD are converted when the formats differ.
Result<void> write_slot(const Locations& loc, Side side, std::string_view user, std::string_view slot,
                  const fs::path& src, bool src_rpcs3);

// A slot's old folder is removed once its new contents are in place; this refuses, before anything
// changes, a slot of which some folder could not be removed (it cannot be listed or written):
// "{slot folder} cannot be replaced: {path}: {system error}" (code file). A slot that is not there, or is
// a link (replaced as a link), passes.
Result<void> check_replaceable(const fs::path& slot_dir);

// A swap interrupted after its first rename leaves the slot missing and its old contents in
// .{slot}.previous; this puts them back, so they are seen, backed up and never silently dropped.
void recover_slot(const fs::path& slot_dir);

// What interrupted work (a crash, kill -9) leaves behind: unfinished backups and import staging
// folders in the backup root, and the .incoming and .previous folders of slot swaps in both save
// trees (a slot missing after an interrupted swap gets its old contents back first). Run where no
// saves operation is under way.
void remove_leftovers(const Locations& loc);

// Temporary folders and files of saves work carry the id of the process that made them, so that
// another launcher process (a second --serve, a headless --play) never sweeps work still under way:
// "." + base + "." + pid + suffix.
std::string owned_name(std::string_view base, std::string_view suffix);
// A name of that shape (ending in `suffix`) that may be removed: its process has ended, it is this
// process's own (saves operations of one process never overlap), or it names no process (made
// before names carried one).
bool left_behind(std::string_view name, std::string_view suffix);
// The process whose id this text is has ended or is this one; also true for a text that is no
// process id.
bool owner_gone(std::string_view pid_text);

// Deletes a folder so that an interruption at any point leaves it whole or not listed at all: it is
// first renamed to the hidden sibling "." + name + ".deleting" (which listing ignores and
// remove_leftovers clears; one with this process's id in it when an earlier one there cannot be
// removed), then removed without going through any link: a folder that is a link is removed as
// the link, the folder it points to is left whole. Once renamed, a failure to remove it is not an
// error: the next sweep removes what is left.
Result<void> discard_folder(const fs::path& dir);

Result<Report> copy_slot(const Locations& loc, Side from, Side to, std::string_view user,
                         std::string_view slot, uint64_t now);
Result<BackupMeta> delete_slot(const Locations& loc, Side side, std::string_view user,
                               std::string_view slot, uint64_t now);

// Fault seam for tests: when set, called at the named step with the path concerned; a non-zero
// answer is taken as the errno of that step failing, and an exception thrown from it stands for the
// process stopping there. Steps: "copy-file" (each file copy in copy_tree), "final-rename" (the
// second rename of write_slot, after the old slot was moved aside), "backup-json" (writing a
// backup's record), "delete-file" (each file removed by discard_folder, after the rename).
using FaultHook = std::function<int(std::string_view step, const fs::path& path)>;
void set_fault_hook(FaultHook hook);
int fault_at(std::string_view step, const fs::path& path);

}  // namespace tor::saves
