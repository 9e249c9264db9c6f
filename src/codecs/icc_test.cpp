#include "codecs/icc.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "base/testing/shared_data.h"
#include "codecs/testing/profiles.h"
#include "io/byte_cursor.h"

namespace osprane::codecs::icc {
namespace {

using codecs::testing::read_file;

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) { return io::load_be<std::uint32_t>(b, at); }
std::string sig(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

TEST(IccWriter, SrgbLayout) {
  const auto bytes = write_named(NamedSpace::Srgb);
  ASSERT_EQ(bytes.size(), 584u);
  EXPECT_EQ(bytes, write_named(NamedSpace::Srgb));
  EXPECT_EQ(be32(bytes, 0), 584u);
  EXPECT_EQ(be32(bytes, 8), 0x04400000u);
  EXPECT_EQ(sig(bytes, 12), "mntr");
  EXPECT_EQ(sig(bytes, 16), "RGB ");
  EXPECT_EQ(sig(bytes, 20), "XYZ ");
  EXPECT_EQ(sig(bytes, 36), "acsp");
  for (std::size_t i = 24; i < 36; ++i) EXPECT_EQ(bytes[i], 0) << "date byte " << i;
  for (std::size_t i = 84; i < 100; ++i) EXPECT_EQ(bytes[i], 0) << "profile ID byte " << i;
  EXPECT_EQ(be32(bytes, 68), 0xF6D6u);
  EXPECT_EQ(be32(bytes, 72), 0x10000u);
  EXPECT_EQ(be32(bytes, 76), 0xD32Du);
  EXPECT_EQ(be32(bytes, 128), 10u);
  struct Tag {
    const char* signature;
    std::uint32_t offset;
    std::uint32_t size;
  };
  const Tag tags[] = {{"rXYZ", 252, 20}, {"gXYZ", 272, 20}, {"bXYZ", 292, 20}, {"chad", 312, 44},
                      {"rTRC", 356, 32}, {"gTRC", 388, 32}, {"bTRC", 420, 32}, {"wtpt", 452, 20},
                      {"desc", 472, 36}, {"cprt", 508, 76}};
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(sig(bytes, 132 + 12 * i), tags[i].signature);
    EXPECT_EQ(be32(bytes, 136 + 12 * i), tags[i].offset) << tags[i].signature;
    EXPECT_EQ(be32(bytes, 140 + 12 * i), tags[i].size) << tags[i].signature;
  }
  // The sRGB curve parameters in s15Fixed16.
  const std::uint32_t params[] = {0x26666, 0xF2A7, 0x0D59, 0x13D0, 0x0A5B};
  EXPECT_EQ(sig(bytes, 356), "para");
  EXPECT_EQ(io::load_be<std::uint16_t>(bytes, 364), 3);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(be32(bytes, 368 + 4 * i), params[i]);
}

TEST(IccWriter, LinearAndRec709) {
  const auto linear = write_matrix_trc(color::SRGB, Trc::linear());
  ASSERT_EQ(linear.size(), 556u);
  EXPECT_EQ(be32(linear, 136 + 12 * 8), 424u);  // desc
  EXPECT_EQ(be32(linear, 140 + 12 * 8), 54u);
  EXPECT_EQ(be32(linear, 136 + 12 * 9), 480u);  // cprt after 2 zero bytes
  EXPECT_EQ(linear[478], 0);
  EXPECT_EQ(linear[479], 0);
  const auto rec = write_named(NamedSpace::Rec2020);
  const std::uint32_t params[] = {0x238E4, 0xE8F0, 0x1710, 0x38E4, 0x14BC};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(be32(rec, 368 + 4 * i), params[i]);
}

TEST(IccWriter, TablesAndRefusedCurves) {
  const auto table = write_matrix_trc(color::SRGB, Trc::table({0, 30000, 65535}));
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint32_t at = be32(table, 136 + 12 * (4 + i));
    EXPECT_EQ(at % 4, 0u);
    EXPECT_EQ(be32(table, 140 + 12 * (4 + i)), 18u);
    EXPECT_EQ(sig(table, at), "curv");
    EXPECT_EQ(table[at + 18], 0);
    EXPECT_EQ(table[at + 19], 0);
  }
  for (std::size_t count : {2u, 6u, 8u}) {
    EXPECT_TRUE(write_matrix_trc(color::SRGB, Trc::parametric(std::vector<float>(count, 1.0f))).empty());
  }
}

