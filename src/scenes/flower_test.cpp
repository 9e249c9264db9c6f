#include "scenes/flower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "scenes/noise.h"

namespace osprane::scenes {
namespace {

TEST(Flower, BokehColourUsesTheWholeHash) {
  std::set<std::uint32_t> seen;
  int differs_from_low_bits = 0;
  for (std::int32_t i = 0; i < 36; ++i) {
    std::uint32_t const full = noise::lattice_hash(13, i, 1);
    EXPECT_EQ(flower_bokeh_colour_index(13, i), full % 5u);
    differs_from_low_bits += (full % 5u) != ((full & 0xFFFFFFu) % 5u);
    seen.insert(flower_bokeh_colour_index(13, i));
  }
  EXPECT_GT(differs_from_low_bits, 0);
  EXPECT_EQ(seen.size(), 5u);
}

TEST(Flower, OverlappingBokehAddsUp) {
  // Somewhere the background exceeds the bare gradient by more than the
  // brightest single disc can give: two or more discs overlap there.
  PaintContext const ctx{13, 2.0f / 3.0f};
  float most = 0.0f;
  for (int j = 0; j < 200; ++j)
    for (int i = 0; i < 140; ++i) {
      float const u = static_cast<float>(i) * 0.005f, v = static_cast<float>(j) * 0.005f;
      Rgb out;
      paint::flower_background(out, ctx, u, v);
      Rgb const plain = mix(srgb8(12, 42, 16), srgb8(62, 106, 26), std::pow(1.0f - v, 1.2f));
      most = std::max(most, out.g - plain.g);
    }
  // One disc adds at most 1.4 x 0.6 of a palette colour (green at most 1).
  EXPECT_GT(most, 0.84f);
}

TEST(Flower, StemOnlyBelowTheCentre) {
  PaintContext const ctx{13, 2.0f / 3.0f};
  Rgb const stem{0.0458158f, 0.1781970f, 0.0167416f};
  float const cx = flower_centre_x(ctx);
  for (int j = 0; j <= 100; ++j) {
    float const v = static_cast<float>(j) * 0.01f;
    Rgb out;
    paint::flower_macro(out, ctx, cx + 0.15f * (v - 0.46f), v);
    if (v <= 0.46f) {
      EXPECT_FALSE(out == stem) << v;
    } else if (v > 0.46f + 0.3f) {
      EXPECT_EQ(out, stem) << v;  // below the petals
    }
  }
}

TEST(Flower, HeartEverywhereNearTheCentre) {
  // Within 0.2 units of the centre every direction shows the heart: warm,
  // red above blue, whatever the petal outline does.
  for (std::uint32_t seed : {13u, 71u, 113u}) {
    PaintContext const ctx{seed, 1.5f};
    float const cx = flower_centre_x(ctx);
    for (int a = 0; a < 64; ++a) {
      float const angle = static_cast<float>(a) * 0.09817477f;
      float const rr = 0.19f * 0.28f;
      float const u = cx + rr * std::cos(angle), v = 0.46f + rr * std::sin(angle);
      if (v > 0.46f && std::fabs(u - cx - 0.15f * (v - 0.46f)) < 0.008f) continue;  // the stem
      Rgb out;
      paint::flower_macro(out, ctx, u, v);
      ASSERT_GT(out.r, 3.0f * out.b) << seed << " " << angle;
    }
  }
}

TEST(Flower, PetalsVioletForOddSeeds) {
  for (std::uint32_t seed : {13u, 14u}) {
    PaintContext const ctx{seed, 1.5f};
    float const cx = flower_centre_x(ctx);
    int violet = 0, pink = 0;
    for (int a = 0; a < 64; ++a) {
      float const angle = static_cast<float>(a) * 0.09817477f;
      float const rr = 0.3f * 0.28f;
      Rgb out;
      paint::flower_macro(out, ctx, cx + rr * std::cos(angle), 0.46f + rr * std::sin(angle));
      violet += out.b > out.r;
      pink += out.r > out.b;
    }
    if (seed % 2 == 1) {
      EXPECT_GT(violet, 50) << seed;
    } else {
      EXPECT_GT(pink, 50) << seed;
    }
  }
}

TEST(Flower, FiniteAndNonNegative) {
  for (std::uint32_t seed : {13u, 71u})
    for (int j = 0; j <= 100; ++j)
      for (int i = 0; i <= 60; ++i) {
        float const u = static_cast<float>(i) * 0.025f, v = static_cast<float>(j) / 100.0f;
        Rgb out;
        paint::flower_macro(out, {seed, 1.5f}, u, v);
        ASSERT_TRUE(std::isfinite(out.r) && std::isfinite(out.g) && std::isfinite(out.b));
        ASSERT_GE(std::min({out.r, out.g, out.b}), 0.0f);
      }
}

}  // namespace
}  // namespace osprane::scenes
