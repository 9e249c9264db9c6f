#include "color/transfer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace osprane::color {
namespace {

TEST(DecLut, Entries) {
  const DecLut& d = dec_lut();
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_EQ(d[255], 1.0f);
  EXPECT_NEAR(d[10], 0.00303527f, 1e-8f);  // linear segment
  EXPECT_NEAR(d[11], 0.00334654f, 1e-8f);  // power segment
  EXPECT_NEAR(d[128], 0.215861f, 1e-6f);
  for (std::size_t i = 1; i < d.size(); ++i) EXPECT_LT(d[i - 1], d[i]) << i;
  // Against the double-precision sRGB decoding.
  for (std::size_t i = 0; i < d.size(); ++i) {
    const double c = i / 255.0;
    const double want = c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
    EXPECT_NEAR(d[i], want, 1e-6) << i;
  }
}

TEST(EncLut, Entries) {
  const EncLut& e = enc_lut();
  for (std::size_t i = 0; i <= 201; ++i) ASSERT_EQ(e[i], 0) << i;
  EXPECT_EQ(e[202], 1);
  std::size_t first_128 = 0;
  while (e[first_128] < 128) ++first_128;
  EXPECT_EQ(first_128, 7580u);
  EXPECT_EQ(e[16383], 255);
  for (std::size_t i = 1; i < e.size(); ++i) ASSERT_LE(e[i - 1], e[i]) << i;
}

TEST(EncLut, ReadingRule) {
  struct Case {
    float linear;
    std::size_t index;
    std::uint8_t code;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0.18f, 6951, 118},
      {0.5f, 11585, 188},
      {0.0f, 0, 0},
      {-0.0f, 0, 0},
      {-1.0f, 0, 0},
      {-inf, 0, 0},
      {1.0f, 16383, 255},
      {2.0f, 16383, 255},
      {inf, 16383, 255},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enc_index(c.linear), c.index) << c.linear;
    EXPECT_EQ(encode_srgb8(c.linear), c.code) << c.linear;
  }
}

TEST(Transfer, EveryCodeSurvivesTheRoundTrip) {
  const DecLut& d = dec_lut();
  const EncLut& e = enc_lut();
  for (int b = 0; b < 256; ++b) EXPECT_EQ(encode_srgb8(e, d[b]), b);
}

}  // namespace
}  // namespace osprane::color
