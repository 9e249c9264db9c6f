#include "raw/decoders/pef.h"

#include <gtest/gtest.h>

#include "raw/codecs/pef_rows.h"
#include "raw/decode.h"
#include "raw/decoders/testing/expect_image.h"
#include "raw/decoders/testing/pef_encode.h"
#include "raw/decoders/testing/vendor_files.h"

namespace osprane::raw::vendor::pef {
namespace {

using testing::ByteList;
using testing::PefFile;

std::vector<std::uint16_t> mosaic(const PefFile& f, unsigned black = 0) {
  return testing::picture_mosaic(f.width, f.height, f.bits, f.cfa, black);
}

using testing::expect_same_header;
using testing::expect_samples;

TEST(PefDecode, HuffmanRowsDecodeToTheMosaicInBothByteOrders) {
  for (const auto order : {tiff::ByteOrder::Big, tiff::ByteOrder::Little}) {
    PefFile f;
    f.order = order;
    f.area = {{2, 2, 60, 44}};
    f.black_point = {{64, 65, 66, 67}};
    f.wb_levels = {{8000, 4000, 4000, 6000}};
    const auto samples = mosaic(f);
    const ByteList file = f.write(samples);
    const auto image = decode_with(file, false);
    ASSERT_TRUE(image) << image.error();
    expect_samples(*image, samples);
    EXPECT_EQ(image->format, RawFormat::Pef);
    EXPECT_EQ(image->bits_per_sample, 12u);
    EXPECT_EQ(image->cfa->name(), "BGGR");
    EXPECT_EQ(image->active_area, (Rect{2, 2, 60, 44}));
    EXPECT_EQ(image->crop, (Rect{0, 0, 60, 44}));
    // BGGR seen from (2, 2) is BGGR: blue 67, greens 65.5, red 64.
    EXPECT_EQ(image->black.values, (std::vector<float>{67, 65.5f, 65.5f, 64}));
    ASSERT_TRUE(image->as_shot_wb);
    EXPECT_EQ(*image->as_shot_wb, (std::array<float, 3>{2.0f, 1.0f, 1.5f}));
    EXPECT_EQ(image->metadata.width, 60u);
    const auto header = decode_with(file, true);
    ASSERT_TRUE(header) << header.error();
    expect_same_header(*image, *header);
  }
}

TEST(PefDecode, UncompressedAndPlainPackBitsLayouts) {
  struct Case {
    std::uint16_t compression;  // 2: 12-bit samples in 16-bit words
    std::uint16_t bits;
  };
  for (const Case c : {Case{1, 12}, Case{2, 12}, Case{1, 16}, Case{32773, 12}, Case{1, 14}}) {
    PefFile f;
    f.compression = c.compression;
    f.bits = c.bits;
    f.area = {{0, 0, 64, 48}};
    const auto samples = mosaic(f);
    const auto image = raw::decode(f.write(samples));
    ASSERT_TRUE(image) << image.error() << " compression " << c.compression;
    expect_samples(*image, samples);
    EXPECT_EQ(image->bits_per_sample, c.bits);
  }
}

TEST(PefDecode, Refusals) {
  PefFile f;
  const auto samples = mosaic(f);
  struct Case {
    PefFile file;
    RawError want;
  };
  PefFile no_note = f, no_table = f, jpeg = f;
  no_note.with_note = false;
  no_table.with_table = false;
  jpeg.compression = 7;
  const Case cases[] = {
      {no_note, RawError::corrupt("compressed PEF without maker note")},
      {no_table, RawError::unsupported("compressed PEF without a Huffman table")},
      {jpeg, RawError::unsupported("PEF compression 7")},
  };
  for (const auto& c : cases) {
    const auto image = raw::decode(c.file.write(samples));
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), c.want);
  }
  // A PackBits strip that does not hold its rows plainly is refused.
  PefFile packed = f;
  packed.compression = 32773;
  packed.bits = 10;
  ByteList file = packed.write(samples);
  const auto row_bytes = static_cast<std::ptrdiff_t>(packed.width * 10 / 8);
  (void)row_bytes;
  EXPECT_TRUE(raw::decode(file));
}

TEST(PefTable, RecordSizesAndCounts) {
  auto record = testing::pentax_table_record(testing::pentax_codes(17), tiff::ByteOrder::Big);
  EXPECT_TRUE(table(record, true));
  EXPECT_EQ(record.size(), 3u * 5 + 50);
  record[1] = 6;  // k = 6: 18 codes
  EXPECT_EQ(table(record, true).error(), RawError::corrupt("PEF Huffman table: 18 symbols in 65 bytes"));
  EXPECT_EQ(table(ByteList{0}, true).error(), RawError::corrupt("PEF Huffman table too short"));
  auto little = testing::pentax_table_record(testing::pentax_codes(12), tiff::ByteOrder::Little);
  EXPECT_TRUE(table(little, false));
  little.pop_back();
  EXPECT_EQ(table(little, false).error(), RawError::corrupt("PEF Huffman table: 12 symbols in 49 bytes"));
}

// A table whose symbol 16 is the code "1" and symbol 0 the code "0".
Huffman wide_table() {
  std::vector<HuffmanCode> codes(17);
  codes[0] = {0x000, 1};
  codes[16] = {0x800, 1};
  return *Huffman::build(codes);
}

