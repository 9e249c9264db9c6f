// AHD written out plainly over the whole image and its mirrored margin, one
// cell at a time in scalar arithmetic, to hold the tiled and vectorised
// implementation to the same bits.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "raster/image.h"
#include "raw/develop/mosaic.h"

namespace osprane::raw::develop_testing {

inline raster::Image<raster::Rgb> ahd_reference(const demosaic::Mosaic& m) {
  using raster::Rgb;
  const auto W = static_cast<std::ptrdiff_t>(m.width), H = static_cast<std::ptrdiff_t>(m.height);
  const std::ptrdiff_t M = 6, bw = W + 2 * M, bh = H + 2 * M;
  auto at = [&](std::ptrdiff_t i, std::ptrdiff_t j) { return static_cast<std::size_t>(j * bw + i); };
  const std::size_t n = static_cast<std::size_t>(bw * bh);
  std::vector<float> S(n), gh(n), gv(n);
  std::vector<std::uint8_t> C(n), hh(n), hv(n);
  std::array<std::vector<Rgb>, 2> rgb{std::vector<Rgb>(n), std::vector<Rgb>(n)};
  std::array<std::vector<Rgb>, 2> lab{std::vector<Rgb>(n), std::vector<Rgb>(n)};
  for (std::ptrdiff_t j = 0; j < bh; ++j)
    for (std::ptrdiff_t i = 0; i < bw; ++i) {
      S[at(i, j)] = m.sample(i - M, j - M);
      C[at(i, j)] = m.color(i - M, j - M);
    }
  for (std::ptrdiff_t j = 3; j < bh - 3; ++j)
    for (std::ptrdiff_t i = 3; i < bw - 3; ++i) {
      const std::size_t k = at(i, j);
      const float c = S[k];
      if (C[k] == kGreen) {
        gh[k] = gv[k] = c;
        continue;
      }
      const float l1 = S[at(i - 1, j)], r1 = S[at(i + 1, j)], l2 = S[at(i - 2, j)], r2 = S[at(i + 2, j)];
      const float u1 = S[at(i, j - 1)], d1 = S[at(i, j + 1)], u2 = S[at(i, j - 2)], d2 = S[at(i, j + 2)];
      gh[k] = std::clamp((l1 + r1) * 0.5f + ((2.0f * c - l2) - r2) * 0.25f, std::min(l1, r1), std::max(l1, r1));
      gv[k] = std::clamp((u1 + d1) * 0.5f + ((2.0f * c - u2) - d2) * 0.25f, std::min(u1, d1), std::max(u1, d1));
    }
  auto f = [](float t) { return t > 0.008856f ? cbrtf(t) : 7.787f * t + 0.13793103f; };
  for (int d = 0; d < 2; ++d) {
    const std::vector<float>& g = d == 0 ? gh : gv;
    for (std::ptrdiff_t j = 4; j < bh - 4; ++j)
      for (std::ptrdiff_t i = 4; i < bw - 4; ++i) {
        const std::size_t k = at(i, j);
        auto delta = [&](std::ptrdiff_t di, std::ptrdiff_t dj) {
          const std::size_t o = at(i + di, j + dj);
          return S[o] - g[o];
        };
        const float G = g[k];
        Rgb px{0.0f, G, 0.0f};
        if (C[k] == kGreen) {
          px[C[at(i + 1, j)]] = G + (delta(1, 0) + delta(-1, 0)) * 0.5f;
          px[C[at(i, j + 1)]] = G + (delta(0, 1) + delta(0, -1)) * 0.5f;
        } else {
          px[C[k]] = S[k];
          px[2 - C[k]] = G + (((delta(-1, -1) + delta(1, -1)) + delta(-1, 1)) + delta(1, 1)) * 0.25f;
        }
        rgb[d][k] = px;
        const float X = ((0.4124f * px[0] + 0.3576f * px[1]) + 0.1805f * px[2]) / 0.95047f;
        const float Y = (0.2126f * px[0] + 0.7152f * px[1]) + 0.0722f * px[2];
        const float Z = ((0.0193f * px[0] + 0.1192f * px[1]) + 0.9505f * px[2]) / 1.08883f;
        lab[d][k] = Rgb{116.0f * f(Y) - 16.0f, 500.0f * (f(X) - f(Y)), 200.0f * (f(Y) - f(Z))};
      }
  }
  for (std::ptrdiff_t j = 5; j < bh - 5; ++j)
    for (std::ptrdiff_t i = 5; i < bw - 5; ++i) {
      const std::size_t k = at(i, j);
      const std::size_t nb[4] = {at(i - 1, j), at(i + 1, j), at(i, j - 1), at(i, j + 1)};
      float dl[2][4], dc[2][4];
      for (int d = 0; d < 2; ++d)
        for (int q = 0; q < 4; ++q) {
          const Rgb& a = lab[d][k];
          const Rgb& b = lab[d][nb[q]];
          dl[d][q] = std::fabs(a[0] - b[0]);
          dc[d][q] = (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
        }
      const float el = std::min(std::max(dl[0][0], dl[0][1]), std::max(dl[1][2], dl[1][3]));
      const float ec = std::min(std::max(dc[0][0], dc[0][1]), std::max(dc[1][2], dc[1][3]));
      std::uint8_t ch = 0, cv = 0;
      for (int q = 0; q < 4; ++q) {
        ch += dl[0][q] <= el && dc[0][q] <= ec;
        cv += dl[1][q] <= el && dc[1][q] <= ec;
      }
      hh[k] = ch;
      hv[k] = cv;
    }
  raster::Image<Rgb> out{raster::PixelList<Rgb>(m.width * m.height), m.width, m.height};
  for (std::ptrdiff_t y = 0; y < H; ++y)
    for (std::ptrdiff_t x = 0; x < W; ++x) {
      int sh = 0, sv = 0;
      for (std::ptrdiff_t dj = -1; dj <= 1; ++dj)
        for (std::ptrdiff_t di = -1; di <= 1; ++di) {
          sh += hh[at(x + M + di, y + M + dj)];
          sv += hv[at(x + M + di, y + M + dj)];
        }
      const std::size_t k = at(x + M, y + M);
      const Rgb& a = rgb[0][k];
      const Rgb& b = rgb[1][k];
      out.pixels[static_cast<std::size_t>(y * W + x)] =
          sh > sv ? a : sv > sh ? b : Rgb{(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f};
    }
  return out;
}

}  // namespace osprane::raw::develop_testing
