#include "raw/decoders/cr3.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/parallel.h"
#include "base/testing/shared_data.h"
#include "raw/codecs/testing/crx_encode.h"
#include "raw/decode.h"
#include "raw/probe.h"
#include "raw/testing/cr3_file.h"
#include "raw/testing/picture.h"
#include "tiff/tags.h"
#include "tiff/testing/byte_builder.h"

namespace osprane::raw::vendor::cr3 {
namespace {

namespace note = tiff::canon_note_tag;
using testing::Cr3Spec;
using testing::Cr3Track;
using meta::cr3::AreaRect;

constexpr std::uint32_t kWidth = 640, kHeight = 424;

// A colour-data record of version 64: white balance at word 105, the four
// blacks at 383 and the white level at 661.
std::vector<std::uint16_t> color_data(std::uint16_t version, std::array<std::uint16_t, 4> wb,
                                      std::array<std::uint16_t, 4> black, std::uint16_t white) {
  std::vector<std::uint16_t> words(1300, 0);
  words[0] = version;
  for (std::size_t i = 0; i < 4; ++i) {
    words[105 + i] = wb[i];
    words[383 + i] = black[i];
  }
  words[661] = white;
  return words;
}

std::vector<std::uint16_t> sensor_info(std::uint16_t left, std::uint16_t top, std::uint16_t right,
                                       std::uint16_t bottom) {
  return {34, kWidth, kHeight, 0, 0, left, top, right, bottom, 0, 0, 0, 0, 0, 0, 0, 0};
}

tiff::IfdBuilder maker_note() {
  tiff::IfdBuilder maker;
  maker.set(note::SensorInfo, tiff::Value::short_(sensor_info(16, 8, 631, 419)));
  maker.set(note::ColorData, tiff::Value::short_(color_data(64, {2100, 1024, 1026, 1500}, {511, 512, 513, 514}, 16000)));
  maker.set(note::LensModel, tiff::Value::ascii("  RF24-105mm F4 L IS USM  "));
  return maker;
}

struct Synthetic {
  std::vector<std::uint16_t> mosaic;
  Cr3Spec spec;
};

// A lossless 14-bit CR3 of two tile columns made from a real picture.
Synthetic synthetic() {
  Synthetic s;
  s.mosaic = testing::picture_mosaic(kWidth, kHeight, 14, 512);
  const auto picture = crx_testing::lossless_picture(s.mosaic, kWidth, kHeight, 336, kHeight, 14);
  s.spec.maker = maker_note();
  Cr3Track jpeg{Cr3Track::Kind::Jpeg, 1620, 1080, {}, {}, testing::Bytes8(100, 0xFF)};
  Cr3Track raw{Cr3Track::Kind::Craw, static_cast<std::uint16_t>(kWidth), static_cast<std::uint16_t>(kHeight),
               picture.compression, testing::iad1_payload(kWidth, kHeight, {20, 10, 627, 413}, AreaRect{16, 8, 631, 419}),
               picture.bytes};
  s.spec.tracks = {jpeg, raw};
  return s;
}

TEST(Cr3Decode, SyntheticLosslessFileBitExact) {
  const Synthetic s = synthetic();
  const auto file = testing::write_cr3(s.spec);
  ASSERT_EQ(probe(file), RawFormat::Cr3);
  const auto image = decode(file, false);
  ASSERT_TRUE(image) << image.error();
  ASSERT_TRUE(image->data.u16());
  EXPECT_EQ(image->data.u16()->to_vector(), s.mosaic);
  EXPECT_EQ(image->format, RawFormat::Cr3);
  EXPECT_EQ(image->width, kWidth);
  EXPECT_EQ(image->height, kHeight);
  EXPECT_EQ(image->bits_per_sample, 14u);
  EXPECT_EQ(image->cfa, Cfa::bayer_static("RGGB"));
  EXPECT_EQ(image->active_area, (Rect{16, 8, 616, 412}));
  EXPECT_EQ(image->crop, (Rect{4, 2, 608, 404}));
  // Active area at even column and row: the blacks in colour order.
  EXPECT_EQ(image->black.values, (std::vector<float>{511, 512, 513, 514}));
  EXPECT_EQ(image->white, std::vector<float>{16000});
  ASSERT_TRUE(image->as_shot_wb);
  EXPECT_FLOAT_EQ((*image->as_shot_wb)[0], 2100.0f / 1025.0f);
  EXPECT_FLOAT_EQ((*image->as_shot_wb)[2], 1500.0f / 1025.0f);
  EXPECT_EQ(image->metadata.model, "Canon EOS R6");
  EXPECT_EQ(image->metadata.lens_model, "RF24-105mm F4 L IS USM");
  EXPECT_EQ(image->metadata.width, 608u);
  EXPECT_EQ(image->metadata.height, 404u);

  // Header only: the same description without samples.
  const auto header = decode(file, true);
  ASSERT_TRUE(header) << header.error();
  EXPECT_TRUE(header->data.empty());
  RawImage expected = *image;
  expected.data = RawData();
  EXPECT_EQ(*header, expected);

  // Through the dispatcher, with one and eight threads alike.
  for (std::size_t threads : {1, 8}) {
    base::PoolThreadLimit limit(threads);
    const auto again = raw::decode(file);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *image);
  }
}

TEST(Cr3Decode, LevelsFallBackToTheSamples) {
  Synthetic s = synthetic();
  // No colour data, no image-area box, the sensor record starting at
  // column 16: the masked columns 2 to 13 give the black, the samples the
  // white.
  s.spec.maker.values.erase(note::ColorData);
  s.spec.tracks[1].iad1.reset();
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < 16; ++x) s.mosaic[y * kWidth + x] = static_cast<std::uint16_t>(500 + (x % 2) + 2 * (y % 2));
  }
  s.spec.tracks[1].sample = crx_testing::lossless_picture(s.mosaic, kWidth, kHeight, 336, kHeight, 14).bytes;
  const auto image = decode(testing::write_cr3(s.spec), false);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->active_area, (Rect{16, 8, 616, 412}));
  EXPECT_EQ(image->crop, (Rect{0, 0, 616, 412}));
  EXPECT_EQ(image->black.values, (std::vector<float>{500, 501, 502, 503}));
  EXPECT_FALSE(image->as_shot_wb);
  EXPECT_GT(image->white.front(), 8191.0f);
}

