#include "engine/camera_preview/colour_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace osprane::engine::camera_preview {
namespace {

Image flat(std::size_t w, std::size_t h, raster::Rgb value) {
  return Image{raster::PixelList<raster::Rgb>(w * h, value), w, h};
}

// A raw and a JPEG proxy of `count` pixels in one row: the first `colourful`
// JPEG pixels have a channel spread of 0.2, the rest are grey.
std::pair<Image, Image> proxies_of(std::size_t count, std::size_t colourful) {
  Image raw = flat(count, 1, {0.2f, 0.2f, 0.2f});
  Image jpeg = flat(count, 1, {0.3f, 0.3f, 0.3f});
  for (std::size_t i = 0; i < colourful; ++i) jpeg.pixels[i] = {0.4f, 0.3f, 0.2f};
  return {raw, jpeg};
}

TEST(CollectPairs, CountsAndColourfulnessDecide) {
  struct Case {
    std::size_t count, colourful;
    bool pairs;
  };
  for (const Case& c : {Case{255, 255, false}, Case{256, 12, true}, Case{256, 11, false}, Case{400, 400, true}}) {
    const auto [raw, jpeg] = proxies_of(c.count, c.colourful);
    const auto lists = collect_pairs(raw, jpeg, false, false, 0.05f, 3.0f);
    EXPECT_EQ(lists.has_value(), c.pairs) << c.count << " pairs, " << c.colourful << " colourful";
    if (lists) {
      EXPECT_EQ(lists->strict.size(), c.count);
    }
  }
}

TEST(CollectPairs, RefusesMismatchedAndGreyProxies) {
  EXPECT_FALSE(collect_pairs(flat(20, 20, {0.2f, 0.2f, 0.2f}), flat(20, 19, {0.3f, 0.3f, 0.3f}), false, false,
                             0.05f, 3.0f));
  // Every JPEG pixel has a spread of at most 0.05: too grey to fit colour.
  Image jpeg = flat(20, 20, {0.30f, 0.28f, 0.26f});
  EXPECT_FALSE(collect_pairs(flat(20, 20, {0.2f, 0.2f, 0.2f}), jpeg, false, false, 0.05f, 3.0f));
}

TEST(CollectPairs, BrightChannelLeavesOnlyTheStrictList) {
  auto [raw, jpeg] = proxies_of(300, 300);
  jpeg.pixels[5] = {0.98f, 0.5f, 0.4f};  // luma below 1, one channel at the strict limit
  const auto lists = collect_pairs(raw, jpeg, false, false, 0.05f, 3.0f);
  ASSERT_TRUE(lists);
  EXPECT_EQ(lists->strict.size(), 299u);
  EXPECT_EQ(lists->all.size(), 300u);
}

TEST(CollectPairs, EdgeTestSkipsPixelsNextToASharpStep) {
  Image raw = flat(40, 40, {0.1f, 0.1f, 0.1f});
  for (std::size_t y = 0; y < 40; ++y)
    for (std::size_t x = 20; x < 40; ++x) raw.pixels[y * 40 + x] = {0.4f, 0.4f, 0.4f};
  Image jpeg = flat(40, 40, {0.4f, 0.3f, 0.2f});
  const auto all = collect_pairs(raw, jpeg, false, false, 0.05f, 3.0f);
  const auto away = collect_pairs(raw, jpeg, true, false, 0.05f, 3.0f);
  ASSERT_TRUE(all && away);
  // Columns 19 and 20 touch the step from luma 0.1 to 0.4.
  EXPECT_EQ(all->strict.size() - away->strict.size(), 80u);
}

TEST(FitMatrix, IdenticalSidesGiveTheIdentity) {
  std::vector<ColourPair> pairs;
  for (int i = 0; i < 600; ++i) {
    const double r = 0.1 + 0.5 * ((i * 37) % 100) / 100.0, g = 0.1 + 0.5 * ((i * 53) % 100) / 100.0,
                 b = 0.1 + 0.5 * ((i * 71) % 100) / 100.0;
    pairs.push_back({{r, g, b}, {r, g, b}});
  }
  const auto m = fit_matrix(pairs);
  ASSERT_TRUE(m);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m->at(r, c), r == c ? 1.0 : 0.0, 1e-3);
  // Grey pairs only: the system is singular.
  std::vector<ColourPair> grey(600, ColourPair{{0.2, 0.2, 0.2}, {0.3, 0.3, 0.3}});
  EXPECT_FALSE(fit_matrix(grey));
}

TEST(FitHueSat, DullSamplesAreRefused) {
  std::vector<ColourPair> pairs(600, ColourPair{{0.30, 0.29, 0.28}, {0.4, 0.3, 0.2}});
  EXPECT_FALSE(fit_hue_sat(pairs, Mat3::identity()));
  std::vector<ColourPair> vivid(600, ColourPair{{0.5, 0.2, 0.1}, {0.5, 0.25, 0.1}});
  const auto table = fit_hue_sat(vivid, Mat3::identity());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->data.size(), 1800u);
  for (std::size_t e = 0; e < table->data.size(); e += kTableSats)
    EXPECT_EQ(table->data[e], (std::array<float, 3>{0.0f, 1.0f, 1.0f}));
}

TEST(HueSat, KeepsBlackAndFadesOutWhereLumaCollapses) {
  HsvTable table;
  table.hue_divisions = 1;
  table.sat_divisions = 2;
  table.val_divisions = 1;
  // Every colour's value cut to a tenth.
  table.data = {{0.0f, 1.0f, 0.1f}, {0.0f, 1.0f, 0.1f}};
  const auto hs = HueSat::make(table);
  ASSERT_TRUE(hs);
  EXPECT_EQ(hs->apply({0, 0, 0}), (raster::Rgb{0, 0, 0}));
  // The value scale of 0.1 leaves at most 15 % of the luma: no effect.
  const raster::Rgb colour{0.5f, 0.1f, 0.1f};
  EXPECT_EQ(hs->apply(colour), colour);
  std::array<float, 16> r{}, g{}, b{};
  r.fill(0.5f);
  g.fill(0.1f);
  b.fill(0.1f);
  hs->apply_lanes(r, g, b);
  EXPECT_EQ(r[3], 0.5f);
}

TEST(Displayed, BlackStaysBlackAndGreyStaysGrey) {
  EXPECT_EQ(displayed({0, 0, 0}, default_tone_map()), (Triple{0, 0, 0}));
  const Triple g = displayed({0.18, 0.18, 0.18}, default_tone_map());
  EXPECT_GT(g[0], 0.0);
  EXPECT_NEAR(g[0], g[1], 1e-9);
  EXPECT_NEAR(g[1], g[2], 1e-9);
}

TEST(Declaring, MapsTheWhiteToTheNeutral) {
  const Triple neutral{0.5, 1.0, 0.7};
  const double x = 0.3457, y = 0.3585;
  const auto m = declaring(neutral, x, y);
  ASSERT_TRUE(m);
  const Triple c = times(*m, {x / y, 1.0, (1 - x - y) / y});
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], neutral[k], 1e-9);
  EXPECT_FALSE(declaring(neutral, 0.3, 0.0));
}

}  // namespace
}  // namespace osprane::engine::camera_preview
