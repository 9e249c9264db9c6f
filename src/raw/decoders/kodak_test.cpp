#include "raw/decoders/kodak.h"

#include <gtest/gtest.h>

#include "raw/decode.h"
#include "raw/decoders/testing/packed_files.h"

namespace osprane::raw::vendor::kodak {
namespace {

using testing::ByteList;
using testing::KodakFile;

TEST(KodakDecode, LosslessJpegThroughTheResponseCurve) {
  KodakFile f;
  const auto codes = testing::picture_mosaic(f.width, f.height, 12, f.cfa);
  const ByteList file = f.write(codes);
  const auto image = raw::decode(file);
  ASSERT_TRUE(image) << image.error();
  const auto want = f.linear(codes);
  EXPECT_EQ(image->data.u16()->to_vector(), want);
  EXPECT_EQ(image->format, RawFormat::KodakDcs);
  EXPECT_EQ(image->cfa->name(), "GRBG");
  ASSERT_TRUE(image->as_shot_wb);
  EXPECT_EQ(*image->as_shot_wb, (std::array<float, 3>{2.0f, 1.0f, 1.25f}));
  // Fewer than 10,000 samples per cell: each cell's black is its minimum.
  for (std::size_t cell = 0; cell < 4; ++cell) {
    std::uint16_t least = 4095;
    for (std::size_t y = cell / 2; y < f.height; y += 2)
      for (std::size_t x = cell % 2; x < f.width; x += 2) least = std::min(least, want[y * f.width + x]);
    EXPECT_EQ(image->black.values[cell], least) << cell;
  }
  const auto header = decode_with(file, true);
  ASSERT_TRUE(header) << header.error();
  EXPECT_TRUE(header->data.empty());
  EXPECT_EQ(header->black, BlackLevel::uniform(0));  // not measured without samples
  EXPECT_EQ(header->cfa, image->cfa);
  EXPECT_EQ(header->active_area, image->active_area);
  for (const std::string tool : {"dcraw", "unprocessed_raw"}) {
    if (const auto theirs = testing::outside_samples(tool, file, f.width, f.height)) {
      EXPECT_EQ(*theirs, want) << tool;
    }
  }
}

TEST(KodakDecode, CurveAndMakeRefusals) {
  KodakFile f;
  const auto codes = testing::picture_mosaic(f.width, f.height, 12, f.cfa);
  KodakFile step_down = f, too_high = f, other_make = f, any_case = f;
  step_down.curve[100] = static_cast<std::uint16_t>(step_down.curve[99] - 1 > 4095 ? 0 : step_down.curve[99] - 1);
  step_down.curve[99] = static_cast<std::uint16_t>(step_down.curve[100] + 2);
  too_high.curve.back() = 4096;
  other_make.make = "EASTMAN KODAK COMPANY";  // the Make must start with the maker's name
  any_case.make = "Kodak";
  EXPECT_EQ(raw::decode(step_down.write(codes)).error(),
            RawError::unsupported("Kodak raw without a usable response curve"));
  EXPECT_EQ(raw::decode(too_high.write(codes)).error(),
            RawError::unsupported("Kodak raw without a usable response curve"));
  EXPECT_FALSE(raw::decode(other_make.write(codes)));
  EXPECT_TRUE(raw::decode(any_case.write(codes)));
  KodakFile no_neutral = f;
  no_neutral.neutral = std::array<double, 3>{0.5, 0.0, 0.8};
  const auto image = raw::decode(no_neutral.write(codes));
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->as_shot_wb);
}

TEST(KodakMeasuredBlack, QuantilePerCell) {
  std::vector<std::uint16_t> samples(200 * 200, 500);
  samples[0] = 7;        // cell 0's smallest, one of 10,000: the quantile
  samples[1] = 5000;     // counted as 4095
  samples[201] = 3;      // cell 3
  const BlackLevel black = measured_black(samples, 200);
  EXPECT_EQ(black.values, (std::vector<float>{7, 500, 500, 3}));
  EXPECT_EQ(measured_black(std::vector<std::uint16_t>(3, 9), 3), BlackLevel::uniform(0));
}

}  // namespace
}  // namespace osprane::raw::vendor::kodak
