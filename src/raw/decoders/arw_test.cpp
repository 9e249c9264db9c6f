#include "raw/decoders/arw.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>

#include "base/parallel.h"
#include "base/testing/shared_data.h"
#include "raw/decode.h"
#include "raw/decoders/arw_tiles.h"
#include "raw/decoders/sr2.h"
#include "raw/decoders/testing/arw_files.h"
#include "ljpeg/testing/ljpeg_stream.h"
#include "raw/probe.h"

namespace osprane::raw::vendor::arw {
namespace {

using testing::ArwFile;
using testing::ByteList;

std::vector<std::uint16_t> picture(const ArwFile& f, unsigned bits) {
  return testing::picture_mosaic(f.width, f.height, bits, f.cfa, 0);
}

std::vector<std::uint16_t> samples_of(const RawImage& image) {
  return image.data.u16() ? image.data.u16()->to_vector() : std::vector<std::uint16_t>{};
}

struct Layout {
  const char* name;
  ArwFile file;
  unsigned picture_bits;
  std::uint32_t stored_bits;
  unsigned dcraw_shift;  // dcraw gives our samples shifted right by this much
};

std::vector<Layout> layouts() {
  ArwFile words;  // 14-bit samples in 16-bit words
  words.width = 96;
  words.height = 64;
  ArwFile words_be = words;
  words_be.big_endian = true;
  ArwFile curve = words;
  curve.compression = 32767;
  curve.bits = 12;
  curve.width = 128;  // whole groups of 32
  ArwFile curve_tail = curve;
  curve_tail.width = 100;  // a 4-pixel tail left at code 0
  curve_tail.tone_curve = std::vector<std::uint32_t>{6000, 9000, 11000, 13000};
  ArwFile packed = words;
  packed.compression = 32767;
  packed.packed12 = true;
  packed.bits = 12;
  ArwFile quad = words;
  quad.compression = 7;
  quad.tile = std::pair<std::uint32_t, std::uint32_t>{32, 32};
  quad.width = 80;  // edge tiles cut by the image
  quad.height = 48;
  ArwFile arw6 = words;  // the tiled wavelet codec, 2 x 2 tiles
  arw6.compression = 32766;
  arw6.arw6_tile = {48, 32};
  return {
      {"words", words, 14, 14, 0},         {"words_big_endian", words_be, 14, 14, 0},
      {"curve", curve, 14, 14, 2},         {"curve_tail", curve_tail, 14, 14, 2},
      {"packed12", packed, 12, 12, 0},     {"quad_tiles", quad, 14, 14, 0},
      {"arw6", arw6, 14, 16, 0},
  };
}

TEST(ArwDecode, EveryLayoutDecodesExactly) {
  for (const Layout& l : layouts()) {
    std::vector<std::uint16_t> want = picture(l.file, l.picture_bits);
    const ByteList file = l.file.write(want);
    ASSERT_EQ(probe(file), RawFormat::Arw) << l.name;
    auto image = raw::decode(file);
    ASSERT_TRUE(image.has_value()) << l.name << ": " << image.error().message();
    EXPECT_EQ(image->format, RawFormat::Arw);
    EXPECT_EQ(image->bits_per_sample, l.stored_bits) << l.name;
    EXPECT_EQ(image->width, l.file.width);
    EXPECT_EQ(image->height, l.file.height);
    EXPECT_EQ(samples_of(*image), want) << l.name;
    // Header-only gives the same header.
    auto header = raw::decode_with(file, true);
    ASSERT_TRUE(header.has_value()) << l.name << ": " << header.error().message();
    EXPECT_TRUE(header->data.empty());
    EXPECT_EQ(header->crop, image->crop) << l.name;
    EXPECT_EQ(header->black, image->black) << l.name;
    EXPECT_EQ(header->cfa, image->cfa) << l.name;
  }
}

// LibRaw's unprocessed_raw and dcraw read every layout but the quad tiles
// (LibRaw 0.20 takes them for two-component DNG-style tiles). Both leave
// the curve's top codes unclamped (up to 17204) where we stop at the
// 14-bit top, and dcraw scales curve-compressed samples down by 4. Neither
// reads the tiled wavelet codec.
TEST(ArwDecode, OutsideReadersAgree) {
  OSPRANE_REQUIRE_TOOL("unprocessed_raw");
  for (const Layout& l : layouts()) {
    if (l.file.tile || l.file.compression == 32766) continue;
    std::vector<std::uint16_t> want = picture(l.file, l.picture_bits);
    const ByteList file = l.file.write(want);
    const auto ours = samples_of(*raw::decode(file));
    const auto peer_view = [&](std::vector<std::uint16_t> theirs, unsigned shift) {
      for (auto& v : theirs) v = std::min<std::uint16_t>(v, static_cast<std::uint16_t>(16383 >> shift));
      return theirs;
    };
    if (const auto libraw = testing::outside_samples("unprocessed_raw", file, l.file.width, l.file.height)) {
      EXPECT_EQ(peer_view(*libraw, 0), ours) << l.name << " (LibRaw)";
    } else {
      ADD_FAILURE() << l.name << ": LibRaw does not read the fixture";
    }
    if (const auto dcraw = testing::outside_samples("dcraw", file, l.file.width, l.file.height)) {
      std::vector<std::uint16_t> shifted = ours;
      for (auto& v : shifted) v = static_cast<std::uint16_t>(v >> l.dcraw_shift);
      EXPECT_EQ(peer_view(*dcraw, l.dcraw_shift), shifted) << l.name << " (dcraw)";
    }
  }
}

TEST(ArwDecode, ByteOrderOfWordsIsDetected) {
  // The detection reads the statistics of a photograph; the smooth stand-in
  // picture used without the shared data spans the whole range evenly.
  if (!osprane::testing::shared_data_dir()) GTEST_SKIP() << "shared sample files (../shared/data) are absent";
  ArwFile f;
  f.words_swapped = true;  // declared little-endian, stored big-endian
  auto want = picture(f, 14);
  const ByteList file = f.write(want);
  auto image = raw::decode(file);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(samples_of(*image), want);
}

TEST(ArwDecode, Refusals) {
  struct Case {
    const char* name;
    ArwFile file;
    std::string want;
  };
  ArwFile curve;
  curve.compression = 32767;
  curve.bits = 12;
  ArwFile short_curve = curve, doubled = curve, not_cfa, arw6_12bit;
  arw6_12bit.compression = 32766;
  arw6_12bit.bits = 12;
  short_curve.strip_bytes_delta = -1;  // neither one byte per pixel nor packed
  doubled.strip_bytes_delta = 64 * 48;  // W x H x 2 bytes
  not_cfa.cfa = Cfa::bayer_static("RGGB");
  const Case cases[] = {
      {"short_curve", short_curve,
       "unsupported raw variant: Sony ARW version 1 / packed compressed variant (raw strip is not one byte per pixel)"},
      {"doubled", doubled,
       "unsupported raw variant: Sony ARW version 1 / packed compressed variant (raw strip is not one byte per pixel)"},
      {"arw6_12bit", arw6_12bit, "unsupported raw variant: ARW6 12-bit mode (no sample to verify)"},
  };
  for (const Case& c : cases) {
    auto samples = picture(c.file, 14);
    const auto got = raw::decode(c.file.write(samples));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
  // No IFD with a CFA photometric or a tone curve.
  testing::IfdBuilder ifd0 = testing::camera_ifd("SONY", "DSC-RX100", {});
  testing::set_strip(ifd0, 8, 8, 16, 1, ByteList(128, 0), 1);
  const auto plain = decode(testing::write_tiff({ifd0}, tiff::ByteOrder::Little), false);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message(), "unsupported raw variant: ARW without a CFA image IFD (old ARW or SR2)");
}

TEST(ArwDecode, LevelsFromTagsAndFallbacks) {
  struct Case {
    const char* name;
    ArwFile file;
    unsigned picture_bits;
    BlackLevel black;
    float white;  // 0: the estimate
  };
  ArwFile tagged;
  tagged.black = std::vector<std::uint32_t>{512, 513, 514, 515};
  tagged.white = 16000;
  ArwFile twelve;  // 12 bits declared, samples below 8192: black 128
  twelve.bits = 12;
  ArwFile twelve_hot = twelve;  // samples reach 8192: levelled as 14-bit
  BlackLevel pattern;
  pattern.values = {512, 513, 514, 515};
  pattern.repeat_rows = 2;
  pattern.repeat_cols = 2;
  const Case cases[] = {
      {"tagged", tagged, 14, pattern, 16000},
      {"twelve", twelve, 12, BlackLevel::uniform(128), 0},
      {"twelve_hot", twelve_hot, 14, BlackLevel::uniform(512), 0},
  };
  for (const Case& c : cases) {
    auto samples = picture(c.file, c.picture_bits);
    const ByteList file = c.file.write(samples);
    auto image = raw::decode(file);
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error().message();
    EXPECT_EQ(image->black, c.black) << c.name;
    EXPECT_EQ(image->bits_per_sample, c.file.bits) << c.name;
    if (c.white > 0) {
      EXPECT_EQ(image->white, std::vector<float>{c.white}) << c.name;
    }
    // Header-only: the estimate falls back to the top of the range.
    auto header = raw::decode_with(file, true);
    ASSERT_TRUE(header.has_value());
    if (c.white == 0) {
      EXPECT_EQ(header->white, std::vector<float>{static_cast<float>((1u << c.file.bits) - 1)}) << c.name;
    }
  }
}

// Without Sony's level tags the levels follow the decoded samples, not
// BitsPerSample: curve-compressed rows decode to 14-bit samples whatever the
// directory declares (packed rows are recognised by their 12 bits).
TEST(ArwDecode, LevelsWithoutTagsFollowTheDecodedScale) {
  struct Case {
    const char* name;
    bool packed12;
    std::uint16_t declared_bits;
    unsigned scale_bits;
    float black;
  };
  const Case cases[] = {
      {"curve declared 8", false, 8, 14, 512}, {"curve declared 12", false, 12, 14, 512},
      {"curve declared 14", false, 14, 14, 512}, {"packed", true, 12, 12, 128},
  };
  for (const Case& c : cases) {
    ArwFile f;
    f.width = 128;
    f.height = 32;
    f.compression = 32767;
    f.packed12 = c.packed12;
    f.bits = c.declared_bits;
    auto samples = picture(f, c.scale_bits);
    const ByteList file = f.write(samples);
    const auto image = raw::decode(file);
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error().message();
    EXPECT_EQ(image->bits_per_sample, c.scale_bits) << c.name;
    EXPECT_EQ(image->black, BlackLevel::uniform(c.black)) << c.name;
    const float brightest = static_cast<float>(*std::max_element(samples.begin(), samples.end()));
    ASSERT_EQ(image->white.size(), 1u);
    // The white level is estimated from the brightest samples, so it may
    // sit a little below the very brightest one; on the wrong scale it
    // would be far below (255 for 8 declared bits, 4095 for 12).
    EXPECT_GT(image->white[0], 0.9f * brightest) << c.name;
    EXPECT_LE(image->white[0], static_cast<float>((1u << c.scale_bits) - 1)) << c.name;
    const auto header = raw::decode_with(file, true);
    ASSERT_TRUE(header.has_value()) << c.name;
    EXPECT_EQ(header->black, image->black) << c.name;
    EXPECT_EQ(header->white, std::vector<float>{static_cast<float>((1u << c.scale_bits) - 1)}) << c.name;
  }
}

TEST(ArwDecode, WhiteBalanceSources) {
  struct Case {
    const char* name;
    ArwFile file;
    std::optional<std::array<float, 3>> want;
  };
  ArwFile tag7313;
  tag7313.wb_rggb = std::vector<std::uint32_t>{2048, 1024, 1024, 1536};
  ArwFile bad7313 = tag7313;  // ratio 10: refused, no other source
  bad7313.wb_rggb = std::vector<std::uint32_t>{10240, 1024, 1024, 1536};
  ArwFile note;  // the maker note's enciphered levels for the model's group
  note.tag2010_levels = std::array<std::uint16_t, 3>{600, 256, 400};
  ArwFile note_big = note;
  note_big.big_endian = true;
  ArwFile note_v = note;  // "DSC-HX99V" matches "DSC-HX99"
  note_v.model = "DSC-HX99V";
  ArwFile unknown = note;  // a model without a group
  unknown.model = "ILCE-1";
  ArwFile by_number = note;  // another maker's name: the model number decides
  by_number.make = "Hasselblad";
  by_number.model = "Lunar";
  by_number.model_number = 289;
  by_number.tag2010_offset = 0x1180;
  ArwFile sr2_7303;  // SR2 0x7303 may go to 16
  sr2_7303.sr2 = testing::Sr2Block{};
  sr2_7303.sr2->entries[0x7303] = {1000, 10000, 500, 1000};
  ArwFile sr2_7303_far = sr2_7303;
  sr2_7303_far.sr2->entries[0x7303] = {1000, 20000, 500, 1000};
  ArwFile sr2_7313 = sr2_7303;  // 0x7313 comes first
  sr2_7313.sr2->entries[0x7313] = {2000, 1000, 1000, 1500};
  const Case cases[] = {
      {"tag7313", tag7313, std::array<float, 3>{2.0f, 1.0f, 1.5f}},
      {"bad7313", bad7313, std::nullopt},
      {"note", note, std::array<float, 3>{600.0f / 256, 1.0f, 400.0f / 256}},
      {"note_big_endian", note_big, std::array<float, 3>{600.0f / 256, 1.0f, 400.0f / 256}},
      {"note_v", note_v, std::array<float, 3>{600.0f / 256, 1.0f, 400.0f / 256}},
      {"unknown_model", unknown, std::nullopt},
      {"model_number", by_number, std::array<float, 3>{600.0f / 256, 1.0f, 400.0f / 256}},
      {"sr2_7303", sr2_7303, std::array<float, 3>{10.0f, 1.0f, 0.5f}},
      {"sr2_7303_far", sr2_7303_far, std::nullopt},
      {"sr2_7313", sr2_7313, std::array<float, 3>{2.0f, 1.0f, 1.5f}},
  };
  for (const Case& c : cases) {
    auto samples = picture(c.file, 14);
    auto image = raw::decode_with(c.file.write(samples), true);
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error().message();
    EXPECT_EQ(image->as_shot_wb, c.want) << c.name;
  }
}

TEST(ArwDecode, CropsAndPresets) {
  struct Case {
    const char* name;
    ArwFile file;
    Rect want;
  };
  ArwFile base;
  base.width = 6048 / 8;  // small stand-ins keep the files small
  base.height = 4024 / 8;
  ArwFile sony = base;
  sony.sony_crop = std::array<std::uint32_t, 4>{10, 12, 600, 400};
  ArwFile sony_over = base;
  sony_over.sony_crop = std::array<std::uint32_t, 4>{10, 12, 900, 900};
  ArwFile full = base;
  full.full_size = std::array<std::uint32_t, 2>{480, 740};
  ArwFile full_packed = full;
  full_packed.compression = 32767;
  full_packed.packed12 = true;
  full_packed.bits = 12;
  ArwFile sr2 = base;
  sr2.sr2 = testing::Sr2Block{};
  sr2.sr2->entries[0x74C3] = {12, 8, 712, 408};
  ArwFile sr2_odd = sr2;
  sr2_odd.sr2->entries[0x74C3] = {13, 8, 712, 408};
  const Case cases[] = {
      {"sony", sony, {10, 12, 600, 400}},
      {"sony_clamped", sony_over, {10, 12, 746, 491}},
      {"full_size", full, {0, 0, 740, 480}},
      {"full_size_packed", full_packed, {8, 10, 740, 480}},
      {"sr2", sr2, {12, 8, 700, 400}},
      {"sr2_odd", sr2_odd, {0, 0, 756, 503}},
  };
  for (const Case& c : cases) {
    auto samples = picture(c.file, c.file.bits);
    auto image = raw::decode_with(c.file.write(samples), true);
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error().message();
    EXPECT_EQ(image->crop, c.want) << c.name;
    EXPECT_EQ(image->metadata.width, c.want.width) << c.name;
  }
}

TEST(ArwSr2, PresetsBlackAndKeyForms) {
  ArwFile f;
  f.sr2 = testing::Sr2Block{};
  auto& e = f.sr2->entries;
  e[0x7310] = {512, 512, 513, 512};
  e[0x782D] = {1580, 1024, 3840};
  e[0x782C] = {2004, 1024, 2856};
  e[0x7824] = {2568, 1024, 2112};
  e[0x782B] = {2996, 1024, 1752};
  e[0x782A] = {3404, 1024, 1460};
  auto samples = picture(f, 14);
  auto image = raw::decode_with(f.write(samples), true);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->black, BlackLevel::uniform(512.25f));
  ASSERT_TRUE(image->color.kelvin_presets.has_value());
  EXPECT_EQ(image->color.kelvin_presets->presets[4].temperature, 8500.0f);

