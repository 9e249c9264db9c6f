#include "base/numbers.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/values.h"

namespace osprane::base {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
using osprane::testing::kInf;

TEST(Numbers, SaturatingCast) {
  EXPECT_EQ(saturating_cast<std::uint8_t>(kNan), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-3.5), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(1e9), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(12.99), 12);
  EXPECT_EQ(saturating_cast<std::int32_t>(-kInf), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.7), -2);
  // 2^63 as a double is exactly one above the int64 maximum.
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854775808.0), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.0f), std::numeric_limits<std::uint32_t>::max());
}

TEST(Numbers, CheckedArithmetic) {
  EXPECT_EQ(checked_add<std::uint32_t>(1, 2), 3u);
  EXPECT_FALSE(checked_add<std::uint32_t>(0xFFFFFFFFu, 1));
  EXPECT_FALSE(checked_sub<std::uint64_t>(0, 1));
  EXPECT_FALSE(checked_mul<std::uint64_t>(1ull << 32, 1ull << 32));
  EXPECT_EQ(checked_mul<std::uint64_t>(1ull << 31, 1ull << 32), 1ull << 63);
  EXPECT_FALSE(checked_add<std::int64_t>(std::numeric_limits<std::int64_t>::max(), 1));
}

TEST(Numbers, TotalOrderSortsEveryValue) {
  std::vector<double> values = {1.0, -kNan, kNan, -0.0, 0.0, -kInf, kInf, -1.0};
  std::sort(values.begin(), values.end(), [](double a, double b) { return total_order_less(a, b); });
  EXPECT_TRUE(std::isnan(values[0]) && std::signbit(values[0]));
  EXPECT_EQ(values[1], -kInf);
  EXPECT_EQ(values[2], -1.0);
  EXPECT_TRUE(values[3] == 0.0 && std::signbit(values[3]));
  EXPECT_TRUE(values[4] == 0.0 && !std::signbit(values[4]));
  EXPECT_EQ(values[5], 1.0);
  EXPECT_EQ(values[6], kInf);
  EXPECT_TRUE(std::isnan(values[7]) && !std::signbit(values[7]));
  EXPECT_TRUE(total_order_less(-0.0f, 0.0f));
  EXPECT_FALSE(total_order_less(0.0f, -0.0f));
}

TEST(Numbers, NanPassingMinMaxAndRounding) {
  EXPECT_EQ(nan_max(kNan, 1.0), 1.0);
  EXPECT_EQ(nan_max(1.0, kNan), 1.0);
  EXPECT_EQ(nan_min(kNan, -2.0), -2.0);
  EXPECT_EQ(round_half_away(2.5), 3.0);
  EXPECT_EQ(round_half_away(-2.5), -3.0);
  EXPECT_EQ(round_half_away(0.49999999999999994), 0.0);
}

TEST(Numbers, SaturatingArithmetic) {
  constexpr auto kMax32 = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin32 = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(saturating_add<std::int32_t>(kMax32, 1), kMax32);
  EXPECT_EQ(saturating_add<std::int32_t>(kMin32, -1), kMin32);
  EXPECT_EQ(saturating_add<std::int32_t>(kMax32, kMin32), -1);
  EXPECT_EQ(saturating_add<std::uint16_t>(65000, 1000), 65535);
  EXPECT_EQ(saturating_sub<std::int32_t>(kMin32, 1), kMin32);
  EXPECT_EQ(saturating_sub<std::int32_t>(kMax32, -1), kMax32);
  EXPECT_EQ(saturating_sub<std::uint32_t>(3, 5), 0u);
  EXPECT_EQ(saturating_sub<std::int32_t>(-3, 5), -8);
}

TEST(Numbers, FloorDivisionAndModulo) {
  struct Case {
    std::int32_t a, b, q, r;
  };
  const Case cases[] = {
      {7, 2, 3, 1},   {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {-1, 2, -1, 1},
      {-1, 4, -1, 3}, {-4, 4, -1, 0}, {0, 3, 0, 0},    {-3 + 2, 4, -1, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a << " / " << c.b;
    EXPECT_EQ(floor_mod(c.a, c.b), c.r) << c.a << " mod " << c.b;
    EXPECT_EQ(floor_div(c.a, c.b) * c.b + floor_mod(c.a, c.b), c.a);
  }
  EXPECT_EQ(floor_div<std::uint32_t>(7, 2), 3u);
  EXPECT_EQ(floor_mod<std::uint32_t>(7, 2), 1u);
  static_assert(floor_div(-3, 4) == -1 && floor_mod(-1, 4) == 3);
}

TEST(Numbers, RoundToInteger) {
  EXPECT_EQ(round_to<std::int32_t>(2.5), 3);
  EXPECT_EQ(round_to<std::int32_t>(-2.5), -3);
  EXPECT_EQ(round_to<std::int32_t>(2.4999f), 2);
  EXPECT_EQ(round_to<std::uint16_t>(65535.5), 65535);
  EXPECT_EQ(round_to<std::uint16_t>(-0.5), 0);
  EXPECT_EQ(round_to<std::uint16_t>(kNan), 0);
  EXPECT_EQ(round_to<std::int32_t>(kInf), std::numeric_limits<std::int32_t>::max());
}

TEST(Numbers, ParseDecimalWholeText) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"5", 5.0},       {"5.", 5.0},       {".5", 0.5},        {"-.5", -0.5},     {"+2.25", 2.25},
      {"1e3", 1000.0},  {"1.5E-2", 0.015}, {"-0", -0.0},       {"", std::nullopt}, {".", std::nullopt},
      {"-", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"1e", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt},
      {"++1", std::nullopt}, {"1e+", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_decimal(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.text;
      EXPECT_EQ(std::signbit(*got), std::signbit(*c.want)) << c.text;
    }
  }
  EXPECT_EQ(parse_decimal("1e999"), kInf);
  EXPECT_EQ(parse_decimal("1e-999"), 0.0);
}

}  // namespace
}  // namespace osprane::base
