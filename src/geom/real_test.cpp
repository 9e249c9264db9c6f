#include "geom/real.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "base/testing/values.h"

namespace osprane::geom {
namespace {

using osprane::testing::kNaN;
using osprane::testing::kInf;
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

bool is_invalid(const Interval& i) { return std::isnan(i.lo) && std::isnan(i.hi); }

TEST(NextStep, Table) {
  EXPECT_EQ(next_down(0.0), -kTiny);
  EXPECT_EQ(next_down(-0.0), -kTiny);
  EXPECT_EQ(next_up(0.0), kTiny);
  EXPECT_EQ(next_up(-0.0), kTiny);
  EXPECT_EQ(next_down(-kInf), -kInf);
  EXPECT_EQ(next_up(kInf), kInf);
  EXPECT_TRUE(std::isnan(next_down(kNaN)));
  EXPECT_TRUE(std::isnan(next_up(kNaN)));
  EXPECT_EQ(next_up(1.0), 1.0000000000000002);
  EXPECT_EQ(next_down(1.0), 0.99999999999999989);
}

TEST(Interval, Examples) {
  EXPECT_EQ((Interval{1, 2} + Interval{3, 4}), (Interval{3.9999999999999996, 6.000000000000001}));
  EXPECT_TRUE(is_invalid(Interval{1, 2} / Interval{-1, 1}));
  EXPECT_TRUE(is_invalid(Interval{1, 2} / Interval{0, 1}));
  EXPECT_EQ((Interval{1, 2} / Interval{2, 4}), (Interval{next_down(0.25), next_up(1.0)}));
  EXPECT_TRUE(is_invalid(Interval{1, 2} / 0.0));
  EXPECT_TRUE(is_invalid(Interval{1, 2} / -0.0));
  EXPECT_TRUE(is_invalid(Interval{1, 2} / kNaN));
  EXPECT_EQ(sqrt_nonneg(Interval{-4, 9}), (Interval{-kTiny, 3.0000000000000004}));
  EXPECT_TRUE(is_invalid(sqrt_nonneg(Interval{-2, -1})));
  EXPECT_EQ(clamp_range(Interval{-1, 5}, 0, 1), (Interval{0, 1}));
  EXPECT_TRUE(is_invalid(clamp_range(Interval{-1, 5}, 1, 0)));
  EXPECT_TRUE(is_invalid(clamp_range(Interval{-1, 5}, kNaN, 1)));
  EXPECT_EQ(clamp_range(5.0, 1, 0), 5.0);
  EXPECT_EQ(clamp_range(5.0, 0, 1), 1.0);
  EXPECT_EQ(clamp_range(-5.0, 0, 1), 0.0);
  EXPECT_TRUE(std::isnan(clamp_range(kNaN, 0, 1)));
  EXPECT_EQ(sqrt_nonneg(9.0), 3.0);
  EXPECT_EQ(sqrt_nonneg(-1e-17), 0.0);
}

TEST(Interval, ScalarOperandsTurnWithTheSign) {
  EXPECT_EQ((Interval{1, 2} * -2.0), (Interval{next_down(-4.0), next_up(-2.0)}));
  EXPECT_EQ((Interval{1, 2} * -0.0), (Interval{-kTiny, kTiny}));
  EXPECT_EQ((Interval{1, 2} / -2.0), (Interval{next_down(-1.0), next_up(-0.5)}));
  EXPECT_EQ((Interval{1, 2} - 1.0), (Interval{-kTiny, next_up(1.0)}));
  EXPECT_EQ((Interval{1, 2} - Interval{0, 1}), (Interval{-kTiny, next_up(2.0)}));
}

TEST(Interval, InvalidAndOverflowPropagate) {
  const Interval bad = Interval::invalid();
  const Interval one{1, 2};
  for (const Interval& r : {bad + one, one + bad, bad - one, bad * one, one * bad, bad / one,
                            one / bad, bad + 1.0, bad - 1.0, bad * 2.0, bad / 2.0,
                            clamp_range(bad, 0, 1), sqrt_nonneg(bad)}) {
    EXPECT_TRUE(is_invalid(r));
  }
  const double big = std::numeric_limits<double>::max();
  EXPECT_TRUE(is_invalid(Interval{1, big} + Interval{1, big}));
  EXPECT_TRUE(is_invalid(Interval{1, big} * Interval{2, 2}));
  EXPECT_TRUE(is_invalid(Interval{1, big} * 2.0));
  EXPECT_TRUE(is_invalid(Interval{-big, 1} * -2.0));
  EXPECT_TRUE(is_invalid(Interval{1, big} / 0.5));
  EXPECT_TRUE(is_invalid(Interval{1, big} / Interval{1e-300, 1}));
  EXPECT_TRUE(is_invalid(Interval{1, big} + kInf));
  EXPECT_TRUE(is_invalid(Interval{1, 2} * kNaN));
  // A reversed interval is refused where the operation looks at the order.
  EXPECT_TRUE(is_invalid(clamp_range(Interval{2, 1}, 0, 5)));
  EXPECT_TRUE(is_invalid(sqrt_nonneg(Interval{4, 1})));
  EXPECT_TRUE(is_invalid(Interval{2, 1} + Interval{0, 0}));
}

// Exact sign of (exact result − rounded result), from error-free transforms.
int sign(double v) { return (v > 0) - (v < 0); }
int sum_error_sign(double a, double b, double s) {
  // Two-sum: a + b = s + err exactly.
  const double bb = s - a;
  const double err = (a - (s - bb)) + (b - bb);
  return sign(err);
}
int product_error_sign(double a, double b, double p) { return sign(std::fma(a, b, -p)); }
int quotient_error_sign(double a, double b, double q) {
  // a/b − q = (a − q·b)/b, and a − q·b is exact through fma.
  return sign(std::fma(-q, b, a)) * sign(b);
}
int sqrt_error_sign(double x, double r) { return sign(std::fma(-r, r, x)); }

// Whether the exact value v + (error of sign e) lies inside [lo, hi].
bool contains(const Interval& i, double v, int e) {
  const bool above_lo = i.lo < v || (i.lo == v && e >= 0);
  const bool below_hi = v < i.hi || (v == i.hi && e <= 0);
  return above_lo && below_hi;
}

double random_value(std::mt19937_64& rng) {
  // Mix magnitudes so rounding happens at many scales, including near zero.
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-60, 60);
  const double v = std::ldexp(mantissa(rng), exponent(rng));
  return rng() % 17 == 0 ? 0.0 : v;
}

Interval random_interval(std::mt19937_64& rng) {
  double a = random_value(rng), b = random_value(rng);
  if (a > b) std::swap(a, b);
  return {a, b};
}

TEST(Interval, BoundsContainEveryExactResult) {
  std::mt19937_64 rng(20261216);
  for (int n = 0; n < 20000; ++n) {
    const Interval x = random_interval(rng);
    const Interval y = random_interval(rng);
    const double k = random_value(rng);
    // The exact results at the corners bound the exact result anywhere inside.
    for (double a : {x.lo, x.hi}) {
      for (double b : {y.lo, y.hi}) {
        const Interval s = x + y, d = x - y, p = x * y;
        ASSERT_TRUE(contains(s, a + b, sum_error_sign(a, b, a + b))) << a << " + " << b;
        ASSERT_TRUE(contains(d, a - b, sum_error_sign(a, -b, a - b))) << a << " - " << b;
        ASSERT_TRUE(contains(p, a * b, product_error_sign(a, b, a * b))) << a << " * " << b;
        const Interval q = x / y;
        if (y.lo > 0 || y.hi < 0) {
          ASSERT_TRUE(contains(q, a / b, quotient_error_sign(a, b, a / b))) << a << " / " << b;
        } else {
          ASSERT_TRUE(is_invalid(q));
        }
      }
      ASSERT_TRUE(contains(x + k, a + k, sum_error_sign(a, k, a + k)));
      ASSERT_TRUE(contains(x - k, a - k, sum_error_sign(a, -k, a - k)));
      ASSERT_TRUE(contains(x * k, a * k, product_error_sign(a, k, a * k)));
      if (k != 0) {
        ASSERT_TRUE(contains(x / k, a / k, quotient_error_sign(a, k, a / k)));
      }
      if (a >= 0) {
        const double r = std::sqrt(a);
        ASSERT_TRUE(contains(sqrt_nonneg(x), r, sqrt_error_sign(a, r))) << "sqrt " << a;
      }
    }
    // Every valid result is ordered and finite; the widening is one step per side.
    const Interval s = x + y;
    ASSERT_TRUE(s.is_valid());
    ASSERT_EQ(s.lo, next_down(x.lo + y.lo));
  }
}

}  // namespace
}  // namespace osprane::geom
