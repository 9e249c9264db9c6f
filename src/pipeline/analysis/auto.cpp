#include "pipeline/analysis/auto.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "color/spaces.h"
#include "pipeline/analysis/auto_json.h"
#include "pipeline/colorops.h"
#include "pipeline/white_balance.h"
#include "raster/resample.h"

namespace osprane::pipeline::automatic {
namespace {

using raster::Image;
using raster::Rgb;

bool finite(const Rgb& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

std::size_t scaled_side(std::size_t side, double s) {
  const double v = base::round_half_away(static_cast<double>(side) * s);
  return std::max<std::size_t>(static_cast<std::size_t>(v), 1);
}

}  // namespace

json::Value AutoTone::serialize() const { return json::to_value(*this); }

Image<Rgb> downsample(const Image<Rgb>& source, std::size_t limit) {
  const auto w = static_cast<double>(source.width), h = static_cast<double>(source.height);
  const double n = static_cast<double>(limit);
  const double s = std::min({n / w, n / h, 1.0});
  return raster::resize(source, scaled_side(source.width, s), scaled_side(source.height, s),
                        raster::ResampleFilter::Box);
}

std::optional<double> scene_log_mean(const Image<Rgb>& source, const WbMatrix& wb) {
  if (source.width == 0 || source.height == 0) return std::nullopt;
  // Non-finite pixels count as absent: the coverage image tells each
  // downsampled pixel how much of it came from finite pixels.
  bool any = false;
  const Image<Rgb> cleaned = raster::map(source, [](const Rgb& p) { return finite(p) ? p : Rgb{0, 0, 0}; });
  const Image<Rgb> coverage = raster::map(source, [](const Rgb& p) {
    return finite(p) ? Rgb{1, 1, 1} : Rgb{0, 0, 0};
  });
  for (const Rgb& c : coverage.pixels) {
    if (c[0] > 0.0f) {
      any = true;
      break;
    }
  }
  if (!any) return std::nullopt;
  Image<Rgb> small = downsample(cleaned, TONE_LIMIT);
  const Image<Rgb> weight = downsample(coverage, TONE_LIMIT);
  const std::size_t n = small.pixel_count();
  for (std::size_t i = 0; i < n; ++i) {
    const float c = weight.pixels[i][0];
    if (c > 1e-6f) {
      for (float& v : small.pixels[i]) v /= c;
    }
  }
  white_balance::wb_gain(small, wb, 1.0f);
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(weight.pixels[i][0] > 1e-6f)) continue;
    const float z = std::log2(std::max(color::luminance_2020(small.pixels[i]), 1e-6f) / 0.18f);
    if (std::isfinite(z)) {
      sum += z;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

AutoTone auto_tone_for(std::optional<double> log_mean) {
  double exposure = 0.0;
  if (log_mean) {
    const double e = std::clamp(-0.41 * *log_mean - 0.58, -2.0, 3.0);
    exposure = base::round_half_away(e * 100.0) / 100.0;
  }
  return AutoTone{{exposure, 68, -66, 52, 0, 0}, 30, 0};
}

AutoTone auto_tone(const Image<Rgb>& source, const WbMatrix& wb) { return auto_tone_for(scene_log_mean(source, wb)); }

color::TempTint auto_wb(const Image<Rgb>& source, color::TempTint as_shot, const CameraNeutral& camera_neutral) {
  if (source.width == 0 || source.height == 0) return as_shot;
  const Image<Rgb> small = downsample(source, WB_LIMIT);
  double weight_sum = 0.0;
  std::array<double, 3> colour{};
  for (const Rgb& p : small.pixels) {
    const float y = color::luminance_2020(p);
    if (!(y >= 0.01f && y <= 2.0f)) continue;
    const float hi = std::max({p[0], p[1], p[2]});
    const float lo = std::min({p[0], p[1], p[2]});
    const float c = (hi - lo) / (hi + 1e-6f);
    const float neutral = (1.0f - c) * (1.0f - c);
    // Mid-tones count most: full weight at 2^-2.5, none from four stops away.
    const float exposure = 1.0f - std::min(std::fabs((std::log2(y) + 2.5f) * 0.25f), 1.0f);
    const auto w = static_cast<double>(neutral * exposure);
    weight_sum += w;
    for (int i = 0; i < 3; ++i) colour[i] += w * p[i];
  }
  if (!(weight_sum > 0.0)) return as_shot;
  for (double& v : colour) v /= weight_sum;

  std::optional<color::Xy> white;
  if (camera_neutral) white = camera_neutral(colour);
  if (!white) {
    const color::Xy shot = color::temp_tint_to_xy(as_shot.temperature, as_shot.tint);
    const color::Mat3 m = color::Mat3::mul(color::bradford(color::D65_WHITE, shot), color::REC2020.to_xyz());
    std::array<double, 3> xyz{};
    for (int r = 0; r < 3; ++r) xyz[r] = m.at(r, 0) * colour[0] + m.at(r, 1) * colour[1] + m.at(r, 2) * colour[2];
    const double s = xyz[0] + xyz[1] + xyz[2];
    white = s > 0.0 ? color::Xy{xyz[0] / s, xyz[1] / s} : color::D65_WHITE;
  }
  const color::TempTint t = color::xy_to_temp_tint(*white);
  return {base::round_half_away(std::clamp(t.temperature, 2000.0, 50000.0)),
          base::round_half_away(std::clamp(t.tint, -150.0, 150.0))};
}

develop::settings::BwMix auto_bw_mix(const Image<Rgb>& source, const WbMatrix& wb, double exposure) {
  develop::settings::BwMix mix;
  if (source.width == 0 || source.height == 0) return mix;
  Image<Rgb> small = downsample(source, TONE_LIMIT);
  white_balance::wb_gain(small, wb, std::exp2(static_cast<float>(exposure)));
  const color::OkMats& m = color::mats();
  double lightness = 0.0;
  std::array<double, colorops::BAND_COUNT> weight{}, lightness_by_band{};
  for (const Rgb& p : small.pixels) {
    const auto lab = color::to_oklab(m, p);
    const float chroma = std::hypot(lab[1], lab[2]);
    lightness += lab[0];
    const float wc = std::min(chroma / 0.2f, 1.0f);
    if (!(wc >= 0.05f)) continue;
    const colorops::Bands w = colorops::band_weights(std::atan2(lab[2], lab[1]));
    for (std::size_t k = 0; k < colorops::BAND_COUNT; ++k) {
      const double share = static_cast<double>(w[k]) * wc;
      weight[k] += share;
      lightness_by_band[k] += share * lab[0];
    }
  }
  double total = 0.0;
  for (double v : weight) total += v;
  if (!(total > 0.0)) return mix;
  const double mean = lightness / static_cast<double>(small.pixel_count());
  std::array<double, colorops::BAND_COUNT> values{};
  for (std::size_t k = 0; k < colorops::BAND_COUNT; ++k) {
    if (weight[k] / total < 0.01) continue;
    values[k] = base::round_half_away(std::clamp((lightness_by_band[k] / weight[k] - mean) * 400.0, -60.0, 60.0));
  }
  mix = {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]};
  return mix;
}

}  // namespace osprane::pipeline::automatic
