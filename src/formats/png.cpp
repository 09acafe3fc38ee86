#include "formats/png.hpp"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tor::formats {

namespace {

// libpng reports errors by longjmp. Every function below that calls setjmp keeps only trivially
// destructible locals, so jumping out of libpng never skips a C++ destructor.
struct PngCtx {
  char message[256] = "";
  std::string_view input;
  size_t pos = 0;
};

void on_error(png_structp png, png_const_charp msg) {
  auto* ctx = static_cast<PngCtx*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", msg ? msg : "PNG error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, size_t len) {
  auto* ctx = static_cast<PngCtx*>(png_get_io_ptr(png));
  if (ctx->input.size() - ctx->pos < len) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, ctx->input.data() + ctx->pos, len);
  ctx->pos += len;
}

// zlib-format level for encoding: close to libpng's size at a fraction of its time.
constexpr int kPngLevel = 5;

void put_be32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 4);
}

void put_chunk(std::string& out, const char* type, std::string_view data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  const size_t from = out.size();
  out.append(type, 4);
  out.append(data);
  put_be32(out, libdeflate_crc32(0, out.data() + from, out.size() - from));
}

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row with the filter byte in front: of None, Sub, Up and Paeth, the one whose bytes, read as
// signed, add up to the least (the usual guess at what compresses best). `prev` is null on the
// first row.
void filter_row(const uint8_t* row, const uint8_t* prev, size_t n, uint8_t* out) {
  constexpr size_t bpp = 4;
  auto cost = [](const uint8_t* f, size_t len) {
    uint64_t sum = 0;
    for (size_t i = 0; i < len; ++i) sum += f[i] < 128 ? f[i] : 256 - f[i];
    return sum;
  };
  thread_local std::vector<uint8_t> trial;
  trial.resize(n);
  uint64_t best = cost(row, n);
  out[0] = 0;
  std::memcpy(out + 1, row, n);
  auto consider = [&](uint8_t type) {
    const uint64_t c = cost(trial.data(), n);
    if (c < best) {
      best = c;
      out[0] = type;
      std::memcpy(out + 1, trial.data(), n);
    }
  };
  for (size_t i = 0; i < n; ++i) trial[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
  consider(1);
  if (!prev) return;
  for (size_t i = 0; i < n; ++i) trial[i] = static_cast<uint8_t>(row[i] - prev[i]);
  consider(2);
  for (size_t i = 0; i < n; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? prev[i - bpp] : 0;
    trial[i] = static_cast<uint8_t>(row[i] - paeth(a, prev[i], c));
  }
  consider(4);
}

struct ReadHeader {
  png_uint_32 width, height;
  int color_type;
  size_t rowbytes;
};

bool read_header(png_structp png, png_infop info, ReadHeader* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  h->width = png_get_image_width(png, info);
  h->height = png_get_image_height(png, info);
  h->color_type = png_get_color_type(png, info);
  h->rowbytes = png_get_rowbytes(png, info);
  return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

}  // namespace

Result<Picture> decode_png(std::string_view bytes) {
  PngCtx ctx;
  ctx.input = bytes;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
  if (!png) return err("out of memory for the PNG decoder");
  png_infop info = png_create_info_struct(png);
  struct Cleanup {
    png_structp* png;
    png_infop* info;
    ~Cleanup() { png_destroy_read_struct(png, info, nullptr); }
  } cleanup{&png, &info};
  if (!info) return err("out of memory for the PNG decoder");

  png_set_read_fn(png, &ctx, read_from_memory);
  png_set_chunk_malloc_max(png, kPngDecoderLimit);
  // The size limit below is ours, with its own message; let the decoder pass any valid size.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);

  ReadHeader h{};
  if (!read_header(png, info, &h)) return err(ctx.message);
  // Refuse odd sizes before allocating: a header may declare 2^31 x 2^31 pixels.
  if (h.width < 1 || h.width > kMaxPictureSide || h.height < 1 || h.height > kMaxPictureSide)
    return err(std::to_string(h.width) + "x" + std::to_string(h.height) + ": not an icon size");
  if (h.color_type == PNG_COLOR_TYPE_PALETTE) return err("palette image left unexpanded");
  size_t channels;
  switch (h.color_type) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGBA: channels = 4; break;
    default: return err("unsupported PNG colour type");
  }
  if (h.rowbytes != size_t{h.width} * channels) return err("unexpected PNG row size");
  if (h.rowbytes > SIZE_MAX / h.height) return err("image too large");

  std::vector<uint8_t> raw(h.rowbytes * h.height);
  std::vector<png_bytep> rows(h.height);
  for (size_t y = 0; y < h.height; ++y) rows[y] = raw.data() + y * h.rowbytes;
  if (!read_rows(png, rows.data())) return err(ctx.message);

  Picture pic;
  pic.width = h.width;
  pic.height = h.height;
  if (channels == 4) {
    pic.rgba = std::move(raw);
    return pic;
  }
  const size_t pixels = size_t{h.width} * h.height;
  pic.rgba.resize(pixels * 4);
  uint8_t* o = pic.rgba.data();
  const uint8_t* s = raw.data();
  if (channels == 1) {
    for (size_t i = 0; i < pixels; ++i, o += 4) o[0] = o[1] = o[2] = s[i], o[3] = 255;
  } else if (channels == 2) {
    for (size_t i = 0; i < pixels; ++i, o += 4) o[0] = o[1] = o[2] = s[2 * i], o[3] = s[2 * i + 1];
  } else {
    for (size_t i = 0; i < pixels; ++i, o += 4)
      o[0] = s[3 * i], o[1] = s[3 * i + 1], o[2] = s[3 * i + 2], o[3] = 255;
  }
  return pic;
}

