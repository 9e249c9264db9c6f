#include "pipeline/analysis/lateral_ca.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/numbers.h"
#include "pipeline/internal/fingerprint.h"

namespace osprane::pipeline::lateral_ca {
namespace {

using raster::Image;
using raster::Rgb;

constexpr std::size_t kMinSide = 32;
constexpr std::size_t kBorder = 6;
constexpr std::size_t kGrid = 24;
constexpr std::size_t kPerCell = 12;
constexpr float kMinRelativeGradient = 0.2f;
constexpr double kMinRadialAlignment = 0.85;
constexpr int kProfileHalf = 4;      // profile samples at t = -4 ... 4 pixels
constexpr int kSubsteps = 20;        // fine profile steps per pixel
constexpr int kMaxShift = 60;        // in fine steps: 3 pixels
constexpr int kFineHalf = 140;       // fine profile samples at i / 20, i = -140 ... 140
constexpr double kMinDeviation = 1e-5;
constexpr double kMaxMismatch = 2.7;
constexpr std::size_t kMinMeasurements = 12;
constexpr std::size_t kMinInliers = 8;
constexpr std::size_t kCacheEntries = 16;

struct Candidate {
  std::size_t x = 0, y = 0;
  float rel = 0.0f;
};

struct Measurement {
  double rho = 0.0, shift = 0.0, weight = 0.0;
};

// Bilinear with pixel (i, j) at the integer point (i, j); positions clamp
// to the image.
double sample(const Image<float>& plane, double x, double y) {
  const double w1 = static_cast<double>(plane.width - 1), h1 = static_cast<double>(plane.height - 1);
  x = std::clamp(x, 0.0, w1);
  y = std::clamp(y, 0.0, h1);
  const auto i = static_cast<std::size_t>(std::floor(x));
  const auto j = static_cast<std::size_t>(std::floor(y));
  const std::size_t i1 = std::min(i + 1, plane.width - 1), j1 = std::min(j + 1, plane.height - 1);
  const double tx = x - static_cast<double>(i), ty = y - static_cast<double>(j);
  const float* p = plane.pixels.data();
  const double top = p[j * plane.width + i] + (p[j * plane.width + i1] - p[j * plane.width + i]) * tx;
  const double bottom = p[j1 * plane.width + i] + (p[j1 * plane.width + i1] - p[j1 * plane.width + i]) * tx;
  return top + (bottom - top) * ty;
}

// Zero mean, unit (population) standard deviation; false when the
// deviation is below kMinDeviation.
template <std::size_t N>
bool normalise(std::array<double, N>& v) {
  double mean = 0.0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(N);
  double var = 0.0;
  for (double x : v) var += (x - mean) * (x - mean);
  const double sd = std::sqrt(var / static_cast<double>(N));
  if (sd < kMinDeviation) return false;
  for (double& x : v) x = (x - mean) / sd;
  return true;
}

double fit_through_origin(const std::vector<Measurement>& list, const std::vector<std::size_t>& use) {
  double num = 0.0, den = 0.0;
  for (std::size_t i : use) {
    const Measurement& m = list[i];
    num += m.weight * m.rho * m.shift;
    den += m.weight * m.rho * m.rho;
  }
  return den > 0.0 ? num / den : 0.0;
}

// A weighted line s = k·ρ through the origin, refitted twice on the
// measurements within 2.5 median residuals.
double fit(const std::vector<Measurement>& list) {
  const std::size_t n = list.size();
  if (n < kMinMeasurements) return 0.0;
  std::vector<std::size_t> all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = i;
  double k = fit_through_origin(list, all);
  std::vector<double> residuals(n);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < n; ++i) residuals[i] = std::fabs(list[i].shift - k * list[i].rho);
    std::vector<double> sorted = residuals;
    std::stable_sort(sorted.begin(), sorted.end(), [](double a, double b) { return base::total_order_less(a, b); });
    double tau = sorted[n / 2];
    if (!(tau > 0.05)) tau = 0.05;
    std::vector<std::size_t> inliers;
    for (std::size_t i = 0; i < n; ++i) {
      if (residuals[i] <= 2.5 * tau) inliers.push_back(i);
    }
    if (inliers.size() < kMinInliers) break;
    k = fit_through_origin(list, inliers);
  }
  return k;
}

Image<float> channel(const Image<Rgb>& image, int c) {
  return raster::map(image, [c](const Rgb& p) { return p[static_cast<std::size_t>(c)]; });
}

}  // namespace

