/*
 * Checks whether the Mac is ready for the launcher and the game and reports it as rows with the
 * state ok, warn, fail or unknown. system_check calls one function per row; they share no state,
 * and each works from the host, from the facts its caller passes in, or from both. Several run a
 * macOS tool through ask and match its exit status and words. An answer they do not recognise
 * becomes an unknown row, so a tool that changes its wording never turns into a false ok or
 * warning. rows_text prints the result as plain lines.
 */
#include "syscheck/syscheck.hpp"

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "setup/prereqs.hpp"
#include "utilities/utilities.hpp"

namespace tor::syscheck {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRosettaPackage = "com.apple.pkg.RosettaUpdateAuto";
constexpr std::string_view kQuarantine = "com.apple.quarantine";
// The install's need when nothing is built yet, as the install card says it.
constexpr uint64_t kInstallGb = 6;

Row row(std::string id, std::string state, std::string key, std::string text,
        std::optional<std::string_view> settings = std::nullopt) {
  Row r;
  r.id = std::move(id);
  r.state = std::move(state);
  r.key = std::move(key);
  r.text = std::move(text);
  // Set only where a System Settings pane can help the user.
  if (settings) r.settings = std::string(*settings);
  return r;
}

// Adds a value that the text already contains, under a name of its own. It returns its argument,
// so a caller can write return with(r, ...): the caller's return type is Row, and the local is
// copied before it goes away.
Row& with(Row& r, std::string name, std::string value) {
  r.vars.emplace_back(std::move(name), std::move(value));
  return r;
}

// A tool's answer: nullopt when it could not be started at all.
std::optional<platform::Captured> ask(const platform::Host& host, platform::Tool t,
                                      std::vector<std::string> args) {
  platform::Command c;
  c.program = platform::tool(t);
  c.args = std::move(args);
  c.env = platform::Env::inherit(host);
  auto run = platform::run_capture(std::move(c), true);
  // A nonzero exit is still an answer and is passed on: xattr and pkgutil report "not there" that
  // way, and the callers need both the status and the words.
  if (!run) return std::nullopt;
  return std::move(*run);
}

// Used both when the tool did not start and when its answer matched none of the expected patterns.
Row unknown(std::string id, std::string_view tool) {
  Row r = row(std::move(id), "unknown", "toolUnknown",
              "could not tell: " + std::string(tool) + " is missing or gave an answer the launcher "
                                                       "does not know");
  return with(r, "tool", std::string(tool));
}

bool translocated(const fs::path& bundle) {
  // macOS puts such copies under a folder of this name. The slashes on both sides make it match a
  // whole path component, not a folder whose name merely contains the word.
  return bundle.native().find("/AppTranslocation/") != std::string::npos;
}

Row quarantine(const platform::Host& host, const Facts& f) {
  if (!f.bundle)
    return row("quarantine", "ok", "noBundle",
               "a development build, outside an application bundle: nothing to check");
  auto run = ask(host, platform::Tool::xattr, {"-p", std::string(kQuarantine), f.bundle->string()});
  if (!run) return unknown("quarantine", "xattr");
  // xattr ends its output with a newline; trimming lets an empty value be told from a real one.
  const std::string value = trim_copy(run->out);
  if (run->status.success() && !value.empty()) {
    Row r = row("quarantine", "warn", "quarantined",
                "the launcher still carries the mark of its download: macOS checks it at each "
                "start and may run it from a temporary copy. Move it to Applications; or clear "
                "the mark in Terminal: xattr -dr com.apple.quarantine " +
                    shell_quote(path_text(*f.bundle)),
                platform::kPanePrivacySecurity);
    // Quoted as in the text, since the path goes into a command for Terminal and may contain
    // spaces.
    return with(r, "bundle", shell_quote(path_text(*f.bundle)));
  }
  // xattr says so in words when the file has no such attribute (exit 1).
  if (run->status.code == 1 && run->err.find("No such xattr") != std::string::npos)
    return row("quarantine", "ok", "notQuarantined", "no download mark: macOS opens it directly");
  // Exit 1 for another reason, such as an unreadable bundle, also ends here and does not count as
  // "no mark".
  return unknown("quarantine", "xattr");
}

Row gatekeeper(const platform::Host& host) {
  auto rpcs3 = settings::find_rpcs3(host, host.system_root);
  if (!rpcs3) return row("gatekeeper", "ok", "rpcs3Absent", "RPCS3 is not installed: nothing to approve");
  // The app that holds the program, when it is in one: that is what macOS approves.
  fs::path target = *rpcs3;
  // Three steps up from the program: /Applications/RPCS3.app/Contents/MacOS/rpcs3 becomes
  // /Applications/RPCS3.app. A program outside a bundle is assessed as it is.
  if (target.parent_path().filename() == "MacOS" &&
      target.parent_path().parent_path().filename() == "Contents")
    target = target.parent_path().parent_path().parent_path();
  auto run = ask(host, platform::Tool::spctl, {"--assess", "--type", "execute", target.string()});
  if (!run) return unknown("gatekeeper", "spctl");
  // Both streams are joined, so the verdict is found whichever one spctl writes it to.
  const std::string said = run->out + run->err;
  // Approval needs both a zero exit and the word; for a rejection below the word is enough.
  if (run->status.success() && said.find("accepted") != std::string::npos)
    return row("gatekeeper", "ok", "rpcs3Approved", "macOS lets RPCS3 open");
  if (said.find("rejected") != std::string::npos)
    return row("gatekeeper", "warn", "rpcs3Blocked",
               "macOS has not approved RPCS3: open RPCS3 once from the Finder, then choose Open "
               "Anyway in System Settings → Privacy & Security",
               platform::kPanePrivacySecurity);
  return unknown("gatekeeper", "spctl");
}

bool steam_installed(const platform::Host& host) {
  // Steam may be installed for this user only or for the whole machine.
  for (const fs::path& root : {host.home(), host.system_root})
    if (platform::is_dir(root / "Applications/Steam.app")) return true;
  return false;
}

Row rosetta(const platform::Host& host) {
  // Only Apple silicon has Rosetta; an Intel Mac runs Steam's client as it is.
  auto arm = ask(host, platform::Tool::sysctl, {"-n", "hw.optional.arm64"});
  if (!arm) return unknown("rosetta", "sysctl");
  // Intel Macs may not know this name at all, and sysctl then exits with an error, so a failed
  // query counts as Intel just like any value other than 1.
  if (!arm->status.success() || trim_copy(arm->out) != "1")
    return row("rosetta", "ok", "intel", "not needed on a Mac with an Intel processor");
  auto run = ask(host, platform::Tool::pkgutil, {"--pkg-info", std::string(kRosettaPackage)});
  if (!run) return unknown("rosetta", "pkgutil");
  // A zero exit alone is not enough: the receipt must name the package that was asked for.
  if (run->status.success() &&
      run->out.find("package-id: " + std::string(kRosettaPackage)) != std::string::npos)
    return row("rosetta", "ok", "rosettaOk", "Rosetta is installed (Steam's client needs it)");
  if (!run->status.success() && (run->out + run->err).find("No receipt") != std::string::npos) {
    // Missing Rosetta matters only when Steam is there to need it; otherwise the row stays ok.
    if (steam_installed(host))
      return row("rosetta", "warn", "rosettaNeeded",
                 "Steam's client needs Rosetta, which is not installed: open Steam and accept "
                 "macOS's offer to install it, or run softwareupdate --install-rosetta in "
                 "Terminal");
    return row("rosetta", "ok", "rosettaUnneeded",
               "Rosetta is not installed; only Steam's client needs it, and Steam is not here");
  }
  return unknown("rosetta", "pkgutil");
}

Row clt(const platform::Host& host) {
  const auto st = setup::clt_state(host);
  if (st.installed) return row("clt", "ok", "cltOk", "Apple's Command Line Tools are installed");
  // A folder without a working installation means broken tools, the one case in these checks that
  // gives fail. With no folder at all it is only a warning, because installing the game asks for
  // the tools.
  if (st.dir) {
    Row r = row("clt", "fail", "cltBroken",
                "Apple's Command Line Tools are broken (a macOS update often does this): "
                "reinstall them: in Terminal, sudo rm -rf " +
                    shell_quote(path_text(*st.dir)) + " then xcode-select --install");
    return with(r, "dir", shell_quote(path_text(*st.dir)));
  }
  return row("clt", "warn", "cltMissing",
             "Apple's Command Line Tools are not installed yet: installing the game asks for them");
}

Row disk(const platform::Host& host) {
  const auto s = settings::load_settings_file(host);
  auto port = settings::port_root(host, s);
  // The test of port comes first, so resolve_builds never sees an empty optional.
  const bool built = port && settings::resolve_builds(*port).ok;
  fs::path measured = port ? *port : settings::data_root(host);
  // On a first run the chosen folder may not exist yet, and df cannot measure a missing path, so
  // the home folder is measured instead.
  if (!platform::present(measured)) measured = host.home();
  auto free = utilities::free_gb(host, measured);
  if (!free) return unknown("disk", "df");
  // Zero also marks the built case in the choice below, where free space is then reported but not
  // judged. Otherwise the comparison is strict: 5 GB free gives diskLow, while exactly 6 GB gives
  // diskEnough.
  const uint64_t need = built ? 0 : kInstallGb;
  Row r = need == 0
              ? row("disk", "ok", "diskBuilt",
                    std::to_string(*free) + " GB free; the game is installed")
          : *free < need ? row("disk", "warn", "diskLow",
                               "only " + std::to_string(*free) +
                                   " GB free; the install needs about " + std::to_string(need) +
                                   " GB: make room first")
                         : row("disk", "ok", "diskEnough",
                               std::to_string(*free) + " GB free; the install needs about " +
                                   std::to_string(need) + " GB");
  with(r, "free", std::to_string(*free));
  return with(r, "need", std::to_string(need));
}

Row notifications(const Facts& f) {
  if (f.notifications == "allowed")
    return row("notifications", "ok", "noticeAllowed",
               "the launcher may notify you when a long job ends");
  if (f.notifications == "refused")
    return row("notifications", "warn", "noticeRefused",
               "macOS does not allow notifications for the launcher: turn them on in System "
               "Settings → Notifications. Until then the Dock icon bounces when a long job ends",
               platform::kPaneNotifications);
  if (f.notifications == "unavailable")
    return row("notifications", "warn", "noticeUnavailable",
               "this copy of the launcher cannot show notifications (only the application bundle "
               "can): the Dock icon bounces when a long job ends");
  // Any other value, an empty one included, counts as not asked yet.
  return row("notifications", "unknown", "noticeUnknown",
             "not asked yet: macOS asks the first time a long job starts");
}

Row translocation(const Facts& f) {
  // Without a bundle there is nothing macOS could have moved, so a development build reads as in
  // place.
  if (f.bundle && translocated(*f.bundle))
    return row("translocated", "warn", "translocated",
               "macOS runs the launcher from a temporary read-only copy, because it was opened "
               "where it was downloaded: move it to Applications and open it from there");
  return row("translocated", "ok", "inPlace", "the launcher runs from where you put it");
}

}  // namespace

std::vector<Row> system_check(const platform::Host& host, const Facts& facts) {
  // The braces evaluate from left to right, so the tools run one after another in the order of the
  // rows. The list has seven rows whatever the checks find.
  return {quarantine(host, facts), gatekeeper(host), rosetta(host), clt(host),
          disk(host),              notifications(facts), translocation(facts)};
}

std::string rows_text(const std::vector<Row>& rows) {
  std::string out;
  // The key, the values and the settings pane are left out here. One line reads "  disk: ok — 40
  // GB free; the game is installed"; an empty list gives an empty string.
  for (const auto& r : rows) out += "  " + r.id + ": " + r.state + " — " + r.text + "\n";
  return out;
}

}  // namespace tor::syscheck
