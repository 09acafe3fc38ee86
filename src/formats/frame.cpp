/*
 * Turns a binary PPM or PGM picture into a PNG in memory. read_pnm checks the header through
 * header_number and returns a view of the pixels; ppm_to_png filters them row by row, compresses
 * the rows and writes the chunks in order. Each CRC covers the output from the chunk's type to the
 * current end, so type and data must be complete before it is added.
 */
#include "formats/frame.hpp"

#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "formats/bytes.hpp"

namespace tor::formats {

using namespace bytes;

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// White space (with "#" comments running to the end of the line), then a decimal number. At least
// one white-space character must come first.
bool header_number(std::string_view b, size_t& pos, uint64_t& value) {
  // A comment does not count as white space, but the newline ending it does, so "P6#c\n2" reads 2.
  bool spaced = false;
  while (pos < b.size()) {
    if (is_space(b[pos])) {
      spaced = true;
      ++pos;
    } else if (b[pos] == '#') {
      while (pos < b.size() && b[pos] != '\n') ++pos;
    } else {
      break;
    }
  }
  if (!spaced || pos >= b.size() || b[pos] < '0' || b[pos] > '9') return false;
  value = 0;
  while (pos < b.size() && b[pos] >= '0' && b[pos] <= '9') {
    value = value * 10 + static_cast<uint64_t>(b[pos] - '0');
    if (value > 0xFFFFFFFF) return false;  // far beyond every accepted value; stops overflow
    ++pos;
  }
  return true;
}

void put_chunk_header(std::string& out, uint32_t len, const char* type) {
  put_be32(out, len);
  out.append(type, 4);
}

void put_chunk_crc(std::string& out, size_t type_at) {
  put_be32(out, libdeflate_crc32(0, out.data() + type_at, out.size() - type_at));
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::optional<Pnm> read_pnm(std::string_view b) {
  if (b.size() < 2 || b[0] != 'P' || (b[1] != '6' && b[1] != '5')) return std::nullopt;
  Pnm pnm;
  pnm.channels = b[1] == '6' ? 3 : 1;
  size_t pos = 2;
  uint64_t w, h, maxval;
  if (!header_number(b, pos, w) || !header_number(b, pos, h) || !header_number(b, pos, maxval))
    return std::nullopt;
  // Checked before the multiplication below, which keeps w * h * channels at or under 805306368.
  if (w < 1 || w > kMaxFrameSide || h < 1 || h > kMaxFrameSide || maxval != 255)
    return std::nullopt;
  // Exactly one white-space byte is consumed, because the next may be a pixel whose value happens
  // to look like white space.
  if (pos >= b.size() || !is_space(b[pos])) return std::nullopt;
  ++pos;
  const uint64_t need = w * h * pnm.channels;
  if (b.size() - pos < need) return std::nullopt;
  pnm.width = static_cast<uint32_t>(w);
  pnm.height = static_cast<uint32_t>(h);
  // Borrowed from b, so the caller's buffer must outlive the returned Pnm.
  pnm.pixels = b.substr(pos, need);
  return pnm;
}

std::optional<std::string> ppm_to_png(std::string_view bytes) {
  auto pnm = read_pnm(bytes);
  if (!pnm) return std::nullopt;
  const size_t bpp = pnm->channels;
  const size_t stride = size_t{pnm->width} * bpp;

  // Scanlines with the Sub filter: each byte minus the byte one pixel to its left.
  std::string lines((stride + 1) * pnm->height, '\0');
  for (size_t y = 0; y < pnm->height; ++y) {
    const auto* src = reinterpret_cast<const uint8_t*>(pnm->pixels.data()) + y * stride;
    auto* dst = reinterpret_cast<uint8_t*>(lines.data()) + y * (stride + 1);
    dst[0] = 1;
    // The first pixel has no left neighbour, which Sub takes as zero, so it is stored as is.
    std::memcpy(dst + 1, src, bpp);
    // The subtraction wraps modulo 256: 10 - 250 is stored as 16.
    for (size_t i = bpp; i < stride; ++i) dst[1 + i] = static_cast<uint8_t>(src[i] - src[i - bpp]);
  }

  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(6));
  if (!compressor) return std::nullopt;
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), lines.size());

  std::string out;
  // Signature 8, IHDR 13 + 12 = 25, then 12 bytes of length, type and CRC for each of IDAT and
  // IEND.
  out.reserve(8 + 25 + 12 + bound + 12);
  out.append("\x89PNG\r\n\x1a\n", 8);
  put_chunk_header(out, 13, "IHDR");
  put_be32(out, pnm->width);
  put_be32(out, pnm->height);
  out += static_cast<char>(8);                        // bit depth
  out += static_cast<char>(pnm->channels == 3 ? 2 : 0);  // truecolour or grey
  out.append(3, '\0');                                // compression, filter method, no interlace
  put_chunk_crc(out, 12);

  const size_t idat_at = out.size();
  // Compresses straight into out: room for the worst case is made first, then cut to the packed
  // size. The length is known only afterwards, and the cut must come before the CRC, which would
  // otherwise cover the unused tail.
  out.resize(idat_at + 8 + bound);
  const size_t packed = libdeflate_zlib_compress(compressor.get(), lines.data(), lines.size(),
                                                 out.data() + idat_at + 8, bound);
  if (packed == 0) return std::nullopt;
  out.resize(idat_at + 8 + packed);
  set_be32(out.data() + idat_at, static_cast<uint32_t>(packed));
  std::memcpy(out.data() + idat_at + 4, "IDAT", 4);
  put_chunk_crc(out, idat_at + 4);

  const size_t iend_at = out.size();
  put_chunk_header(out, 0, "IEND");
  put_chunk_crc(out, iend_at + 4);
  return out;
}

}  // namespace tor::formats
