#include "pipeline/filters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/parallel.h"
#include "raster/blur.h"
#include "raster/resample.h"

namespace osprane::pipeline::filters {
namespace {

using raster::Image;
using raster::PixelList;

// The IEEE total order of floats as plain integer order: the bit pattern
// with every bit but the sign flipped for negative values. The map is its
// own inverse.
std::int32_t order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
float from_order_key(std::int32_t key) {
  return std::bit_cast<float>(key ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 31) >> 1));
}

// Output rows written together by one transpose task: square blocks of this
// side keep both images' lines in cache.
constexpr std::size_t kTransposeBlock = 32;

Plane square(const Plane& plane) {
  return raster::map(plane, [](float v) { return v * v; });
}

void check_same_size(const Plane& plane, const Plane& other, const char* what) {
  if (other.width != plane.width || other.height != plane.height) base::contract_fail(what);
}

// The median pass along every row of the plane.
Plane median_rows(const Plane& plane, std::size_t k) {
  const std::size_t n = raster::detail::checked_pixel_count(plane, "median_hv");
  Plane out{PixelList<float>::uninitialized(n), plane.width, plane.height};
  const float* in = plane.pixels.data();
  const std::size_t w = plane.width;
  raster::par_rows(out.pixels, w, [&](std::size_t y, std::span<float> row) {
    median_row(std::span<const float>(in + y * w, w), row, k);
  });
  return out;
}

}  // namespace

GuidedCoeffs guided_coeffs(const Plane& plane, float r, float eps) {
  Plane mean, mean_sq;
  base::join([&] { mean = raster::gaussian(plane, r); },
             [&] { mean_sq = raster::gaussian(square(plane), r); });
  // a = v / (eps + v) and b = M − a·M in one pass over the two means.
  const std::size_t n = mean.pixels.size(), w = plane.width;
  Plane a{PixelList<float>::uninitialized(n), plane.width, plane.height};
  Plane b{PixelList<float>::uninitialized(n), plane.width, plane.height};
  raster::par_rows(a.pixels, w, [&](std::size_t y, std::span<float> row) {
    const float* m = mean.pixels.data() + y * w;
    const float* s = mean_sq.pixels.data() + y * w;
    float* bo = b.pixels.data() + y * w;
    for (std::size_t x = 0; x < row.size(); ++x) {
      float v = s[x] - m[x] * m[x];
      if (v < 0.0f) v = 0.0f;
      const float ak = v / (eps + v);
      row[x] = ak;
      bo[x] = m[x] - ak * m[x];
    }
  });
  GuidedCoeffs out;
  base::join([&] { out.a = raster::gaussian(a, r); }, [&] { out.b = raster::gaussian(b, r); });
  return out;
}

Plane guided_apply(const Plane& plane, const Plane& a, const Plane& b) {
  check_same_size(plane, a, "guided_apply: coefficient size mismatch");
  check_same_size(plane, b, "guided_apply: coefficient size mismatch");
  const std::size_t n = raster::detail::checked_pixel_count(plane, "guided_apply");
  raster::detail::checked_pixel_count(a, "guided_apply");
  raster::detail::checked_pixel_count(b, "guided_apply");
  Plane out{PixelList<float>::uninitialized(n), plane.width, plane.height};
  const float* pi = plane.pixels.data();
  const float* pa = a.pixels.data();
  const float* pb = b.pixels.data();
  const std::size_t w = plane.width;
  raster::par_rows(out.pixels, w, [&](std::size_t y, std::span<float> row) {
    const std::size_t o = y * w;
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = pa[o + x] * pi[o + x] + pb[o + x];
  });
  return out;
}

Plane guided(const Plane& plane, float r, float eps) {
  const GuidedCoeffs c = guided_coeffs(plane, r, eps);
  return guided_apply(plane, c.a, c.b);
}

FastStep guided_fast_step(float r) {
  const float f = std::floor(r / 3.0f);
  // NaN and everything below 1 take the factor 1.
  const std::uint32_t factor =
      f >= static_cast<float>(kMaxGuidedStep) ? kMaxGuidedStep : (f >= 1.0f ? static_cast<std::uint32_t>(f) : 1u);
  return {factor, static_cast<float>(factor)};
}

Plane guided_fast(const Plane& plane, float r, float eps) {
  const FastStep step = guided_fast_step(r);
  if (step.factor < 2) return guided(plane, r, eps);
  const std::size_t w = plane.width, h = plane.height;
  const std::size_t sw = std::max<std::size_t>((w + step.factor - 1) / step.factor, 1);
  const std::size_t sh = std::max<std::size_t>((h + step.factor - 1) / step.factor, 1);
  const Plane small = raster::resize(plane, sw, sh, raster::ResampleFilter::Box);
  const GuidedCoeffs c = guided_coeffs(small, r / step.factor_f, eps);
  Plane a, b;
  base::join([&] { a = raster::resize(c.a, w, h, raster::ResampleFilter::Triangle); },
             [&] { b = raster::resize(c.b, w, h, raster::ResampleFilter::Triangle); });
  return guided_apply(plane, a, b);
}

