#pragma once
// Apple icon files (.icns): the magic "icns", the file's length, then members of a four-letter
// type, a length (its own eight header bytes included) and the data; every number big-endian.
// The launcher writes only PNG members, one per pixel size macOS asks for.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tor::formats {

struct IcnsMember {
  std::string type;  // four ASCII characters
  std::string data;
};

// A PNG member type and the side in pixels of the picture it holds.
struct IcnsSlot {
  std::string_view type;
  uint32_t pixels;
};

// Every PNG member of a complete icon: 16, 32, 64, 128, 256, 512 and 1024 pixels, and the
// Retina (@2x) members of 16, 32, 128 and 256 points.
inline constexpr std::array<IcnsSlot, 11> kIcnsPngSlots = {{{"icp4", 16},
                                                            {"icp5", 32},
                                                            {"icp6", 64},
                                                            {"ic07", 128},
                                                            {"ic08", 256},
                                                            {"ic09", 512},
                                                            {"ic10", 1024},
                                                            {"ic11", 32},
                                                            {"ic12", 64},
                                                            {"ic13", 256},
                                                            {"ic14", 512}}};

// The file of the members in order. Fails on a type that is not four printable ASCII characters
// or a file over the 32-bit length.
Result<std::string> write_icns(const std::vector<IcnsMember>& members);

// The members of a file, in order. Fails on a wrong magic, a length field that is not the
// file's size, or a member that is shorter than its header or runs past the end.
Result<std::vector<IcnsMember>> read_icns(std::string_view bytes);

}  // namespace tor::formats