  // A key of type LONG is refused, and so is a block over 1 MiB: the
  // fallbacks hold.
  ArwFile long_key = f, too_long = f, spread = f;
  long_key.sr2->key_as_long = true;
  too_long.sr2->length_override = 1048577;
  spread.sr2->entries[0x7310] = {512, 512, 600, 512};
  for (ArwFile* g : {&long_key, &too_long, &spread}) {
    auto s = picture(*g, 14);
    auto img = raw::decode_with(g->write(s), true);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->black, BlackLevel::uniform(512.0f));
    if (g != &spread) {
      EXPECT_FALSE(img->color.kelvin_presets.has_value());
    }
  }
}

TEST(ArwSr2, KeystreamDeciphersItsOwnBlocks) {
  // 1001 bytes: the last byte stays as stored.
  std::vector<std::uint8_t> block(1001);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 13);
  const auto plain = sr2::SubIfd::decrypt_keyed(block, 100, io::ByteOrder::Little, 0x7E5C9A0F);
  EXPECT_EQ(plain.bytes.back(), block.back());
  EXPECT_NE(plain.bytes[0], block[0]);
  const auto again = sr2::SubIfd::decrypt_keyed(plain.bytes, 100, io::ByteOrder::Little, 0x7E5C9A0F);
  EXPECT_EQ(again.bytes, block);
  // A longer stream starts with the shorter one.
  const auto a = sr2::keystream(0x7E5C9A0F, 127), b = sr2::keystream(0x7E5C9A0F, 300);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
}

