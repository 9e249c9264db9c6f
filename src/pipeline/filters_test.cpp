#include "pipeline/filters.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "base/parallel.h"
#include "base/testing/values.h"
#include "raster/blur.h"
#include "pipeline/testing/numpy.h"

namespace osprane::pipeline::filters {
namespace {

using raster::Image;

using osprane::testing::kNaNf;
using osprane::testing::kInff;

Plane noise(std::size_t w, std::size_t h, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  return raster::from_fn(w, h, [&](auto, auto) { return d(rng); });
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

std::string radii_text(std::size_t w, std::size_t h, float sigma) {
  const auto r = raster::radii_for(w, h, sigma);
  if (!r) return "[0, 0, 0]";
  return "[" + std::to_string((*r)[0]) + ", " + std::to_string((*r)[1]) + ", " + std::to_string((*r)[2]) + "]";
}

// The median of window 2k + 1 along x, then along y, by sorting every window.
const char* const kMedianScript = R"(
def med(a, k, axis):
    n = a.shape[axis]
    idx = np.clip(np.arange(n)[:, None] + np.arange(-k, k + 1)[None, :], 0, n - 1)
    return np.sort(np.take(a, idx, axis=axis), axis=axis + 1).take(k, axis=axis + 1)
out = med(med(plane, K, 1), K, 0)
)";

TEST(MedianHv, EqualsSortingEveryWindowInNumpy) {
  if (auto why = testing::numpy_missing()) GTEST_SKIP() << *why;
  struct Case {
    std::size_t w, h, k;
  };
  for (const Case c : {Case{23, 17, 1}, Case{23, 17, 3}, Case{9, 31, 5}, Case{1, 12, 2}, Case{12, 1, 4},
                       Case{3, 4, 9}}) {
    Plane plane = noise(c.w, c.h, static_cast<unsigned>(c.w * 31 + c.k));
    // Repeated values, signed zeros, infinities and NaN among the samples.
    for (std::size_t i = 0; i < plane.pixels.size(); i += 7) plane.pixels[i] = 0.25f;
    if (plane.pixels.size() > 12) {
      plane.pixels[3] = kNaNf;
      plane.pixels[4] = kNaNf;
      plane.pixels[5] = kNaNf;
      plane.pixels[8] = kInff;
      plane.pixels[9] = -kInff;
      plane.pixels[10] = -0.0f;
      plane.pixels[11] = 0.0f;
    }
    const std::string body = "K = " + std::to_string(c.k) + "\n" + kMedianScript;
    const auto want = testing::run_numpy(body, {{"plane", &plane}});
    ASSERT_TRUE(want.has_value());
    const Plane got = median_hv(plane, c.k);
    ASSERT_EQ(got.width, c.w);
    ASSERT_EQ(got.height, c.h);
    ASSERT_EQ(want->size(), got.pixels.size());
    for (std::size_t i = 0; i < got.pixels.size(); ++i) {
      const float a = got.pixels[i], b = (*want)[i];
      if (std::isnan(b)) EXPECT_TRUE(std::isnan(a)) << i;
      else EXPECT_EQ(a, b) << "case " << c.w << "x" << c.h << " k" << c.k << " at " << i;
    }
  }
}

TEST(MedianRow, OrdersByTheTotalOrder) {
  const float neg_nan = -kNaNf;
  // Window of 3 around each sample; edges repeat.
  const std::vector<float> src = {neg_nan, -kInff, 2.0f, kNaNf, kNaNf, -0.0f, 0.0f};
  std::vector<float> dst(src.size());
  median_row(src, dst, 1);
  // [-nan,-nan,-inf] -> -nan; [-nan,-inf,2] -> -inf; [-inf,2,nan] -> 2;
  // [2,nan,nan] -> nan; [nan,nan,-0] -> nan; [nan,-0,0] -> 0; [-0,0,0] -> 0.
  EXPECT_TRUE(std::isnan(dst[0]) && std::signbit(dst[0]));
  EXPECT_EQ(dst[1], -kInff);
  EXPECT_EQ(dst[2], 2.0f);
  EXPECT_TRUE(std::isnan(dst[3]) && !std::signbit(dst[3]));
  EXPECT_TRUE(std::isnan(dst[4]));
  EXPECT_TRUE(same_bits(dst[5], 0.0f));
  EXPECT_TRUE(same_bits(dst[6], 0.0f));

  // A radius wider than the row, a shorter destination, an empty source.
  const std::vector<float> three = {3.0f, 1.0f, 2.0f};
  std::vector<float> two(2);
  median_row(three, two, 10);
  // Windows {3 x11, 1, 2 x9} and {3 x10, 1, 2 x10}.
  EXPECT_EQ(two, (std::vector<float>{3.0f, 2.0f}));
  std::vector<float> untouched = {7.0f};
  median_row({}, untouched, 2);
  EXPECT_EQ(untouched[0], 7.0f);
}

TEST(MedianHv, RadiusZeroAndOnePixelWideRows) {
  const Plane plane = noise(5, 4, 3);
  EXPECT_EQ(median_hv(plane, 0), plane);
  const Plane column = noise(1, 6, 4);
  const Plane got = median_hv(column, 2);
  // Along x every window is the one sample; along y a plain median of 5.
  Plane want = column;
  median_row(column.pixels, want.pixels, 2);
  EXPECT_EQ(got, want);
  EXPECT_EQ(median_hv(Plane{}, 3), Plane{});
}

TEST(Transpose, ExchangesRowsAndColumns) {
  const Plane p = raster::from_fn(3, 2, [](std::size_t x, std::size_t y) { return float(10 * y + x); });
  const Plane t = transpose(p);
  ASSERT_EQ(t.width, 2u);
  ASSERT_EQ(t.height, 3u);
  for (std::size_t y = 0; y < 2; ++y)
    for (std::size_t x = 0; x < 3; ++x) EXPECT_EQ(t.at(y, x), p.at(x, y));
  const Plane big = noise(77, 45, 5);
  EXPECT_EQ(transpose(transpose(big)), big);
}

// The guided filter's coefficients with its Gaussian as three brute-force
// box passes, and the filter itself.
const char* const kGuidedCoeffs = R"(
def coeffs(I, R, eps):
    with np.errstate(invalid='ignore'):
        M = gauss(I, R)
        S = gauss(I * I, R)
        v = np.maximum(S - M * M, 0)
        a = v / (eps + v)
        b = M - a * M
    return gauss(a, R), gauss(b, R)
)";

std::string guided_script(float eps, const std::string& radii) {
  return std::string(kGuidedCoeffs) + "A, B = coeffs(I, " + radii + ", " + std::to_string(eps) + ")\nout = A * I + B\n";
}

void expect_close(const Plane& got, const std::vector<float>& want, float tolerance, const std::string& what) {
  ASSERT_EQ(got.pixels.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got.pixels[i])) << what << " at " << i;
    } else if (std::isinf(want[i])) {
      EXPECT_EQ(got.pixels[i], want[i]) << what << " at " << i;
    } else {
      EXPECT_NEAR(got.pixels[i], want[i], tolerance) << what << " at " << i;
    }
  }
}

