/*
 * Turns the subsystems' records into the JSON the page reads, and reads one kind, the input
 * bindings, back from it. The conversions are overloads of to_json that build on one another: a
 * status converts its builds, disc and last save, an update its sources and app parts. An unset
 * optional becomes null, except for a few members that are left out altogether, and paths pass
 * through path_or_null or path_text. Member names and their order must match the rows of the
 * contract table, which are kept by hand in another place.
 */
#include "app/page_json.hpp"

#include "common/text.hpp"
#include "report/triage.hpp"

namespace tor::app {

// Only an unset optional becomes null; a path that is set is written as text even when it is
// empty. Both arms are wrapped in json so that the conditional has one type.
json path_or_null(const std::optional<std::filesystem::path>& p) {
  return p ? json(path_text(*p)) : json(nullptr);
}

json to_json(const settings::Builds& b) {
  json j = json::object();
  j["root"] = path_text(b.root);
  j["host"] = path_or_null(b.host);
  j["eboot"] = path_or_null(b.eboot);
  j["ebootElf"] = path_or_null(b.ebootElf);
  j["ok"] = b.ok;
  j["missing"] = b.missing;
  j["rebuildSh"] = path_or_null(b.rebuildSh);
  j["builtAt"] = b.builtAt;
  return j;
}

json to_json(const disc::DiscInfo& d) {
  json mounted = json::array();
  // The list starts as an array, so a disc that is mounted nowhere gives [] and not null. The
  // other lists built by loops in these functions start the same way, and the page can iterate
  // them without a check.
  for (const auto& m : d.mounted) mounted.push_back(path_text(m));
  return {{"root", path_or_null(d.root)},
          {"title", d.title},
          {"titleId", d.titleId},
          {"appVer", d.appVer},
          {"image", or_null(d.image)},
          {"ours", d.ours},
          {"mounted", mounted},
          {"version", d.version}};
}

json to_json(const saves::SaveInfo& s) {
  return json{{"name", s.name},
              {"title", s.title},
              {"subtitle", s.subtitle},
              {"modified", s.modified},
              {"folder", path_text(s.folder)}};
}

json to_json(const saves::Report& r) {
  return json{{"slots", r.slots}, {"backup", or_null(r.backup)}};
}

json to_json(const saves::Overview& o) {
  json port = json::array(), rpcs3 = json::array(), backups = json::array();
  // Slots and backup records are converted by the saves subsystem's own to_json, named in full
  // here. What that leaves out, such as a backup's list of files, stays off the page as well.
  for (const auto& s : o.port) port.push_back(saves::to_json(s));
  for (const auto& s : o.rpcs3) rpcs3.push_back(saves::to_json(s));
  for (const auto& b : o.backups) backups.push_back(saves::to_json(b));
  return json{{"port", std::move(port)},
              {"rpcs3", std::move(rpcs3)},
              {"rpcs3Users", o.rpcs3_users},
              {"rpcs3User", o.rpcs3_user},
              {"backups", std::move(backups)},
              {"unreadableBackups", o.unreadable_backups},
              {"portDir", path_text(o.port_dir)},
              {"rpcs3Dir", path_text(o.rpcs3_dir)},
              {"backupsDir", path_text(o.backups_dir)},
              {"gameRunning", o.game_running},
              {"rpcs3Running", o.rpcs3_running}};
}

json to_json(const online::OnlineBuilds& b) {
  return json{{"eboot", path_or_null(b.eboot)}, {"ebootElf", path_or_null(b.ebootElf)},
              {"host", path_or_null(b.host)},   {"update", path_or_null(b.update)},
              {"buildOk", b.buildOk},       {"updateOk", b.updateOk},
              {"missing", b.missing}};
}

json to_json(const status::Status& st) {
  // A default json is null and turns into an object at the first assignment. The assignments
  // follow the order of the Status row in the contract table, so a new member goes in at the same
  // place in both.
  json j;
  j["builds"] = st.builds ? to_json(*st.builds) : json(nullptr);
  j["disc"] = to_json(st.disc);
  j["icon"] = or_null(st.icon);
  j["background"] = or_null(st.background);
  j["lastSave"] = st.last_save ? to_json(*st.last_save) : json(nullptr);
  j["gameRunning"] = st.game_running;
  j["otherGameRunning"] = st.other_game_running;
  j["rebuildRunning"] = st.rebuild_running;
  j["playDir"] = st.play_dir;
  j["dataRoot"] = st.data_root;
  j["firstBoot"] = st.first_boot;
  j["online"] = st.online ? to_json(*st.online) : json(nullptr);
  j["onlineDir"] = st.online_dir;
  j["onlineInstall"] = st.online_install;
  // These three members are constants and not read from the status. The contract lists them as
  // required, so they must stay even though they do not vary here.
  j["hostSupported"] = true;
  j["experimental"] = false;
  j["os"] = "macos";
  j["appBundle"] = or_null(st.app_bundle);
  j["finderIcon"] = st.finder_icon;
  j["version"] = st.version;
  j["features"] = st.features;
  j["discImageMissing"] = or_null(st.disc_image_missing);
  j["portDirMissing"] = or_null(st.port_dir_missing);
  j["playDirMissing"] = or_null(st.play_dir_missing);
  return j;
}

json to_json(const steam::SteamStatus& s) {
  json j = json::object();
  j["available"] = s.available;
  j["installed"] = s.installed;
  j["running"] = s.running;
  j["users"] = s.users;
  j["added"] = s.added;
  return j;
}

// Member names change from snake case to the page's camel case on the way, as with log_bytes and
// logBytes. The triage goes through triage_json, the writer of the triage file's shape, so that
// file and the page agree; a report without one gets null.
json to_json(const report::Info& i) {
  return json{{"dir", path_text(i.dir)},
              {"id", i.id},
              {"live", i.live},
              {"debug", i.debug},
              {"captures", i.captures},
              {"pending", i.pending},
              {"passes", i.passes},
              {"bytes", i.bytes},
              {"logBytes", i.log_bytes},
              {"duration", or_null(i.duration)},
              {"exit", or_null(i.exit)},
              {"stopped", i.stopped},
              {"crashReport", i.crash_report},
              {"zip", path_or_null(i.zip)},
              {"zipBytes", i.zip_bytes},
              {"triage", i.triage ? report::triage_json(*i.triage) : json(nullptr)}};
}

json to_json(const game::GameLog& log) {
  return json{{"path", path_text(log.path)}, {"exists", log.exists}, {"size", log.size},
              {"modified", log.modified},    {"text", log.text},     {"truncated", log.truncated},
              {"start", log.start},          {"next", log.next}};
}

json to_json(const updates::AppUpdate& a) {
  return json{{"current", a.current}, {"latest", or_null(a.latest)}, {"newer", a.newer},
              {"url", or_null(a.url)},    {"notes", or_null(a.notes)},   {"disabled", a.disabled},
              {"error", or_null(a.error)}};
}

json to_json(const updates::Sources& s) {
  return json{{"git", s.git},
              {"branch", s.branch},
              {"commit", s.commit},
              {"subject", s.subject},
              {"commitTime", s.commitTime},
              {"upstream", or_null(s.upstream)},
              {"behind", s.behind},
              {"ahead", s.ahead},
              {"dirty", s.dirty},
              {"sourcesTime", s.sourcesTime},
              {"fetched", s.fetched},
              {"error", or_null(s.error)}};
}

json to_json(const updates::UpdateInfo& u) {
  return json{{"sources", to_json(u.sources)},
              {"rebuildNeeded", u.rebuildNeeded},
              {"builtAt", u.builtAt},
              {"app", to_json(u.app)}};
}

json to_json(const controls::ModPack& p) {
  return json{{"name", p.name}, {"textures", p.textures}, {"description", p.description}};
}

json to_json(const controls::ModsView& v) {
  json packs = json::array();
  for (const auto& p : v.packs) packs.push_back(to_json(p));
  return json{
      {"dir", path_text(v.dir)}, {"dumpDir", path_text(v.dumpDir)}, {"packs", std::move(packs)}};
}

json to_json(const controls::Bindings& b) {
  json out = json::object();
  // The table kDevices pairs each JSON key with a pointer to the member of Bindings that holds its
  // map. Reading and writing loop over the same table, so a device added there is handled in both
  // directions. A device without bindings is still written, as an empty object, which
  // bindings_from_json needs because it refuses a missing key.
  for (const auto& [key, member] : controls::kDevices) {
    json device = json::object();
    // Hand-edited files may hold any bytes; the page gets valid text.
    for (const auto& [control, inputs] : b.*member) {
      json list = json::array();
      for (const auto& i : inputs) list.push_back(lossy_utf8(i));
      // The JSON library throws on invalid UTF-8 when it dumps text, so control names are replaced
      // as well as inputs. Two controls whose bytes turn into the same text share one member, and
      // the later list wins.
      device[lossy_utf8(control)] = std::move(list);
    }
    out[key] = std::move(device);
  }
  return out;
}

json to_json(const controls::InputMapView& v) {
  return json{{"path", path_text(v.path)}, {"exists", v.exists}, {"bindings", to_json(v.bindings)}};
}

// Every device must be present and be an object, and each control must hold an array of strings.
// With {"keyboard": {"jump": "Space"}} the string is no array, so the error names keyboard.jump.
// An empty list is accepted, unknown top-level members are ignored, and the control and input
// names are not compared with any known set. The result is returned only once all devices have
// passed, so a caller never gets half-read bindings.
Result<controls::Bindings> bindings_from_json(const json& j) {
  if (!j.is_object()) return err("an object with keyboard, mouseButtons and controller");
  controls::Bindings b;
  for (const auto& [key, member] : controls::kDevices) {
    auto it = j.find(key);
    if (it == j.end()) return err(std::string("`") + key + "` is missing");
    if (!it->is_object())
      return err(std::string("`") + key + "` must map controls to lists of input names");
    for (const auto& [control, inputs] : it->items()) {
      if (!inputs.is_array())
        return err(std::string("`") + key + "." + control + "` must be a list of input names");
      std::vector<std::string> names;
      for (const auto& n : inputs) {
        if (!n.is_string())
          return err(std::string("`") + key + "." + control + "` must be a list of input names");
        names.push_back(n.get<std::string>());
      }
      (b.*member)[control] = std::move(names);
    }
  }
  return b;
}

json to_json(const setup::CheckItem& c) {
  // Starting from an object makes a check without variables give {} and not null, as the map type
  // in the contract asks.
  json vars = json::object();
  for (const auto& [k, v] : c.vars) vars[k] = v;
  return {{"level", c.level},
          {"name", c.name},
          {"message", c.message},
          {"key", c.key},
          {"vars", vars},
          {"path", path_or_null(c.path)},
          {"optional", c.optional}};
}

json to_json(const setup::Prereqs& p) {
  json checks = json::array();
  for (const auto& c : p.checks) checks.push_back(to_json(c));
  return {{"supported", p.supported},
          {"clt", p.clt},
          {"checks", checks},
          {"ok", p.ok},
          {"deps", p.deps},
          {"bootstrap", p.bootstrap},
          {"depsDir", path_text(p.depsDir)},
          {"sources", path_or_null(p.sources)},
          {"elfs", p.elfs},
          {"decrypt", p.decrypt},
          {"disc", p.disc},
          {"buildsOk", p.buildsOk},
          {"freeGb", or_null(p.freeGb)},
          {"needGb", p.needGb}};
}

json to_json(const utilities::FolderListing& listing) {
  json entries = json::array();
  for (const auto& e : listing.entries) {
    json j;
    j["name"] = e.name;
    // The kind leaves as a word, not as the enum's number, so the page does not depend on the
    // order of the enum.
    j["kind"] = utilities::kind_text(e.kind);
    j["link"] = e.link;
    j["exact"] = e.exact;
    j["size"] = e.size;
    entries.push_back(std::move(j));
  }
  json j;
  j["path"] = listing.path;
  j["parent"] = or_null(listing.parent);
  j["entries"] = std::move(entries);
  j["truncated"] = listing.truncated;
  return j;
}

json to_json(const utilities::ShaderCache& c) {
  return {{"path", path_or_null(c.path)},
          {"bytes", c.bytes},
          {"files", c.files}};
}

// Only when the session's log cannot be written: its path and the reason.
static void add_log_error(json& j, const game::SessionLogs& logs) {
  // The member is absent when the log could be written, so the page must test for its presence and
  // not for null. Both kinds of start, PlayStarted and OnlineStarted, add it last through this
  // helper.
  if (logs.log_error) j["logError"] = lossy_utf8(*logs.log_error);
}

json to_json(const game::PlayStarted& p) {
  json j{{"log", path_text(p.logs.log)},
         {"backup", or_null(p.facts.backup)},
         {"backupError", or_null(p.facts.backup_error)},
         {"report", path_or_null(p.facts.report)},
         {"mounted", or_null(p.facts.mounted)},
         {"firstBoot", p.facts.first_boot},
         {"previousLog", path_or_null(p.logs.previous)}};
  // Only with a sync folder chosen, so the answer stays as it was for everyone else.
  if (p.facts.sync_error) j["syncError"] = *p.facts.sync_error;
  // An empty conflict list is left out like an unset error, so a start without conflicts has no
  // syncConflicts member at all.
  if (!p.facts.sync_conflicts.empty()) j["syncConflicts"] = p.facts.sync_conflicts;
  add_log_error(j, p.logs);
  return j;
}

json to_json(const online::OnlineStarted& o) {
  json j{{"log", path_text(o.logs.log)},
         {"mounted", o.mounted ? json(lossy_utf8(*o.mounted)) : json(nullptr)},
         {"previousLog", path_or_null(o.logs.previous)}};
  add_log_error(j, o.logs);
  return j;
}

// The caller passes the clock reading, so one reading can serve a whole answer and a test can
// choose it. Optional numbers such as the exit code, a step's seconds and its sub value become
// null while they are unset.
json to_json(const setup::JobRecord& r, std::chrono::steady_clock::time_point now) {
  json j;
  j["id"] = r.id;
  j["kind"] = r.kind;
  j["chosen"] = r.chosen;
  j["running"] = r.running;
  j["cancelled"] = r.cancelled;
  j["exitCode"] = r.exit_code ? json(*r.exit_code) : json(nullptr);
  j["elapsed"] = r.elapsed(now);
  json steps = json::array();
  for (const auto& s : r.steps) {
    json st;
    st["id"] = s.id;
    st["state"] = s.state;
    st["started"] = s.started;
    st["seconds"] = s.seconds ? json(*s.seconds) : json(nullptr);
    st["sub"] = s.sub ? json(*s.sub) : json(nullptr);
    steps.push_back(std::move(st));
  }
  j["steps"] = std::move(steps);
  j["errors"] = json(std::vector<std::string>(r.errors.begin(), r.errors.end()));
  // Gives the number of the oldest line still held. With 250 lines written and the last 100 in the
  // tail this is 250 - 100 + 1 = 151, so the tail runs from 151 to 250. With no lines it is 1, the
  // number the first line will have. The sum relies on the line count never being smaller than the
  // tail.
  j["firstSeq"] = r.lines - r.tail.size() + 1;
  // The vector is built from the tail's iterators, so this works whatever container the job keeps
  // its lines in. The order is kept, which the numbering from firstSeq depends on.
  j["lines"] = json(std::vector<std::string>(r.tail.begin(), r.tail.end()));
  return j;
}

}  // namespace tor::app
