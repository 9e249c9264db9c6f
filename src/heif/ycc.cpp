#include "heif/ycc.h"

#include <algorithm>
#include <atomic>

#include "base/parallel.h"

namespace osprane::heif::ycc {
namespace {

struct Constants {
  float luma_offset, luma_scale, chroma_centre, chroma_scale;
  float cr_to_r, cb_to_g, cr_to_g, cb_to_b;
};

Constants constants(unsigned depth, std::uint16_t matrix, bool full_range) {
  Constants k{};
  const float step = static_cast<float>(1u << (depth - 8));
  const float max = static_cast<float>((1u << depth) - 1u);
  k.luma_offset = full_range ? 0.0f : 16.0f * step;
  k.luma_scale = full_range ? 1.0f / max : 1.0f / (219.0f * step);
  k.chroma_centre = static_cast<float>(1u << (depth - 1));
  k.chroma_scale = full_range ? 1.0f / max : 1.0f / (224.0f * step);
  float kr = 0.299f, kb = 0.114f;
  switch (matrix) {
    case 1: kr = 0.2126f, kb = 0.0722f; break;
    case 4: kr = 0.30f, kb = 0.11f; break;
    case 7: kr = 0.212f, kb = 0.087f; break;
    case 9:
    case 10: kr = 0.2627f, kb = 0.0593f; break;
    default: break;
  }
  const float kg = 1.0f - kr - kb;
  k.cr_to_r = 2.0f * (1.0f - kr);
  k.cb_to_g = 2.0f * kb * (1.0f - kb) / kg;
  k.cr_to_g = 2.0f * kr * (1.0f - kr) / kg;
  k.cb_to_b = 2.0f * (1.0f - kb);
  return k;
}

std::uint16_t to_u16(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  const float scaled = std::clamp(v * 65535.0f + 0.5f, 0.0f, 65535.0f);
  return static_cast<std::uint16_t>(scaled);
}

}  // namespace

std::optional<std::span<const std::uint16_t>> chroma_at(const PlaneSource& source, unsigned plane, std::uint32_t y,
                                                        std::span<std::uint16_t> out, bool odd_crop,
                                                        std::span<std::uint16_t> scratch_a,
                                                        std::span<std::uint16_t> scratch_b) {
  const std::uint8_t format = source.chroma_format();
  const unsigned sx = shift_x(format), sy = shift_y(format);
  const std::uint32_t cy = y >> sy;
  if (scratch_a.empty() || !source.chroma_row(plane, cy, scratch_a)) return std::nullopt;
  const std::size_t width = out.size();
  if (!odd_crop || sx == 0) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t c = x >> sx;
      if (c >= scratch_a.size()) return std::nullopt;
      out[x] = scratch_a[c];
    }
    return out;
  }
  const std::uint32_t chroma_height = source.chroma_height();
  if (chroma_height == 0) return std::nullopt;
  std::uint32_t ny = cy;
  if (format == 1) ny = (y & 1) == 0 ? (cy == 0 ? 0 : cy - 1) : std::min(cy + 1, chroma_height - 1);
  if (scratch_b.size() != scratch_a.size() || !source.chroma_row(plane, ny, scratch_b)) return std::nullopt;
  const std::size_t chroma_width = scratch_a.size();
  for (std::size_t x = 0; x < width; ++x) {
    const std::size_t a = x >> 1;
    const std::size_t b = (x & 1) == 0 ? (a == 0 ? 0 : a - 1) : std::min(a + 1, chroma_width - 1);
    if (a >= chroma_width || b >= chroma_width) return std::nullopt;
    if (format == 2) {
      out[x] = static_cast<std::uint16_t>((3u * scratch_a[a] + scratch_a[b] + 2u) >> 2);
    } else {
      out[x] = static_cast<std::uint16_t>(
          (9u * scratch_a[a] + 3u * scratch_a[b] + 3u * scratch_b[a] + scratch_b[b] + 8u) >> 4);
    }
  }
  return out;
}

