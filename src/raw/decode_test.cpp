#include "raw/decode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/testing/shared_data.h"
#include "ljpeg/ljpeg.h"
#include "ljpeg/ljpeg_encode.h"
#include "raw/decoders/kodak.h"
#include "raw/probe.h"
#include "tiff/image.h"
#include "raw/testing/tiff_files.h"

namespace osprane::raw {
namespace {

using testing::IfdBuilder;
using testing::Value;
using testing::image_ifd;
using testing::write_tiff;

using Bytes8 = std::vector<std::uint8_t>;

std::string failure(const Bytes8& file, bool header_only = false) {
  const auto result = decode_with(file, header_only);
  return result ? std::string("decoded") : result.error().message();
}

TEST(Decode, RefusalsOfFormatsNotRead) {
  Bytes8 crw = {'I', 'I', 0x1a, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R'};
  EXPECT_EQ(failure(crw), "unsupported raw variant: Crw files are not decoded yet");
  EXPECT_EQ(decode(Bytes8(64, 'x')).error(), RawError::not_raw());
  EXPECT_EQ(probe_info(Bytes8{}).error(), RawError::not_raw());
}

TEST(Decode, ThumbnailShellSaysWhereTheImageIs) {
  IfdBuilder ifd0 = image_ifd(160, 120, Bytes8(64), 1, 2, 8);
  ifd0.subifds.push_back(image_ifd(6000, 4000, Bytes8(64), 1, 2, 8));
  EXPECT_EQ(failure(write_tiff({ifd0})),
            "unsupported raw variant: 6000x4000 raw image in a private block, not decoded yet (the file's first "
            "image is a 160x120 reduced copy)");
}

TEST(Decode, OtherTiffRefusals) {
  // A CFA directory without AsShotNeutral is raw data the DNG reader does
  // not take as a plain CFA TIFF.
  EXPECT_EQ(failure(write_tiff({image_ifd(16, 16, Bytes8(512))})),
            "unsupported raw variant: OtherTiff files are not decoded yet");
  // Lossless JPEG whose frame header does not read.
  EXPECT_EQ(failure(write_tiff({image_ifd(16, 16, Bytes8(512, 0x11), 7)})),
            "unsupported raw variant: raw image coded as lossless JPEG that is not decoded yet (" +
                ljpeg::frame_info(Bytes8(512, 0x11)).error().message() + ")");
}

// Raw files of well under a megabyte declaring a 32767 x 32767 picture in
// 4096-row strips of 73,000 bytes: each is refused before the picture's
// gigabytes are claimed, within 64 MB plus eight times the file's size.
TEST(Decode, SmallFilesDeclaringHugePicturesAreRefusedUnallocated) {
  struct Case {
    const char* name;
    const char* make;
    const char* model;
    bool dng;
    std::uint16_t compression;
    std::string message;
  };
  const std::string uncompressed = "corrupt raw data: an uncompressed chunk of 134213632 samples has only 73000 bytes";
  const std::vector<Case> cases = {
      {"DNG", "Canon", "Canon EOS 5D", true, 1, uncompressed},
      {"lossless JPEG DNG", "Canon", "Canon EOS 5D", true, 7,
       "corrupt raw data: a lossless JPEG chunk of 134213632 samples inside the image has only 73000 bytes"},
      {"ARW", "SONY", "ILCE-7M3", false, 1, uncompressed},
  };
  for (const Case& c : cases) {
    IfdBuilder raw;
    raw.set(254, Value::long_({0}));
    raw.set(256, Value::long_({32767}));
    raw.set(257, Value::long_({32767}));
    raw.set(258, Value::short_({static_cast<std::uint16_t>(c.compression == 7 ? 14 : 16)}));
    raw.set(259, Value::short_({c.compression}));
    raw.set(262, Value::short_({32803}));
    raw.set(271, Value::ascii(c.make));
    raw.set(272, Value::ascii(c.model));
    raw.set(277, Value::short_({1}));
    raw.set(33421, Value::short_({2, 2}));
    raw.set(33422, Value::byte({0, 1, 1, 2}));
    if (c.dng) {
      raw.set(50706, Value::byte({1, 4, 0, 0}));
      raw.set(50708, Value::ascii(c.model));
    }
    raw.set_image(tiff::Strips{4096, std::vector<Bytes8>(8, Bytes8(73000, 0x55))});
    const Bytes8 file = write_tiff({raw});
    ASSERT_LT(file.size(), 600000u) << c.name;
    const std::uint64_t before = testing::peak_memory();
    EXPECT_EQ(failure(file), c.message) << c.name;
    EXPECT_LT(testing::peak_memory() - before, (std::uint64_t{64} << 20) + 8 * file.size()) << c.name;
    EXPECT_EQ(failure(file, true), c.message) << c.name;
  }
}

// A Kodak DCS file: a 2x2 mosaic in one lossless JPEG strip of two-component
// 12-bit frames, a response curve and the Kodak neutral.
struct KodakFile {
  std::size_t width = 8;
  std::size_t height = 4;
  std::vector<std::uint16_t> samples;
  std::vector<std::uint8_t> pattern = {0, 1, 1, 2};
  std::size_t curve_length = 4096;
  std::vector<double> neutral = {0.5, 1.0, 0.8};
  std::uint16_t orientation = 6;

  Bytes8 bytes() const {
    std::vector<std::uint16_t> s = samples;
    if (s.empty()) {
      for (std::size_t i = 0; i < width * height; ++i) s.push_back(static_cast<std::uint16_t>(100 + i * 37 % 3000));
    }
    const Bytes8 strip = ljpeg::encode(s, width / 2, height, 2, 12, 1, 0);
    IfdBuilder raw = image_ifd(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), strip, 7,
                               32803, 12);
    raw.set(33421, Value::short_({2, 2}));
    raw.set(33422, Value::byte(pattern));
    std::vector<std::uint16_t> curve(curve_length);
    for (std::size_t i = 0; i < curve_length; ++i) curve[i] = static_cast<std::uint16_t>(std::min<std::size_t>(i, 4095));
    raw.set(291, Value::short_(curve));
    IfdBuilder kodak;
    kodak.set(2120, Value::double_(neutral));
    IfdBuilder ifd0 = image_ifd(4, 4, Bytes8(16), 1, 2, 8);
    ifd0.set(271, Value::ascii("Kodak"));
    ifd0.set(272, Value::ascii("DCS Pro 14N"));
    ifd0.set(274, Value::short_({orientation}));
    ifd0.set_child(33424, kodak);
    ifd0.subifds.push_back(raw);
    return write_tiff({ifd0});
  }
};

TEST(DecodeKodak, ReadsTheMosaic) {
  KodakFile kodak;
  kodak.samples = std::vector<std::uint16_t>(32, 200);
  kodak.samples[5] = 4095;
  const auto image = decode(kodak.bytes());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->format, RawFormat::KodakDcs);
  EXPECT_EQ(image->width, 8u);
  EXPECT_EQ(image->height, 4u);
  EXPECT_EQ(image->cfa->name(), "RGGB");
  EXPECT_EQ(image->white, std::vector<float>{4095});
  EXPECT_EQ(image->bits_per_sample, 12u);
  EXPECT_EQ((*image->data.u16())[5], 4095);
  EXPECT_EQ(image->black, (BlackLevel{{200, 200, 200, 200}, 2, 2, {}, {}}));
  ASSERT_TRUE(image->as_shot_wb);
  EXPECT_FLOAT_EQ((*image->as_shot_wb)[0], 2.0f);
  EXPECT_FLOAT_EQ((*image->as_shot_wb)[2], 1.25f);
  EXPECT_EQ(image->orientation, geom::Orientation::Rotate90);
  EXPECT_EQ(image->metadata.make, "Kodak");
  EXPECT_EQ(image->metadata.width, 8u);
}

TEST(DecodeKodak, Refusals) {
  KodakFile five;
  five.pattern = {0, 1, 1, 2, 0};
  EXPECT_EQ(failure(five.bytes()), "unsupported raw variant: Kodak raw without a 2x2 CFAPattern");
  KodakFile big_cell;
  big_cell.pattern = {0, 1, 3, 2};
  EXPECT_EQ(failure(big_cell.bytes()), "unsupported raw variant: Kodak raw without a 2x2 CFAPattern");
  KodakFile short_curve;
  short_curve.curve_length = 4095;
  EXPECT_NE(probe(short_curve.bytes()), RawFormat::KodakDcs);  // not a Kodak raw directory at all
  KodakFile no_neutral;
  no_neutral.neutral = {0.5, 0.0, 0.8};
  EXPECT_FALSE(decode(no_neutral.bytes())->as_shot_wb);
  no_neutral.neutral = {0.5, 1.0, 0.8, 1.0};
  EXPECT_FALSE(decode(no_neutral.bytes())->as_shot_wb);
}

TEST(DecodeKodak, CurveMapsSamplesAndClampsBeyondIt) {
  const std::vector<std::uint16_t> curve = [] {
    std::vector<std::uint16_t> c(4096);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint16_t>(i / 2);
    return c;
  }();
  KodakFile kodak;
  kodak.samples = std::vector<std::uint16_t>(32, 1000);
  kodak.samples[3] = 5000;  // beyond the curve
  Bytes8 file = kodak.bytes();
  // A decreasing curve is refused; a rising one maps every sample.
  auto with_curve = [&](const std::vector<std::uint16_t>& c) {
    KodakFile k = kodak;
    Bytes8 b = k.bytes();
    auto tiff = tiff::Tiff::parse(b);
    const tiff::Entry* e = tiff->ifds.front().subifds.front().get(291);
    for (std::size_t i = 0; i < c.size(); ++i) {
      b[e->offset + 2 * i] = static_cast<std::uint8_t>(c[i]);
      b[e->offset + 2 * i + 1] = static_cast<std::uint8_t>(c[i] >> 8);
    }
    return b;
  };
  const auto mapped = decode(with_curve(curve));
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ((*mapped->data.u16())[0], 500);
  EXPECT_EQ((*mapped->data.u16())[3], 4095);
  std::vector<std::uint16_t> falling = curve;
  falling[100] = 0;
  EXPECT_EQ(failure(with_curve(falling)), "unsupported raw variant: Kodak raw without a usable response curve");
  std::vector<std::uint16_t> too_high = curve;
  too_high[4095] = 4096;
  EXPECT_EQ(failure(with_curve(too_high)), "unsupported raw variant: Kodak raw without a usable response curve");
}

TEST(DecodeKodak, HeaderOnlyNeedsNoSampleData) {
  KodakFile kodak;
  Bytes8 file = kodak.bytes();
  auto tiff = tiff::Tiff::parse(file);
  const auto info = tiff->ifds.front().subifds.front().image();
  const auto chunk = info->chunks(file.size()).front();
  const auto frame = ljpeg::parse_header(*tiff::image::chunk_bytes(file, chunk));
  // Damage the coded data after the frame header: the header still reads.
  for (std::uint64_t i = chunk.offset + frame->data_start; i < chunk.offset + chunk.len; ++i) file[i] = 0xFF;
  const auto summary = probe_info(file);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->format, RawFormat::KodakDcs);
  EXPECT_EQ(summary->width, 8u);
  const auto header = decode_with(file, true);
  EXPECT_TRUE(header->data.empty());
  EXPECT_EQ(header->black, BlackLevel::uniform(0));
}