TEST(Guided, EqualsABruteForceNumpyFilter) {
  if (auto why = testing::numpy_missing()) GTEST_SKIP() << *why;
  for (const float r : {1.0f, 2.25f, 4.0f, 9.0f}) {
    for (const float eps : {0.02f, 0.35f}) {
      const Plane plane = noise(41, 29, static_cast<unsigned>(r * 10));
      const auto want = testing::run_numpy(guided_script(eps, radii_text(41, 29, r)), {{"I", &plane}});
      ASSERT_TRUE(want.has_value());
      expect_close(guided(plane, r, eps), *want, 2e-5f, "guided r" + std::to_string(r));
    }
  }
}

TEST(Guided, NaNStaysWithinTheFilterSupport) {
  if (auto why = testing::numpy_missing()) GTEST_SKIP() << *why;
  Plane plane = noise(40, 40, 9);
  plane.at(20, 6) = kNaNf;
  plane.at(3, 30) = kInff;
  const auto want = testing::run_numpy(guided_script(0.1f, radii_text(40, 40, 1.5f)), {{"I", &plane}});
  ASSERT_TRUE(want.has_value());
  expect_close(guided(plane, 1.5f, 0.1f), *want, 2e-5f, "guided with NaN");
}

TEST(Gaussian, EqualsBruteForceBoxesInNumpyWithNaN) {
  if (auto why = testing::numpy_missing()) GTEST_SKIP() << *why;
  Plane plane = noise(50, 70, 12);
  plane.at(10, 10) = kNaNf;
  plane.at(45, 60) = -kInff;
  for (const float sigma : {1.0f, 3.6f, 8.0f}) {
    const auto want = testing::run_numpy("out = gauss(I, " + radii_text(50, 70, sigma) + ")", {{"I", &plane}});
    ASSERT_TRUE(want.has_value());
    expect_close(raster::gaussian(plane, sigma), *want, 1e-5f, "gaussian " + std::to_string(sigma));
  }
}