// Every written profile reads back in the engine with the matrix and curve
// it was written from, and through our reader as a recognised matrix profile.
TEST(IccWriter, ReadsBack) {
  for (NamedSpace space : ALL_NAMED_SPACES) {
    const auto bytes = write_named(space);
    ASSERT_FALSE(bytes.empty());
    std::unique_ptr<void, decltype(&cmsCloseProfile)> p(
        cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())), &cmsCloseProfile);
    ASSERT_TRUE(p);
    const color::Mat3 m = rgb_to_xyz_d50(rgb_space(space));
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
      const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p.get(), colorants[c]));
      ASSERT_TRUE(xyz);
      EXPECT_NEAR(xyz->X, m.at(0, c), 1.0 / 65536);
      EXPECT_NEAR(xyz->Y, m.at(1, c), 1.0 / 65536);
      EXPECT_NEAR(xyz->Z, m.at(2, c), 1.0 / 65536);
    }
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(p.get(), cmsSigGreenTRCTag));
    ASSERT_TRUE(curve);
    const Trc want = named_curve(space);
    for (float x : {0.0f, 0.01f, 0.05f, 0.2f, 0.5f, 0.9f, 1.0f})
      EXPECT_NEAR(cmsEvalToneCurveFloat(curve, x), want.to_linear(x), 2e-5) << x;

    const auto info = parse(bytes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->named, space);
    EXPECT_EQ(info->model, IccModel::Rgb);
    EXPECT_EQ(info->description, std::string(rgb_space(space).name));
    const auto* matrix = std::get_if<IccMatrix>(&info->kind);
    ASSERT_TRUE(matrix);
    EXPECT_EQ(matrix->trc[0], matrix->trc[2]);
  }
  const auto srgb = parse(write_named(NamedSpace::Srgb));
  const auto& trc = std::get<IccMatrix>(srgb->kind).trc[1];
  ASSERT_EQ(trc.kind(), Trc::Kind::Parametric);
  EXPECT_EQ(std::get<Trc::Parametric>(trc.curve).params.size(), 5u);
  EXPECT_EQ(parse(write_matrix_trc(color::SRGB, Trc::linear()))->description, "sRGB (linear)");
}

TEST(IccReader, Descriptions) {
  // Two trailing blanks of the stored text turned into NULs.
  auto nul_ended = codecs::testing::described_profile(L"  Display  ##");
  const std::vector<std::uint8_t> hashes = {0, '#', 0, '#'};
  auto at = std::search(nul_ended.begin(), nul_ended.end(), hashes.begin(), hashes.end());
  ASSERT_NE(at, nul_ended.end());
  std::fill(at, at + 4, 0);
  EXPECT_EQ(parse(nul_ended)->description, "Display");
  EXPECT_EQ(parse(codecs::testing::described_profile(L"   "))->description, std::nullopt);
  EXPECT_EQ(parse(codecs::testing::described_profile(L"Caf\u00e9"))->description, "Caf\xC3\xA9");
}

TEST(IccReader, GrayProfiles) {
  const auto plain = parse(codecs::testing::gray_gamma_profile(1.0));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->model, IccModel::Gray);
  EXPECT_EQ(plain->kind, IccKind(IccGray{Trc::gamma(1.0f)}));
  const auto with_table = parse(codecs::testing::gray_gamma_profile(2.2, true));
  ASSERT_TRUE(with_table);
  EXPECT_EQ(with_table->model, IccModel::Gray);
  EXPECT_TRUE(std::holds_alternative<IccUnsupported>(with_table->kind));
}

TEST(IccReader, UnusableRgbProfiles) {
  // A one-entry curve of 0 is a gamma of 0.
  const auto zero_gamma = parse(write_matrix_trc(color::SRGB, Trc::table({0})));
  ASSERT_TRUE(zero_gamma);
  EXPECT_EQ(zero_gamma->model, IccModel::Rgb);
  EXPECT_TRUE(std::holds_alternative<IccUnsupported>(zero_gamma->kind));
  // A green colorant of zeros.
  auto bytes = write_named(NamedSpace::Srgb);
  std::fill(bytes.begin() + 272 + 8, bytes.begin() + 272 + 20, 0);
  const auto no_green = parse(bytes);
  ASSERT_TRUE(no_green);
  EXPECT_TRUE(std::holds_alternative<IccUnsupported>(no_green->kind));
  // A parametric type the ICC does not define.
  bytes = write_named(NamedSpace::Srgb);
  bytes[388 + 9] = 9;
  EXPECT_TRUE(std::holds_alternative<IccUnsupported>(parse(bytes)->kind));
}

// A header may name any colour space; it is read as a number, never as one
// of the engine's known signatures.
TEST(IccReader, UnknownColourSpace) {
  auto bytes = write_named(NamedSpace::Srgb);
  const std::uint8_t odd[4] = {0xAA, 0x47, 0x10, 0x20};
  std::copy(odd, odd + 4, bytes.begin() + 16);
  const auto info = parse(bytes);
  if (info) {
    EXPECT_EQ(info->model, IccModel::Other);
  }
  const std::vector<float> samples(3, 0.5f);
  EXPECT_FALSE(cms_to_linear_rec2020(bytes, samples, 3));
  std::copy(odd, odd + 4, bytes.begin() + 20);
  EXPECT_FALSE(cms_to_linear_rec2020(bytes, samples, 3));
}

