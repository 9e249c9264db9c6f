#include "raw/decoders/rw2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

#include "base/parallel.h"
#include "base/testing/shared_data.h"
#include "raw/decode.h"
#include "raw/decoders/testing/expect_image.h"
#include "raw/decoders/testing/rw2_files.h"
#include "raw/decoders/testing/vendor_files.h"
#include "raw/probe.h"

namespace osprane::raw::vendor::rw2 {
namespace {

using testing::ByteList;
using testing::Rw2File;

const Cfa kRggb = Cfa::bayer_static("RGGB");

// One sample layout: how a file of it is written, and the samples a reader
// gives back.
struct Fixture {
  ByteList file;
  std::vector<std::uint16_t> samples;
};

enum class Kind { Plain2, Delta4, Plain5, Wide6, Plain7, Words, Strips8 };

Fixture fixture(Kind kind, unsigned bits, Rw2File f = {}, std::uint32_t width = 280, std::uint32_t height = 120) {
  f.width = width;
  f.height = height;
  f.bits = bits;
  auto mosaic = testing::picture_mosaic(f.width, f.height, bits, kRggb, 64);
  std::vector<std::uint16_t> decoded;
  switch (kind) {
    case Kind::Plain2:
      f.raw_format = 2;
      return {f.write(testing::rw2_plain_blocks(mosaic, bits)), mosaic};
    case Kind::Delta4:
      f.raw_format = 4;
      return {f.write(testing::rw2_rotated(testing::rw2_delta_blocks(mosaic, decoded))), decoded};
    case Kind::Plain5:
      f.raw_format = 5;
      return {f.write(testing::rw2_rotated(testing::rw2_plain_blocks(mosaic, bits))), mosaic};
    case Kind::Wide6: {
      f.raw_format = 6;
      const ByteList data = testing::rw2_wide_delta_blocks(mosaic, bits == 14, decoded);
      return {f.write(data), decoded};
    }
    case Kind::Plain7:
      f.raw_format = 7;
      return {f.write(testing::rw2_plain_blocks(mosaic, bits)), mosaic};
    case Kind::Words: {
      f.raw_format.reset();
      f.compression = 34828;
      ByteList data;
      for (const std::uint16_t s : mosaic) tiff::put_u16(tiff::ByteOrder::Little, data, static_cast<std::uint16_t>(s << (16 - bits)));
      return {f.write(data), mosaic};
    }
    case Kind::Strips8: {
      f.raw_format = 8;
      f.strip_widths = {71, 69, 70, 70};  // odd widths: quads reach past the strip
      std::vector<testing::Rw2StripWriter> strips;
      std::size_t column = 0;
      for (const std::uint32_t w : f.strip_widths) {
        strips.push_back(testing::rw2_format8_strip(mosaic, f.width, f.height, column, w, f.codes));
        column += w;
      }
      return {f.write({}, strips), mosaic};
    }
  }
  return {};
}

TEST(Rw2Decode, EveryLayoutDecodesToItsSamples) {
  struct Case {
    Kind kind;
    unsigned bits;
    const char* name;
  };
  const Case cases[] = {
      {Kind::Plain2, 12, "format 2"},         {Kind::Delta4, 12, "format 4"},
      {Kind::Plain5, 12, "format 5, 12-bit"}, {Kind::Plain5, 14, "format 5, 14-bit"},
      {Kind::Wide6, 12, "format 6, 12-bit"},  {Kind::Wide6, 14, "format 6, 14-bit"},
      {Kind::Plain7, 14, "format 7"},         {Kind::Words, 14, "16-bit words"},
      {Kind::Strips8, 14, "format 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rw2File f;
    f.borders = {{2, 4, 118, 276}};
    f.crop = {{4, 6, 116, 274}};
    f.cfa_code = 4;
    f.blacks = {{60, 61, 62}};
    f.wb = {{512, 256, 384}};
    const Fixture fx = fixture(c.kind, c.bits, f);
    EXPECT_EQ(probe(fx.file), RawFormat::Rw2);
    const auto image = raw::decode(fx.file);
    ASSERT_TRUE(image) << image.error();
    testing::expect_samples(*image, fx.samples);
    EXPECT_EQ(image->format, RawFormat::Rw2);
    EXPECT_EQ(image->bits_per_sample, c.bits);
    EXPECT_EQ(image->active_area, (Rect{4, 2, 272, 116}));
    EXPECT_EQ(image->crop, (Rect{2, 2, 268, 112}));
    EXPECT_EQ(image->cfa->name(), "BGGR");
    ASSERT_TRUE(image->as_shot_wb);
    EXPECT_EQ(*image->as_shot_wb, (std::array<float, 3>{2.0f, 1.0f, 1.5f}));
    EXPECT_EQ(image->metadata.width, 268u);
    const float offset = c.kind == Kind::Delta4 || c.kind == Kind::Wide6 ? 15.0f : 0.0f;
    // BGGR seen from (4, 2) is still BGGR.
    EXPECT_EQ(image->black.values, (std::vector<float>{62 + offset, 61 + offset, 61 + offset, 60 + offset}));
    const auto header = decode_with(fx.file, true);
    ASSERT_TRUE(header) << header.error();
    testing::expect_same_header(*image, *header);
    EXPECT_EQ(header->white, (std::vector<float>{static_cast<float>((1u << c.bits) - 1)}));
  }
}

// dcraw reads only format 4 (the delta blocks with rotated chunks; it also
// rotates a short last chunk and starts a block at every row, so that
// fixture holds whole chunks and rows of whole blocks). LibRaw also reads
// format 5, starting a block at every row; its fixtures have rows of whole
// blocks and whole chunks. LibRaw reads format 2 as delta blocks, takes 15
// off format 6 samples (here the black level carries it) and steps format 6
// predictors without their low bits, so formats 2 and 6 are not compared.
// Where either reads a fixture it must give exactly our samples.
TEST(Rw2Decode, OutsideReadersAgree) {
  struct Case {
    Kind kind;
    unsigned bits;
    std::uint32_t width;
    std::uint32_t height;
  };
  int compared = 0;
  for (const Case c : {Case{Kind::Delta4, 12, 448, 128}, Case{Kind::Plain5, 12, 450, 1024},
                       Case{Kind::Plain5, 14, 450, 512}, Case{Kind::Plain7, 14, 450, 128}}) {
    const Fixture fx = fixture(c.kind, c.bits, {}, c.width, c.height);
    const auto image = raw::decode(fx.file);
    ASSERT_TRUE(image) << image.error();
    for (const std::string tool : {"dcraw", "unprocessed_raw"}) {
      if (tool == "dcraw" && c.kind != Kind::Delta4) continue;
      const auto theirs = testing::outside_samples(tool, fx.file, c.width, c.height);
      if (!theirs) continue;
      ++compared;
      const auto ours = image->data.u16()->to_vector();
      const auto first = std::mismatch(theirs->begin(), theirs->end(), ours.begin()).first - theirs->begin();
      EXPECT_TRUE(*theirs == ours) << tool << " layout " << static_cast<int>(c.kind) << " bits " << c.bits
                                   << ": first difference at sample " << first;
      std::cout << tool << " layout " << static_cast<int>(c.kind) << " bits " << c.bits << " compared\n";
    }
  }
  if (compared == 0) GTEST_SKIP() << "no outside reader took the fixtures";
  std::cout << compared << " outside readings compared\n";
}

TEST(Rw2Decode, Refusals) {
  struct Case {
    const char* name;
    Rw2File file;
    std::size_t data_bytes;
    std::string want;
  };
  Rw2File base;
  const std::size_t enough = 400 * 16;  // 140 x 40 samples, 14 per block
  Rw2File f3 = base, f2_14 = base, no_format = base, other_compression = base, no_width = base, no_height = base,
          no_offset = base, huge = base, f8_fixed = base, f8_count = base, no_bits_list = base;
  f3.raw_format = 3;
  f2_14.raw_format = 2;
  f2_14.bits = 14;
  no_format.raw_format.reset();
  no_format.compression.reset();
  other_compression.raw_format.reset();
  other_compression.compression = 34827;
  no_width.extra = {{testing::rw2_tag::SensorWidth, tiff::Value::short_({0})}};
  no_height.extra = {{testing::rw2_tag::SensorHeight, tiff::Value::short_({0})}};
  no_offset.use_strip_offsets = true;
  no_offset.extra = {{tiff::tag::StripOffsets, tiff::Value::long_({})}};
  huge.extra = {{testing::rw2_tag::SensorWidth, tiff::Value::long_({65536})},
                {testing::rw2_tag::SensorHeight, tiff::Value::long_({16385})}};
  f8_fixed.raw_format = 8;
  f8_fixed.extra = {{testing::rw2_tag::Format8Param3A, tiff::Value::short_({7, 0, 0})}};
  f8_count.raw_format = 8;
  no_bits_list.raw_format = 8;
  const Case cases[] = {
      {"format 3", f3, enough, "unsupported raw variant: Panasonic raw format 3 with 12-bit samples"},
      {"format 2 at 14 bits", f2_14, enough, "unsupported raw variant: Panasonic raw format 2 with 14-bit samples"},
      {"no format, no compression", no_format, enough,
       "unsupported raw variant: Panasonic raw without a raw format (compression None)"},
      {"no format, other compression", other_compression, enough,
       "unsupported raw variant: Panasonic raw without a raw format (compression Some(34827))"},
      {"width 0", no_width, enough, "corrupt raw data: RW2 without sensor size"},
      {"height 0", no_height, enough, "corrupt raw data: RW2 without sensor size"},
      {"no offset", no_offset, enough, "corrupt raw data: RW2 without raw data offset"},
      {"too large", huge, enough, "limit exceeded: image too large"},
      {"truncated", base, enough - 1, "corrupt raw data: RW2 raw data truncated (6399 of 6400 bytes)"},
      {"format 8 fixed tag", f8_fixed, 0,
       "unsupported raw variant: Panasonic raw format 8 with tag 0x003a = [7, 0, 0]"},
      {"format 8 without strips", f8_count, 0, "corrupt raw data: RW2 format 8 without tag 0x0044"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteList file = c.file.write(ByteList(c.data_bytes, 0x11));
    for (const bool header_only : {false, true}) {
      const auto image = decode_with(file, header_only);
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().message(), c.want) << "header only " << header_only;
    }
  }
  // An offset past the end of the file.
  ByteList file = base.write({});
  const auto tiff = tiff::Tiff::parse(file);
  const std::uint64_t at = tiff->ifds.front().get(testing::rw2_tag::RawDataOffset)->offset;
  file[at] = 0xFF;
  file[at + 1] = 0xFF;
  EXPECT_EQ(raw::decode(file).error().message(), "corrupt raw data: RW2 raw data outside file");
}

// Format 8 strip lists that do not tile the picture.
TEST(Rw2Format8, StripListRefusals) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> columns;  // low halves; high halves 0
    std::vector<std::uint16_t> widths;
    std::uint16_t count;
    std::string want;
  };
  const Case cases[] = {
      {"count 65", {0, 3000}, {3000, 3000}, 65, "corrupt raw data: RW2 format 8: bad list in tag 0x0044"},
      {"short cover", {0, 3000}, {3000, 2999}, 2, "corrupt raw data: RW2 format 8: strips cover 5999 of 6000 columns"},
      {"overlap", {0, 2999}, {3000, 3000}, 2, "corrupt raw data: RW2 format 8: strip 1 outside the image or file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rw2File f;
    f.width = 6000;
    f.height = 2;
    f.raw_format = 8;
    f.bits = 14;
    const auto wide = [](std::uint16_t count, std::vector<std::uint16_t> lows) {
      std::vector<std::uint16_t> v{count};
      for (const std::uint16_t low : lows) {
        v.push_back(low);
        v.push_back(0);
      }
      return tiff::Value::short_(v);
    };
    std::vector<std::uint16_t> widths{static_cast<std::uint16_t>(c.widths.size())};
    widths.insert(widths.end(), c.widths.begin(), c.widths.end());
    f.extra = {{testing::rw2_tag::Format8StripOffsets, wide(c.count, {8, 8})},
               {testing::rw2_tag::Format8StripColumns, wide(2, c.columns)},
               {testing::rw2_tag::Format8StripBits, wide(2, {8, 8})},
               {testing::rw2_tag::Format8StripWidths, tiff::Value::short_(widths)},
               {testing::rw2_tag::Format8StripHeights, tiff::Value::short_({2, 2, 2})}};
    f.strip_widths = {3000, 3000};
    std::vector<testing::Rw2StripWriter> strips(2);
    strips[0].put(8, 0);
    strips[1].put(8, 0);
    const ByteList file = f.write({}, strips);
    const auto image = decode_with(file, true);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message(), c.want);
  }
}

TEST(Rw2Format8, CodeTable) {
  auto codes = testing::rw2_default_codes();
  ASSERT_TRUE(code_table(codes));
  struct Case {
    std::size_t category;
    CodePair pair;
    std::string want;
  };
  const Case refusals[] = {
      {5, {13, 0}, "unsupported raw variant: RW2 format 8: 13-bit code"},
      {3, {3, 9}, "corrupt raw data: RW2 format 8: code longer than its length"},
      {3, {3, 0}, "corrupt raw data: RW2 format 8: two categories with the same code"},  // category 0 is 000
  };
  for (const Case& c : refusals) {
    auto bad = codes;
    bad[c.category] = c.pair;
    const auto table = code_table(bad);
    ASSERT_FALSE(table) << c.want;
    EXPECT_EQ(table.error().message(), c.want);
  }
  // Category 4 (1010) starts with category 2's code (10): it loses its code
  // and its bits read as category 2 followed by the rest.
  std::array<CodePair, kFormat8Categories> prefix{};
  prefix[2] = {2, 0b10};
  prefix[4] = {4, 0b1010};
  const auto table = code_table(prefix);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->lookup(0b1010'0000'0000), (pef::Huffman::Entry{2, 2}));
  EXPECT_EQ(table->lookup(0b0000'0000'0000).length, 0);
}

