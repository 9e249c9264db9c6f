#include "raster/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "base/testing/shared_data.h"
#include "raster/testing/reference.h"

namespace osprane::raster {
namespace {

using F = ResampleFilter;

Image<float> row_image(std::vector<float> values) {
  const std::size_t w = values.size();
  return Image<float>{PixelList<float>(values), w, 1};
}

void expect_near_all(const Image<float>& image, const std::vector<float>& expected, float tolerance) {
  ASSERT_EQ(image.pixels.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(image.pixels[i], expected[i], tolerance) << i;
}

TEST(Weights, KeepZeroTapsAndRenormalise) {
  EXPECT_EQ(weights(4, 2, F::Box), (std::vector<WeightEntry>{{0, {0.5f, 0.5f}}, {2, {0.5f, 0.5f}}}));
  const auto third = weights(10, 3, F::Box);
  ASSERT_EQ(third.size(), 3u);
  EXPECT_EQ(third[0].first, 0u);
  EXPECT_EQ(third[0].weights, (std::vector<float>{1 / 3.0f, 1 / 3.0f, 1 / 3.0f, 0.0f}));
  EXPECT_EQ(third[1], (WeightEntry{3, {0.25f, 0.25f, 0.25f, 0.25f}}));
  EXPECT_EQ(third[2], (WeightEntry{6, {0.0f, 1 / 3.0f, 1 / 3.0f, 1 / 3.0f}}));
  EXPECT_TRUE(weights(5, 0, F::Mitchell).empty());
  for (const WeightEntry& e : weights(0, 3, F::Lanczos3)) EXPECT_TRUE(e.weights.empty());
}

TEST(Weights, SumToOneForEveryFilterAndRatio) {
  for (F filter : {F::Box, F::Triangle, F::Mitchell, F::Lanczos3})
    for (auto [from, to] : {std::pair{100, 7}, std::pair{7, 100}, std::pair{6000, 1024}, std::pair{33, 33}}) {
      for (const WeightEntry& e : weights(from, to, filter)) {
        float sum = 0;
        for (float w : e.weights) sum += w;
        ASSERT_NEAR(sum, 1.0f, 1e-5f);
        ASSERT_LE(e.first + e.weights.size(), static_cast<std::size_t>(from));
      }
    }
}

TEST(Resize, SmallRowsGiveTheExpectedValues) {
  expect_near_all(resize(row_image({1, 3, 5, 7}), 2, 1, F::Box), {2, 6}, 0);
  expect_near_all(resize(row_image({1, 2, 3}), 7, 1, F::Box), {1, 1, 2, 2, 2, 3, 3}, 0);
  expect_near_all(resize(row_image({0, 1}), 4, 1, F::Triangle), {0, 0.25f, 0.75f, 1}, 1e-7f);
  expect_near_all(resize(row_image({0, 1}), 4, 1, F::Mitchell), {-0.030892f, 0.246656f, 0.753344f, 1.030892f}, 1e-6f);
  expect_near_all(resize(row_image({0, 1}), 4, 1, F::Lanczos3), {-0.175478f, 0.232871f, 0.767129f, 1.175478f}, 1e-6f);
}

TEST(Resize, AnUnchangedAxisIsStillFiltered) {
  expect_near_all(resize(row_image({0, 0, 9, 0, 0}), 5, 2, F::Mitchell), {0, 0.5f, 8, 0.5f, 0, 0, 0.5f, 8, 0.5f, 0},
                  1e-5f);
  expect_near_all(resize(row_image({9, 0, 0, 0, 0}), 5, 2, F::Mitchell),
                  {9 * 16 / 17.0f, 0.5f, 0, 0, 0, 9 * 16 / 17.0f, 0.5f, 0, 0, 0}, 1e-5f);
  for (F filter : {F::Box, F::Triangle})
    expect_near_all(resize(row_image({0, 0, 9, 0, 0}), 5, 2, filter), {0, 0, 9, 0, 0, 0, 0, 9, 0, 0}, 0);
}

TEST(Resize, SameSizeIsAnExactCopyAndZeroBecomesOne) {
  const auto image = reference::noise<Rgb>(13, 7, 1, -0.5f, 2.0f);
  for (F filter : {F::Box, F::Triangle, F::Mitchell, F::Lanczos3}) EXPECT_EQ(resize(image, 13, 7, filter), image);
  const Image<float> four{PixelList<float>{1, 2, 3, 4}, 2, 2};
  const Image<float> one = resize(four, 0, 0, F::Box);
  EXPECT_EQ(one.width, 1u);
  EXPECT_EQ(one.height, 1u);
  EXPECT_EQ(one.pixels[0], 2.5f);
  const Image<Rgba> nothing{PixelList<Rgba>(), 0, 3};
  const Image<Rgba> zeros = resize(nothing, 4, 2, F::Mitchell);
  EXPECT_EQ(zeros, (Image<Rgba>{PixelList<Rgba>(8), 4, 2}));
}

// The row-grouped and blocked passes must produce exactly the sums of the
// plain per-pixel algorithm, for sizes that leave partial groups and blocks.
TEST(Resize, MatchesThePlainAlgorithmBitForBit) {
  const auto rgb = reference::noise<Rgb>(61, 38, 2, -0.5f, 2.0f);
  const auto rgba = reference::noise<Rgba>(23, 45, 3, -0.5f, 2.0f);
  const auto grey = reference::noise<float>(50, 17, 4, -0.5f, 2.0f);
  const std::pair<std::size_t, std::size_t> sizes[] = {{17, 9}, {61, 11}, {130, 77}, {1, 1}, {5, 38}};
  for (F filter : {F::Box, F::Triangle, F::Mitchell, F::Lanczos3})
    for (auto [w, h] : sizes) {
      EXPECT_EQ(resize(rgb, w, h, filter), reference::resize(rgb, w, h, filter)) << w << "x" << h;
      EXPECT_EQ(resize(rgba, w, h, filter), reference::resize(rgba, w, h, filter)) << w << "x" << h;
      EXPECT_EQ(resize(grey, w, h, filter), reference::resize(grey, w, h, filter)) << w << "x" << h;
    }
}

TEST(Fit, KeepsTheAspectRatioAndNeverEnlarges) {
  struct Case {
    std::size_t w, h, bw, bh, out_w, out_h;
  };
  const Case cases[] = {
      {6000, 4000, 1024, 1024, 1024, 683}, {4000, 6000, 1024, 1024, 683, 1024}, {100, 50, 400, 400, 100, 50},
      {2, 5, 1, 10, 1, 3},                 {1000, 1, 10, 10, 10, 1},            {7, 9, 0, 0, 1, 1},
      {0, 4, 3, 3, 1, 3},
  };
  for (const Case& c : cases) {
    const Image<float> image{PixelList<float>(c.w * c.h), c.w, c.h};
    const Image<float> out = fit(image, c.bw, c.bh, F::Box);
    EXPECT_EQ(out.width, c.out_w) << c.w << "x" << c.h << " into " << c.bw << "x" << c.bh;
    EXPECT_EQ(out.height, c.out_h) << c.w << "x" << c.h << " into " << c.bw << "x" << c.bh;
  }
  const auto image = reference::noise<Rgb>(100, 50, 5, -0.5f, 2.0f);
  EXPECT_EQ(fit(image, 400, 400, F::Mitchell), image);
}

TEST(Half, AveragesTwoByTwoAndRepeatsAnOddEdge) {
  const Image<float> nine{PixelList<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 3};
  const Image<float> out = half(nine);
  EXPECT_EQ(out.width, 2u);
  EXPECT_EQ(out.height, 2u);
  EXPECT_EQ(out.pixels.to_vector(), (std::vector<float>{3, 4.5f, 7.5f, 9}));
  const Image<float> one{PixelList<float>{0.3f}, 1, 1};
  EXPECT_EQ(half(one), one);
  EXPECT_EQ(half(Image<float>{PixelList<float>(), 0, 4}), (Image<float>{PixelList<float>{0.0f}, 1, 1}));
}

// An outside resampler as oracle: ImageMagick's Mitchell (B = C = 1/3),
// Triangle and Lanczos (3 lobes) filters with the support scaled by the
// reduction, the same centre convention and the same renormalisation at the
// edges. The installed ImageMagick keeps 16-bit samples, so its output is
// quantised to 1/65535; the tolerance is three such steps (4.6e-5). The test
// image stays well inside 0..1 so that ImageMagick's clipping of ringing
// does not enter.
TEST(Resize, AgreesWithImageMagick) {
  OSPRANE_REQUIRE_TOOL("convert");
  osprane::testing::TempDir dir;
  const std::size_t w = 97, h = 61, W = 23, H = 17;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  // A smooth field with some detail, so ringing is mild and edges matter.
  const auto image = from_fn(w, h, [&](std::size_t x, std::size_t y) {
    const float v = 0.5f + 0.3f * std::sin(float(x) * 0.21f) * std::cos(float(y) * 0.13f) + 0.1f * dist(rng);
    return Rgb{v, 1.0f - v, v * v};
  });
  // PFM: header, then rows bottom to top, little-endian floats.
  const auto in_path = dir.path() / "in.pfm";
  {
    std::ofstream out(in_path, std::ios::binary);
    out << "PF\n" << w << " " << h << "\n-1.0\n";
    for (std::size_t y = h; y-- > 0;) out.write(reinterpret_cast<const char*>(&image.pixels[y * w]), w * sizeof(Rgb));
  }
  const auto out_path = dir.path() / "out.pfm";
  const auto pair = [&](F filter, const char* name, float tolerance) {
    int status = 0;
    osprane::testing::run_command("convert '" + in_path.string() + "' -define quantum:format=floating-point -depth 32 " +
                             "-filter " + name + " -resize " + std::to_string(W) + "x" + std::to_string(H) + "! '" +
                             out_path.string() + "' 2>&1",
                         &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(out_path, std::ios::binary);
    std::string magic;
    std::size_t ow = 0, oh = 0;
    double scale = 0;
    in >> magic >> ow >> oh >> scale;
    in.get();
    ASSERT_EQ(magic, "PF");
    ASSERT_EQ(ow, W);
    ASSERT_EQ(oh, H);
    std::vector<Rgb> theirs(W * H);
    for (std::size_t y = H; y-- > 0;) in.read(reinterpret_cast<char*>(&theirs[y * W]), W * sizeof(Rgb));
    ASSERT_TRUE(in.good());
    const Image<Rgb> ours = resize(image, W, H, filter);
    float worst = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(ours.pixels[i][c] - theirs[i][c]));
    EXPECT_LE(worst, tolerance) << name;
  };
  pair(F::Mitchell, "Mitchell", 3.0f / 65535.0f);
  pair(F::Triangle, "Triangle", 3.0f / 65535.0f);
  pair(F::Lanczos3, "Lanczos", 3.0f / 65535.0f);
}

}  // namespace
}  // namespace osprane::raster
