#include "pipeline/analysis/cull.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "base/testing/shared_data.h"
#include "color/transfer.h"
#include "pipeline/output.h"

namespace osprane::pipeline::cull {
namespace {

using raster::Image;
using raster::Rgb;

Image<Rgb> uniform(std::size_t w, std::size_t h, Rgb v) {
  return Image<Rgb>{raster::PixelList<Rgb>(w * h, v), w, h};
}

Image<Rgb> noise(std::size_t w, std::size_t h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  return raster::from_fn(w, h, [&](std::size_t, std::size_t) {
    const float v = d(rng);
    return Rgb{v, v, v};
  });
}

TEST(CullLuma, ThumbnailSizesAndRepeats) {
  struct Case {
    std::size_t w, h, tw, th;
  };
  for (const Case& c : {Case{3, 3, 8, 8}, Case{2, 1000, 8, 512}, Case{1, 1, 8, 8}, Case{4000, 3000, 512, 384},
                        Case{100, 50, 100, 50}, Case{0, 0, 8, 8}, Case{1025, 10, 512, 8}}) {
    const auto l = luma(uniform(c.w, c.h, {0.18f, 0.18f, 0.18f}));
    EXPECT_EQ(l.width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(l.height, c.th) << c.w << "x" << c.h;
  }
  // A 1 x 1 image: one value everywhere, the sRGB encoding of its luminance.
  const auto one = luma(uniform(1, 1, {0.5f, 0.2f, 0.1f}));
  const float y = output::OutputTrc::srgb().encode(0.2627f * 0.5f + 0.678f * 0.2f + 0.0593f * 0.1f);
  for (float v : one.pixels) EXPECT_NEAR(v, y, 1e-6);
  // Box means: a 2 x 1 image of black and white gives two halves.
  Image<Rgb> two{raster::PixelList<Rgb>{{0, 0, 0}, {1, 1, 1}}, 2, 1};
  const auto halves = luma(two);
  EXPECT_EQ(halves.at(0, 0), 0.0f);
  EXPECT_EQ(halves.at(7, 7), output::OutputTrc::srgb().encode(1.0f));
  EXPECT_EQ(luma(Image<Rgb>{}).pixels.size(), 64u);
}

TEST(CullSharpness, UniformIsZeroNoiseIsHigh) {
  EXPECT_EQ(sharpness(uniform(300, 200, {0.3f, 0.3f, 0.3f})), 0.0f);
  EXPECT_EQ(sharpness(uniform(3, 3, {0.3f, 0.3f, 0.3f})), 0.0f);  // one 6 x 6 tile
  EXPECT_GT(sharpness(noise(400, 300, 1)), 90.0f);
  EXPECT_EQ(sharpness(Image<Rgb>{}), 0.0f);
}

// The percentile rank: with 10 tiles the largest energy, with 3 tiles the
// largest as well.
TEST(CullSharpness, PercentileRankPicksTheLargestOfFewTiles) {
  // 34 x 18: interior 32 x 16 = two tiles; one busy, one flat.
  Image<Rgb> img = uniform(34, 18, {0.2f, 0.2f, 0.2f});
  for (std::size_t y = 0; y < 18; ++y)
    for (std::size_t x = 0; x < 17; ++x) img.at(x, y) = ((x + y) % 2) ? Rgb{1, 1, 1} : Rgb{0, 0, 0};
  const float two = sharpness(img);
  EXPECT_GT(two, 99.0f);
  // 162 x 18: ten tiles, one busy.
  Image<Rgb> ten = uniform(162, 18, {0.2f, 0.2f, 0.2f});
  for (std::size_t y = 0; y < 18; ++y)
    for (std::size_t x = 140; x < 162; ++x) ten.at(x, y) = ((x + y) % 2) ? Rgb{1, 1, 1} : Rgb{0, 0, 0};
  EXPECT_GT(sharpness(ten), 99.0f);
}

TEST(CullClipped, Thresholds) {
  Image<Rgb> img{raster::PixelList<Rgb>{{0.99f, 0.1f, 0.1f}, {0.001f, 0.002f, 0.001f}, {0.001f, 0.003f, 0.001f},
                                        {0.5f, 0.5f, 0.5f}},
                 2, 2};
  EXPECT_EQ(clipped(img), 0.5f);
  EXPECT_EQ(clipped(Image<Rgb>{}), 0.0f);
}

TEST(CullSignature, UniformZeroSelfOneAndOpposite) {
  const Signature flat = signature(uniform(100, 80, {0.3f, 0.3f, 0.3f}));
  for (float v : flat) EXPECT_EQ(v, 0.0f);
  const Signature a = signature(noise(200, 150, 2));
  EXPECT_EQ(similarity(flat, a), 0.0f);
  EXPECT_NEAR(similarity(a, a), 1.0f, 1e-6);
  EXPECT_LE(similarity(a, a), 1.0f);
  Signature neg = a;
  for (float& v : neg) v = -v;
  EXPECT_NEAR(similarity(a, neg), -1.0f, 1e-6);
  float len = 0.0f;
  for (float v : a) len += v * v;
  EXPECT_NEAR(len, 1.0f, 1e-5);
  // A gradient left to right and its mirror are opposite.
  const auto grad = raster::from_fn(64, 64, [](std::size_t x, std::size_t) {
    const float v = static_cast<float>(x) / 63.0f;
    return Rgb{v, v, v};
  });
  const auto mirror = raster::from_fn(64, 64, [](std::size_t x, std::size_t) {
    const float v = static_cast<float>(63 - x) / 63.0f;
    return Rgb{v, v, v};
  });
  EXPECT_LT(similarity(signature(grad), signature(mirror)), -0.9f);
}

// The one-pass measure gives exactly what the three separate ones give,
// across sizes that bin, repeat and hold clipped pixels.
TEST(CullMeasure, EqualsTheSeparateMeasures) {
  auto clipped_noise = noise(700, 300, 5);
  for (std::size_t i = 0; i < clipped_noise.pixels.size(); i += 7) clipped_noise.pixels[i] = {1.0f, 0.2f, 0.0f};
  const struct {
    const char* name;
    Image<Rgb> image;
  } cases[] = {
      {"noise", noise(200, 150, 3)},
      {"wide, binned, clipped", std::move(clipped_noise)},
      {"tiny, repeated", noise(3, 5, 4)},
      {"uniform", uniform(64, 48, {0.2f, 0.4f, 0.6f})},
      {"empty", Image<Rgb>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Measures m = measure(c.image);
    EXPECT_EQ(m.sharpness, sharpness(c.image));
    EXPECT_EQ(m.clipped, clipped(c.image));
    EXPECT_EQ(m.signature, signature(c.image));
  }
}

// Decodes a picture through ImageMagick (16-bit PPM) into linear RGB.
std::optional<Image<Rgb>> decode(const std::string& command) {
  int status = 0;
  const std::string ppm = osprane::testing::run_command(command + " -strip -depth 16 ppm:-", &status);
  if (status != 0) return std::nullopt;
  std::istringstream in(ppm);
  std::string magic;
  std::size_t w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (magic != "P6" || max != 65535) return std::nullopt;
  const std::size_t offset = static_cast<std::size_t>(in.tellg());
  if (ppm.size() < offset + w * h * 6) return std::nullopt;
  const output::OutputTrc srgb = output::OutputTrc::srgb();
  const auto* bytes = reinterpret_cast<const unsigned char*>(ppm.data() + offset);
  return raster::from_fn(w, h, [&](std::size_t x, std::size_t y) {
    const unsigned char* p = bytes + (y * w + x) * 6;
    Rgb out;
    for (int c = 0; c < 3; ++c) out[c] = srgb.decode(((p[2 * c] << 8) | p[2 * c + 1]) / 65535.0f);
    return out;
  });
}

TEST(CullSharpness, DecreasesStrictlyWithBlurOnRealPhotos) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("convert");
  const char* photos[] = {"flower.png.im_q85_444.jpg", "mei_Apple_iPhone_4.jpg",
                          "mei_Canon_EOS-1D_Mark_III_via_Lightroom.jpg", "mei_Canon_EOS_7D.jpg",
                          "mei_Kodak_DC210.jpg", "mei_Olympus_PEN_E-P3.jpg"};
  int tested = 0;
  for (const char* name : photos) {
    const auto path = data / "images" / "jpeg" / name;
    if (!std::filesystem::exists(path)) continue;
    const std::string convert = "convert '" + path.string() + "'";
    const auto original = decode(convert);
    ASSERT_TRUE(original) << name;
    float previous = sharpness(*original);
    const Signature sig = signature(*original);
    EXPECT_NEAR(similarity(sig, sig), 1.0f, 1e-6) << name;
    std::printf("%s: sharpness %.2f", name, previous);
    for (const char* sigma : {"0x1", "0x2", "0x4"}) {
      const auto blurred = decode(convert + " -blur " + sigma);
      ASSERT_TRUE(blurred) << name << " " << sigma;
      const float s = sharpness(*blurred);
      std::printf(", blur %s %.2f", sigma, s);
      EXPECT_LT(s, previous) << name << " blur " << sigma;
      // Blurring keeps the picture's layout.
      EXPECT_GT(similarity(sig, signature(*blurred)), 0.95f) << name << " " << sigma;
      previous = s;
    }
    std::printf("\n");
    ++tested;
  }
  EXPECT_GE(tested, 3);
}

}  // namespace
}  // namespace osprane::pipeline::cull
