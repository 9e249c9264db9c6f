#include "raster/blur.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "raster/internal/float_pixels.h"

namespace osprane::raster {
namespace {

using internal::V4;

// Rows of the vertical passes start their column sums afresh every BAND
// rows; the result depends on this constant, so it is fixed.
constexpr std::size_t BAND = 32;

// Width in floats of the column strips the vertical passes run over. A strip
// of every row stays in cache through all three passes.
constexpr std::size_t STRIP = 64;

// The non-zero radii in pass order (a radius of 0 is the identity).
struct Boxes {
  std::size_t count = 0;
  std::array<std::size_t, 3> radius{};
};

BoxRadii radii_for_clamped(float s) {
  const float a = (s * 12.0f) * s;
  const float ideal = std::sqrt(a / 3.0f + 1.0f);
  std::int32_t wl = base::saturating_cast<std::int32_t>(std::floor(ideal));
  if (wl % 2 == 0) wl -= 1;
  const std::int32_t wu = wl + 2;
  const auto wl64 = static_cast<std::int64_t>(wl);
  const float wl_f = static_cast<float>(wl);
  const float m_ideal = (((a - 3.0f * static_cast<float>(wl64 * wl64)) - 12.0f * wl_f) + (-9.0f)) /
                        ((wl_f * -4.0f) + (-4.0f));
  const std::int32_t m = base::saturating_cast<std::int32_t>(base::round_half_away(m_ideal));
  BoxRadii radii{};
  // The first m boxes are the narrow ones.
  for (std::int32_t i = 0; i < 3; ++i) {
    radii[static_cast<std::size_t>(i)] = static_cast<std::size_t>(((i < m ? wl : wu) - 1) / 2);
  }
  return radii;
}

// Thread-local scratch reused by every task a worker runs; no task waits on
// the pool while holding it, so two tasks never share it at once. It keeps
// the size of the largest strip or row group the thread has filtered.
float* scratch(std::vector<float>& buffer, std::size_t floats) {
  if (buffer.size() < floats) buffer.resize(floats);
  return buffer.data();
}

// One horizontal box pass over a row of n pixels from `src` to `dst`: the
// running sum starts from zero over the 2r + 1 taps around pixel 0, taps
// outside the row repeat the edge pixel. Used for the rows left over when
// the height is not a multiple of LANES.
template <std::size_t C>
void box_h_row(const float* src, float* dst, std::size_t n, std::size_t r) {
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  const auto last = static_cast<std::ptrdiff_t>(n) - 1;
  const auto radius = static_cast<std::ptrdiff_t>(r);
  float sum[C] = {};
  for (std::ptrdiff_t k = -radius; k <= radius; ++k) {
    const std::size_t i = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(k, 0, last)) * C;
    for (std::size_t c = 0; c < C; ++c) sum[c] = sum[c] + src[i + c];
  }
  for (std::ptrdiff_t x = 0; x <= last; ++x) {
    const std::size_t add = static_cast<std::size_t>(std::min(x + radius + 1, last)) * C;
    const std::size_t sub = static_cast<std::size_t>(std::max<std::ptrdiff_t>(x - radius, 0)) * C;
    const std::size_t at = static_cast<std::size_t>(x) * C;
    for (std::size_t c = 0; c < C; ++c) {
      dst[at + c] = sum[c] * inv;
      sum[c] = (sum[c] + src[add + c]) - src[sub + c];
    }
  }
}

// The horizontal passes of one row, ping-ponging between the output row and
// a scratch row so that each pass reads the previous one's result and the
// last lands in `out`.
template <std::size_t C>
void horizontal_row(const float* in, float* out, float* spare, std::size_t n, const Boxes& boxes) {
  const float* src = in;
  for (std::size_t p = 0; p < boxes.count; ++p) {
    float* dst = (boxes.count - 1 - p) % 2 == 0 ? out : spare;
    box_h_row<C>(src, dst, n, boxes.radius[p]);
    src = dst;
  }
}

// One vertical box pass over `rows` rows of `cols` floats (a strip of the
// image), in bands of BAND rows that each start their column sums afresh
// from the 2r + 1 rows around the band's first row.
void box_v_strip(const float* src, std::size_t src_stride, float* dst, std::size_t dst_stride, std::size_t rows,
                 std::size_t cols, std::size_t r) {
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  const auto last = static_cast<std::ptrdiff_t>(rows) - 1;
  const auto radius = static_cast<std::ptrdiff_t>(r);
  auto row = [&](std::ptrdiff_t y) {
    return src + static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(y, 0, last)) * src_stride;
  };
  for (std::ptrdiff_t y0 = 0; y0 <= last; y0 += BAND) {
    const std::ptrdiff_t y1 = std::min<std::ptrdiff_t>(y0 + BAND, last + 1);
    std::size_t c = 0;
    // Blocks of BLOCK columns keep their sums in registers for the band.
    constexpr std::size_t BLOCK = 32, VECTORS = BLOCK / 4;
    for (; c + BLOCK <= cols; c += BLOCK) {
      V4 acc[VECTORS] = {};
      for (std::ptrdiff_t j = y0 - radius; j <= y0 + radius; ++j) {
        const float* s = row(j) + c;
#pragma GCC unroll 8
        for (std::size_t v = 0; v < VECTORS; ++v) acc[v] = acc[v] + internal::load4(s + 4 * v);
      }
      for (std::ptrdiff_t y = y0; y < y1; ++y) {
        float* d = dst + static_cast<std::size_t>(y) * dst_stride + c;
        const float* add = row(y + radius + 1) + c;
        const float* sub = row(y - radius) + c;
#pragma GCC unroll 8
        for (std::size_t v = 0; v < VECTORS; ++v) {
          internal::store4(d + 4 * v, acc[v] * inv);
          acc[v] = (acc[v] + internal::load4(add + 4 * v)) - internal::load4(sub + 4 * v);
        }
      }
    }
    for (; c + 4 <= cols; c += 4) {
      V4 a{};
      for (std::ptrdiff_t j = y0 - radius; j <= y0 + radius; ++j) a = a + internal::load4(row(j) + c);
      for (std::ptrdiff_t y = y0; y < y1; ++y) {
        internal::store4(dst + static_cast<std::size_t>(y) * dst_stride + c, a * inv);
        a = (a + internal::load4(row(y + radius + 1) + c)) - internal::load4(row(y - radius) + c);
      }
    }
    for (; c < cols; ++c) {
      float a = 0.0f;
      for (std::ptrdiff_t j = y0 - radius; j <= y0 + radius; ++j) a = a + row(j)[c];
      for (std::ptrdiff_t y = y0; y < y1; ++y) {
        dst[static_cast<std::size_t>(y) * dst_stride + c] = a * inv;
        a = (a + row(y + radius + 1)[c]) - row(y - radius)[c];
      }
    }
  }
}

