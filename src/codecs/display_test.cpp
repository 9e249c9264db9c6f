#include "codecs/display.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "base/testing/shared_data.h"
#include "codecs/icc.h"
#include "codecs/testing/profiles.h"

namespace osprane::codecs {
namespace {

using codecs::testing::read_file;

std::string display_error_of(io::Bytes bytes) {
  const auto p = DisplayProfile::from_icc(bytes);
  return p ? std::string("built") : p.error();
}

TEST(DisplayProfile, RefusedProfiles) {
  std::vector<std::uint8_t> huge(40u << 20, 0);
  EXPECT_EQ(display_error_of(huge), "the profile is too large (40 MB)");
  huge.resize(12u << 20);
  EXPECT_EQ(display_error_of(huge), "not a valid ICC profile");
  EXPECT_EQ(display_error_of(codecs::testing::gray_gamma_profile(2.2)),
            "not an RGB profile (a display profile describes an RGB device)");
  auto bytes = icc::write_named(NamedSpace::Srgb);
  std::copy_n("RGB ", 4, bytes.begin() + 20);  // a connection space that is neither XYZ nor Lab
  const std::string pcs = display_error_of(bytes);
  EXPECT_TRUE(pcs == "unsupported profile connection space" || pcs == "not a valid ICC profile") << pcs;
}

TEST(DisplayProfile, SrgbAndP3AreIdentity) {
  for (NamedSpace space : {NamedSpace::Srgb, NamedSpace::DisplayP3}) {
    const auto p = DisplayProfile::from_icc(icc::write_named(space));
    ASSERT_TRUE(p) << p.error();
    EXPECT_TRUE(std::holds_alternative<Correction::Identity>(p->correction().kind));
    EXPECT_FALSE(p->uses_tables());
    EXPECT_EQ(p->description(), rgb_space(space).name);
    const color::Mat3 want = rgb_space(space).to_space(color::REC2020);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(p->rgb_to_rec2020().at(r, c), want.at(r, c), 2e-4);
    // White stays white exactly in the balanced matrix's rows.
    for (int r = 0; r < 3; ++r) {
      const auto& m = p->rgb_to_rec2020();
      EXPECT_NEAR(m.at(r, 0) + m.at(r, 1) + m.at(r, 2), 1.0, 1e-12);
    }
  }
}

TEST(DisplayProfile, GammaCurvesGiveMonotoneTables) {
  const auto p = DisplayProfile::from_icc(icc::write_matrix_trc(color::SRGB, Trc::gamma(2.2f)));
  ASSERT_TRUE(p) << p.error();
  const auto* curves = std::get_if<Correction::Curves>(&p->correction().kind);
  ASSERT_TRUE(curves);
  for (const auto& table : curves->tables) {
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[255], 255);
    for (std::size_t i = 1; i < 256; ++i) EXPECT_GE(table[i], table[i - 1]);
  }
  // Mid grey: the device code whose gamma-2.2 value equals sRGB's 128.
  const float t = Trc::srgb().to_linear(128.0f / 255.0f);
  EXPECT_NEAR(curves->tables[1][128], std::pow(t, 1 / 2.2f) * 255.0f, 1.0f);
  raster::Image<raster::Rgba8> image{raster::PixelList<raster::Rgba8>({{128, 0, 255, 77}}), 1, 1};
  ASSERT_TRUE(p->correct(image));
  EXPECT_EQ(image.pixels[0], (raster::Rgba8{curves->tables[0][128], 0, 255, 77}));
}

TEST(DisplayProfile, TablesMakeALut) {
  // A matrix/curve profile that also carries a B2A0 table.
  cmsHPROFILE base = cmsOpenProfileFromMem(icc::write_named(NamedSpace::Srgb).data(), 584);
  const std::uint8_t table[12] = {'m', 'f', 't', '2'};
  cmsWriteRawTag(base, cmsSigBToA0Tag, table, sizeof table);
  const auto bytes = codecs::testing::save(base);
  const auto p = DisplayProfile::from_icc(bytes);
  // The stub table cannot be evaluated: either the engine refuses it or it builds a table transform.
  if (p) {
    EXPECT_TRUE(p->uses_tables());
    EXPECT_TRUE(std::holds_alternative<Correction::Lut>(p->correction().kind));
  } else {
    EXPECT_EQ(p.error(), "the profile's tables can't be applied");
  }
}

TEST(DisplayProfile, TableProfileFromFile) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto bytes = read_file(data / "icc/exiv2_large.icc");
  const auto p = DisplayProfile::from_icc(bytes);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->uses_tables());
  EXPECT_TRUE(std::holds_alternative<Correction::Lut>(p->correction().kind));
  raster::Image<raster::Rgba8> image{raster::PixelList<raster::Rgba8>(40000, {200, 100, 50, 9}), 200, 200};
  ASSERT_TRUE(p->correct(image));
  EXPECT_EQ(image.pixels[39999][3], 9);  // alpha passes through
  EXPECT_EQ(image.pixels[0], image.pixels[39999]);
  EXPECT_EQ(p->hash(), display::hash(bytes));
  EXPECT_EQ(p->hash() & 1, 1u);
}

TEST(DisplayProfile, SrgbConversionsRoundTrip) {
  const auto p = DisplayProfile::from_icc(icc::write_named(NamedSpace::Srgb));
  ASSERT_TRUE(p);
  std::vector<raster::Rgba8> pixels = {{0, 0, 0, 0}, {255, 255, 255, 255}, {10, 128, 240, 3}};
  const auto before = pixels;
  ASSERT_TRUE(p->from_srgb(pixels));
  for (std::size_t i = 0; i < pixels.size(); ++i)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(pixels[i][k], before[i][k], 1) << i << " " << k;
  raster::Image<raster::Rgba8> image{raster::PixelList<raster::Rgba8>(before), 3, 1};
  const auto back = p->to_srgb(image);
  ASSERT_TRUE(back);
  for (std::size_t i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(back->pixels[i][k], before[i][k], 1) << i << " " << k;
}

TEST(DisplayProfile, Descriptions) {
  const auto bom = DisplayProfile::from_icc(codecs::testing::described_profile(L"\uFEFF  "));
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->description(), "Display profile");
  const auto named = DisplayProfile::from_icc(codecs::testing::described_profile(L"\uFEFFStudio monitor "));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->description(), "Studio monitor");
}

TEST(DisplayProfile, Hash) {
  const auto a = icc::write_named(NamedSpace::Srgb);
  const auto b = icc::write_named(NamedSpace::AdobeRgb);
  EXPECT_EQ(display::hash(a), display::hash(a));
  EXPECT_NE(display::hash(a), display::hash(b));
  EXPECT_EQ(display::hash({}) & 1, 1u);
}

TEST(DisplayProfile, WhiteBalanced) {
  EXPECT_FALSE(display::white_balanced(color::Mat3{}));
  EXPECT_FALSE(display::white_balanced(color::Mat3::diagonal(1, -1, 1)));
  const auto m = display::white_balanced(color::Mat3::diagonal(2, 4, 0.5));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, color::Mat3::identity());
}

TEST(DisplayProfile, SystemFallsBackToSrgbWithoutADisplay) {
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  EXPECT_FALSE(display::monitor_profile_bytes());
  const DisplayProfile p = DisplayProfile::system();
  EXPECT_EQ(p.description(), "sRGB");
  EXPECT_TRUE(std::holds_alternative<Correction::Identity>(p.correction().kind));
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
}  // namespace osprane::codecs
