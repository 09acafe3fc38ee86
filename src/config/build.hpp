#pragma once
// Values a packager chooses at build time (CMake cache variables of the same names). Everything
// the launcher links to or reaches on the network is named here and nowhere else.
#include <array>
#include <string_view>

namespace tor::config {

inline constexpr std::string_view version = TOR_VERSION;
inline constexpr std::string_view product_name = "Torvane 2 Launcher";
inline constexpr std::string_view app_identifier = "io.github.torvane-recomp.launcher";

// The port's sources: the git address the install clones and the tag it checks out.
inline constexpr std::string_view sources_url = TOR_SOURCES_URL;
inline constexpr std::string_view sources_tag = TOR_SOURCES_TAG;

inline constexpr std::string_view url_rpcs3 = TOR_URL_RPCS3;
inline constexpr std::string_view url_psrewired = TOR_URL_PSREWIRED;
inline constexpr std::string_view url_homebrew = TOR_URL_HOMEBREW;
inline constexpr std::string_view url_port_repo = TOR_URL_PORT_REPO;
inline constexpr std::string_view url_toolkit_repo = TOR_URL_TOOLKIT_REPO;

// The only web pages the page may ask the launcher to open.
inline constexpr std::array<std::string_view, 5> open_url_prefixes = {
    url_rpcs3, url_psrewired, url_homebrew, url_port_repo, url_toolkit_repo};

}  // namespace tor::config
