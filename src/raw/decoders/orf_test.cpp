#include "raw/decoders/orf.h"

#include <gtest/gtest.h>

#include "raw/decode.h"
#include "raw/decoders/testing/orf_files.h"

namespace osprane::raw::vendor::orf {
namespace {

using testing::ByteList;
using testing::OrfFile;
using testing::OrfLayout;

std::vector<std::uint16_t> mosaic(const OrfFile& f) {
  return testing::picture_mosaic(f.width, f.height, 12, f.cfa, 200);
}

struct LayoutCase {
  OrfLayout layout;
  std::uint32_t width;
  std::uint32_t height;
  tiff::ByteOrder order;
  std::uint32_t row_padding = 0;  // word-packed rows
  // dcraw and LibRaw read this variant as the same layout. They take any
  // ORF tagged 16 bits per sample for Olympus compressed data, and
  // word-packed rows only without padding.
  bool outside_readers_agree = true;
};

class OrfLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(OrfLayouts, DecodeToTheMosaicAndAgreeWithHeaderOnly) {
  const LayoutCase c = GetParam();
  OrfFile f;
  f.layout = c.layout;
  f.width = c.width;
  f.height = c.height;
  f.order = c.order;
  f.word_row_padding = c.row_padding;
  f.crop = {{4, 2, static_cast<std::uint16_t>(c.width - 8), static_cast<std::uint16_t>(c.height - 4)}};
  const auto samples = mosaic(f);
  const ByteList file = f.write(samples);
  const auto image = raw::decode(file);
  ASSERT_TRUE(image) << image.error();
  ASSERT_TRUE(image->data.u16());
  EXPECT_EQ(image->data.u16()->to_vector(), samples);
  EXPECT_EQ(image->format, RawFormat::Orf);
  EXPECT_EQ(image->bits_per_sample, 12u);
  EXPECT_EQ(image->cfa->name(), "RGGB");
  EXPECT_EQ(image->active_area, (Rect{4, 2, c.width - 8, c.height - 4}));
  EXPECT_EQ(image->crop, (Rect{0, 0, c.width - 8, c.height - 4}));
  // RGGB seen from (4, 2) is RGGB.
  EXPECT_EQ(image->black.values, (std::vector<float>{256, 257.5f, 257.5f, 259}));
  EXPECT_EQ(image->as_shot_wb, (std::array<float, 3>{2.0f, 1.0f, 1.5f}));
  const auto header = raw::probe_info(file);
  ASSERT_TRUE(header) << header.error();
  const auto header_image = decode_with(file, true);
  ASSERT_TRUE(header_image);
  EXPECT_TRUE(header_image->data.empty());
  EXPECT_EQ(header_image->cfa, image->cfa);
  EXPECT_EQ(header_image->active_area, image->active_area);
  EXPECT_EQ(header_image->crop, image->crop);
  EXPECT_EQ(header_image->black, image->black);
  EXPECT_EQ(header_image->bits_per_sample, image->bits_per_sample);
  // Outside readers, where they take the file, see the same samples.
  for (const std::string tool : {"dcraw", "unprocessed_raw"}) {
    if (!c.outside_readers_agree) break;
    if (const auto theirs = testing::outside_samples(tool, file, f.width, f.height)) {
      EXPECT_EQ(*theirs, samples) << tool;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OrfLayouts,
    ::testing::Values(LayoutCase{OrfLayout::Words16, 64, 48, tiff::ByteOrder::Little, 0, false},
                      LayoutCase{OrfLayout::Words16, 64, 48, tiff::ByteOrder::Big, 0, false},
                      LayoutCase{OrfLayout::Block12, 100, 60, tiff::ByteOrder::Little},
                      LayoutCase{OrfLayout::Word12, 96, 40, tiff::ByteOrder::Little},
                      LayoutCase{OrfLayout::Word12, 98, 40, tiff::ByteOrder::Big, 4, false},
                      LayoutCase{OrfLayout::Interlaced12, 64, 61, tiff::ByteOrder::Little}));

TEST(OrfDecode, WordsWithLowBitsKeepTheirDepth) {
  // Words not shifted up: the depth follows the largest sampled value.
  struct Case {
    std::uint16_t largest;
    std::uint32_t depth;
  };
  for (const Case c : {Case{4000, 12}, Case{5000, 14}, Case{20000, 16}}) {
    OrfFile f;
    f.layout = OrfLayout::Words16;
    f.words_shift = 0;
    f.width = 64;
    f.height = 48;
    auto samples = testing::picture_mosaic(f.width, f.height, 12, f.cfa);
    for (auto& s : samples) s = static_cast<std::uint16_t>(s | 1);
    samples[31 * 5] = c.largest;
    const auto image = raw::decode(f.write(samples));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->bits_per_sample, c.depth);
    EXPECT_EQ(image->data.u16()->to_vector(), samples);
  }
}

TEST(OrfDecode, PatternGuessWithoutExif) {
  for (const char* name : {"RGGB", "GRBG"}) {
    OrfFile f;
    f.exif_cfa = false;
    f.cfa = Cfa::bayer_static(name);
    f.width = 260;
    f.height = 200;
    // A flat scene: red and blue sites differ, the greens agree.
    std::vector<std::uint16_t> samples(f.width * f.height);
    for (std::size_t y = 0; y < f.height; ++y)
      for (std::size_t x = 0; x < f.width; ++x) {
        const auto color = f.cfa.color_at(x, y);
        samples[y * f.width + x] = static_cast<std::uint16_t>(color == kRed ? 3000 : color == kGreen ? 1500 : 400);
      }
    const ByteList file = f.write(samples);
    const auto image = raw::decode(file);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->cfa->name(), name);
    // Header only still reads the samples to guess.
    const auto header = decode_with(file, true);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->cfa->name(), name);
  }
}

TEST(OrfDecode, MakerNoteFallbacks) {
  OrfFile f;
  f.width = 100;
  f.height = 60;
  const auto samples = mosaic(f);
  {
    OrfFile g = f;
    g.black_levels = std::vector<std::uint16_t>{256, 257, 258};  // three values: black 0
    g.crop = {{4, 2, 100, 58}};                                   // past the frame: whole frame
    g.wb.reset();
    const auto image = raw::decode(g.write(samples));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->black, BlackLevel::uniform(0));
    EXPECT_EQ(image->active_area, (Rect{0, 0, 100, 60}));
    EXPECT_FALSE(image->as_shot_wb);
  }
  {
    OrfFile g = f;
    g.with_note = false;
    const auto image = raw::decode(g.write(samples));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->black, BlackLevel::uniform(0));
    EXPECT_FALSE(image->as_shot_wb);
  }
}

