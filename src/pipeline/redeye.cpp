#include "pipeline/redeye.h"

#include <algorithm>
#include <cmath>

#include "develop/local/red_eye.h"
#include "pipeline/colorops.h"

namespace osprane::pipeline::redeye {
namespace {

using colorops::smoothstep;
using geom::Orientation;
using geom::Point;
using raster::Image;
using raster::Rgb;

constexpr int kGrid = 40;
constexpr double kMinRadius = 1e-4;
// Weight that makes a pupil found.
constexpr float kFoundWeight = 3.0f;
// How far each correction reaches, in pupil radii.
constexpr float kPersonReach = 1.35f, kPetReach = 1.2f, kCatchlightReach = 1.0f;

// A point of the oriented photo in the stored grid.
Point stored(Orientation o, double x, double y) {
  switch (o) {
    case Orientation::Normal: return {x, y};
    case Orientation::FlipH: return {1.0 - x, y};
    case Orientation::Rotate180: return {1.0 - x, 1.0 - y};
    case Orientation::FlipV: return {x, 1.0 - y};
    case Orientation::Transpose: return {y, x};
    case Orientation::Rotate90: return {y, 1.0 - x};
    case Orientation::Transverse: return {1.0 - y, 1.0 - x};
    case Orientation::Rotate270: return {1.0 - y, x};
  }
  return {x, y};
}

std::size_t nearest(double v, std::size_t n) {
  const double f = std::floor(v * static_cast<double>(n));
  if (!(f > 0.0)) return 0;
  return std::min(static_cast<std::size_t>(std::min(f, static_cast<double>(n))), n - 1);
}

struct Sample {
  Point at;
  Rgb rgb;
};

float luma(const Rgb& c) { return 0.2627f * c[0] + 0.678f * c[1] + 0.0593f * c[2]; }

}  // namespace

Detection detect(const Image<Rgb>& source, Orientation orientation, const develop::settings::RedEye& eye,
                 double width, double height) {
  const double rx = std::max(eye.rx, kMinRadius), ry = std::max(eye.ry, kMinRadius);
  Detection out{eye.center, std::min(rx, ry) / 2.0, false};
  if (source.width == 0 || source.height == 0) return out;
  const double m = std::max(width, height);
  const double ax = rx * m / width, ay = ry * m / height;
  std::vector<Sample> samples;
  for (int l = 0; l < kGrid; ++l) {
    const double v = (l + 0.5) / kGrid * 2.0 - 1.0;
    const double y = eye.center.y + v * ay;
    if (!(y >= 0.0 && y < 1.0)) continue;
    for (int k = 0; k < kGrid; ++k) {
      const double u = (k + 0.5) / kGrid * 2.0 - 1.0;
      const double x = eye.center.x + u * ax;
      if (!(u * u + v * v <= 1.0) || !(x >= 0.0 && x < 1.0)) continue;
      const Point s = stored(orientation, x, y);
      samples.push_back({{x, y}, source.at(nearest(s.x, source.width), nearest(s.y, source.height))});
    }
  }
  if (samples.empty()) return out;
  std::vector<float> weight(samples.size());
  if (eye.pet) {
    float y_max = 0.0f, y_sum = 0.0f;
    for (const Sample& s : samples) {
      const float y = luma(s.rgb);
      y_max = std::max(y_max, y);
      y_sum += y;
    }
    const float y_mean = y_sum / static_cast<float>(samples.size());
    if (!(y_max > 1e-6f) || y_max < 1.5f * y_mean) return out;
    for (std::size_t i = 0; i < samples.size(); ++i) weight[i] = smoothstep(0.5f, 0.8f, luma(samples[i].rgb) / y_max);
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const Rgb& c = samples[i].rgb;
      if (!(c[0] > 0.001f)) continue;
      const float q = (c[0] - std::max(c[1], c[2])) / (c[0] + c[1] + c[2] + 0.000001f);
      weight[i] = smoothstep(0.22f, 0.42f, q);
    }
  }
  double g = 0.0, sx = 0.0, sy = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    g += weight[i];
    sx += weight[i] * samples[i].at.x;
    sy += weight[i] * samples[i].at.y;
  }
  if (!(g >= kFoundWeight)) return out;
  return {{sx / g, sy / g}, std::sqrt(rx * ry * g / static_cast<double>(samples.size())), true};
}

