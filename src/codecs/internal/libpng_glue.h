// The libpng calls behind the PNG decoder. libpng reports errors by
// longjmp: every setjmp lives in a C-style function of libpng_glue.cpp whose
// frame holds no object with a destructor.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>

namespace osprane::codecs::png_codec::glue {

struct Session {
  png_structp png;
  png_infop info;
  png_infop end_info;
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  char message[256];
};

// Output format after the expansion transforms.
struct Info {
  std::uint32_t width;
  std::uint32_t height;
  int bit_depth;        // as stored in IHDR
  int out_bit_depth;    // 8 or 16 after expansion
  int out_color_type;   // PNG_COLOR_TYPE_* after expansion
  int out_channels;
  std::size_t rowbytes;
};

// Creates the reader over the bytes (chunk allocations limited to
// `chunk_limit` bytes) and reads up to the image data; fills width, height
// and bit_depth. False with `message` set on failure.
bool begin(Session* s, const std::uint8_t* data, std::size_t size, std::size_t chunk_limit, Info* info);
// Sets the expansion transforms and fills the output fields of `info`;
// libpng allocates its row buffers here, so the size is checked before.
bool prepare(Session* s, Info* info);
// Reads the first frame into rows of info.rowbytes. False on failure.
bool read_image(Session* s, std::uint8_t* out, std::size_t rowbytes, std::uint32_t height);
// Reads the chunks after the image data; failures are ignored.
void read_end(Session* s);
void destroy(Session* s);

}  // namespace osprane::codecs::png_codec::glue
