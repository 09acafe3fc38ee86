/*
 * Lists, describes, captures, analyses, packs and deletes debug reports, each a folder under the
 * reports root. The current report, shared through ctx.state.game.debug_report, says which folder
 * is live; commands with an optional id resolve it through find_report and then work on that
 * folder. Capture holds the shared value locked throughout, and delete locks it to clear it.
 */
#include "app/cmd_report.hpp"

#include "app/page_json.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/files.hpp"
#include "report/archive.hpp"
#include "report/reports.hpp"
#include "report/summarise.hpp"

namespace tor::app::cmd {

namespace {

// The most folders report_list describes in one answer.
constexpr size_t kListed = 40;

struct Found {
  std::filesystem::path folder;
  bool live = false;
};

// The report a command is about: the named one, else the current one, else the newest.
Result<Found> find_report(Context& ctx, const std::optional<std::string>& id) {
  const auto root = report::reports_root(ctx.host);
  const auto current = ctx.state.game.debug_report.get();
  if (id) {
    auto folder = report::by_id(root, *id);
    if (!folder) return folder.failure();
    // Comparing folders matters: naming an older report during a debug session must not mark it
    // live.
    return Found{*folder, current && current->live && current->folder == *folder};
  }
  if (current) return Found{current->folder, current->live};
  auto newest = report::list(root, 1);
  if (newest.empty())
    return err(Code::no_report, "no report yet: start the game in debug mode first");
  return Found{newest.front(), false};
}

}  // namespace

Result<json> report_list(Context& ctx, const Args&) {
  const auto current = ctx.state.game.debug_report.get();
  json out = json::array();
  for (const auto& folder : report::list(report::reports_root(ctx.host), kListed)) {
    bool live = current && current->live && current->folder == folder;
    out.push_back(to_json(report::info(folder, live)));
  }
  return out;
}

Result<json> report_info(Context& ctx, const Args&) {
  if (auto current = ctx.state.game.debug_report.get())
    return to_json(report::info(current->folder, current->live));
  auto newest = report::list(report::reports_root(ctx.host), 1);
  // Having no report is an ordinary answer here, null, where find_report gives an error.
  if (newest.empty()) return json(nullptr);
  return to_json(report::info(newest.front(), false));
}

Result<json> report_capture(Context& ctx, const Args&) {
  const bool running = ctx.state.game.job.get().has_value();
  // Held for the whole capture, so two captures cannot share a number.
  auto current = ctx.state.game.debug_report.lock();
  // All three must hold: a report can be current without being live, and a game can run without
  // debug mode.
  if (!*current || !(*current)->live || !running)
    return err(Code::no_debug_session, "the game was not started in debug mode");
  const auto folder = (*current)->folder;
  // One clock reading serves both forms, so they cannot disagree: 1700000000123 ms gives the text
  // for second 1700000000.
  const uint64_t ms = now_millis();
  auto n = report::capture(folder, utc_text(ms / 1000), ms);
  if (!n) return n.failure();
  return to_json(report::info(folder, true));
}

Result<json> report_delete(Context& ctx, const Args& args) {
  auto found = find_report(ctx, args.text_or_null("id"));
  if (!found) return found.failure();
  if (found->live) return err(Code::report_live, "that session is still running");
  auto removed =
      report::delete_report(report::reports_root(ctx.host), found->folder.filename().string());
  if (!removed) return removed.failure();
  // A deleted report cannot stay the current one: report_info would describe a missing folder.
  auto current = ctx.state.game.debug_report.lock();
  // Compared again under the lock: a session started meanwhile may have made another report
  // current, and that one must stay.
  if (*current && !(*current)->live && (*current)->folder == found->folder) *current = std::nullopt;
  return json(nullptr);
}

Result<json> report_triage(Context& ctx, const Args& args) {
  auto found = find_report(ctx, args.text_or_null("id"));
  if (!found) return found.failure();
  // Only a failure is looked at; the answer is built afterwards from the folder, so info sees what
  // summarise left there.
  auto t = report::summarise(found->folder);
  if (!t) return t.failure();
  return to_json(report::info(found->folder, found->live));
}

Result<json> report_zip(Context& ctx, const Args& args) {
  auto found = find_report(ctx, args.text_or_null("id"));
  auto notes = args.text_or_null("notes");
  if (!found) return found.failure();
  // Blank notes write nothing, so an earlier notes.txt stays. The file is written before packing
  // because the archive is made from this folder.
  if (notes && !trim(*notes).empty()) {
    auto w = platform::replace_file(found->folder / "notes.txt", trim_copy(*notes) + "\n");
    if (!w) return w.failure();
  }
  // An up-to-date analysis goes into the archive; without a log there is simply none.
  auto home = ctx.host.var("HOME");
  auto packed = report::pack_with_analysis(found->folder, report::zip_path(found->folder),
                                           home ? *home : ".");
  if (!packed) return packed.failure();
  return to_json(report::info(found->folder, found->live));
}

}  // namespace tor::app::cmd