// The vertical passes of one strip: from the image into scratch, between
// scratch buffers, and back into the same columns of the image, which no
// other strip reads.
void vertical_strip(float* image, std::size_t stride, std::size_t rows, std::size_t cols, const Boxes& boxes) {
  // The scratch rows are as wide as the strip, so a tall, narrow image needs
  // no more scratch than its own size.
  thread_local std::vector<float> first_buffer, second_buffer;
  float* a = scratch(first_buffer, rows * cols);
  float* b = boxes.count > 2 ? scratch(second_buffer, rows * cols) : nullptr;
  switch (boxes.count) {
    case 1:
      box_v_strip(image, stride, a, cols, rows, cols, boxes.radius[0]);
      for (std::size_t y = 0; y < rows; ++y) std::copy(a + y * cols, a + (y + 1) * cols, image + y * stride);
      break;
    case 2:
      box_v_strip(image, stride, a, cols, rows, cols, boxes.radius[0]);
      box_v_strip(a, cols, image, stride, rows, cols, boxes.radius[1]);
      break;
    case 3:
      box_v_strip(image, stride, a, cols, rows, cols, boxes.radius[0]);
      box_v_strip(a, cols, b, cols, rows, cols, boxes.radius[1]);
      box_v_strip(b, cols, image, stride, rows, cols, boxes.radius[2]);
      break;
    default: break;
  }
}