TEST(ArwTag2010, SubstitutionInvertsTheCamerasCipher) {
  for (unsigned b = 0; b < 256; ++b) {
    EXPECT_EQ(decipher_byte(testing::sony_encipher(static_cast<std::uint8_t>(b))), b) << b;
  }
}

TEST(ArwTiles, YcbcrConversion) {
  const YcbcrParameters p;
  EXPECT_EQ(ycbcr_to_rgb(1000, 16384, 16384, p), (std::array<std::uint16_t, 3>{1000, 1000, 1000}));
  EXPECT_EQ(ycbcr_to_rgb(1000, 16384, 17384, p), (std::array<std::uint16_t, 3>{2402, 286, 1000}));
  testing::IfdBuilder ok, bad_ref, five, bad_k;
  ok.set(tiff::tag::ReferenceBlackWhite, testing::Value::long_({0, 16383, 16384, 16384, 16384, 16384}));
  bad_ref.set(tiff::tag::ReferenceBlackWhite, testing::Value::long_({0, 16383, 16384, 16383, 16384, 16384}));
  five.set(tiff::tag::ReferenceBlackWhite, testing::Value::long_({0, 16383, 16384, 16384, 16384}));
  bad_k.set(tiff::tag::YCbCrCoefficients, testing::Value::rational({{299, 1000}, {587, 1000}, {214, 1000}}));
  const auto check = [](const testing::IfdBuilder& b) {
    auto parsed = tiff::Tiff::parse(testing::write_tiff({b}, tiff::ByteOrder::Little));
    return ycbcr_parameters(parsed->ifds.front());
  };
  EXPECT_TRUE(check(ok).has_value());
  EXPECT_EQ(check(bad_ref).error().message(), "unsupported raw variant: Sony YCbCr reference levels");
  EXPECT_EQ(check(five).error().message(), "corrupt raw data: YCbCr reference levels");
  EXPECT_EQ(check(bad_k).error().message(), "corrupt raw data: invalid YCbCr coefficients");
}

