#include "codecs/internal/libjpeg_glue.h"

#include <cstdio>
#include <cstring>

namespace osprane::codecs::jpeg::glue {

namespace {

void on_error(j_common_ptr cinfo) {
  auto* s = reinterpret_cast<Session*>(cinfo->client_data);
  (*cinfo->err->format_message)(cinfo, s->message);
  std::longjmp(s->jump, 1);
}

void on_message(j_common_ptr) {}

// Progressive files can hold any number of scans; each costs a full pass
// over the coefficients, so a hostile file is stopped after a fixed count.
void on_progress(j_common_ptr cinfo) {
  auto* s = reinterpret_cast<Session*>(cinfo->client_data);
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (s->max_scans > 0 && d->input_scan_number > s->max_scans) {
    std::snprintf(s->message, sizeof s->message, "more than %d scans", s->max_scans);
    std::longjmp(s->jump, 1);
  }
}

void create(Session* s, const std::uint8_t* data, std::size_t size) {
  s->cinfo.err = jpeg_std_error(&s->err);
  s->err.error_exit = on_error;
  s->err.output_message = on_message;
  s->message[0] = '\0';
  jpeg_create_decompress(&s->cinfo);
  s->cinfo.client_data = s;
  s->created = true;
  s->progress.progress_monitor = on_progress;
  s->cinfo.progress = &s->progress;
  jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
}

}  // namespace

bool read_header_only(Session* s, const std::uint8_t* data, std::size_t size) {
  s->created = false;
  s->max_scans = 0;
  if (setjmp(s->jump)) return false;
  create(s, data, size);
  jpeg_read_header(&s->cinfo, TRUE);
  return true;
}

bool begin(Session* s, const std::uint8_t* data, std::size_t size, const Request* request) {
  s->created = false;
  s->max_scans = request->max_scans;
  if (setjmp(s->jump)) return false;
  create(s, data, size);
  jpeg_read_header(&s->cinfo, TRUE);
  switch (request->output) {
    case Output::Gray: s->cinfo.out_color_space = JCS_GRAYSCALE; break;
    case Output::Rgb: s->cinfo.out_color_space = JCS_RGB; break;
    case Output::Cmyk: s->cinfo.out_color_space = JCS_CMYK; break;
  }
  s->cinfo.scale_num = static_cast<unsigned>(request->scale_eighths);
  s->cinfo.scale_denom = 8;
  jpeg_start_decompress(&s->cinfo);
  return true;
}

bool read_all(Session* s, std::uint8_t* out, std::size_t stride) {
  if (setjmp(s->jump)) return false;
  JSAMPROW rows[16];
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    const JDIMENSION y = s->cinfo.output_scanline;
    JDIMENSION n = s->cinfo.output_height - y;
    if (n > 16) n = 16;
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = out + (static_cast<std::size_t>(y) + i) * stride;
    if (jpeg_read_scanlines(&s->cinfo, rows, n) == 0) break;
  }
  // Data that runs out mid-scan is filled in by libjpeg itself (grey); rows
  // it never delivers are set here, so no sample reaches the output unset.
  const std::size_t delivered = s->cinfo.output_scanline;
  if (delivered < s->cinfo.output_height)
    std::memset(out + delivered * stride, 0, (s->cinfo.output_height - delivered) * stride);
  jpeg_finish_decompress(&s->cinfo);
  return true;
}

bool needs_no_upsampling(const Session* s) {
  const jpeg_decompress_struct& c = s->cinfo;
  if (c.CCIR601_sampling || c.progressive_mode || c.buffered_image || c.quantize_colors) return false;
  for (int i = 0; i < c.num_components; ++i) {
    const jpeg_component_info& comp = c.comp_info[i];
    if (comp.h_samp_factor * comp.DCT_scaled_size != c.max_h_samp_factor * c.min_DCT_scaled_size ||
        comp.v_samp_factor * comp.DCT_scaled_size != c.max_v_samp_factor * c.min_DCT_scaled_size)
      return false;
  }
  return true;
}

void destroy(Session* s) {
  if (s->created) jpeg_destroy_decompress(&s->cinfo);
  s->created = false;
}

}  // namespace osprane::codecs::jpeg::glue