std::pair<double, double> estimate_lateral_ca_uncached(const Image<Rgb>& image) {
  const std::size_t w = image.width, h = image.height;
  if (w < kMinSide || h < kMinSide) return {0.0, 0.0};
  const Image<float> planes[3] = {channel(image, 0), channel(image, 1), channel(image, 2)};
  const Image<float>& g = planes[1];
  const double cx = static_cast<double>(w) / 2.0, cy = static_cast<double>(h) / 2.0;
  const double rho_min = 0.1 * std::hypot(static_cast<double>(w), static_cast<double>(h));

  std::vector<std::vector<Candidate>> cells(kGrid * kGrid);
  const float* gp = g.pixels.data();
  for (std::size_t y = kBorder; y + kBorder < h; y += 2) {
    for (std::size_t x = kBorder; x + kBorder < w; x += 2) {
      const float right = gp[y * w + x + 1], left = gp[y * w + x - 1];
      const float down = gp[(y + 1) * w + x], up = gp[(y - 1) * w + x];
      const float dx = right - left, dy = down - up;
      const float m = std::hypot(dx, dy);
      const float rel = m / ((right + left + down + up) / 4.0f + 0.02f);
      if (!(rel >= kMinRelativeGradient)) continue;
      const double ox = static_cast<double>(x) - cx, oy = static_cast<double>(y) - cy;
      const double rho = std::hypot(ox, oy);
      if (!(rho >= rho_min)) continue;
      const double alignment = (static_cast<double>(dx) * ox + static_cast<double>(dy) * oy) / (rho * m);
      if (!(std::fabs(alignment) >= kMinRadialAlignment)) continue;
      auto& cell = cells[(x * kGrid / w) + kGrid * (y * kGrid / h)];
      if (cell.size() < kPerCell) {
        cell.push_back({x, y, rel});
        continue;
      }
      std::size_t weakest = 0;
      for (std::size_t i = 1; i < cell.size(); ++i) {
        if (cell[i].rel < cell[weakest].rel) weakest = i;
      }
      if (rel > cell[weakest].rel) cell[weakest] = {x, y, rel};
    }
  }

  std::vector<Measurement> lists[2];
  constexpr std::size_t kProfile = 2 * kProfileHalf + 1;
  constexpr std::size_t kFine = 2 * kFineHalf + 1;
  std::array<double, kFine> fine{};
  for (const auto& cell : cells) {
    for (const Candidate& cand : cell) {
      const double px = static_cast<double>(cand.x), py = static_cast<double>(cand.y);
      const double rho = std::hypot(px - cx, py - cy);
      const double dx = (px - cx) / rho, dy = (py - cy) / rho;
      std::array<double, kProfile> green{};
      for (int t = -kProfileHalf; t <= kProfileHalf; ++t) {
        green[static_cast<std::size_t>(t + kProfileHalf)] = sample(g, px + t * dx, py + t * dy);
      }
      if (!normalise(green)) continue;
      for (int ch = 0; ch < 2; ++ch) {
        const Image<float>& plane = planes[ch == 0 ? 0 : 2];
        for (int i = -kFineHalf; i <= kFineHalf; ++i) {
          const double t = static_cast<double>(i) / kSubsteps;
          fine[static_cast<std::size_t>(i + kFineHalf)] = sample(plane, px + t * dx, py + t * dy);
        }
        int best_shift = 0;
        double best = INFINITY;
        bool found = false;
        for (int s = -kMaxShift; s <= kMaxShift; ++s) {
          std::array<double, kProfile> shifted{};
          for (int t = -kProfileHalf; t <= kProfileHalf; ++t) {
            shifted[static_cast<std::size_t>(t + kProfileHalf)] =
                fine[static_cast<std::size_t>(t * kSubsteps + s + kFineHalf)];
          }
          if (!normalise(shifted)) continue;
          double ssd = 0.0;
          for (std::size_t k = 0; k < kProfile; ++k) ssd += (shifted[k] - green[k]) * (shifted[k] - green[k]);
          if (!found || ssd < best) {
            best = ssd;
            best_shift = s;
            found = true;
          }
        }
        if (found && best < kMaxMismatch && std::abs(best_shift) < kMaxShift) {
          lists[ch].push_back({rho, static_cast<double>(best_shift) / kSubsteps, static_cast<double>(cand.rel)});
        }
      }
    }
  }
  return {fit(lists[0]), fit(lists[1])};
}

std::pair<double, double> estimate_lateral_ca(const Image<Rgb>& image) {
  static internal::KeyedCache<std::pair<double, double>, kCacheEntries> cache;
  return cache.get_or_compute(internal::fingerprint(image), [&] { return estimate_lateral_ca_uncached(image); });
}

}  // namespace osprane::pipeline::lateral_ca
