// The processor render driven by arbitrary develop settings (a stored or
// imported document) and request fields: every render must finish, with
// the size its plan gives and an opaque 8-bit picture. The first eight
// bytes choose the request, the rest is the settings' JSON text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "develop/settings_json.h"
#include "pipeline/render.h"

using namespace osprane;

namespace {

// A small picture with edges, colour and darks, built once.
const std::shared_ptr<const raster::Image<raster::Rgb>>& source() {
  static const auto image = std::make_shared<const raster::Image<raster::Rgb>>(
      raster::from_fn(24, 16, [](std::size_t x, std::size_t y) {
        const float edge = ((x / 4 + y / 4) % 2 == 0) ? 1.0f : 0.3f;
        return raster::Rgb{0.02f * static_cast<float>(x) * edge, 0.04f * static_cast<float>(y) * edge,
                           0.3f * edge};
      }));
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  auto settings = develop::settings::DevelopSettings::read_json_text(
      std::string_view(reinterpret_cast<const char*>(data + 8), size - 8));
  if (!settings) return 0;
  pipeline::RenderRequest r;
  r.kind = static_cast<pipeline::RenderKind>(data[0] & 3);
  r.exact = (data[0] & 4) != 0;
  r.apply_crop = (data[0] & 8) == 0;
  r.space = static_cast<pipeline::OutputSpace>((data[0] >> 4) % 5);
  switch (data[1] % 6) {
    case 1: r.overlay = pipeline::Overlay{pipeline::Overlay::PointColor{data[2]}}; break;
    case 2: r.overlay = pipeline::Overlay{pipeline::Overlay::Spots{data[2]}}; break;
    case 3:
      r.overlay = pipeline::Overlay{pipeline::Overlay::Mask{
          {data[2], data[3], 0}, data[4], static_cast<pipeline::MaskView>(data[5] % 5), data[3]}};
      break;
    case 4:
      r.overlay = pipeline::Overlay{
          pipeline::Overlay::AllMasks{{data[2], 0, 0}, data[4], static_cast<pipeline::MaskView>(data[5] % 5)}};
      break;
    case 5: r.overlay = pipeline::Overlay{pipeline::Overlay::HdrRange{}}; break;
    default: break;
  }
  if (data[1] & 0x80) r.window = pipeline::PixelWindow{data[2] % 40u, data[3] % 40u, data[4] % 40u, data[5] % 40u};
  r.width = 1 + data[6] % 48u;
  r.height = 1 + data[7] % 48u;
  pipeline::StageCache cache(2);
  const auto out = pipeline::render_cached(source(), {}, *settings, r, cache);
  if (out.image.width == 0 || out.image.height == 0) __builtin_trap();
  if (out.image.pixels.size() != out.image.width * out.image.height) __builtin_trap();
  for (const auto& px : out.image.pixels)
    if (px[3] != 255) __builtin_trap();
  return 0;
}
