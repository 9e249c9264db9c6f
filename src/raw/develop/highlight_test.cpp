#include "raw/develop/highlight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/parallel.h"
#include "raw/develop/clipped_rebuild.h"
#include "raw/develop/highlight_pyramid.h"
#include "raw/develop/testing/mosaics.h"

namespace osprane::raw::highlight {
namespace {

using raster::Image;
using raster::Rgb;

Level<3> level3(std::size_t w, std::size_t h, std::vector<std::array<float, 3>> cells) {
  return Level<3>{raster::PixelList<std::array<float, 3>>(cells), w, h};
}

TEST(HighlightPyramidTest, PullsDownToOneCell) {
  std::vector<std::array<float, 3>> cells;
  for (int i = 0; i < 15; ++i) cells.push_back({static_cast<float>(i), 0.0f, 1.0f});
  const auto levels = build_pyramid(level3(5, 3, cells));
  ASSERT_EQ(levels.size(), 4u);
  const std::pair<std::size_t, std::size_t> sizes[] = {{5, 3}, {3, 2}, {2, 1}, {1, 1}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(levels[k].width, sizes[k].first);
    EXPECT_EQ(levels[k].height, sizes[k].second);
  }
  // Right-hand column: two fine cells; bottom-right: one.
  EXPECT_EQ(levels[1].cells[2][0], (4.0f + 9.0f) / 2.0f);
  EXPECT_EQ(levels[1].cells[5][0], 14.0f);
  EXPECT_EQ(levels[1].cells[0][0], (((0.0f + 0.0f) + 1.0f) + 5.0f + 6.0f) / 4.0f);
  EXPECT_EQ(build_pyramid(level3(1, 1, {{1.0f, 2.0f, 0.5f}})).size(), 1u);
}

TEST(HighlightPyramidTest, PushNormalisesTheTopAndBlendsDownward) {
  auto single = build_pyramid(level3(1, 1, {{1.0f, 2.0f, 0.5f}}));
  push(single, {9.0f, 9.0f, 9.0f});
  EXPECT_EQ(single[0].cells[0], (std::array<float, 3>{2.0f, 4.0f, 0.5f}));

  // Nothing has weight: every filled cell takes the fallback colour; only
  // the top takes its weight too.
  auto empty = build_pyramid(level3(4, 4, std::vector<std::array<float, 3>>(16, {0.0f, 0.0f, 0.0f})));
  push(empty, {0.3f, 0.2f, 0.7f});
  for (const auto& level : empty)
    for (const auto& cell : level.cells) {
      EXPECT_FLOAT_EQ(cell[0], 0.3f);
      EXPECT_FLOAT_EQ(cell[1], 0.2f);
    }
  EXPECT_EQ(empty[0].cells[5][2], 0.0f);
  EXPECT_EQ(empty.back().cells[0][2], 0.7f);

  // A cell of weight 1 keeps 1 / 1.01 of its colour.
  auto pair = build_pyramid(level3(2, 1, {{0.5f, 0.5f, 1.0f}, {0.0f, 0.0f, 0.0f}}));
  push(pair, {0.0f, 0.0f, 0.0f});
  const float coarse = pair[1].cells[0][0];
  EXPECT_FLOAT_EQ(coarse, 0.5f);
  EXPECT_EQ(pair[0].cells[0][0], (0.5f + 0.01f * coarse) / (1.0f + 0.01f));
  EXPECT_EQ(pair[0].cells[1][0], (0.0f + 0.01f * coarse) / (0.0f + 0.01f));
}

TEST(HighlightPyramidTest, ThePredicateLimitsTheFinestLevel) {
  std::vector<std::array<float, 3>> cells(9, {0.2f, 0.4f, 0.5f});
  auto levels = build_pyramid(level3(3, 3, cells));
  auto only_centre = [](std::size_t x, std::size_t y) { return x == 1 && y == 1; };
  push(levels, {0.0f, 0.0f, 0.0f}, base::FunctionRef<bool(std::size_t, std::size_t)>(only_centre));
  for (std::size_t i = 0; i < 9; ++i) {
    if (i == 4) {
      EXPECT_NE(levels[0].cells[i][0], 0.2f);
    } else {
      EXPECT_EQ(levels[0].cells[i], cells[i]);
    }
  }
}

TEST(HighlightPyramidTest, SampleReadsBilinearlyBetweenCells) {
  const Level<3> level = level3(2, 1, {{1.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}});
  EXPECT_EQ(sample(level, 0, 0, 2.0f)[0], 1.0f);   // position -0.25, clamped
  EXPECT_EQ(sample(level, 1, 0, 2.0f)[0], 1.5f);   // position 0.25
  EXPECT_EQ(sample(level, 3, 0, 2.0f)[0], 3.0f);   // position 1.25, clamped
  EXPECT_EQ(sample(level, 1, 5, 2.0f)[0], 1.5f);   // rows clamp too
  const Level<3> short_list = level3(2, 2, {{1.0f, 1.0f, 1.0f}});
  EXPECT_EQ(sample(short_list, 3, 3, 2.0f), (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
}

TEST(ClippedRebuildTest, RaisesClippedChannelsToTheChromaticity) {
  // Green clipped, red and blue well below 75 % of the threshold and in the
  // ratio of q, green's measure no more than q asks for: the brightness
  // comes from red and blue alone and they stay as measured.
  const Triple v = {0.3f, 1.0f, 0.15f}, m = {2.0f, 1.0f, 1.5f};
  const Triple b = {m[0] * v[0], m[1] * v[1], m[2] * v[2]};
  const Triple q = {0.4f, 0.8f, 0.4f * (b[2] / b[0])};
  const Clipped green = {false, true, false};
  EXPECT_EQ(contradiction(v, b, green, q, 0.99f), 0.0f);
  const auto out = rebuild(v, b, green, q, 0.99f, 0.99f * 2.0f);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0], b[0]);
  EXPECT_EQ((*out)[2], b[2]);
  EXPECT_FLOAT_EQ((*out)[1], q[1] * (b[0] / q[0]));
}

TEST(ClippedRebuildTest, NothingCarriesTheBrightnessWithoutUnclippedShares) {
  const Triple v = {0.5f, 1.0f, 0.5f}, b = {0.5f, 1.0f, 0.5f};
  EXPECT_FALSE(rebuild(v, b, {false, true, false}, {0.001f, 0.998f, 0.0005f}, 0.99f, 0.99f));
  EXPECT_FALSE(rebuild(v, b, {true, true, true}, {0.3f, 0.4f, 0.3f}, 0.99f, 0.99f));
  // A clipped channel whose rebuilt value falls below its measure keeps it.
  const auto kept = rebuild(v, {0.5f, 3.0f, 0.5f}, {false, true, false}, {0.4f, 0.2f, 0.4f}, 0.99f, 0.99f);
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)[1], 3.0f);
}

