#include "geom/homography.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "base/testing/values.h"

namespace osprane::geom {
namespace {

using osprane::testing::kNaN;
using osprane::testing::kInf;

using Quad = std::array<Point, 4>;
const Quad kUnitSquare = {Point{0, 0}, Point{1, 0}, Point{1, 1}, Point{0, 1}};

void expect_matrix_near(const Homography& got, const std::array<double, 9>& want, double tol) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(got.m[i], want[i], tol) << "entry " << i;
}

TEST(Homography, FromQuadsExamples) {
  const auto scale = Homography::from_quads(kUnitSquare, {Point{1, 1}, Point{3, 1}, Point{3, 3}, Point{1, 3}});
  ASSERT_TRUE(scale.has_value());
  expect_matrix_near(*scale, {2, 0, 1, 0, 2, 1, 0, 0, 1}, 1e-14);

  const auto trapezoid =
      Homography::from_quads(kUnitSquare, {Point{0, 0}, Point{2, 0}, Point{1.5, 1}, Point{0.5, 1}});
  ASSERT_TRUE(trapezoid.has_value());
  expect_matrix_near(*trapezoid, {2, 1, 0, 0, 2, 0, 0, 1, 1}, 1e-14);
  EXPECT_EQ(trapezoid->m[8], 1.0);
  const Point c = Homography::apply(*trapezoid, {0.5, 0.5});
  EXPECT_NEAR(c.x, 1.0, 1e-14);
  EXPECT_NEAR(c.y, 2.0 / 3.0, 1e-14);
}

TEST(Homography, FromQuadsRefusesDegenerateInput) {
  const Quad good = {Point{0, 0}, Point{2, 0}, Point{1.5, 1}, Point{0.5, 1}};
  struct Case {
    const char* what;
    Quad src, dst;
  } cases[] = {
      {"three collinear sources", {Point{0, 0}, Point{1, 0}, Point{2, 0}, Point{0, 1}}, good},
      {"coincident destinations", kUnitSquare, {Point{1, 1}, Point{1, 1}, Point{1, 1}, Point{1, 1}}},
      {"NaN source", {Point{0, 0}, Point{1, kNaN}, Point{1, 1}, Point{0, 1}}, good},
      {"infinite destination", kUnitSquare, {Point{0, 0}, Point{2, 0}, Point{kInf, 1}, Point{0.5, 1}}},
      {"all sources equal", {Point{3, 3}, Point{3, 3}, Point{3, 3}, Point{3, 3}}, good},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Homography::from_quads(c.src, c.dst).has_value()) << c.what;
  }
}

TEST(Homography, ApplyReplacesAVanishingDenominator) {
  const Homography h{{1, 0, 0, 0, 1, 0, 1, 0, 0}};
  const Point p = Homography::apply(h, {0, 5});
  EXPECT_EQ(p.x, 0.0);
  EXPECT_NEAR(p.y / 5e300, 1.0, 1e-15);
  // A tiny negative w is replaced by +1e-300 as well.
  const Point q = Homography::apply(h, {-1e-310, 5});
  EXPECT_GT(q.y, 0.0);
  EXPECT_TRUE(std::isfinite(q.y));
  // A NaN w stays NaN.
  EXPECT_TRUE(std::isnan(Homography::apply(h, {kNaN, 1}).x));
}

