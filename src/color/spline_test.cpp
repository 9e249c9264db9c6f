#include "color/spline.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "base/contract.h"

namespace osprane::color {
namespace {

using Points = std::vector<MonotoneCurve::Point>;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

void expect_identity_line(const MonotoneCurve& c) {
  EXPECT_EQ(c.xs(), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(c.ys(), (std::vector<double>{0.0, 1.0}));
  for (double x : {0.0, 0.1, 0.25, 0.5, 0.77, 1.0}) EXPECT_NEAR(c.eval(x), x, 1e-15) << x;
  EXPECT_EQ(c.eval(-3.0), 0.0);
  EXPECT_EQ(c.eval(7.0), 1.0);
}

TEST(MonotoneCurve, UnusablePointsGiveTheIdentityLine) {
  const Points cases[] = {
      {},
      {{0.3, 0.7}},
      {{NaN, 0.0}, {0.5, INF}, {-INF, 1.0}},
      {{0.5, 0.2}, {0.5, 0.9}},
      {{0.5, 0.2}, {0.5 + 1e-10, 0.9}, {NaN, NaN}},
  };
  for (const auto& pts : cases) {
    SCOPED_TRACE(pts.size());
    expect_identity_line(MonotoneCurve(pts));
  }
}

TEST(MonotoneCurve, CloseKnotsKeepTheFirstInSortedOrder) {
  const MonotoneCurve c(Points{{1.0, 1.0}, {0.5, 0.9}, {0.0, 0.0}, {0.5, 0.2}, {0.5 + 5e-10, 0.3}});
  EXPECT_EQ(c.xs(), (std::vector<double>{0.0, 0.5, 1.0}));
  EXPECT_EQ(c.ys(), (std::vector<double>{0.0, 0.9, 1.0}));
}

TEST(MonotoneCurve, OrderOfPointsDoesNotMatter) {
  const MonotoneCurve sorted(Points{{0.0, 0.1}, {0.2, 0.3}, {0.6, 0.5}, {1.0, 0.95}});
  const MonotoneCurve shuffled(Points{{0.6, 0.5}, {0.0, 0.1}, {1.0, 0.95}, {0.2, 0.3}});
  EXPECT_EQ(sorted, shuffled);
}

TEST(MonotoneCurve, PassesThroughItsKnotsExactly) {
  const Points pts{{0.0, 0.05}, {0.13, 0.2}, {0.4, 0.41}, {0.7, 0.8}, {1.0, 0.93}};
  const MonotoneCurve c(pts);
  for (const auto& [x, y] : pts) EXPECT_EQ(c.eval(x), y) << x;
  // Flat outside the knots.
  const MonotoneCurve inner(Points{{0.2, 0.3}, {0.8, 0.6}});
  EXPECT_EQ(inner.eval(0.0), 0.3);
  EXPECT_EQ(inner.eval(-INF), 0.3);
  EXPECT_EQ(inner.eval(1.0), 0.6);
  EXPECT_EQ(inner.eval(INF), 0.6);
  EXPECT_TRUE(std::isnan(c.eval(NaN)));
}

TEST(MonotoneCurve, MonotoneDataGivesMonotoneCurve) {
  const Points rising_sets[] = {
      {{0.0, 0.0}, {0.5, 0.5}, {0.51, 1.0}, {1.0, 1.0}},
      {{0.0, 0.0}, {0.1, 0.6}, {0.2, 0.61}, {0.9, 0.62}, {1.0, 1.0}},
      {{0.0, 0.0}, {0.25, 0.25}, {0.3, 0.25}, {0.6, 0.9}, {1.0, 1.0}},
      {{-1.0, -5.0}, {0.0, 0.0}, {1e-6, 3.0}, {2.0, 3.1}},
  };
  for (const auto& pts : rising_sets) {
    const MonotoneCurve c(pts);
    double lo = INF, hi = -INF;
    for (const auto& p : pts) lo = std::min(lo, p.second), hi = std::max(hi, p.second);
    double prev = -INF;
    const double x0 = pts.front().first, x1 = pts.back().first;
    for (int i = 0; i <= 20000; ++i) {
      const double x = x0 + (x1 - x0) * i / 20000.0;
      const double y = c.eval(x);
      ASSERT_GE(y, prev - 1e-15) << x;
      ASSERT_GE(y, lo - 1e-15) << x;
      ASSERT_LE(y, hi + 1e-15) << x;
      prev = y;
    }
  }
}

TEST(MonotoneCurve, FallingDataGivesFallingCurve) {
  const MonotoneCurve c(Points{{0.0, 1.0}, {0.3, 0.95}, {0.35, 0.1}, {1.0, 0.0}});
  double prev = INF;
  for (int i = 0; i <= 1000; ++i) {
    const double y = c.eval(i / 1000.0);
    ASSERT_LE(y, prev + 1e-15) << i;
    prev = y;
  }
}

TEST(MonotoneCurve, FlatSegmentStaysFlat) {
  const MonotoneCurve c(Points{{0.0, 0.0}, {0.3, 0.5}, {0.7, 0.5}, {1.0, 1.0}});
  EXPECT_EQ(c.tangents()[1], 0.0);
  EXPECT_EQ(c.tangents()[2], 0.0);
  for (double x = 0.3; x <= 0.7; x += 0.01) EXPECT_NEAR(c.eval(x), 0.5, 1e-15) << x;
}

TEST(MonotoneCurve, LimiterTangents) {
  const MonotoneCurve c(Points{{0.0, 0.0}, {0.5, 0.5}, {0.51, 1.0}, {1.0, 1.0}});
  EXPECT_NEAR(c.tangents()[0], 0.1176, 1e-4);
  EXPECT_NEAR(c.tangents()[1], 2.9977, 1e-4);
  EXPECT_EQ(c.tangents()[2], 0.0);
  EXPECT_EQ(c.tangents()[3], 0.0);
  // Two points: a straight line, tangents equal to the secant.
  const MonotoneCurve line(Points{{0.25, 0.125}, {0.75, 1.125}});
  EXPECT_EQ(line.tangents(), (std::vector<double>{2.0, 2.0}));
  EXPECT_NEAR(line.eval(0.5), 0.625, 1e-15);
}

TEST(MonotoneCurve, ToLut) {
  const MonotoneCurve c(Points{{0.0, 0.1}, {0.4, 0.3}, {1.0, 0.9}});
  const Lut1 lut = c.to_lut(1024);
  ASSERT_EQ(lut.values.size(), 1024u);
  for (std::size_t i = 0; i < 1024; ++i) {
    EXPECT_EQ(lut.values[i], static_cast<float>(c.eval(static_cast<double>(i) / 1023.0))) << i;
  }
  EXPECT_EQ(lut.values.front(), 0.1f);
  EXPECT_EQ(lut.values.back(), 0.9f);
  EXPECT_TRUE(c.to_lut(0).values.empty());
  EXPECT_EQ(c.to_lut(1).values, std::vector<float>{0.1f});
}

TEST(Lut1, FromFn) {
  const Lut1 lut = Lut1::from_fn(5, [](float x) { return x * x; });
  EXPECT_EQ(lut.values, (std::vector<float>{0.0f, 0.0625f, 0.25f, 0.5625f, 1.0f}));
  EXPECT_TRUE(Lut1::from_fn(0, [](float x) { return x; }).values.empty());
  EXPECT_EQ(Lut1::from_fn(1, [](float x) { return x + 2; }).values, std::vector<float>{2.0f});
  // The index is divided in single precision.
  const Lut1 ramp = Lut1::from_fn(1000, [](float x) { return x; });
  EXPECT_EQ(ramp.values[3], 3.0f / 999.0f);
}

TEST(Lut1, SampleTwoEntries) {
  const Lut1 lut{{0.25f, 0.75f}};
  struct Case {
    float v, want;
  };
  const Case cases[] = {{0.0f, 0.25f}, {0.5f, 0.5f}, {0.25f, 0.375f}, {1.0f, 0.75f},
                        {-1.0f, 0.25f}, {-0.0f, 0.25f}, {3.0f, 0.75f}, {-INFINITY, 0.25f}, {INFINITY, 0.75f}};
  for (const auto& c : cases) EXPECT_EQ(sample(lut, c.v), c.want) << c.v;
  EXPECT_TRUE(std::isnan(sample(lut, NAN)));
}

TEST(Lut1, SampleInterpolatesBetweenEntries) {
  const Lut1 lut{{0.0f, 1.0f, 4.0f, 9.0f, 16.0f}};
  EXPECT_EQ(sample(lut, 0.25f), 1.0f);
  EXPECT_EQ(sample(lut, 0.375f), 2.5f);
  EXPECT_EQ(sample(lut, 0.875f), 12.5f);
  EXPECT_EQ(sample(lut, 1.0f), 16.0f);
}

TEST(Lut1, ShortTables) {
  const Lut1 one{{0.4f}};
  EXPECT_EQ(sample(one, 0.0f), 0.4f);
  EXPECT_EQ(sample(one, 0.9f), 0.4f);
  EXPECT_THROW(sample(Lut1{}, 0.5f), base::ContractFailure);
}

TEST(Lut1, Compose) {
  const MonotoneCurve curve(Points{{0.0, 0.0}, {0.3, 0.5}, {1.0, 1.0}});
  const Lut1 outer = curve.to_lut(1024);
  const Lut1 ramp = MonotoneCurve(Points{}).to_lut(1024);
  const Lut1 same = Lut1::compose(outer, ramp);
  ASSERT_EQ(same.values.size(), outer.values.size());
  for (std::size_t i = 0; i < outer.values.size(); ++i) EXPECT_NEAR(same.values[i], outer.values[i], 1e-6f) << i;

  // The inner table runs first and fixes the length.
  const Lut1 inner{{1.0f, 0.5f, 0.0f}};
  const Lut1 square = Lut1::from_fn(101, [](float x) { return x * x; });
  const Lut1 composed = Lut1::compose(square, inner);
  ASSERT_EQ(composed.values.size(), 3u);
  EXPECT_NEAR(composed.values[0], 1.0f, 1e-6f);
  EXPECT_NEAR(composed.values[1], 0.25f, 1e-6f);
  EXPECT_EQ(composed.values[2], 0.0f);
}

}  // namespace
}  // namespace osprane::color
