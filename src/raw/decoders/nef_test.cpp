#include "raw/decoders/nef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>

#include "base/testing/shared_data.h"
#include "raw/decode.h"
#include "raw/decoders/testing/expect_image.h"
#include "raw/decoders/testing/nef_files.h"
#include "raw/probe.h"

namespace osprane::raw::vendor::nef {
namespace {

using testing::ByteList;
using testing::NefFile;
using testing::NefLayout;

struct Fixture {
  ByteList file;
  std::vector<std::uint16_t> samples;  // what a decoder must return
};

// The picture as curve indices (or samples) the file's table can code.
Fixture make(const NefFile& f) {
  const bool curve = f.layout == NefLayout::Compressed && f.v1 == 0x44;
  // The curve tables code differences of at most 10 (12-bit) or 12 bits.
  const unsigned bits = curve ? f.bits - 2u : f.bits;
  auto values = testing::picture_mosaic(f.width, f.height, bits, f.cfa);
  if (f.layout == NefLayout::Compressed) {
    const std::int32_t max_value = f.max_value();
    for (auto& v : values) v = static_cast<std::uint16_t>(std::min<std::int32_t>(v, max_value));
  }
  Fixture out;
  out.samples = f.write(values, out.file);
  return out;
}

using testing::expect_same_header;
using testing::expect_samples;

std::string refusal(const ByteList& file, bool header_only = false) {
  const auto image = decode(file, header_only);
  return image ? std::string("decoded") : image.error().message();
}

// Where dcraw or LibRaw read the file, their samples equal ours.
void expect_outside_tools_agree(const Fixture& fx, std::size_t width, std::size_t height, const std::string& what,
                                bool libraw = true) {
  for (const std::string tool : {"dcraw", "unprocessed_raw"}) {
    if (tool == "unprocessed_raw" && !libraw) continue;
    const auto theirs = testing::outside_samples(tool, fx.file, width, height);
    if (!theirs) {
      std::printf("[ NOTE ] %s does not read the %s fixture at %zux%zu\n", tool.c_str(), what.c_str(), width, height);
      continue;
    }
    EXPECT_TRUE(*theirs == fx.samples) << tool << " disagrees on the " << what << " fixture";
  }
}

TEST(NefDecode, CompressedTablesDecodeToThePicture) {
  struct Case {
    std::uint16_t bits;
    std::uint8_t v1, v2;
    std::uint16_t split;
    tiff::ByteOrder order;
    bool outside;  // dcraw and LibRaw read this variant the same way
  };
  const Case cases[] = {
      {12, 0x46, 0, 0, tiff::ByteOrder::Big, true},      {14, 0x46, 0, 0, tiff::ByteOrder::Little, true},
      {12, 0x44, 0x10, 0, tiff::ByteOrder::Big, true},   {14, 0x44, 0x20, 0, tiff::ByteOrder::Little, true},
      {12, 0x44, 0x40, 0, tiff::ByteOrder::Big, false},  {12, 0x44, 0x20, 40, tiff::ByteOrder::Big, true},
  };
  for (const Case& c : cases) {
    NefFile f;
    f.width = 160;
    f.height = 96;
    f.bits = c.bits;
    f.v1 = c.v1;
    f.v2 = c.v2;
    f.split = c.split;
    f.order = f.note_order = c.order;
    if (c.v1 == 0x44) {
      const std::size_t n = c.v2 == 0x10 ? 1024 : 257;
      for (std::size_t k = 0; k < n; ++k) f.points.push_back(static_cast<std::uint16_t>(k * 7 + k * k / 40));
    }
    f.wb = {{2.0, 1.5}};
    const Fixture fx = make(f);
    const std::string what = std::to_string(c.bits) + "-bit version " + std::to_string(c.v1) + "/" +
                             std::to_string(c.v2) + " split " + std::to_string(c.split);
    const auto image = raw::decode(fx.file);
    ASSERT_TRUE(image) << image.error() << " " << what;
    expect_samples(*image, fx.samples);
    EXPECT_EQ(image->format, RawFormat::Nef);
    EXPECT_EQ(image->bits_per_sample, c.bits);
    EXPECT_EQ(image->cfa->name(), "RGGB");
    ASSERT_TRUE(image->as_shot_wb);
    EXPECT_EQ(*image->as_shot_wb, (std::array<float, 3>{2.0f, 1.0f, 1.5f}));
    const auto header = decode(fx.file, true);
    ASSERT_TRUE(header) << header.error();
    expect_same_header(*image, *header);
    if (c.outside) expect_outside_tools_agree(fx, f.width, f.height, what);
  }
}

// Lossy files carry differences as long as the curve's index range allows:
// up to 12 bits in 12-bit files and 14 in 14-bit ones, which need the
// longest codes of the tables the cameras write. Every colour walks from 0
// to 2^(L-1) and back for each length L, so every code length is used.
TEST(NefDecode, LossyFilesUseEveryDifferenceLength) {
  struct Case {
    std::uint16_t bits;
    std::uint8_t v2;
    std::size_t points;
    const char* model;
  };
  const Case cases[] = {
      {12, 0x20, 257, "NIKON D5200"}, {14, 0x20, 257, "NIKON D810"},
      {12, 0x40, 1025, "NIKON D5200"}, {14, 0x40, 4097, "NIKON D810"},
      {12, 0x40, 257, "NIKON D5200"},  {14, 0x40, 257, "NIKON D810"},
  };
  for (const Case& c : cases) {
    NefFile f;
    f.width = 96;
    f.height = 32;
    f.bits = c.bits;
    f.v1 = 0x44;
    f.v2 = c.v2;
    f.model = c.model;
    for (std::size_t k = 0; k < c.points; ++k) f.points.push_back(static_cast<std::uint16_t>(k * 3 + k * k / 512));
    // Point 275 sits where the split row is read: no split.
    if (c.points > 275) f.points[275] = 0;
    const std::int32_t top = std::min<std::int32_t>(f.max_value(), 0x3FFF);
    const unsigned longest = std::min<unsigned>(c.bits, static_cast<unsigned>(std::bit_width(static_cast<unsigned>(top))));
    std::vector<std::uint16_t> walk;
    for (unsigned length = 0; length <= longest; ++length) {
      walk.push_back(length == 0 ? 0 : static_cast<std::uint16_t>(1u << (length - 1)));
      walk.push_back(0);
    }
    std::vector<std::uint16_t> values(std::size_t{f.width} * f.height);
    std::vector<bool> used(longest + 1, false);
    for (std::size_t y = 0; y < f.height; ++y) {
      for (std::size_t x = 0; x < f.width; ++x) {
        values[y * f.width + x] = walk[(y * f.width / 2 + x / 2 + (x % 2) * 3) % walk.size()];
        if (x >= 2) {
          const int d = std::abs(values[y * f.width + x] - values[y * f.width + x - 2]);
          used[static_cast<std::size_t>(std::bit_width(static_cast<unsigned>(d)))] = true;
        }
      }
    }
    ASSERT_EQ(std::count(used.begin(), used.end(), true), static_cast<std::ptrdiff_t>(longest + 1));
    Fixture out;
    out.samples = f.write(values, out.file);
    const std::string what = std::string(c.model) + " lossy " + std::to_string(c.bits) + "-bit version 0x44 " +
                             std::to_string(c.v2) + " with " + std::to_string(c.points) + " points";
    const auto image = raw::decode(out.file);
    ASSERT_TRUE(image) << image.error() << " " << what;
    expect_samples(*image, out.samples);
    // The curve of a quarter range in as many points as entries is read as
    // stored by every reader; a coarser one only LibRaw spreads as we do.
    const bool dcraw_reads_alike = c.v2 == 0x20 || c.points > 275;
    for (const std::string tool : {"dcraw", "unprocessed_raw"}) {
      if (tool == "dcraw" && !dcraw_reads_alike) continue;
      if (!osprane::testing::have_tool(tool)) {
        std::printf("[ NOTE ] %s is not installed: the lossy fixtures are not compared with it\n", tool.c_str());
        continue;
      }
      const auto theirs = testing::outside_samples(tool, out.file, f.width, f.height);
      ASSERT_TRUE(theirs) << tool << " does not read the " << what << " fixture";
      EXPECT_TRUE(*theirs == out.samples) << tool << " disagrees on the " << what << " fixture";
    }
  }
}

TEST(NefDecode, UncompressedLayouts) {
  struct Case {
    NefLayout layout;
    std::uint16_t bits;
    bool nrw;
    std::uint32_t width;
  };
  const Case cases[] = {{NefLayout::Words16, 14, false, 160},
                        {NefLayout::Words16, 12, false, 160},
                        {NefLayout::Packed12, 12, false, 160},
                        {NefLayout::Packed12, 12, true, 164},  // 246 bytes a row: not whole words
                        {NefLayout::NrwWords32, 12, true, 160}};
  for (const Case& c : cases) {
    for (const auto order : {tiff::ByteOrder::Big, tiff::ByteOrder::Little}) {
      NefFile f;
      f.layout = c.layout;
      f.bits = c.bits;
      f.width = c.width;
      f.height = 40;
      f.order = order;
      f.nrw_marker = c.nrw;
      f.with_table = false;
      const Fixture fx = make(f);
      const auto image = raw::decode(fx.file);
      ASSERT_TRUE(image) << image.error();
      expect_samples(*image, fx.samples);
      const auto header = decode(fx.file, true);
      ASSERT_TRUE(header) << header.error();
      expect_same_header(*image, *header);
      // LibRaw reads 12-bit samples of Nikon files as packed whatever the
      // strip's size, so 16-bit words of 12-bit samples are ours alone.
      if (!c.nrw && order == tiff::ByteOrder::Big && !(c.layout == NefLayout::Words16 && c.bits == 12)) {
        // LibRaw 0.20 reads the packed rows of a big-endian file in another
        // bit order than dcraw and we do.
        expect_outside_tools_agree(fx, f.width, f.height, "uncompressed " + std::to_string(c.bits) + "-bit",
                                   c.layout != NefLayout::Packed12);
      }
    }
  }
}

TEST(NefDecode, Refusals) {
  NefFile f;
  f.width = 64;
  f.height = 16;
  {
    NefFile g = f;
    g.with_table = false;
    EXPECT_EQ(refusal(make(g).file),
              "unsupported raw variant: Nikon compressed NEF without a linearization table (maker note 0x96)");
    g.with_note = false;
    EXPECT_EQ(refusal(make(g).file),
              "unsupported raw variant: Nikon compressed NEF without a linearization table (maker note 0x96)");
    // A high-efficiency stream is named even without a maker note.
    ByteList he = make(g).file;
    const auto tiff = tiff::Tiff::parse(he);
    const auto info = tiff->ifds.front().subifds.front().image();
    const auto at = info->chunks(he.size()).front().offset;
    he[at] = 0xFF, he[at + 1] = 0x10, he[at + 2] = 0xFF, he[at + 3] = 0x50;
    EXPECT_NE(refusal(he).find("Nikon High Efficiency NEF"), std::string::npos);
  }
  {
    NefFile g = f;
    g.layout = NefLayout::Packed12;
    g.bits = 14;
    auto values = testing::picture_mosaic(g.width, g.height, 12, g.cfa);
    ByteList file;
    g.write(values, file);  // 14-bit samples in 12-bit rows: 96 bytes per row
    EXPECT_EQ(refusal(file), "unsupported raw variant: NEF uncompressed packing (96 bytes per 64-sample row)");
  }
  {
    NefFile g = f;
    g.photometric = 2;
    EXPECT_EQ(refusal(make(g).file), "unsupported raw variant: NEF without a CFA image IFD");
  }
  EXPECT_NE(refusal(ByteList{'I', 'I', 42, 0}), "decoded");
}

TEST(NefDecode, LevelsCropAspectAndOrientation) {
  NefFile f;
  f.width = 160;
  f.height = 64;
  f.layout = NefLayout::Words16;
  f.with_table = false;
  f.black_levels = {{600, 600, 600, 600}};
  f.crop_area = {{4, 2, 150, 60}};
  f.resolution = {{300, 150}};
  f.orientation = 9;
  const Fixture fx = make(f);
  const auto image = decode(fx.file, false);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->black.values, (std::vector<float>{150, 150, 150, 150}));
  EXPECT_EQ(image->crop, (Rect{4, 2, 150, 60}));
  EXPECT_EQ(image->pixel_aspect, 2.0f);
  EXPECT_EQ(image->metadata.width, 150u);
  EXPECT_EQ(image->metadata.height, 120u);
  EXPECT_EQ(image->orientation, geom::Orientation::Normal);
  EXPECT_FALSE(image->as_shot_wb);