// Two 16 x 8 YCbCr tiles of flat planes (Y 1000, Cb 16384, Cr 17384) in a
// 24 x 8 picture: the right tile is cut by the image.
TEST(ArwTiles, YcbcrFileDecodes) {
  ljpeg::testing::StreamSpec spec;
  spec.precision = 15;
  spec.width = 16;
  spec.height = 8;
  spec.sampling = {0x21, 0x11, 0x11};
  ljpeg::testing::StreamBuilder stream(spec);
  for (std::size_t mcu = 0; mcu < 8 * 8; ++mcu) {
    // Only each plane's first sample differs from its prediction.
    stream.diff(mcu == 0 ? 1000 - 16384 : 0).diff(0).diff(0).diff(mcu == 0 ? 1000 : 0);
  }
  const ByteList tile = stream.finish();
  testing::IfdBuilder ifd0 = testing::camera_ifd("SONY", "ILCE-7RM3", {});
  ifd0.set(tiff::tag::ImageWidth, testing::Value::long_({24}));
  ifd0.set(tiff::tag::ImageLength, testing::Value::long_({8}));
  ifd0.set(tiff::tag::BitsPerSample, testing::Value::short_({14, 14, 14}));
  ifd0.set(tiff::tag::Compression, testing::Value::short_({7}));
  ifd0.set(tiff::tag::PhotometricInterpretation, testing::Value::short_({6}));
  ifd0.set(tiff::tag::SamplesPerPixel, testing::Value::short_({3}));
  ifd0.set(tiff::tag::PlanarConfiguration, testing::Value::short_({1}));
  ifd0.set(tiff::tag::SonyToneCurve, testing::Value::short_({8000, 10400, 12900, 14100}));
  ifd0.set_image(tiff::Tiles{16, 8, {tile, tile}});
  const ByteList file = testing::write_tiff({ifd0}, tiff::ByteOrder::Little);
  auto image = decode(file, false);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->samples_per_pixel, 3u);
  EXPECT_FALSE(image->cfa.has_value());
  EXPECT_EQ(image->white, std::vector<float>{16895.0f});
  EXPECT_EQ(image->black, BlackLevel::uniform(1024.0f));
  EXPECT_EQ(image->as_shot_wb, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  std::vector<std::uint16_t> want;
  for (int i = 0; i < 24 * 8; ++i) want.insert(want.end(), {2402, 286, 1000});
  EXPECT_EQ(samples_of(*image), want);
  const auto header = decode(file, true);
  ASSERT_TRUE(header.has_value());
  EXPECT_TRUE(header->data.empty());
}