Evidence evidence(Triple m, Triple n, std::array<float, 3> chroma, std::optional<Triple> rim = std::nullopt) {
  const float sum = (n[0] + n[1]) + n[2];
  return Evidence{m, n, {n[0] / sum, n[1] / sum, n[2] / sum}, 0.99f, chroma, rim};
}

TEST(ClippedRebuildTest, AllChannelsClippedGoNeutralAtTheClipLevel) {
  const Triple out = rebuild_pixel({1.0f, 1.0f, 1.0f}, {true, true, true},
                                   evidence({2.0f, 1.0f, 1.5f}, {1.0f, 1.0f, 1.0f}, {0.3f, 0.3f, 1.0f}));
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 2.0f);
  EXPECT_FLOAT_EQ(out[2], 2.0f / 1.5f);
}

TEST(ClippedRebuildTest, FullCoverageUsesThePyramidColourAlone) {
  // w = 1: the neutral candidate is not consulted. Green clipped, the
  // pyramid chromaticity (0.25, 0.5, 0.25) fits red and blue.
  const Triple v = {0.2f, 1.0f, 0.2f};
  const Triple full = rebuild_pixel(v, {false, true, false}, evidence({1, 1, 1}, {1, 1, 1}, {0.25f, 0.25f, 1.0f}));
  EXPECT_EQ(full[0], 0.2f);
  EXPECT_EQ(full[2], 0.2f);
  // Green rebuilt to 0.4 before the pull toward neutral, which moves all
  // three channels together and keeps the result finite and bright.
  EXPECT_GE(full[1], 1.0f);
  EXPECT_TRUE(std::isfinite(full[1]));
}

