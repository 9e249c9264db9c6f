#include "raw/develop/demosaic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "base/parallel.h"
#include "raw/develop/ahd.h"
#include "raw/develop/bilinear.h"
#include "raw/develop/mosaic.h"
#include "raw/develop/ppg.h"
#include "raw/develop/testing/ahd_reference.h"
#include "raw/develop/testing/mosaics.h"
#include "raw/develop/xtrans.h"

namespace osprane::raw::demosaic {
namespace {

using develop_testing::mosaic;
using develop_testing::noise;
using develop_testing::scene;
using raster::Image;
using raster::Rgb;

Mosaic view(const Normalized& n) { return Mosaic{std::span<const float>(n.data), *n.cfa, n.width, n.height}; }

Cfa cfa_of(std::size_t w, std::size_t h, std::vector<std::uint8_t> cells) { return Cfa{std::move(cells), w, h}; }

TEST(MirrorTest, FoldsWithoutRepeatingTheEdge) {
  const std::tuple<std::ptrdiff_t, std::size_t, std::size_t> cases[] = {
      {0, 5, 0}, {4, 5, 4},   {-1, 5, 1}, {-2, 5, 2}, {5, 5, 3}, {6, 5, 2},  {-9, 5, 1},
      {13, 5, 3}, {-1, 1, 0}, {7, 1, 0},  {-1, 2, 1}, {2, 2, 0}, {-3, 2, 1}, {3, 2, 1},
  };
  for (const auto& [v, n, want] : cases) EXPECT_EQ(mirror(v, n), want) << v << " in " << n;
}

TEST(MosaicTest, MirroredPositionsCarryTheirColour) {
  const Normalized n = mosaic(5, 4, Cfa::bayer_static("RGGB"), [](std::size_t x, std::size_t y) {
    return static_cast<float>(10 * y + x);
  });
  const Mosaic m = view(n);
  EXPECT_EQ(m.sample(-1, 0), 1.0f);
  EXPECT_EQ(m.color(-1, 0), kGreen);
  EXPECT_EQ(m.sample(5, -1), 13.0f);  // column 3, row 1
  EXPECT_EQ(m.color(5, -1), kBlue);
  EXPECT_EQ(m.sample(6, 4), 22.0f);  // column 2, row 2
}

TEST(DemosaicDispatchTest, ChoosesTheMethodByPatternSizeAndLevel) {
  const Normalized bayer = mosaic(12, 10, Cfa::bayer_static("GBRG"), scene);
  EXPECT_EQ(demosaic(bayer, 0), bilinear::bilinear(view(bayer)));
  EXPECT_EQ(demosaic(bayer, 1), ppg::ppg(view(bayer)));
  EXPECT_EQ(demosaic(bayer, 2), ahd::ahd(view(bayer)));
  EXPECT_EQ(demosaic(bayer, 200), ahd::ahd(view(bayer)));

  const Normalized small = mosaic(3, 3, Cfa::bayer_static("RGGB"), scene);
  EXPECT_EQ(demosaic(small, 2), bilinear::bilinear(view(small)));
  const Normalized narrow = mosaic(3, 8, Cfa::bayer_static("RGGB"), scene);
  EXPECT_EQ(demosaic(narrow, 1), bilinear::bilinear(view(narrow)));

  auto xtrans_of = [](const Normalized& n) {
    const auto offsets = xtrans::Offsets::make(*n.cfa);
    return xtrans::directional(view(n), offsets, xtrans::green(view(n), offsets));
  };
  const Normalized fuji = mosaic(6, 6, Cfa::xtrans(), scene);
  EXPECT_EQ(demosaic(fuji, 0), bilinear::bilinear(view(fuji)));
  EXPECT_EQ(demosaic(fuji, 1), xtrans_of(fuji));
  EXPECT_EQ(demosaic(fuji, 2), xtrans_of(fuji));
  // Two red cells: counted as not Bayer.
  const Normalized odd = mosaic(8, 8, cfa_of(2, 2, {0, 0, 1, 2}), scene);
  EXPECT_EQ(demosaic(odd, 2), xtrans_of(odd));
}

TEST(DemosaicDispatchTest, CopiesDataThatNeedsNoInterpolation) {
  Normalized mono = mosaic(3, 2, Cfa{}, [](std::size_t x, std::size_t y) { return x == 0 && y == 0 ? -0.5f : 1.5f; });
  mono.cfa.reset();
  for (std::uint8_t level : {0, 1, 2}) {
    const Image<Rgb> out = demosaic(mono, level);
    EXPECT_EQ(out.at(0, 0), (Rgb{-0.5f, -0.5f, -0.5f}));
    EXPECT_EQ(out.at(2, 1), (Rgb{1.5f, 1.5f, 1.5f}));
  }

  Normalized rgb;
  rgb.data = F32Samples{1.0f, -2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  rgb.width = 2;
  rgb.height = 1;
  rgb.samples_per_pixel = 3;
  const Image<Rgb> copied = demosaic(rgb, 2);
  EXPECT_EQ(copied.at(0, 0), (Rgb{1.0f, -2.0f, 3.0f}));
  EXPECT_EQ(copied.at(1, 0), (Rgb{4.0f, 5.0f, 6.0f}));

  Normalized four = rgb;
  four.data = F32Samples{1.0f, 2.0f, 3.0f, 9.0f, 4.0f, 5.0f, 6.0f, 9.0f};
  four.samples_per_pixel = 4;
  const Image<Rgb> dropped = demosaic(four, 0);
  EXPECT_EQ(dropped.at(1, 0), (Rgb{4.0f, 5.0f, 6.0f}));

  Normalized empty;
  empty.width = 0;
  empty.height = 7;
  const Image<Rgb> none = demosaic(empty, 2);
  EXPECT_EQ(none.width, 0u);
  EXPECT_EQ(none.height, 7u);
  EXPECT_TRUE(none.pixels.empty());
}

TEST(BilinearTest, AveragesTheNearestSamplesOfEachColour) {
  const Normalized n = mosaic(8, 8, Cfa::bayer_static("RGGB"), [](std::size_t x, std::size_t y) {
    return static_cast<float>(x * x + 3 * y) / 64.0f;
  });
  const Mosaic m = view(n);
  const Image<Rgb> out = bilinear::bilinear(m);
  auto s = [&](int x, int y) { return m.sample(x, y); };
  // Interior red pixel.
  EXPECT_EQ(out.at(4, 4)[0], s(4, 4));
  EXPECT_EQ(out.at(4, 4)[1], (((0.0f + s(4, 3)) + s(3, 4)) + s(5, 4) + s(4, 5)) / 4.0f);
  EXPECT_EQ(out.at(4, 4)[2], (((0.0f + s(3, 3)) + s(5, 3)) + s(3, 5) + s(5, 5)) / 4.0f);
  // Interior green pixel of a red row.
  EXPECT_EQ(out.at(3, 4)[0], (s(2, 4) + s(4, 4)) / 2.0f);
  EXPECT_EQ(out.at(3, 4)[2], (s(3, 3) + s(3, 5)) / 2.0f);
  // The corner reads its mirrored neighbours twice each.
  EXPECT_EQ(out.at(0, 0)[1], (((0.0f + s(1, 0)) + s(0, 1)) + s(0, 1) + s(1, 0)) / 4.0f);
  EXPECT_EQ(out.at(0, 0)[2], s(1, 1));
}

TEST(BilinearTest, AColourOutOfReachKeepsTheOwnSample) {
  // A 6 x 1 pattern with red only in its first cell and no blue at all.
  const Normalized n = mosaic(12, 6, cfa_of(6, 1, {0, 1, 1, 1, 1, 1}), [](std::size_t x, std::size_t y) {
    return noise(x, y);
  });
  const Image<Rgb> out = bilinear::bilinear(view(n));
  for (std::size_t y = 0; y < 6; ++y) {
    for (std::size_t x = 0; x < 12; ++x) {
      EXPECT_EQ(out.at(x, y)[2], n.data[y * 12 + x]);
      // Cell 3 lies 3 cells from every red one.
      if (x % 6 == 3) {
        EXPECT_EQ(out.at(x, y)[0], n.data[y * 12 + x]) << x;
      }
    }
  }
}

// A red pixel at (4, 4) of an RGGB mosaic whose axis neighbours are set.
Normalized ppg_case(float n2, float s2, float w2, float e2) {
  return mosaic(9, 9, Cfa::bayer_static("RGGB"), [&](std::size_t x, std::size_t y) {
    if (x == 4 && y == 3) return 0.2f;
    if (x == 4 && y == 5) return 0.4f;
    if (x == 3 && y == 4) return 0.4f;
    if (x == 5 && y == 4) return 0.2f;
    if (x == 4 && y == 2) return n2;
    if (x == 4 && y == 6) return s2;
    if (x == 2 && y == 4) return w2;
    if (x == 6 && y == 4) return e2;
    return 0.5f;
  });
}

TEST(PpgTest, GreenFollowsTheSmallestGradientNorthFirst) {
  // North and east estimate 0.25, south and west 0.35.
  const Normalized all_equal = ppg_case(0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(ppg::green_plane(view(all_equal))[4 * 9 + 4], 0.25f);
  const Normalized north_west = ppg_case(0.5f, 0.9f, 0.5f, 0.9f);
  EXPECT_FLOAT_EQ(ppg::green_plane(view(north_west))[4 * 9 + 4], 0.25f);
  const Normalized west = ppg_case(0.9f, 0.9f, 0.5f, 0.9f);
  EXPECT_FLOAT_EQ(ppg::green_plane(view(west))[4 * 9 + 4], 0.35f);
}

TEST(PpgTest, GreenStaysWithinItsTwoNeighbours) {
  // All gradients tie, so north: ((3 * 0.4 + 0.4) + 1.0 - 0.5) / 4 = 0.525
  // overshoots both neighbours and is held at 0.4.
  const Normalized n = mosaic(9, 9, Cfa::bayer_static("RGGB"), [](std::size_t x, std::size_t y) {
    if (x == 4 && y == 4) return 1.0f;
    if ((x == 4 && (y == 3 || y == 5)) || (y == 4 && (x == 3 || x == 5))) return 0.4f;
    return 0.5f;
  });
  EXPECT_EQ(ppg::green_plane(view(n))[4 * 9 + 4], 0.4f);
}

TEST(PpgTest, EqualDiagonalGradientsAverageAllFourDifferences) {
  // Green everywhere 0.5 around a red pixel; the blue diagonal neighbours
  // pair up so that both diagonals have the same gradient.
  const Normalized n = mosaic(9, 9, Cfa::bayer_static("RGGB"), [](std::size_t x, std::size_t y) {
    if (x % 2 == 1 && y % 2 == 1) return (x == 5 && y == 3) || (x == 3 && y == 5) ? 0.3f : 0.1f;
    return 0.5f;
  });
  const Image<Rgb> out = ppg::ppg(view(n));
  const raster::PixelList<float> g = ppg::green_plane(view(n));
  auto d = [&](std::size_t x, std::size_t y) { return n.data[y * 9 + x] - g[y * 9 + x]; };
  const float want = g[4 * 9 + 4] + (((d(5, 3) + d(3, 5)) + d(3, 3)) + d(5, 5)) * 0.25f;
  EXPECT_EQ(out.at(4, 4)[2], want);
  EXPECT_EQ(out.at(4, 4)[0], n.data[4 * 9 + 4]);
}

TEST(AhdTest, MatchesThePlainWholeImageFormulas) {
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{150, 131}, {4, 4}, {9, 5}}) {
    for (const char* pattern : {"RGGB", "GBRG"}) {
      const Normalized n = mosaic(w, h, Cfa::bayer_static(pattern), [](std::size_t x, std::size_t y) {
        return scene(x, y) * (noise(y, x) < 0.1f ? 3.0f : 1.0f) - 0.02f;
      });
      EXPECT_EQ(ahd::ahd(view(n)), develop_testing::ahd_reference(view(n))) << w << " x " << h << " " << pattern;
    }
  }
}

TEST(AhdTest, ExtremeSamplesGiveTheFormulasBitsIncludingInfinities) {
  // Huge, infinite, subnormal and negative samples take the cube root's
  // slow path or none; NaN results must still be the same bits.
  const float extremes[] = {1e30f, 3e38f, INFINITY, 1e-40f, -5.0f, 0.0f, 1e-3f, 7.0f};
  const Normalized n = mosaic(40, 36, Cfa::bayer_static("RGGB"), [&](std::size_t x, std::size_t y) {
    const float v = noise(x, y);
    return v < 0.04f ? extremes[(x + 3 * y) % std::size(extremes)] : scene(x, y);
  });
  const Image<Rgb> ours = ahd::ahd(view(n));
  const Image<Rgb> want = develop_testing::ahd_reference(view(n));
  ASSERT_EQ(ours.pixels.size(), want.pixels.size());
  EXPECT_EQ(std::memcmp(ours.pixels.data(), want.pixels.data(), ours.pixels.size() * sizeof(Rgb)), 0);
}

TEST(AhdTest, TheTilingNeverChangesTheResult) {
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{129, 40}, {4, 4}, {37, 131}, {5, 9}}) {
    const Normalized n = mosaic(w, h, Cfa::bayer_static("BGGR"), scene);
    const Image<Rgb> whole = ahd::ahd_tiled(view(n), 1000);
    EXPECT_EQ(ahd::ahd(view(n)), whole) << w << " x " << h;
    EXPECT_EQ(ahd::ahd_tiled(view(n), 7), whole) << w << " x " << h;
    EXPECT_EQ(ahd::ahd_tiled(view(n), 1), whole) << w << " x " << h;
  }
}

