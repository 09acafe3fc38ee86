#pragma once
// The language the person at this computer reads, as the system names it ("pt_BR.UTF-8",
// "pt-BR", "en_US"...), for the launcher's very first start.
#include <string>

#include "platform/host.hpp"

namespace tor::platform {

// LC_ALL, then LC_MESSAGES (both set deliberately), then on macOS the first of the user's
// preferred languages, then LANG; the first that is set and not empty. Empty when none is.
std::string system_language(const Host& host);

}  // namespace tor::platform
