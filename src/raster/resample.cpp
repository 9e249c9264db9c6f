#include "raster/resample.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "raster/internal/float_pixels.h"

namespace osprane::raster {
namespace {

using internal::V4;

float support_radius(ResampleFilter filter) {
  switch (filter) {
    case ResampleFilter::Box: return 0.5f;
    case ResampleFilter::Triangle: return 1.0f;
    case ResampleFilter::Mitchell: return 2.0f;
    case ResampleFilter::Lanczos3: return 3.0f;
  }
  return 0.5f;
}

// The kernels in single precision, products formed from the left, so the
// GPU back end and the processor agree on every tap.
float kernel_at(ResampleFilter filter, float t) {
  switch (filter) {
    case ResampleFilter::Box: return t <= 0.5f ? 1.0f : 0.0f;
    case ResampleFilter::Triangle: return std::max(1.0f - t, 0.0f);
    case ResampleFilter::Mitchell:
      // Mitchell-Netravali with B = C = 1/3.
      if (t < 1.0f) return ((t * -12.0f * t) + (t * 7.0f * t * t) + 16.0f / 3.0f) / 6.0f;
      if (t < 2.0f) return ((t * -20.0f) + ((t * 12.0f * t) + (t * (-7.0f / 3.0f) * t * t)) + 32.0f / 3.0f) / 6.0f;
      return 0.0f;
    case ResampleFilter::Lanczos3: {
      if (t < 0.000001f) return 1.0f;
      if (t >= 3.0f) return 0.0f;
      const float x = t * static_cast<float>(M_PI);
      return (std::sin(x / 3.0f) * (3.0f * std::sin(x))) / (x * x);
    }
  }
  return 0.0f;
}

// All entries of an axis in three flat lists: output i reads source samples
// first[i] ... with the weights values[start[i] .. start[i + 1]).
struct WeightTable {
  std::vector<std::size_t> first;
  std::vector<std::size_t> start{0};
  std::vector<float> values;

