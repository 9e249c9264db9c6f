#include "raw/lens/nef_lens.h"

#include <gtest/gtest.h>

#include <cmath>

#include "raw/decode.h"
#include "raw/decoders/testing/nef_files.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::nef_lens {
namespace {

using testing::ByteList;

struct Coefficients {
  double a2 = 0.0, a4 = 0.0, a6 = 0.0, s = 0.0;
};

// A lens block: "Nikon\0", four unread bytes, then a TIFF stream whose
// first directory holds the distortion record (tag 5) and, when given, the
// centre record (tag 8).
struct LensBlock {
  Coefficients k;
  double radius = 21.6;
  std::uint32_t count = 4;
  std::uint8_t enabled = 1;
  std::optional<std::pair<double, double>> centre;
  tiff::ByteOrder order = tiff::ByteOrder::Little;

  void put_u32(ByteList& out, std::size_t at, std::uint32_t v) const {
    for (std::size_t i = 0; i < 4; ++i) {
      const unsigned shift = order == tiff::ByteOrder::Little ? 8 * i : 8 * (3 - i);
      out[at + i] = static_cast<std::uint8_t>(v >> shift);
    }
  }
  void put_rational(ByteList& out, std::size_t at, double v) const {
    put_u32(out, at, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 1'000'000))));
    put_u32(out, at + 4, 1'000'000);
  }

  ByteList write() const {
    ByteList distortion(72, 0);
    std::copy_n("0100", 4, distortion.begin());
    distortion[4] = enabled;
    put_rational(distortion, 8, radius);
    put_u32(distortion, 16, count);
    put_rational(distortion, 20, k.a6);
    put_rational(distortion, 28, k.a4);
    put_rational(distortion, 36, k.a2);
    put_rational(distortion, 64, k.s);
    tiff::IfdBuilder ifd;
    ifd.set(tiff::nikon_correction_tag::Distortion, tiff::Value::undefined(distortion));
    if (centre) {
      ByteList record(20, 0);
      std::copy_n("0100", 4, record.begin());
      put_rational(record, 4, centre->first);
      put_rational(record, 12, centre->second);
      ifd.set(tiff::nikon_correction_tag::OpticalCentre, tiff::Value::undefined(record));
    }
    ByteList block{'N', 'i', 'k', 'o', 'n', 0, 2, 0, 0, 0};
    const ByteList stream = testing::write_tiff({ifd}, order);
    block.insert(block.end(), stream.begin(), stream.end());
    return block;
  }
};

std::optional<opcodes::WarpRectilinear> warp_of(const LensBlock& lens, std::string_view model = "NIKON Z 8",
                                                Rect active = {0, 0, 6000, 4000}, Rect crop = {0, 0, 6000, 4000}) {
  tiff::IfdBuilder raw;
  raw.set(tiff::tag::NikonCorrectionData, tiff::Value::undefined(lens.write()));
  const ByteList file = testing::write_tiff({raw}, tiff::ByteOrder::Little);
  const auto parsed = tiff::Tiff::parse(file);
  const auto op = distortion(model, parsed->ifds.front(), active, crop);
  if (!op) return std::nullopt;
  return std::get<opcodes::WarpRectilinear>(*op);
}

