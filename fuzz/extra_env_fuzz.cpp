// The user's extra variables: any text parses, and every pair it yields has a usable name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/extra_env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [name, value] : tor::settings::parse_extra_env(text)) {
    if (name.empty()) std::abort();
    for (char c : name)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
        std::abort();
    if (value.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