  std::size_t count(std::size_t i) const { return start[i + 1] - start[i]; }
  const float* taps(std::size_t i) const { return values.data() + start[i]; }
};

WeightTable weight_table(std::size_t source, std::size_t output, ResampleFilter filter) {
  WeightTable table;
  if (output == 0) return table;
  const float ratio = static_cast<float>(source) / static_cast<float>(output);
  const float scale = std::max(ratio, 1.0f);
  const float support = scale * support_radius(filter);
  table.first.reserve(output);
  table.start.reserve(output + 1);
  for (std::size_t i = 0; i < output; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * ratio;
    const auto lo = static_cast<std::size_t>(std::max<std::int64_t>(
        base::saturating_cast<std::int64_t>(std::floor(centre - support)), 0));
    const auto hi = std::min(base::saturating_cast<std::uint64_t>(std::max(std::ceil(centre + support), 0.0f)),
                             static_cast<std::uint64_t>(source));
    const std::size_t begin = table.values.size();
    for (std::size_t j = lo; j < hi; ++j) {
      const float t = std::fabs(((static_cast<float>(j) + 0.5f) - centre) / scale);
      table.values.push_back(kernel_at(filter, t));
    }
    const std::size_t n = table.values.size() - begin;
    if (n != 0) {
      float sum = 0.0f;
      for (std::size_t k = begin; k < begin + n; ++k) sum = sum + table.values[k];
      if (std::fabs(sum) > 1e-8f) {
        for (std::size_t k = begin; k < begin + n; ++k) table.values[k] = table.values[k] / sum;
      } else {
        for (std::size_t k = begin; k < begin + n; ++k) table.values[k] = 1.0f / static_cast<float>(n);
      }
    }
    table.first.push_back(lo);
    table.start.push_back(table.values.size());
  }
  return table;
}

// The horizontal pass of one row: one dot product per output pixel, summed
// from zero in tap order. Used for the rows left over when the height is not
// a multiple of LANES.
template <std::size_t C>
void horizontal_row(const float* source, float* out, const WeightTable& table) {
  const std::size_t out_width = table.first.size();
  for (std::size_t x = 0; x < out_width; ++x) {
    const float* s = source + table.first[x] * C;
    const float* w = table.taps(x);
    const std::size_t n = table.count(x);
    float acc[C] = {};
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t c = 0; c < C; ++c) acc[c] = acc[c] + s[k * C + c] * w[k];
    for (std::size_t c = 0; c < C; ++c) out[x * C + c] = acc[c];
  }
}

// The horizontal pass of several rows at once: the rows are interleaved so
// that sample j of every row sits in one or two vectors, and each tap then
// advances all rows' sums in one vector operation, with the same arithmetic
// per row.
using internal::LANES;

template <std::size_t C>
void horizontal_lanes(const float* source, std::size_t source_floats, float* out, std::size_t out_floats,
                      const WeightTable& table) {
  constexpr std::size_t L = LANES<C>, V = C * L / 4;
  thread_local std::vector<float> interleaved;
  if (interleaved.size() < source_floats * L) interleaved.resize(source_floats * L);
  float* t = interleaved.data();
  std::size_t done = 0;
#if defined(__SSE__)
  // Four rows at a time, four floats of each: one 4 x 4 transpose.
  if constexpr (L % 4 == 0) {
    for (; done + 4 <= source_floats; done += 4) {
      for (std::size_t g = 0; g < L; g += 4) {
        __m128 r0 = _mm_loadu_ps(source + g * source_floats + done);
        __m128 r1 = _mm_loadu_ps(source + (g + 1) * source_floats + done);
        __m128 r2 = _mm_loadu_ps(source + (g + 2) * source_floats + done);
        __m128 r3 = _mm_loadu_ps(source + (g + 3) * source_floats + done);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(t + done * L + g, r0);
        _mm_storeu_ps(t + (done + 1) * L + g, r1);
        _mm_storeu_ps(t + (done + 2) * L + g, r2);
        _mm_storeu_ps(t + (done + 3) * L + g, r3);
      }
    }
  }
#endif
  for (std::size_t i = done; i < source_floats; ++i)
    for (std::size_t g = 0; g < L; ++g) t[i * L + g] = source[g * source_floats + i];
  const std::size_t out_width = table.first.size();
  for (std::size_t x = 0; x < out_width; ++x) {
    const float* s = t + table.first[x] * C * L;
    const float* w = table.taps(x);
    const std::size_t n = table.count(x);
    // Unrolled so that the sums stay in registers.
    V4 acc[V] = {};
    for (std::size_t k = 0; k < n; ++k) {
      const float wk = w[k];
#pragma GCC unroll 8
      for (std::size_t v = 0; v < V; ++v) acc[v] = acc[v] + internal::load4(s + k * C * L + 4 * v) * wk;
    }
    // Vector v holds lanes 4v .. 4v + 3 of the position's C * L floats:
    // channel (4v + j) / L of row (4v + j) % L.
#pragma GCC unroll 8
    for (std::size_t v = 0; v < V; ++v)
      for (std::size_t j = 0; j < 4; ++j) {
        const std::size_t lane = 4 * v + j;
        out[(lane % L) * out_floats + x * C + lane / L] = acc[v][j];
      }
  }
}

// One output row of the vertical pass: whole intermediate rows times one
// weight each, accumulated from zero in tap order, a block of the row at a
// time so that the sums stay in registers.
void vertical_row(const float* inter, std::size_t stride, float* out, std::size_t n, std::size_t first,
                  const float* w, std::size_t taps) {
  constexpr std::size_t BLOCK = 32, VECTORS = BLOCK / 4;
  const float* base = inter + first * stride;
  std::size_t i = 0;
  for (; i + BLOCK <= n; i += BLOCK) {
    V4 acc[VECTORS] = {};
    for (std::size_t k = 0; k < taps; ++k) {
      const float* r = base + k * stride + i;
      const float wk = w[k];
#pragma GCC unroll 8
      for (std::size_t v = 0; v < VECTORS; ++v) acc[v] = acc[v] + internal::load4(r + 4 * v) * wk;
    }
#pragma GCC unroll 8
    for (std::size_t v = 0; v < VECTORS; ++v) internal::store4(out + i + 4 * v, acc[v]);
  }
  for (; i < n; ++i) {
    float a = 0.0f;
    for (std::size_t k = 0; k < taps; ++k) a = a + base[k * stride + i] * w[k];
    out[i] = a;
  }
}

}  // namespace

std::vector<WeightEntry> weights(std::size_t source, std::size_t output, ResampleFilter filter) {
  const WeightTable table = weight_table(source, output, filter);
  std::vector<WeightEntry> entries;
  entries.reserve(output);
  for (std::size_t i = 0; i < output; ++i)
    entries.push_back({table.first[i], std::vector<float>(table.taps(i), table.taps(i) + table.count(i))});
  return entries;
}

