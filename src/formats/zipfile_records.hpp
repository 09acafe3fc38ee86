#pragma once
// The record signatures and fixed sizes the ZIP reader and the streaming writer share.
#include <cstddef>
#include <cstdint>

namespace tor::formats::zipfile {

inline constexpr uint32_t kLocalSig = 0x04034b50;
inline constexpr uint32_t kCentralSig = 0x02014b50;
inline constexpr uint32_t kEndSig = 0x06054b50;
inline constexpr size_t kEndRecord = 22;

}  // namespace tor::formats::zipfile