  // 14 bits: the levels as they are; a crop that does not fit is ignored.
  NefFile g = f;
  g.bits = 14;
  g.black_levels = {{1000, 1001, 1002, 1003}};
  g.crop_area = {{20, 0, 150, 64}};
  g.wb = {{12.0, 1.0}};
  g.resolution = {{300, 300}};
  g.orientation = 6;
  const auto second = decode(make(g).file, false);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->black.values, (std::vector<float>{1000, 1001, 1002, 1003}));
  EXPECT_EQ(second->crop, (Rect{0, 0, 160, 64}));
  EXPECT_FALSE(second->as_shot_wb);
  EXPECT_EQ(second->pixel_aspect, 1.0f);
  EXPECT_EQ(second->orientation, geom::Orientation::Rotate90);

  // Without a maker note: black 0, whole active area.
  NefFile bare = f;
  bare.with_note = false;
  const auto third = decode(make(bare).file, false);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->black, BlackLevel::uniform(0));
  EXPECT_EQ(third->crop, (Rect{0, 0, 160, 64}));

  // NRW block black, used when below a quarter of the range.
  NefFile nrw = bare;
  nrw.with_note = true;
  nrw.black_levels.reset();
  nrw.nrw_marker = true;
  nrw.nrw_black = 200;
  const auto fourth = decode(make(nrw).file, false);
  ASSERT_TRUE(fourth) << fourth.error();
  EXPECT_EQ(fourth->black, BlackLevel::uniform(200));
  nrw.nrw_black = 1024;
  EXPECT_EQ(decode(make(nrw).file, false)->black, BlackLevel::uniform(0));
}

