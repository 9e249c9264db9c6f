// The whole road on a real raw: a preview made from the program's default
// rendering of the colour-chart DNG by a known luminance curve, and the look
// fitted against it brings the rendering close to that preview.
#include "engine/camera_preview/look_render.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/testing/shared_data.h"
#include "codecs/decode.h"
#include "codecs/encode.h"
#include "codecs/encode_jpeg.h"
#include "engine/camera_preview/proxies.h"
#include "engine/files.h"
#include "engine/testing/delta_e2000.h"
#include "raw/decode.h"

namespace osprane::engine::camera_preview {
namespace {

double decode_srgb(std::uint8_t v) {
  const double e = v / 255.0;
  return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

std::uint8_t encode_srgb(double v) {
  v = std::clamp(v, 0.0, 1.0);
  const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(e * 255.0));
}

// Linear RGB scaled by t(Y) / Y with a brightening, contrast-raising curve.
raster::Image<raster::Rgba8> through_curve(const raster::Image<raster::Rgba8>& image) {
  return raster::map(image, [](const raster::Rgba8& p) {
    const double r = decode_srgb(p[0]), g = decode_srgb(p[1]), b = decode_srgb(p[2]);
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double t = y <= 0.0 ? 0.0 : 1.25 * y * y / (y * y + 0.25 * y + 0.01) * 0.8 + 0.2 * std::sqrt(y);
    const double k = y <= 0.0 ? 0.0 : std::min(t / y, 4.0);
    return raster::Rgba8{encode_srgb(r * k), encode_srgb(g * k), encode_srgb(b * k), 255};
  });
}

TEST(LookRender, ChartDngFollowsAPreviewMadeByAKnownCurve) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto path = data / "dng" / "tinydng_colorchart.dng";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "the colour-chart DNG is absent from ../shared/data";
  const auto bytes = files::read_file(path.string());
  ASSERT_TRUE(bytes) << bytes.error();
  const auto raw = raw::decode(*bytes);
  ASSERT_TRUE(raw);
  const auto [w, h] = raw->developed_size();

  const auto plain = render_raw_against(*bytes, std::nullopt, w, h);
  ASSERT_TRUE(plain) << plain.error();
  const auto jpeg = codecs::encode::encode_jpeg(codecs::EncodeImage::rgba8(through_curve(*plain)), 97,
                                                static_cast<std::uint8_t>(codecs::JpegSubsampling::S444),
                                                codecs::EncodeMetadata{});
  ASSERT_TRUE(jpeg);
  auto reference = codecs::decode(*jpeg, codecs::DecodeOptions{});
  ASSERT_TRUE(reference);
  const auto reference8 = reference->to_srgb8();

  codecs::DecodeOptions small;
  small.target = codecs::TargetSize{static_cast<std::uint32_t>(kProxyWorkEdge),
                                    static_cast<std::uint32_t>(kProxyWorkEdge)};
  auto preview = codecs::decode(*jpeg, small);
  ASSERT_TRUE(preview);
  const auto fitted = render_raw_against(*bytes, std::move(*preview), reference8.width, reference8.height);
  ASSERT_TRUE(fitted) << fitted.error();
  ASSERT_EQ(fitted->width, reference8.width);
  ASSERT_EQ(plain->width, reference8.width);

  const double before = colour_difference::mean_delta_e2000(*plain, reference8);
  const double after = colour_difference::mean_delta_e2000(*fitted, reference8);
  std::fprintf(stderr, "chart DNG: mean CIEDE2000 to the preview %.3f by default, %.3f with the fitted look\n", before,
               after);
  EXPECT_LE(after, 2.0);
  EXPECT_LE(after, 0.5 * before);
}

}  // namespace
}  // namespace osprane::engine::camera_preview