TEST(Cr3Decode, TimedMetadataHoldsTheLevels) {
  Synthetic s = synthetic();
  tiff::IfdBuilder timed;
  timed.set(note::ColorData, tiff::Value::short_(color_data(64, {1024, 1024, 1024, 1024}, {256, 256, 256, 256}, 15000)));
  s.spec.tracks.push_back(Cr3Track{Cr3Track::Kind::Ctmd, 0, 0, {}, {}, testing::timed_maker_note(timed)});
  const auto image = decode(testing::write_cr3(s.spec), true);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->white, std::vector<float>{15000});
  EXPECT_EQ(image->black.values, std::vector<float>(4, 256));
}

TEST(Cr3Decode, TrackChoiceAndRefusals) {
  const Synthetic s = synthetic();
  struct Case {
    const char* name;
    std::function<void(Cr3Spec&)> change;
    std::optional<RawError> error;
  };
  auto compression = [](Cr3Spec& spec) -> meta::cr3::Cr3Compression& { return *spec.tracks[1].cmp1; };
  const Case cases[] = {
      {"second track of the same size is not taken",
       [](Cr3Spec& spec) {
         Cr3Track copy = spec.tracks[1];
         copy.sample.assign(copy.sample.size(), 0);
         spec.tracks.push_back(copy);
       },
       std::nullopt},
      {"a larger JPEG track is never taken",
       [](Cr3Spec& spec) { spec.tracks[0].width = 9000, spec.tracks[0].height = 6000; }, std::nullopt},
      {"a larger track without CMP1",
       [](Cr3Spec& spec) {
         Cr3Track bigger{Cr3Track::Kind::Craw, 8000, 6000, {}, {}, testing::Bytes8(16, 0)};
         spec.tracks.push_back(bigger);
       },
       RawError::corrupt("CR3 raw track has an invalid CMP1 descriptor")},
      {"no raw track", [](Cr3Spec& spec) { spec.tracks.erase(spec.tracks.begin() + 1); },
       RawError::unsupported("CR3 without a Bayer raw track")},
      {"two planes", [&](Cr3Spec& spec) { compression(spec).planes = 2; },
       RawError::unsupported("Canon CR3 encoding 0 with 2 planes")},
      {"encoding 3", [&](Cr3Spec& spec) { compression(spec).encoding = 3; },
       RawError::unsupported("Canon CR3 encoding 3 with 4 planes")},
      {"sensor dimensions",
       [&](Cr3Spec& spec) {
         compression(spec).width = 65534;
         compression(spec).height = 16386;
         compression(spec).tile_width = 65534;
         compression(spec).tile_height = 16386;
       },
       RawError::limit("CR3 sensor dimensions")},
      {"sample outside the file", [](Cr3Spec& spec) { spec.tracks[1].sample_outside = true; },
       RawError::corrupt("CR3 raw sample outside file")},
      {"coding header beyond the sample", [&](Cr3Spec& spec) { compression(spec).header_size = 1u << 24; },
       RawError::corrupt("CR3 coding header outside sample")},
      {"codec refusal", [&](Cr3Spec& spec) { compression(spec).version = 0x300; },
       RawError::unsupported("Canon CRX version 0x300, encoding 0, 4 planes, 0 wavelet levels")},
      {"codec data error", [](Cr3Spec& spec) { spec.tracks[1].sample.push_back(0); },
       RawError::corrupt("Canon CRX: tile sizes do not cover the sample")},
  };
  for (const Case& c : cases) {
    Cr3Spec spec = s.spec;
    c.change(spec);
    const auto image = decode(testing::write_cr3(spec), false);
    if (!c.error) {
      ASSERT_TRUE(image) << c.name << ": " << image.error();
      EXPECT_EQ(image->data.u16()->to_vector(), s.mosaic) << c.name;
    } else {
      ASSERT_FALSE(image) << c.name;
      EXPECT_EQ(image.error(), *c.error) << c.name;
    }
  }
  EXPECT_EQ(decode(testing::Bytes8(64, 0), false).error(), RawError::not_raw());
}

