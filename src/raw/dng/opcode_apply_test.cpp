#include "raw/dng/opcode_apply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace osprane::raw::opcodes {
namespace {

Area whole(std::uint32_t planes = 1) { return Area{0, 0, 1000, 1000, 0, planes, 1, 1}; }

std::vector<float> constant(std::size_t n, float v) { return std::vector<float>(n, v); }

TEST(ApplyList, VignetteGain) {
  std::vector<float> flat = constant(16, 1.0f);
  apply_list(std::vector<Opcode>{FixVignetteRadial{{0, 0, 0, 0, 0}, 0.5, 0.5}}, flat, 4, 4, 1.0f, 1, nullptr);
  EXPECT_EQ(flat, constant(16, 1.0f));
  flat = constant(100 * 100, 1.0f);
  apply_list(std::vector<Opcode>{FixVignetteRadial{{1, 0, 0, 0, 0}, 0.0, 0.0}}, flat, 100, 100, 1.0f, 1, nullptr);
  // The pixel farthest from the centre at (0, 0): r^2 just below 1.
  const float far = flat.back();
  EXPECT_GT(far, 1.9f);
  EXPECT_LT(far, 2.0f);
  EXPECT_LT(flat[0], 1.1f);
}

TEST(ApplyList, MapTableAndPolynomial) {
  std::vector<float> flat = {0.0f, 1000.0f, 65535.0f};
  apply_list(std::vector<Opcode>{MapTable{whole(), {42}}}, flat, 3, 1, 65535.0f, 1, nullptr);
  EXPECT_EQ(flat, constant(3, 42.0f));
  // On list 1 a table index is the raw value itself.
  std::vector<std::uint16_t> table(65536);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(65535 - i);
  flat = {0.0f, 1000.4f, 65535.0f};
  apply_list(std::vector<Opcode>{MapTable{whole(), table}}, flat, 3, 1, 65535.0f, 1, nullptr);
  EXPECT_EQ(flat, (std::vector<float>{65535.0f, 64535.0f, 0.0f}));
  flat = {0.6f, std::numeric_limits<float>::quiet_NaN()};
  apply_list(std::vector<Opcode>{MapPolynomial{whole(), {0.0, 2.0}}}, flat, 2, 1, 1.0f, 1, nullptr);
  EXPECT_FLOAT_EQ(flat[0], 1.2f);
}

TEST(ApplyList, AreaWalkLimits) {
  std::vector<float> flat = constant(8, 1.0f);
  const std::vector<Opcode> outside = {
      ScalePerRow{Area{4, 0, 10, 10, 0, 1, 1, 1}, {5.0f}},  // top at the height
      ScalePerRow{Area{0, 0, 10, 10, 1, 1, 1, 1}, {5.0f}},  // plane at spp
  };
  apply_list(outside, flat, 2, 4, 1.0f, 1, nullptr);
  EXPECT_EQ(flat, constant(8, 1.0f));
  // Rows with a pitch of 2; fewer values than rows leave the rest.
  apply_list(std::vector<Opcode>{DeltaPerRow{Area{0, 0, 4, 2, 0, 1, 2, 1}, {0.5f}}}, flat, 2, 4, 1.0f, 1, nullptr);
  EXPECT_EQ(flat, (std::vector<float>{1.5f, 1.5f, 1, 1, 1, 1, 1, 1}));
  apply_list(std::vector<Opcode>{ScalePerColumn{Area{0, 1, 4, 2, 0, 0, 0, 0}, {3.0f}}}, flat, 2, 4, 1.0f, 1,
             nullptr);
  EXPECT_EQ(flat, (std::vector<float>{1.5f, 4.5f, 1, 3, 1, 3, 1, 3}));
}

TEST(ApplyList, GainMap) {
  std::vector<float> flat = constant(12, 1.0f);
  GainMap single{whole(3), 1, 1, 1.0, 1.0, 0.0, 0.0, 3, {2.0f, 3.0f, 4.0f}};
  apply_list(std::vector<Opcode>{single}, flat, 2, 2, 1.0f, 3, nullptr);
  EXPECT_EQ(flat, (std::vector<float>{2, 3, 4, 2, 3, 4, 2, 3, 4, 2, 3, 4}));
  // Two columns of gain across the width interpolate by x / W.
  flat = constant(4, 1.0f);
  GainMap across{whole(), 1, 2, 1.0, 1.0, 0.0, 0.0, 1, {1.0f, 3.0f}};
  apply_list(std::vector<Opcode>{across}, flat, 4, 1, 1.0f, 1, nullptr);
  EXPECT_EQ(flat, (std::vector<float>{1.0f, 1.5f, 2.0f, 2.5f}));
}

TEST(ApplyList, BadPixels) {
  // 3 x 3, centre bad, no pattern: the mean of its eight neighbours.
  std::vector<float> flat = {1, 2, 3, 4, 100, 6, 7, 8, 9};
  apply_list(std::vector<Opcode>{FixBadPixelsList{0, {{1, 1}}, {}}}, flat, 3, 3, 1.0f, 1, nullptr);
  EXPECT_FLOAT_EQ(flat[4], 5.0f);
  // By value on list 1: the constant over 65535 times full scale.
  flat = {10, 20, 30, 65535, 50, 60};
  apply_list(std::vector<Opcode>{FixBadPixelsConstant{65535, 0}}, flat, 3, 2, 65535.0f, 1, nullptr);
  EXPECT_FLOAT_EQ(flat[3], (50.0f + 10.0f + 20.0f) / 3.0f);
  // Never on three-sample data.
  flat = constant(6, 1.0f);
  apply_list(std::vector<Opcode>{FixBadPixelsConstant{65535, 0}}, flat, 2, 1, 1.0f, 3, nullptr);
  EXPECT_EQ(flat, constant(6, 1.0f));
  // A point at a column equal to the width is ignored; with a Bayer pattern
  // the neighbours are two pixels away, and bad neighbours are never read.
  flat = constant(25, 1.0f);
  flat[12] = 50;
  flat[2] = 7;
  const Cfa bayer = Cfa::bayer_static("RGGB");
  apply_list(std::vector<Opcode>{FixBadPixelsList{0, {{2, 2}, {0, 5}, {0, 2}}, {}}}, flat, 5, 5, 1.0f, 1, &bayer);
  EXPECT_FLOAT_EQ(flat[12], 1.0f);
  EXPECT_FLOAT_EQ(flat[2], 1.0f);
  // X-Trans: step 6, a pixel at x = 3 of a 6-wide image has no neighbour.
  flat = constant(36, 1.0f);
  flat[3] = 9;
  const Cfa xtrans = Cfa::xtrans();
  apply_list(std::vector<Opcode>{FixBadPixelsList{0, {{0, 3}}, {}}}, flat, 6, 6, 1.0f, 1, &xtrans);
  EXPECT_EQ(flat[3], 9.0f);
}

TEST(ApplyList, InertOpcodes) {
  std::vector<float> flat = constant(4, 1.0f);
  const std::vector<Opcode> inert = {WarpRectilinear{{{2, 0, 0, 0, 0, 0}}, 0.5, 0.5}, WarpFisheye{}, TrimBounds{},
                                     Other{9, 0, {1, 2, 3}}};
  apply_list(inert, flat, 2, 2, 1.0f, 1, nullptr);
  EXPECT_EQ(flat, constant(4, 1.0f));
}

raster::Image<raster::Rgb> gradient(std::size_t w, std::size_t h) {
  return raster::from_fn(w, h, [](std::size_t x, std::size_t y) {
    return raster::Rgb{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + y)};
  });
}