namespace {

typedef std::int32_t I4 __attribute__((vector_size(16)));

// The number of window keys below v, that is where v sorts in (before its
// equals); the window is padded to a multiple of four with the largest key,
// which is never below anything, so the count runs four keys at a time.
std::size_t rank_below(const std::int32_t* window, std::size_t padded, std::int32_t v) {
  const I4 value = {v, v, v, v};
  I4 below{};
  for (std::size_t i = 0; i < padded; i += 4) {
    I4 x;
    std::memcpy(&x, window + i, sizeof x);
    below += x < value;  // -1 where true
  }
  return static_cast<std::size_t>(-((below[0] + below[1]) + (below[2] + below[3])));
}

// Columns handled together by one vertical task: gathered into contiguous
// lines, filtered by median_row and scattered back, so that no task walks a
// column through memory and no whole-plane transposes are needed.
constexpr std::size_t kColumnBlock = 16;

}  // namespace

void median_row(std::span<const float> src, std::span<float> dst, std::size_t k) {
  const std::size_t n = src.size();
  if (n == 0) return;
  // The keys of the row with k + 1 repeated edge samples before it and
  // k + 1 after (enough for every window the destination slides over).
  const std::size_t reach = std::max(dst.size(), n) + 2 * k + 2;
  thread_local std::vector<std::int32_t> keys;
  keys.resize(reach);
  for (std::size_t j = 0; j < reach; ++j) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(k);
    keys[j] = order_key(src[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(at, 0, static_cast<std::ptrdiff_t>(n) - 1))]);
  }
  const std::size_t size = 2 * k + 1, padded = (size + 3) / 4 * 4;
  thread_local std::vector<std::int32_t> storage;
  storage.assign(padded, std::numeric_limits<std::int32_t>::max());
  std::int32_t* window = storage.data();
  std::copy(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(size), window);
  std::sort(window, window + size);
  for (std::size_t i = 0; i < dst.size(); ++i) {
    dst[i] = from_order_key(window[k]);
    // Sample i + j of the row is keys[i + j + k]: the window of output i
    // starts at keys[i], the next one drops it and takes keys[i + size].
    const std::int32_t leaving = keys[i], entering = keys[i + size];
    if (leaving == entering) continue;
    // Equal keys are equal bit patterns, so the first key equal to the
    // leaving one is the one that leaves; moving the keys between the two
    // places keeps the window sorted without a separate erase and insert.
    const std::size_t out_pos = rank_below(window, padded, leaving);
    const std::size_t in_pos = rank_below(window, padded, entering);
    if (in_pos > out_pos) {
      for (std::size_t j = out_pos; j + 1 < in_pos; ++j) window[j] = window[j + 1];
      window[in_pos - 1] = entering;
    } else {
      for (std::size_t j = out_pos; j > in_pos; --j) window[j] = window[j - 1];
      window[in_pos] = entering;
    }
  }
}

Plane median_hv(const Plane& plane, std::size_t k) {
  if (k == 0 || plane.pixel_count() == 0) return plane;
  Plane out = median_rows(plane, k);
  const std::size_t w = out.width, h = out.height;
  const std::size_t blocks = (w + kColumnBlock - 1) / kColumnBlock;
  float* data = out.pixels.data();
  base::parallel_ranges(blocks, [&](std::size_t begin, std::size_t end) {
    thread_local std::vector<float> lines, filtered;
    lines.resize(kColumnBlock * h);
    filtered.resize(h);
    for (std::size_t b = begin; b < end; ++b) {
      const std::size_t x0 = b * kColumnBlock, cols = std::min(kColumnBlock, w - x0);
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t c = 0; c < cols; ++c) lines[c * h + y] = data[y * w + x0 + c];
      for (std::size_t c = 0; c < cols; ++c) {
        median_row(std::span<const float>(lines.data() + c * h, h), filtered, k);
        std::copy(filtered.begin(), filtered.end(), lines.begin() + static_cast<std::ptrdiff_t>(c * h));
      }
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t c = 0; c < cols; ++c) data[y * w + x0 + c] = lines[c * h + y];
    }
  });
  return out;
}

Plane transpose(const Plane& plane) {
  const std::size_t w = plane.width, h = plane.height;
  const std::size_t n = raster::detail::checked_pixel_count(plane, "transpose");
  Plane out{PixelList<float>::uninitialized(n), h, w};
  if (n == 0) return out;
  const float* in = plane.pixels.data();
  // Output rows in bands: each task writes its own band of the h-wide rows.
  base::par_rows(std::span<float>(out.pixels.data(), n), h * kTransposeBlock,
                 [&](std::size_t band, std::span<float> rows) {
                   const std::size_t y0 = band * kTransposeBlock;  // output row = input column
                   const std::size_t count = rows.size() / h;
                   for (std::size_t x0 = 0; x0 < h; x0 += kTransposeBlock) {
                     const std::size_t x1 = std::min(x0 + kTransposeBlock, h);
                     for (std::size_t j = 0; j < count; ++j) {
                       float* dst = rows.data() + j * h;
                       const float* col = in + (y0 + j);
                       for (std::size_t x = x0; x < x1; ++x) dst[x] = col[x * w];
                     }
                   }
                 });
  return out;
}

}  // namespace osprane::pipeline::filters
