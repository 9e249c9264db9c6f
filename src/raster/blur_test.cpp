#include "raster/blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

#include "base/parallel.h"
#include "base/testing/shared_data.h"
#include "raster/testing/reference.h"

namespace osprane::raster {
namespace {

TEST(RadiiFor, ChoosesNarrowBoxesFirst) {
  const std::pair<float, BoxRadii> cases[] = {
      {0.5f, {0, 0, 0}},  {0.577f, {0, 0, 0}}, {1.0f, {0, 0, 1}},   {1.2f, {0, 1, 1}},
      {1.5f, {1, 1, 1}},  {2.0f, {1, 1, 2}},   {2.5f, {2, 2, 2}},   {3.0f, {2, 2, 3}},
      {10.0f, {9, 9, 10}}, {65536.0f, {65535, 65536, 65536}},      {1e9f, {65535, 65536, 65536}},
      {std::numeric_limits<float>::infinity(), {65535, 65536, 65536}},
  };
  for (const auto& [sigma, radii] : cases) {
    const auto got = radii_for(100000, 100000, sigma);
    ASSERT_TRUE(got.has_value()) << sigma;
    EXPECT_EQ(*got, radii) << sigma;
  }
}

TEST(RadiiFor, NoBlurForEmptyImagesAndTinySigmas) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float sigma : {0.3f, 0.0f, -2.0f, nan}) EXPECT_FALSE(radii_for(100, 100, sigma).has_value()) << sigma;
  EXPECT_TRUE(radii_for(100, 100, 0.31f).has_value());
  EXPECT_FALSE(radii_for(0, 100, 5.0f).has_value());
  EXPECT_FALSE(radii_for(100, 0, 5.0f).has_value());
  // Clamped to twice the larger side.
  EXPECT_EQ(radii_for(100, 50, 1000.0f), radii_for(100, 50, 200.0f));
}

TEST(BoxSigma, IsTheSpreadTheBoxesReach) {
  const std::pair<float, float> cases[] = {
      {0.5f, 0.0f}, {1.0f, std::sqrt(2.0f / 3.0f)}, {2.0f, std::sqrt(10.0f / 3.0f)}, {3.0f, 2.8284f}, {0.2f, 0.0f},
  };
  for (const auto& [sigma, reached] : cases) EXPECT_NEAR(box_sigma(sigma), reached, 1e-4f) << sigma;
  EXPECT_EQ(box_sigma(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(Gaussian, NoRadiiGiveACopy) {
  const auto image = reference::noise<Rgb>(9, 4, 1, -1.0f, 3.0f);
  for (float sigma : {0.3f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f})
    EXPECT_EQ(gaussian(image, sigma), image) << sigma;
  const Image<float> empty{PixelList<float>(), 0, 6};
  EXPECT_EQ(gaussian(empty, 3.0f), empty);
}

TEST(Gaussian, SmallCasesComeOutExactly) {
  // Sigma 1 is one box of radius 1 each way: the centre spreads to a 3 x 3
  // block of 9 / 9.
  Image<float> dot{PixelList<float>(25), 5, 5};
  dot.at(2, 2) = 9.0f;
  const Image<float> out = gaussian(dot, 1.0f);
  for (std::size_t y = 0; y < 5; ++y)
    for (std::size_t x = 0; x < 5; ++x) {
      const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 3;
      EXPECT_NEAR(out.at(x, y), inside ? 1.0f : 0.0f, 1e-6f) << x << "," << y;
    }
  // One horizontal pass of radius 1 repeats the edge pixel.
  std::vector<float> row{4, 0, 0, 0, 0};
  reference::box_h(row, 1);
  EXPECT_EQ(row, (std::vector<float>{4 / 3.0f * 2, 4 / 3.0f, 0, 0, 0}));
  const Image<float> single_row{PixelList<float>{4, 0, 0, 0, 0}, 5, 1};
  const Image<float> blurred = gaussian(single_row, 1.0f);
  EXPECT_EQ(blurred.pixels[0], 8.0f / 3.0f);
  EXPECT_EQ(blurred.pixels[1], 4.0f / 3.0f);
}

TEST(Gaussian, OnePixelStaysForAnySigma) {
  const Image<Rgb> one{PixelList<Rgb>{Rgb{0.7f, -2.0f, 5.0f}}, 1, 1};
  for (float sigma : {0.4f, 1.0f, 2.0f, 1000.0f}) {
    const Image<Rgb> out = gaussian(one, sigma);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.pixels[0][c], one.pixels[0][c], 1e-5f);
  }
}

TEST(Gaussian, HugeSigmaEqualsTwiceTheLargerSide) {
  const auto image = reference::noise<float>(100, 50, 2, -1.0f, 3.0f);
  EXPECT_EQ(gaussian(image, 1000.0f), gaussian(image, 200.0f));
}

TEST(Gaussian, RgbChannelsComeOutAsIfBlurredAlone) {
  const auto image = reference::noise<Rgb>(41, 37, 3, -1.0f, 3.0f);
  const Image<Rgb> out = gaussian(image, 2.5f);
  for (std::size_t c = 0; c < 3; ++c) {
    const Image<float> plane = map(image, [c](const Rgb& p) { return p[c]; });
    const Image<float> alone = gaussian(plane, 2.5f);
    for (std::size_t i = 0; i < alone.pixels.size(); ++i) ASSERT_EQ(alone.pixels[i], out.pixels[i][c]) << c << " " << i;
  }
}

// Strips, row groups and bands must not change a single bit against the
// plain algorithm: odd sizes leave partial groups, strips and bands (33 rows
// leave a last band of one row), and radii reach past the image.
TEST(Gaussian, MatchesThePlainAlgorithmBitForBit) {
  const std::pair<std::size_t, std::size_t> sizes[] = {{1, 33}, {33, 1}, {23, 33}, {70, 65}, {3, 100}, {130, 7}};
  for (auto [w, h] : sizes)
    for (float sigma : {0.8f, 1.2f, 2.0f, 3.3f, 10.0f, 60.0f}) {
      const auto grey = reference::noise<float>(w, h, static_cast<unsigned>(w * 7 + h), -1.0f, 3.0f);
      const auto rgb = reference::noise<Rgb>(w, h, static_cast<unsigned>(w * 5 + h), -1.0f, 3.0f);
      ASSERT_EQ(gaussian(grey, sigma), reference::gaussian(grey, sigma)) << w << "x" << h << " sigma " << sigma;
      ASSERT_EQ(gaussian(rgb, sigma), reference::gaussian(rgb, sigma)) << w << "x" << h << " sigma " << sigma;
    }
}

// A NaN or an infinity reaches only the outputs within the summed box radii
// of it (the running sums must not carry it along the row or band), the
// finite outputs far from it are those of the image without it, and the
// result does not depend on the number of threads.
TEST(Gaussian, NonFiniteValuesStayWithinTheirWindows) {
  const std::size_t w = 90, h = 70;
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    Image<Rgb> image = reference::noise<Rgb>(w, h, 21, -1.0f, 3.0f);
    const Image<Rgb> clean = image;
    image.at(40, 30)[1] = bad;
    const float sigma = 3.0f;
    const BoxRadii radii = *radii_for(w, h, sigma);
    const std::size_t reach = radii[0] + radii[1] + radii[2];
    Image<Rgb> one_thread;
    {
      base::PoolThreadLimit limit(1);
      one_thread = gaussian(image, sigma);
    }
    const Image<Rgb> out = gaussian(image, sigma);
    const Image<Rgb> plain = gaussian(clean, sigma);
    // NaN is unequal to itself: compare bit patterns.
    ASSERT_EQ(std::memcmp(out.pixels.data(), one_thread.pixels.data(), out.pixels.size() * sizeof(Rgb)), 0);
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        const bool near = x + reach >= 40 && x <= 40 + reach && y + reach >= 30 && y <= 30 + reach;
        EXPECT_EQ(std::isfinite(out.at(x, y)[1]), !near) << x << "," << y;
        EXPECT_TRUE(std::isfinite(out.at(x, y)[0]) && std::isfinite(out.at(x, y)[2]));
        if (!near) {
          EXPECT_NEAR(out.at(x, y)[1], plain.at(x, y)[1], 1e-5f);
        }
      }
    }
  }
}