std::vector<EyeCorrection> resolve(const Image<Rgb>& source, Orientation orientation,
                          std::span<const develop::settings::RedEye> eyes, const geom::Affine& to_image,
                          double pixels_per_unit, double width, double height) {
  std::vector<EyeCorrection> out;
  for (const auto& eye : eyes) {
    const Detection d = detect(source, orientation, eye, width, height);
    const double pupil_size = std::isnan(eye.pupil_size) ? 0.0 : std::clamp(eye.pupil_size, 0.0, 100.0);
    const double p = std::min(1.1 * std::max(eye.rx, eye.ry), (pupil_size / 100.0 + 0.5) * d.radius);
    const Point c = geom::Affine::apply(to_image, d.centre);
    EyeCorrection k;
    k.cx = static_cast<float>(c.x);
    k.cy = static_cast<float>(c.y);
    k.r = static_cast<float>(std::fmax(p * pixels_per_unit, 0.5));
    k.darken = static_cast<float>(std::isnan(eye.darken) ? 0.0 : std::clamp(eye.darken / 100.0, 0.0, 1.0));
    k.pet = eye.pet;
    if (eye.pet && eye.catchlight) {
      const double s = pixels_per_unit * p;
      k.catchlight = Catchlight{static_cast<float>(c.x + s * eye.catchlight->x),
                                static_cast<float>(c.y + s * eye.catchlight->y),
                                static_cast<float>(std::fmax(0.22 * p * pixels_per_unit, 0.5))};
    }
    out.push_back(k);
  }
  return out;
}

void apply(Image<Rgb>& image, std::span<const EyeCorrection> terms) {
  if (terms.empty()) return;
  raster::par_rows(image.pixels, image.width, [&](std::size_t y, std::span<Rgb> row) {
    const float py = static_cast<float>(y) + 0.5f;
    for (const EyeCorrection& t : terms) {
      // Rows and columns beyond every reach of the term stay as they are.
      float reach = (t.pet ? kPetReach : kPersonReach) * t.r;
      float left = t.cx - reach, right = t.cx + reach, top = t.cy - reach, bottom = t.cy + reach;
      if (t.catchlight) {
        const float cr = kCatchlightReach * t.catchlight->r;
        left = std::min(left, t.catchlight->x - cr), right = std::max(right, t.catchlight->x + cr);
        top = std::min(top, t.catchlight->y - cr), bottom = std::max(bottom, t.catchlight->y + cr);
      }
      if (!(py >= top && py <= bottom)) continue;
      const float fx0 = std::floor(left - 0.5f), fx1 = std::ceil(right);
      const std::size_t x0 = fx0 > 0.0f ? static_cast<std::size_t>(std::min(fx0, static_cast<float>(row.size()))) : 0;
      const std::size_t x1 = fx1 > 0.0f ? static_cast<std::size_t>(std::min(fx1, static_cast<float>(row.size()))) : 0;
      for (std::size_t x = x0; x < x1; ++x) {
        Rgb& c = row[x];
        const float px = static_cast<float>(x) + 0.5f;
        const float dx = px - t.cx, dy = py - t.cy;
        const float rho = std::sqrt(dx * dx + dy * dy) / t.r;
        if (t.pet) {
          const float m = 1.0f - smoothstep(0.95f, 1.2f, rho);
          if (m > 0.0f) {
            const float k = std::min(luma(c), 0.04f) * (1.0f - 0.85f * t.darken);
            for (float& v : c) v = v + (k - v) * m;
          }
        } else {
          const float m = 1.0f - smoothstep(1.0f, 1.35f, rho);
          if (m > 0.0f) {
            const float red = (c[0] - std::max(c[1], c[2])) / std::max(c[0], 1e-6f);
            const float a = m * smoothstep(0.25f, 0.5f, red);
            const float k = 0.5f * (c[1] + c[2]) * (1.0f - 0.9f * t.darken);
            for (float& v : c) v = v + (k - v) * a;
          }
        }
        if (t.catchlight) {
          const float cx = px - t.catchlight->x, cy = py - t.catchlight->y;
          const float mc = 1.0f - smoothstep(0.5f, 1.0f, std::sqrt(cx * cx + cy * cy) / t.catchlight->r);
          if (mc > 0.0f)
            for (float& v : c) v = v + (0.9f - v) * mc;
        }
      }
    }
  });
}

}  // namespace osprane::pipeline::redeye
