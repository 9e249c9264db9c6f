// Photo analysis for automatic upright: the analysis image, the segment
// detector and the analysis cache.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "base/numbers.h"
#include "pipeline/geometry.h"
#include "pipeline/internal/fingerprint.h"
#include "pipeline/analysis/upright.h"
#include "raster/blur.h"

namespace osprane::pipeline::upright {
namespace {

using develop::settings::DevelopSettings;
using develop::settings::EmbeddedLens;
using raster::Image;
using raster::Rgb;

constexpr std::size_t kAnalysisSide = 1024;
constexpr std::size_t kCacheEntries = 8;
constexpr std::size_t kMinSide = 16;
constexpr float kBlurSigma = 0.8f;
constexpr float kMinMagnitude = 0.0001f;
constexpr std::size_t kMinGradients = 32;
constexpr float kMinThreshold = 0.008f;
constexpr double kAngleTolerance = 0.3926991;  // pi / 8
constexpr std::size_t kMinRegion = 12;
constexpr double kMinLengthFraction = 0.04;
constexpr double kMinElongation = 5.0;

// The settings with perspective and crop neutral; everything else (lens
// corrections and orientation among them) the photo's own.
DevelopSettings neutral_settings(const DevelopSettings& settings) {
  DevelopSettings neutral = settings.clone();
  auto& g = neutral.geometry;
  g.upright = Upright::Off;
  g.guides.clear();
  g.upright_transform.reset();
  g.constrain_crop = false;
  g.vertical = g.horizontal = g.rotate = g.aspect = 0.0;
  g.scale = 100.0;
  g.offset_x = g.offset_y = 0.0;
  neutral.crop = develop::settings::Crop{};
  return neutral;
}

// What the analysis depends on besides the pixels: the lens corrections and
// the orientation.
std::uint64_t settings_key(const DevelopSettings& settings) {
  DevelopSettings key = DevelopSettings::defaults();
  key.optics = settings.optics;
  key.orientation = settings.orientation;
  return key.hash64();
}

std::size_t rounded(double v) {
  const double r = std::round(v);
  return r >= 1.0 ? static_cast<std::size_t>(r) : 1;
}

// Luminance over its 99th percentile, capped at 1.5, then raised to 1/2.4.
void normalise_tone(Image<float>& image) {
  std::vector<float> values;
  values.reserve(image.pixels.size());
  for (float v : image.pixels) {
    if (std::isfinite(v)) values.push_back(v);
  }
  float p = 1.0f;
  if (!values.empty()) {
    std::stable_sort(values.begin(), values.end(), [](float a, float b) { return base::total_order_less(a, b); });
    p = std::max(values[values.size() * 99 / 100], 0.0001f);
  }
  raster::map_in_place(image, [p](float x) { return std::pow(std::min(std::max(x, 0.0f) / p, 1.5f), 0.41666666f); });
}

Analysis compute_analysis(const Image<Rgb>& source, const EmbeddedLens* lens, const DevelopSettings& neutral) {
  const geometry::Frame frame = geometry::frame_for(source, lens, neutral, false);
  const double W = std::max((frame.crop.rect.x1 - frame.crop.rect.x0) * frame.ow, 1.0);
  const double H = std::max((frame.crop.rect.y1 - frame.crop.rect.y0) * frame.oh, 1.0);
  const double m = W / H;
  std::size_t aw = kAnalysisSide, ah = kAnalysisSide;
  if (!(1023.5 / m <= 1024.5 && 1024.5 / m >= 1023.5)) {
    if (m < 1.0) aw = rounded(1024.0 * m);
    else ah = rounded(1024.0 / m);
  }
  Image<float> grey = raster::luminance(frame.sample(source, aw, ah));
  normalise_tone(grey);
  return analyze(detect_segments(grey));
}

internal::KeyedCache<Analysis, kCacheEntries>& analysis_cache() {
  static internal::KeyedCache<Analysis, kCacheEntries> cache;
  return cache;
}

// The line fitted through one region, or none when it is too short or not
// elongated enough.
std::optional<Segment> fit_region(const std::vector<std::uint32_t>& region, const std::vector<float>& magnitude,
                                  std::size_t w, std::size_t h) {
  double sum = 0.0, sx = 0.0, sy = 0.0;
  for (std::uint32_t i : region) {
    const double m = magnitude[i];
    sum += m;
    sx += m * static_cast<double>(i % w);
    sy += m * static_cast<double>(i / w);
  }
  const double cx = sx / sum, cy = sy / sum;
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (std::uint32_t i : region) {
    const double m = magnitude[i];
    const double dx = static_cast<double>(i % w) - cx, dy = static_cast<double>(i / w) - cy;
    sxx += m * dx * dx;
    syy += m * dy * dy;
    sxy += m * dx * dy;
  }
  const double phi = std::atan2(2.0 * sxy, sxx - syy) / 2.0;
  const double c = std::cos(phi), s = std::sin(phi);
  double t_min = INFINITY, t_max = -INFINITY, s_min = INFINITY, s_max = -INFINITY;
  for (std::uint32_t i : region) {
    const double dx = static_cast<double>(i % w) - cx, dy = static_cast<double>(i / w) - cy;
    const double along = dx * c + dy * s, across = dy * c - dx * s;
    t_min = std::min(t_min, along);
    t_max = std::max(t_max, along);
    s_min = std::min(s_min, across);
    s_max = std::max(s_max, across);
  }
  const double length = t_max - t_min;
  const double width = std::max(s_max - s_min, 1.0);
  const double longer = static_cast<double>(std::max(w, h));
  if (!(length >= kMinLengthFraction * longer) || !(length / width >= kMinElongation)) return std::nullopt;
  const double half = longer / 2.0;
  const auto unit = [&](double t, bool x) {
    return x ? ((cx + 0.5 + t * c) - static_cast<double>(w) / 2.0) / half
             : ((cy + 0.5 + t * s) - static_cast<double>(h) / 2.0) / half;
  };
  return Segment{unit(t_min, true), unit(t_min, false), unit(t_max, true), unit(t_max, false)};
}

}  // namespace

std::vector<Segment> detect_segments(const Image<float>& image) {
  const std::size_t w = image.width, h = image.height;
  if (w < kMinSide || h < kMinSide) return {};
  const Image<float> blurred = raster::gaussian(image, kBlurSigma);
  const float* b = blurred.pixels.data();
  const std::size_t n = w * h;
  std::vector<float> magnitude(n, 0.0f), angle(n, 0.0f);
  constexpr float kPi = static_cast<float>(M_PI);
  for (std::size_t y = 1; y + 1 < h; ++y) {
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const auto at = [&](std::size_t xx, std::size_t yy) { return b[yy * w + xx]; };
      const float gx = (2.0f * at(x + 1, y) + at(x + 1, y - 1) + at(x + 1, y + 1)) -
                       (2.0f * at(x - 1, y) + at(x - 1, y - 1) + at(x - 1, y + 1));
      const float gy = (2.0f * at(x, y + 1) + at(x - 1, y + 1) + at(x + 1, y + 1)) -
                       (2.0f * at(x, y - 1) + at(x - 1, y - 1) + at(x + 1, y - 1));
      magnitude[y * w + x] = std::hypot(gx, gy) * 0.125f;
      float a = std::fmod(std::atan2(gy, gx) + kPi / 2.0f, kPi);
      if (a < 0.0f) a += kPi;
      angle[y * w + x] = a;
    }
  }
  std::vector<float> strong;
  for (float m : magnitude) {
    if (m > kMinMagnitude) strong.push_back(m);
  }
  if (strong.size() < kMinGradients) return {};
  std::stable_sort(strong.begin(), strong.end(), [](float a, float c) { return base::total_order_less(a, c); });
  const float threshold = std::max(0.35f * strong[strong.size() * 9 / 10], kMinThreshold);