TEST(Rw2Format8, StripsDecodeTheSameOnAnyThreadCount) {
  Rw2File f;
  const Fixture fx = fixture(Kind::Strips8, 14, f);
  const auto tiff = tiff::Tiff::parse(fx.file);
  ASSERT_TRUE(tiff);
  const auto format = format8(tiff->ifds.front(), tiff->byte_order, fx.file, 280, 120);
  ASSERT_TRUE(format) << format.error();
  // Where a cut strip runs dry depends on the picture, so strip 1's own
  // error, found with strip 1 alone cut short, is the one expected below.
  auto cut = format->strips;
  cut[1].bits /= 2;
  std::string strip1_error;
  {
    const base::PoolThreadLimit limit(1);
    std::vector<std::uint16_t> out(280 * 120);
    const auto failed = decode_strips(cut, format->table, 280, out);
    ASSERT_FALSE(failed);
    strip1_error = failed.error().message();
    EXPECT_TRUE(strip1_error.starts_with("corrupt raw data: RW2 format 8: strip data ends at row ")) << strip1_error;
  }
  cut[3].bits /= 3;
  for (const std::size_t threads : {1u, 8u}) {
    const base::PoolThreadLimit limit(threads);
    std::vector<std::uint16_t> out(280 * 120);
    ASSERT_TRUE(decode_strips(format->strips, format->table, 280, out));
    EXPECT_EQ(out, fx.samples) << threads;
    // Strips 1 and 3 cut short: strip 1's error, whatever runs first.
    std::fill(out.begin(), out.end(), 0);
    const auto failed = decode_strips(cut, format->table, 280, out);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), strip1_error) << threads;
  }
}

