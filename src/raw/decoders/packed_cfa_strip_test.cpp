// The Epson and Mamiya decoders.
#include <gtest/gtest.h>

#include "raw/decode.h"
#include "raw/decoders/erf.h"
#include "raw/decoders/mef.h"
#include "raw/decoders/testing/packed_files.h"

namespace osprane::raw::vendor {
namespace {

using testing::ByteList;

void expect_same_header(const ByteList& file, const RawImage& full) {
  const auto header = decode_with(file, true);
  ASSERT_TRUE(header) << header.error();
  EXPECT_TRUE(header->data.empty());
  EXPECT_EQ(header->cfa, full.cfa);
  EXPECT_EQ(header->active_area, full.active_area);
  EXPECT_EQ(header->crop, full.crop);
  EXPECT_EQ(header->black, full.black);
  EXPECT_EQ(header->white, full.white);
  EXPECT_EQ(header->as_shot_wb, full.as_shot_wb);
}

void expect_outside_readers_agree(const ByteList& file, std::size_t w, std::size_t h,
                                  const std::vector<std::uint16_t>& samples) {
  for (const std::string tool : {"dcraw", "unprocessed_raw"}) {
    if (const auto theirs = testing::outside_samples(tool, file, w, h)) {
      EXPECT_EQ(*theirs, samples) << tool;
    }
  }
}

TEST(ErfDecode, BlocksDecodeWithMakerNoteLevelsAndCrop) {
  testing::ErfFile f;
  const auto samples = testing::picture_mosaic(f.width, f.height, 12, f.cfa, 64);
  const ByteList file = f.write(samples);
  const auto image = raw::decode(file);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->format, RawFormat::Erf);
  EXPECT_EQ(image->data.u16()->to_vector(), samples);
  EXPECT_EQ(image->black.values, (std::vector<float>{63, 64, 65, 66}));
  EXPECT_EQ(image->crop, (Rect{20, 12, 60, 28}));
  EXPECT_EQ(image->active_area, (Rect{0, 0, 80, 40}));
  EXPECT_TRUE(image->as_shot_wb);
  expect_same_header(file, *image);
  expect_outside_readers_agree(file, f.width, f.height, samples);
}

TEST(ErfDecode, MakerNoteFallbacksAndRefusals) {
  testing::ErfFile f;
  const auto samples = testing::picture_mosaic(f.width, f.height, 12, f.cfa);
  {
    testing::ErfFile g = f;
    g.blacks = std::array<std::uint16_t, 4>{63, 64, 4095, 66};  // above 4094: black 0
    g.picture = std::array<std::uint32_t, 2>{61, 28};             // one past the frame
    const auto image = raw::decode(g.write(samples));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->black, BlackLevel::uniform(0));
    EXPECT_EQ(image->crop, (Rect{0, 0, 80, 40}));
  }
  {
    testing::ErfFile g = f;
    g.make = "SEIKO EPSON";  // another word first still counts
    g.with_note = false;
    const auto image = raw::decode(g.write(samples));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->crop, (Rect{0, 0, 80, 40}));
  }
  testing::ErfFile no_cfa = f;
  ByteList file = no_cfa.write(samples);
  const auto tiff = tiff::Tiff::parse(file);
  // Break the pattern: a cell of 3.
  const tiff::Entry* cfa = tiff->ifds.front().get(tiff::tag::CfaPattern);
  file[cfa->offset] = 3;
  EXPECT_EQ(raw::decode(file).error(), RawError::unsupported("Erf raw without a 2x2 CFAPattern"));
}

TEST(MefDecode, StreamDecodesWithPreviewCropAndOrientation) {
  testing::MefFile f;
  f.previews = {{20, 10}, {24, 12}, {12, 24}};  // equal areas: the later one
  f.raw_orientation = 6;
  const auto samples = testing::picture_mosaic(f.width, f.height, 12, f.cfa);
  const ByteList file = f.write(samples);
  const auto image = raw::decode(file);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->format, RawFormat::Mef);
  EXPECT_EQ(image->data.u16()->to_vector(), samples);
  EXPECT_EQ(image->crop, (Rect{0, 0, 120, 60}));  // 12 x 24 scaled by 4 does not fit: whole frame
  EXPECT_EQ(image->orientation, geom::Orientation::Rotate90);
  EXPECT_EQ(image->black, BlackLevel::uniform(0));
  expect_same_header(file, *image);
  expect_outside_readers_agree(file, f.width, f.height, samples);

  f.previews = {{24, 12}};
  f.raw_orientation.reset();
  f.ifd0_orientation = 3;
  const auto second = raw::decode(f.write(samples));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->crop, (Rect{24, 12, 96, 48}));
  EXPECT_EQ(second->orientation, geom::Orientation::Rotate180);
}

TEST(MefDecode, MakeMustStartWithTheMaker) {
  testing::MefFile f;
  f.make = "THE MAMIYA";
  const auto samples = testing::picture_mosaic(f.width, f.height, 12, f.cfa);
  const auto result = raw::decode(f.write(samples));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().kind(), RawError::Kind::Corrupt);
}

}  // namespace
}  // namespace osprane::raw::vendor