TEST(GuidedFast, StepFollowsTheRadius) {
  struct Case {
    float r;
    std::uint32_t factor;
  };
  for (const Case c : {Case{0.0f, 1}, Case{5.9f, 1}, Case{6.0f, 2}, Case{24.0f, 8}, Case{47.9f, 15}, Case{48.0f, 16},
                       Case{1e9f, 16}, Case{kNaNf, 1}, Case{-3.0f, 1}}) {
    const FastStep s = guided_fast_step(c.r);
    EXPECT_EQ(s.factor, c.factor) << c.r;
    EXPECT_EQ(s.factor_f, static_cast<float>(c.factor)) << c.r;
  }
}

TEST(GuidedFast, SmallRadiusIsThePlainFilter) {
  const Plane plane = noise(37, 23, 14);
  EXPECT_EQ(guided_fast(plane, 5.5f, 0.35f), guided(plane, 5.5f, 0.35f));
}

// Shrinking by whole blocks is a block mean; stretching with the triangle
// filter is bilinear interpolation with the edges held.
TEST(GuidedFast, EqualsANumpySubsampledFilter) {
  if (auto why = testing::numpy_missing()) GTEST_SKIP() << *why;
  const std::size_t w = 64, h = 48;
  const float r = 12.0f, eps = 0.35f;  // factor 4
  const Plane plane = noise(w, h, 15);
  const std::string body = std::string(kGuidedCoeffs) + "R = " + radii_text(w / 4, h / 4, r / 4) +
                           "\neps = " + std::to_string(eps) + R"(
def up(c, n, axis):
    x = np.clip((np.arange(n) + 0.5) / 4 - 0.5, 0, c.shape[axis] - 1)
    i0 = np.floor(x).astype(int)
    i1 = np.minimum(i0 + 1, c.shape[axis] - 1)
    f = x - i0
    a0 = np.take(c, i0, axis=axis)
    a1 = np.take(c, i1, axis=axis)
    shape = [1, 1]
    shape[axis] = n
    f = f.reshape(shape)
    return a0 * (1 - f) + a1 * f
full = I
small = full.reshape(full.shape[0] // 4, 4, full.shape[1] // 4, 4).mean(axis=(1, 3))
a, b = coeffs(small, R, eps)
out = up(up(a, full.shape[1], 1), full.shape[0], 0) * full + up(up(b, full.shape[1], 1), full.shape[0], 0)
)";
  const auto want = testing::run_numpy(body, {{"I", &plane}});
  ASSERT_TRUE(want.has_value());
  expect_close(guided_fast(plane, r, eps), *want, 2e-5f, "guided_fast");
}

TEST(GuidedFast, PlanesSmallerThanTheFactorAndConstantPlanes) {
  const Plane tiny = noise(3, 2, 16);
  const Plane out = guided_fast(tiny, 48.0f, 0.35f);
  EXPECT_EQ(out.width, 3u);
  EXPECT_EQ(out.height, 2u);
  for (float v : out.pixels) EXPECT_TRUE(std::isfinite(v));

  const Plane flat = raster::from_fn(40, 30, [](auto, auto) { return 0.625f; });
  for (const float r : {1.0f, 7.0f, 30.0f}) {
    for (float v : guided_fast(flat, r, 0.8f).pixels) EXPECT_FLOAT_EQ(v, 0.625f) << r;
    for (float v : guided(flat, r, 0.8f).pixels) EXPECT_FLOAT_EQ(v, 0.625f) << r;
  }
}

TEST(Filters, SameBitsForAnyThreadCount) {
  const Plane plane = noise(301, 203, 17);
  Plane fast1, med1, plain1;
  {
    base::PoolThreadLimit one(1);
    fast1 = guided_fast(plane, 24.0f, 0.35f);
    med1 = median_hv(plane, 3);
    plain1 = guided(plane, 2.0f, 0.06f);
  }
  EXPECT_EQ(guided_fast(plane, 24.0f, 0.35f), fast1);
  EXPECT_EQ(median_hv(plane, 3), med1);
  EXPECT_EQ(guided(plane, 2.0f, 0.06f), plain1);
}

}  // namespace
}  // namespace osprane::pipeline::filters
