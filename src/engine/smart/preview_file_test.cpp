#include "engine/smart/preview_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/testing/shared_data.h"
#include "json/value.h"
#include "pipeline/tone.h"

namespace osprane::engine::smart {
namespace {

using raster::Rgb;

LinearImage image_of(std::size_t w, std::size_t h, auto&& pixel) {
  LinearImage image;
  image.width = w;
  image.height = h;
  image.pixels.resize(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) image.pixels[y * w + x] = pixel(x, y);
  return image;
}

LinearImage samples_of(const std::vector<float>& values) {
  return image_of(values.size(), 1, [&](std::size_t x, std::size_t) { return Rgb{values[x], 0.0f, 0.0f}; });
}

std::vector<float> ascending(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i + 1);
  return v;
}

TEST(SmartPreviewScale, TakesTheRankThatLetsTheBrightestFewClip) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<float> samples;
    float scale;
  } cases[] = {
      {"values in 0..1", {0.0f, 0.25f, 1.0f, 0.5f}, 1.0f},
      {"all black", {0.0f, 0.0f, 0.0f}, 1.0f},
      {"only NaN and infinities", {nan, inf, -inf, nan}, 1.0f},
      {"one sample above 1", {5.0f}, 5.0f},
      {"one sample below 1", {0.5f}, 1.0f},
      {"2000 samples: the brightest", ascending(2000), 2000.0f},
      {"10000 samples: rank 9995", ascending(10000), 9996.0f},
      {"negatives order first", {-3.0f, 2.0f}, 2.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(scale_of(samples_of(c.samples)), c.scale) << c.what;
}

TEST(SmartPreviewCodes, MatchTheCurveRoundedHalfAwayFromZero) {
  auto by_formula = [](double v) {
    v = std::clamp(v, 0.0, 1.0);
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<int>(std::floor(e * 255.0 + 0.5));
  };
  // Every float step near each code boundary, and a dense sweep.
  for (int k = 0; k < 255; ++k) {
    const double e = (k + 0.5) / 255.0;
    const double boundary = e <= 12.92 * 0.0031308 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
    float v = std::nextafter(static_cast<float>(boundary), 0.0f);
    for (int step = 0; step < 3; ++step) v = std::nextafter(v, 0.0f);
    for (int step = 0; step < 7; ++step, v = std::nextafter(v, 2.0f))
      ASSERT_EQ(srgb_code(v), by_formula(v)) << "near code " << k << ": " << v;
  }
  for (int i = 0; i <= 200000; ++i) {
    const float v = static_cast<float>(i) / 200000.0f;
    ASSERT_EQ(srgb_code(v), by_formula(v)) << v;
  }
  EXPECT_EQ(srgb_code(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(srgb_code(-1.0f), 0);
  EXPECT_EQ(srgb_code(7.0f), 255);
  EXPECT_EQ(srgb_code(std::numeric_limits<float>::infinity()), 255);
}

TEST(SmartPreviewScale, PassesOverANanChannel) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const auto image = image_of(1, 1, [&](std::size_t, std::size_t) { return Rgb{nan, 3.0f, nan}; });
  EXPECT_EQ(scale_of(image), 3.0f);
}

LinearImage test_picture() {
  // A ramp with a highlight well above 1 in one corner.
  return image_of(64, 40, [](std::size_t x, std::size_t y) {
    const float v = static_cast<float>(x) / 63.0f;
    if (x >= 60 && y >= 36) return Rgb{6.0f, 5.0f, 4.0f};
    return Rgb{v, v * 0.5f, static_cast<float>(y) / 39.0f};
  });
}

std::pair<std::string, std::vector<std::uint8_t>> split(const std::vector<std::uint8_t>& file) {
  const auto lf = std::find(file.begin() + static_cast<std::ptrdiff_t>(MAGIC.size()), file.end(), '\n');
  return {std::string(file.begin() + static_cast<std::ptrdiff_t>(MAGIC.size()), lf),
          std::vector<std::uint8_t>(lf + 1, file.end())};
}

std::vector<std::uint8_t> with_header(std::string_view header, const std::vector<std::uint8_t>& jpeg) {
  std::vector<std::uint8_t> out(MAGIC.begin(), MAGIC.end());
  out.insert(out.end(), header.begin(), header.end());
  out.push_back('\n');
  out.insert(out.end(), jpeg.begin(), jpeg.end());
  return out;
}

pipeline::tone::CameraTone some_tone() {
  pipeline::tone::Knots knots{};
  for (std::size_t i = 0; i < knots.size(); ++i) {
    const float x = static_cast<float>(i + 1) * 0.25f;
    knots[i] = {x, std::sqrt(static_cast<float>(i + 1) / 40.0f)};
  }
  auto tone = pipeline::tone::CameraTone::from_knots(knots);
  EXPECT_TRUE(tone.has_value());
  return *tone;
}

TEST(SmartPreviewFile, EncodesACompactSortedHeaderAndABaselineJpeg) {
  const auto image = test_picture();
  const auto file = encode(image, std::nullopt);
  ASSERT_TRUE(file.has_value()) << file.error();
  ASSERT_EQ(std::string(file->begin(), file->begin() + 6), "QVSP1\n");
  const auto [header, jpeg] = split(*file);
  EXPECT_EQ(header, "{\"enc\":2,\"h\":40,\"look_version\":9,\"scale\":6.0,\"w\":64}");
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg.back(), 0xD9);
  // Baseline frame, and no EXIF, XMP or ICC segment.
  bool sof0 = false;
  for (std::size_t i = 2; i + 3 < jpeg.size() && jpeg[i] == 0xFF;) {
    const std::uint8_t marker = jpeg[i + 1];
    EXPECT_NE(marker, 0xE1);
    EXPECT_NE(marker, 0xE2);
    if (marker == 0xC0) sof0 = true;
    if (marker == 0xDA) break;
    i += 2 + (std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
  }
  EXPECT_TRUE(sof0);
}

TEST(SmartPreviewFile, DecodesBackTheLinearPictureWithItsHighlights) {
  const auto image = test_picture();
  const auto tone = some_tone();
  const auto file = encode(image, tone);
  ASSERT_TRUE(file.has_value());
  const auto decoded = decode(*file);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->image.width, 64u);
  ASSERT_EQ(decoded->image.height, 40u);
  ASSERT_TRUE(decoded->tone.has_value());
  EXPECT_EQ(*decoded->tone, tone);
  // The highlight comes back above 1; the ramp within JPEG error of itself.
  EXPECT_NEAR(decoded->image.at(62, 38)[0], 6.0f, 0.35f);
  double worst = 0;
  for (std::size_t y = 0; y < 36; ++y) {
    for (std::size_t x = 0; x < 56; ++x) {
      const float a = image.at(x, y)[2];
      const float b = decoded->image.at(x, y)[2];
      worst = std::max(worst, std::abs(static_cast<double>(a) - b));
    }
  }
  EXPECT_LT(worst, 0.12);
}

TEST(SmartPreviewFile, ReadsOnlyWhatTheHeaderSaysAndRefusesBadScales) {
  const auto file = encode(test_picture(), std::nullopt);
  ASSERT_TRUE(file.has_value());
  const auto jpeg = split(*file).second;
  const std::string not_smart(NOT_A_SMART_PREVIEW);
  const std::string bad(BAD_SMART_PREVIEW);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty: decodes
  } cases[] = {
      {"empty", {}, not_smart},
      {"short", {'Q', 'V', 'S'}, not_smart},
      {"wrong magic", with_header("{}", jpeg), not_smart},
      {"magic only", {MAGIC.begin(), MAGIC.end()}, bad},
      {"no line feed", [] {
         std::vector<std::uint8_t> b(MAGIC.begin(), MAGIC.end());
         b.push_back('{');
         return b;
       }(), bad},
      {"scale below 1", with_header("{\"scale\":0.5}", jpeg), bad},
      {"scale zero", with_header("{\"scale\":0}", jpeg), bad},
      {"negative scale", with_header("{\"scale\":-4}", jpeg), bad},
      {"scale beyond a float", with_header("{\"scale\":1e39}", jpeg), bad},
      {"no scale", with_header("{}", jpeg), ""},
      {"scale as text is ignored", with_header("{\"scale\":\"2\"}", jpeg), ""},
      {"tone that does not read", with_header("{\"tone\":{\"knots\":3}}", jpeg), ""},
      {"header not an object", with_header("[1,2]", jpeg), ""},
  };
  cases[2].bytes[4] = '2';
  for (const auto& c : cases) {
    const auto decoded = decode(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.has_value()) << c.what << ": " << decoded.error();
      EXPECT_FALSE(decoded->tone.has_value()) << c.what;
      // Stored values come back unscaled: the highlight stays at 1.
      EXPECT_LE(decoded->image.at(62, 38)[0], 1.01f) << c.what;
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.what;
      EXPECT_EQ(decoded.error(), c.error) << c.what;
    }
  }
  // A damaged header gives the JSON reader's text; damaged pixels the decoder's.
  const auto json_error = decode(with_header("{\"w\":", jpeg));
  ASSERT_FALSE(json_error.has_value());
  EXPECT_NE(json_error.error(), bad);
  EXPECT_NE(json_error.error().find("line 1"), std::string::npos) << json_error.error();
  const auto pixel_error = decode(with_header("{}", {0xFF, 0xD8, 0xFF, 0xD9}));
  ASSERT_FALSE(pixel_error.has_value());
  EXPECT_FALSE(pixel_error.error().empty());
}

