#pragma once
// Base64 (RFC 4648 alphabet, "=" padding) and data URLs for pictures shown by the page.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tor::formats {

std::string base64(std::string_view bytes);

// "data:{media_type};base64,{base64 of bytes}".
std::string data_url_from_bytes(std::string_view bytes, std::string_view media_type);

// The data URL of a whole file; nothing when it cannot be read. (File access; io.cpp.)
std::optional<std::string> data_url(const std::filesystem::path& path, std::string_view media_type);

}  // namespace tor::formats