  std::vector<std::uint32_t> seeds;
  for (std::size_t i = 0; i < n; ++i) {
    if (magnitude[i] > threshold) seeds.push_back(static_cast<std::uint32_t>(i));
  }
  std::stable_sort(seeds.begin(), seeds.end(), [&](std::uint32_t a, std::uint32_t c) {
    return base::total_order_less(magnitude[c], magnitude[a]);
  });

  std::vector<std::uint8_t> used(n, 0);
  std::vector<std::uint32_t> region, stack;
  std::vector<Segment> segments;
  for (const std::uint32_t seed : seeds) {
    if (used[seed]) continue;
    used[seed] = 1;
    region.assign(1, seed);
    stack.assign(1, seed);
    double S = std::sin(2.0 * angle[seed]), C = std::cos(2.0 * angle[seed]);
    while (!stack.empty()) {
      const std::uint32_t p = stack.back();
      stack.pop_back();
      const double r = std::atan2(S, C) / 2.0;
      const std::size_t px = p % w, py = p / w;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const std::size_t qx = px + static_cast<std::size_t>(dx), qy = py + static_cast<std::size_t>(dy);
          if (qx == 0 || qy == 0 || qx >= w - 1 || qy >= h - 1) continue;
          const std::size_t q = qy * w + qx;
          if (used[q] || !(magnitude[q] > threshold)) continue;
          double d = std::fmod(std::fabs(angle[q] - r), M_PI);
          if (d > M_PI / 2.0) d = M_PI - d;
          if (!(d <= kAngleTolerance)) continue;
          used[q] = 1;
          region.push_back(static_cast<std::uint32_t>(q));
          stack.push_back(static_cast<std::uint32_t>(q));
          S += std::sin(2.0 * angle[q]);
          C += std::cos(2.0 * angle[q]);
        }
      }
    }
    if (region.size() < kMinRegion) continue;
    if (auto segment = fit_region(region, magnitude, w, h)) segments.push_back(*segment);
  }
  return segments;
}

Analysis analyze_source(const Image<Rgb>& source, const EmbeddedLens* lens, const DevelopSettings& settings) {
  const DevelopSettings neutral = neutral_settings(settings);
  const std::uint64_t key = internal::fingerprint(source) ^ std::rotl(settings_key(settings), 17);
  return analysis_cache().get_or_compute(key, [&] { return compute_analysis(source, lens, neutral); });
}

develop::settings::SettingsView resolve(const Image<Rgb>& source, const EmbeddedLens* lens,
                                        const DevelopSettings& settings) {
  const auto& g = settings.geometry;
  if (!needs_analysis(g.upright) || g.upright_transform || !settings.section_enabled("geometry")) {
    return develop::settings::SettingsView(settings);
  }
  DevelopSettings solved = settings.clone();
  solved.geometry.upright_transform = solve(g.upright, analyze_source(source, lens, settings));
  return develop::settings::SettingsView(std::move(solved));
}

std::optional<double> level_degrees(const Image<Rgb>& source, const EmbeddedLens* lens,
                                    const DevelopSettings& settings) {
  const Analysis a = analyze_source(source, lens, settings);
  return level_angle(a.vertical, a.horizontal);
}

geom::Homography auto_transform(const Image<Rgb>& source, const EmbeddedLens* lens, const DevelopSettings& settings,
                                Upright mode) {
  if (mode == Upright::Off || mode == Upright::Guided) return geom::Homography::identity();
  return solve(mode, analyze_source(source, lens, settings));
}

}  // namespace osprane::pipeline::upright