TEST(NefDecode, PixelScaleTable) {
  EXPECT_EQ(pixel_scale(300.0, 150.0), 2.0f);
  EXPECT_EQ(pixel_scale(150.0, 100.0), 2.0f);  // 1.5 rounds half away
  EXPECT_EQ(pixel_scale(140.0, 100.0), 1.0f);
  EXPECT_EQ(pixel_scale(400.0, 100.0), 4.0f);
  EXPECT_EQ(pixel_scale(401.0, 100.0), 1.0f);
  EXPECT_EQ(pixel_scale(300.0, 0.0), 1.0f);
  EXPECT_EQ(pixel_scale(std::nullopt, 100.0), 1.0f);
}

TEST(NefDecode, ModelTable) {
  const auto d4 = model_row(" NIKON D4 ", 4992, 3292, 14);
  ASSERT_TRUE(d4);
  EXPECT_EQ(d4->crop, (Rect{8, 6, 4928, 3280}));
  EXPECT_EQ(d4->white, 15520.0f);
  EXPECT_FALSE(model_row("NIKON D4", 4992, 3292, 12)->white);
  EXPECT_EQ(model_row("NIKON D90", 4352, 2868, 12)->white, 3830.0f);
  EXPECT_EQ(model_row("NIKON D810", 7380, 4928, 14)->crop, (Rect{12, 8, 7360, 4912}));
  EXPECT_FALSE(model_row("NIKON D4", 4992, 3292, 16));
  EXPECT_FALSE(model_row("NIKON D4X", 4992, 3292, 14));
  EXPECT_TRUE(model_row("NIKON Df", 4992, 3292, 14));
}