// The horizontal passes of several rows at once, with the rows interleaved
// so that pixel x of every row sits in one or two vectors: each running sum
// then advances all rows in one vector operation, element for element the
// same arithmetic as one row alone.
using internal::LANES;

template <std::size_t C>
void box_h_lanes(const float* src, float* dst, std::size_t n, std::size_t r) {
  constexpr std::size_t L = LANES<C>, V = L / 4, STEP = C * L;
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  const auto last = static_cast<std::ptrdiff_t>(n) - 1;
  const auto radius = static_cast<std::ptrdiff_t>(r);
  V4 sum[C * V] = {};
  for (std::ptrdiff_t k = -radius; k <= radius; ++k) {
    const float* s = src + static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(k, 0, last)) * STEP;
    for (std::size_t v = 0; v < C * V; ++v) sum[v] = sum[v] + internal::load4(s + 4 * v);
  }
  for (std::ptrdiff_t x = 0; x <= last; ++x) {
    const float* add = src + static_cast<std::size_t>(std::min(x + radius + 1, last)) * STEP;
    const float* sub = src + static_cast<std::size_t>(std::max<std::ptrdiff_t>(x - radius, 0)) * STEP;
    float* d = dst + static_cast<std::size_t>(x) * STEP;
    for (std::size_t v = 0; v < C * V; ++v) {
      internal::store4(d + 4 * v, sum[v] * inv);
      sum[v] = (sum[v] + internal::load4(add + 4 * v)) - internal::load4(sub + 4 * v);
    }
  }
}

template <std::size_t C>
void horizontal_lanes(const float* in, float* out, std::size_t row_floats, std::size_t n, const Boxes& boxes) {
  constexpr std::size_t L = LANES<C>;
  thread_local std::vector<float> first_buffer, second_buffer;
  float* a = scratch(first_buffer, row_floats * L);
  float* b = scratch(second_buffer, row_floats * L);
  for (std::size_t i = 0; i < row_floats; ++i)
    for (std::size_t g = 0; g < L; ++g) a[i * L + g] = in[g * row_floats + i];
  for (std::size_t p = 0; p < boxes.count; ++p) {
    box_h_lanes<C>(a, b, n, boxes.radius[p]);
    std::swap(a, b);
  }
  for (std::size_t i = 0; i < row_floats; ++i)
    for (std::size_t g = 0; g < L; ++g) out[g * row_floats + i] = a[i * L + g];
}

template <std::size_t C>
void blur_into(const float* in, float* out, std::size_t width, std::size_t height, const Boxes& boxes) {
  const std::size_t row_floats = width * C;
  // Horizontal phase: groups of rows, all passes of a row back to back.
  std::span<float> all(out, row_floats * height);
  constexpr std::size_t L = LANES<C>;
  base::par_rows(all, row_floats * L, [&](std::size_t group, std::span<float> rows) {
    const float* src = in + group * L * row_floats;
    const std::size_t count = rows.size() / row_floats;
    if (count == L) {
      horizontal_lanes<C>(src, rows.data(), row_floats, width, boxes);
      return;
    }
    thread_local std::vector<float> spare_buffer;
    float* spare = scratch(spare_buffer, row_floats);
    for (std::size_t g = 0; g < count; ++g)
      horizontal_row<C>(src + g * row_floats, rows.data() + g * row_floats, spare, width, boxes);
  });
  // Vertical phase: independent column strips, each through all three
  // passes while it is in cache, instead of three passes over the whole
  // image through memory. Inside a strip every band of BAND rows still
  // starts its sums afresh at the same rows, so the result is bit for bit
  // that of whole-image passes over bands, whatever runs where.
  const std::size_t strips = (row_floats + STRIP - 1) / STRIP;
  base::parallel_ranges(strips, [&](std::size_t begin, std::size_t end) {
    for (std::size_t s = begin; s < end; ++s) {
      const std::size_t c0 = s * STRIP;
      vertical_strip(out + c0, row_floats, height, std::min(STRIP, row_floats - c0), boxes);
    }
  });
}

