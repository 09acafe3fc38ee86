/*
 * Answers the page's requests about saves: reading both sides, backing up, copying, restoring,
 * moving zips in and out, and syncing through a shared folder. A command that changes saves
 * decodes its arguments first, then runs its work through guarded, which takes the game gate,
 * marks the operation in ctx.state.saves_op and hands over the save locations. saves_overview,
 * saves_icon and sync_status read without the gate. The start-up sweep takes the gate itself and
 * gives up if it is not free.
 */
#include "app/cmd_saves.hpp"

#include "app/cmd_status.hpp"
#include "app/page_json.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/files.hpp"
#include "formats/base64.hpp"
#include "game/running.hpp"
#include "saves/archives.hpp"
#include "saves/backups.hpp"
#include "saves/operations.hpp"
#include "saves/slots.hpp"
#include "saves/sync.hpp"

namespace tor::app::cmd {

namespace {

using saves::Locations;

// A side is decoded before the command runs: anything but "port" or "rpcs3" is a bad argument.
saves::Side side_arg(const Args& args, std::string_view key) {
  auto side = saves::side_from(args.text(key));
  if (!side) args.mistyped(key, "\"port\" or \"rpcs3\"");
  return *side;
}

// Marks the saves operation under way while it runs, and tells every page once it ended and the
// gate is free again.
class SavesOpMark {
 public:
  // Nothing is marked yet: start runs only once the gate is held, so op_ stays empty for a refused
  // operation.
  explicit SavesOpMark(Context& ctx) : ctx_(ctx) {}
  void start(std::string_view op) {
    op_ = std::string(op);
    ctx_.state.saves_op.set(op_);
  }
  ~SavesOpMark() {
    // A refused operation never started, so it must neither clear the mark of the one that holds
    // the gate nor announce an end.
    if (op_.empty()) return;
    // Cleared before the event, so a page that asks on hearing it no longer finds this operation
    // marked.
    ctx_.state.saves_op.set(std::nullopt);
    if (auto events = ctx_.events()) events->emit(events::saves_exit, json(op_));
  }
  SavesOpMark(const SavesOpMark&) = delete;
  SavesOpMark& operator=(const SavesOpMark&) = delete;

