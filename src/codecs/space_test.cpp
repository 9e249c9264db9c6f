#include "codecs/space.h"

#include <cmath>

#include <gtest/gtest.h>

namespace osprane::codecs {
namespace {

TEST(Trc, NegativeInputsMirror) {
  const Trc curves[] = {Trc::linear(),
                        Trc::srgb(),
                        Trc::gamma(2.2f),
                        Trc::rec709(),
                        Trc::parametric({2.4f, 0.947867f, 0.052133f, 0.077399f, 0.04045f}),
                        Trc::table({0, 1000, 30000, 65535})};
  for (const Trc& t : curves) {
    EXPECT_EQ(t.to_linear(-0.5f), -t.to_linear(0.5f)) << static_cast<int>(t.kind());
  }
}

TEST(Trc, BranchPoints) {
  EXPECT_EQ(Trc::srgb().to_linear(0.04045f), 0.04045f / 12.92f);
  EXPECT_EQ(Trc::rec709().to_linear(0.081f), std::pow((0.081f + 0.099f) / 1.099f, 2.2222223f));
  EXPECT_EQ(Trc::rec709().to_linear(0.08f), 0.08f / 4.5f);
  EXPECT_FLOAT_EQ(Trc::srgb().to_linear(1.0f), 1.0f);
}

TEST(Trc, SampledCurves) {
  EXPECT_EQ(Trc::table({}).to_linear(0.3f), 0.3f);
  EXPECT_EQ(Trc::table({563}).to_linear(0.5f), std::pow(0.5f, 2.19921875f));
  const Trc ramp = Trc::table({0, 65535});
  EXPECT_FLOAT_EQ(ramp.to_linear(1.5f), 1.5f);  // the last segment extends
  EXPECT_EQ(Trc::table({1000, 65535}).to_linear(0.0f), 1000.0f / 65535.0f);
  const Trc three = Trc::table({0, 65535, 0});
  EXPECT_FLOAT_EQ(three.to_linear(0.25f), 0.5f);
  EXPECT_FLOAT_EQ(three.to_linear(1.0f), 0.0f);
  // NaN reads the first segment instead of indexing outside.
  EXPECT_TRUE(std::isnan(Trc::table({0, 65535, 1}).to_linear(std::nanf(""))));
}

TEST(Trc, ParametricCurves) {
  for (std::size_t count : {0u, 2u, 6u, 8u}) {
    EXPECT_EQ(Trc::parametric(std::vector<float>(count, 2.0f)).to_linear(0.3f), 0.3f) << count;
  }
  EXPECT_EQ(Trc::parametric({2.0f}).to_linear(0.5f), 0.25f);
  EXPECT_EQ(Trc::parametric({2.0f, 0.0f, 0.5f}).to_linear(0.7f), 0.0f);        // type 1, a = 0
  EXPECT_EQ(Trc::parametric({2.0f, 0.0f, 0.5f, 0.25f}).to_linear(0.7f), 0.25f);  // type 2, a = 0
  EXPECT_EQ(Trc::parametric({2.0f, 1.0f, -0.5f}).to_linear(0.25f), 0.0f);       // below -b/a
  EXPECT_EQ(Trc::parametric({2.0f, 1.0f, -0.5f}).to_linear(0.75f), 0.0625f);
  // Type 3 with sRGB's parameters follows the sRGB curve.
  const Trc srgb_para = Trc::parametric({2.4f, 1 / 1.055f, 0.055f / 1.055f, 1 / 12.92f, 0.04045f});
  for (float x : {0.0f, 0.02f, 0.2f, 0.6f, 1.0f}) EXPECT_NEAR(srgb_para.to_linear(x), Trc::srgb().to_linear(x), 1e-6);
  // Type 4 adds e above d and f below.
  const Trc four = Trc::parametric({1.0f, 1.0f, 0.0f, 2.0f, 0.5f, 0.1f, 0.2f});
  EXPECT_FLOAT_EQ(four.to_linear(0.25f), 0.7f);
  EXPECT_FLOAT_EQ(four.to_linear(0.75f), 0.85f);
  // A negative base gives 0, never NaN.
  EXPECT_EQ(Trc::parametric({0.5f, 1.0f, -2.0f, 0.0f, 0.0f}).to_linear(1.0f), 0.0f);
}

TEST(Trc, Tables) {
  const auto exact = Trc::gamma(1.00005f).lut16();
  ASSERT_EQ(exact.size(), 65536u);
  for (std::size_t i : {0u, 1u, 32767u, 65535u}) EXPECT_EQ(exact[i], static_cast<float>(i) / 65535.0f);
  const auto computed = Trc::gamma(1.001f).lut16();
  ASSERT_EQ(computed.size(), 65536u);
  EXPECT_EQ(computed[32767], std::pow(32767.0f / 65535.0f, 1.001f));
  const auto lut8 = Trc::srgb().lut8();
  ASSERT_EQ(lut8.size(), 256u);
  EXPECT_EQ(lut8[128], Trc::srgb().to_linear(128.0f / 255.0f));
}

TEST(SourceSpace, NamedSpaces) {
  for (NamedSpace n : ALL_NAMED_SPACES) {
    const SourceSpace s = SourceSpace::of(n, SpaceOrigin::Declared);
    ASSERT_TRUE(s.trc);
    EXPECT_EQ((*s.trc)[0], named_curve(n));
    EXPECT_EQ((*s.trc)[2], named_curve(n));
    EXPECT_EQ(s.named, n);
    EXPECT_EQ(s.origin, SpaceOrigin::Declared);
    // White (1, 1, 1) lands on D50.
    const color::Mat3& m = s.to_xyz;
    EXPECT_NEAR(m.at(0, 0) + m.at(0, 1) + m.at(0, 2), 0.3457 / 0.3585, 1e-9);
    EXPECT_NEAR(m.at(1, 0) + m.at(1, 1) + m.at(1, 2), 1.0, 1e-9);
  }
  EXPECT_EQ(named_curve(NamedSpace::AdobeRgb), Trc::gamma(2.19921875f));
  EXPECT_EQ(named_curve(NamedSpace::ProPhoto), Trc::gamma(1.8f));
  EXPECT_EQ(named_curve(NamedSpace::Rec2020), Trc::rec709());
}

TEST(SourceSpace, FromCicp) {
  const auto srgb = SourceSpace::from_cicp(1, 13);
  ASSERT_TRUE(srgb);
  EXPECT_EQ(srgb->named, NamedSpace::Srgb);
  EXPECT_EQ((*srgb->trc)[1], Trc::srgb());
  EXPECT_EQ(srgb->origin, SpaceOrigin::Declared);
  const auto p3 = SourceSpace::from_cicp(12, 8);
  ASSERT_TRUE(p3);
  EXPECT_EQ(p3->named, NamedSpace::DisplayP3);
  EXPECT_EQ((*p3->trc)[0], Trc::linear());
  EXPECT_EQ((*SourceSpace::from_cicp(9, 14)->trc)[0], Trc::rec709());
  EXPECT_EQ((*SourceSpace::from_cicp(9, 4)->trc)[0], Trc::gamma(2.2f));
  EXPECT_FALSE(SourceSpace::from_cicp(9, 16));  // PQ
  EXPECT_FALSE(SourceSpace::from_cicp(9, 18));  // HLG
  EXPECT_FALSE(SourceSpace::from_cicp(5, 13));
  EXPECT_FALSE(SourceSpace::from_cicp(2, 13));
}

TEST(SourceSpace, ToSpace) {
  const SourceSpace srgb = SourceSpace::of(NamedSpace::Srgb, SpaceOrigin::Assumed);
  EXPECT_EQ(srgb.to_space(color::SRGB), color::Mat3::identity());
  color::RgbSpace renamed = color::SRGB;
  renamed.name = "sRGB copy";
  const color::Mat3 near = srgb.to_space(renamed);
  EXPECT_NE(near, color::Mat3::identity());
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(near.at(r, c), r == c ? 1.0 : 0.0, 1e-12);
  // Without a name the D50 matrix is used, and gives the same conversion.
  SourceSpace unnamed = srgb;
  unnamed.named.reset();
  const color::Mat3 via_matrix = unnamed.to_space(color::REC2020);
  const color::Mat3 via_name = srgb.to_space(color::REC2020);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(via_matrix.at(r, c), via_name.at(r, c), 1e-9);
}

TEST(NamedSpace, Recognize) {
  for (NamedSpace n : ALL_NAMED_SPACES) EXPECT_EQ(recognize_named_space(rgb_to_xyz_d50(rgb_space(n))), n);
  color::Mat3 off = rgb_to_xyz_d50(color::DISPLAY_P3);
  off.at(1, 1) += 0.005;
  EXPECT_EQ(recognize_named_space(off), std::nullopt);
  off.at(1, 1) -= 0.002;
  EXPECT_EQ(recognize_named_space(off), NamedSpace::DisplayP3);
}

}  // namespace
}  // namespace osprane::codecs
