#include "engine/camera_preview/starting_colour_tags.h"

#include <cmath>
#include <variant>

#include "color/cct.h"
#include "engine/camera_preview/starting_colour.h"
#include "engine/camera_preview/tone_fit.h"
#include "engine/files.h"
#include "raw/develop/camera_table.h"

namespace osprane::engine::camera_preview {

namespace tags_impl {

bool finite_matrix(const std::optional<color::Mat3>& m) {
  if (!m) return true;
  for (const auto& row : m->m)
    for (double v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

bool fit_hides(const raw::opcodes::Opcode& op) {
  return std::holds_alternative<raw::opcodes::WarpRectilinear>(op) ||
         std::holds_alternative<raw::opcodes::WarpRectilinear2>(op) ||
         std::holds_alternative<raw::opcodes::FixVignetteRadial>(op);
}

}  // namespace tags_impl

std::optional<raw::ColorData> starting_colour_tags(raw::RawImage& raw, std::span<const std::uint8_t> bytes,
                                                   const PreviewSource& preview) {
  using namespace tags_impl;
  if (raw::camera_color::has_matrix(raw.color)) return std::nullopt;
  const files::WbScaleOf scale = files::WbScaleOf::make(raw.format, raw.color, raw.as_shot_wb, raw.metadata);
  const color::Xy as_shot = raw::camera_color::as_shot_white_xy(raw);

  std::optional<raw::ColorData> spectral;
  std::optional<color::Xy> fixed_white;
  if (scale.table_camera != nullptr) {
    raw::ColorData copy = raw.color;
    copy.hue_sat_map1.reset();
    copy.hue_sat_map2.reset();
    copy.look_table.reset();
    copy.tone_curve.reset();
    copy.gain_table_map.reset();
    if (scale.table_camera->fill(copy)) spectral = std::move(copy);
  }
  if (!spectral) {
    if (scale.wb_unknown) {
      fixed_white = color::temp_tint_to_xy(6500.0, 0.0);
    } else {
      fixed_white = scale.xy ? *scale.xy : as_shot;
    }
  }

  const StartingColour start = starting_colour(raw, bytes, std::nullopt, std::nullopt, preview);
  const auto& t = start.transform;
  const Mat3 m = start.look ? Mat3::mul(start.look->matrix, t.matrix) : t.matrix;
  double sum = 0.0;
  for (const auto& row : m.m)
    for (double v : row) sum += v;
  const double s = sum / 3.0;
  if (!std::isfinite(s) || !(s > 1e-6)) return std::nullopt;
  for (float w : t.multipliers)
    if (!std::isfinite(w) || !(w > 0.0f)) return std::nullopt;
  Mat3 normalised = m;
  for (auto& row : normalised.m)
    for (double& v : row) v /= s;
  const Mat3 forward =
      Mat3::mul(color::bradford(color::D65_WHITE, color::D50_WHITE), Mat3::mul(color::REC2020.to_xyz(), normalised));
  const float least = std::min({t.multipliers[0], t.multipliers[1], t.multipliers[2]});
  const Triple neutral{least / t.multipliers[0], least / t.multipliers[1], least / t.multipliers[2]};

  raw::ColorData out;
  if (fixed_white) {
    const auto declared = declaring(neutral, fixed_white->x, fixed_white->y);
    if (!declared) return std::nullopt;
    out.color_matrix1 = *declared;
    out.calibration_illuminant1 = 21;
  } else {
    if (!finite_matrix(spectral->color_matrix1) || !finite_matrix(spectral->color_matrix2)) return std::nullopt;
    out.color_matrix1 = spectral->color_matrix1;
    out.color_matrix2 = spectral->color_matrix2;
    out.calibration_illuminant1 = spectral->calibration_illuminant1;
    out.calibration_illuminant2 = spectral->calibration_illuminant2;
  }
  out.forward_matrix1 = forward;
  if (out.color_matrix2) out.forward_matrix2 = forward;
  out.as_shot_neutral = neutral;
  out.baseline_sharpness = raw.color.baseline_sharpness;
  out.baseline_exposure = t.baseline_exposure + std::log2(s);
  if (start.look) {
    out.hue_sat_map1 = start.look->hue_sat;
    const auto points = dng_tone_curve(start.look->tone);
    out.tone_curve = raw::profile::ToneCurve::from_tag(points);
  }
  return out;
}

void with_starting_colour(raw::RawImage& raw, std::span<const std::uint8_t> bytes) {
  if (raw::camera_color::has_matrix(raw.color)) return;
  const auto saved = raw.opcodes.list3;
  std::erase_if(raw.opcodes.list3, tags_impl::fit_hides);
  auto result = starting_colour_tags(raw, bytes);
  raw.opcodes.list3 = saved;
  if (result) raw.color = std::move(*result);
}

}  // namespace osprane::engine::camera_preview