template <class P>
Image<P> resize(const Image<P>& image, std::size_t width, std::size_t height, ResampleFilter filter) {
  static_assert(internal::FloatPixel<P>);
  constexpr std::size_t C = internal::channels_of<P>;
  detail::checked_pixel_count(image, "resize");
  width = std::max<std::size_t>(width, 1);
  height = std::max<std::size_t>(height, 1);
  if (width == image.width && height == image.height) {
    return Image<P>{PixelList<P>(std::span<const P>(image.pixels.data(), image.pixel_count())), width, height};
  }
  const std::size_t src_w = image.width;
  const std::size_t src_h = image.height;

  const WeightTable wx = weight_table(src_w, width, filter);
  const std::size_t inter_stride = width * C;
  PixelList<P> inter = PixelList<P>::uninitialized(base::checked_mul(width, src_h).value_or(SIZE_MAX));
  const auto* source = reinterpret_cast<const float*>(image.pixels.data());
  constexpr std::size_t L = LANES<C>;
  par_rows(inter, width * L, [&](std::size_t group, std::span<P> rows) {
    auto* out = reinterpret_cast<float*>(rows.data());
    const std::size_t count = rows.size() / width;
    const float* in = source + group * L * src_w * C;
    if (count == L) {
      horizontal_lanes<C>(in, src_w * C, out, inter_stride, wx);
    } else {
      for (std::size_t g = 0; g < count; ++g)
        horizontal_row<C>(in + g * src_w * C, out + g * inter_stride, wx);
    }
  });

  const WeightTable wy = weight_table(src_h, height, filter);
  Image<P> out{PixelList<P>::uninitialized(base::checked_mul(width, height).value_or(SIZE_MAX)), width, height};
  const auto* inter_floats = reinterpret_cast<const float*>(inter.data());
  par_rows(out.pixels, width, [&](std::size_t y, std::span<P> row) {
    vertical_row(inter_floats, inter_stride, reinterpret_cast<float*>(row.data()), inter_stride, wy.first[y],
                 wy.taps(y), wy.count(y));
  });
  return out;
}

template <class P>
Image<P> fit(const Image<P>& image, std::size_t box_width, std::size_t box_height, ResampleFilter filter) {
  const double w = static_cast<double>(image.width);
  const double h = static_cast<double>(image.height);
  // fmin passes over a NaN quotient (0 / 0) and turns a NaN scale into 1.
  const double s = std::fmin(std::fmin(static_cast<double>(box_width) / w, static_cast<double>(box_height) / h), 1.0);
  const auto target = [s](double side) {
    return std::max<std::size_t>(base::saturating_cast<std::size_t>(base::round_half_away(side * s)), 1);
  };
  return resize(image, target(w), target(h), filter);
}

Image<float> half(const Image<float>& image) {
  detail::checked_pixel_count(image, "half");
  const std::size_t w = image.width, h = image.height;
  if (w == 0 || h == 0) return Image<float>{PixelList<float>(1), 1, 1};
  const std::size_t out_w = std::max<std::size_t>(w - w / 2, 1);
  const std::size_t out_h = std::max<std::size_t>(h - h / 2, 1);
  Image<float> out{PixelList<float>::uninitialized(out_w * out_h), out_w, out_h};
  const float* s = image.pixels.data();
  par_rows(out.pixels, out_w, [&](std::size_t y, std::span<float> row) {
    const float* r0 = s + std::min(2 * y, h - 1) * w;
    const float* r1 = s + std::min(2 * y + 1, h - 1) * w;
    for (std::size_t x = 0; x < out_w; ++x) {
      const std::size_t x0 = std::min(2 * x, w - 1);
      const std::size_t x1 = std::min(2 * x + 1, w - 1);
      row[x] = (((0.0f + 0.25f * r0[x0]) + 0.25f * r0[x1]) + 0.25f * r1[x0]) + 0.25f * r1[x1];
    }
  });
  return out;
}

template Image<float> resize(const Image<float>&, std::size_t, std::size_t, ResampleFilter);
template Image<Rgb> resize(const Image<Rgb>&, std::size_t, std::size_t, ResampleFilter);
template Image<Rgba> resize(const Image<Rgba>&, std::size_t, std::size_t, ResampleFilter);
template Image<float> fit(const Image<float>&, std::size_t, std::size_t, ResampleFilter);
template Image<Rgb> fit(const Image<Rgb>&, std::size_t, std::size_t, ResampleFilter);
template Image<Rgba> fit(const Image<Rgba>&, std::size_t, std::size_t, ResampleFilter);

}  // namespace osprane::raster