TEST(Rw2Format8, StreamEdgeCases) {
  const auto codes = testing::rw2_default_codes();
  const auto table = code_table(codes);
  ASSERT_TRUE(table);
  // All ones is no code of the table.
  const ByteList ones(16, 0xFF);
  std::vector<std::uint16_t> out(4);
  const Strip bad{ones, 2, 2, 128};
  const auto invalid = decode_strips(std::span(&bad, 1), *table, 2, out);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "corrupt raw data: RW2 format 8: invalid code in row 0");

  // Worked differences: category 3 reads 3 bits v; v >= 4 is +v, else
  // v - 7. Quad order top-left, bottom-left, top-right, bottom-right.
  testing::Rw2StripWriter w;
  const auto put = [&](unsigned category, std::uint32_t v) {
    w.put(codes[category].length, codes[category].code);
    w.put(category, v);
  };
  put(3, 5);       // top-left +5
  put(3, 2);       // bottom-left 2 - 7 = -5 -> clamped to 0
  put(1, 1);       // top-right +1
  put(16, 65535);  // bottom-right +65535
  std::vector<std::uint16_t> quad(4);
  const Strip worked{w.bytes(), 2, 2, w.bits()};
  ASSERT_TRUE(decode_strips(std::span(&worked, 1), *table, 2, quad));
  EXPECT_EQ(quad, (std::vector<std::uint16_t>{5, 1, 0, 65535}));

  // Row pairs restart from the predictors after the first quad of the pair
  // above, not from its last quad. A strip 4 wide, 4 tall: pair 0 codes
  // +5, +6, +7, +7 then +1 each; pair 1 codes +1 each in both quads.
  testing::Rw2StripWriter pairs_writer;
  const auto put4 = [&](std::int32_t diff) {
    // Category 1 carries +1; category 3 carries +4 to +7.
    const unsigned category = diff == 1 ? 1 : 3;
    pairs_writer.put(codes[category].length, codes[category].code);
    pairs_writer.put(category, static_cast<std::uint32_t>(diff));
  };
  for (const std::int32_t d : {5, 6, 7, 7}) put4(d);  // pair 0, quad 0
  for (int k = 0; k < 4; ++k) put4(1);                 // pair 0, quad 1
  for (int k = 0; k < 8; ++k) put4(1);                 // pair 1, quads 0 and 1
  std::vector<std::uint16_t> grid(16);
  const Strip pairs_strip{pairs_writer.bytes(), 4, 4, pairs_writer.bits()};
  ASSERT_TRUE(decode_strips(std::span(&pairs_strip, 1), *table, 4, grid));
  EXPECT_EQ(grid, (std::vector<std::uint16_t>{5, 7, 6, 8,     // row 0: TL, TR of quads 0 and 1
                                              6, 7, 7, 8,     // row 1: BL, BR
                                              6, 8, 7, 9,     // row 2: from pair 0's first quad, +1, then +1
                                              7, 8, 8, 9}));  // row 3

  // Saturation: +65535 to the top-left predictor on every row pair carries
  // it past 2^31 - 1, where it stays; the stored sample stays 65535.
  testing::Rw2StripWriter s;
  const std::size_t pairs = 32800;
  for (std::size_t p = 0; p < pairs; ++p) {
    s.put(codes[16].length, codes[16].code);
    s.put(16, 65535);
    for (int k = 0; k < 3; ++k) s.put(codes[0].length, codes[0].code);
  }
  std::vector<std::uint16_t> tall(2 * pairs * 2);
  const Strip saturating{s.bytes(), 2, static_cast<std::uint32_t>(2 * pairs), s.bits()};
  ASSERT_TRUE(decode_strips(std::span(&saturating, 1), *table, 2, tall));
  EXPECT_EQ(tall[tall.size() - 4], 65535);
  EXPECT_EQ(tall[tall.size() - 3], 0);
}