std::optional<base::SampleVector<std::uint16_t>> to_rgb16(const PlaneSource& source, std::uint16_t matrix, bool full_range,
                                                   bool alpha, bool odd_crop) {
  const std::uint32_t width = source.width(), height = source.height();
  const unsigned depth = source.bit_depth();
  if (width == 0 || height == 0 || depth < 8 || depth > 16) return std::nullopt;
  const std::size_t channels = alpha ? 4 : 3;
  std::size_t count;
  if (__builtin_mul_overflow(std::size_t{width}, std::size_t{height}, &count) ||
      __builtin_mul_overflow(count, channels, &count))
    return std::nullopt;
  const Constants k = constants(depth, matrix, full_range);
  const std::uint8_t format = source.chroma_format();
  const std::size_t chroma_width = source.chroma_width();
  base::SampleVector<std::uint16_t> out(count);
  std::atomic<bool> failed{false};
  base::par_rows(std::span<std::uint16_t>(out), std::size_t{width} * channels, [&](std::size_t y, std::span<std::uint16_t> row) {
    if (failed.load(std::memory_order_relaxed)) return;
    std::vector<std::uint16_t> luma(width), cb(width), cr(width), scratch_a(chroma_width), scratch_b(chroma_width);
    const auto row_y = static_cast<std::uint32_t>(y);
    if (!source.luma_row(row_y, luma)) {
      failed = true;
      return;
    }
    if (format != 0 && (!chroma_at(source, 0, row_y, cb, odd_crop, scratch_a, scratch_b) ||
                        !chroma_at(source, 1, row_y, cr, odd_crop, scratch_a, scratch_b))) {
      failed = true;
      return;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      const float yv = (static_cast<float>(luma[x]) - k.luma_offset) * k.luma_scale;
      float r, g, b;
      if (format == 0) {
        r = g = b = yv;
      } else if (matrix == 0) {
        r = (static_cast<float>(cr[x]) - k.luma_offset) * k.luma_scale;
        g = yv;
        b = (static_cast<float>(cb[x]) - k.luma_offset) * k.luma_scale;
      } else {
        const float cbv = (static_cast<float>(cb[x]) - k.chroma_centre) * k.chroma_scale;
        const float crv = (static_cast<float>(cr[x]) - k.chroma_centre) * k.chroma_scale;
        if (matrix == 8) {
          r = yv - cbv + crv;
          g = yv + cbv;
          b = yv - cbv - crv;
        } else {
          r = yv + k.cr_to_r * crv;
          g = yv - k.cb_to_g * cbv - k.cr_to_g * crv;
          b = yv + k.cb_to_b * cbv;
        }
      }
      std::uint16_t* px = row.data() + std::size_t{x} * channels;
      px[0] = to_u16(r);
      px[1] = to_u16(g);
      px[2] = to_u16(b);
      if (alpha) px[3] = 65535;
    }
  });
  if (failed) return std::nullopt;
  return out;
}

bool put_alpha(const PlaneSource& alpha, std::span<std::uint16_t> rgba, std::uint32_t width) {
  const unsigned depth = alpha.bit_depth();
  const float max = depth == 0 ? 1.0f : static_cast<float>((1u << std::min(depth, 16u)) - 1u);
  const std::size_t row_samples = std::size_t{width} * 4;
  std::vector<std::uint16_t> luma(width);
  for (std::uint32_t y = 0; (std::size_t{y} + 1) * row_samples <= rgba.size() && y < alpha.height(); ++y) {
    if (!alpha.luma_row(y, luma)) return false;
    std::uint16_t* row = rgba.data() + std::size_t{y} * row_samples;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float a = std::min(1.0f, static_cast<float>(luma[x]) / max) * 65535.0f + 0.5f;
      row[std::size_t{x} * 4 + 3] = static_cast<std::uint16_t>(std::clamp(a, 0.0f, 65535.0f));
    }
  }
  return true;
}

}  // namespace osprane::heif::ycc