Result<std::string> encode_png(const Picture& pic) {
  if (pic.width == 0 || pic.height == 0 || pic.width > 0x7FFFFFFF || pic.height > 0x7FFFFFFF)
    return err(std::to_string(pic.width) + "x" + std::to_string(pic.height) +
               ": not a size a PNG can hold");
  if (pic.rgba.size() / 4 / pic.width != pic.height || pic.rgba.size() % (size_t{4} * pic.width))
    return err("picture data does not match its size");

  // libpng's defaults try every filter on every row and compress with zlib's slower settings
  // (over half a second for a 1024x1024 icon). Here each row takes the cheapest of four filters
  // and the whole image goes through libdeflate in one call: the same pixels, a similar size, a
  // fraction of the time.
  const size_t stride = size_t{pic.width} * 4;
  if (stride + 1 > SIZE_MAX / pic.height) return err("image too large");
  std::unique_ptr<uint8_t[]> filtered(new uint8_t[(stride + 1) * pic.height]);
  for (size_t y = 0; y < pic.height; ++y)
    filter_row(pic.rgba.data() + y * stride, y ? pic.rgba.data() + (y - 1) * stride : nullptr,
               stride, filtered.get() + y * (stride + 1));
  const size_t raw_size = (stride + 1) * pic.height;

  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(kPngLevel), libdeflate_free_compressor);
  if (!compressor) return err("out of memory for the PNG encoder");
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), raw_size);
  if (bound > 0x7FFFFFFF) return err("image too large");

  std::string out;
  out.reserve(bound + 64);
  out.append("\x89PNG\r\n\x1A\n", 8);
  std::string ihdr;
  put_be32(ihdr, pic.width);
  put_be32(ihdr, pic.height);
  ihdr += static_cast<char>(8);  // bits per channel
  ihdr += static_cast<char>(6);  // RGBA
  ihdr.append(3, '\0');          // deflate, adaptive filters, no interlace
  put_chunk(out, "IHDR", ihdr);
  // The IDAT chunk is written in place: length, type, data, then its CRC.
  const size_t idat_at = out.size();
  out.resize(idat_at + 8 + bound);
  std::memcpy(out.data() + idat_at + 4, "IDAT", 4);
  const size_t packed = libdeflate_zlib_compress(compressor.get(), filtered.get(), raw_size,
                                                 out.data() + idat_at + 8, bound);
  if (packed == 0) return err("PNG compression failed");
  out.resize(idat_at + 8 + packed);
  std::string len;
  put_be32(len, static_cast<uint32_t>(packed));
  std::memcpy(out.data() + idat_at, len.data(), 4);
  put_be32(out, libdeflate_crc32(0, out.data() + idat_at + 4, packed + 4));
  put_chunk(out, "IEND", "");
  return out;
}

Rgbaf sample(const Picture& pic, float x, float y) {
  if (pic.width == 0 || pic.height == 0 || pic.rgba.size() < size_t{pic.width} * pic.height * 4)
    return {};
  return sample_at(pic, sample_tap(x, pic.width), sample_tap(y, pic.height));
}

}  // namespace tor::formats