TEST(KodakBlack, QuantilePerCell) {
  std::vector<std::uint16_t> samples(100 * 100);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(300 + (i * 7919) % 500);
  samples[0] = 10;       // cell 0
  samples[1] = 20;       // cell 1
  samples[100] = 30;     // cell 2
  samples[101] = 40;     // cell 3
  const BlackLevel black = vendor::kodak::measured_black(samples, 100);
  EXPECT_EQ(black, (BlackLevel{{10, 20, 30, 40}, 2, 2, {}, {}}));
  EXPECT_EQ(vendor::kodak::measured_black(std::vector<std::uint16_t>{5}, 1), BlackLevel::uniform(0));
  // Samples above 4094 count in the last bin.
  EXPECT_EQ(vendor::kodak::measured_black(std::vector<std::uint16_t>{60000, 60000, 60000, 60000}, 2),
            (BlackLevel{{4095, 4095, 4095, 4095}, 2, 2, {}, {}}));
}

TEST(Decode, SharedFilesDecodeOrAreRefusedWithAReason) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  for (const char* folder : {"raw", "dng"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data / folder)) {
      if (!entry.is_regular_file()) continue;
      const Bytes8 file = osprane::testing::read_file(entry.path());
      for (bool header_only : {true, false}) {
        const auto result = decode_with(file, header_only);
        if (result) {
          EXPECT_TRUE(result->check(!header_only)) << entry.path();
        } else {
          EXPECT_FALSE(result.error().message().empty()) << entry.path();
        }
      }
    }
  }
}

// The shared files of the Pentax, Olympus, Samsung, Kodak, Epson and Mamiya
// families that exist at all: the head of an ORF (its raw strip lies past
// the cut, so it reads as a coding not decoded), a Kodak DC50 KDC (its
// coding is not the lossless JPEG of the DCS bodies) and a headerless
// Kodak C330 dump, which carries nothing to recognise.
TEST(Decode, SharedVendorFilesAreRefusedWithTheirReasons) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const std::pair<const char*, const char*> cases[] = {
      {"raw/_headers/filetype_fixture.orf", "unsupported raw variant: Olympus compressed ORF"},
      {"raw/kodak/RAW_KODAK_DC50.KDC", "unsupported raw variant: OtherTiff files are not decoded yet"},
      {"raw/kodak/RAW_KODAK_C330_FORMAT_NONE_YRGB.raw", "not a recognised raw file"},
  };
  for (const auto& [path, message] : cases) {
    if (!std::filesystem::exists(data / path)) continue;
    const Bytes8 file = osprane::testing::read_file(data / path);
    for (bool header_only : {true, false}) EXPECT_EQ(failure(file, header_only), message) << path;
  }
}

}  // namespace
}  // namespace osprane::raw