// Whether every float is finite: x - x is 0 for finite x and NaN for NaN
// and the infinities, so one sum per row tells.
bool all_finite(const float* data, std::size_t count, std::size_t row_floats) {
  std::atomic<bool> finite{true};
  base::par_rows(std::span<const float>(data, count), row_floats, [&](std::size_t, std::span<const float> row) {
    V4 acc{};
    std::size_t i = 0;
    for (; i + 4 <= row.size(); i += 4) {
      const V4 v = internal::load4(row.data() + i);
      acc = acc + (v - v);
    }
    float rest = 0.0f;
    for (; i < row.size(); ++i) rest = rest + (row[i] - row[i]);
    if (((acc[0] + acc[1]) + (acc[2] + acc[3])) + rest != 0.0f) finite.store(false, std::memory_order_relaxed);
  });
  return finite.load(std::memory_order_relaxed);
}

// A running box sum that keeps NaN and the infinities out of the sum and
// counts them instead, so that each reaches only the outputs whose window
// holds it, exactly as a direct sum over every window would.
struct Tally {
  float sum = 0.0f;
  std::uint32_t nan = 0, pos = 0, neg = 0;

  void add(float v) {
    if (std::isfinite(v)) sum = sum + v;
    else if (std::isnan(v)) ++nan;
    else if (v > 0.0f) ++pos;
    else ++neg;
  }
  void remove(float v) {
    if (std::isfinite(v)) sum = sum - v;
    else if (std::isnan(v)) --nan;
    else if (v > 0.0f) --pos;
    else --neg;
  }
  float mean(float inv) const {
    if (nan != 0 || (pos != 0 && neg != 0)) return std::numeric_limits<float>::quiet_NaN();
    if (pos != 0) return std::numeric_limits<float>::infinity();
    if (neg != 0) return -std::numeric_limits<float>::infinity();
    return sum * inv;
  }
};

// One box pass of radius r along n positions `along` floats apart, for
// `lanes` neighbouring floats at once; edges repeat.
void tally_pass(const float* src, float* dst, std::size_t n, std::size_t lanes, std::size_t along, std::size_t r) {
  thread_local std::vector<Tally> tallies;
  tallies.assign(lanes, Tally{});
  const auto last = static_cast<std::ptrdiff_t>(n) - 1;
  const auto radius = static_cast<std::ptrdiff_t>(r);
  const auto line = [&](std::ptrdiff_t i) {
    return src + static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, last)) * along;
  };
  for (std::ptrdiff_t k = -radius; k <= radius; ++k) {
    const float* s = line(k);
    for (std::size_t l = 0; l < lanes; ++l) tallies[l].add(s[l]);
  }
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  for (std::ptrdiff_t i = 0; i <= last; ++i) {
    float* d = dst + static_cast<std::size_t>(i) * along;
    const float* in = line(i + radius + 1);
    const float* out = line(i - radius);
    for (std::size_t l = 0; l < lanes; ++l) {
      d[l] = tallies[l].mean(inv);
      tallies[l].add(in[l]);
      tallies[l].remove(out[l]);
    }
  }
}

