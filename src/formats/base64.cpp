/*
 * Encodes bytes as Base64, alone or behind a data URL head; both functions size the string first
 * and let encode_into fill it in place.
 */
#include "formats/base64.hpp"

#include <cstdint>

namespace tor::formats {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The caller must provide encoded_size(in.size()) bytes at o. Returns the position after the last
// character written; empty input writes nothing.
char* encode_into(char* o, std::string_view in) {
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  // i never passes n, so the unsigned n - i cannot wrap.
  for (; n - i >= 3; i += 3, o += 4) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t{p[i]} << 16;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = o[3] = '=';
    o += 4;
  } else if (n - i == 2) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = '=';
    o += 4;
  }
  return o;
}

// Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
size_t encoded_size(size_t n) { return (n + 2) / 3 * 4; }

}  // namespace

std::string base64(std::string_view bytes) {
  std::string out(encoded_size(bytes.size()), '\0');
  encode_into(out.data(), bytes);
  return out;
}

std::string data_url_from_bytes(std::string_view bytes, std::string_view media_type) {
  std::string out = "data:";
  out += media_type;
  out += ";base64,";
  const size_t head = out.size();
  out.resize(head + encoded_size(bytes.size()));
  encode_into(out.data() + head, bytes);
  return out;
}

}  // namespace tor::formats
