#include "pipeline/defringe.h"

#include <algorithm>
#include <cmath>

#include "color/perceptual.h"
#include "develop/settings.h"

namespace osprane::pipeline::defringe {
namespace {

using raster::Image;
using raster::Rgb;

constexpr double kMaxAmount = 20.0;

float smoothstep01(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

struct Band {
  float centre = 0.0f;
  float half_width = 0.0f;
  float strength = 0.0f;

  // Hue band from base + 1.2·lo to base + 1.2·hi degrees, ends ordered.
  static Band of(double base, double lo, double hi, double amount) {
    float a = static_cast<float>(base + 1.2 * lo), b = static_cast<float>(base + 1.2 * hi);
    if (a > b) std::swap(a, b);
    return {(a + b) / 2.0f, (b - a) / 2.0f, std::min(static_cast<float>(amount) * 0.125f, 1.0f)};
  }
  // 1 inside the band, falling to 0 eight degrees beyond its edges.
  float weight(float hue) const {
    float d = std::fabs(hue - centre);
    d = std::fmod(d, 360.0f);
    if (d > 180.0f) d = 360.0f - d;
    return 1.0f - smoothstep01((d - half_width) / 8.0f);
  }
};

template <bool Max>
float extreme(float a, float b) {
  return Max ? std::fmax(a, b) : std::fmin(a, b);
}

template <bool Max>
Image<float> min_filter_impl(const Image<float>& plane, std::size_t radius) {
  const std::size_t w = plane.width, h = plane.height;
  const std::size_t n = raster::detail::checked_pixel_count(plane, "min_filter");
  Image<float> across{raster::PixelList<float>::uninitialized(n), w, h};
  const float* in = plane.pixels.data();
  raster::par_rows(across.pixels, w, [&](std::size_t y, std::span<float> row) {
    const float* src = in + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t lo = x > radius ? x - radius : 0, hi = std::min(x + radius, w - 1);
      float v = src[lo];
      for (std::size_t i = lo + 1; i <= hi; ++i) v = extreme<Max>(v, src[i]);
      row[x] = v;
    }
  });
  Image<float> out{raster::PixelList<float>::uninitialized(n), w, h};
  const float* mid = across.pixels.data();
  raster::par_rows(out.pixels, w, [&](std::size_t y, std::span<float> row) {
    const std::size_t lo = y > radius ? y - radius : 0, hi = std::min(y + radius, h - 1);
    std::copy(mid + lo * w, mid + lo * w + w, row.begin());
    for (std::size_t j = lo + 1; j <= hi; ++j) {
      const float* src = mid + j * w;
      for (std::size_t x = 0; x < w; ++x) row[x] = extreme<Max>(row[x], src[x]);
    }
  });
  return out;
}

}  // namespace

Image<float> min_filter(const Image<float>& plane, std::size_t radius, bool max) {
  return max ? min_filter_impl<true>(plane, radius) : min_filter_impl<false>(plane, radius);
}

void defringe(Image<Rgb>& image, const develop::settings::DevelopSettings& settings, double scale) {
  const auto& o = settings.optics;
  if (!settings.section_enabled("optics")) return;
  if (!(o.defringe_purple_amount > 0.0) && !(o.defringe_green_amount > 0.0)) return;
  if (image.width == 0 || image.height == 0) return;
  const double longer = static_cast<double>(std::max<std::size_t>(std::max(image.width, image.height), 1));
  const double wanted =
      std::round(scale * (std::min(std::max(o.defringe_purple_amount, o.defringe_green_amount), kMaxAmount) * 0.3 + 1.0));
  const auto radius = static_cast<std::size_t>(std::isfinite(wanted) ? std::clamp(wanted, 1.0, longer) : 1.0);

  const color::OkMats& mats = color::mats();
  const Image<Rgb> lab = raster::map(image, [&](const Rgb& p) {
    return color::to_oklab(mats, Rgb{std::max(p[0], 0.0f), std::max(p[1], 0.0f), std::max(p[2], 0.0f)});
  });
  const Image<float> lightness = raster::map(lab, [](const Rgb& p) { return p[0]; });
  const Image<float> lmin = min_filter(lightness, radius, false);
  const Image<float> lmax = min_filter(lightness, radius, true);

  const Band purple = Band::of(240.0, o.defringe_purple_hue_lo, o.defringe_purple_hue_hi, o.defringe_purple_amount);
  const Band green = Band::of(90.0, o.defringe_green_hue_lo, o.defringe_green_hue_hi, o.defringe_green_amount);
  const std::size_t w = image.width;
  raster::par_rows(image.pixels, w, [&](std::size_t y, std::span<Rgb> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const std::size_t i = y * w + x;
      const float edge = smoothstep01((lmax.pixels[i] - lmin.pixels[i] - 0.08f) / 0.17f);
      if (edge == 0.0f) continue;
      const Rgb& p = lab.pixels[i];
      const float chroma = std::hypot(p[1], p[2]);
      const float cw = smoothstep01((chroma - 0.015f) / 0.035f);
      if (cw == 0.0f) continue;
      float hue = std::atan2(p[2], p[1]) * (180.0f / static_cast<float>(M_PI));
      if (hue < 0.0f) hue += 360.0f;
      if (hue >= 360.0f) hue -= 360.0f;
      const float k = cw * edge * std::max(green.strength * green.weight(hue), purple.strength * purple.weight(hue));
      if (!(k > 0.0f)) continue;
      const float f = 1.0f - std::min(k, 1.0f);
      const Rgb back = color::from_oklab(mats, Rgb{p[0], f * p[1], f * p[2]});
      row[x] = Rgb{std::max(back[0], 0.0f), std::max(back[1], 0.0f), std::max(back[2], 0.0f)};
    }
  });
}

}  // namespace osprane::pipeline::defringe