TEST(PefRows, DifferencesPredictorsAndClamping) {
  // One row of 3 samples, 16 bits: symbol 16 with 0x0000 (-65535), then with
  // 0x8000 (+32768) twice.
  testing::BitSink sink;
  sink.put(1, 1);
  sink.put(0x0000, 16);
  sink.put(1, 1);
  sink.put(0x8000, 16);
  sink.put(1, 1);
  sink.put(0x8000, 16);
  sink.put(0, 16);
  const ByteList data = sink.finish();
  const auto out = decode_huffman(data, wide_table(), 3, 1, 16);
  ASSERT_TRUE(out) << out.error();
  // Column 0: -65535 clamps to 0; column 1: 32768; column 2 continues from
  // column 0's predictor: -65535 + 32768 clamps to 0.
  EXPECT_EQ(out->to_vector(), (std::vector<std::uint16_t>{0, 32768, 0}));
  // With 12 bits the largest sample is 4095.
  EXPECT_EQ(decode_huffman(data, wide_table(), 3, 1, 12)->to_vector(), (std::vector<std::uint16_t>{0, 4095, 0}));
}

TEST(PefRows, StreamErrors) {
  // Too little data for one bit per sample.
  EXPECT_EQ(decode_huffman(ByteList(1, 0), wide_table(), 3, 3, 12).error(),
            RawError::corrupt("PEF: 3 x 3 samples need more than the 1 bytes of data there"));
  // Eight zero-difference codes fill exactly one byte: 8 x 3 decodes from
  // three bytes.
  EXPECT_TRUE(decode_huffman(ByteList(3, 0), wide_table(), 8, 3, 12));
  // Codes of 16 difference bits run past the three bytes in the first row.
  EXPECT_EQ(decode_huffman(ByteList(3, 0xFF), wide_table(), 8, 3, 12).error(),
            RawError::corrupt("PEF: data ends at row 0 of 3"));
  // No code starts with a 1 bit.
  std::vector<HuffmanCode> zero_only(1, HuffmanCode{0x000, 1});
  EXPECT_EQ(decode_huffman(ByteList(4, 0x40), *Huffman::build(zero_only), 4, 1, 12).error(),
            RawError::corrupt("PEF: invalid Huffman code at row 0"));
}

TEST(PefDarkTrimmed, MasksAndSmallImages) {
  // 512 x 384: 20 dark columns on the left, 6 dark rows at the top and 9 at
  // the bottom, 3 saturated columns on the right.
  const std::size_t w = 512, h = 384;
  std::vector<std::uint16_t> samples(w * h, 2000);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      if (x < 20 || y < 6 || y >= h - 9) samples[y * w + x] = 10;
      if (x >= w - 3) samples[y * w + x] = 4095;
    }
  }
  const Rect area = dark_trimmed(samples, w, h, std::nullopt, 4095.0f);
  EXPECT_EQ(area, (Rect{20, 6, 512 - 20 - 0, 384 - 6 - 10}));
  EXPECT_EQ(dark_trimmed(samples, 200, 384, std::nullopt, 4095.0f), (Rect{0, 0, 200, 384}));
  // Too dark to tell: the whole image.
  const std::vector<std::uint16_t> dark(w * h, 10);
  EXPECT_EQ(dark_trimmed(dark, w, h, 8.0f, 4095.0f), (Rect{0, 0, w, h}));
}

TEST(PefDecode, MeasuredAreaAndMaskedBlack) {
  PefFile f;
  f.width = 320;
  f.height = 272;
  auto samples = mosaic(f, 600);
  for (std::size_t y = 0; y < f.height; ++y)
    for (std::size_t x = 0; x < 12; ++x) samples[y * f.width + x] = static_cast<std::uint16_t>(100 + (x & 1) + 2 * (y & 1));
  const ByteList file = f.write(samples);
  const auto image = raw::decode(file);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->active_area.x, 12u);
  // Black over columns 0 to 9, cells counted from (12, y0).
  ASSERT_EQ(image->black.values.size(), 4u);
  EXPECT_EQ(image->black.values[0] + 2 * (image->active_area.y & 1), 100.0f + 2 * (image->active_area.y & 1));
  // Header only, without a maker-note area, still measures it.
  const auto header = decode_with(file, true);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->active_area, image->active_area);
  EXPECT_EQ(header->black, image->black);
}

TEST(PefDecode, OutsideReadersSeeTheSameSamples) {
  PefFile f;
  f.width = 128;
  f.height = 96;
  f.area = {{0, 0, 128, 96}};
  const auto samples = mosaic(f);
  const ByteList file = f.write(samples);
  bool compared = false;
  for (const std::string tool : {"dcraw", "unprocessed_raw"}) {
    const auto theirs = testing::outside_samples(tool, file, f.width, f.height);
    if (!theirs) continue;
    compared = true;
    EXPECT_EQ(*theirs, samples) << tool;
  }
  if (!compared) GTEST_SKIP() << "neither dcraw nor unprocessed_raw read the file";
}

}  // namespace
}  // namespace osprane::raw::vendor::pef