TEST(ArwTiles, DamagedQuadTileLeavesItsAreaZero) {
  ArwFile f;
  f.compression = 7;
  f.width = 128;
  f.height = 96;
  f.tile = std::pair<std::uint32_t, std::uint32_t>{32, 32};  // 12 tiles
  auto want = picture(f, 14);
  ByteList file = f.write(want);
  auto parsed = tiff::Tiff::parse(file);
  const auto info = parsed->ifds.front().image();
  const auto chunks = info->chunks(file.size());
  // Damage tile 5: its marker bytes become zero.
  std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(chunks[5].offset), 8, 0);
  auto image = raw::decode(file);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  const auto got = samples_of(*image);
  for (std::size_t y = 0; y < f.height; ++y) {
    for (std::size_t x = 0; x < f.width; ++x) {
      const bool damaged = x >= chunks[5].x && x < chunks[5].x + 32u && y >= chunks[5].y && y < chunks[5].y + 32u;
      ASSERT_EQ(got[y * f.width + x], damaged ? 0 : want[y * f.width + x]) << x << "," << y;
    }
  }
  // Every tile damaged: the first tile's error.
  for (const auto& c : chunks) std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(c.offset), 8, 0);
  const auto none = raw::decode(file);
  ASSERT_FALSE(none.has_value());
}