// The blur of an image holding non-finite values: rows through the
// horizontal passes, then column strips through the vertical ones, each
// line of work in one task.
template <std::size_t C>
void blur_tallied(const float* in, float* out, std::size_t width, std::size_t height, const Boxes& boxes) {
  const std::size_t row_floats = width * C;
  base::par_rows(std::span<float>(out, row_floats * height), row_floats, [&](std::size_t y, std::span<float> row) {
    thread_local std::vector<float> first_buffer, second_buffer;
    float* a = scratch(first_buffer, row_floats);
    float* b = scratch(second_buffer, row_floats);
    std::copy(in + y * row_floats, in + (y + 1) * row_floats, a);
    for (std::size_t p = 0; p < boxes.count; ++p) {
      tally_pass(a, b, width, C, C, boxes.radius[p]);
      std::swap(a, b);
    }
    std::copy(a, a + row_floats, row.data());
  });
  const std::size_t strips = (row_floats + STRIP - 1) / STRIP;
  base::parallel_ranges(strips, [&](std::size_t begin, std::size_t end) {
    thread_local std::vector<float> first_buffer, second_buffer;
    for (std::size_t s = begin; s < end; ++s) {
      const std::size_t c0 = s * STRIP, cols = std::min(STRIP, row_floats - c0);
      float* a = scratch(first_buffer, cols * height);
      float* b = scratch(second_buffer, cols * height);
      for (std::size_t y = 0; y < height; ++y)
        std::copy(out + y * row_floats + c0, out + y * row_floats + c0 + cols, a + y * cols);
      for (std::size_t p = 0; p < boxes.count; ++p) {
        tally_pass(a, b, height, cols, cols, boxes.radius[p]);
        std::swap(a, b);
      }
      for (std::size_t y = 0; y < height; ++y) std::copy(a + y * cols, a + (y + 1) * cols, out + y * row_floats + c0);
    }
  });
}

}  // namespace

std::optional<BoxRadii> radii_for(std::size_t width, std::size_t height, float sigma) {
  if (width == 0 || height == 0 || std::isnan(sigma) || sigma <= 0.3f) return std::nullopt;
  const float longest = static_cast<float>(std::max(width, height));
  float s = std::min(sigma, std::max(2.0f * longest, 1.0f));
  s = std::min(s, 65536.0f);
  return radii_for_clamped(s);
}

float box_sigma(float sigma) {
  if (std::isnan(sigma) || sigma <= 0.3f) return 0.0f;
  const BoxRadii radii = radii_for_clamped(std::min(sigma, 65536.0f));
  float variance[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const auto width = static_cast<std::int64_t>(2 * radii[i] + 1);
    variance[i] = static_cast<float>(width * width - 1) / 12.0f;
  }
  return std::sqrt((variance[0] + variance[1]) + variance[2]);
}

template <class P>
Image<P> gaussian(const Image<P>& image, float sigma) {
  static_assert(internal::FloatPixel<P>);
  constexpr std::size_t C = internal::channels_of<P>;
  const std::size_t n = detail::checked_pixel_count(image, "gaussian");
  const auto radii = radii_for(image.width, image.height, sigma);
  Boxes boxes;
  if (radii) {
    for (std::size_t r : *radii)
      if (r != 0) boxes.radius[boxes.count++] = r;
  }
  if (boxes.count == 0)
    return Image<P>{PixelList<P>(std::span<const P>(image.pixels.data(), n)), image.width, image.height};
  Image<P> out{PixelList<P>::uninitialized(n), image.width, image.height};
  const auto* in = reinterpret_cast<const float*>(image.pixels.data());
  auto* to = reinterpret_cast<float*>(out.pixels.data());
  // The running sums of the fast passes would carry a NaN or an infinity to
  // the end of its row and band; such images take the counting passes.
  if (all_finite(in, n * C, image.width * C)) blur_into<C>(in, to, image.width, image.height, boxes);
  else blur_tallied<C>(in, to, image.width, image.height, boxes);
  return out;
}

template Image<float> gaussian(const Image<float>&, float);
template Image<Rgb> gaussian(const Image<Rgb>&, float);

}  // namespace osprane::raster
