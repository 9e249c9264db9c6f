#include "pipeline/white_balance.h"

#include <array>
#include <cmath>

#include "develop/settings.h"

namespace osprane::pipeline::white_balance {
namespace {

using color::Mat3;
using color::TempTint;
using color::Xy;
using develop::settings::DevelopSettings;
using develop::settings::WbMode;
using develop::settings::WbScale;

float positive(float v) { return v > 0.0f ? v : 0.0f; }

// The white of temperature and tint 6500 K, 0: the legacy scale's "as shot".
constexpr double kLegacyNeutralTemp = 6500.0;
constexpr double kLegacyNeutralTint = 0.0;

// A cone response smaller than this cannot divide.
constexpr double kMinCone = 1e-12;
// Temperature and tint closer than this to the as-shot pair need no matrix.
constexpr double kSameWhite = 1e-6;

std::array<double, 3> mul(const Mat3& m, const std::array<double, 3>& v) {
  std::array<double, 3> out{};
  for (int r = 0; r < 3; ++r) out[r] = m.at(r, 0) * v[0] + m.at(r, 1) * v[1] + m.at(r, 2) * v[2];
  return out;
}

std::array<double, 3> cones_of(Xy white) { return mul(color::BRADFORD, color::xy_to_xyz(white)); }

bool absolute_raw(const WbSource& source) { return source.raw && !source.relative_wb; }

// A fitted-look raw whose record is on the legacy scale.
bool legacy_fitted(const WbSource& source, const DevelopSettings& settings) {
  return absolute_raw(source) && source.fitted_look && settings.wb.scale == WbScale::Legacy;
}

// The legacy record of a fitted-look raw as Kelvin temperature and tint.
TempTint converted_legacy(const WbSource& source, const DevelopSettings& settings) {
  const TempTint shot = source.as_shot;
  const auto& wb = settings.wb;
  if (std::isfinite(shot.temperature) && std::isfinite(shot.tint) && wb.temp == kLegacyNeutralTemp &&
      wb.tint == kLegacyNeutralTint) {
    return shot;
  }
  if (const auto white = legacy_white(wb.temp, wb.tint, shot.temperature, shot.tint)) {
    const TempTint tt = color::xy_to_temp_tint(*white);
    if (std::isfinite(tt.temperature) && std::isfinite(tt.tint)) return tt;
  }
  return {wb.temp, wb.tint};
}

std::optional<TempTint> preset(WbMode mode) {
  switch (mode) {
    case WbMode::Daylight: return kDaylight;
    case WbMode::Cloudy: return kCloudy;
    case WbMode::Shade: return kShade;
    case WbMode::Tungsten: return kTungsten;
    case WbMode::Fluorescent: return kFluorescent;
    case WbMode::Flash: return kFlash;
    default: return std::nullopt;
  }
}

color::Mat3F to_f32(const Mat3& m) {
  const auto a = m.to_f32();
  return color::Mat3F{a[0], a[1], a[2]};
}

}  // namespace

std::optional<Xy> legacy_white(double temp, double tint, double as_shot_temp, double as_shot_tint) {
  if (!std::isfinite(temp) || !std::isfinite(tint) || !std::isfinite(as_shot_temp) || !std::isfinite(as_shot_tint))
    return std::nullopt;
  const auto s = cones_of(color::temp_tint_to_xy(temp, tint));
  const auto r = cones_of(color::temp_tint_to_xy(kLegacyNeutralTemp, kLegacyNeutralTint));
  const auto a = cones_of(color::temp_tint_to_xy(as_shot_temp, as_shot_tint));
  for (const double c : r)
    if (!(std::fabs(c) >= kMinCone)) return std::nullopt;
  const std::array<double, 3> moved{a[0] * s[0] / r[0], a[1] * s[1] / r[1], a[2] * s[2] / r[2]};
  const auto xyz = mul(color::BRADFORD_INVERSE, moved);
  const double sum = xyz[0] + xyz[1] + xyz[2];
  const Xy white = sum > 0.0 ? Xy{xyz[0] / sum, xyz[1] / sum} : color::D65_WHITE;
  if (!std::isfinite(white.x) || !std::isfinite(white.y) || !(white.y > 0.0)) return std::nullopt;
  return white;
}

TempTint effective_wb(const WbSource& source, const DevelopSettings& settings) {
  const auto& wb = settings.wb;
  if (wb.mode == WbMode::AsShot) return source.as_shot;
  if (legacy_fitted(source, settings)) return converted_legacy(source, settings);
  if (absolute_raw(source)) {
    if (const auto p = preset(wb.mode)) return *p;
  }
  return {wb.temp, wb.tint};
}

void normalize_wb(DevelopSettings& settings, const WbSource& source) {
  if (legacy_fitted(source, settings) && settings.wb.mode != WbMode::AsShot) {
    const TempTint tt = converted_legacy(source, settings);
    settings.wb.temp = tt.temperature;
    settings.wb.tint = tt.tint;
    settings.wb.mode = WbMode::Custom;
  }
  settings.wb.scale = absolute_raw(source) ? WbScale::Kelvin : WbScale::Legacy;
}

std::optional<color::Mat3F> wb_matrix_for(const WbSource& source, const DevelopSettings& settings) {
  const TempTint tt = effective_wb(source, settings);
  const TempTint shot = source.as_shot;
  if (std::fabs(tt.temperature - shot.temperature) < kSameWhite && std::fabs(tt.tint - shot.tint) < kSameWhite)
    return std::nullopt;
  if (absolute_raw(source) && source.rebalance) {
    if (const auto m = source.rebalance(color::temp_tint_to_xy(tt.temperature, tt.tint))) return to_f32(*m);
  }
  std::optional<Xy> target;
  if (legacy_fitted(source, settings) && settings.wb.mode != WbMode::AsShot)
    target = legacy_white(settings.wb.temp, settings.wb.tint, shot.temperature, shot.tint);
  if (!target) target = color::temp_tint_to_xy(tt.temperature, tt.tint);
  const Mat3 to_target = color::wb_matrix(color::REC2020, *target);
  const Mat3 to_shot = color::wb_matrix(color::REC2020, color::temp_tint_to_xy(shot.temperature, shot.tint));
  const Mat3 m = Mat3::mul(to_target, to_shot.inverse_or_identity());
  const auto row_sum = [&](int r) { return (m.at(r, 0) + m.at(r, 1)) + m.at(r, 2); };
  const double white = (0.2627 * row_sum(0) + 0.678 * row_sum(1)) + 0.0593 * row_sum(2);
  Mat3 scaled = m;
  for (auto& row : scaled.m)
    for (double& v : row) v /= white;
  return to_f32(scaled);
}

void wb_gain(raster::Image<raster::Rgb>& image, const std::optional<color::Mat3F>& matrix, float gain) {
  if (matrix) {
    const color::Mat3F m = *matrix;
    raster::map_in_place(image, [&](const raster::Rgb& p) {
      const raster::Rgb q = color::apply_float(m, p);
      return raster::Rgb{positive(q[0] * gain), positive(q[1] * gain), positive(q[2] * gain)};
    });
  } else {
    raster::map_in_place(image, [&](const raster::Rgb& p) {
      return raster::Rgb{positive(p[0] * gain), positive(p[1] * gain), positive(p[2] * gain)};
    });
  }
}

}  // namespace osprane::pipeline::white_balance