TEST(ApplyList3, IdentityWarpAndOptionalRule) {
  const auto image = gradient(9, 7);
  // kr0 = 1: every pixel keeps its place.
  auto same = warp_rectilinear(image, WarpRectilinear{{{1, 0, 0, 0, 0, 0}}, 0.5, 0.5});
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(same.pixels[i][c], image.pixels[i][c], 1e-4);
  }
  const WarpRectilinear shrink{{{0.5, 0, 0, 0, 0, 0}}, 0.5, 0.5};
  WarpRectilinear2 optional{{{}}, 0.5, 0.5, false, true};
  optional.planes[0][0] = 1.0;
  optional.planes[0][18] = 1.0;
  auto hidden = image;
  apply_list3(std::vector<Opcode>{optional, shrink}, hidden);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) EXPECT_NEAR(hidden.pixels[i][0], image.pixels[i][0], 1e-4);
  auto applied = image;
  optional.optional = false;
  apply_list3(std::vector<Opcode>{optional, shrink}, applied);
  EXPECT_NE(applied, image);
  EXPECT_NEAR(applied.at(4, 3)[0], 4.0f, 1e-4);  // the centre stays
}

TEST(ApplyList3, PerChannelSetsAndInfiniteFactor) {
  const auto image = gradient(9, 9);
  const WarpRectilinear two{{{1, 0, 0, 0, 0, 0}, {0.5, 0, 0, 0, 0, 0}}, 0.5, 0.5};
  const auto out = warp_rectilinear(image, two);
  EXPECT_NEAR(out.at(0, 4)[0], 0.0f, 1e-4);  // channels 0 and 1 use the first set
  EXPECT_NEAR(out.at(0, 4)[2], 2.0f + 4.0f, 1e-4);  // channel 2 samples halfway to the centre
  WarpRectilinear2 reciprocal{{{}}, 0.5, 0.5, true, false};
  reciprocal.planes[0][18] = 1.0;  // every coefficient 0: the factor 1 / 0 is infinite
  EXPECT_FALSE(wr2_factor(reciprocal.planes[0], true, 0.5).first);
  const auto kept = warp_rectilinear2(image, reciprocal);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) EXPECT_NEAR(kept.pixels[i][1], image.pixels[i][1], 1e-4);
}

TEST(AppliedOps, OptionalWarpHidesTheNextWarpOnly) {
  WarpRectilinear2 optional{{}, 0.5, 0.5, false, true};
  const WarpRectilinear warp{{{1, 0, 0, 0, 0, 0}}, 0.5, 0.5};
  const std::vector<Opcode> list = {optional, warp, warp};
  const auto taken = applied_ops(list);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], &list[0]);
  EXPECT_EQ(taken[1], &list[2]);
  optional.optional = false;
  EXPECT_EQ(applied_ops(std::vector<Opcode>{optional, warp, warp}).size(), 3u);
}

TEST(MaxRadius, FarthestCorner) {
  EXPECT_DOUBLE_EQ(max_radius(0, 0, 3, 4), 5.0);
  EXPECT_DOUBLE_EQ(max_radius(1.5, 2, 3, 4), 2.5);
  EXPECT_DOUBLE_EQ(max_radius(0, 0, 0, 0), 1e-9);
}

}  // namespace
}  // namespace osprane::raw::opcodes
