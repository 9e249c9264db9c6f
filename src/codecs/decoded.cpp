#include "codecs/decoded.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The encoding-table indices of n linear values: color::enc_index, four at a
// time where the processor allows (the same clamps, root and rounding).
void enc_indices(const float* in, std::size_t n, std::uint16_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(16383.0f), half = _mm_set1_ps(0.5f);
  const __m128i top = _mm_set1_epi32(static_cast<int>(color::ENC_LUT_SIZE) - 1);
  for (; i + 4 <= n; i += 4) {
    // max(v, 0) gives 0 for NaN, as the scalar comparison does.
    const __m128 t = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i), zero), one);
    const __m128i k = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_sqrt_ps(t), scale), half));
    const __m128i below = _mm_cmplt_epi32(k, top);
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_or_si128(_mm_and_si128(below, k), _mm_andnot_si128(below, top)));
    for (int j = 0; j < 4; ++j) out[i + static_cast<std::size_t>(j)] = static_cast<std::uint16_t>(lanes[j]);
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint16_t>(color::enc_index(in[i]));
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
  const std::size_t n = std::min(image.pixels.size(), image.pixel_count());
  // Every pixel of the first n is written below; the rest stay zero.
  raster::Image<raster::Rgba8> out{n == image.pixel_count() ? raster::PixelList<raster::Rgba8>::uninitialized(n)
                                                              : raster::PixelList<raster::Rgba8>(image.pixel_count()),
                                   image.width, image.height};
  const float* alpha = alpha_matches(decoded) ? decoded.alpha->pixels.data() : nullptr;
  raster::par_rows(std::span<raster::Rgba8>(out.pixels.data(), n), image.width,
                   [&](std::size_t y, std::span<raster::Rgba8> row) {
                     const raster::Rgb* in = image.pixels.data() + y * image.width;
                     const float* a_row = alpha ? alpha + y * image.width : nullptr;
                     thread_local std::vector<raster::Rgb> converted;
                     thread_local std::vector<std::uint16_t> codes;
                     if (!identity) {
                       converted.resize(row.size());
                       for (std::size_t x = 0; x < row.size(); ++x) converted[x] = apply(mf, in[x]);
                       in = converted.data();
                     }
                     codes.resize(3 * row.size());
                     enc_indices(in->data(), 3 * row.size(), codes.data());
                     for (std::size_t x = 0; x < row.size(); ++x) {
                       row[x][0] = enc[codes[3 * x]];
                       row[x][1] = enc[codes[3 * x + 1]];
                       row[x][2] = enc[codes[3 * x + 2]];
                       row[x][3] = a_row ? static_cast<std::uint8_t>(clamp01(a_row[x]) * 255.0f + 0.5f) : 255;
                     }
                   });
  return out;
}

raster::Image<raster::Rgb> Decoded::to_working() const { return codecs::to_working(*this); }
raster::Image<raster::Rgba8> Decoded::to_srgb8() const { return codecs::to_srgb8(*this); }

}  // namespace osprane::codecs
