#include "color/perceptual.h"

#include <cstring>

#include <gtest/gtest.h>

#include "color/spaces.h"

namespace osprane::color {
namespace {

TEST(OkMats, Rows) {
  const OkMats& m = mats();
  const std::array<float, 3> to_lms0{0.616688f, 0.360159f, 0.023043f};
  const std::array<float, 3> from_lms0{2.140140f, -1.246356f, 0.106432f};
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(m.to_lms[0][c], to_lms0[c], 1e-6f);
    EXPECT_NEAR(m.from_lms[0][c], from_lms0[c], 1e-6f);
  }
  EXPECT_EQ(m.to_lab[0][0], 0.2104542553f);
  EXPECT_EQ(m.from_lab[0][2], 0.2158037573f);
  // from_lms inverts to_lms (both rounded to float).
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += double(m.from_lms[r][k]) * m.to_lms[k][c];
      EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-6);
    }
  }
}

TEST(OkMats, CopyIsBitIdentical) {
  const OkMats copy = oklab_matrices();
  EXPECT_EQ(std::memcmp(&copy, &mats(), sizeof(OkMats)), 0);
}

// Björn Ottosson's published XYZ / Oklab pairs, converted to linear Rec.2020
// in double precision first.
TEST(Oklab, PublishedReferencePairs) {
  struct Case {
    std::array<double, 3> xyz;
    std::array<float, 3> lab;
  };
  const Case cases[] = {
      {{0.950, 1.000, 1.089}, {1.000f, 0.000f, 0.000f}},
      {{1.000, 0.000, 0.000}, {0.450f, 1.236f, -0.019f}},
      {{0.000, 1.000, 0.000}, {0.922f, -0.671f, 0.263f}},
      {{0.000, 0.000, 1.000}, {0.153f, -1.415f, -0.449f}},
  };
  const Mat3 from = REC2020.from_xyz();
  for (const auto& c : cases) {
    std::array<float, 3> rgb;
    for (int r = 0; r < 3; ++r) {
      rgb[r] = static_cast<float>(from.at(r, 0) * c.xyz[0] + from.at(r, 1) * c.xyz[1] + from.at(r, 2) * c.xyz[2]);
    }
    const auto lab = to_oklab(mats(), rgb);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(lab[k], c.lab[k], 6e-4f) << c.xyz[0] << c.xyz[1] << c.xyz[2] << " " << k;
  }
}

TEST(Oklab, WorkingWhiteIsNearlyNeutral) {
  const auto lab = to_oklab(mats(), {1.0f, 1.0f, 1.0f});
  EXPECT_NEAR(lab[0], 0.999999f, 2e-6f);
  EXPECT_NEAR(lab[1], -0.00002f, 1e-5f);
  EXPECT_NEAR(lab[2], -0.00012f, 1e-5f);
  EXPECT_NE(lab[2], 0.0f);
}

TEST(Oklab, RoundTrip) {
  const std::array<std::array<float, 3>, 5> colours{
      {{0.18f, 0.18f, 0.18f}, {1.0f, 0.0f, 0.0f}, {0.02f, 0.6f, 0.1f}, {0.3f, 0.1f, 0.9f}, {0.0f, 0.0f, 0.0f}}};
  for (const auto& rgb : colours) {
    const auto back = from_oklab(mats(), to_oklab(mats(), rgb));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], rgb[k], 2e-5f) << rgb[0] << " " << rgb[1] << " " << rgb[2];
  }
}

}  // namespace
}  // namespace osprane::color
