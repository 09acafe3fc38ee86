#pragma once
// Saves on every Mac: the port's save slots kept in step with a folder the player picks (iCloud
// Drive, Dropbox, a shared volume), which each Mac reads and writes. The folder holds
// "Torvane 2 saves/" with one folder per slot and beside each a small record naming the slot's
// hash. Each Mac keeps its own base (each slot's hash at its last sync), so a three-way decision
// tells which side changed: hashes decide, never clocks, which disagree between Macs. Nothing is
// ever written over a side that changed on its own (a conflict waits for the player), a pull that
// replaces a local slot backs it up first, and sync never deletes a slot on either side.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "saves/backups.hpp"
#include "saves/slots.hpp"

namespace tor::saves {

// The folder inside the chosen one that holds the slots.
inline constexpr std::string_view kSyncFolder = "Torvane 2 saves";
// The reason of the backups sync takes before it replaces a slot.
inline constexpr std::string_view kSyncReason = "sync";

// What a Mac writes beside each slot folder it pushes, last.
struct SyncRecord {
  std::string hash;  // the slot's hash: 16 lower-case hex digits
  uint64_t modified = 0;
  std::string machine;
  uint64_t written = 0;
};
json to_json(const SyncRecord& r);
// Every member is required and the hash must be 16 lower-case hex digits.
Result<SyncRecord> sync_record_from_json(const json& j);

enum class SyncState { same, pull, push, conflict, waiting };
std::string_view sync_state_name(SyncState s);

// One side of a slot as the player tells versions apart.
struct SyncVersion {
  std::string title, subtitle;
  uint64_t modified = 0;
  std::string machine;
};

struct SyncSlot {
  std::string name;
  std::optional<std::string> local, remote, base;
  SyncState state = SyncState::same;
  std::optional<SyncVersion> local_version, remote_version;
};

struct SyncStatus {
  fs::path dir;       // the chosen folder, as set
  std::string state;  // "off", "missing", "ok", "attention"
  uint64_t last_sync = 0;
  std::vector<SyncSlot> slots;
};

struct SyncOutcome {
  std::vector<std::string> pulled, pushed, conflicts, waiting;
  std::optional<std::string> backup;
};

// Where one Mac syncs: the chosen folder (empty: off), its own base file and its name for the
// records.
struct SyncPlace {
  fs::path dir;
  fs::path base_file;  // sync.json in the data folder
  std::string machine;
};
// The place the settings name; the machine is this computer's name.
SyncPlace sync_place(const platform::Host& host, const settings::Settings& s);

// Reads both sides and the base; writes nothing.
SyncStatus sync_status(const Locations& loc, const SyncPlace& place);

enum class SyncMode { both, push_only };
// Pulls and pushes what the three-way rules allow. Refused with code sync_missing when no folder
// is chosen or the chosen folder is not there. Run inside the saves guard.
Result<SyncOutcome> sync_now(const Locations& loc, const SyncPlace& place, uint64_t now,
                             SyncMode mode = SyncMode::both);

// Settles one slot in conflict (or any slot present on both sides) for the side kept: the other
// side is backed up first (a remote version kept in a backup restores into the port's tree like
// any other) and then overwritten. Run inside the saves guard.
Result<Report> sync_resolve(const Locations& loc, const SyncPlace& place, std::string_view slot,
                            bool keep_local, uint64_t now);

// Fault seam for tests: called at each step of a push ("push-copy", "push-swap", "push-record")
// with the path concerned; an exception thrown from it stands for the process stopping there.
using SyncFaultHook = std::function<void(std::string_view step, const fs::path& path)>;
void set_sync_fault_hook(SyncFaultHook hook);

}  // namespace tor::saves