TEST(NefDecode, ActiveWidthDropsDarkRightColumns) {
  const std::size_t width = 256, rows = 200;
  std::vector<std::uint16_t> samples(width * rows, 2000);
  for (std::size_t y = 0; y < rows; ++y)
    for (std::size_t x = width - 10; x < width; ++x) samples[y * width + x] = 3;
  EXPECT_EQ(active_width(samples, width, 12), 246u);
  // At most 64 columns are dropped, and the result is even.
  for (std::size_t y = 0; y < rows; ++y)
    for (std::size_t x = width - 101; x < width; ++x) samples[y * width + x] = 0;
  EXPECT_EQ(active_width(samples, width, 12), 192u);
  std::vector<std::uint16_t> odd(width * 4, 2000);
  for (std::size_t y = 0; y < 4; ++y) odd[y * width + width - 1] = 0;
  EXPECT_EQ(active_width(odd, width, 12), 254u);
  // Narrow images and short lists keep their width.
  EXPECT_EQ(active_width(std::vector<std::uint16_t>(100 * 4, 0), 100, 12), 100u);
  EXPECT_EQ(active_width(std::vector<std::uint16_t>(10, 0), 256, 12), 256u);
  EXPECT_EQ(active_width({}, 0, 12), 0u);

  // Through the decoder, header-only agrees with a full decode.
  NefFile f;
  f.width = 256;
  f.height = 300;
  f.layout = NefLayout::Words16;
  f.with_table = false;
  auto values = testing::picture_mosaic(f.width, f.height, 12, f.cfa, 256);
  for (std::size_t y = 0; y < f.height; ++y)
    for (std::size_t x = f.width - 6; x < f.width; ++x) values[y * f.width + x] = 1;
  ByteList file;
  f.write(values, file);
  const auto full = decode(file, false);
  const auto header = decode(file, true);
  ASSERT_TRUE(full && header);
  EXPECT_EQ(full->active_area, (Rect{0, 0, 250, 300}));
  expect_same_header(*full, *header);
  EXPECT_EQ(header->white, std::vector<float>{4095});
}

