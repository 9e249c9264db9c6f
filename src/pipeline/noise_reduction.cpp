#include "pipeline/noise_reduction.h"

#include <algorithm>
#include <cmath>

#include "color/spaces.h"
#include "develop/settings.h"
#include "pipeline/filters.h"
#include "pipeline/masks.h"
#include "pipeline/prepare.h"
#include "pipeline/timing.h"
#include "raster/blur.h"

namespace osprane::pipeline::noise_reduction {
namespace {

using raster::Image;
using raster::Rgb;

// A part weaker than this is left out.
constexpr float kMinStrength = 0.01f;

// Sigma and strength of a filter wanted at width g: below one pixel the
// filter stays at sigma 1 and its effect is the wanted over the achieved
// variance.
std::optional<std::pair<float, float>> width_and_strength(float g) {
  if (g >= 1.0f) return std::pair{g, 1.0f};
  const float achieved = raster::box_sigma(1.0f);
  const float ratio = g / achieved;
  const float f = std::min(ratio * ratio, 1.0f);
  if (!(f >= kMinStrength)) return std::nullopt;
  return std::pair{1.0f, f};
}

void luminance_nr(Image<Rgb>& image, const LumaNr& p) {
  const filters::Plane log_l = raster::map(image, prepare::log_lum);
  const filters::Plane smooth = filters::guided(log_l, p.sigma, p.eps);
  const std::size_t w = image.width;
  raster::par_rows(image.pixels, w, [&](std::size_t y, std::span<Rgb> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const std::size_t i = y * w + x;
      const float g = std::exp2((smooth.pixels[i] - log_l.pixels[i]) * p.amount);
      for (float& c : row[x]) c *= g;
    }
  });
}

void color_nr(Image<Rgb>& image, const ColorNr& p) {
  const Image<Rgb> k = masks::chromaticity(image);
  const Image<Rgb> kb = raster::gaussian(k, p.sigma);
  const std::size_t w = image.width;
  raster::par_rows(image.pixels, w, [&](std::size_t y, std::span<Rgb> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const std::size_t i = y * w + x;
      const float lum = color::luminance_2020(row[x]);
      for (int c = 0; c < 3; ++c) {
        const float v = lum * (k.pixels[i][c] + p.amount * (kb.pixels[i][c] - k.pixels[i][c]));
        row[x][c] = v > 0.0f ? v : 0.0f;
      }
    }
  });
}

}  // namespace

NrParams nr_params(const develop::settings::DevelopSettings& settings, float s) {
  const float r = std::isfinite(s) ? std::clamp(s, 0.0f, 1.0f) : 1.0f;
  const auto& d = settings.detail;
  NrParams out;
  const auto L = static_cast<float>(d.nr_luminance / 100.0);
  if (L > 0.0f) {
    if (const auto ws = width_and_strength((2.5f * L + 1.0f) * r)) {
      const auto detail = static_cast<float>(d.nr_detail / -100.0);
      const float eps = std::max(((0.7f * detail + 1.0f) * 0.25f * L * L + 0.002f) * r * r, 1e-7f);
      out.luminance = LumaNr{ws->first, eps, std::sqrt(L) * ws->second};
    }
  }
  const auto C = static_cast<float>(d.nr_color / 100.0);
  if (C > 0.0f) {
    const auto smooth = static_cast<float>(d.nr_color_smoothness / 100.0);
    if (const auto ws = width_and_strength((6.0f * C + 1.5f) * r * (smooth + 1.0f))) {
      const auto detail = static_cast<float>(d.nr_color_detail / -100.0);
      out.color = ColorNr{ws->first, (detail * 0.5f + 1.0f) * C * ws->second};
    }
  }
  return out;
}

void apply_nr(Image<Rgb>& image, const NrParams& params) {
  if (image.width == 0 || image.height == 0) return;
  if (params.luminance) timed("nr luminance", [&] { luminance_nr(image, *params.luminance); });
  if (params.color) timed("nr colour", [&] { color_nr(image, *params.color); });
}

}  // namespace osprane::pipeline::noise_reduction
