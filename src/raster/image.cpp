#include "raster/image.h"

#include <algorithm>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "color/spaces.h"
#include "color/transfer.h"

namespace osprane::raster {

std::optional<Image<Rgba8>> from_bytes(std::size_t width, std::size_t height, std::span<const std::uint8_t> bytes) {
  const auto pixels = base::checked_mul(width, height);
  if (!pixels) return std::nullopt;
  const auto count = base::checked_mul(*pixels, std::size_t{4});
  if (!count || *count != bytes.size()) return std::nullopt;
  Image<Rgba8> image{PixelList<Rgba8>::uninitialized(*pixels), width, height};
  if (*count != 0) pixel_memory::copy(image.pixels.data(), bytes.data(), *count);
  return image;
}

std::vector<std::uint8_t> as_bytes(const Image<Rgba8>& image) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(image.pixels.data());
  return std::vector<std::uint8_t>(first, first + image.pixels.size() * sizeof(Rgba8));
}

Image<Rgb> to_linear(const Image<Rgba8>& image) {
  const color::DecLut& dec = color::dec_lut();
  return map(image, [&dec](const Rgba8& p) { return Rgb{dec[p[0]], dec[p[1]], dec[p[2]]}; });
}

namespace {

// The encoding table's reading rule for four values at once. maxps returns
// its second operand for a NaN, so a NaN becomes 0 here, which reads the same
// entry 0 that the rule gives it; every other value follows the rule step
// for step (clamp, square root, scale, add one half, truncate).
#if defined(__SSE2__)
inline void encode4(const color::EncLut& enc, const float* in, std::uint8_t* out) {
  const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in), _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m128 t = _mm_add_ps(_mm_mul_ps(_mm_sqrt_ps(v), _mm_set1_ps(16383.0f)), _mm_set1_ps(0.5f));
  alignas(16) std::int32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_cvttps_epi32(t));
  for (int k = 0; k < 4; ++k) out[k] = enc[static_cast<std::size_t>(std::min(index[k], 16383))];
}
#endif

}  // namespace

Image<Rgba8> to_srgb8(const Image<Rgb>& image) {
  const color::EncLut& enc = color::enc_lut();
  const std::size_t n = detail::checked_pixel_count(image, "to_srgb8");
  Image<Rgba8> out{PixelList<Rgba8>::uninitialized(n), image.width, image.height};
  const Rgb* source = image.pixels.data();
  const std::size_t w = image.width;
  par_rows(out.pixels, w, [&](std::size_t y, std::span<Rgba8> row) {
    const Rgb* in = source + y * w;
    std::size_t x = 0;
#if defined(__SSE2__)
    // Four pixels are twelve floats, encoded four at a time and then spread
    // over the four output pixels with their alpha.
    auto* bytes = reinterpret_cast<std::uint8_t*>(row.data());
    for (; x + 4 <= row.size(); x += 4) {
      const float* f = in[x].data();
      std::uint8_t* b = bytes + 4 * x;
      alignas(16) std::uint8_t codes[12];
      encode4(enc, f, codes);
      encode4(enc, f + 4, codes + 4);
      encode4(enc, f + 8, codes + 8);
      for (int p = 0; p < 4; ++p) {
        b[4 * p] = codes[3 * p];
        b[4 * p + 1] = codes[3 * p + 1];
        b[4 * p + 2] = codes[3 * p + 2];
        b[4 * p + 3] = 255;
      }
    }
#endif
    for (; x < row.size(); ++x) {
      const Rgb& p = in[x];
      row[x] = Rgba8{color::encode_srgb8(enc, p[0]), color::encode_srgb8(enc, p[1]), color::encode_srgb8(enc, p[2]), 255};
    }
  });
  return out;
}

Image<float> luminance(const Image<Rgb>& image) {
  return map(image, [](const Rgb& p) { return color::luminance_2020(p[0], p[1], p[2]); });
}

}  // namespace osprane::raster