TEST(AhdTest, KeepsOwnSamplesAndBoundsGreenOnly) {
  // Samples beyond 0..1 pass: no clamping besides the green estimates.
  const Normalized n = mosaic(16, 16, Cfa::bayer_static("RGGB"), [](std::size_t x, std::size_t y) {
    return noise(x, y, -0.5f, 2.0f);
  });
  const Mosaic m = view(n);
  const Image<Rgb> out = ahd::ahd(m);
  for (std::size_t y = 0; y < 16; ++y) {
    for (std::size_t x = 0; x < 16; ++x) {
      const std::uint8_t c = m.color(static_cast<std::ptrdiff_t>(x), static_cast<std::ptrdiff_t>(y));
      EXPECT_EQ(out.at(x, y)[c], n.data[y * 16 + x]);
    }
  }
}

TEST(XtransTest, RobustMeanTrustsTheMiddle) {
  const float ones[] = {1.0f, 1.0f, 1.0f, 5.0f};
  EXPECT_NEAR(xtrans::robust_mean(ones), 1.00033f, 1e-5f);
  const float pair[] = {0.2f, 0.4f};
  EXPECT_NEAR(xtrans::robust_mean(pair), 0.39901f, 1e-5f);
  const float one[] = {0.7f};
  EXPECT_EQ(xtrans::robust_mean(one), 0.7f);
  // Sums run in the given order, not the sorted one.
  const float a[] = {0.1f, 0.30000001f, 0.7f}, b[] = {0.7f, 0.30000001f, 0.1f};
  EXPECT_NEAR(xtrans::robust_mean(a), xtrans::robust_mean(b), 1e-6f);
}

