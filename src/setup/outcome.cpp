/*
 * Maps the outcomes of a setup job to exit codes and closing sentences, and maps codes and job
 * output back to outcomes. One constant table, indexed by the enum's value, answers code and text
 * directly, while of_code searches it by number. classify and online_failure_kind work from the
 * failed stage's name and the job's last lines, which they join, lowercase and search for known
 * phrases. No state is kept between calls, so they need no order.
 */
#include "setup/outcome.hpp"

#include <iterator>

namespace tor::setup {

namespace {

struct Row {
  Exit::Kind kind;
  int code;
  std::string_view text;
};

// A row's position must equal its kind's enum value, because code and text use the kind as the
// index.
constexpr Row kExits[] = {
    {Exit::done, 0, ""},
    {Exit::copy, 40,
     "Your copy isn't the one this port reads: it needs your own Torvane 2 US disc, BTUS40417 "
     "version 1.00, as a disc image (.iso) or a folder with PS3_GAME and PS3_DISC.SFB. Pick it "
     "again on the game's page."},
    {Exit::needs, 41,
     "Your Mac needs something first: Apple's Command Line Tools (their installer opened: finish "
     "it), or RPCS3 when it says so. Then set the game up again."},
    {Exit::download, 42,
     "Couldn't download what the build needs (the port's sources, the toolkit or its Python "
     "packages). Check the internet connection and set the game up again."},
    {Exit::build, 43,
     "Building the game failed. Check there are about 6 GB free, then set it up again: it "
     "continues where it stopped. install.log in the logs folder says why."},
    {Exit::busy, 44,
     "Torvane 2 is already running, or another setup of it is. Close it or wait for it, then try "
     "again."},
    {Exit::not_built, 45,
     "The game isn't built yet. Set it up again on the game's page (the first time takes 30 to 45 "
     "minutes)."},
    {Exit::launcher, 46,
     "The Torvane 2 launcher couldn't start it. Open the launcher itself to see why."},
    {Exit::online_id, 47, ""},
    {Exit::online_missing, 48, ""},
    {Exit::online_network, 49, ""},
    {Exit::online_failed, 50, ""},
    {Exit::online_install, 51, ""},
};

// Compares each row's kind with its index: done is 0, so row 5 must hold busy.
constexpr bool rows_in_kind_order() {
  for (size_t i = 0; i < std::size(kExits); ++i)
    if (kExits[i].kind != static_cast<Exit::Kind>(i)) return false;
  return true;
}
static_assert(rows_in_kind_order(), "one row per kind, in the enum's order");

std::string lower_joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The newline keeps a phrase from matching across two lines, since no searched phrase contains
    // one.
    if (i) text.push_back('\n');
    text += lines[i];
  }
  // Changes ASCII letters only, whatever the locale; the bytes of UTF-8 characters stay as they
  // are.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Phrases of failed downloads in what git, curl, pip and the port's scripts print. Matched within
// one line only.
bool network_trouble(const std::string& lower_text) {
  // Keep these lowercase: the text searched has been lowercased, so a capital here could never
  // match.
  static constexpr std::string_view kNetwork[] = {
      "could not download",   "could not resolve host", "failed to connect",
      "unable to access",     "connection timed out",   "network is unreachable",
      "check the internet connection and",
  };
  for (auto phrase : kNetwork)
    if (lower_text.find(phrase) != std::string::npos) return true;
  return false;
}

}  // namespace

int Exit::code(Kind k) {
  // Kind is unsigned, so one bound is enough; a value past the table, such as 13, gets launcher's
  // 46.
  return k < std::size(kExits) ? kExits[k].code : kExits[launcher].code;
}

std::string_view Exit::text(Kind k) {
  return k < std::size(kExits) ? kExits[k].text : std::string_view();
}

Exit::Kind Exit::of_code(int code) {
  // The first match wins, so codes must stay unique. 43 gives build; 1 is in no row and gives
  // launcher.
  for (const auto& row : kExits)
    if (row.code == code) return row.kind;
  return launcher;
}

Exit::Kind classify(const std::optional<std::string>& failed_marker,
                    const std::vector<std::string>& recent) {
  std::string text = lower_joined(recent);
  // The order decides when several signs appear: busy wins over network trouble, and both win over
  // an unmounted disc.
  if (text.find("another install is already running") != std::string::npos) return Exit::busy;
  if (network_trouble(text)) return Exit::download;
  if (failed_marker && *failed_marker == "sources") return Exit::download;
  if (text.find("the disc is not mounted") != std::string::npos) return Exit::copy;
  return Exit::build;
}

Exit::Kind online_failure_kind(const std::optional<std::string>& failed_marker,
                               const std::vector<std::string>& recent) {
  if (network_trouble(lower_joined(recent))) return Exit::online_network;
  // The stage that counts as network trouble here is "download", where classify looks for
  // "sources".
  if (failed_marker && *failed_marker == "download") return Exit::online_network;
  return Exit::online_failed;
}

}  // namespace tor::setup