TEST(Rw2FillDefects, ZerosTakeTheMeanOfTheirSameColourNeighbours) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> samples;  // 5 x 5
    std::size_t at;
    std::uint16_t want;
  };
  // The centre (2, 2) is 0; its neighbours two away are at 10, 14, 2, 22.
  const auto with = [](std::initializer_list<std::pair<std::size_t, std::uint16_t>> set) {
    std::vector<std::uint16_t> s(25, 0);
    for (const auto& [i, v] : set) s[i] = v;
    return s;
  };
  const Case cases[] = {
      {"all neighbours zero", with({{0, 9}}), 12, 0},
      {"only down", with({{22, 40}}), 12, 40},
      {"mean truncates", with({{10, 10}, {14, 11}, {2, 20}, {22, 20}}), 12, 15},
  };
  for (const Case& c : cases) {
    auto s = c.samples;
    fill_defects(s, 5, Rect{2, 2, 1, 1});
    EXPECT_EQ(s[c.at], c.want) << c.name;
  }
  // A filled sample counts as a neighbour of the ones after it: (0, 0) is
  // filled from (2, 0) = 30, then (0, 2)... row by row.
  std::vector<std::uint16_t> chain(25, 0);
  chain[2] = 30;
  fill_defects(chain, 5, Rect{0, 0, 5, 5});
  EXPECT_EQ(chain[0], 30);
  EXPECT_EQ(chain[10], 30);  // from (0, 0), filled before it
  // Outside the area nothing changes.
  std::vector<std::uint16_t> outside(25, 0);
  outside[2] = 30;
  fill_defects(outside, 5, Rect{3, 3, 2, 2});
  EXPECT_EQ(outside[0], 0);
}