TEST(XtransTest, TablesFollowThePattern) {
  const xtrans::Offsets offsets = xtrans::Offsets::make(Cfa::xtrans());
  ASSERT_EQ(offsets.green.size(), 36u);
  // Cell (2, 0) is red: its green neighbours within one pixel.
  const std::vector<xtrans::Offset> want = {{0, -1}, {-1, 0}, {1, 0}, {-1, 1}, {1, 1}};
  EXPECT_EQ(offsets.green[2][0], want);
  for (const auto& lists : offsets.red_blue) {
    EXPECT_FALSE(lists[0].empty());
    EXPECT_FALSE(lists[1].empty());
  }
}

TEST(XtransTest, FarGreenComesFromTheWiderList) {
  // 4 x 4 pattern: the red cell (1, 1) has no green among its 8 neighbours.
  const Cfa cfa = cfa_of(4, 4, {2, 2, 2, 1, 2, 0, 2, 1, 2, 2, 2, 1, 1, 1, 1, 1});
  const xtrans::Offsets offsets = xtrans::Offsets::make(cfa);
  ASSERT_TRUE(offsets.green[5][0].empty());
  ASSERT_FALSE(offsets.green[5][1].empty());
  const Normalized n = mosaic(12, 12, cfa, [](std::size_t x, std::size_t y) { return noise(x, y); });
  const Mosaic m = view(n);
  const raster::PixelList<float> g = xtrans::green(m, offsets);
  std::vector<float> values;
  for (const auto& o : offsets.green[5][1]) values.push_back(m.sample(5 + o.dx, 5 + o.dy));
  EXPECT_EQ(g[5 * 12 + 5], xtrans::robust_mean(values));
}

