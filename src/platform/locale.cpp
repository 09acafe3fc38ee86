#include "platform/locale.hpp"

#if defined(__APPLE__) || defined(TOR_APPLE_CHECK)
#include "platform/objc.hpp"
#endif

namespace tor::platform {

namespace {

#if defined(__APPLE__) || defined(TOR_APPLE_CHECK)
// The first entry of System Settings' language list ("pt-BR", "en-GB"); a launcher started from
// the Finder has no LANG, so this is what a Mac user chose.
std::string preferred_language() {
  std::string lang;
  objc::with_pool([&] {
    id list = objc::send<id>(objc::cls("NSLocale"), "preferredLanguages");
    if (list && objc::send<objc::NSUInteger>(list, "count") > 0)
      lang = objc::text(objc::send<id>(list, "objectAtIndex:", objc::NSUInteger{0}));
  });
  return lang;
}
#else
std::string preferred_language() {
  return {};
}
#endif

}  // namespace

std::string system_language(const Host& host) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES"})
    if (auto v = host.nonempty(name)) return *v;
  if (auto mac = preferred_language(); !mac.empty()) return mac;
  if (auto v = host.nonempty("LANG")) return *v;
  return {};
}

}  // namespace tor::platform