TEST(ArwDecode, ThreadCountDoesNotChangeTheSamples) {
  for (const Layout& l : layouts()) {
    std::vector<std::uint16_t> want = picture(l.file, l.picture_bits);
    const ByteList file = l.file.write(want);
    std::vector<std::uint16_t> one;
    {
      base::PoolThreadLimit limit(1);
      one = samples_of(*raw::decode(file));
    }
    EXPECT_EQ(one, samples_of(*raw::decode(file))) << l.name;
  }
}

TEST(ArwDecode, MutatedFilesNeverCrash) {
  std::uint32_t state = 12345;
  for (const Layout& l : layouts()) {
    std::vector<std::uint16_t> want = picture(l.file, l.picture_bits);
    ArwFile f = l.file;
    f.sr2 = testing::Sr2Block{};
    f.sr2->entries[0x7310] = {512, 512, 512, 512};
    f.tag2010_levels = std::array<std::uint16_t, 3>{600, 256, 400};
    const ByteList file = f.write(want);
    for (int round = 0; round < 400; ++round) {
      ByteList m = file;
      const int edits = 1 + round % 8;
      for (int e = 0; e < edits; ++e) {
        state = state * 1664525u + 1013904223u;
        m[(state >> 8) % m.size()] = static_cast<std::uint8_t>(state >> 24);
      }
      if (round % 50 == 49) m.resize((state >> 4) % m.size());
      const auto full = raw::decode(m);
      const auto header = raw::decode_with(m, true);
      // What decodes is a whole, consistent image, and reading the header
      // only finds the same size, pattern and crop.
      if (full) {
        EXPECT_TRUE(full->check(true)) << l.name << " round " << round;
        ASSERT_TRUE(header) << l.name << " round " << round << ": " << header.error();
        EXPECT_EQ(header->width, full->width) << l.name << " round " << round;
        EXPECT_EQ(header->height, full->height) << l.name << " round " << round;
        EXPECT_EQ(header->cfa, full->cfa) << l.name << " round " << round;
        EXPECT_EQ(header->crop, full->crop) << l.name << " round " << round;
      }
      if (header) {
        EXPECT_TRUE(header->data.empty()) << l.name << " round " << round;
      }
    }
  }
}

