#include "raw/develop/ppg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/parallel.h"
#include "raw/develop/mosaic_reader.h"

namespace osprane::raw::demosaic::ppg {
namespace {

using raster::Rgb;

template <class Reader>
float green_at(const Reader& r) {
  const float c = r.s(0, 0);
  if (r.col(0, 0) == kGreen) return c;
  const float n1 = r.s(0, -1), s1 = r.s(0, 1), w1 = r.s(-1, 0), e1 = r.s(1, 0);
  const float n2 = r.s(0, -2), s2 = r.s(0, 2), w2 = r.s(-2, 0), e2 = r.s(2, 0);
  const float vertical = std::fabs(n1 - s1);
  const float horizontal = std::fabs(w1 - e1);
  const float gradients[4] = {2.0f * std::fabs(n2 - c) + vertical, 2.0f * std::fabs(s2 - c) + vertical,
                              2.0f * std::fabs(w2 - c) + horizontal, 2.0f * std::fabs(e2 - c) + horizontal};
  int best = 0;
  for (int d = 1; d < 4; ++d)
    if (gradients[d] < gradients[best]) best = d;
  const float near[4] = {n1, s1, w1, e1};
  const float opposite[4] = {s1, n1, e1, w1};
  const float far[4] = {n2, s2, w2, e2};
  const float a = near[best];
  const float b = opposite[best];
  const float estimate = (((3.0f * a + b) + c) - far[best]) * 0.25f;
  return std::clamp(estimate, std::min(a, b), std::max(a, b));
}

template <class Reader>
Rgb colour_at(const Reader& r) {
  const float G = r.g(0, 0);
  auto d = [&](int dx, int dy) { return r.s(dx, dy) - r.g(dx, dy); };
  Rgb px{0.0f, G, 0.0f};
  const std::uint8_t own = r.col(0, 0);
  if (own == kGreen) {
    px[r.col(1, 0)] = G + (d(1, 0) + d(-1, 0)) * 0.5f;
    px[r.col(0, 1)] = G + (d(0, -1) + d(0, 1)) * 0.5f;
    return px;
  }
  px[own] = r.s(0, 0);
  const float ga = (std::fabs(r.s(1, -1) - r.s(-1, 1)) + std::fabs(r.g(1, -1) - G)) + std::fabs(r.g(-1, 1) - G);
  const float gb = (std::fabs(r.s(-1, -1) - r.s(1, 1)) + std::fabs(r.g(-1, -1) - G)) + std::fabs(r.g(1, 1) - G);
  float v;
  if (ga < gb) {
    v = (d(1, -1) + d(-1, 1)) * 0.5f;
  } else if (ga > gb) {
    v = (d(-1, -1) + d(1, 1)) * 0.5f;
  } else {
    v = (((d(1, -1) + d(-1, 1)) + d(-1, -1)) + d(1, 1)) * 0.25f;
  }
  px[2 - own] = G + v;
  return px;
}

}  // namespace

raster::PixelList<float> green_plane(const Mosaic& m) {
  const ColourWindow colours(m.cfa);
  raster::PixelList<float> green(m.width * m.height);
  base::par_rows(std::span<float>(green), m.width, [&](std::size_t y, std::span<float> row) {
    for_each_pixel(m, colours, nullptr, y, 2, [&](std::size_t x, const auto& reader) { row[x] = green_at(reader); });
  });
  return green;
}

raster::Image<Rgb> ppg(const Mosaic& m) {
  const raster::PixelList<float> green = green_plane(m);
  const ColourWindow colours(m.cfa);
  raster::Image<Rgb> out{raster::PixelList<Rgb>(m.width * m.height), m.width, m.height};
  base::par_rows(std::span<Rgb>(out.pixels), m.width, [&](std::size_t y, std::span<Rgb> row) {
    for_each_pixel(m, colours, green.data(), y, 1, [&](std::size_t x, const auto& reader) { row[x] = colour_at(reader); });
  });
  return out;
}

}  // namespace osprane::raw::demosaic::ppg
