// Straightforward transcriptions of the resize and blur algorithms, one
// pixel at a time, that the optimised passes must match bit for bit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <random>
#include <type_traits>
#include <vector>

#include "raster/blur.h"
#include "raster/image.h"
#include "raster/resample.h"

namespace osprane::raster::reference {

// A w x h image of random samples, uniform in [lo, hi), the same for the
// same seed.
template <class P>
Image<P> noise(std::size_t w, std::size_t h, unsigned seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  return from_fn(w, h, [&](std::size_t, std::size_t) {
    if constexpr (std::is_same_v<P, float>) {
      return dist(rng);
    } else {
      P p;
      for (auto& c : p) c = dist(rng);
      return p;
    }
  });
}

template <class P>
P add(P a, const P& b) {
  if constexpr (std::is_same_v<P, float>) {
    return a + b;
  } else {
    for (std::size_t c = 0; c < a.size(); ++c) a[c] = a[c] + b[c];
    return a;
  }
}
template <class P>
P sub(P a, const P& b) {
  if constexpr (std::is_same_v<P, float>) {
    return a - b;
  } else {
    for (std::size_t c = 0; c < a.size(); ++c) a[c] = a[c] - b[c];
    return a;
  }
}
template <class P>
P mul(P a, float k) {
  if constexpr (std::is_same_v<P, float>) {
    return a * k;
  } else {
    for (auto& v : a) v = v * k;
    return a;
  }
}

template <class P>
Image<P> resize(const Image<P>& in, std::size_t W, std::size_t H, ResampleFilter filter) {
  W = std::max<std::size_t>(W, 1);
  H = std::max<std::size_t>(H, 1);
  if (W == in.width && H == in.height) return in;
  const auto wx = weights(in.width, W, filter);
  std::vector<P> inter(W * in.height, P{});
  for (std::size_t y = 0; y < in.height; ++y)
    for (std::size_t x = 0; x < W; ++x) {
      P v{};
      for (std::size_t k = 0; k < wx[x].weights.size(); ++k)
        v = add(v, mul(in.pixels[y * in.width + wx[x].first + k], wx[x].weights[k]));
      inter[y * W + x] = v;
    }
  const auto wy = weights(in.height, H, filter);
  Image<P> out{PixelList<P>(W * H), W, H};
  for (std::size_t y = 0; y < H; ++y)
    for (std::size_t k = 0; k < wy[y].weights.size(); ++k)
      for (std::size_t x = 0; x < W; ++x)
        out.pixels[y * W + x] = add(out.pixels[y * W + x], mul(inter[(wy[y].first + k) * W + x], wy[y].weights[k]));
  return out;
}

// One horizontal pass of radius r over a row, in place through a copy.
template <class P>
void box_h(std::vector<P>& row, std::size_t r) {
  const std::vector<P> s = row;
  const auto last = static_cast<std::ptrdiff_t>(row.size()) - 1;
  const auto rr = static_cast<std::ptrdiff_t>(r);
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  P sum{};
  for (std::ptrdiff_t k = -rr; k <= rr; ++k) sum = add(sum, s[std::clamp<std::ptrdiff_t>(k, 0, last)]);
  for (std::ptrdiff_t x = 0; x <= last; ++x) {
    row[x] = mul(sum, inv);
    sum = sub(add(sum, s[std::min(x + rr + 1, last)]), s[std::max<std::ptrdiff_t>(x - rr, 0)]);
  }
}

// One vertical pass of radius r in bands of 32 rows.
template <class P>
void box_v(const std::vector<P>& src, std::vector<P>& dst, std::size_t w, std::size_t h, std::size_t r) {
  const auto last = static_cast<std::ptrdiff_t>(h) - 1;
  const auto rr = static_cast<std::ptrdiff_t>(r);
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  auto at = [&](std::ptrdiff_t y, std::size_t x) -> const P& {
    return src[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(y, 0, last)) * w + x];
  };
  for (std::ptrdiff_t y0 = 0; y0 <= last; y0 += 32) {
    std::vector<P> acc(w, P{});
    for (std::ptrdiff_t j = 0; j <= 2 * rr; ++j)
      for (std::size_t x = 0; x < w; ++x) acc[x] = add(acc[x], at(y0 + j - rr, x));
    for (std::ptrdiff_t y = y0; y < std::min<std::ptrdiff_t>(y0 + 32, last + 1); ++y)
      for (std::size_t x = 0; x < w; ++x) {
        dst[y * w + x] = mul(acc[x], inv);
        acc[x] = sub(add(acc[x], at(y + rr + 1, x)), at(y - rr, x));
      }
  }
}

template <class P>
Image<P> gaussian(const Image<P>& in, float sigma) {
  const auto radii = radii_for(in.width, in.height, sigma);
  if (!radii) return in;
  std::vector<P> work = in.pixels.to_vector();
  for (std::size_t y = 0; y < in.height; ++y) {
    std::vector<P> row(work.begin() + y * in.width, work.begin() + (y + 1) * in.width);
    for (std::size_t r : *radii)
      if (r != 0) box_h(row, r);
    std::copy(row.begin(), row.end(), work.begin() + y * in.width);
  }
  std::vector<P> other(work.size(), P{});
  for (std::size_t r : *radii)
    if (r != 0) {
      box_v(work, other, in.width, in.height, r);
      std::swap(work, other);
    }
  return Image<P>{PixelList<P>(work), in.width, in.height};
}

}  // namespace osprane::raster::reference
