#include "syscheck/syscheck.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "platform/tools.hpp"
#include "support/prereq_fixture.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::syscheck {
namespace {

namespace fs = std::filesystem;
using setup::fixtures::PrereqFixture;

// A Mac on which each row can come out ok. The host, the home folder and df come from
// PrereqFixture, so they exist before the paths below are built from them.
struct Machine : PrereqFixture {
  fs::path state = test::standin_state(host);
  fs::path bundle = home / "Applications/Torvane 2 Launcher.app";
  fs::path rpcs3_app = home / "Applications/RPCS3.app";
  Machine() {
    // The launcher's bundle is just a folder with an empty Contents, while RPCS3 gets a program
    // file with its execute bit set.
    fs::create_directories(bundle / "Contents");
    test::write_file(rpcs3_app / "Contents/MacOS/rpcs3", "#!/bin/sh\n");
    ::chmod((rpcs3_app / "Contents/MacOS/rpcs3").c_str(), 0755);
    test::install_standin_clt(host);
    // The file is empty: its presence alone stands for an installed Rosetta, and tests remove it
    // to take Rosetta away.
    test::write_file(state / "rosetta", "");
    // With 100 the disk row is ok; a later test sets 2 and expects diskLow.
    df(100);
  }
  // The rows by id, as "state key settings".
  std::map<std::string, std::string> check(Facts facts) {
    // The map sorts by id and keeps one entry per id, so neither the order of the rows nor a
    // repeated id shows here.
    std::map<std::string, std::string> out;
    for (const auto& r : system_check(host, facts)) {
      EXPECT_FALSE(r.text.empty()) << r.id;
      // A row without a pane ends after its key, so expecting "ok cltOk" also proves that no
      // settings address was given.
      out[r.id] = r.state + " " + r.key + (r.settings ? " " + *r.settings : "");
    }
    return out;
  }
  // A tool on the path that answers anything with an empty success.
  void odd(const std::string& tool) {
    // Exit status 0 with no output: a probe that trusted the status alone would take this for a
    // good answer.
    test::write_file(home / "bin" / tool, "#!/bin/sh\nexit 0\n");
    ::chmod((home / "bin" / tool).c_str(), 0755);
  }
};

// Held as std::string so that the expected values can be joined with +.
const std::string kSecurity(platform::kPanePrivacySecurity);
const std::string kNotices(platform::kPaneNotifications);

TEST(SystemCheck, AHealthyMacHasEveryRowOkInOrder) {
  Machine m;
  // Asked directly and not through check(), whose map would hide the order.
  const auto rows = system_check(m.host, {m.bundle, "allowed"});
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"quarantine", "gatekeeper", "rosetta", "clt", "disk",
                                           "notifications", "translocated"}));
  // Drops what the first system_check logged, so that the log compared at the end holds the
  // question of a single check.
  fs::remove(m.state / "spctl.log");
  EXPECT_EQ(m.check({m.bundle, "allowed"}),
            (std::map<std::string, std::string>{{"quarantine", "ok notQuarantined"},
                                                {"gatekeeper", "ok rpcs3Approved"},
                                                {"rosetta", "ok rosettaOk"},
                                                {"clt", "ok cltOk"},
                                                {"disk", "ok diskEnough"},
                                                {"notifications", "ok noticeAllowed"},
                                                {"translocated", "ok inPlace"}}));
  // Gatekeeper is asked about RPCS3's application, not the program inside it.
  EXPECT_EQ(test::read_file(m.state / "spctl.log"),
            "--assess --type execute " + m.rpcs3_app.string() + "\n");
}