TEST(XtransTest, OwnSamplesStayAndMissingColoursTakeGreen) {
  const Normalized n = mosaic(13, 11, Cfa::xtrans(), [](std::size_t x, std::size_t y) { return noise(x, y); });
  const Image<Rgb> out = demosaic(n, 2);
  const Mosaic m = view(n);
  for (std::size_t y = 0; y < 11; ++y)
    for (std::size_t x = 0; x < 13; ++x)
      EXPECT_EQ(out.at(x, y)[m.color(static_cast<std::ptrdiff_t>(x), static_cast<std::ptrdiff_t>(y))],
                n.data[y * 13 + x]);
  // No blue cell in the pattern at all: blue is green everywhere.
  const Normalized no_blue = mosaic(9, 7, cfa_of(2, 1, {0, 1}), [](std::size_t x, std::size_t y) { return noise(x, y); });
  const Image<Rgb> rg = demosaic(no_blue, 1);
  for (const Rgb& px : rg.pixels) EXPECT_EQ(px[2], px[1]);
}

TEST(DemosaicTest, AConstantMosaicGivesConstantGreyWithEveryMethod) {
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{9, 7}, {1, 1}, {2, 3}, {130, 5}}) {
    for (const Cfa& cfa : {Cfa::bayer_static("RGGB"), Cfa::bayer_static("GRBG"), Cfa::xtrans()}) {
      const Normalized n = mosaic(w, h, cfa, [](std::size_t, std::size_t) { return 0.375f; });
      const Mosaic m = view(n);
      std::vector<Image<Rgb>> results = {bilinear::bilinear(m), demosaic(n, 2)};
      if (cfa.is_bayer() && w >= 4 && h >= 4) {
        results.push_back(ppg::ppg(m));
        results.push_back(ahd::ahd(m));
      }
      for (const Image<Rgb>& out : results)
        for (const Rgb& px : out.pixels) EXPECT_EQ(px, (Rgb{0.375f, 0.375f, 0.375f})) << w << " x " << h;
    }
  }
}

TEST(DemosaicTest, EveryMethodGivesTheSameBitsForAnyThreadCount) {
  const Normalized bayer = mosaic(301, 203, Cfa::bayer_static("GRBG"), scene);
  const Normalized fuji = mosaic(301, 203, Cfa::xtrans(), scene);
  auto run_all = [&] {
    return std::vector<Image<Rgb>>{demosaic(bayer, 0), demosaic(bayer, 1), demosaic(bayer, 2), demosaic(fuji, 0),
                                   demosaic(fuji, 2)};
  };
  std::vector<Image<Rgb>> one;
  {
    base::PoolThreadLimit limit(1);
    one = run_all();
  }
  base::PoolThreadLimit limit(8);
  EXPECT_EQ(run_all(), one);
}

}  // namespace
}  // namespace osprane::raw::demosaic
