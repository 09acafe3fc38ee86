#pragma once
// The page's JSON: how each record the subsystems answer with looks to the page. Members are
// written in declared order; paths become text with invalid UTF-8 replaced. Records that are also
// files the launcher writes (settings, backup records, triage, the online build's status) keep
// their one shape with the subsystem that writes them.
#include "common/json.hpp"
#include "common/result.hpp"
#include "controls/input_map.hpp"
#include "controls/mods.hpp"
#include "disc/copy.hpp"
#include "game/logs.hpp"
#include "game/session.hpp"
#include "utilities/folder_listing.hpp"
#include "utilities/utilities.hpp"
#include "online/build.hpp"
#include "online/launch.hpp"
#include "report/reports.hpp"
#include "saves/backups.hpp"
#include "saves/slots.hpp"
#include "settings/locations.hpp"
#include "setup/jobs.hpp"
#include "setup/prereqs.hpp"
#include "status/status.hpp"
#include "steam/shortcuts.hpp"
#include "updates/updates.hpp"

namespace tor::app {

// A path as text (invalid UTF-8 replaced), or null.
json path_or_null(const std::optional<std::filesystem::path>& p);

json to_json(const settings::Builds& b);
json to_json(const disc::DiscInfo& d);
json to_json(const saves::SaveInfo& s);
json to_json(const saves::Report& r);
json to_json(const saves::Overview& o);
json to_json(const online::OnlineBuilds& b);
json to_json(const status::Status& st);
json to_json(const steam::SteamStatus& s);
json to_json(const report::Info& i);
json to_json(const game::GameLog& log);
json to_json(const updates::AppUpdate& a);
json to_json(const updates::Sources& s);
json to_json(const updates::UpdateInfo& u);
json to_json(const controls::ModPack& p);
json to_json(const controls::ModsView& v);
// {keyboard, mouseButtons, controller}, each an object of control -> list of input names.
json to_json(const controls::Bindings& b);
json to_json(const controls::InputMapView& v);
// The three maps from the page; the error says what is wrong with the value.
Result<controls::Bindings> bindings_from_json(const json& j);
json to_json(const setup::CheckItem& c);
json to_json(const setup::Prereqs& p);
json to_json(const utilities::FolderListing& listing);
json to_json(const utilities::ShaderCache& c);
json to_json(const game::PlayStarted& p);
// A window job as a page rejoins it; `now` gives its elapsed seconds. The numbers of the lines
// of `lines` run from `firstSeq` up.
json to_json(const setup::JobRecord& r, std::chrono::steady_clock::time_point now);
json to_json(const online::OnlineStarted& o);

}  // namespace tor::app
