#pragma once
// Little- and big-endian field access over byte buffers, shared by the codecs. Callers check bounds
// before reading; writers append to a std::string used as a byte buffer.
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tor::formats::bytes {

inline uint8_t u8(std::string_view b, size_t at) { return static_cast<uint8_t>(b[at]); }

inline uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(u8(b, at) | (u8(b, at + 1) << 8));
}

inline uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(u8(b, at)) | (static_cast<uint32_t>(u8(b, at + 1)) << 8) |
         (static_cast<uint32_t>(u8(b, at + 2)) << 16) | (static_cast<uint32_t>(u8(b, at + 3)) << 24);
}

inline uint32_t be32(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(u8(b, at)) << 24) | (static_cast<uint32_t>(u8(b, at + 1)) << 16) |
         (static_cast<uint32_t>(u8(b, at + 2)) << 8) | static_cast<uint32_t>(u8(b, at + 3));
}

inline void put_le16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

inline void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void put_be32(std::string& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes into an already sized buffer (used where the writer fills a reserved header).
inline void set_le16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}

inline void set_le32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void set_be32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
}

// Reserves room for n bytes that are about to be written once, front to back (an inflated file,
// a file read whole). Each fresh page costs a page fault on first touch; for buffers of several
// MiB, asking Linux for transparent huge pages makes that a handful of faults instead of
// thousands. Only a hint: ignored where unsupported.
inline void reserve_large(std::string& s, size_t n) {
  s.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (n < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(s.data()) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(s.data()) + n) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace tor::formats::bytes