TEST(NefLensDistortion, WorkedCoefficients) {
  // Crop equal to the active area, centre shifted 100 pixels right.
  LensBlock lens;
  lens.k = {-0.02, 0.001, -0.0005, 0.01};
  lens.centre = {{100.0, -40.0}};
  for (const auto order : {tiff::ByteOrder::Little, tiff::ByteOrder::Big}) {
    lens.order = order;
    const auto warp = warp_of(lens);
    ASSERT_TRUE(warp);
    const double r = std::hypot(5999.0, 3999.0) / 2;
    const double cx = 2999.5 + 100, cy = 1999.5 - 40;
    const double m = std::hypot(std::max(cx, 5999 - cx), std::max(cy, 3999 - cy)) / r;
    const auto& k = warp->planes.at(0);
    EXPECT_NEAR(k[0], 1 / 1.01, 1e-9);
    EXPECT_NEAR(k[1], -0.02 * m * m / 1.01, 1e-9);
    EXPECT_NEAR(k[2], 0.001 * std::pow(m, 4) / 1.01, 1e-9);
    EXPECT_NEAR(k[3], -0.0005 * std::pow(m, 6) / 1.01, 1e-9);
    EXPECT_EQ(k[4], 0.0);
    EXPECT_EQ(k[5], 0.0);
    EXPECT_NEAR(warp->center_x, cx / 5999, 1e-12);
    EXPECT_NEAR(warp->center_y, cy / 3999, 1e-12);
  }
  // All zero: the identity about the crop centre.
  const auto identity = warp_of(LensBlock{});
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->planes.at(0), (std::array<double, 6>{1, 0, 0, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(identity->center_x, 0.5);
  EXPECT_DOUBLE_EQ(identity->center_y, 0.5);
}

TEST(NefLensDistortion, ImplausibleDataGivesNothing) {
  struct Case {
    const char* name;
    LensBlock lens;
    std::string_view model;
    Rect crop;
    bool warp;
  };
  const Rect full{0, 0, 6000, 4000};
  LensBlock base, far_radius, three, a2_one, off_centre, moustache, disabled;
  base.k = {-0.01, 0, 0, 0};
  far_radius.radius = 36;
  three.count = 3;
  a2_one.k.a2 = 1.0;
  off_centre.centre = {{0.05 * 5999 + 1, 0}};
  moustache.k = {0.0, -0.9, 0.0, 0.0};  // f falls before the corner
  disabled.enabled = 0;
  const Case cases[] = {
      {"Z 8", base, "NIKON Z 8", full, true},
      {"Z 8 with trailing blanks", base, "NIKON Z 8   ", full, true},
      {"Z f", base, "NIKON Z f", full, true},
      {"Z 6_2", base, "NIKON Z 6_2", full, true},
      {"Z 6 without suffix", base, "NIKON Z 6", full, false},
      {"16:9 crop", base, "NIKON Z 8", {0, 312, 6000, 3375}, false},
      {"1:1 crop", base, "NIKON Z 8", {1000, 0, 4000, 4000}, false},
      {"crop under 95% of the width", base, "NIKON Z 8", {150, 0, 5640, 3760}, false},
      {"reference radius 36", far_radius, "NIKON Z 8", full, false},
      {"three coefficients", three, "NIKON Z 8", full, false},
      {"a2 of 1", a2_one, "NIKON Z 8", full, false},
      {"centre offset past 5%", off_centre, "NIKON Z 8", full, false},
      {"not monotonic", moustache, "NIKON Z 8", full, false},
      {"disabled record", disabled, "NIKON Z 8", full, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(warp_of(c.lens, c.model, full, c.crop).has_value(), c.warp) << c.name;
  }
  // No block, a block without the header, a BigTIFF stream: nothing.
  tiff::IfdBuilder raw;
  raw.set(tiff::tag::ImageWidth, tiff::Value::long_({6000}));
  const auto none = [&] {
    const ByteList file = testing::write_tiff({raw}, tiff::ByteOrder::Little);
    const auto parsed = tiff::Tiff::parse(file);
    if (!parsed) return true;
    return distortion("NIKON Z 8", parsed->ifds.front(), full, full).has_value();
  };
  EXPECT_FALSE(none());
  ByteList headless = base.write();
  headless[0] = 'X';
  raw.set(tiff::tag::NikonCorrectionData, tiff::Value::undefined(headless));
  EXPECT_FALSE(none());
  ByteList cut = base.write();
  cut.resize(12);
  raw.set(tiff::tag::NikonCorrectionData, tiff::Value::undefined(cut));
  EXPECT_FALSE(none());
}

TEST(NefLensDistortion, RationalsAndCentreRecords) {
  const ByteList bytes{0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_EQ(rational(bytes, 4, io::ByteOrder::Little), 1.5);
  EXPECT_FALSE(rational(bytes, 8, io::ByteOrder::Little));   // denominator -1
  EXPECT_FALSE(rational(bytes, 12, io::ByteOrder::Little));  // denominator 0
  EXPECT_FALSE(rational(bytes, 13, io::ByteOrder::Little));  // does not fit
  ByteList centre(20, 0);
  std::copy_n("0100", 4, centre.begin());
  centre[4] = 10;
  centre[8] = 4;
  centre[12] = 0xFE;
  centre[13] = 0xFF;
  centre[14] = 0xFF;
  centre[15] = 0xFF;
  centre[16] = 1;
  EXPECT_EQ(centre_offset(centre, io::ByteOrder::Little), (std::pair<double, double>{2.5, -2.0}));
  centre[0] = '1';
  EXPECT_FALSE(centre_offset(centre, io::ByteOrder::Little));
}

TEST(NefLensDistortion, NefDecoderPutsTheWarpInListThree) {
  testing::NefFile f;
  f.model = "NIKON Z f";
  f.width = 96;
  f.height = 64;
  f.layout = testing::NefLayout::Words16;
  f.with_table = false;
  LensBlock lens;
  lens.k = {-0.01, 0, 0, 0};
  f.lens_block = lens.write();
  ByteList file;
  f.write(testing::picture_mosaic(f.width, f.height, 12, f.cfa), file);
  const auto image = raw::decode(file);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->opcodes.list3.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<opcodes::WarpRectilinear>(image->opcodes.list3[0]));
  f.model = "NIKON D810";
  f.write(testing::picture_mosaic(f.width, f.height, 12, f.cfa), file);
  const auto other = raw::decode(file);
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(other->opcodes.list3.empty());
}

}  // namespace
}  // namespace osprane::raw::vendor::nef_lens
