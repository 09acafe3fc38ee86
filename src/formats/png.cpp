#include "formats/png.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace tor::formats {

namespace {

// libpng reports errors by longjmp. Every function below that calls setjmp keeps only trivially
// destructible locals, so jumping out of libpng never skips a C++ destructor.
struct PngCtx {
  char message[256] = "";
  std::string_view input;
  size_t pos = 0;
  std::string* output = nullptr;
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

void write_to_string(png_structp png, png_bytep data, size_t len) {
  auto* ctx = static_cast<PngCtx*>(png_get_io_ptr(png));
  ctx->output->append(reinterpret_cast<const char*>(data), len);
}

void flush_nothing(png_structp) {}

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

bool write_all(png_structp png, png_infop info, png_uint_32 w, png_uint_32 h, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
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

  std::string out;
  PngCtx ctx;
  ctx.output = &out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
  if (!png) return err("out of memory for the PNG encoder");
  png_infop info = png_create_info_struct(png);
  struct Cleanup {
    png_structp* png;
    png_infop* info;
    ~Cleanup() { png_destroy_write_struct(png, info); }
  } cleanup{&png, &info};
  if (!info) return err("out of memory for the PNG encoder");
  png_set_write_fn(png, &ctx, write_to_string, flush_nothing);

  std::vector<png_bytep> rows(pic.height);
  const size_t stride = size_t{pic.width} * 4;
  for (size_t y = 0; y < pic.height; ++y)
    rows[y] = const_cast<png_bytep>(pic.rgba.data() + y * stride);
  out.reserve(stride * pic.height / 2 + 1024);
  if (!write_all(png, info, pic.width, pic.height, rows.data())) return err(ctx.message);
  return out;
}

Rgbaf sample(const Picture& pic, float x, float y) {
  if (pic.width == 0 || pic.height == 0 || pic.rgba.size() < size_t{pic.width} * pic.height * 4)
    return {};
  return sample_at(pic, sample_tap(x, pic.width), sample_tap(y, pic.height));
}

}  // namespace tor::formats
