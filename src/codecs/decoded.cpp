#include "codecs/decoded.h"

#include <algorithm>

#include "color/transfer.h"

namespace osprane::codecs {
namespace {

// NaN reads as 0.
float clamp01(float v) {
  v = v > 0.0f ? v : 0.0f;
  return v < 1.0f ? v : 1.0f;
}

raster::Rgb apply(const std::array<std::array<float, 3>, 3>& m, const raster::Rgb& p) {
  return {m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2], m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2],
          m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2]};
}

bool alpha_matches(const Decoded& decoded) {
  return decoded.alpha && decoded.alpha->width == decoded.image.width &&
         decoded.alpha->height == decoded.image.height;
}

}  // namespace

raster::Image<raster::Rgb> to_working(const Decoded& decoded) {
  raster::Image<raster::Rgb> out;
  if (decoded.space.named == NamedSpace::Rec2020) {
    out = decoded.image;
  } else {
    const auto m = decoded.space.to_space(color::REC2020).to_f32();
    out = raster::map(decoded.image, [&](const raster::Rgb& p) { return apply(m, p); });
  }
  if (alpha_matches(decoded)) {
    const std::size_t n = std::min(decoded.alpha->pixels.size(), out.pixels.size());
    const float* alpha = decoded.alpha->pixels.data();
    raster::par_rows(std::span<raster::Rgb>(out.pixels.data(), n), out.width,
                     [&](std::size_t y, std::span<raster::Rgb> row) {
                       const float* a_row = alpha + y * out.width;
                       for (std::size_t x = 0; x < row.size(); ++x) {
                         const float a = clamp01(a_row[x]);
                         for (float& c : row[x]) c = c * a + (1.0f - a);
                       }
                     });
  }
  return out;
}

raster::Image<raster::Rgba8> to_srgb8(const Decoded& decoded) {
  const color::Mat3 m = decoded.space.to_space(color::SRGB);
  const bool identity = m == color::Mat3::identity();
  const auto mf = m.to_f32();
  const color::EncLut& enc = color::enc_lut();
  const raster::Image<raster::Rgb>& image = decoded.image;
  raster::Image<raster::Rgba8> out{raster::PixelList<raster::Rgba8>(image.pixel_count()), image.width, image.height};
  const float* alpha = alpha_matches(decoded) ? decoded.alpha->pixels.data() : nullptr;
  const std::size_t n = std::min(image.pixels.size(), out.pixels.size());
  raster::par_rows(std::span<raster::Rgba8>(out.pixels.data(), n), image.width,
                   [&](std::size_t y, std::span<raster::Rgba8> row) {
                     const raster::Rgb* in = image.pixels.data() + y * image.width;
                     const float* a_row = alpha ? alpha + y * image.width : nullptr;
                     for (std::size_t x = 0; x < row.size(); ++x) {
                       const raster::Rgb rgb = identity ? in[x] : apply(mf, in[x]);
                       row[x][0] = color::encode_srgb8(enc, rgb[0]);
                       row[x][1] = color::encode_srgb8(enc, rgb[1]);
                       row[x][2] = color::encode_srgb8(enc, rgb[2]);
                       row[x][3] = a_row ? static_cast<std::uint8_t>(clamp01(a_row[x]) * 255.0f + 0.5f) : 255;
                     }
                   });
  return out;
}

raster::Image<raster::Rgb> Decoded::to_working() const { return codecs::to_working(*this); }
raster::Image<raster::Rgba8> Decoded::to_srgb8() const { return codecs::to_srgb8(*this); }

}  // namespace osprane::codecs