TEST(Rw2Decode, TagFallbacks) {
  struct Case {
    const char* name;
    Rw2File file;
    Rect area;
    Rect crop;
    std::vector<float> black;
  };
  Rw2File base;  // 140 x 40, format 4
  Rw2File flat = base, clamped = base, wide_crop = base, zeros = base, shifted = base;
  flat.borders = {{0, 10, 40, 10}};  // right = left
  clamped.borders = {{2, 2, 500, 500}};
  wide_crop.borders = {{2, 2, 38, 138}};
  wide_crop.crop = {{2, 2, 38, 139}};  // one pixel wider than the area
  zeros.blacks = {{0, 0, 0}};
  zeros.raw_format = 2;
  shifted.blacks = {{128, 100, 90}};
  shifted.borders = {{1, 1, 40, 140}};
  const Case cases[] = {
      {"right = left", flat, {0, 0, 140, 40}, {0, 0, 140, 40}, {15, 15, 15, 15}},
      {"borders clamped", clamped, {2, 2, 138, 38}, {0, 0, 138, 38}, {15, 15, 15, 15}},
      {"crop too wide", wide_crop, {2, 2, 136, 36}, {0, 0, 136, 36}, {15, 15, 15, 15}},
      {"black tags 0", zeros, {0, 0, 140, 40}, {0, 0, 140, 40}, {15, 15, 15, 15}},
      // RGGB seen from (1, 1) is BGGR; format 4 adds 15.
      {"black with offset", shifted, {1, 1, 139, 39}, {0, 0, 139, 39}, {105, 115, 115, 143}},
  };
  for (const Case& c : cases) {
    const std::size_t blocks = c.file.raw_format == 2 ? 560 : 400;
    const auto image = decode_with(c.file.write(ByteList(blocks * 16, 0x21)), true);
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ(image->active_area, c.area) << c.name;
    EXPECT_EQ(image->crop, c.crop) << c.name;
    EXPECT_EQ(image->black.values, c.black) << c.name;
  }
}