TEST(NefDecode, SharedFilesProbeAndNeverCrash) {
  const auto dir = osprane::testing::shared_data_dir();
  if (!dir) GTEST_SKIP() << "shared test data absent (set OSPRANE_SHARED_DATA)";
  for (const char* name : {"raw/nikon/exiftool_Nikon.nef", "raw/_headers/filetype_fixture.nef",
                           "raw/_headers/filetype_fixture2.nef", "raw/_headers/filetype_fixture3.nef",
                           "raw/_headers/filetype_fixture4.nef"}) {
    const ByteList file = testing::read_file(*dir / name);
    ASSERT_FALSE(file.empty()) << name;
    const auto image = raw::decode(file);
    if (image) {
      EXPECT_EQ(image->format, RawFormat::Nef) << name;
    } else {
      EXPECT_FALSE(image.error().message().empty()) << name;
    }
    (void)decode(file, true);
  }
  // The stripped D70 file: a compressed NEF whose data is cut away.
  const ByteList d70 = testing::read_file(*dir / "raw/nikon/exiftool_Nikon.nef");
  const auto image = decode(d70, false);
  ASSERT_FALSE(image);
  // Its linearisation block was replaced by the text "<Dummy NEF curve>".
  EXPECT_EQ(image.error().message(), "unsupported raw variant: Nikon compressed NEF version 0x3c 0x44");
}

}  // namespace
}  // namespace osprane::raw::vendor::nef

namespace osprane::raw::vendor::nef {
namespace {

// Writes the 24-megapixel lossless NEFs (12 and 14 bits) that
// bench/nef_compare.sh times against dcraw and LibRaw, into the folder
// named by OSPRANE_BENCH_FIXTURES; skipped otherwise.
TEST(NefDecode, WritesBenchmarkFixtures) {
  const char* folder = std::getenv("OSPRANE_BENCH_FIXTURES");
  if (!folder) GTEST_SKIP() << "OSPRANE_BENCH_FIXTURES not set";
  for (const std::uint16_t bits : {12, 14}) {
    NefFile f;
    f.width = 6048;
    f.height = 4032;
    f.bits = bits;
    f.order = f.note_order = tiff::ByteOrder::Big;
    const Fixture fx = make(f);
    const auto path = std::filesystem::path(folder) / ("lossless" + std::to_string(bits) + ".nef");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(fx.file.data()), static_cast<std::streamsize>(fx.file.size()));
    ASSERT_TRUE(out.good()) << path;
  }
}

}  // namespace
}  // namespace osprane::raw::vendor::nef