TEST(SystemCheck, EachProblemSaysWhatToDoAndWhichPaneFixesIt) {
  Machine m;
  // macOS runs a quarantined application from a folder with AppTranslocation in its path, so a
  // bundle at such a place must give the translocated warning.
  const fs::path moved = m.home / "private/var/folders/x/AppTranslocation/1234/d/Torvane 2 Launcher.app";
  fs::create_directories(moved / "Contents");
  // The mark is put on the moved bundle, the same path that Facts hands over; the bundle in
  // Applications stays unmarked.
  test::write_file(m.state / "quarantined", moved.string() + "\n");
  test::write_file(m.state / "spctl-rejected", m.rpcs3_app.string() + "\n");
  fs::remove(m.state / "rosetta");
  // A missing Rosetta matters only when something needs it: with Steam present the row warns, and
  // in the next test, without Steam, it is ok.
  fs::create_directories(m.home / "Applications/Steam.app");
  // Only xcrun goes and the rest of the tools folder stays, which is a broken installation (fail
  // cltBroken) and not an absent one (warn cltMissing).
  fs::remove(m.state / "CommandLineTools/usr/bin/xcrun");
  m.df(2);
  EXPECT_EQ(m.check({moved, "refused"}),
            (std::map<std::string, std::string>{{"quarantine", "warn quarantined " + kSecurity},
                                                {"gatekeeper", "warn rpcs3Blocked " + kSecurity},
                                                {"rosetta", "warn rosettaNeeded"},
                                                {"clt", "fail cltBroken"},
                                                {"disk", "warn diskLow"},
                                                {"notifications", "warn noticeRefused " + kNotices},
                                                {"translocated", "warn translocated"}}));
  // The indexes below, 0 for quarantine and 5 for notifications, rest on the order the first test
  // pins down.
  const auto rows = system_check(m.host, {moved, "refused"});
  // The path stands in single quotes because the bundle's name holds spaces; unquoted, a shell
  // would split it into several arguments.
  EXPECT_NE(rows[0].text.find("xattr -dr com.apple.quarantine '" + moved.string() + "'"),
            std::string::npos)
      << rows[0].text;
  EXPECT_NE(rows[5].text.find("macOS does not allow notifications for the launcher: turn them on "
                              "in System Settings → Notifications"),
            std::string::npos);
  // Nothing changed: the mark and the refusal are still there.
  EXPECT_EQ(test::read_file(m.state / "quarantined"), moved.string() + "\n");
}

TEST(SystemCheck, WhatNeedsNoFixingIsOk) {
  Machine m;
  fs::remove_all(m.rpcs3_app);
  fs::remove(m.state / "rosetta");  // and no Steam
  // Without a bundle both quarantine and translocated are ok. "unavailable" warns but, unlike
  // "refused", gives no pane.
  EXPECT_EQ(m.check({std::nullopt, "unavailable"}),
            (std::map<std::string, std::string>{{"quarantine", "ok noBundle"},
                                                {"gatekeeper", "ok rpcs3Absent"},
                                                {"rosetta", "ok rosettaUnneeded"},
                                                {"clt", "ok cltOk"},
                                                {"disk", "ok diskEnough"},
                                                {"notifications", "warn noticeUnavailable"},
                                                {"translocated", "ok inPlace"}}));
  // The Rosetta file is still gone here, so "ok intel" shows that an Intel Mac is not asked to
  // have it.
  m.host.env["TOR_STANDIN_INTEL"] = "1";
  EXPECT_EQ(m.check({m.bundle, "unknown"})["rosetta"], "ok intel");
}

// A tool that is missing or answers what no real one does leaves its row unknown, never an
// error for the whole check.
TEST(SystemCheck, MissingOrOddToolsGiveUnknownRows) {
  Machine m;
  m.odd("spctl");
  m.odd("pkgutil");
  m.host.env["TOR_STANDIN_XATTR_ODD"] = "1";
  auto rows = m.check({m.bundle, "unknown"});
  // Compares the state alone, "unknown" and its blank being eight characters, so each row may
  // carry its own key.
  for (const char* id : {"quarantine", "gatekeeper", "rosetta", "notifications"})
    EXPECT_EQ(rows[id].substr(0, 8), "unknown ") << id << ": " << rows[id];

  // Nothing on the tool path at all.
  m.host.env["PATH"] = (m.home / "empty").string();
  rows = m.check({m.bundle, "allowed"});
  // The disk row joins the list because the new PATH hides df as well, which the first half had
  // left working.
  for (const char* id : {"quarantine", "gatekeeper", "rosetta", "disk"})
    EXPECT_EQ(rows[id], "unknown toolUnknown") << id;
  // Not finding the tools is itself the answer for this row, so it warns instead of being unknown.
  EXPECT_EQ(rows["clt"], "warn cltMissing");
}

TEST(SystemCheck, ReportLines) {
  // Row b carries a settings address and both rows a key, yet the expected lines hold neither: a
  // report shows id, state and text only.
  Row a{"clt", "ok", "fine", std::nullopt, "cltOk", {}};
  Row b{"disk", "warn", "low", std::string(platform::kPanePrivacySecurity), "diskLow", {}};
  EXPECT_EQ(rows_text({a, b}), "  clt: ok — fine\n  disk: warn — low\n");
}

}  // namespace
}  // namespace tor::syscheck
