#include "raw/develop/camera_color.h"

#include <algorithm>
#include <cmath>

#include "color/cct.h"

namespace osprane::raw::camera_color {
namespace {

constexpr double kSingular = 1e-300;

bool singular(const Mat3& m) { return std::fabs(m.determinant()) < kSingular; }

Triple transform(const Mat3& m, const Triple& v) {
  Triple out;
  for (int r = 0; r < 3; ++r) out[r] = m.at(r, 0) * v[0] + m.at(r, 1) * v[1] + m.at(r, 2) * v[2];
  return out;
}

// w * first + (1 - w) * second when both exist, else the one that does.
std::optional<Mat3> interpolate(const std::optional<Mat3>& first, const std::optional<Mat3>& second, double w) {
  if (first && second) {
    Mat3 out;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out.at(r, c) = w * first->at(r, c) + (1.0 - w) * second->at(r, c);
    return out;
  }
  if (first) return first;
  return second;
}

// The camera neutral of white (x, y), largest component 1 ((1, 1, 1) when
// it has no positive component).
Triple camera_neutral(const ColorData& data, double x, double y) {
  Triple n = transform(xyz_to_camera(data, x, y), color::xy_to_xyz({x, y}));
  const double largest = std::max({n[0], n[1], n[2]});
  if (largest > 0.0) {
    for (double& v : n) v = v / largest;
  } else {
    n = {1.0, 1.0, 1.0};
  }
  return n;
}

Mat3 scaled_columns(const Mat3& m, const Triple& scale) {
  Mat3 out = m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.at(r, c) = m.at(r, c) * scale[c];
  return out;
}

}  // namespace

double illuminant_temperature(std::uint16_t code, bool first) {
  switch (code) {
    case 1: return 5500;   // daylight
    case 2: return 4150;   // fluorescent
    case 3: return 2850;   // tungsten
    case 4: return 5500;   // flash
    case 9: return 5500;   // fine weather
    case 10: return 6500;  // cloudy weather
    case 11: return 7500;  // shade
    case 12: return 6430;  // daylight fluorescent
    case 13: return 5000;  // day white fluorescent
    case 14: return 4150;  // cool white fluorescent
    case 15: return 3450;  // white fluorescent
    case 16: return 2940;  // warm white fluorescent
    case 17: return 2856;  // standard light A
    case 18: return 4874;  // standard light B
    case 19: return 6774;  // standard light C
    case 20: return 5503;  // D55
    case 21: return 6504;  // D65
    case 22: return 7504;  // D75
    case 23: return 5003;  // D50
    case 24: return 3200;  // ISO studio tungsten
    default: return first ? 2856 : 6504;
  }
}

bool has_matrix(const ColorData& data) { return data.color_matrix1 || data.color_matrix2; }

double illuminant_weight(const ColorData& data, double x, double y) {
  const double t = color::xy_to_temp_tint({x, y}).temperature;
  const double t1 = illuminant_temperature(data.calibration_illuminant1, true);
  const double t2 = illuminant_temperature(data.calibration_illuminant2, false);
  if (std::fabs(t1 - t2) < 1.0) return 1.0;
  return std::clamp(((1.0 / t) - (1.0 / t2)) / ((1.0 / t1) - (1.0 / t2)), 0.0, 1.0);
}

Mat3 ab_cc(const ColorData& data, double weight) {
  const Mat3 ab = data.analog_balance
                      ? Mat3::diagonal((*data.analog_balance)[0], (*data.analog_balance)[1], (*data.analog_balance)[2])
                      : Mat3::identity();
  const Mat3 cc = interpolate(data.camera_calibration1, data.camera_calibration2, weight).value_or(Mat3::identity());
  return Mat3::mul(ab, cc);
}

Mat3 xyz_to_camera(const ColorData& data, double x, double y) {
  const double w = illuminant_weight(data, x, y);
  const auto cm = interpolate(data.color_matrix1, data.color_matrix2, w);
  if (!cm) return color::SRGB.from_xyz();
  return Mat3::mul(ab_cc(data, w), *cm);
}

Xy neutral_to_xy(const ColorData& data, const Triple& neutral) {
  Xy current = color::D50_WHITE;
  for (int i = 0; i < 50; ++i) {
    const Mat3 m = xyz_to_camera(data, current.x, current.y);
    if (singular(m)) break;
    const Triple xyz = transform(m.inverse_or_identity(), neutral);
    const double s = (xyz[0] + xyz[1]) + xyz[2];
    Xy candidate = s > 0.0 ? Xy{xyz[0] / s, xyz[1] / s} : color::D65_WHITE;
    if (!std::isfinite(candidate.x) || !std::isfinite(candidate.y) || !(candidate.y > 0.0)) break;
    candidate = {std::clamp(candidate.x, 0.1, 0.7), std::clamp(candidate.y, 0.1, 0.7)};
    const bool settled = std::fabs(candidate.x - current.x) < 1e-9 && std::fabs(candidate.y - current.y) < 1e-9;
    current = candidate;
    if (settled) break;
  }
  return current;
}

Triple wb_multipliers(const ColorData& data, double x, double y) {
  const Triple n = camera_neutral(data, x, y);
  Triple m;
  for (int c = 0; c < 3; ++c) m[c] = n[c] > 1e-9 ? 1.0 / n[c] : 1.0;
  const double smallest = std::min({m[0], m[1], m[2]});
  for (double& v : m) v = v / smallest;
  return m;
}

Mat3 camera_to_xyz_d50(const ColorData& data, double x, double y) {
  const double w = illuminant_weight(data, x, y);
  const auto fm = interpolate(data.forward_matrix1, data.forward_matrix2, w);
  const Mat3 abcc = ab_cc(data, w);
  if (has_matrix(data) && fm && !singular(abcc)) {
    const Mat3 abcc_inverse = abcc.inverse_or_identity();
    const Triple r = transform(abcc_inverse, camera_neutral(data, x, y));
    if (r[0] > 1e-9 && r[1] > 1e-9 && r[2] > 1e-9)
      return Mat3::mul(scaled_columns(*fm, {1.0 / r[0], 1.0 / r[1], 1.0 / r[2]}), abcc_inverse);
  }
  const Mat3 m = xyz_to_camera(data, x, y);
  return Mat3::mul(color::bradford({x, y}, color::D50_WHITE), m.inverse_or_identity());
}

CameraTransform camera_transform_of(const ColorData& data, double x, double y) {
  const Triple mult = wb_multipliers(data, x, y);
  const Mat3 to_2020 = Mat3::mul(Mat3::mul(color::REC2020.from_xyz(), color::bradford(color::D50_WHITE, color::D65_WHITE)),
                                 camera_to_xyz_d50(data, x, y));
  Mat3 m = scaled_columns(to_2020, {1.0 / mult[0], 1.0 / mult[1], 1.0 / mult[2]});
  double sum = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) sum += m.at(r, c);
  const double s = sum / 3.0;
  if (std::fabs(s) > 1e-12) {
    for (auto& row : m.m)
      for (double& v : row) v = v / s;
  }
  CameraTransform out;
  out.matrix = m;
  out.white = {x, y};
  out.baseline_exposure = data.baseline_exposure;
  out.multipliers = {static_cast<float>(mult[0]), static_cast<float>(mult[1]), static_cast<float>(mult[2])};
  out.generic = !has_matrix(data);
  return out;
}

