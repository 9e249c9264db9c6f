// The preview-fit route end to end on a synthetic raw: a mosaic without a
// colour matrix, stored as a Sony raw, whose embedded preview is its own
// rendering through a known colour matrix and tone curve.
#include "engine/camera_preview/starting_colour.h"

#include <gtest/gtest.h>

#include <cmath>

#include "codecs/decode.h"
#include "codecs/encode.h"
#include "codecs/encode_jpeg.h"
#include "engine/camera_preview/colour_fit.h"
#include "engine/testing/delta_e2000.h"
#include "engine/testing/dng_files.h"
#include "raw/decode.h"
#include "raw/develop.h"

namespace osprane::engine::camera_preview {
namespace {

// A colour matrix that keeps luma, like the camera's own colour rendering;
// mild enough, with the patches below, that no colour leaves the sRGB gamut
// of the JPEG (clipped colours would hide the matrix).
Mat3 camera_matrix() {
  Mat3 m = Mat3::identity();
  m.at(0, 0) = 1.08;
  m.at(0, 1) = -0.05;
  m.at(0, 2) = -0.03;
  m.at(1, 0) = -0.02;
  m.at(1, 1) = 1.03;
  m.at(1, 2) = -0.01;
  for (int c = 0; c < 3; ++c) {
    const double want = c == 0 ? kLumaR : c == 1 ? kLumaG : kLumaB;
    m.at(2, c) = (want - kLumaR * m.at(0, c) - kLumaG * m.at(1, c)) / kLumaB;
  }
  return m;
}

CameraTone camera_tone() {
  pipeline::tone::Knots knots{};
  for (std::size_t i = 0; i < 32; ++i) {
    const float x = 0.003f * std::exp2(static_cast<float>(i) * 9.0f / 31.0f);
    knots[i] = {x, std::min(0.96f, 0.9f * x / (x + 0.3f))};
  }
  return *CameraTone::from_knots(knots);
}

raster::Rgba8 srgb8_of(const Triple& linear_2020) {
  const Mat3 to_srgb = Mat3::mul(color::SRGB.from_xyz(), color::REC2020.to_xyz());
  const Triple s = times(to_srgb, linear_2020);
  raster::Rgba8 out{0, 0, 0, 255};
  for (int k = 0; k < 3; ++k) {
    const double v = std::clamp(s[k], 0.0, 1.0);
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    out[k] = static_cast<std::uint8_t>(std::lround(e * 255.0));
  }
  return out;
}

TEST(StartingColour, SyntheticRawWithoutMatrixRecoversTheCameraMatrixAndTone) {
  file_fixtures::DngSpec spec;
  spec.width = 1200;
  spec.height = 800;
  spec.model = "Synthetic camera without a table row";
  raw::RawImage raw = file_fixtures::smooth_raw(spec);
  // Patches of independent colours with a little texture, so that every
  // direction of colour is seen.
  raw::U16Samples samples = raw::U16Samples::uninitialized(spec.width * spec.height);
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  std::vector<std::array<double, 3>> patches(12 * 8);
  for (auto& c : patches) c = {0.08 + 0.1 * next(), 0.08 + 0.1 * next(), 0.08 + 0.1 * next()};
  for (std::size_t y = 0; y < spec.height; ++y)
    for (std::size_t x = 0; x < spec.width; ++x) {
      const auto& c = patches[(y / 100) * 12 + x / 100];
      const unsigned channel = (y % 2) + (x % 2);
      const double v = c[channel] * (0.98 + 0.04 * next());
      samples[y * spec.width + x] = static_cast<std::uint16_t>(std::lround(v * 16383.0));
    }
  raw.data = std::move(samples);
  raw.format = raw::RawFormat::Arw;
  raw.color.color_matrix1.reset();
  raw.color.color_matrix2.reset();
  const std::vector<std::uint8_t> bytes;  // no file: the preview comes from the camera below

  // The camera's preview: the mosaic developed, through the generic camera
  // transform, the camera's matrix and its tone, as 8-bit sRGB JPEG.
  const color::Xy white = raw::camera_color::as_shot_white_xy(raw);
  const auto transform = raw::camera_color::camera_transform(raw, white.x, white.y);
  ASSERT_TRUE(transform.generic);
  auto developed = raw::develop(raw, 0);
  ASSERT_TRUE(developed);
  const Mat3 m = camera_matrix();
  const ToneMap map = camera_tone_map(camera_tone());
  const float e = std::exp2(static_cast<float>(transform.baseline_exposure));
  const auto preview8 = raster::map(*developed, [&](const raster::Rgb& p) {
    const Triple cam{p[0] * transform.multipliers[0] * e, p[1] * transform.multipliers[1] * e,
                     p[2] * transform.multipliers[2] * e};
    return srgb8_of(displayed(times(m, times(transform.matrix, cam)), map));
  });
  const auto jpeg = codecs::encode::encode_jpeg(codecs::EncodeImage::rgba8(preview8), 98,
                                                static_cast<std::uint8_t>(codecs::JpegSubsampling::S444),
                                                codecs::EncodeMetadata{});
  ASSERT_TRUE(jpeg);
  const PreviewSource preview = [&]() -> std::optional<codecs::Decoded> {
    codecs::DecodeOptions options;
    options.target = codecs::TargetSize{384, 384};
    auto d = codecs::decode(*jpeg, options);
    if (!d) return std::nullopt;
    return std::move(*d);
  };

  raw::RawImage fitted_raw = raw;
  const auto start = starting_colour(fitted_raw, bytes, std::nullopt, std::nullopt, preview);
  ASSERT_TRUE(start.look);
  const CameraLook& look = *start.look;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(look.matrix.at(r, c), m.at(r, c), 0.05) << r << "," << c;

  // Held-out proxy pixels (positions 0, 3, 6, ...), never used for training.
  const auto p = proxies(raw, preview, transform, kProxySize, 0.0, std::nullopt);
  ASSERT_TRUE(p);
  std::optional<HueSat> hs;
  if (look.hue_sat) hs = HueSat::make(*look.hue_sat);
  const ToneMap look_map = camera_tone_map(look.tone);
  double sum = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < p->raw.pixels.size(); i += 3) {
    const Triple d = displayed(render_colour(look.matrix, hs ? &*hs : nullptr, widen(p->raw.pixels[i])), look_map);
    sum += colour_difference::delta_e2000(colour_difference::lab_of_srgb8(srgb8_of(d)), colour_difference::lab_of_srgb8(srgb8_of(widen(p->jpeg.pixels[i]))));
    ++n;
  }
  ASSERT_GT(n, 0u);
  EXPECT_LE(sum / static_cast<double>(n), 2.0);
}

}  // namespace
}  // namespace osprane::engine::camera_preview
