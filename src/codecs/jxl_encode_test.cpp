#include "codecs/jxl_encode.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/decode.h"
#include "codecs/testing/profiles.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs::jxl_encode {
namespace {

namespace fs = std::filesystem;
using osprane::testing::run_command;

// A deterministic RGB picture with gradients and fine detail.
template <class T>
std::vector<T> picture(std::uint32_t w, std::uint32_t h, unsigned channels, T max) {
  std::vector<T> out(std::size_t{w} * h * channels);
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < channels; ++c) {
        state = state * 1103515245u + 12345u;
        const double base = (double(x) / w * (c + 1) + double(y) / h) / (c + 2);
        const double v = std::clamp(base + ((state >> 16) % 64) / 2048.0, 0.0, 1.0);
        out[(std::size_t{y} * w + x) * channels + c] = static_cast<T>(std::lround(v * max));
      }
  return out;
}

// The samples of a binary PPM (8 or 16 bits, big-endian).
std::vector<std::uint16_t> read_ppm(const fs::path& path, std::uint32_t& w, std::uint32_t& h) {
  const auto bytes = testing::read_file(path);
  unsigned max = 0;
  int consumed = 0;
  if (std::sscanf(reinterpret_cast<const char*>(bytes.data()), "P6 %u %u %u%n", &w, &h, &max, &consumed) != 3) return {};
  const std::size_t start = static_cast<std::size_t>(consumed) + 1;
  const std::size_t n = std::size_t{w} * h * 3;
  std::vector<std::uint16_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = max > 255 ? static_cast<std::uint16_t>(bytes[start + 2 * i] << 8 | bytes[start + 2 * i + 1]) : bytes[start + i];
  return out;
}

TEST(JxlPixels, AlphaGreyAndFloat) {
  std::vector<std::uint8_t> rgba = {10, 20, 30, 255, 40, 50, 60, 255};
  EncodeImage image{EncodeSamples{EncodeSamples::U8(rgba)}, 2, 1, 4};
  auto p = Pixels::from(image);
  EXPECT_FALSE(p.alpha);
  EXPECT_EQ(p.u8, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));
  rgba[7] = 254;
  p = Pixels::from(image);
  EXPECT_TRUE(p.alpha);
  EXPECT_EQ(p.u8.size(), 8u);

  const std::vector<std::uint16_t> grey = {1000, 65535};
  p = Pixels::from(EncodeImage{EncodeSamples{EncodeSamples::U16(grey)}, 2, 1, 1});
  EXPECT_TRUE(p.sixteen);
  EXPECT_EQ(p.u16, (std::vector<std::uint16_t>{1000, 1000, 1000, 65535, 65535, 65535}));

  const std::vector<float> hdr = {1.0f, 100.0f, std::numeric_limits<float>::quiet_NaN()};
  p = Pixels::from(EncodeImage{EncodeSamples{EncodeSamples::F32(hdr)}, 1, 1, 3});
  EXPECT_EQ(p.u16, (std::vector<std::uint16_t>{38055, 65535, 0}));
  EXPECT_FALSE(p.alpha);
}

TEST(JxlOptionsText, EffortWordsAndQuality) {
  EXPECT_EQ(parse_jxl_effort("Normal"), JxlEffort::Normal);
  EXPECT_EQ(parse_jxl_effort("NORMAL"), JxlEffort::Normal);
  EXPECT_EQ(parse_jxl_effort("fast"), JxlEffort::Fast);
  EXPECT_EQ(parse_jxl_effort("best"), std::nullopt);
  EXPECT_EQ(parse_jxl_effort(""), std::nullopt);
  EXPECT_EQ(jxl_effort_name(JxlEffort::Fast), "fast");
  EXPECT_EQ(distance_for_quality(0), distance_for_quality(1));
  EXPECT_EQ(distance_for_quality(255), 0.0f);
  EXPECT_FLOAT_EQ(distance_for_quality(90), 1.0f);
  EXPECT_GT(distance_for_quality(20), distance_for_quality(30));

  const std::vector<float> hdr(12, 0.5f);
  const auto refused = encode_jxl(EncodeImage{EncodeSamples{EncodeSamples::F32(hdr)}, 2, 2, 3}, JxlOptions{}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "encode error: JPEG XL float samples are written as HDR (Rec. 2020 PQ) only");
}

