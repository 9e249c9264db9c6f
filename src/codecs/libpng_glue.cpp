#include "codecs/internal/libpng_glue.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace osprane::codecs::png_codec::glue {

namespace {

void on_error(png_structp png, png_const_charp text) {
  auto* s = static_cast<Session*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", text ? text : "PNG decoder error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t len) {
  auto* s = static_cast<Session*>(png_get_io_ptr(png));
  if (len > s->size - s->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, s->data + s->pos, len);
  s->pos += len;
}

// cICP is not known to this libpng; it is kept as an unknown chunk.
png_byte KEEP_CICP[] = {'c', 'I', 'C', 'P', '\0'};

}  // namespace

bool begin(Session* s, const std::uint8_t* data, std::size_t size, std::size_t chunk_limit, Info* info) {
  s->data = data;
  s->size = size;
  s->pos = 0;
  s->message[0] = '\0';
  s->info = nullptr;
  s->end_info = nullptr;
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, on_error, on_warning);
  if (!s->png) {
    std::snprintf(s->message, sizeof s->message, "cannot create the PNG reader");
    return false;
  }
  if (setjmp(png_jmpbuf(s->png))) return false;
  s->info = png_create_info_struct(s->png);
  s->end_info = png_create_info_struct(s->png);
  if (!s->info || !s->end_info) png_error(s->png, "cannot create the PNG info");
  png_set_read_fn(s->png, s, on_read);
  png_set_chunk_malloc_max(s->png, chunk_limit);
  png_set_user_limits(s->png, 0x7fffffffu, 0x7fffffffu);
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_ALWAYS, KEEP_CICP, 1);
  // CRC errors in ancillary chunks are not worth losing the picture for.
  png_set_crc_action(s->png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_read_info(s->png, s->info);
  info->width = png_get_image_width(s->png, s->info);
  info->height = png_get_image_height(s->png, s->info);
  info->bit_depth = png_get_bit_depth(s->png, s->info);
  return true;
}

bool prepare(Session* s, Info* info) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_expand(s->png);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (info->bit_depth == 16) png_set_swap(s->png);
#endif
  if (png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE) png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  info->out_bit_depth = png_get_bit_depth(s->png, s->info);
  info->out_color_type = png_get_color_type(s->png, s->info);
  info->out_channels = png_get_channels(s->png, s->info);
  info->rowbytes = png_get_rowbytes(s->png, s->info);
  return true;
}

bool read_image(Session* s, std::uint8_t* out, std::size_t rowbytes, std::uint32_t height) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  const int passes = png_set_interlace_handling(s->png);
  for (int pass = 0; pass < passes; ++pass)
    for (std::uint32_t y = 0; y < height; ++y) png_read_row(s->png, out + static_cast<std::size_t>(y) * rowbytes, nullptr);
  return true;
}

void read_end(Session* s) {
  if (setjmp(png_jmpbuf(s->png))) return;
  png_read_end(s->png, s->end_info);
}

void destroy(Session* s) {
  if (s->png) png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, s->end_info ? &s->end_info : nullptr);
  s->png = nullptr;
}

}  // namespace osprane::codecs::png_codec::glue