TEST(Cr3CameraLevels, ColorDataVersions) {
  auto levels_of = [](std::vector<std::uint16_t> words, unsigned bits) {
    tiff::IfdBuilder b;
    b.set(note::ColorData, tiff::Value::short_(std::move(words)));
    const auto parsed = tiff::Tiff::parse(testing::tiff_stream(b));
    return camera_levels(&parsed->ifds.front(), bits);
  };
  // Version 66 has no white position.
  auto levels = levels_of(color_data(66, {2000, 1000, 1000, 1500}, {512, 512, 512, 512}, 16000), 14);
  EXPECT_TRUE(levels.white_balance);
  EXPECT_TRUE(levels.black);
  EXPECT_FALSE(levels.white);
  // Zero blacks count as none; a white of exactly half the range is taken.
  levels = levels_of(color_data(64, {2000, 1000, 1000, 1500}, {0, 0, 0, 0}, 8191), 14);
  EXPECT_FALSE(levels.black);
  EXPECT_FALSE(levels.white);  // 8191 < 8191.5
  levels = levels_of(color_data(64, {2000, 1000, 1000, 1500}, {0, 0, 0, 0}, 8192), 14);
  EXPECT_EQ(levels.white, 8192.0f);
  levels = levels_of(color_data(64, {2000, 1000, 1000, 1500}, {0, 0, 0, 0}, 16384), 14);
  EXPECT_FALSE(levels.white);
  // A white not above the black maximum, a black at half the range.
  levels = levels_of(color_data(64, {2000, 1000, 1000, 1500}, {9000, 100, 100, 100}, 12000), 14);
  EXPECT_FALSE(levels.black);
  EXPECT_EQ(levels.white, 12000.0f);
  // Greens too far apart, red beyond the factor range: no balance.
  EXPECT_FALSE(levels_of(color_data(64, {2000, 1000, 1200, 1500}, {}, 0), 14).white_balance);
  EXPECT_FALSE(levels_of(color_data(64, {9000, 1000, 1000, 1500}, {}, 0), 14).white_balance);
  EXPECT_FALSE(levels_of(color_data(7, {2000, 1000, 1000, 1500}, {512, 512, 512, 512}, 16000), 14).black);
  EXPECT_FALSE(camera_levels(nullptr, 14).white_balance);
}