TEST(SmartPreviewFile, EncodeRefusesAnEmptyImageWithTheEncodersText) {
  const auto file = encode(LinearImage{}, std::nullopt);
  ASSERT_FALSE(file.has_value());
  EXPECT_FALSE(file.error().empty());
}

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(SmartPreviewFile, ValidityAndStalenessLookAtTheHeadAndTheTailOnly) {
  testing::TempDir dir;
  const auto file = encode(test_picture(), std::nullopt);
  ASSERT_TRUE(file.has_value());
  const auto jpeg = split(*file).second;
  const std::string big_header = "{\"enc\":2,\"h\":40,\"look_version\":9,\"pad\":\"" + std::string(4200, 'x') +
                                 "\",\"w\":64}";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool valid;
    bool stale;
  } cases[] = {
      {"as encoded", *file, true, false},
      {"cut by one byte", {file->begin(), file->end() - 1}, false, false},
      {"magic only", {MAGIC.begin(), MAGIC.end()}, false, false},
      {"look version 8", with_header("{\"enc\":2,\"h\":40,\"look_version\":8,\"w\":64}", jpeg), true, true},
      {"encoding 1", with_header("{\"enc\":1,\"h\":40,\"look_version\":9,\"w\":64}", jpeg), true, true},
      {"look version as 9.0", with_header("{\"enc\":2,\"h\":40,\"look_version\":9.0,\"w\":64}", jpeg), true, true},
      {"no versions", with_header("{\"h\":40,\"w\":64}", jpeg), true, true},
      {"newer versions", with_header("{\"enc\":3,\"h\":40,\"look_version\":10,\"w\":64}", jpeg), true, false},
      {"zero width", with_header("{\"enc\":2,\"h\":40,\"look_version\":9,\"w\":0}", jpeg), false, false},
      {"width as float", with_header("{\"enc\":2,\"h\":40,\"look_version\":9,\"w\":64.0}", jpeg), false, false},
      {"no height", with_header("{\"enc\":2,\"look_version\":9,\"w\":64}", jpeg), false, false},
      {"no JPEG start", with_header("{\"enc\":2,\"h\":40,\"look_version\":9,\"w\":64}", {0xFF, 0xD9}), false, false},
      {"header beyond 4 KB", with_header(big_header, jpeg), false, false},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / "p.qvsp";
    write(path, c.bytes);
    EXPECT_EQ(is_valid(path), c.valid) << c.what;
    EXPECT_EQ(is_stale(path), c.stale) << c.what;
  }
  // A long header still decodes.
  EXPECT_TRUE(decode(with_header(big_header, jpeg)).has_value());
  EXPECT_FALSE(is_valid(dir.path() / "missing.qvsp"));
  EXPECT_FALSE(is_valid(dir.path()));
}

TEST(SmartPreviewFile, LoadsASourceWithoutInformationAndNamesTheFileOnReadFailure) {
  testing::TempDir dir;
  const auto file = encode(test_picture(), some_tone());
  ASSERT_TRUE(file.has_value());
  write(dir.path() / "a.qvsp", *file);
  const auto source = load(dir.path() / "a.qvsp");
  ASSERT_TRUE(source.has_value()) << source.error();
  EXPECT_FALSE(source->info.has_value());
  EXPECT_TRUE(source->camera_tone.has_value());
  EXPECT_EQ(source->image->width, 64u);
  const auto missing = load(dir.path() / "gone.qvsp");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with((dir.path() / "gone.qvsp").string() + ": ")) << missing.error();
}

}  // namespace
}  // namespace osprane::engine::smart
