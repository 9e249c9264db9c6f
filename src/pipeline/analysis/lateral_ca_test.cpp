#include "pipeline/analysis/lateral_ca.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "pipeline/internal/fingerprint.h"

namespace osprane::pipeline::lateral_ca {
namespace {

using raster::Image;
using raster::Rgb;

// Soft-edged dark discs scattered on a light ground, as a function of the
// continuous position, so a channel can be drawn magnified exactly.
struct Discs {
  struct Disc {
    double x, y, r;
  };
  static constexpr double kCell = 64.0;
  std::size_t columns = 0, rows = 0;
  std::vector<std::vector<Disc>> cells;  // the discs that reach into each cell

  Discs(double w, double h, unsigned seed)
      : columns(static_cast<std::size_t>(w / kCell) + 1), rows(static_cast<std::size_t>(h / kCell) + 1) {
    cells.resize(columns * rows);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0, w), uy(0, h), ur(8, 30);
    for (int i = 0; i < 700; ++i) {
      const Disc d{ux(rng), uy(rng), ur(rng)};
      const double reach = d.r + 2.0;
      for (std::size_t cy = cell_of(d.y - reach, rows); cy <= cell_of(d.y + reach, rows); ++cy)
        for (std::size_t cx = cell_of(d.x - reach, columns); cx <= cell_of(d.x + reach, columns); ++cx)
          cells[cy * columns + cx].push_back(d);
    }
  }
  static std::size_t cell_of(double v, std::size_t count) {
    return static_cast<std::size_t>(std::clamp(v / kCell, 0.0, static_cast<double>(count - 1)));
  }
  float at(double x, double y) const {
    double v = 0.8;
    for (const Disc& d : cells[cell_of(y, rows) * columns + cell_of(x, columns)]) {
      const double e = std::hypot(x - d.x, y - d.y) - d.r;
      if (e < 2.0) v = std::min(v, 0.1 + 0.7 * std::clamp((e + 2.0) / 4.0, 0.0, 1.0));
    }
    return static_cast<float>(v);
  }
};

Image<Rgb> magnified(std::size_t w, std::size_t h, double red, double blue, unsigned seed = 2) {
  const Discs discs(static_cast<double>(w), static_cast<double>(h), seed);
  const double cx = w / 2.0, cy = h / 2.0;
  // A feature at radius ρ in green shows at ρ·(1 + k) in a channel scaled by
  // 1 + k, so the channel at p shows green at c + (p − c) / (1 + k).
  const auto scaled = [&](double x, double y, double k) {
    return discs.at(cx + (x - cx) / (1.0 + k), cy + (y - cy) / (1.0 + k));
  };
  return raster::from_fn(w, h, [&](std::size_t x, std::size_t y) {
    return Rgb{scaled(x, y, red), scaled(x, y, 0.0), scaled(x, y, blue)};
  });
}

TEST(LateralCa, MagnifiedRedChannelIsMeasured) {
  const Image<Rgb> image = magnified(1024, 768, 0.001, 0.0);
  const auto [red, blue] = estimate_lateral_ca_uncached(image);
  EXPECT_NEAR(red, 0.001, 1e-4);
  EXPECT_NEAR(blue, 0.0, 1e-4);
}

TEST(LateralCa, BothChannelsWithOppositeSigns) {
  const auto [red, blue] = estimate_lateral_ca_uncached(magnified(900, 900, -0.0015, 0.0008, 9));
  EXPECT_NEAR(red, -0.0015, 1.5e-4);
  EXPECT_NEAR(blue, 0.0008, 1.5e-4);
}

TEST(LateralCa, NothingToMeasure) {
  const Image<Rgb> narrow = raster::from_fn(31, 4000, [](std::size_t x, std::size_t y) {
    return Rgb{float((x * 7 + y) % 5), 0.2f, 0.3f};
  });
  EXPECT_EQ(estimate_lateral_ca_uncached(narrow), (std::pair{0.0, 0.0}));
  const Image<Rgb> flat = raster::from_fn(400, 300, [](auto, auto) { return Rgb{0.3f, 0.3f, 0.3f}; });
  EXPECT_EQ(estimate_lateral_ca_uncached(flat), (std::pair{0.0, 0.0}));
  // Spokes through the centre: every gradient is across the radius.
  const Image<Rgb> spokes = raster::from_fn(400, 300, [](std::size_t x, std::size_t y) {
    const double a = std::atan2(y + 0.5 - 150.0, x + 0.5 - 200.0);
    const float v = std::sin(12 * a) > 0 ? 0.8f : 0.1f;
    return Rgb{v, v, v};
  });
  EXPECT_EQ(estimate_lateral_ca_uncached(spokes), (std::pair{0.0, 0.0}));
}

TEST(LateralCa, EdgesNearTheCentreAreIgnored) {
  // Discs only within a tenth of the diagonal from the centre.
  const Image<Rgb> full = magnified(600, 400, 0.002, 0.0, 4);
  const double limit = 0.1 * std::hypot(600.0, 400.0) - 8;
  const Image<Rgb> centre = raster::from_fn(600, 400, [&](std::size_t x, std::size_t y) {
    return std::hypot(x - 300.0, y - 200.0) < limit ? full.at(x, y) : Rgb{0.8f, 0.8f, 0.8f};
  });
  EXPECT_EQ(estimate_lateral_ca_uncached(centre), (std::pair{0.0, 0.0}));
}

TEST(LateralCa, CachedByTheSampledPixels) {
  Image<Rgb> image = magnified(256, 256, 0.002, 0.0, 11);
  const auto first = estimate_lateral_ca(image);
  EXPECT_EQ(estimate_lateral_ca(image), first);
  const std::uint64_t key = internal::fingerprint(image);
  // Pixel 1 is the second sampled pixel ((1 · 0x9E3779B1) xor 1 modulo 65536 = 0x79B0).
  Image<Rgb> sampled = image;
  sampled.pixels[0x79B0][0] += 0.25f;
  EXPECT_NE(internal::fingerprint(sampled), key);
  Image<Rgb> other = image;
  other.pixels[1][0] += 0.25f;  // not among the 512 sampled
  EXPECT_EQ(internal::fingerprint(other), key);
  Image<Rgb> wider{image.pixels, 128, 512};
  EXPECT_NE(internal::fingerprint(wider), key);
}

TEST(KeyedCache, KeepsTheNewestEntries) {
  internal::KeyedCache<int, 16> cache;
  for (int i = 0; i < 17; ++i) cache.insert(static_cast<std::uint64_t>(i), i);
  EXPECT_FALSE(cache.find(0));
  EXPECT_EQ(cache.find(1), 1);
  EXPECT_EQ(cache.find(16), 16);
  int computed = 0;
  EXPECT_EQ(cache.get_or_compute(5, [&] { return ++computed; }), 5);
  EXPECT_EQ(computed, 0);
}

}  // namespace
}  // namespace osprane::pipeline::lateral_ca