TEST(Cr3BlackAtActive, PatternFollowsLayoutAndParity) {
  const std::array<float, 4> black{1, 2, 3, 4};  // red, green-r, green-b, blue
  EXPECT_EQ(black_at_active(black, 0, {0, 0, 10, 10}).values, (std::vector<float>{1, 2, 3, 4}));
  // GRBG with the active area at an odd column and even row.
  EXPECT_EQ(black_at_active(black, 1, {1, 0, 10, 10}).values, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(black_at_active(black, 1, {2, 0, 10, 10}).values, (std::vector<float>{2, 1, 4, 3}));
  EXPECT_EQ(black_at_active(black, 3, {0, 0, 10, 10}).values, (std::vector<float>{4, 3, 2, 1}));
  EXPECT_EQ(black_at_active(black, 9, {0, 0, 10, 10}).values, (std::vector<float>{1, 2, 3, 4}));
}

TEST(Cr3Geometry, Rules) {
  tiff::IfdBuilder b;
  b.set(note::SensorInfo, tiff::Value::short_(sensor_info(16, 8, 631, 419)));
  auto parsed = tiff::Tiff::parse(testing::tiff_stream(b));
  const tiff::Ifd* maker = &parsed->ifds.front();
  using meta::cr3::Cr3ImageArea;
  // No box: the sensor record is active area and crop.
  EXPECT_EQ(geometry(std::nullopt, maker, kWidth, kHeight), (Geometry{{16, 8, 616, 412}, {0, 0, 616, 412}}));
  // A box for another sensor size is ignored.
  const Cr3ImageArea other{100, 100, {1, 1, 50, 50}, std::nullopt};
  EXPECT_EQ(geometry(other, maker, kWidth, kHeight), (Geometry{{16, 8, 616, 412}, {0, 0, 616, 412}}));
  // The box's crop inside the sensor rectangle.
  const Cr3ImageArea crop{kWidth, kHeight, {20, 10, 627, 413}, std::nullopt};
  EXPECT_EQ(geometry(crop, maker, kWidth, kHeight), (Geometry{{16, 8, 616, 412}, {4, 2, 608, 404}}));
  // A crop reaching outside the active area becomes the active area.
  const Cr3ImageArea wide{kWidth, kHeight, {0, 0, 639, 423}, std::nullopt};
  EXPECT_EQ(geometry(wide, maker, kWidth, kHeight), (Geometry{{0, 0, 640, 424}, {0, 0, 640, 424}}));
  // Nothing usable: the whole picture.
  EXPECT_EQ(geometry(std::nullopt, nullptr, kWidth, kHeight), (Geometry{{0, 0, 640, 424}, {0, 0, 640, 424}}));
  // The aspect record refines the crop when it fits inside it.
  b.set(note::AspectInfo, tiff::Value::long_({0, 400, 300, 10, 20}));
  parsed = tiff::Tiff::parse(testing::tiff_stream(b));
  EXPECT_EQ(geometry(crop, &parsed->ifds.front(), kWidth, kHeight).crop, (Rect{14, 22, 400, 300}));
  b.set(note::AspectInfo, tiff::Value::long_({0, 600, 300, 10, 20}));
  parsed = tiff::Tiff::parse(testing::tiff_stream(b));
  EXPECT_EQ(geometry(crop, &parsed->ifds.front(), kWidth, kHeight).crop, (Rect{4, 2, 608, 404}));

  EXPECT_EQ(inclusive_rect({10, 10, 9, 20}, 100, 100), std::nullopt);
  EXPECT_EQ(inclusive_rect({10, 10, 200, 20}, 100, 100), (Rect{10, 10, 90, 11}));
  EXPECT_EQ(inclusive_rect({100, 10, 200, 20}, 100, 100), std::nullopt);
}

std::vector<std::uint8_t> load(const std::filesystem::path& path) {
  return tiff::testing::read_file(path);
}

// The shared CR3 files hold no sample data: each probes as CR3 and is
// refused with the missing-sample text, and the colour data of their maker
// notes reads as exiftool reports it.
TEST(Cr3SharedFiles, RefusedWithoutSamplesAndLevelsAsExiftoolReads) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  for (const char* name : {"exiftool_CanonRaw.cr3", "exiv2_Canon-R6-pruned.CR3", "filetype_fixture.cr3"}) {
    const auto file = load(data / "raw/canon" / name);
    ASSERT_FALSE(file.empty()) << name;
    EXPECT_EQ(probe(file), RawFormat::Cr3) << name;
    for (bool header_only : {false, true}) {
      const auto image = decode(file, header_only);
      ASSERT_FALSE(image) << name;
      EXPECT_EQ(image.error(), RawError::corrupt("CR3 raw sample outside file")) << name;
    }
  }
  // exiftool -n: ColorDataVersion 16, WB_RGGBLevelsAsShot 1104 1024 1024
  // 1789, PerChannelBlackLevel 2049 2045 2045 2050 (timed metadata).
  const auto file = load(data / "raw/canon/exiftool_CanonRaw.cr3");
  const auto cr3 = meta::cr3::parse_cr3(file);
  ASSERT_TRUE(cr3);
  std::optional<CameraLevels> levels;
  for (const auto& block : cr3->timed_exif(file)) {
    const auto parsed = tiff::Tiff::parse(block.bytes);
    if (block.tag == tiff::tag::MakerNote && parsed && parsed->ifds.front().contains(note::ColorData)) {
      levels = camera_levels(&parsed->ifds.front(), 14);
      break;
    }
  }
  ASSERT_TRUE(levels);
  ASSERT_TRUE(levels->white_balance);
  EXPECT_FLOAT_EQ((*levels->white_balance)[0], 1104.0f / 1024.0f);
  EXPECT_FLOAT_EQ((*levels->white_balance)[2], 1789.0f / 1024.0f);
  EXPECT_EQ(levels->black, (std::array<float, 4>{2049, 2045, 2045, 2050}));
  // The sensor record of CMT3 (exiftool's SensorLeft/Top/Right/BottomBorder
  // 276, 48, 6275, 4047) gives the active area.
  const auto maker = tiff::Tiff::parse(*cr3->cmt[2]);
  ASSERT_TRUE(maker);
  EXPECT_EQ(geometry(std::nullopt, &maker->ifds.front(), 6288, 4056).active, (Rect{276, 48, 6000, 4000}));
}

}  // namespace
}  // namespace osprane::raw::vendor::cr3