TEST(OrfDecode, Refusals) {
  OrfFile f;
  f.width = 100;
  f.height = 60;
  const auto samples = mosaic(f);
  ByteList file = f.write(samples);
  // Cut the strip's declared count: no layout fits.
  const auto tiff = tiff::Tiff::parse(file);
  const auto info = tiff->ifds.front().image();
  const tiff::Entry* counts = tiff->ifds.front().get(tiff::tag::StripByteCounts);
  ByteList shorter;
  tiff::put_u32(tiff::ByteOrder::Little, shorter, static_cast<std::uint32_t>(info->byte_counts.front() / 2));
  ByteList cut = file;
  std::copy(shorter.begin(), shorter.end(), cut.begin() + static_cast<std::ptrdiff_t>(counts->offset));
  EXPECT_EQ(raw::decode(cut).error(), RawError::unsupported("Olympus compressed ORF"));
  // The block-packed strip runs past the end of the file.
  const tiff::Entry* offsets = tiff->ifds.front().get(tiff::tag::StripOffsets);
  ByteList late;
  tiff::put_u32(tiff::ByteOrder::Little, late, static_cast<std::uint32_t>(file.size() - 100));
  ByteList truncated = file;
  std::copy(late.begin(), late.end(), truncated.begin() + static_cast<std::ptrdiff_t>(offsets->offset));
  EXPECT_EQ(raw::decode(truncated).error(), RawError::corrupt("ORF strip shorter than its rows"));
  tiff::put_u32(tiff::ByteOrder::Little, late, static_cast<std::uint32_t>(file.size() + 100));
  std::copy(late.end() - 4, late.end(), truncated.begin() + static_cast<std::ptrdiff_t>(offsets->offset));
  EXPECT_EQ(raw::decode(truncated).error(), RawError::corrupt("ORF strip outside file"));
  // An interlaced candidate with an even height is not interlaced.
  OrfFile even = f;
  even.layout = OrfLayout::Interlaced12;
  even.width = 64;
  even.height = 62;
  EXPECT_EQ(raw::decode(even.write(testing::picture_mosaic(64, 62, 12, f.cfa))).error(),
            RawError::unsupported("Olympus compressed ORF"));
}

}  // namespace
}  // namespace osprane::raw::vendor::orf
