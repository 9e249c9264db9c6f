// The colour operators of the finish stage: colour mixer, point colours,
// vibrance with skin protection, saturation, black-and-white mix and colour
// grading, all worked in Oklab / OkLCh over linear Rec.2020; plus the
// calibration matrix and the eight colour bands shared with the automatic
// black-and-white mix and the targeted-adjustment tool.
//
// A ColorOps is built once per render from the settings and then applied to
// every pixel from any number of threads. Its prepared fields are what the
// GPU twin of this stage uploads: PointColorSample as ten floats and GradingWheel as three,
// in declaration order.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "color/perceptual.h"
#include "develop/settings.h"

namespace osprane::pipeline::colorops {

inline constexpr std::size_t BAND_COUNT = 8;
// One value per band, in the order red, orange, yellow, green, aqua, blue,
// purple, magenta (the order of the mixer and black-and-white records).
using Bands = std::array<float, BAND_COUNT>;
using Rgb = std::array<float, 3>;

// x + pi reduced modulo 2 pi into [0, 2 pi), minus pi: a hue difference in
// [-pi, pi).
float wrap(float x);
// t^2 (3 - 2t) with t = (x - e0) / (e1 - e0) clamped to 0..1, a NaN t as 0.
// Inline: the finish stage calls it several times per pixel.
inline float smoothstep(float e0, float e1, float x) {
  float t = (x - e0) / (e1 - e0);
  // NaN fails both tests and is taken as 0.
  t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
  return t * t * (3.0f - 2.0f * t);
}

// The OkLCh hue (radians) of the fully saturated sRGB colour of an sRGB hue
// in degrees.
float oklch_hue_of_srgb_hue(double srgb_hue_degrees);

// The band centres: the OkLCh hues of the sRGB hues 0, 30, 60, 120, 180,
// 225, 270 and 315 degrees. Computed once.
const Bands& band_hues();

// How much each band owns an OkLCh hue: at most two neighbouring bands,
// shared by a raised cosine, summing to 1 (all 0 for a NaN hue).
Bands band_weights(float hue);

// One prepared point-colour sample.
struct PointColorSample {
  float sample_l = 0.0f;
  float sample_c = 0.0f;
  float sample_h = 0.0f;  // radians
  float hue_shift = 0.0f;  // radians
  float sat_shift = 0.0f;
  float lum_shift = 0.0f;
  float variance_k = 0.0f;
  float hue_width = 0.0f;
  float chroma_width = 0.0f;
  float lum_width = 0.0f;

  static PointColorSample from(const develop::settings::PointColor& point);

  // Moves the colour (L, C, h) by this sample's shift, weighted by how near
  // it lies to the sample.
  void apply(float& l, float& c, float& h) const;
  // How much the colour (L, C, h) belongs to this sample's range: the hue
  // weight times the chroma and lightness weights, 0 when the hue weight is
  // 0 or less.
  float weight(float l, float c, float h) const;

  friend constexpr bool operator==(const PointColorSample&, const PointColorSample&) = default;
};

// One grading wheel as an Oklab offset.
struct GradingWheel {
  float da = 0.0f;
  float db = 0.0f;
  float dl = 0.0f;
  friend constexpr bool operator==(const GradingWheel&, const GradingWheel&) = default;
};

struct GradingOffsets {
  std::array<GradingWheel, 4> wheels;  // shadows, midtones, highlights, global
  float blending = 0.0f;
  float balance = 0.0f;
  friend constexpr bool operator==(const GradingOffsets&, const GradingOffsets&) = default;
};

inline constexpr std::size_t MAX_POINT_COLORS = 8;

struct ColorOps {
  std::vector<PointColorSample> points;  // at most MAX_POINT_COLORS
  Bands mix_hue{};             // radians
  Bands mix_sat{};
  Bands mix_lum{};
  std::optional<Bands> bw_weights;  // present in black-and-white mode
  std::optional<GradingOffsets> grading;  // present unless grading is neutral
  float vibrance = 0.0f;
  float saturation = 0.0f;
  float skin_hue = 0.0f;  // radians
  bool mixer_on = false;

  static ColorOps from_settings(const develop::settings::DevelopSettings& settings);

  // One working-space pixel through every operator, with the pixel's local
  // saturation offset (added to the saturation factor) and local hue offset
  // (radians). Not clamped. Neutral settings and zero offsets return the
  // pixel as it came.
  Rgb apply(const Rgb& rgb, float local_saturation, float local_hue) const;
  // Whether apply returns every pixel as it came when both offsets are 0;
  // lets a per-pixel caller skip the call.
  bool neutral() const {
    return !mixer_on && points.empty() && !bw_weights && vibrance == 0.0f && saturation == 0.0f && !grading;
  }

  // Adds the grading wheels (when present) to an Oklab colour and returns
  // it as working-space RGB.
  Rgb grade(const std::array<float, 3>& lab) const;

  friend bool operator==(const ColorOps&, const ColorOps&) = default;

 private:
  const color::OkMats* mats_ = &color::mats();
};

// Black-and-white mode: the treatment is black and white, or the profile is
// "qv.mono" or any "qv.bw." look.
bool is_black_and_white(const develop::settings::DevelopSettings& settings);

// The calibration matrix (working RGB, row-major), moving each primary's
// Oklab hue and chroma and keeping white at (1, 1, 1). Absent when the
// primaries are untouched (the shadows tint is not part of it) or the moved
// primaries are degenerate.
std::optional<color::Mat3F> calibration_matrix(const develop::settings::Calibration& calibration);

}  // namespace osprane::pipeline::colorops
