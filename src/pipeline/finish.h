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
// How far the calibration's shadow tint pulls green at full strength.
inline constexpr float SHADOW_TINT_STRENGTH = 0.3f;

// Colours painted over gamut warnings, in encoded output values.
inline constexpr Rgb PROOF_WARNING{1.0f, 0.0f, 0.0f};
inline constexpr Rgb DISPLAY_WARNING{0.0f, 0.25f, 1.0f};

// The slots of one mask's terms. The first MASK_SUMS are summed over the
// masks, weighted by each mask's alpha; the last four are the colour wash,
// taken from the last mask that has one.
namespace mask_term {
enum : std::size_t {
  Exposure = 0,
  Temperature,
  Tint,
  Contrast,
  Highlights,
  Shadows,
  Whites,
  Blacks,
  Texture,
  Clarity,
  Dehaze,
  Saturation,
  Hue,
  Sharpness,
  Noise,
  Moire,
  Defringe,
  WashOn,
  WashA,  // cosine of the wash hue
  WashB,  // sine of the wash hue
  WashAmount,
};
}  // namespace mask_term
static_assert(mask_term::WashOn == MASK_SUMS && mask_term::WashAmount + 1 == MASK_TERMS);

using MaskTerms = std::array<float, MASK_TERMS>;

// The per-render numbers of the finish stage, one record per step in the
// order the pixel loop runs them (the numbers are the step numbers of that
// loop). Steps that read the masks' terms only (mask sums, moiré, defringe,
// local exposure and white balance, colour wash) need no record here.

// 1. Exposure: the multiplier 2^ev and ev itself, which shifts log luminance.
struct ExposureStep {
  float ev = 0.0f;
  float gain = 1.0f;
};

// 5. Dehaze: the global amount and the airlight, before and after exposure.
struct DehazeStep {
  float amount = 0.0f;
  float prepared_airlight = 1.0f;  // the scale of the prepared dehaze plane
  float airlight = 1.0f;           // prepared_airlight × the exposure gain
};

// 7. Tone changes in log luminance: the global sliders of each term.
struct LogToneStep {
  float highlights = 0.0f;
  float shadows = 0.0f;
  float clarity = 0.0f;
  float texture = 0.0f;
  float sharpen = 0.0f;
  float sharpen_masking = 0.0f;
};

// 8. Calibration: the primaries matrix (absent when off) and the shadow tint.
struct CalibrationStep {
  std::optional<color::Mat3F> matrix;
  float shadow_tint = 0.0f;
};

// 11. Vignette in frame coordinates. Style 255: no vignette.
struct VignetteStep {
  float amount = 0.0f;
  float start = 0.0f;
  float width = 0.0f;
  float aspect_mix = 0.0f;
  float power = 2.0f;
  float highlights = 0.0f;
  std::uint8_t style = 255;
  std::array<float, 4> view{};  // x0, y0, frame width, frame height of the rendered part
};

// 12 to 14, and the final curve: the output space the picture is expressed in.
struct OutputStep {
  color::Mat3F from_working{};
  std::array<float, 3> luma{};
  output::OutputTrc trc;
};

// 15. Channel curves (absent when neutral) with refine saturation.
struct CurveStep {
  std::optional<std::array<color::Lut1, 3>> tables;  // red, green, blue
  float refine_saturation = 1.0f;
};

// 16. Grain: its look (absent without grain) ...
struct GrainStep {
  float amount = 0.0f;
  float size = 0.6f;  // output pixels
  float roughness = 0.0f;
  std::uint32_t seed = 0;
};
// ... and where it is anchored, so that it stays put on the frame.
struct GrainAnchor {
  geom::Affine to_frame;  // rendered pixel centre to frame-normalised coordinates
  std::array<double, 2> frame_size{};
  double scale = 1.0;  // the render's scale length
};

// 17. A 3-D LUT look (absent without one) and its amount.
struct LookStep {
  std::shared_ptr<const lut::Lut3d> table;
  float amount = 0.0f;
};

struct FinishParams {
  float peak = 1.0f;  // the headroom above diffuse white; above 1 the render is HDR
  ExposureStep exposure;
  DehazeStep dehaze;
  LogToneStep log_tone;
  CalibrationStep calibration;
  tone::ToneMap tone;  // 9
  colorops::ColorOps color_ops;  // 10
  VignetteStep vignette;
  std::optional<output::ProofParams> proof;  // 12
  OutputStep output;
  CurveStep curves;
  std::optional<GrainStep> grain;
  GrainAnchor grain_anchor;
  LookStep look;

  // Everything from the rendered settings, the plan's frame, the source and
  // the output space; the proof is left absent.
  static FinishParams make(const develop::settings::DevelopSettings& settings, const geometry::Frame& frame,
                           const SourceInfo& source, std::uint64_t out_w, std::uint64_t out_h, double scale,
                           float prepared_airlight, output::OutputSpace space);
  // Re-aims the output at a display (sRGB curve) with its own proof.
  void for_display(const output::DisplaySpace& display, const std::optional<output::Proof>& proof);
};

// One mask's terms, by the slots of mask_term.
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