// The shared truncated ZV-E10 file: its SR2 private directory and maker
// note deciphered as exiftool deciphers them.
TEST(ArwSharedFile, Sr2AndMakerNoteMatchExiftool) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const ByteList file = testing::read_file(data / "raw/sony/filetype_fixture-sony-zv-e10.arw");
  ASSERT_FALSE(file.empty());
  const auto tiff = tiff::Tiff::parse(file);
  ASSERT_TRUE(tiff.has_value());
  const auto sub = sr2::SubIfd::read(file, tiff->ifds.front(), tiff->byte_order);
  ASSERT_TRUE(sub.has_value());
  // Values exiftool 12 reports for this file.
  EXPECT_EQ(sub->shorts(0x7310), (std::vector<double>{512, 512, 512, 512}));
  EXPECT_EQ(sub->shorts(0x7313), (std::vector<double>{2760, 1024, 1024, 1960}));
  EXPECT_EQ(sub->shorts(0x782A), (std::vector<double>{3404, 1024, 1460}));
  EXPECT_EQ(sub->shorts(0x782D), (std::vector<double>{1580, 1024, 3840}));
  EXPECT_EQ(sub->shorts(0x7824), (std::vector<double>{2568, 1024, 2112}));
  EXPECT_EQ(sr2_black_levels(*sub), 512.0f);
  EXPECT_EQ(sr2_crop(6048, 4024, *sub), (Rect{12, 12, 6000, 4000}));
  EXPECT_TRUE(sr2_kelvin_presets(*sub).has_value());

  // The raw directory lies past the cut (the probe sees a preview
  // container): the Sony decoder refuses it, in both modes.
  for (bool header_only : {false, true}) {
    const auto image = decode(file, header_only);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().message(), "unsupported raw variant: ARW without a CFA image IFD (old ARW or SR2)");
  }
  if (osprane::testing::have_tool("exiftool")) {
    // exiftool's dump of tag 0x2010 as stored and deciphered: the first 80
    // bytes of each must map byte for byte through our substitution.
    const std::string out = osprane::testing::run_command(
        "exiftool -v3 '" + (data / "raw/sony/filetype_fixture-sony-zv-e10.arw").string() + "' 2>&1");
    const auto dump_after = [&](const std::string& marker) {
      std::vector<std::uint8_t> bytes;
      std::size_t at = out.find(marker);
      if (at == std::string::npos) return bytes;
      std::istringstream lines(out.substr(at));
      std::string line;
      std::getline(lines, line);
      while (bytes.size() < 80 && std::getline(lines, line)) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos || line.find("snip") != std::string::npos) break;
        std::istringstream hex(line.substr(colon + 2, 48));
        std::string byte;
        while (hex >> byte) bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
      }
      return bytes;
    };
    const auto stored = dump_after("Tag 0x2010 (");
    const auto plain = dump_after("[Deciphered Tag2010");
    ASSERT_EQ(stored.size(), 80u);
    ASSERT_EQ(plain.size(), 80u);
    for (std::size_t i = 0; i < 80; ++i) EXPECT_EQ(decipher_byte(stored[i]), plain[i]) << i;
  }
}

}  // namespace
}  // namespace osprane::raw::vendor::arw
