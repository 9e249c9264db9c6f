#include "raw/lens/raf_lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "raw/decoders/raf.h"
#include "raw/decoders/testing/raf_files.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::raf_lens {
namespace {

namespace raw_tag = tiff::fujifilm_raw_tag;

constexpr std::size_t kWidth = 6000, kHeight = 4000;
const double kHalfDiagonal = std::hypot(6000.0, 4000.0) / 2;

// A tag's values: the scale matching the picture, n radii from 0 to `last`
// and the function's values there.
std::vector<double> table_values(std::size_t n, double last, const std::function<double(double)>& f,
                                 double scale_error = 0) {
  std::vector<double> v{kHalfDiagonal / static_cast<double>(n) * (1 + scale_error)};
  for (std::size_t i = 0; i < n; ++i) v.push_back(last * static_cast<double>(i) / static_cast<double>(n - 1));
  for (std::size_t i = 0; i < n; ++i) v.push_back(f(v[1 + i] / last));
  return v;
}

tiff::Ifd ifd_with(std::vector<double> distortion, std::vector<double> vignetting = {}) {
  tiff::Ifd ifd;
  if (!distortion.empty()) ifd.entries.push_back({raw_tag::DistortionTable, tiff::Value::double_(distortion), 0});
  if (!vignetting.empty()) ifd.entries.push_back({raw_tag::VignettingTable, tiff::Value::double_(vignetting), 0});
  return ifd;
}

const Rect kArea{0, 0, kWidth, kHeight};

double barrel(double r) { return -3 * r * r; }
double falloff(double r) { return 100 * (1 - 0.3 * r * r); }

TEST(RafLens, TableInterpolation) {
  const Table t{{0.2, 0.5, 1.0}, {1, 2, 4}};
  const struct {
    bool ramp;
    double r, origin, want;
  } cases[] = {{true, 0.1, 0, 0.5}, {false, 0.1, 0, 1},   {true, -0.1, 0, 0}, {true, 0.2, 0, 1},
               {true, 0.5, 9, 2},   {false, 0.75, 0, 3},  {true, 2.0, 0, 4},  {true, 0.1, 100, 50.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(t.at(c.ramp, c.r, c.origin), c.want) << c.r << " ramp " << c.ramp;
}

TEST(RafLens, TableReadingRules) {
  const auto readable = [](const std::vector<double>& values) {
    return read(ifd_with(values), raw_tag::DistortionTable, kHalfDiagonal).has_value();
  };
  EXPECT_TRUE(readable(table_values(3, 1.0, barrel)));  // 7 values
  EXPECT_TRUE(readable(table_values(40, 1.2, barrel)));  // 81 values
  EXPECT_FALSE(readable(table_values(41, 1.0, barrel)));  // 83 values
  auto eight = table_values(3, 1.0, barrel);
  eight.push_back(0);
  EXPECT_FALSE(readable(eight));
  EXPECT_TRUE(readable(table_values(9, 1.0, barrel, 0.004)));
  EXPECT_FALSE(readable(table_values(9, 1.0, barrel, 0.006)));
  EXPECT_FALSE(readable(table_values(9, 1.0, barrel, -0.006)));
  EXPECT_FALSE(readable(table_values(9, 2.1, barrel)));  // last radius outside 0.5..2
  EXPECT_FALSE(readable(table_values(9, 0.4, barrel)));
  auto unordered = table_values(9, 1.0, barrel);
  std::swap(unordered[3], unordered[4]);
  EXPECT_FALSE(readable(unordered));
  auto negative = table_values(9, 1.0, barrel);
  negative[1] = -0.01;
  EXPECT_FALSE(readable(negative));
  auto nan = table_values(9, 1.0, barrel);
  nan[12] = NAN;
  EXPECT_FALSE(readable(nan));
  EXPECT_FALSE(read(ifd_with({}), raw_tag::DistortionTable, kHalfDiagonal));
}

TEST(RafLens, MinimaxApproximatesTheBestUniformFit) {
  // x^2 on [0, 1] by a + b x: the best uniform fit is x - 1/8 with error 1/8
  // (least squares alone gives x - 1/6 with error 1/6).
  std::vector<std::vector<double>> basis;
  std::vector<double> target, exact;
  for (int j = 0; j <= 1024; ++j) {
    const double x = j / 1024.0;
    basis.push_back({1.0, x});
    target.push_back(x * x);
    exact.push_back(0.25 - 2 * x);
  }
  const auto fit = minimax(basis, target);
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->k[0], -0.125, 0.005);
  EXPECT_NEAR(fit->k[1], 1.0, 0.005);
  EXPECT_NEAR(fit->max_error, 0.125, 0.003);
  EXPECT_GE(fit->max_error, 0.125);
  const auto line = minimax(basis, exact);  // representable: no error
  ASSERT_TRUE(line);
  EXPECT_NEAR(line->k[0], 0.25, 1e-12);
  EXPECT_NEAR(line->k[1], -2, 1e-12);
  EXPECT_LT(line->max_error, 1e-12);
  for (auto& row : basis) row[1] = row[0];  // two equal basis functions
  EXPECT_FALSE(minimax(basis, target));
}

TEST(RafLens, CorrectionsOfKnownTables) {
  const auto ops = corrections("X-T3", ifd_with(table_values(9, 1.0, barrel), table_values(9, 1.0, falloff)), kArea);
  ASSERT_EQ(ops.size(), 2u);
  const auto* w = std::get_if<opcodes::WarpRectilinear>(&ops[0]);
  const auto* v = std::get_if<opcodes::FixVignetteRadial>(&ops[1]);
  ASSERT_TRUE(w && v);
  ASSERT_EQ(w->planes.size(), 1u);
  const auto& k = w->planes[0];
  EXPECT_EQ(k[4], 0.0);
  EXPECT_EQ(k[5], 0.0);
  EXPECT_EQ(w->center_x, 0.5);
  // Barrel distortion: the picture is zoomed in to stay filled.
  EXPECT_GT(k[0], 1.0);
  // The warp undoes the distortion: a point at output radius r comes from
  // the source radius s with s = (1 + d(s) / 100) r c, where k0 = c.
  for (double r : {0.1, 0.4, 0.7, 1.0}) {
    const double s = r * (k[0] + r * r * (k[1] + r * r * (k[2] + r * r * k[3])));
    EXPECT_NEAR(s, (1 + barrel(s) / 100) * r * k[0], 1.5e-3) << r;
  }
  for (double r : {0.0, 0.5, 1.0}) {
    const double gain = 1 + v->k[0] * std::pow(r, 2) + v->k[1] * std::pow(r, 4) + v->k[2] * std::pow(r, 6) +
                        v->k[3] * std::pow(r, 8) + v->k[4] * std::pow(r, 10);
    EXPECT_NEAR(gain, 100 / falloff(r), 0.03) << r;
  }
}

TEST(RafLens, RefusedCorrections) {
  const auto both = ifd_with(table_values(9, 1.0, barrel), table_values(9, 1.0, falloff));
  const auto count = [](std::string_view camera, const tiff::Ifd& ifd, Rect area = kArea) {
    return corrections(camera, ifd, area).size();
  };
  EXPECT_EQ(count("X-T3  ", both), 2u);  // trimmed
  EXPECT_EQ(count("x-t3", both), 0u);
  EXPECT_EQ(count("X-T9", both), 0u);
  EXPECT_EQ(count("X-T3", both, Rect{0, 0, 1, 1000}), 0u);
  EXPECT_EQ(count("X-T3", ifd_with(table_values(9, 1.0, [](double) { return 0.0; }))), 0u);
  EXPECT_EQ(count("X-T3", ifd_with(table_values(9, 1.0, [](double r) { return r == 1.0 ? 31.0 : 0.0; }))), 0u);
  EXPECT_EQ(count("X-T3", ifd_with({}, table_values(9, 1.0, [](double) { return 100.0; }))), 0u);
  EXPECT_EQ(count("X-T3", ifd_with({}, table_values(9, 1.0, [](double r) { return r == 1.0 ? 9.0 : 100.0; }))), 0u);
  // Each correction stands alone: a bad distortion table leaves the vignette.
  const auto mixed = corrections("X-T3", ifd_with(table_values(9, 1.0, [](double) { return 0.0; }),
                                                  table_values(9, 1.0, falloff)), kArea);
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<opcodes::FixVignetteRadial>(mixed[0]));
  // Distortion that cannot be fitted within tolerance: a sharp kink.
  EXPECT_EQ(count("X-T3", ifd_with(table_values(9, 1.0, [](double r) { return r < 0.6 ? 0.0 : 25.0; }))), 0u);
}

TEST(RafLens, DecodedFileCarriesTheOpcodes) {
  testing::RafFile f;  // an X-T2, 96 x 64
  const double half = std::hypot(96.0, 64.0) / 2;
  f.distortion = {half / 9};
  f.vignetting = {half / 9};
  for (int i = 0; i < 9; ++i) f.distortion.push_back(i / 8.0), f.vignetting.push_back(i / 8.0);
  for (int i = 0; i < 9; ++i) f.distortion.push_back(barrel(i / 8.0)), f.vignetting.push_back(falloff(i / 8.0));
  const auto image = raf::decode(f.write(testing::picture_mosaic(96, 64, 14, f.cfa())), false);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->opcodes.list3.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<opcodes::WarpRectilinear>(image->opcodes.list3[0]));
  EXPECT_TRUE(std::holds_alternative<opcodes::FixVignetteRadial>(image->opcodes.list3[1]));
  EXPECT_TRUE(image->opcodes.list1.empty());
  f.camera = "FinePix S5Pro";
  const auto other = raf::decode(f.write(testing::picture_mosaic(96, 64, 14, f.cfa())), true);
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(other->opcodes.list3.empty());
}

}  // namespace
}  // namespace osprane::raw::vendor::raf_lens