TEST(Rw2Decode, LevelsBalanceAndIso) {
  Rw2File f;
  f.white_limits = {{4000, 4095, 5000}};
  f.iso = 800;
  f.wb = {{0, 256, 300}};  // red 0: no balance
  const ByteList file = f.write(ByteList(400 * 16, 0x21));
  const auto header = decode_with(file, true);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->white, (std::vector<float>{4000.0f}));
  EXPECT_FALSE(header->as_shot_wb);
  EXPECT_EQ(header->metadata.iso, 800u);
  // A black at or above the white gives the largest code.
  f.blacks = {{4090, 4090, 4090}};
  const auto dark = decode_with(f.write(ByteList(400 * 16, 0x21)), true);
  ASSERT_TRUE(dark);
  EXPECT_EQ(dark->white, (std::vector<float>{4095.0f}));
  // Words without a raw format, 14 bits: shifted right by 2.
  Rw2File words;
  words.raw_format.reset();
  words.compression = 34828;
  words.bits = 14;
  ByteList data;
  for (std::size_t i = 0; i < 140 * 40; ++i) tiff::put_u16(tiff::ByteOrder::Little, data, 0xFFFF);
  const auto image = raw::decode(words.write(data));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ((*image->data.u16())[0], 16383);
}

ByteList distortion_record(std::int16_t k1, std::int16_t k2, std::int16_t k3, std::int16_t s, std::uint16_t r0,
                           std::uint16_t flags = 1) {
  ByteList r(26, 0);
  const auto put = [&](std::size_t at, std::uint16_t v) {
    r[at] = static_cast<std::uint8_t>(v);
    r[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put(8, static_cast<std::uint16_t>(k2));
  put(10, static_cast<std::uint16_t>(s));
  put(14, flags);
  put(16, static_cast<std::uint16_t>(k1));
  put(22, static_cast<std::uint16_t>(k3));
  put(24, r0);
  return r;
}

std::optional<opcodes::Opcode> distortion_of(const ByteList& record, std::size_t w = 4001, std::size_t h = 3001) {
  tiff::IfdBuilder ifd;
  ifd.set(testing::rw2_tag::DistortionInfo, tiff::Value::undefined(record));
  const ByteList file = testing::write_tiff({ifd}, tiff::ByteOrder::Little);
  const auto tiff = tiff::Tiff::parse(file);
  return distortion(tiff->ifds.front(), w, h);
}

TEST(Rw2Distortion, RecordsAndTheirFit) {
  // Half diagonal of 4001 x 3001: 2500 pixels.
  struct Case {
    const char* name;
    ByteList record;
    bool opcode;
  };
  const Case cases[] = {
      {"flags 0x0011 count", distortion_record(-1000, 0, 0, 0, 2500, 0x0011), true},
      {"flags 0x0002 ignored", distortion_record(-1000, 0, 0, 0, 2500, 0x0002), false},
      {"all zero", distortion_record(0, 0, 0, 0, 2500), false},
      {"reference radius too small", distortion_record(-1000, 0, 0, 0, 1249), false},
      {"reference radius too large", distortion_record(-1000, 0, 0, 0, 5001), false},
      {"scale too small", distortion_record(0, 0, 0, -8193, 2500), false},
      {"short record", ByteList(25, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(distortion_of(c.record).has_value(), c.opcode) << c.name;

  // A scale alone: the forward map is the identity, so the warp is t -> scale t.
  const auto scaled = distortion_of(distortion_record(0, 0, 0, 3277, 2500));
  ASSERT_TRUE(scaled);
  const auto& warp = std::get<opcodes::WarpRectilinear>(*scaled);
  ASSERT_EQ(warp.planes.size(), 1u);
  EXPECT_NEAR(warp.planes[0][0], 1.0 + 3277.0 / 32768.0, 1e-6);
  for (std::size_t i = 1; i < 6; ++i) EXPECT_NEAR(warp.planes[0][i], 0.0, 1e-6);
  EXPECT_EQ(warp.center_x, 0.5);
  EXPECT_EQ(warp.center_y, 0.5);

  // Barrel distortion k1 = -0.05 with r0 at the half diagonal (a = 1): the
  // warp g undoes the forward map f(r) = r (1 + k1 r^2), f(g(t)) = t.
  const auto barrel = distortion_of(distortion_record(-1638, 0, 0, 0, 2500));
  ASSERT_TRUE(barrel);
  const auto& k = std::get<opcodes::WarpRectilinear>(*barrel).planes[0];
  const double k1 = -1638.0 / 32768.0;
  for (const double t : {0.1, 0.5, 0.9, 1.0}) {
    const double g = k[0] * t + k[1] * t * t * t + k[2] * std::pow(t, 5) + k[3] * std::pow(t, 7);
    EXPECT_NEAR(g * (1 + k1 * g * g), t, 0.001) << t;
  }
}

TEST(Rw2Decode, DistortionBecomesTheOnlyListThreeOpcode) {
  Rw2File f;
  f.distortion = distortion_record(0, 0, 0, 3277, 73);  // half diagonal of 140 x 40: 72.8
  const auto image = decode_with(f.write(ByteList(400 * 16, 0x21)), true);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->opcodes.list3.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<opcodes::WarpRectilinear>(image->opcodes.list3[0]));
  EXPECT_TRUE(image->opcodes.list1.empty());
  EXPECT_TRUE(image->opcodes.list2.empty());
}

TEST(Rw2SharedFiles, ProbeAndDecodeOrRefuse) {
  OSPRANE_REQUIRE_SHARED_DATA(dir);
  struct Case {
    const char* path;
    std::string want;  // empty: decodes
  };
  const Case cases[] = {
      {"raw/panasonic/exiftool_Panasonic.rw2", "corrupt raw data: RW2 raw data truncated ("},
      {"raw/panasonic/mei_Issue_419.rw2", ""},
      {"raw/_headers/filetype_fixture.rw2", ""},
  };
  for (const Case& c : cases) {
    const ByteList file = testing::read_file(dir / c.path);
    ASSERT_FALSE(file.empty()) << c.path;
    EXPECT_EQ(probe(file), RawFormat::Rw2) << c.path;
    const auto full = raw::decode(file);
    const auto header = decode_with(file, true);
    ASSERT_EQ(full.has_value(), header.has_value()) << c.path;
    if (full) continue;
    EXPECT_EQ(full.error().message(), header.error().message()) << c.path;
    if (!c.want.empty()) {
      EXPECT_EQ(full.error().message().substr(0, c.want.size()), c.want) << c.path;
    }
    std::cout << c.path << ": " << full.error().message() << "\n";
  }
}

}  // namespace
}  // namespace osprane::raw::vendor::rw2
