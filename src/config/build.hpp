#pragma once
// Values a packager chooses at build time (CMake cache variables of the same names). Everything
// the launcher links to or reaches on the network is named here and nowhere else.
#include <array>
#include <string_view>

namespace tor::config {

inline constexpr std::string_view version = TOR_VERSION;
inline constexpr std::string_view product_name = "Torvane 2 Launcher";
inline constexpr std::string_view app_identifier = "io.github.torvane-recomp.launcher";

// A port checkout of the developer's own that the port search always offers (empty: none).
inline constexpr std::string_view port_checkout = TOR_PORT_CHECKOUT;

// The port's sources: the git address the install clones and the tag it checks out.
inline constexpr std::string_view sources_url = TOR_SOURCES_URL;
inline constexpr std::string_view sources_tag = TOR_SOURCES_TAG;

inline constexpr std::string_view url_rpcs3 = TOR_URL_RPCS3;
inline constexpr std::string_view url_psrewired = TOR_URL_PSREWIRED;
inline constexpr std::string_view url_homebrew = TOR_URL_HOMEBREW;
inline constexpr std::string_view url_port_repo = TOR_URL_PORT_REPO;
inline constexpr std::string_view url_toolkit_repo = TOR_URL_TOOLKIT_REPO;

// The launcher's own releases on GitHub: the repository (owner/name) and the REST API address
// (the environment variable TOR_RELEASES_API replaces the address at run time).
inline constexpr std::string_view releases_repo = TOR_RELEASES_REPO;
inline constexpr std::string_view releases_api = TOR_RELEASES_API;

// The online variant: the revival service's three IPv4 addresses joined by commas (the first is
// its server), the game's original online host name, and the SHA-256 of the game's decrypted
// 01.60 executable.
inline constexpr std::string_view online_addresses = TOR_ONLINE_ADDRESSES;
inline constexpr std::string_view online_server = online_addresses.substr(0, online_addresses.find(','));
inline constexpr std::string_view online_host = TOR_ONLINE_HOST;
inline constexpr std::string_view online_elf_sha256 = TOR_ONLINE_ELF_SHA256;
static_assert(online_elf_sha256.size() == 64);

// The only web pages the page may ask the launcher to open.
inline constexpr std::array<std::string_view, 5> open_url_prefixes = {
    url_rpcs3, url_psrewired, url_homebrew, url_port_repo, url_toolkit_repo};

}  // namespace tor::config