TEST(JxlWrite, LosslessRoundTripsExactlyThroughDjxl) {
  OSPRANE_REQUIRE_TOOL("djxl");
  osprane::testing::TempDir dir;
  const std::uint32_t w = 97, h = 61;
  const auto eight = picture<std::uint8_t>(w, h, 3, 255);
  const auto sixteen = picture<std::uint16_t>(w, h, 3, 65535);
  struct Case {
    const char* name;
    EncodeImage image;
    std::vector<std::uint16_t> want;
    std::uint8_t bits;
  };
  const Case cases[] = {
      {"8-bit", EncodeImage{EncodeSamples{EncodeSamples::U8(eight)}, w, h, 3},
       std::vector<std::uint16_t>(eight.begin(), eight.end()), 8},
      {"16-bit", EncodeImage{EncodeSamples{EncodeSamples::U16(sixteen)}, w, h, 3}, sixteen, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JxlOptions options;
    options.lossless = true;
    options.effort = JxlEffort::Fast;
    const auto file = encode_jxl(c.image, options, {});
    ASSERT_TRUE(file) << file.error();
    const fs::path jxl = dir.path() / "out.jxl", ppm = dir.path() / "out.ppm";
    testing::write_file(jxl, *file);
    int status = 0;
    run_command("djxl '" + jxl.string() + "' '" + ppm.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    std::uint32_t dw = 0, dh = 0;
    EXPECT_EQ(read_ppm(ppm, dw, dh), c.want);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    // Our own decoder reads the file back at the same depth and size.
    const auto decoded = decode(*file, {});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->bits, c.bits);
    EXPECT_EQ(decoded->width, w);
    const auto srgb = decoded->to_srgb8();
    int worst = 0;
    for (std::size_t p = 0; p < std::size_t{w} * h; ++p)
      for (int ch = 0; ch < 3; ++ch) {
        const int want = c.bits == 8 ? c.want[p * 3 + ch] : (c.want[p * 3 + ch] + 128) / 257;
        worst = std::max(worst, std::abs(int(srgb.pixels[p][ch]) - want));
      }
    EXPECT_LE(worst, 1);
  }
}

double psnr(const std::vector<std::uint16_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < b.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return 10 * std::log10(255.0 * 255.0 / std::max(sum / b.size(), 1e-9));
}

// Quality 90 through our distance mapping lands where cjxl -q 90 does: the
// file size within 10% and the PSNR within 0.5 dB of cjxl's on a real photo.
TEST(JxlWrite, LossyQualityMatchesCjxl) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("cjxl");
  OSPRANE_REQUIRE_TOOL("djxl");
  OSPRANE_REQUIRE_TOOL("convert");
  osprane::testing::TempDir dir;
  const fs::path source = dir.path() / "source.ppm";
  int status = 0;
  run_command("convert '" + (data / "images" / "heif" / "kif_orientation_all.png").string() +
                  "' -strip -alpha off -resize 480x -depth 8 '" + source.string() + "'",
              &status);
  std::uint32_t w = 0, h = 0;
  const auto wide = read_ppm(source, w, h);
  ASSERT_FALSE(wide.empty());
  const std::vector<std::uint8_t> samples(wide.begin(), wide.end());
  JxlOptions options;
  options.quality = 90;
  const auto ours = encode_jxl(EncodeImage{EncodeSamples{EncodeSamples::U8(samples)}, w, h, 3}, options, {});
  ASSERT_TRUE(ours) << ours.error();
  const fs::path ours_file = dir.path() / "ours.jxl", peer_file = dir.path() / "peer.jxl";
  testing::write_file(ours_file, *ours);
  run_command("cjxl -q 90 -e 7 '" + source.string() + "' '" + peer_file.string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  const auto peer_size = fs::file_size(peer_file);
  const auto decoded_psnr = [&](const fs::path& file) {
    const fs::path ppm = dir.path() / "back.ppm";
    run_command("djxl '" + file.string() + "' '" + ppm.string() + "' 2>&1");
    std::uint32_t dw = 0, dh = 0;
    return psnr(read_ppm(ppm, dw, dh), samples);
  };
  const double ours_psnr = decoded_psnr(ours_file), peer_psnr = decoded_psnr(peer_file);
  EXPECT_NEAR(double(ours->size()) / peer_size, 1.0, 0.10) << ours->size() << " vs " << peer_size;
  EXPECT_NEAR(ours_psnr, peer_psnr, 0.5);
  EXPECT_GT(ours_psnr, 30.0);
}

TEST(JxlWrite, IccProfileOnlyInLosslessFiles) {
  const auto profile = testing::described_profile(L"Export RGB");
  const auto samples = picture<std::uint8_t>(16, 8, 3, 255);
  const EncodeImage image{EncodeSamples{EncodeSamples::U8(samples)}, 16, 8, 3};
  EncodeMetadata metadata;
  metadata.icc = std::span<const std::uint8_t>(profile);
  for (const bool lossless : {false, true}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    JxlOptions options;
    options.lossless = lossless;
    const auto file = encode_jxl(image, options, metadata);
    ASSERT_TRUE(file) << file.error();
    const auto decoded = decode(*file, {});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->icc == profile, lossless);
  }
}

}  // namespace
}  // namespace osprane::codecs::jxl_encode