CameraTransform camera_transform(const RawImage& image, double x, double y) {
  return camera_transform_of(image.color, x, y);
}

Xy as_shot_white_from(const ColorData& data, const std::optional<std::array<float, 3>>& multipliers) {
  if (data.as_shot_white_xy) return {(*data.as_shot_white_xy)[0], (*data.as_shot_white_xy)[1]};
  if (data.as_shot_neutral) return neutral_to_xy(data, *data.as_shot_neutral);
  if (multipliers && std::all_of(multipliers->begin(), multipliers->end(),
                                 [](float m) { return std::isfinite(m) && m > 0.0f; })) {
    return neutral_to_xy(data, {1.0 / static_cast<double>((*multipliers)[0]),
                                1.0 / static_cast<double>((*multipliers)[1]),
                                1.0 / static_cast<double>((*multipliers)[2])});
  }
  return color::D65_WHITE;
}

Xy as_shot_white_xy(const RawImage& image) { return as_shot_white_from(image.color, image.as_shot_wb); }
Xy as_shot_white_xy_of(const RawInfo& info) { return as_shot_white_from(info.color, info.as_shot_wb); }

std::optional<Xy> neutral_white(const ColorData& data, const Triple& colour, double x, double y) {
  if (!has_matrix(data)) return std::nullopt;
  const CameraTransform t = camera_transform_of(data, x, y);
  if (singular(t.matrix)) return std::nullopt;
  Triple c = transform(t.matrix.inverse_or_identity(), colour);
  for (int i = 0; i < 3; ++i) {
    c[i] = c[i] / static_cast<double>(t.multipliers[i]);
    if (!(std::isfinite(c[i]) && c[i] > 0.0)) return std::nullopt;
  }
  return neutral_to_xy(data, c);
}

std::optional<Mat3> rebalance(const ColorData& data, Xy from, Xy to) {
  if (!has_matrix(data)) return std::nullopt;
  const CameraTransform a = camera_transform_of(data, from.x, from.y);
  const CameraTransform b = camera_transform_of(data, to.x, to.y);
  if (singular(a.matrix)) return std::nullopt;
  const Mat3 d = Mat3::diagonal(b.multipliers[0] / a.multipliers[0], b.multipliers[1] / a.multipliers[1],
                                b.multipliers[2] / a.multipliers[2]);
  return Mat3::mul(Mat3::mul(b.matrix, d), a.matrix.inverse_or_identity());
}

}  // namespace osprane::raw::camera_color
