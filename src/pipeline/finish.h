// The finish stage: the last step of every processor render. From the
// prepared planes (scene-linear Rec.2020 before exposure, log luminance,
// filter bases, evaluated masks) it applies, per pixel and in this order:
// exposure, mask terms, local moiré and defringe, dehaze, local exposure
// and white balance, tone changes in log luminance, calibration, the tone
// map with highlight desaturation, colour operators and colour wash,
// vignette, soft proof, gamut mapping, sRGB-curve encoding, channel curves,
// grain, a 3-D LUT look, gamut warnings and the output curve with
// quantisation (8-bit RGBA, 16-bit RGB or float RGB).
//
// Everything per render is gathered once into FinishParams so that the
// per-pixel loop reads numbers only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "color/perceptual.h"
#include "color/spline.h"
#include "develop/settings.h"
#include "geom/affine.h"
#include "pipeline/colorops.h"
#include "pipeline/lut.h"
#include "pipeline/prepare.h"
#include "pipeline/proof.h"
#include "pipeline/request.h"
#include "pipeline/tone.h"

namespace osprane::pipeline::finish {

using Rgb = std::array<float, 3>;

inline constexpr std::size_t CURVE_N = 1024;
inline constexpr std::size_t SRGB_N = 4096;
inline constexpr std::size_t MASK_TERMS = 21;
inline constexpr std::size_t MASK_SUMS = 17;
inline constexpr float SHADOW_TINT_K = 0.3f;

// Colours painted over gamut warnings, in encoded output values.
inline constexpr Rgb PROOF_WARNING{1.0f, 0.0f, 0.0f};
inline constexpr Rgb DISPLAY_WARNING{0.0f, 0.25f, 1.0f};

using MaskTerms = std::array<float, MASK_TERMS>;

struct GrainK {
  float amount = 0.0f;
  float size = 0.6f;  // output pixels
  float roughness = 0.0f;
  std::uint32_t seed = 0;
};

// Style 255: no vignette.
struct VignetteK {
  float amount = 0.0f;
  float start = 0.0f;
  float width = 0.0f;
  float aspect_mix = 0.0f;
  float power = 2.0f;
  float highlights = 0.0f;
  std::uint8_t style = 255;
};

struct FinishParams {
  tone::ToneMap tone;
  colorops::ColorOps ops;
  std::optional<std::array<color::Lut1, 3>> curves;  // red, green, blue; absent when neutral
  std::optional<color::Mat3F> calib;
  output::OutputTrc out_trc;
  std::optional<output::ProofParams> proof;
  std::shared_ptr<const lut::Lut3d> lut;
  float lut_amount = 0.0f;
  geom::Affine grain_map;  // rendered pixel centre to frame-normalised coordinates
  std::array<double, 2> frame_size{};
  std::uint64_t out_w = 0;
  std::uint64_t out_h = 0;
  double grain_ref = 1.0;
  std::array<float, 4> vig_view{};  // x0, y0, frame width, frame height
  std::optional<GrainK> grain;
  VignetteK vignette;
  float shadow_tint = 0.0f;
  float refine_sat = 1.0f;
  color::Mat3F out_m{};
  std::array<float, 3> out_y{};
  float highlights = 0.0f;
  float shadows = 0.0f;
  float clarity = 0.0f;
  float texture = 0.0f;
  float dehaze = 0.0f;
  float sharpen = 0.0f;
  float sharpen_mask = 0.0f;
  float air = 1.0f;
  float air_pre = 1.0f;
  float gain = 1.0f;
  float ev = 0.0f;
  float peak = 1.0f;

  // Everything from the rendered settings, the plan's frame, the source and
  // the output space; the proof is left absent.
  static FinishParams make(const develop::settings::DevelopSettings& settings, const geometry::Frame& frame,
                           const SourceInfo& source, std::uint64_t out_w, std::uint64_t out_h, double scale,
                           float air_pre, output::OutputSpace space);
  // Re-aims the output at a display (sRGB curve) with its own proof.
  void for_display(const output::DisplaySpace& display, const std::optional<output::Proof>& proof);
};

// The per-mask terms of the finish loop (first MASK_SUMS are summed over
// the masks, weighted by alpha; the last four are the colour wash).
MaskTerms mask_terms(const develop::settings::LocalAdjustments& adjust);

// The channel curve tables of the tone-curve record; absent when the
// record changes nothing.
std::optional<std::array<color::Lut1, 3>> curve_luts(const develop::settings::ToneCurve& curve);

// SRGB_N + 1 entries of the sRGB curve over 0..1, built once.
const std::array<float, SRGB_N + 1>& srgb_lut();

struct GamutMapped {
  Rgb rgb;
  float factor = 1.0f;
};
// Moves the colour toward its own luminance just far enough to bring every
// channel into 0..peak.
GamutMapped gamut_map_to(const Rgb& rgb, const std::array<float, 3>& luma, float peak);
// Whether a colour and the factor of its mapping count as out of gamut.
bool out_of_gamut(const Rgb& before, float factor);

// Quantisation of an encoded value: halves up, clamped.
std::uint8_t quantize8(float v);
std::uint16_t quantize16(float v);

// The 8-bit finished picture; with a display the output is re-aimed at it.
raster::Image<raster::Rgba8> finish(const Prepared& prepared, const develop::settings::DevelopSettings& settings,
                                    const geometry::Frame& frame, const SourceInfo& source, output::OutputSpace space,
                                    const std::optional<output::DisplaySpace>& display,
                                    const std::optional<output::Proof>& proof);

// 16-bit samples for Rgb16, linear float samples for Float and FloatHdr.
output::DeepImage finish_deep(const Prepared& prepared, const develop::settings::DevelopSettings& settings,
                              const geometry::Frame& frame, const SourceInfo& source, output::OutputSpace space,
                              RenderKind kind, const std::optional<output::Proof>& proof);

}  // namespace osprane::pipeline::finish