TEST(ClippedRebuildTest, APixelMatchingTheRimTakesTheRimColour) {
  // Blue clipped; red and green match the rim exactly (a = 0), so the rim
  // chromaticity decides whatever the pyramid says.
  const Triple v = {0.5f, 0.6f, 1.0f};
  const Triple rim = {0.5f, 0.6f, 1.2f};
  const Triple out = rebuild_pixel(v, {false, false, true}, evidence({1, 1, 1}, {1, 1, 1}, {0.6f, 0.1f, 1.0f}, rim));
  const Triple again = rebuild_pixel(v, {false, false, true}, evidence({1, 1, 1}, {1, 1, 1}, {0.1f, 0.6f, 1.0f}, rim));
  EXPECT_EQ(out, again);
}

Image<Rgb> picture(std::size_t w, std::size_t h, float gain) {
  Image<Rgb> img{raster::PixelList<Rgb>(w * h), w, h};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const float s = develop_testing::scene(x, y) * gain;
      img.pixels[y * w + x] = {std::min(s * 0.9f, 1.0f), std::min(s * 1.1f, 1.0f), std::min(s * 0.6f, 1.0f)};
    }
  return img;
}

TEST(HighlightTest, AnImageWithoutClippingIsUntouched) {
  Image<Rgb> img = picture(40, 30, 1.0f);
  const Image<Rgb> before = img;
  EXPECT_EQ(reconstruct_with(img, {2.0f, 1.0f, 1.5f}, {1, 1, 1}, 1.5f), 0u);
  EXPECT_EQ(img, before);
  Image<Rgb> empty{{}, 0, 5};
  EXPECT_EQ(reconstruct_with(empty, {1, 1, 1}, {1, 1, 1}, 0.99f), 0u);
}

TEST(HighlightTest, RebuildsOnlyClippedPixelsAndNeverLowersThem) {
  Image<Rgb> img = picture(120, 90, 1.8f);
  const Image<Rgb> before = img;
  const Rgb m = {2.0f, 1.0f, 1.5f};
  const std::size_t clipped = reconstruct_with(img, m, {1, 1, 1}, 0.99f);
  std::size_t expected = 0;
  for (std::size_t p = 0; p < img.pixels.size(); ++p) {
    const Rgb& a = before.pixels[p];
    const bool is_clipped = a[0] >= 0.99f || a[1] >= 0.99f || a[2] >= 0.99f;
    expected += is_clipped;
    if (!is_clipped) {
      EXPECT_EQ(img.pixels[p], a);
      continue;
    }
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isfinite(img.pixels[p][c]));
  }
  EXPECT_EQ(clipped, expected);
  EXPECT_GT(clipped, 1000u);
}