// An independent three-pass box filter: SciPy's uniform_filter1d with
// nearest-edge extension, three times along x then three times along y.
TEST(Gaussian, AgreesWithScipyUniformFilters) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is absent";
  int status = 0;
  osprane::testing::run_command("/usr/bin/python3 -c 'import scipy.ndimage' 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "scipy is not installed for /usr/bin/python3";
  osprane::testing::TempDir dir;
  const std::size_t w = 57, h = 43;
  const auto image = reference::noise<float>(w, h, 11, -1.0f, 3.0f);
  const auto in_path = dir.path() / "in.f32";
  {
    std::ofstream out(in_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size() * sizeof(float));
  }
  for (float sigma : {1.0f, 2.0f, 5.0f, 12.0f}) {
    const BoxRadii radii = *radii_for(w, h, sigma);
    const auto out_path = dir.path() / "out.f32";
    const std::string script =
        "import numpy as np, scipy.ndimage as nd\n"
        "a = np.fromfile('" + in_path.string() + "', dtype=np.float32).reshape(" + std::to_string(h) + ", " +
        std::to_string(w) + ").astype(np.float64)\n"
        "radii = [" + std::to_string(radii[0]) + ", " + std::to_string(radii[1]) + ", " + std::to_string(radii[2]) +
        "]\n"
        "for axis in (1, 0):\n"
        "    for r in radii:\n"
        "        if r: a = nd.uniform_filter1d(a, 2 * r + 1, axis=axis, mode='nearest')\n"
        "a.astype(np.float32).tofile('" + out_path.string() + "')\n";
    std::ofstream(dir.path() / "box.py") << script;
    osprane::testing::run_command("/usr/bin/python3 '" + (dir.path() / "box.py").string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    std::vector<float> theirs(w * h);
    std::ifstream in(out_path, std::ios::binary);
    in.read(reinterpret_cast<char*>(theirs.data()), theirs.size() * sizeof(float));
    ASSERT_TRUE(in.good());
    const Image<float> ours = gaussian(image, sigma);
    for (std::size_t i = 0; i < theirs.size(); ++i) ASSERT_NEAR(ours.pixels[i], theirs[i], 1e-5f) << sigma << " " << i;
  }
}

}  // namespace
}  // namespace osprane::raster
