// The libjpeg-turbo calls behind the JPEG decoder. libjpeg reports errors
// by longjmp: every setjmp lives in a C-style function of libjpeg_glue.cpp
// whose frame, and every frame between it and libjpeg, holds no object
// with a destructor.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace osprane::codecs::jpeg::glue {

enum class Output : std::uint8_t { Gray, Rgb, Cmyk };

// The decompressor with its error manager. A plain struct; the caller keeps
// it alive from begin to destroy.
struct Session {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  bool created;
  int max_scans;
  char message[JMSG_LENGTH_MAX];
};

struct Request {
  Output output;
  int max_scans;
  // Scale M / 8 with M from 1 to 8; 8 is full size.
  int scale_eighths;
};

// Creates the decompressor over the bytes, reads the header, applies the
// request and starts decompression. False with `message` set on failure.
bool begin(Session* s, const std::uint8_t* data, std::size_t size, const Request* request);
// The header fields after a successful begin.
inline std::uint32_t output_width(const Session* s) { return s->cinfo.output_width; }
inline std::uint32_t output_height(const Session* s) { return s->cinfo.output_height; }
inline int output_components(const Session* s) { return s->cinfo.output_components; }
inline bool adobe_marker(const Session* s) { return s->cinfo.saw_Adobe_marker != 0; }
// After a successful begin: every component comes out of its inverse DCT at
// the output size, so no output row depends on the rows beside it.
bool needs_no_upsampling(const Session* s);
// Reads every scanline into rows of `stride` bytes; rows the decoder does
// not deliver are set to 0. False with `message` set on failure.
bool read_all(Session* s, std::uint8_t* out, std::size_t stride);
// Reads just the header (for choosing a scale). False with `message` set.
bool read_header_only(Session* s, const std::uint8_t* data, std::size_t size);
void destroy(Session* s);

}  // namespace osprane::codecs::jpeg::glue
