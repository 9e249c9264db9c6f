#include "raw/decoders/srw.h"

#include <gtest/gtest.h>

#include "raw/decode.h"
#include "raw/decoders/testing/srw_files.h"

namespace osprane::raw::vendor::srw {
namespace {

using testing::ByteList;
using testing::SrwFile;

std::vector<std::uint16_t> mosaic(const SrwFile& f, unsigned bits = 12) {
  return testing::picture_mosaic(f.width, f.height, bits, f.cfa, 128);
}

TEST(SrwDecode, LayoutsDecodeToTheMosaic) {
  struct Case {
    std::uint16_t compression;
    bool lsb;
  };
  for (const Case c : {Case{32770, false}, Case{32770, true}, Case{32769, false}}) {
    SrwFile f;
    f.compression = c.compression;
    f.lsb_first = c.lsb;
    f.area = {{2, 2, 62, 46}};
    f.white = 4000;
    f.exif_size = {{60, 40}};
    const auto samples = mosaic(f);
    const ByteList file = f.write(samples);
    const auto image = raw::decode(file);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->data.u16()->to_vector(), samples) << c.compression << " lsb " << c.lsb;
    EXPECT_EQ(image->format, RawFormat::Srw);
    EXPECT_EQ(image->cfa->name(), "GRBG");
    EXPECT_EQ(image->active_area, (Rect{2, 2, 60, 44}));
    // Width equal, height smaller: centred vertically.
    EXPECT_EQ(image->crop, (Rect{0, 2, 60, 40}));
    EXPECT_EQ(image->bits_per_sample, 12u);
    EXPECT_LE(image->white.front(), 4000.0f);
    // GRBG from (2, 2) is GRBG: green (129 + 131) / 2, red 128, blue 130.
    EXPECT_EQ(image->black.values, (std::vector<float>{130, 128, 130, 130}));
    ASSERT_TRUE(image->as_shot_wb);
    EXPECT_EQ(*image->as_shot_wb, (std::array<float, 3>{2.0f, 1.0f, 1.5f}));
    const auto header = decode_with(file, true);
    ASSERT_TRUE(header) << header.error();
    EXPECT_TRUE(header->data.empty());
    EXPECT_EQ(header->active_area, image->active_area);
    EXPECT_EQ(header->crop, image->crop);
    EXPECT_EQ(header->black, image->black);
    EXPECT_EQ(header->white, (std::vector<float>{4000.0f}));  // the tag white without samples
    // dcraw and LibRaw read 12-bit rows only most significant bit first, and
    // take 16-bit words as holding one spare low bit (they halve them).
    if (c.lsb || c.compression != 32770) continue;
    for (const std::string tool : {"dcraw", "unprocessed_raw"}) {
      if (const auto theirs = testing::outside_samples(tool, file, f.width, f.height)) {
        EXPECT_EQ(*theirs, samples) << tool;
      }
    }
  }
}

TEST(SrwDecode, Refusals) {
  SrwFile f;
  const auto samples = mosaic(f);
  struct Case {
    SrwFile file;
    std::string want;
  };
  SrwFile short16 = f, odd = f, compressed = f, no_cfa = f;
  short16.compression = 32769;
  short16.strip_bytes_delta = -1;
  odd.width = 63;
  odd.strip_bytes_delta = -72;  // rows of 64 samples written, 63 x 48 x 1.5 bytes kept
  compressed.compression = 32772;
  const Case cases[] = {
      {short16, "unsupported raw variant: Samsung compressed raw (compression 32769, 16.00 stored bits per sample)"},
      {odd, "unsupported raw variant: Samsung compressed raw (compression 32770, 12.00 stored bits per sample)"},
      {compressed, "unsupported raw variant: Samsung compressed raw (compression 32772, 12.00 stored bits per sample)"},
  };
  for (const auto& c : cases) {
    const auto mosaic_of = testing::picture_mosaic(c.file.width + (c.file.width & 1), c.file.height, 12, f.cfa);
    const auto image = raw::decode(c.file.write(mosaic_of));
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message(), c.want);
  }
}

TEST(SrwDecode, FallbacksWithoutMakerNoteValues) {
  SrwFile f;
  f.width = 80;
  f.height = 60;
  f.blacks = std::array<std::uint32_t, 4>{0, 0, 0, 0};  // all zero: measured instead
  f.wb = std::array<std::uint32_t, 4>{2048, 0, 1024, 1536};
  f.area = {{8, 0, 80, 60}};
  auto samples = mosaic(f);
  for (std::size_t y = 0; y < f.height; ++y)
    for (std::size_t x = 2; x < 8; ++x) samples[y * f.width + x] = static_cast<std::uint16_t>(60 + (x & 1));
  const auto image = raw::decode(f.write(samples));
  ASSERT_TRUE(image) << image.error();
  EXPECT_FALSE(image->as_shot_wb);
  // Columns 2 to 7 are masked; cells counted from (8, 0).
  EXPECT_EQ(image->black.values, (std::vector<float>{60, 61, 60, 61}));
  EXPECT_EQ(image->bits_per_sample, 12u);
}

TEST(SrwMaskedBlack, RunsShorterThanFourAreNotUsed) {
  const std::size_t w = 40, h = 20;
  for (const std::size_t dark : {3u, 4u}) {
    std::vector<std::uint16_t> samples(w * h, 3000);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 30; x < 30 + dark; ++x) samples[y * w + x] = 50;
    const BlackLevel black = masked_black(samples, w, h, {0, 0, 30, 20}, 4095.0f);
    if (dark == 3) {
      EXPECT_EQ(black, BlackLevel::uniform(0));
    } else {
      EXPECT_EQ(black.values, (std::vector<float>(4, 50.0f)));
    }
  }
  EXPECT_EQ(masked_black({}, w, h, {0, 0, 30, 20}, 4095.0f), BlackLevel::uniform(0));
}

TEST(SrwLsbIsSmoother, PicksTheOrderThatReadsASmoothRow) {
  const std::size_t w = 64, h = 40;
  std::vector<std::uint16_t> ramp(w * h);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint16_t>(1000 + (i % w) * 5);
  for (const bool lsb : {false, true}) {
    SrwFile f;
    f.width = w;
    f.height = h;
    f.lsb_first = lsb;
    const ByteList file = f.write(ramp);
    const auto tiff = tiff::Tiff::parse(file);
    const auto info = tiff->ifds.front().image();
    const io::Bytes strip(file.data() + info->offsets.front(), info->byte_counts.front());
    EXPECT_EQ(lsb_is_smoother(strip, w, h), lsb);
  }
  EXPECT_FALSE(lsb_is_smoother({}, w, h));
}

}  // namespace
}  // namespace osprane::raw::vendor::srw
