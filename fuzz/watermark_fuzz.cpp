// Watermarks from any record (as JSON) drawn into small 8-bit, 16-bit and
// float images and into a canvas rectangle: drawing must never crash, must
// keep the 8-bit alpha channel, and must leave everything outside the
// rectangle of draw_watermark_in untouched. A fixed logo file exercises the
// logo path with every placement and turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "codecs/encode.h"
#include "codecs/encode_png.h"
#include "engine/export/watermark.h"
#include "engine/export/watermark_draw.h"
#include "json/value.h"

using namespace osprane;
using engine::exporting::Watermark;

namespace {

// A 3 x 2 RGBA PNG with one transparent pixel, written once.
std::string logo_path() {
  static const std::string path = [] {
    raster::Image<raster::Rgba8> logo;
    logo.width = 3;
    logo.height = 2;
    logo.pixels = raster::PixelList<raster::Rgba8>({{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0},
                                                    {9, 9, 9, 255}, {200, 100, 50, 255}, {1, 2, 3, 1}});
    const std::string p = "/tmp/osprane-watermark-fuzz-logo-" + std::to_string(::getpid()) + ".png";
    if (auto bytes = codecs::encode::encode_png(codecs::EncodeImage::rgba8(logo), {})) {
      std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                               static_cast<std::streamsize>(bytes->size()));
    }
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 8 * 1024) return 0;
  const std::size_t w = data[0] % 48;
  const std::size_t h = data[1] % 48;
  const std::uint8_t flags = data[2];
  const float k = static_cast<float>(data[3]) / 64.0f;
  auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data + 4), size - 4));
  if (!parsed) return 0;
  Watermark mark;
  if (const auto* text = parsed->if_string()) {
    mark.text = *text;
  } else {
    auto read = engine::exporting::watermark_from_json(*parsed);
    if (!read) return 0;
    mark = std::move(*read);
  }
  // Logos come from one real file; other paths are the unreadable case.
  if (flags & 1) mark.image = logo_path();
  if (flags & 2) mark.output_space = pipeline::output::OutputSpace::Rec2020;

  raster::Image<raster::Rgba8> img;
  img.width = w;
  img.height = h;
  img.pixels = raster::PixelList<raster::Rgba8>(w * h, raster::Rgba8{10, 20, 30, 40});
  engine::exporting::blend_watermark(img, mark, k);
  for (const auto& p : img.pixels) {
    if (p[3] != 40) std::abort();
  }

  // A rectangle partly off a canvas: only its inside may change.
  raster::Image<raster::Rgba8> canvas;
  canvas.width = 40;
  canvas.height = 30;
  canvas.pixels = raster::PixelList<raster::Rgba8>(40 * 30, raster::Rgba8{1, 2, 3, 4});
  const std::int64_t x0 = static_cast<std::int64_t>(flags >> 2) - 20;
  const std::int64_t y0 = static_cast<std::int64_t>(data[3] % 50) - 10;
  engine::exporting::draw_watermark_in(canvas, mark, x0, y0, w, h);
  for (std::size_t y = 0; y < 30; ++y) {
    for (std::size_t x = 0; x < 40; ++x) {
      const bool inside = static_cast<std::int64_t>(x) >= x0 && static_cast<std::int64_t>(x) < x0 + static_cast<std::int64_t>(w) &&
                          static_cast<std::int64_t>(y) >= y0 && static_cast<std::int64_t>(y) < y0 + static_cast<std::int64_t>(h);
      const auto& p = canvas.pixels[y * 40 + x];
      if (!inside && (p[0] != 1 || p[1] != 2 || p[2] != 3)) std::abort();
      if (p[3] != 4) std::abort();
    }
  }

  pipeline::output::DeepImage u16;
  u16.width = w;
  u16.height = h;
  u16.samples = pipeline::output::DeepImage::U16(w * h * 3 - (flags & 4 ? std::min<std::size_t>(w * h * 3, 5) : 0), 500);
  engine::exporting::draw_watermark_deep(u16, mark);
  pipeline::output::DeepImage f32;
  f32.width = h;
  f32.height = w;
  f32.space = pipeline::output::OutputSpace::ProPhoto;
  f32.samples = pipeline::output::DeepImage::F32(w * h * 3, 0.25f);
  engine::exporting::draw_watermark_deep(f32, mark);
  return 0;
}
