#pragma once
// The Finder icon of a file or bundle: the platform call behind it.
#include <optional>
#include <string>

namespace tor::platform {

// Sets the custom icon of `path` to the PNG bytes, or removes it when there are none. Must run on
// the main thread. Returns the platform's answer; false where there is no such icon (Linux).
bool set_file_icon(const std::string& path, const std::optional<std::string>& png);

}  // namespace tor::platform