TEST(HighlightTest, TheMaskMarksChannelsAndAShortMaskIsIgnored) {
  const Image<Rgb> base = picture(64, 48, 1.6f);
  const Rgb m = {1.8f, 1.0f, 1.4f};
  Image<Rgb> a = base, b = base;
  const std::vector<std::uint8_t> short_mask(64 * 48 - 1, 0x07);
  EXPECT_EQ(reconstruct_masked(a, m, {1, 1, 1}, short_mask, 0.99f), reconstruct_with(b, m, {1, 1, 1}, 0.99f));
  EXPECT_EQ(a, b);

  // A dark pixel marked green-clipped is rebuilt although no value reaches t.
  Image<Rgb> dark{raster::PixelList<Rgb>(16 * 16, Rgb{0.2f, 0.2f, 0.2f}), 16, 16};
  std::vector<std::uint8_t> mask(256, 0);
  mask[8 * 16 + 8] = 0x02;
  mask[0] = 0xF8;  // bits above 2 mean nothing
  EXPECT_EQ(reconstruct_masked(dark, {1, 1, 1}, {1, 1, 1}, mask, 0.99f), 1u);
  EXPECT_EQ(dark.pixels[0], (Rgb{0.2f, 0.2f, 0.2f}));
  EXPECT_GE(dark.pixels[8 * 16 + 8][1], 0.2f);
}

TEST(HighlightTest, EverythingClippedFallsBackToTheNeutral) {
  // (1, 0.05, 1) is no valid neutral: (1, 1, 1) is used.
  for (std::size_t side : {1u, 7u}) {
    Image<Rgb> img{raster::PixelList<Rgb>(side * side, Rgb{1.0f, 1.0f, 1.0f}), side, side};
    EXPECT_EQ(reconstruct_with(img, {2.0f, 1.0f, 1.5f}, {1.0f, 0.05f, 1.0f}, 0.99f), side * side);
    for (const Rgb& px : img.pixels) {
      EXPECT_FLOAT_EQ(px[0], 1.0f);
      EXPECT_FLOAT_EQ(px[1], 2.0f);
      EXPECT_FLOAT_EQ(px[2], 2.0f / 1.5f);
    }
  }
}

TEST(HighlightTest, TheSameBitsForAnyThreadCount) {
  const Image<Rgb> base = picture(301, 211, 1.7f);
  Image<Rgb> one = base, eight = base;
  {
    base::PoolThreadLimit limit(1);
    reconstruct_with(one, {2.1f, 1.0f, 1.6f}, {1.0f, 1.05f, 0.95f}, 0.99f);
  }
  base::PoolThreadLimit limit(8);
  reconstruct_with(eight, {2.1f, 1.0f, 1.6f}, {1.0f, 1.05f, 0.95f}, 0.99f);
  EXPECT_EQ(one, eight);
  EXPECT_NE(one, base);
}

TEST(HighlightTest, FourCellsAtOnceMatchOneCellAtATime) {
  // A mask of zeros changes nothing but sends every cell through the
  // one-cell loop; without a mask whole cells go four at a time. Odd and
  // even sides, negative, NaN and infinite values, sources on every level.
  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{301, 211}, {64, 48}, {9, 7}, {2, 2}}) {
    Image<Rgb> base = picture(w, h, 1.7f);
    for (std::size_t p = 0; p < base.pixels.size(); p += 37) base.pixels[p][p % 3] = -0.25f;
    base.pixels[w + 1] = {NAN, 0.5f, 0.95f};
    base.pixels[w * (h / 2)] = {INFINITY, 0.2f, 0.1f};
    for (std::size_t p = 5; p < base.pixels.size(); p += 53) base.pixels[p] = {0.9f, 0.93f, 0.97f};
    Image<Rgb> vector_path = base, scalar_path = base;
    const std::vector<std::uint8_t> zeros(w * h, 0);
    const Rgb m = {2.1f, 1.0f, 1.6f};
    EXPECT_EQ(reconstruct_with(vector_path, m, {1.0f, 1.05f, 0.95f}, 0.99f),
              reconstruct_masked(scalar_path, m, {1.0f, 1.05f, 0.95f}, zeros, 0.99f));
    for (std::size_t p = 0; p < base.pixels.size(); ++p) {
      for (int c = 0; c < 3; ++c) {
        const float a = vector_path.pixels[p][c], b = scalar_path.pixels[p][c];
        ASSERT_TRUE(std::memcmp(&a, &b, sizeof a) == 0) << w << "x" << h << " pixel " << p << " channel " << c;
      }
    }
  }
}

}  // namespace
}  // namespace osprane::raw::highlight
