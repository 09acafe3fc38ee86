#include "platform/host.hpp"

#include <cstring>

#include "platform/tools.hpp"

extern char** environ;

namespace tor::platform {

std::optional<std::string> Host::var(const std::string& name) const {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Host::nonempty(const std::string& name) const {
  auto v = var(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::filesystem::path Host::home() const {
  auto h = var("HOME");
  return h ? std::filesystem::path(*h) : std::filesystem::path(".");
}

std::filesystem::path Host::crash_reports() const {
  return home() / "Library" / "Logs" / "DiagnosticReports";
}

Host Host::from_environ(char** e) {
  Host h;
  for (; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    h.env.emplace(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
  }
  // Where stand-in disc images appear on hosts without /Volumes (tests and the demo); on a Mac
  // only in a test run that asked for the stand-ins.
#ifdef __APPLE__
  const bool volumes_given = standins_requested();
#else
  const bool volumes_given = true;
#endif
  if (auto v = h.nonempty("TOR_VOLUMES"); v && volumes_given) h.volumes_root = *v;
  return h;
}

Host Host::current() { return from_environ(environ); }

}  // namespace tor::platform
