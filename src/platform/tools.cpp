#include "platform/tools.hpp"

#include <cstdlib>

namespace tor::platform {

namespace {

struct Entry {
  Tool tool;
  std::string_view mac_path;
  std::string_view other_name;
};

// clang-format off
constexpr Entry kTools[] = {
    {Tool::hdiutil,         "/usr/bin/hdiutil",          "hdiutil"},
    {Tool::xcode_select,    "/usr/bin/xcode-select",     "xcode-select"},
    {Tool::osascript,       "/usr/bin/osascript",        "osascript"},
    // Debian's /bin/open is a different program: the desktop's file opener stands in for it.
    {Tool::open,            "/usr/bin/open",             "xdg-open"},
    {Tool::pgrep,           "/usr/bin/pgrep",            "pgrep"},
    {Tool::kill,            "/bin/kill",                 "kill"},
    {Tool::caffeinate,      "/usr/bin/caffeinate",       "caffeinate"},
    {Tool::nice,            "/usr/bin/nice",             "nice"},
    {Tool::zsh,             "/bin/zsh",                  "zsh"},
    {Tool::sh,              "/bin/sh",                   "sh"},
    {Tool::date,            "/bin/date",                 "date"},
    {Tool::df,              "/bin/df",                   "df"},
    {Tool::curl,            "/usr/bin/curl",             "curl"},
    {Tool::cp,              "/bin/cp",                   "cp"},
    {Tool::shasum,          "/usr/bin/shasum",           "shasum"},
    {Tool::git,             "/usr/bin/git",              "git"},
    {Tool::sw_vers,         "/usr/bin/sw_vers",          "sw_vers"},
    {Tool::sysctl,          "/usr/sbin/sysctl",          "sysctl"},
    {Tool::system_profiler, "/usr/sbin/system_profiler", "system_profiler"},
    {Tool::xattr,           "/usr/bin/xattr",            "xattr"},
    {Tool::spctl,           "/usr/sbin/spctl",           "spctl"},
    {Tool::pkgutil,         "/usr/sbin/pkgutil",         "pkgutil"},
};
// clang-format on

}  // namespace

bool standins_requested() {
#ifdef TOR_TEST_STANDINS
  // Evaluated once, on the first call; later changes to the environment are not seen, so every
  // lookup in a run agrees.
  static const bool requested = [] {
    const char* v = std::getenv("TOR_STANDINS");
    // The null test must come first: a string_view cannot be built from a null pointer. Only
    // exactly "1" counts, so "true" or "01" means no.
    return v && std::string_view(v) == "1";
  }();
  return requested;
#else
  return false;
#endif
}

std::string tool(Tool t) {
  for (const auto& e : kTools) {
    if (e.tool == t) {
#ifdef __APPLE__
      if (!standins_requested()) return std::string(e.mac_path);
#endif
      return std::string(e.other_name);
    }
  }
  // Reached only by a Tool without a row in kTools; the compiler does not check that a new
  // enumerator has one.
  return {};
}

}  // namespace tor::platform

namespace tor::platform {

std::vector<std::string> reveal_args(const std::filesystem::path& path, bool select) {
#ifdef __APPLE__
  if (select) return {"-R", path.string()};
  return {path.string()};
#else
  // "/a/b.log" gives "/a"; a bare "b.log" has no parent, so it is passed itself rather than an
  // empty argument.
  if (select) return {path.has_parent_path() ? path.parent_path().string() : path.string()};
  return {path.string()};
#endif
}

}  // namespace tor::platform

namespace tor::platform {

std::vector<std::string> clone_args(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef __APPLE__
  return {"-c", from.string(), to.string()};
#else
  // The "=auto" matters: a bare --reflink fails where cloning is impossible.
  return {"--reflink=auto", from.string(), to.string()};
#endif
}

}  // namespace tor::platform
