#pragma once
// An archive of many tiny save slots, written byte by byte the way common tools write one (the
// launcher's own writer stops at 65,535 files): one empty stored DATA.BIN per slot and, past
// 65,534 files, the 64-bit end records Info-ZIP and Python add, with 0xFFFF in the classic count.
#include <cstdint>
#include <cstdio>
#include <string>

#include "formats/bytes.hpp"

namespace tor::test {

inline std::string many_tiny_slots_zip(uint32_t slots) {
  using formats::bytes::put_le16;
  using formats::bytes::put_le32;
  auto put_le64 = [](std::string& out, uint64_t v) {
    put_le32(out, static_cast<uint32_t>(v));
    put_le32(out, static_cast<uint32_t>(v >> 32));
  };
  std::string local, central;
  char name[40];
  for (uint32_t i = 0; i < slots; ++i) {
    const int n = std::snprintf(name, sizeof name, "BTUS40417-S%06u/DATA.BIN", i);
    const uint32_t at = static_cast<uint32_t>(local.size());
    put_le32(local, 0x04034b50);
    // Version, flags, stored, time, date.
    for (uint16_t v : {20, 0, 0, 0, 0x21}) put_le16(local, v);
    for (int k = 0; k < 3; ++k) put_le32(local, 0);  // CRC and both sizes
    put_le16(local, static_cast<uint16_t>(n));
    put_le16(local, 0);
    local.append(name, static_cast<size_t>(n));
    put_le32(central, 0x02014b50);
    for (uint16_t v : {20, 20, 0, 0, 0, 0x21}) put_le16(central, v);
    for (int k = 0; k < 3; ++k) put_le32(central, 0);
    put_le16(central, static_cast<uint16_t>(n));
    for (int k = 0; k < 4; ++k) put_le16(central, 0);  // extra, comment, disk, internal attributes
    put_le32(central, 0);                              // external attributes
    put_le32(central, at);
    central.append(name, static_cast<size_t>(n));
  }
  std::string out = std::move(local);
  const uint64_t directory_at = out.size();
  out += central;
  const bool wide = slots >= 0xFFFF;
  if (wide) {
    const uint64_t record_at = out.size();
    put_le32(out, 0x06064b50);
    put_le64(out, 44);
    put_le16(out, 45);
    put_le16(out, 45);
    put_le32(out, 0);
    put_le32(out, 0);
    put_le64(out, slots);
    put_le64(out, slots);
    put_le64(out, central.size());
    put_le64(out, directory_at);
    put_le32(out, 0x07064b50);
    put_le32(out, 0);
    put_le64(out, record_at);
    put_le32(out, 1);
  }
  const uint16_t count = wide ? 0xFFFF : static_cast<uint16_t>(slots);
  put_le32(out, 0x06054b50);
  put_le16(out, 0);
  put_le16(out, 0);
  put_le16(out, count);
  put_le16(out, count);
  put_le32(out, static_cast<uint32_t>(central.size()));
  put_le32(out, static_cast<uint32_t>(directory_at));
  put_le16(out, 0);
  return out;
}

}  // namespace tor::test