TEST(IccReader, RefusedBytes) {
  EXPECT_EQ(parse({}), std::nullopt);
  const auto bytes = write_named(NamedSpace::Srgb);
  EXPECT_EQ(parse(io::Bytes(bytes.data(), 131)), std::nullopt);
  std::vector<std::uint8_t> huge(MAX_PROFILE_BYTES, 0);
  std::copy(bytes.begin(), bytes.end(), huge.begin());
  EXPECT_EQ(parse(huge), std::nullopt);
  for (std::size_t cut : {132u, 300u, 500u, 583u}) {
    const auto info = parse(io::Bytes(bytes.data(), cut));
    // A cut profile either fails to read or reads without its lost tags.
    if (info) {
      EXPECT_EQ(info->model, IccModel::Rgb);
    }
  }
}

TEST(IccReader, SharedProfiles) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  struct Case {
    const char* file;
    IccModel model;
    bool matrix;
    std::optional<NamedSpace> named;
  };
  const Case cases[] = {
      {"colord_sRGB.icc", IccModel::Rgb, true, NamedSpace::Srgb},
      {"ghostscript_srgb.icc", IccModel::Rgb, true, NamedSpace::Srgb},
      {"icc-profiles-free_sRGB.icc", IccModel::Rgb, true, NamedSpace::Srgb},
      {"colord_AdobeRGB1998.icc", IccModel::Rgb, true, NamedSpace::AdobeRgb},
      {"icc-profiles-free_compatibleWithAdobeRGB1998.icc", IccModel::Rgb, true, NamedSpace::AdobeRgb},
      {"colord_ProPhotoRGB.icc", IccModel::Rgb, true, NamedSpace::ProPhoto},
      {"argyll_DisplayP3.icm", IccModel::Rgb, true, NamedSpace::DisplayP3},
      {"argyll_Rec2020.icm", IccModel::Rgb, true, NamedSpace::Rec2020},
      {"colord_WideGamutRGB.icc", IccModel::Rgb, true, std::nullopt},
      {"ghostscript_default_cmyk.icc", IccModel::Cmyk, false, std::nullopt},
      {"ghostscript_default_gray.icc", IccModel::Gray, false, std::nullopt},
      {"ghostscript_lab.icc", IccModel::Other, false, std::nullopt},
      {"exiv2_large.icc", IccModel::Rgb, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto info = parse(read_file(data / "icc" / c.file));
    ASSERT_TRUE(info) << c.file;
    EXPECT_EQ(info->model, c.model) << c.file;
    EXPECT_EQ(std::holds_alternative<IccMatrix>(info->kind), c.matrix) << c.file;
    EXPECT_EQ(info->named, c.named) << c.file;
    EXPECT_TRUE(info->description.has_value()) << c.file;
  }
}

TEST(IccConvert, ChannelsMustMatchTheProfile) {
  const auto srgb = write_named(NamedSpace::Srgb);
  const std::vector<float> samples(12, 0.5f);
  EXPECT_FALSE(cms_to_linear_rec2020(srgb, samples, 4));
  EXPECT_FALSE(cms_to_linear_rec2020(srgb, samples, 1));
  EXPECT_FALSE(cms_to_linear_rec2020(srgb, samples, 0));
  EXPECT_FALSE(cms_to_linear_rec2020({}, samples, 3));
}

// 100,000 pixels run as two chunks and agree with the matrix conversion.
TEST(IccConvert, ChunkedRgbAgreesWithTheMatrix) {
  const auto srgb = write_named(NamedSpace::Srgb);
  std::vector<float> samples(3 * 100000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((i * 7919) % 1000) / 999.0f;
  const auto out = cms_to_linear_rec2020(srgb, samples, 3);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 100000u);
  const auto m = color::SRGB.to_space(color::REC2020);
  for (std::size_t i : {0u, 1u, 65535u, 65536u, 99999u}) {
    std::array<double, 3> lin;
    for (int c = 0; c < 3; ++c) lin[c] = Trc::srgb().to_linear(samples[3 * i + c]);
    for (int r = 0; r < 3; ++r) {
      const double want = m.at(r, 0) * lin[0] + m.at(r, 1) * lin[1] + m.at(r, 2) * lin[2];
      EXPECT_NEAR((*out)[i][r], want, 2e-3) << i << " " << r;
    }
  }
}

}  // namespace
}  // namespace osprane::codecs::icc
