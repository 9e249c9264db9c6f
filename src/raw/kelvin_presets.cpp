#include "raw/kelvin_presets.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/text.h"
#include "color/cct.h"
#include "raw/color_data.h"

namespace osprane::raw::kelvin_presets {
namespace {

struct Point {
  double x = 0.0;
  double y = 0.0;
};

Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double length(Point a) { return std::hypot(a.x, a.y); }

bool positive(float v) { return std::isfinite(v) && v > 0.0f; }

bool equal_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The models whose presets the Sony decoder reads and no other colour
// source covers.
constexpr std::string_view kModels[] = {"DSC-RX10", "ILCA-77M2", "ILCA-99M2", "ILCE-3500", "ILCE-7S", "SLT-A33"};

}  // namespace

std::optional<KelvinPresets> KelvinPresets::make(const std::array<Entry, kCount>& entries) {
  KelvinPresets out;
  for (std::size_t i = 0; i < kCount; ++i) {
    const Entry& e = entries[i];
    if (!positive(e.temperature) || !std::all_of(e.multipliers.begin(), e.multipliers.end(), positive))
      return std::nullopt;
    if (i > 0) {
      const Entry& p = entries[i - 1];
      const double red = std::log(static_cast<double>(e.multipliers[0]) / e.multipliers[1]);
      const double previous_red = std::log(static_cast<double>(p.multipliers[0]) / p.multipliers[1]);
      const double blue = std::log(static_cast<double>(e.multipliers[2]) / e.multipliers[1]);
      const double previous_blue = std::log(static_cast<double>(p.multipliers[2]) / p.multipliers[1]);
      if (!(e.temperature > p.temperature) || !(red > previous_red) || !(blue < previous_blue)) return std::nullopt;
    }
    // The ratios are kept in single precision, where multipliers that are
    // each finite can still give an infinite or zero ratio.
    const float red_ratio = e.multipliers[0] / e.multipliers[1];
    const float blue_ratio = e.multipliers[2] / e.multipliers[1];
    if (!positive(red_ratio) || !positive(blue_ratio)) return std::nullopt;
    out.presets[i] = {e.temperature, {red_ratio, 1.0f, blue_ratio}};
  }
  return out;
}

std::optional<TempTint> KelvinPresets::temp_tint(const std::array<float, 3>& m) const {
  if (!std::all_of(m.begin(), m.end(), positive)) return std::nullopt;
  const Point p = {std::log(static_cast<double>(m[0]) / m[1]), std::log(static_cast<double>(m[2]) / m[1])};
  auto point = [&](std::size_t i) {
    return Point{std::log(static_cast<double>(presets[i].ratios[0])), std::log(static_cast<double>(presets[i].ratios[2]))};
  };
  double best_distance = 0.0, mired = 0.0, tint = 0.0;
  for (std::size_t i = 0; i + 1 < kCount; ++i) {
    const Point q = point(i);
    const Point d = point(i + 1) - q;
    const double l = length(d);
    const Point u = {d.x / l, d.y / l};
    const Point offset = p - q;
    const double s = dot(offset, u) / l;
    double clamped = s;
    if (i == 0) clamped = std::min(s, 1.0);
    else if (i + 2 == kCount) clamped = std::max(s, 0.0);
    else clamped = std::clamp(s, 0.0, 1.0);
    const double distance = length({offset.x - clamped * d.x, offset.y - clamped * d.y});
    const Point normal = u.x < u.y ? Point{u.y, -u.x} : Point{-u.y, u.x};
    const double e = dot(offset, normal);
    const double t0 = presets[i].temperature, t1 = presets[i + 1].temperature;
    const double m0 = 1e6 / t0, dm = 1e6 / t1 - m0;
    const color::Uv a = color::xy_to_uv(color::temp_tint_to_xy(t0, 0.0));
    const color::Uv b = color::xy_to_uv(color::temp_tint_to_xy(t1, 0.0));
    const double duv = std::hypot(a.u - b.u, a.v - b.v);
    if (i == 0 || distance < best_distance) {
      best_distance = distance;
      mired = m0 + s * dm + 0.74 * e * dm / l;
      tint = e * 3000.0 * duv / l;
    }
  }
  // Presets at absurd temperatures (a few kelvin, or far beyond the
  // plausible) can still overflow the arithmetic; no number is no answer.
  if (std::isnan(mired) || std::isnan(tint)) return std::nullopt;
  mired = std::clamp(mired, 20.0, 500.0);
  return TempTint{1e6 / mired, std::clamp(tint, -150.0, 150.0)};
}

std::optional<color::Xy> as_shot_white(const ColorData& data, const std::optional<std::array<float, 3>>& multipliers) {
  if (!data.kelvin_presets || !multipliers) return std::nullopt;
  const auto found = data.kelvin_presets->temp_tint(*multipliers);
  if (!found) return std::nullopt;
  return color::temp_tint_to_xy(found->temperature, found->tint);
}

bool covers(std::optional<std::string_view> make, std::string_view model) {
  model = base::trim_white_space(model);
  if (model.starts_with("SONY ") || model.starts_with("Sony ")) model.remove_prefix(5);
  if (make) {
    const auto words = base::split_white_space(*make);
    if (words.empty() || !equal_ascii_case(words.front(), "SONY")) return false;
  }
  return std::any_of(std::begin(kModels), std::end(kModels),
                     [&](std::string_view known) { return equal_ascii_case(model, known); });
}

bool covers_camera(std::string_view name) {
  const auto space = std::find_if(name.begin(), name.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  if (space == name.end()) return covers(std::nullopt, name);
  const auto at = static_cast<std::size_t>(space - name.begin());
  return covers(name.substr(0, at), name.substr(at + 1));
}

}  // namespace osprane::raw::kelvin_presets
