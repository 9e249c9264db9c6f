#include "codecs/print.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/testing/profiles.h"

namespace osprane::codecs {
namespace {

using codecs::testing::read_file;

PrintTarget managed(NamedSpace space) { return PrintTarget{PrintTarget::Managed{space}}; }
PrintTarget from_file(const std::filesystem::path& path) {
  return PrintTarget{PrintTarget::Icc{std::make_shared<const std::vector<std::uint8_t>>(read_file(path))}};
}

float encode(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f; }

TEST(PrintTable, NoAdjustmentIsTheRec709Decode) {
  const auto table = print::tone_table({}, 0.0f);
  EXPECT_EQ(table, Trc::rec709().lut16());
  const auto lifted = print::tone_table({}, 0.03f);
  EXPECT_FLOAT_EQ(lifted[0], 0.03f);
  EXPECT_FLOAT_EQ(lifted[65535], 1.0f);
}

TEST(PrintTable, BrightnessAndContrast) {
  const auto lin = Trc::rec709().lut16();
  const std::size_t code = 30000;
  for (float brightness : {100.0f, -100.0f, 250.0f}) {
    PrintTransformSettings s;
    s.brightness = brightness;
    const auto t = print::tone_table(s, 0.0f);
    const float f = std::clamp(brightness / 100.0f, -1.0f, 1.0f);
    const float want = Trc::srgb().to_linear(std::pow(encode(lin[code]), std::exp2(-0.5f * f)));
    EXPECT_NEAR(t[code], want, 1e-6) << brightness;
    EXPECT_NEAR(t[0], 0.0f, 1e-6);
    EXPECT_NEAR(t[65535], 1.0f, 1e-6);
  }
  PrintTransformSettings s;
  s.contrast = 100.0f;
  const auto t = print::tone_table(s, 0.0f);
  // Find codes whose encoded value is near 0.25 and 0.5.
  for (float e : {0.25f, 0.5f, 0.75f}) {
    std::size_t i = 0;
    while (encode(lin[i]) < e) ++i;
    const float got = encode(t[i]);
    const float shift = e == 0.5f ? 0.0f : (e < 0.5f ? -0.6f : 0.6f) / (2 * std::numbers::pi_v<float>);
    EXPECT_NEAR(got, encode(lin[i]) + shift, 2e-4) << e;
  }
  PrintTransformSettings nan;
  nan.brightness = NAN;
  nan.contrast = NAN;
  EXPECT_EQ(print::tone_table(nan, 0.0f), lin);
}

TEST(PrintTransform, PagesAndChannels) {
  auto t = PrintTransform::create(managed(NamedSpace::Srgb), {});
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->channels(), 3u);
  EXPECT_EQ(t->description(), "sRGB");
  const std::vector<std::uint16_t> seven(7);
  EXPECT_EQ(t->apply(seven).error(), "the page isn't whole RGB pixels");
  EXPECT_TRUE(t->apply({})->empty());
  // Black, white and a Rec.709-coded mid grey reach sRGB codes.
  const std::vector<std::uint16_t> page = {0, 0, 0, 65535, 65535, 65535, 32768, 32768, 32768};
  const auto out = t->apply(page);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 9u);
  EXPECT_LE((*out)[0], 2);
  EXPECT_GE((*out)[3], 65500);
  const float grey = encode(Trc::rec709().to_linear(32768.0f / 65535.0f));
  EXPECT_NEAR((*out)[6] / 65535.0f, grey, 2e-3);
}

TEST(PrintTransform, SharedPrinterProfiles) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  EXPECT_EQ(PrintTransform::create(from_file(data / "icc/ghostscript_lab.icc"), {}).error(),
            "only RGB, CMYK and grey printer profiles can be printed to");
  const auto gray = PrintTransform::create(from_file(data / "icc/ghostscript_default_gray.icc"), {});
  ASSERT_TRUE(gray) << gray.error();
  EXPECT_EQ(gray->apply(std::vector<std::uint16_t>(30, 40000))->size(), 10u);

  const auto cmyk_target = from_file(data / "icc/ghostscript_default_cmyk.icc");
  PrintTransformSettings s;
  s.black_point_compensation = true;
  s.intent = 0;
  const auto perceptual = PrintTransform::create(cmyk_target, s);
  ASSERT_TRUE(perceptual) << perceptual.error();
  EXPECT_EQ(perceptual->black(), 0.0f);
  s.intent = 1;
  const auto relative = PrintTransform::create(cmyk_target, s);
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->channels(), 4u);
  EXPECT_GT(relative->black(), 0.0f);
  EXPECT_LE(relative->black(), 0.5f);
  EXPECT_FLOAT_EQ(relative->lut()[0], relative->black());
  EXPECT_FLOAT_EQ(relative->lut()[65535], 1.0f);
  // White paper takes no ink; a large page runs in several chunks.
  std::vector<std::uint16_t> page(3 * 150000, 65535);
  const auto out = relative->apply(page);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 4u * 150000);
  for (std::size_t i : {0u, 4u * 65536, 4u * 149999 + 3}) EXPECT_LE((*out)[i], 300) << i;
}

}  // namespace
}  // namespace osprane::codecs
