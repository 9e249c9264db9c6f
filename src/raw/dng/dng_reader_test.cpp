#include "raw/dng/dng_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>

#include "base/testing/shared_data.h"
#include "raw/codecs/testing/pnm.h"
#include "raw/decode.h"
#include "tiff/tags.h"
#include "tiff/writer.h"

namespace osprane::raw::dng {
namespace {

namespace tag = tiff::tag;
using tiff::IfdBuilder;
using tiff::Value;
using Bytes = std::vector<std::uint8_t>;

// A 4 x 4 16-bit CFA DNG (samples 0..15) in one strip; `edit` adjusts its
// only directory.
Bytes cfa_file(const std::function<void(IfdBuilder&)>& edit = {}, std::uint32_t width = 4, std::uint32_t height = 4) {
  IfdBuilder ifd;
  ifd.set(tag::NewSubfileType, Value::long_({0}))
      .set(tag::ImageWidth, Value::long_({width}))
      .set(tag::ImageLength, Value::long_({height}))
      .set(tag::BitsPerSample, Value::short_({16}))
      .set(tag::Compression, Value::short_({1}))
      .set(tag::PhotometricInterpretation, Value::short_({32803}))
      .set(tag::SamplesPerPixel, Value::short_({1}))
      .set(tag::CfaRepeatPatternDim, Value::short_({2, 2}))
      .set(tag::CfaPattern, Value::byte({0, 1, 1, 2}))
      .set(tag::DngVersion, Value::byte({1, 4, 0, 0}));
  Bytes strip;
  for (std::uint32_t i = 0; i < width * height; ++i) tiff::put_u16(io::ByteOrder::Little, strip, static_cast<std::uint16_t>(i));
  ifd.set_image(tiff::Strips{height, {strip}});
  if (edit) edit(ifd);
  return *tiff::TiffWriter{io::ByteOrder::Little, false}.write({ifd});
}

RawImage read(const Bytes& file, RawFormat format = RawFormat::Dng) {
  auto image = decode_as(file, false, format);
  EXPECT_TRUE(image) << image.error();
  return image ? *image : RawImage{};
}

std::string failure(const Bytes& file, RawFormat format = RawFormat::Dng) {
  auto image = decode_as(file, false, format);
  return image ? std::string("no error") : image.error().message();
}

Bytes float_file(const std::vector<float>& samples, const std::function<void(IfdBuilder&)>& edit = {}) {
  return cfa_file([&](IfdBuilder& ifd) {
    ifd.set(tag::BitsPerSample, Value::short_({32}))
        .set(tag::SampleFormat, Value::short_({3}))
        .set(tag::PhotometricInterpretation, Value::short_({34892}))
        .set(tag::ImageWidth, Value::long_({static_cast<std::uint32_t>(samples.size())}))
        .set(tag::ImageLength, Value::long_({1}));
    Bytes strip;
    for (float f : samples) tiff::put_u32(io::ByteOrder::Little, strip, std::bit_cast<std::uint32_t>(f));
    ifd.set_image(tiff::Strips{1, {strip}});
    if (edit) edit(ifd);
  });
}

TEST(DngReader, LevelsAndLinearisation) {
  const float inf = std::numeric_limits<float>::infinity();
  const RawImage f = read(float_file({0.5f, inf, std::nanf(""), -inf}, [](IfdBuilder& ifd) {
    ifd.set(tag::LinearizationTable, Value::short_({9, 9, 9}));
  }));
  EXPECT_EQ(f.white, std::vector<float>{1.0f});
  EXPECT_EQ(f.data.f32()->to_vector(), (std::vector<float>{0.5f, 1.0f, 0.0f, 0.0f}));
  EXPECT_FALSE(f.linearized);

  EXPECT_EQ(read(cfa_file([](IfdBuilder& ifd) { ifd.set(tag::BitsPerSample, Value::short_({12})); })).white,
            std::vector<float>{4095.0f});
  EXPECT_EQ(read(cfa_file()).white, std::vector<float>{65535.0f});
  EXPECT_EQ(read(cfa_file([](IfdBuilder& ifd) { ifd.set(tag::WhiteLevel, Value::slong({0, -5})); })).white,
            std::vector<float>{65535.0f});
  EXPECT_EQ(read(cfa_file([](IfdBuilder& ifd) { ifd.set(tag::WhiteLevel, Value::long_({1, 2, 3, 4})); })).white,
            (std::vector<float>{1, 2, 3, 4}));

  const RawImage lin = read(cfa_file([](IfdBuilder& ifd) { ifd.set(tag::LinearizationTable, Value::short_({100, 200, 300})); }));
  EXPECT_TRUE(lin.linearized);
  EXPECT_EQ((*lin.data.u16())[0], 100);
  EXPECT_EQ((*lin.data.u16())[1], 200);
  EXPECT_EQ((*lin.data.u16())[15], 300);

  const RawImage black = read(cfa_file([](IfdBuilder& ifd) {
    ifd.set(tag::BlackLevelRepeatDim, Value::short_({2, 2})).set(tag::BlackLevel, Value::long_({7, 8, 9}));
  }));
  EXPECT_EQ(black.black.values, std::vector<float>{7.0f});
  EXPECT_EQ(black.black.repeat_rows, 1u);
  const RawImage black4 = read(cfa_file([](IfdBuilder& ifd) {
    ifd.set(tag::BlackLevelRepeatDim, Value::short_({2, 2})).set(tag::BlackLevel, Value::long_({1, 2, 3, 4}));
    ifd.set(tag::BlackLevelDeltaV, Value::srational({{-1, 2}, {1, 1}}));
  }));
  EXPECT_EQ(black4.black.values, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(black4.black.row_deltas, (std::vector<float>{-0.5f, 1.0f}));
}

TEST(DngReader, AreaAndCrop) {
  const RawImage bad_area = read(cfa_file([](IfdBuilder& ifd) {
    ifd.set(tag::ActiveArea, Value::long_({0, 0, 5, 4}));
    ifd.set(tag::DefaultCropOrigin, Value::long_({1, 1})).set(tag::DefaultCropSize, Value::long_({10, 2}));
  }));
  EXPECT_EQ(bad_area.active_area, (Rect{0, 0, 4, 4}));
  EXPECT_EQ(bad_area.crop, (Rect{1, 1, 3, 2}));
  EXPECT_EQ(bad_area.metadata.width, 3u);
  const RawImage area = read(cfa_file([](IfdBuilder& ifd) {
    ifd.set(tag::ActiveArea, Value::long_({1, 0, 4, 4}));
    ifd.set(tag::DefaultCropOrigin, Value::rational({{1, 2}, {0, 1}})).set(tag::DefaultCropSize, Value::long_({2, 2}));
  }));
  EXPECT_EQ(area.active_area, (Rect{0, 1, 4, 3}));
  EXPECT_EQ(area.crop, (Rect{1, 0, 2, 2}));  // 0.5 rounds away from zero
}

TEST(DngReader, CfaPatterns) {
  // The DNG pattern is relative to the active area; ours to the stored image.
  const auto top1 = [](IfdBuilder& ifd) { ifd.set(tag::ActiveArea, Value::long_({1, 0, 4, 4})); };
  EXPECT_EQ(read(cfa_file(top1)).cfa->name(), "GBRG");
  EXPECT_EQ(read(cfa_file([&](IfdBuilder& ifd) {
              top1(ifd);
              ifd.set(tag::Software, Value::ascii(" Osprane "));
            })).cfa->name(),
            "RGGB");
  EXPECT_EQ(read(cfa_file([&](IfdBuilder& ifd) {
              top1(ifd);
              ifd.set(tag::Software, Value::ascii("Osprane DNG 2"));
            })).cfa->name(),
            "GBRG");
  EXPECT_EQ(read(cfa_file([](IfdBuilder& ifd) { ifd.set(tag::CfaPlaneColor, Value::byte({1, 0, 2})); })).cfa->cells,
            (std::vector<std::uint8_t>{1, 0, 0, 2}));
  const auto bare = [](IfdBuilder& ifd) {
    ifd.values.erase(tag::CfaPattern);
    ifd.values.erase(tag::CfaRepeatPatternDim);
  };
  EXPECT_EQ(read(cfa_file(bare), RawFormat::CfaTiff).cfa->name(), "RGGB");
  EXPECT_EQ(failure(cfa_file(bare)), "corrupt raw data: missing CFAPattern");
}

TEST(DngReader, RefusalTexts) {
  struct Case {
    const char* name;
    std::function<void(IfdBuilder&)> edit;
    std::string message;
  };
  const Case cases[] = {
      {"VC-5", [](IfdBuilder& ifd) { ifd.set(tag::Compression, Value::short_({9})); },
       "unsupported raw variant: DNG compression 9 (GoPro VC-5) is not decoded yet"},
      {"layout", [](IfdBuilder& ifd) { ifd.set(tag::CfaLayout, Value::short_({2})); },
       "unsupported raw variant: non-rectangular CFA layout"},
      {"dims", [](IfdBuilder& ifd) { ifd.set(tag::CfaRepeatPatternDim, Value::short_({2, 17})); },
       "corrupt raw data: bad CFARepeatPatternDim"},
      {"size", [](IfdBuilder& ifd) { ifd.set(tag::CfaPattern, Value::byte({0, 1, 2})); },
       "corrupt raw data: CFAPattern size mismatch"},
      {"colours", [](IfdBuilder& ifd) { ifd.set(tag::CfaPattern, Value::byte({0, 1, 3, 2})); },
       "unsupported raw variant: CFA with more than three colours"},
      {"interleave", [](IfdBuilder& ifd) { ifd.set(tag::RowInterleaveFactor, Value::short_({17})); },
       "unsupported raw variant: interleave factors 17 × 1"},
      {"no raw IFD", [](IfdBuilder& ifd) { ifd.set(tag::PhotometricInterpretation, Value::short_({1})); },
       "corrupt raw data: DNG without a raw image IFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(cfa_file(c.edit)), c.message) << c.name;
}

TEST(DngReader, RowInterleaving) {
  // Stored rows 0, 2 then 1, 3 (field 0 then field 1).
  const RawImage image = read(cfa_file([](IfdBuilder& ifd) { ifd.set(tag::RowInterleaveFactor, Value::short_({2})); }));
  const std::vector<std::uint16_t> expected = {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15};
  EXPECT_EQ(image.data.u16()->to_vector(), expected);
}

TEST(DngReader, ColourAndGeometryTags) {
  const auto srat = [](std::vector<double> v) {
    std::vector<tiff::SRational> out;
    for (double d : v) out.push_back({static_cast<std::int32_t>(d * 10000), 10000});
    return Value::srational(out);
  };
  const RawImage image = read(cfa_file([&](IfdBuilder& ifd) {
    ifd.set(tag::Orientation, Value::short_({6}));
    ifd.set(tag::ColorMatrix1, srat({1, 0, 0, 0, 1, 0, 0, 0, 1}));
    ifd.set(tag::ColorMatrix2, srat({0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ifd.set(tag::CalibrationIlluminant1, Value::short_({21}));
    ifd.set(tag::AsShotNeutral, Value::rational({{1, 2}, {1, 1}, {2, 3}}));
    ifd.set(tag::AnalogBalance, Value::rational({{1, 1}, {0, 1}, {1, 1}}));
    ifd.set(tag::BaselineExposure, Value::srational({{-1, 2}}));
    ifd.set(tag::BaselineExposureOffset, Value::srational({{1, 4}}));
    ifd.set(tag::BaselineSharpness, Value::rational({{17, 1}}));
    ifd.set(tag::DefaultScale, Value::rational({{1, 1}, {2, 1}}));
  }));
  EXPECT_EQ(image.orientation, geom::Orientation::Rotate90);
  EXPECT_EQ(image.color.color_matrix1, color::Mat3::identity());
  EXPECT_FALSE(image.color.color_matrix2);
  EXPECT_EQ(image.color.calibration_illuminant1, 21);
  ASSERT_TRUE(image.color.as_shot_neutral);
  EXPECT_DOUBLE_EQ((*image.color.as_shot_neutral)[2], 2.0 / 3.0);
  EXPECT_FALSE(image.color.analog_balance);
  EXPECT_DOUBLE_EQ(image.color.baseline_exposure, -0.25);
  EXPECT_FALSE(image.color.baseline_sharpness);
  EXPECT_EQ(image.pixel_aspect, 2.0f);
  for (const auto& [scale, aspect] : {std::pair{std::pair{10u, 12u}, 1.2f}, {{2u, 1u}, 1.0f}, {{100u, 100u}, 1.0f}}) {
    const RawImage other = read(cfa_file([&](IfdBuilder& ifd) {
      ifd.set(tag::DefaultScale, Value::rational({{scale.first, 10}, {scale.second, 10}}));
      ifd.set(tag::Orientation, Value::short_({9}));
    }));
    EXPECT_EQ(other.pixel_aspect, aspect);
    EXPECT_EQ(other.orientation, geom::Orientation::Normal);
  }
}

TEST(DngReader, HeaderOnlySkipsSamples) {
  auto image = decode_as(cfa_file([](IfdBuilder& ifd) { ifd.set(tag::Compression, Value::short_({9})); }), true,
                         RawFormat::Dng);
  ASSERT_TRUE(image) << image.error();
  EXPECT_TRUE(image->data.empty());
  EXPECT_EQ(image->width, 4u);
}

// The colour chart from the shared data: levels, matrices and as-shot
// neutral as exiftool prints them, samples as LibRaw's unprocessed_raw
// writes them.
TEST(DngReader, ColourChartAgainstOutsideTools) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const std::filesystem::path path = data / "dng" / "tinydng_colorchart.dng";
  const Bytes file = osprane::testing::read_file(path);
  auto decoded = decode(file);
  ASSERT_TRUE(decoded) << decoded.error();
  const RawImage& image = *decoded;
  EXPECT_EQ(image.format, RawFormat::Dng);
  EXPECT_EQ(image.width, 1888u);
  EXPECT_EQ(image.height, 1182u);
  if (osprane::testing::have_tool("exiftool")) {
    const std::string out = osprane::testing::run_command(
        "exiftool -n -s3 -BlackLevel -WhiteLevel -ColorMatrix1 -AsShotNeutral '" + path.string() + "'");
    std::istringstream lines(out);
    std::string black, white, matrix, neutral;
    std::getline(lines, black);
    std::getline(lines, white);
    std::getline(lines, matrix);
    std::getline(lines, neutral);
    EXPECT_FLOAT_EQ(image.black.values.front(), std::stof(black));
    EXPECT_FLOAT_EQ(image.white.front(), std::stof(white));
    std::istringstream m(matrix);
    for (int i = 0; i < 9; ++i) {
      double v = 0;
      m >> v;
      EXPECT_NEAR(image.color.color_matrix1->at(i / 3, i % 3), v, 1e-9) << i;
    }
    std::istringstream n(neutral);
    for (int i = 0; i < 3; ++i) {
      double v = 0;
      n >> v;
      EXPECT_NEAR((*image.color.as_shot_neutral)[static_cast<std::size_t>(i)], v, 1e-9) << i;
    }
  }
  if (osprane::testing::have_tool("unprocessed_raw")) {
    osprane::testing::TempDir dir;
    const auto copy = dir.path() / "chart.dng";
    std::filesystem::copy_file(path, copy);
    int status = 0;
    osprane::testing::run_command("unprocessed_raw -q '" + copy.string() + "' 2>&1", &status);
    const auto pgm = testing::read_pnm(copy.string() + ".pgm");
    ASSERT_TRUE(pgm);
    ASSERT_EQ(pgm->width, image.width);
    // The file's own samples, before the dispatcher lifts clipped ones.
    auto own = decode_as(file, false, RawFormat::Dng);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->data.u16()->to_vector(), pgm->samples);
  }
}

}  // namespace
}  // namespace osprane::raw::dng
