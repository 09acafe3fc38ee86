#include "saves/sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <functional>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "saves/operations.hpp"
#include "settings/locations.hpp"

namespace tor::saves {

namespace {

SyncFaultHook g_fault;

void fault(std::string_view step, const fs::path& path) {
  if (g_fault) g_fault(step, path);
}

bool is_hex16(std::string_view s) {
  return s.size() == 16 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// lstat's view: what a name is itself, a link never followed.
enum class Kind { none, dir, file, other };
Kind kind_of(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return Kind::none;
  if (S_ISDIR(st.st_mode)) return Kind::dir;
  if (S_ISREG(st.st_mode)) return Kind::file;
  return Kind::other;
}

// Removes what a name is without ever following a link: a link or a file is unlinked, a folder
// removed with its contents. What cannot be removed stays; the next sync's sweep tries again.
void remove_entry(const fs::path& p) { (void)platform::remove_tree(p); }

std::string random_id() {
  std::random_device rd;
  std::uniform_int_distribution<uint32_t> d;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08x%08x", d(rd), d(rd));
  return buf;
}

// The per-Mac base: each slot's hash at its last sync, for the folder it was taken with.
struct Base {
  std::string machine_id;
  uint64_t last_sync = 0;
  std::map<std::string, std::string> slots;
};

Base read_base(const SyncPlace& place) {
  Base b;
  auto text = platform::read_regular_file(place.base_file, 4u << 20);
  if (text) {
    auto j = json::parse(*text, nullptr, false);
    if (j.is_object()) {
      if (j.contains("machineId") && j["machineId"].is_string()) b.machine_id = j["machineId"];
      // A base taken with another folder says nothing about this one.
      bool same_dir = j.contains("dir") && j["dir"].is_string() &&
                      j["dir"].get<std::string>() == path_text(place.dir);
      if (same_dir && j.contains("lastSync") && j["lastSync"].is_number_unsigned())
        b.last_sync = j["lastSync"];
      if (same_dir && j.contains("slots") && j["slots"].is_object())
        for (auto it = j["slots"].begin(); it != j["slots"].end(); ++it)
          if (is_slot_name(it.key()) && it->is_string() && is_hex16(it->get<std::string>()))
            b.slots[it.key()] = it->get<std::string>();
    }
  }
  if (!is_hex16(b.machine_id)) b.machine_id = random_id();
  return b;
}

Result<void> write_base(const SyncPlace& place, const Base& b) {
  json j;
  j["dir"] = path_text(place.dir);
  j["machineId"] = b.machine_id;
  j["lastSync"] = b.last_sync;
  json slots = json::object();
  for (const auto& [name, hash] : b.slots) slots[name] = hash;
  j["slots"] = slots;
  std::error_code ec;
  fs::create_directories(place.base_file.parent_path(), ec);
  if (auto w = platform::replace_file(place.base_file, j.dump(2)); !w)
    return file_error_as(path_text(place.base_file) + ": " + w.error(), place.base_file, w.error());
  return {};
}

fs::path sync_root(const SyncPlace& place) { return place.dir / kSyncFolder; }

// The other Macs' view of one slot in the folder.
struct Remote {
  bool folder = false;                 // a real folder (not a link) of that name
  bool odd = false;                    // a link or something else where the folder would be
  std::optional<SyncRecord> record;    // a readable, valid record
  bool bad_record = false;             // a record that cannot be read or is not valid
  std::optional<std::string> content;  // the folder's hash as found
};

std::optional<SyncRecord> read_record(const fs::path& p, bool& bad) {
  Kind k = kind_of(p);
  if (k == Kind::none) return std::nullopt;
  bad = true;
  if (k != Kind::file) return std::nullopt;
  auto text = platform::read_regular_file(p, 64u << 10);
  if (!text) return std::nullopt;
  auto j = json::parse(*text, nullptr, false);
  auto r = sync_record_from_json(j);
  if (!r) return std::nullopt;
  bad = false;
  return *r;
}

std::map<std::string, Remote> read_remote(const fs::path& root) {
  std::map<std::string, Remote> out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (name.starts_with('.')) continue;  // work under way, ours or another Mac's
    if (name.ends_with(".json")) {
      std::string slot = name.substr(0, name.size() - 5);
      if (!is_slot_name(slot)) continue;
      Remote& r = out[slot];
      r.record = read_record(it->path(), r.bad_record);
      continue;
    }
    if (!is_slot_name(name)) continue;
    Remote& r = out[name];
    if (kind_of(it->path()) == Kind::dir)
      r.folder = true;
    else
      r.odd = true;
  }
  return out;
}

// A remote version whose folder matches its record; anything else is still arriving (or was
// left half-written) and waits.
std::optional<std::string> valid_remote(const Remote& r) {
  if (r.folder && !r.odd && r.record && r.content && *r.content == r.record->hash) return r.content;
  return std::nullopt;
}

bool remote_present(const Remote& r) { return r.folder || r.odd || r.record || r.bad_record; }

struct Plan {
  SyncSlot slot;
  bool rewrite_record = false;  // the folder is this Mac's version, its record is not (yet)
};

SyncVersion local_version(const Slot& s, const std::string& machine) {
  return SyncVersion{s.title, s.subtitle, s.modified, machine};
}

std::optional<SyncVersion> remote_version(const Slot* listed, const Remote& r) {
  if (!r.folder || !listed) return std::nullopt;
  SyncVersion v{listed->title, listed->subtitle, listed->modified, ""};
  if (r.record) {
    v.modified = r.record->modified;
    v.machine = r.record->machine;
  }
  return v;
}

std::vector<Plan> classify(const Locations& loc, const SyncPlace& place, const Base& base) {
  fs::path root = sync_root(place);
  auto remote = read_remote(root);
  // Each remote folder read once: its hash and what the player tells versions apart by. Only real
  // folders count; a link in the sync folder is never followed.
  std::map<std::string, Slot> remote_slots;
  for (auto& s : list_slots(Locations{root, {}, {}}, Side::port, "", false)) {
    auto it = remote.find(s.name);
    if (it == remote.end() || !it->second.folder) continue;
    it->second.content = s.hash;
    remote_slots[s.name] = std::move(s);
  }
  std::map<std::string, Slot> local;
  for (auto& s : list_slots(loc, Side::port, "", false)) local[s.name] = std::move(s);
  std::set<std::string> names;
  for (const auto& [n, s] : local) names.insert(n);
  for (const auto& [n, r] : remote) names.insert(n);

  std::vector<Plan> out;
  for (const auto& name : names) {
    Plan p;
    SyncSlot& s = p.slot;
    s.name = name;
    auto lit = local.find(name);
    if (lit != local.end()) {
      s.local = lit->second.hash;
      s.local_version = local_version(lit->second, place.machine);
    }
    auto bit = base.slots.find(name);
    if (bit != base.slots.end()) s.base = bit->second;
    Remote r;
    if (auto rit = remote.find(name); rit != remote.end()) r = rit->second;
    s.remote = valid_remote(r);
    auto rs = remote_slots.find(name);
    s.remote_version = remote_version(rs == remote_slots.end() ? nullptr : &rs->second, r);
    if (!s.local && !remote_present(r)) continue;

    if (remote_present(r) && !s.remote) {
      // A push of this Mac's interrupted between the folder and its record: the folder is
      // exactly the local slot, so the record can be written for it.
      if (s.local && r.folder && !r.odd && r.content == s.local && (r.record || !r.bad_record)) {
        s.remote = s.local;
        s.state = SyncState::same;
        p.rewrite_record = true;
      } else {
        s.state = SyncState::waiting;
      }
    } else if (!s.local) {
      s.state = SyncState::pull;
    } else if (!s.remote) {
      s.state = SyncState::push;
    } else if (*s.local == *s.remote) {
      s.state = SyncState::same;
    } else if (s.base && *s.local == *s.base) {
      s.state = SyncState::pull;
    } else if (s.base && *s.remote == *s.base) {
      s.state = SyncState::push;
    } else {
      s.state = SyncState::conflict;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The names of this launcher's own work in the sync folder: the machine's id and the process's,
// so no Mac and no other launcher on this one ever sweeps work still under way.
std::string work_name(const std::string& slot, const Base& base, std::string_view suffix) {
  return "." + slot + "." + base.machine_id + "-" + std::to_string(::getpid()) + std::string(suffix);
}

void remove_own_leftovers(const fs::path& root, const Base& base) {
  std::error_code ec;
  std::string mark = "." + base.machine_id + "-";
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (!name.starts_with('.') || !name.ends_with(".incoming")) continue;
    auto at = name.find(mark);
    if (at == std::string::npos) continue;
    std::string pid = name.substr(at + mark.size());
    pid.erase(pid.size() - std::string_view(".incoming").size());
    if (pid.ends_with(".previous")) pid.erase(pid.size() - std::string_view(".previous").size());
    if (owner_gone(pid)) stale.push_back(it->path());
  }
  for (const auto& p : stale) remove_entry(p);
}

// Swaps two names in one step where the file system can (the folder is always the old slot or the
// new one, whole); elsewhere by two renames, the slot missing only between them.
int exchange(const fs::path& a, const fs::path& b) {
#if defined(__APPLE__)
  if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return 0;
#elif defined(__linux__)
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
#endif
  return errno;
}

// The local slot as this sync read it: its hash and its newest file time.
struct LocalSlot {
  std::string hash;
  uint64_t modified = 0;
};

LocalSlot local_of(const SyncSlot& s) {
  return {s.local.value_or(""), s.local_version ? s.local_version->modified : 0};
}

Result<void> write_record(const fs::path& root, const std::string& slot, const LocalSlot& local,
                          const SyncPlace& place, uint64_t now) {
  SyncRecord rec{local.hash, local.modified, place.machine, now};
  fs::path file = root / (slot + ".json");
  fault("push-record", file);
  // The record is renamed over the old one: a link of that name is replaced, never written through.
  if (auto w = platform::replace_file(file, to_json(rec).dump(2)); !w)
    return file_error_as(path_text(file) + ": " + w.error(), file, w.error());
  return {};
}

enum class Pushed { done, waiting, conflict };

// Puts the local slot into the folder: a hidden copy beside the slot's folder, checked against
// the hash this sync read it with (a slot changed since is left for the next sync), swapped in,
// its record written last. `replaces` is the version this Mac saw in
// the folder when it decided to push (none: no folder). What is swapped out is checked against
// it: when another Mac's push arrived in between, the swap is undone, so no Mac's change is ever
// replaced by one made without seeing it: this Mac sees the conflict instead.
Result<Pushed> push_slot(const Locations& loc, const SyncPlace& place, const Base& base,
                         const std::string& slot, const LocalSlot& local,
                         const std::optional<std::string>& replaces, uint64_t now) {
  fs::path root = sync_root(place);
  fs::path src = loc.port / slot;
  fs::path incoming = root / work_name(slot, base, ".incoming");
  remove_entry(incoming);
  fault("push-copy", incoming);
  if (auto c = copy_tree(src, incoming, {}); !c) {
    remove_entry(incoming);
    return c.failure();
  }
  if (hex16(slot_hash(incoming)) != local.hash) {
    remove_entry(incoming);
    return Pushed::waiting;
  }
  fs::path target = root / slot;
  fault("push-swap", target);
  auto expected = [&](const fs::path& swapped_out) {
    return replaces && kind_of(swapped_out) == Kind::dir && hex16(slot_hash(swapped_out)) == *replaces;
  };
  Kind k = kind_of(target);
  if (k == Kind::dir) {
    if (!replaces) {
      remove_entry(incoming);
      return Pushed::conflict;  // a folder arrived where there was none
    }
    if (exchange(incoming, target) == 0) {
      // `incoming` now holds what was in place (or whatever was swapped in meanwhile).
      if (!expected(incoming)) {
        if (exchange(incoming, target) == 0) {
          remove_entry(incoming);
          return Pushed::conflict;
        }
        // Cannot put it back: both versions stay, the other Mac's beside it, hidden and whole,
        // under a name no sweep removes.
        fs::path kept = root / work_name(slot, base, ".kept");
        (void)::rename(incoming.c_str(), kept.c_str());
        return Pushed::conflict;
      }
      remove_entry(incoming);
    } else {
      // No atomic swap here (an older or network file system): the old folder goes aside first.
      fs::path aside = root / work_name(slot, base, ".previous.incoming");
      remove_entry(aside);
      if (::rename(target.c_str(), aside.c_str()) != 0) {
        int re = errno;
        remove_entry(incoming);
        return file_error(target, re);
      }
      if (!expected(aside)) {
        (void)::rename(aside.c_str(), target.c_str());
        remove_entry(incoming);
        return Pushed::conflict;
      }
      if (::rename(incoming.c_str(), target.c_str()) != 0) {
        int re = errno;
        (void)::rename(aside.c_str(), target.c_str());
        remove_entry(incoming);
        return file_error(target, re);
      }
      remove_entry(aside);
    }
  } else if (k == Kind::none) {
    if (::rename(incoming.c_str(), target.c_str()) != 0) {
      int e = errno;
      remove_entry(incoming);
      if (e == EEXIST || e == ENOTEMPTY) return Pushed::conflict;  // another Mac's push came first
      return file_error(target, e);
    }
  } else {
    remove_entry(incoming);
    return Pushed::waiting;  // a link or a file where the folder belongs: left alone
  }
  if (auto w = write_record(root, slot, local, place, now); !w) return w.failure();
  // Another Mac's record may have landed after this one (its folder lost the swap above): then
  // this Mac keeps its old base, and its next sync sees where the folder stands.
  bool bad = false;
  auto rec = read_record(root / (slot + ".json"), bad);
  bool whole = rec && rec->hash == local.hash && kind_of(target) == Kind::dir &&
               hex16(slot_hash(target)) == local.hash;
  return whole ? Pushed::done : Pushed::waiting;
}

// Copies the remote slot into a staging folder of the data folder, checks it against its record
// and writes it into the port's tree. False when the remote copy changed meanwhile.
Result<bool> pull_slot(const Locations& loc, const SyncPlace& place, const std::string& slot,
                       const std::string& expected) {
  fs::path stage = place.base_file.parent_path() / owned_name("sync", ".staging");
  remove_entry(stage);
  std::error_code ec;
  fs::create_directories(stage, ec);
  if (ec) return file_error(stage, ec);
  fs::path from = sync_root(place) / slot;
  fs::path copy = stage / slot;
  struct Cleanup {
    fs::path p;
    ~Cleanup() { remove_entry(p); }
  } cleanup{stage};
  if (kind_of(from) != Kind::dir) return false;
  if (auto c = copy_tree(from, copy, {}); !c) return c.failure();
  if (hex16(slot_hash(copy)) != expected) return false;
  if (auto w = write_slot(loc, Side::port, "", slot, copy, false); !w) return w.failure();
  return true;
}

Result<std::optional<std::string>> backup_local(const Locations& loc,
                                                const std::vector<std::string>& slots, uint64_t now) {
  if (slots.empty()) return std::optional<std::string>{};
  auto b = create_backup(loc, Side::port, "", slots, kSyncReason, now);
  if (!b) return b.failure();
  return *b ? std::optional<std::string>((*b)->id) : std::nullopt;
}

Result<void> usable(const SyncPlace& place) {
  if (place.dir.empty())
    return err(Code::sync_missing, "no sync folder is chosen: pick one in the saves panel",
               {{"path", ""}});
  if (!platform::is_dir(place.dir))
    return err(Code::sync_missing,
               path_text(place.dir) + ": the sync folder is not there (is its drive connected?)",
               {{"path", path_text(place.dir)}});
  return {};
}

}  // namespace

void set_sync_fault_hook(SyncFaultHook hook) { g_fault = std::move(hook); }

json to_json(const SyncRecord& r) {
  json j;
  j["hash"] = r.hash;
  j["modified"] = r.modified;
  j["machine"] = lossy_utf8(r.machine);
  j["written"] = r.written;
  return j;
}

Result<SyncRecord> sync_record_from_json(const json& j) {
  if (!j.is_object()) return err("not a JSON object");
  for (const char* key : {"hash", "modified", "machine", "written"})
    if (!j.contains(key)) return err(std::string("no \"") + key + "\"");
  if (!j["hash"].is_string() || !is_hex16(j["hash"].get<std::string>()))
    return err("\"hash\" is not 16 hex digits");
  if (!j["modified"].is_number_unsigned() || !j["written"].is_number_unsigned())
    return err("a time is not an unsigned integer");
  if (!j["machine"].is_string()) return err("\"machine\" is not text");
  return SyncRecord{j["hash"], j["modified"], j["machine"], j["written"]};
}

std::string_view sync_state_name(SyncState s) {
  switch (s) {
    case SyncState::same: return "same";
    case SyncState::pull: return "pull";
    case SyncState::push: return "push";
    case SyncState::conflict: return "conflict";
    case SyncState::waiting: return "waiting";
  }
  return "same";
}

SyncPlace sync_place(const platform::Host& host, const settings::Settings& s) {
  SyncPlace p;
  std::string dir = trim_copy(s.syncDir);
  if (!dir.empty()) p.dir = fs::path(dir);
  p.base_file = settings::data_root(host) / "sync.json";
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) p.machine = name;
  if (p.machine.ends_with(".local")) p.machine.erase(p.machine.size() - 6);
  if (p.machine.empty()) p.machine = "this Mac";
  return p;
}

SyncStatus sync_status(const Locations& loc, const SyncPlace& place) {
  SyncStatus st;
  st.dir = place.dir;
  if (place.dir.empty()) {
    st.state = "off";
    return st;
  }
  if (!platform::is_dir(place.dir)) {
    st.state = "missing";
    return st;
  }
  Base base = read_base(place);
  st.last_sync = base.last_sync;
  bool attention = false;
  for (auto& p : classify(loc, place, base)) {
    if (p.slot.state == SyncState::conflict || p.slot.state == SyncState::waiting) attention = true;
    st.slots.push_back(std::move(p.slot));
  }
  st.state = attention ? "attention" : "ok";
  return st;
}

Result<SyncOutcome> sync_now(const Locations& loc, const SyncPlace& place, uint64_t now,
                             SyncMode mode) {
  if (auto u = usable(place); !u) return u.failure();
  fs::path root = sync_root(place);
  std::error_code ec;
  fs::create_directory(root, ec);
  if (ec) return file_error(root, ec);
  if (kind_of(root) != Kind::dir)
    return file_error_as(path_text(root) + ": not a folder", root, "not a folder");
  Base base = read_base(place);
  remove_own_leftovers(root, base);
  auto plans = classify(loc, place, base);

  SyncOutcome out;
  std::optional<Error> failure;
  // One backup of every local slot a pull is about to replace, before anything is written.
  std::vector<std::string> replaced;
  if (mode == SyncMode::both)
    for (const auto& p : plans)
      if (p.slot.state == SyncState::pull && p.slot.local) replaced.push_back(p.slot.name);
  auto backup = backup_local(loc, replaced, now);
  bool may_pull = mode == SyncMode::both;
  if (!backup) {
    failure = backup.failure();
    may_pull = false;
  } else {
    out.backup = *backup;
  }

  for (const auto& p : plans) {
    const SyncSlot& s = p.slot;
    if (failure && s.state != SyncState::same) continue;
    switch (s.state) {
      case SyncState::same:
        if (p.rewrite_record) {
          if (auto w = write_record(root, s.name, local_of(s), place, now); !w) {
            failure = w.failure();
            break;
          }
        }
        base.slots[s.name] = *s.local;
        break;
      case SyncState::pull: {
        if (!may_pull) break;
        auto r = pull_slot(loc, place, s.name, *s.remote);
        if (!r) {
          failure = r.failure();
        } else if (*r) {
          base.slots[s.name] = *s.remote;
          out.pulled.push_back(s.name);
        } else {
          out.waiting.push_back(s.name);
        }
        break;
      }
      case SyncState::push: {
        auto r = push_slot(loc, place, base, s.name, local_of(s), s.remote, now);
        if (!r) {
          failure = r.failure();
        } else if (*r == Pushed::done) {
          base.slots[s.name] = *s.local;
          out.pushed.push_back(s.name);
        } else if (*r == Pushed::conflict) {
          out.conflicts.push_back(s.name);
        } else {
          out.waiting.push_back(s.name);
        }
        break;
      }
      case SyncState::conflict:
        out.conflicts.push_back(s.name);
        break;
      case SyncState::waiting:
        out.waiting.push_back(s.name);
        break;
    }
  }
  // What was done is remembered even when a later slot failed.
  if (!failure) base.last_sync = now;
  if (auto w = write_base(place, base); !w && !failure) failure = w.failure();
  if (failure) return *failure;
  return out;
}

Result<Report> sync_resolve(const Locations& loc, const SyncPlace& place, std::string_view slot,
                            bool keep_local, uint64_t now) {
  if (auto c = check_slot(slot); !c) return c.failure();
  if (auto u = usable(place); !u) return u.failure();
  fs::path root = sync_root(place);
  Base base = read_base(place);
  remove_own_leftovers(root, base);
  const std::string name(slot);
  std::optional<Plan> found;
  for (auto& p : classify(loc, place, base))
    if (p.slot.name == name) found = std::move(p);
  if (!found || !found->slot.local || !found->slot.remote) {
    std::string why = !found || found->slot.state != SyncState::waiting
                          ? ": not on both sides of the sync folder"
                          : ": its copy in the sync folder is still arriving; try again later";
    return err(Code::failed, std::string(slot) + why);
  }
  const SyncSlot& s = found->slot;
  Report report;
  report.slots = {name};
  if (keep_local) {
    // The folder's version goes into a backup first: it restores into this Mac's saves.
    Locations remote_loc{root, {}, loc.backups};
    auto b = create_backup(remote_loc, Side::port, "", std::vector<std::string>{name}, kSyncReason, now);
    if (!b) return b.failure();
    if (*b) report.backup = (*b)->id;
    if (*s.local != *s.remote) {
      auto r = push_slot(loc, place, base, name, local_of(s), s.remote, now);
      if (!r) return r.failure();
      if (*r != Pushed::done)
        return err(Code::failed,
                   name + ": the sync folder changed while it was written; try again");
    }
    base.slots[name] = *s.local;
  } else {
    auto b = backup_local(loc, {name}, now);
    if (!b) return b.failure();
    report.backup = *b;
    if (*s.local != *s.remote) {
      auto r = pull_slot(loc, place, name, *s.remote);
      if (!r) return r.failure();
      if (!*r)
        return err(Code::failed,
                   name + ": the copy in the sync folder changed while it was read; try again");
    }
    base.slots[name] = *s.remote;
  }
  if (auto w = write_base(place, base); !w) return w.failure();
  return report;
}

}  // namespace tor::saves
