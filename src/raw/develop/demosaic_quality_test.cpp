// Demosaicing quality on real photographs: each picture is sampled through a
// colour-filter pattern, demosaiced by our methods and, for Bayer patterns,
// by dcraw on the same samples written as a DNG; the PSNR of each result
// against the true picture is compared method by method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing/shared_data.h"
#include "color/transfer.h"
#include "raw/containers/tiffraw.h"
#include "raw/develop/demosaic.h"
#include "raw/develop/testing/mosaic_dng.h"

namespace osprane::raw::demosaic {
namespace {

using raster::Image;
using raster::Rgb;

constexpr std::size_t kMaxWidth = 768;
constexpr std::size_t kMaxHeight = 512;

// The centre of a JPEG photo as linear RGB quantised to 16 bits, as a
// camera with perfect colour filters would have recorded it.
std::optional<Image<Rgb>> truth(const std::filesystem::path& path) {
  const auto decoded = tiffraw::lossy_jpeg(osprane::testing::read_file(path), 3);
  if (!decoded) return std::nullopt;
  const std::size_t w = std::min<std::size_t>(decoded->width, kMaxWidth) & ~std::size_t{1};
  const std::size_t h = std::min<std::size_t>(decoded->height, kMaxHeight) & ~std::size_t{1};
  const std::size_t x0 = (decoded->width - w) / 2, y0 = (decoded->height - h) / 2;
  Image<Rgb> out{raster::PixelList<Rgb>(w * h), w, h};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < 3; ++c) {
        const float linear = color::decode_srgb8(decoded->pixels[((y0 + y) * decoded->width + x0 + x) * 3 + c]);
        out.pixels[y * w + x][c] = std::round(linear * 65535.0f) / 65535.0f;
      }
  return out;
}

// PSNR of a result against the truth; `clip` first limits the result to the
// 0..1 range that dcraw's 16-bit output holds (it clips the overshoots of its
// interpolation, ours keeps them for the steps that follow).
double psnr(const Image<Rgb>& result, const Image<Rgb>& truth, bool clip) {
  double sum = 0.0;
  for (std::size_t i = 0; i < result.pixels.size(); ++i)
    for (std::size_t c = 0; c < 3; ++c) {
      const float v = clip ? std::clamp(result.pixels[i][c], 0.0f, 1.0f) : result.pixels[i][c];
      const double d = static_cast<double>(v) - static_cast<double>(truth.pixels[i][c]);
      sum += d * d;
    }
  return 10.0 * std::log10(1.0 / (sum / static_cast<double>(result.pixels.size() * 3)));
}

// dcraw's 16-bit linear output of a DNG, in raw camera colour with unit
// multipliers, as floats.
std::optional<Image<Rgb>> dcraw(const std::filesystem::path& dng, int quality, const osprane::testing::TempDir& dir) {
  const std::filesystem::path ppm = dir.path() / "out.ppm";
  int status = 0;
  osprane::testing::run_command("dcraw -c -4 -o 0 -r 1 1 1 1 -q " + std::to_string(quality) + " '" + dng.string() + "' > '" +
                           ppm.string() + "' 2>/dev/null",
                       &status);
  if (status != 0) return std::nullopt;
  const auto bytes = osprane::testing::read_file(ppm);
  std::size_t w = 0, h = 0, max = 0;
  int header = 0;
  if (std::sscanf(reinterpret_cast<const char*>(bytes.data()), "P6 %zu %zu %zu%n", &w, &h, &max, &header) != 3 ||
      max != 65535)
    return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(header) + 1;
  if (bytes.size() < start + w * h * 6) return std::nullopt;
  Image<Rgb> out{raster::PixelList<Rgb>(w * h), w, h};
  for (std::size_t i = 0; i < w * h * 3; ++i) {
    const std::size_t at = start + 2 * i;
    out.pixels[i / 3][i % 3] = static_cast<float>((bytes[at] << 8) | bytes[at + 1]) / 65535.0f;
  }
  return out;
}

struct Sampled {
  Normalized normalized;
  std::vector<std::uint16_t> samples;
};

Sampled sample(const Image<Rgb>& picture, const Cfa& cfa) {
  Sampled s;
  s.normalized.data = F32Samples(picture.pixels.size());
  s.samples.resize(picture.pixels.size());
  for (std::size_t y = 0; y < picture.height; ++y)
    for (std::size_t x = 0; x < picture.width; ++x) {
      const std::size_t i = y * picture.width + x;
      const float v = picture.pixels[i][cfa.color_at(x, y)];
      s.samples[i] = static_cast<std::uint16_t>(std::lround(v * 65535.0f));
      s.normalized.data[i] = static_cast<float>(s.samples[i]) / 65535.0f;
    }
  s.normalized.cfa = cfa;
  s.normalized.width = picture.width;
  s.normalized.height = picture.height;
  return s;
}

TEST(DemosaicQualityTest, AtLeastAsCloseToTheTruePictureAsDcraw) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("dcraw");
  const char* photos[] = {"flower.png.im_q85_444.jpg", "mei_Canon_EOS-1D_Mark_III_via_Lightroom.jpg",
                          "mei_Olympus_PEN_E-P3.jpg", "mei_Apple_iPhone_4.jpg", "mei_Canon_EOS_7D.jpg",
                          "oiio_ultrahdr_sky.jpg"};
  // Bilinear and AHD are the same methods as dcraw's; our PPG chooses among
  // four directions where dcraw's weighs two axes, and trails it by up to a
  // decibel on these pictures.
  const struct {
    const char* name;
    std::uint8_t ours;
    int dcraw;
    double allowance;
  } methods[] = {{"bilinear", 0, 0, 0.05}, {"PPG", 1, 2, 1.0}, {"AHD", 2, 3, 0.1}};
  osprane::testing::TempDir dir;
  std::printf("%-44s %-7s %-8s %8s %8s %8s\n", "picture", "pattern", "method", "ours", "clipped", "dcraw");
  std::size_t compared = 0;
  for (const char* name : photos) {
    const auto picture = truth(data / "images" / "jpeg" / name);
    ASSERT_TRUE(picture) << name;
    for (const char* pattern : {"RGGB", "BGGR"}) {
      const Cfa cfa = Cfa::bayer_static(pattern);
      const Sampled s = sample(*picture, cfa);
      const auto dng = dir.path() / "mosaic.dng";
      const auto bytes = develop_testing::mosaic_dng(s.samples, static_cast<std::uint32_t>(picture->width),
                                                     static_cast<std::uint32_t>(picture->height), cfa);
      std::ofstream(dng, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
      for (const auto& method : methods) {
        const Image<Rgb> result = demosaic(s.normalized, method.ours);
        const double ours = psnr(result, *picture, false);
        const double clipped = psnr(result, *picture, true);
        const auto theirs = dcraw(dng, method.dcraw, dir);
        ASSERT_TRUE(theirs) << "dcraw failed on " << name;
        ASSERT_EQ(theirs->width, picture->width);
        const double peer = psnr(*theirs, *picture, false);
        std::printf("%-44s %-7s %-8s %8.2f %8.2f %8.2f\n", name, pattern, method.name, ours, clipped, peer);
        EXPECT_GE(clipped, peer - method.allowance) << name << " " << pattern << " " << method.name;
        ++compared;
      }
    }
    // For X-Trans, dcraw's one-pass method for reference only.
    const Sampled fuji = sample(*picture, Cfa::xtrans());
    const auto fuji_dng = dir.path() / "xtrans.dng";
    const auto fuji_bytes = develop_testing::mosaic_dng(fuji.samples, static_cast<std::uint32_t>(picture->width),
                                                        static_cast<std::uint32_t>(picture->height), Cfa::xtrans());
    std::ofstream(fuji_dng, std::ios::binary).write(reinterpret_cast<const char*>(fuji_bytes.data()),
                                                    static_cast<std::streamsize>(fuji_bytes.size()));
    const Image<Rgb> xtrans = demosaic(fuji.normalized, 2);
    const auto peer = dcraw(fuji_dng, 1, dir);
    std::printf("%-44s %-7s %-8s %8.2f %8.2f %8.2f\n", name, "X-Trans", "X-Trans", psnr(xtrans, *picture, false),
                psnr(xtrans, *picture, true), peer ? psnr(*peer, *picture, false) : 0.0);
  }
  EXPECT_EQ(compared, std::size(photos) * 2 * std::size(methods));
}

}  // namespace
}  // namespace osprane::raw::demosaic