TEST(Homography, Inverse) {
  const auto inv = Homography::inverse({{2, 0, 0, 0, 2, 0, 0, 0, 1}});
  ASSERT_TRUE(inv.has_value());
  EXPECT_EQ(*inv, (Homography{{0.5, 0, 0, 0, 0.5, 0, 0, 0, 1}}));
  EXPECT_FALSE(Homography::inverse({{1, 2, 3, 2, 4, 6, 1, 1, 1}}).has_value());
  EXPECT_FALSE(Homography::inverse({{kNaN, 0, 0, 0, 1, 0, 0, 0, 1}}).has_value());
  EXPECT_FALSE(Homography::inverse({{1e-200, 0, 0, 0, 1e-200, 0, 0, 0, 1}}).has_value());
  // The inverse is not rescaled: a scaled matrix inverts to the scaled-down one.
  const auto scaled = Homography::inverse({{4, 0, 0, 0, 4, 0, 0, 0, 4}});
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(scaled->m[8], 0.25);

  const Homography h{{1.2, 0.1, 3, -0.2, 0.9, 4, 0.001, 0.002, 1}};
  const auto hi = Homography::inverse(h);
  ASSERT_TRUE(hi.has_value());
  const Point p = Homography::apply(*hi, Homography::apply(h, {10, 20}));
  EXPECT_NEAR(p.x, 10, 1e-12);
  EXPECT_NEAR(p.y, 20, 1e-12);
}

TEST(Homography, MulAppliesRightFactorFirst) {
  const Homography scale{{2, 0, 0, 0, 2, 0, 0, 0, 1}};
  const Homography shift{{1, 0, 5, 0, 1, 7, 0, 0, 1}};
  EXPECT_EQ(Homography::mul(scale, shift), (Homography{{2, 0, 10, 0, 2, 14, 0, 0, 1}}));
  EXPECT_EQ(Homography::mul(shift, scale), (Homography{{2, 0, 5, 0, 2, 7, 0, 0, 1}}));
  const Homography a{{1.2, 0.1, 3, -0.2, 0.9, 4, 0.001, 0.002, 1}};
  const Homography b{{0.7, -0.3, 1, 0.4, 1.1, -2, -0.003, 0.001, 1}};
  const Point direct = Homography::apply(a, Homography::apply(b, {3, 9}));
  const Point composed = Homography::apply(Homography::mul(a, b), {3, 9});
  EXPECT_NEAR(direct.x, composed.x, 1e-12);
  EXPECT_NEAR(direct.y, composed.y, 1e-12);
}

TEST(Homography, ApplyRealOnIntervals) {
  const auto [x, y] = Homography::apply_real(Homography::identity(), Interval{0, 1}, Interval{0, 1});
  for (const Interval& i : {x, y}) {
    EXPECT_LT(i.lo, 0.0);
    EXPECT_GT(i.hi, 1.0);
    EXPECT_GT(i.lo, -1e-12);
    EXPECT_LT(i.hi, 1.0 + 1e-12);
  }
  const Homography horizon{{1, 0, 0, 0, 1, 0, 1, 0, 0}};
  const auto [hx, hy] = Homography::apply_real(horizon, Interval{-1, 1}, Interval{0, 1});
  EXPECT_FALSE(hx.is_valid());
  EXPECT_FALSE(hy.is_valid());
  // On doubles it is exactly apply.
  const Homography h{{1.2, 0.1, 3, -0.2, 0.9, 4, 0.001, 0.002, 1}};
  const auto [dx, dy] = Homography::apply_real(h, 17.25, -3.5);
  const Point p = Homography::apply(h, {17.25, -3.5});
  EXPECT_EQ(dx, p.x);
  EXPECT_EQ(dy, p.y);
}

TEST(Homography, IntervalBoundsContainEveryMappedPoint) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coef(-1.0, 1.0);
  std::uniform_real_distribution<double> pos(0.0, 1000.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int checked_blocks = 0;
  for (int n = 0; n < 300; ++n) {
    Homography h{{1 + 0.2 * coef(rng), 0.2 * coef(rng), 50 * coef(rng), 0.2 * coef(rng), 1 + 0.2 * coef(rng),
                  50 * coef(rng), 4e-4 * coef(rng), 4e-4 * coef(rng), 1}};
    const double x0 = pos(rng), y0 = pos(rng);
    const Interval x{x0, x0 + 64}, y{y0, y0 + 64};
    const auto [bx, by] = Homography::apply_real(h, x, y);
    if (!bx.is_valid()) continue;
    ++checked_blocks;
    for (int k = 0; k < 50; ++k) {
      const double px = x.lo + unit(rng) * 64, py = y.lo + unit(rng) * 64;
      const Point q = Homography::apply(h, {px, py});
      ASSERT_LE(bx.lo, q.x);
      ASSERT_GE(bx.hi, q.x);
      ASSERT_LE(by.lo, q.y);
      ASSERT_GE(by.hi, q.y);
    }
  }
  EXPECT_GT(checked_blocks, 200);
}