 private:
  Context& ctx_;
  std::string op_;
};

// The lambda runs only if with_saves grants the gate; otherwise the refusal is the answer. mark is
// declared outside the call, so it outlives whatever with_saves holds while op runs.
template <class Op>
Result<json> guarded(Context& ctx, const Args& args, Op&& op) {
  SavesOpMark mark(ctx);  // ends after the gate is given back
  return game::with_saves(ctx.host, ctx.state.game, [&](const Locations& loc) -> Result<json> {
    mark.start(args.command());
    return op(loc);
  });
}

json meta_or_null(const std::optional<saves::BackupMeta>& b) {
  return b ? saves::to_json(*b) : json(nullptr);
}

}  // namespace

void remove_saves_leftovers(Context& ctx) {
  // Runs before the first command, so no game of the launcher's and no saves operation can run;
  // the gate is taken all the same. No process test: start-up must not wait for pgrep, and what
  // is swept is the launcher's own temporary folders and a slot an interrupted swap left missing,
  // which a game started elsewhere never creates.
  auto& game = ctx.state.game;
  {
    auto job = game.job.lock();
    // take_gate answers who held the gate before, so none means it is taken now. The job stays
    // locked over both tests, so no job can appear between them.
    if (*job || game::take_gate(game, game::GateHolder::saves) != game::GateHolder::none) return;
  }
  // Made after the job lock is dropped, so the sweep holds only the gate, and gives it back on
  // every way out.
  game::GateRelease release(game);
  saves::remove_leftovers(saves::save_locations(ctx.host, settings::load_settings_file(ctx.host)));
}

Result<json> saves_overview(Context& ctx, const Args& args) {
  auto user = args.text_or_null("user");
  const bool by_address = pictures_by_address(ctx, args);
  auto loc = saves::save_locations(ctx.host, settings::load_settings_file(ctx.host));
  // One process test for the three names, running while the slots are read.
  game::ProcessSurvey survey(ctx.host, {game::kGameProcess, "rpcs3", "RPCS3"});
  auto read = saves::saves_overview(loc, user, false, false);
  // Collected after the slots are read, so that the reading and the process test overlap.
  auto running = survey.running();
  if (!read) return read.failure();
  auto& o = *read;
  // in_play knows the launcher's own game; the process name also finds one started elsewhere.
  o.game_running = game::in_play(ctx.state.game) || running.contains(game::kGameProcess);
  o.rpcs3_running = running.contains("rpcs3") || running.contains("RPCS3");
  json out = to_json(o);
  // Unless the page can load pictures by address, each icon address becomes the image itself as a
  // data URL. An icon that cannot be read becomes null and its slot stays listed.
  if (!by_address)
    for (const char* side : {"port", "rpcs3"})
      for (auto& slot : out[side])
        if (slot["icon"].is_string()) {
          auto icon = saves::icon_at(loc, address_path(slot["icon"].get<std::string>()));
          slot["icon"] = icon ? json(formats::data_url_from_bytes(icon->bytes, "image/png"))
                              : json(nullptr);
        }
  return out;
}

std::optional<shell::CommandHandler::File> saves_icon(Context& ctx, std::string_view path) {
  auto loc = saves::save_locations(ctx.host, settings::load_settings_file(ctx.host));
  auto icon = saves::icon_at(loc, path);
  if (!icon) return std::nullopt;
  return shell::CommandHandler::File{std::move(icon->bytes), "image/png", std::move(icon->etag)};
}

Result<json> saves_backup(Context& ctx, const Args& args) {
  // Arguments are read before guarded, so a bad one is refused without taking the gate or marking
  // an operation.
  auto side = side_arg(args, "side");
  auto user = args.text("user");
  auto slot = args.text_or_null("slot");
  return guarded(ctx, args, [&](const Locations& loc) -> Result<json> {
    std::optional<std::vector<std::string>> slots;
    // One named slot becomes a list of one; without a name the optional stays unset, which backs
    // up all the side's slots.
    if (slot) slots = std::vector<std::string>{*slot};
    auto b = saves::create_backup(loc, side, user, slots, "manual", now_secs());
    if (!b) return b.failure();
    return meta_or_null(*b);
  });
}

Result<json> saves_copy(Context& ctx, const Args& args) {
  auto from = side_arg(args, "from");
  auto to = side_arg(args, "to");
  auto user = args.text("user");
  auto slot = args.text("slot");
  return guarded(ctx, args, [&](const Locations& loc) -> Result<json> {
    auto r = saves::copy_slot(loc, from, to, user, slot, now_secs());
    if (!r) return r.failure();
    return to_json(*r);
  });
}

Result<json> saves_delete_backup(Context& ctx, const Args& args) {
  auto id = args.text("id");
  return guarded(ctx, args, [&](const Locations& loc) -> Result<json> {
    if (auto d = saves::delete_backup(loc, id); !d) return d.failure();
    return json(nullptr);
  });
}

Result<json> saves_delete_slot(Context& ctx, const Args& args) {
  auto side = side_arg(args, "side");
  auto user = args.text("user");
  auto slot = args.text("slot");
  return guarded(ctx, args, [&](const Locations& loc) -> Result<json> {
    // The answer describes the backup taken before the delete, so the page has its id.
    auto b = saves::delete_slot(loc, side, user, slot, now_secs());
    if (!b) return b.failure();
    return saves::to_json(*b);
  });
}

Result<json> saves_export_zip(Context& ctx, const Args& args) {
  auto slots = args.texts_or_null("slots");
  auto dest = args.text("dest");
  return guarded(ctx, args, [&](const Locations& loc) -> Result<json> {
    auto n = saves::export_zip(loc, slots, dest, now_secs());
    if (!n) return n.failure();
    return json(*n);
  });
}

Result<json> saves_import_zip(Context& ctx, const Args& args) {
  auto path = args.text("path");
  return guarded(ctx, args, [&](const Locations& loc) -> Result<json> {
    auto r = saves::import_zip(loc, path, now_secs());
    if (!r) return r.failure();
    return to_json(*r);
  });
}

Result<json> saves_restore(Context& ctx, const Args& args) {
  auto id = args.text("id");
  auto slot = args.text_or_null("slot");
  return guarded(ctx, args, [&](const Locations& loc) -> Result<json> {
    auto r = saves::restore_backup(loc, id, slot, now_secs());
    if (!r) return r.failure();
    return to_json(*r);
  });
}

namespace {

json hash_or_null(const std::optional<std::string>& h) { return h ? json(*h) : json(nullptr); }

json version_json(const std::optional<saves::SyncVersion>& v) {
  if (!v) return nullptr;
  // JSON text must be valid UTF-8; lossy_utf8 keeps a machine name with other bytes from breaking
  // the answer.
  return json{{"title", v->title}, {"subtitle", v->subtitle}, {"modified", v->modified},
              {"machine", lossy_utf8(v->machine)}};
}

json names_json(const std::vector<std::string>& names) {
  json a = json::array();
  for (const auto& n : names) a.push_back(n);
  return a;
}

}  // namespace

Result<json> sync_status(Context& ctx, const Args&) {
  // One reading of the settings gives both the save locations and the sync place, so the two
  // agree.
  auto s = settings::load_settings_file(ctx.host);
  auto loc = saves::save_locations(ctx.host, s);
  auto st = saves::sync_status(loc, saves::sync_place(ctx.host, s));
  json slots = json::array();
  for (const auto& slot : st.slots) {
    json j;
    j["name"] = slot.name;
    j["local"] = hash_or_null(slot.local);
    j["remote"] = hash_or_null(slot.remote);
    j["base"] = hash_or_null(slot.base);
    j["state"] = std::string(saves::sync_state_name(slot.state));
    j["localVersion"] = version_json(slot.local_version);
    j["remoteVersion"] = version_json(slot.remote_version);
    slots.push_back(std::move(j));
  }
  json out;
  out["dir"] = path_text(st.dir);
  out["state"] = st.state;
  out["lastSync"] = st.last_sync;
  out["slots"] = slots;
  // Where the folder chooser starts when nothing is chosen yet: iCloud Drive, when there is one.
  std::filesystem::path icloud = ctx.host.home() / "Library/Mobile Documents/com~apple~CloudDocs";
  out["icloud"] = platform::is_dir(icloud) ? json(path_text(icloud)) : json(nullptr);
  return out;
}

Result<json> sync_now(Context& ctx, const Args& args) {
  return guarded(ctx, args, [&](const Locations& loc) -> Result<json> {
    // The settings are read once the gate is held, so the place is the one in force when the sync
    // runs.
    auto place = saves::sync_place(ctx.host, settings::load_settings_file(ctx.host));
    auto r = saves::sync_now(loc, place, now_secs());
    if (!r) return r.failure();
    json out;
    out["pulled"] = names_json(r->pulled);
    out["pushed"] = names_json(r->pushed);
    out["conflicts"] = names_json(r->conflicts);
    out["waiting"] = names_json(r->waiting);
    out["backup"] = r->backup ? json(*r->backup) : json(nullptr);
    return out;
  });
}

Result<json> sync_resolve(Context& ctx, const Args& args) {
  auto slot = args.text("slot");
  auto keep = args.text("keep");
  // Checked in full here because the bool passed below has room for two answers only: without
  // this, a misspelled "locale" would count as keeping the remote side.
  if (keep != "local" && keep != "remote") args.mistyped("keep", "\"local\" or \"remote\"");
  return guarded(ctx, args, [&](const Locations& loc) -> Result<json> {
    auto place = saves::sync_place(ctx.host, settings::load_settings_file(ctx.host));
    auto r = saves::sync_resolve(loc, place, slot, keep == "local", now_secs());
    if (!r) return r.failure();
    return to_json(*r);
  });
}

}  // namespace tor::app::cmd