// An independent solver: OpenCV's getPerspectiveTransform on the same quads.
TEST(Homography, AgreesWithOpenCv) {
  int status = 0;
  osprane::testing::run_command("/usr/bin/python3 -c 'import cv2' 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "python3 with cv2 is not available";

  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::uniform_real_distribution<double> scale(2.0, 150.0);
  std::uniform_real_distribution<double> offset(-60.0, 60.0);
  constexpr int kQuads = 500;
  std::vector<std::pair<Quad, Quad>> quads;
  osprane::testing::TempDir dir;
  const auto input = dir.path() / "quads.txt";
  {
    std::ofstream out(input);
    out.precision(17);
    for (int n = 0; n < kQuads; ++n) {
      // Random convex-ish quadrilaterals: a jittered square, scaled and
      // moved. OpenCV takes single-precision points and forms the products
      // u·x of its system in single precision before solving in double; on
      // a grid of 1/16 below 256 in magnitude every such product is exact,
      // so both solvers see the same system.
      auto make = [&] {
        Quad q;
        const double s = scale(rng), ox = offset(rng), oy = offset(rng);
        auto on_grid = [](double v) { return std::clamp(std::round(v * 16) / 16, -255.0, 255.0); };
        for (int i = 0; i < 4; ++i) {
          q[i] = {on_grid(ox + s * (kUnitSquare[i].x + jitter(rng))),
                  on_grid(oy + s * (kUnitSquare[i].y + jitter(rng)))};
        }
        return q;
      };
      const Quad src = make(), dst = make();
      quads.emplace_back(src, dst);
      for (const Quad& q : {src, dst}) {
        for (const Point& p : q) out << p.x << ' ' << p.y << ' ';
      }
      out << '\n';
    }
  }
  const auto script = dir.path() / "solve.py";
  {
    std::ofstream out(script);
    out << "import sys, numpy as np, cv2\n"
           "for line in open(sys.argv[1]):\n"
           "    v = np.array([float(t) for t in line.split()], dtype=np.float32).reshape(2, 4, 2)\n"
           "    h = cv2.getPerspectiveTransform(v[0], v[1], solveMethod=cv2.DECOMP_LU)\n"
           "    print(' '.join(repr(float(x)) for x in h.flatten()))\n";
  }
  const std::string output =
      osprane::testing::run_command("/usr/bin/python3 " + script.string() + " " + input.string(), &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(output);
  int compared = 0;
  for (const auto& [src, dst] : quads) {
    std::array<double, 9> want{};
    for (double& v : want) ASSERT_TRUE(lines >> v);
    const auto got = Homography::from_quads(src, dst);
    ASSERT_TRUE(got.has_value());
    // Compare relative to the matrix's scale, entry by entry and as maps.
    double norm = 0;
    for (double v : want) norm = std::max(norm, std::fabs(v));
    for (int i = 0; i < 9; ++i) {
      const double row_norm = std::max({std::fabs(want[i / 3 * 3]), std::fabs(want[i / 3 * 3 + 1]),
                                        std::fabs(want[i / 3 * 3 + 2]), 1e-300});
      EXPECT_LE(std::fabs(got->m[i] - want[i]), 1e-9 * std::max(row_norm, std::fabs(want[i])))
          << "quad " << compared << " entry " << i;
    }
    for (int i = 0; i < 4; ++i) {
      const Point q = Homography::apply(*got, src[i]);
      const double size = std::max({std::fabs(dst[i].x), std::fabs(dst[i].y), 1.0});
      EXPECT_LE(Point::dist(q, dst[i]), 1e-9 * size);
    }
    ++compared;
  }
  EXPECT_EQ(compared, kQuads);
}

}  // namespace
}  // namespace osprane::geom
