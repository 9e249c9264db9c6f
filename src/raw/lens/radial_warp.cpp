#include "raw/lens/radial_warp.h"

#include <cmath>
#include <utility>

namespace osprane::raw::vendor {
namespace {

constexpr int kSamples = kWarpFitSteps + 1;
constexpr double kSingular = 1e-300;
constexpr int kBracketSteps = 4096;
constexpr int kBisections = 60;

double polynomial(const RadialCoefficients& k, double t) {
  const double t2 = t * t;
  return t * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3])));
}

// Solves a x = b by Gaussian elimination with partial pivoting (on equal
// magnitudes the later row is taken); nothing on a NaN or vanishing pivot.
std::optional<RadialCoefficients> solve(std::array<std::array<double, 4>, 4> a, RadialCoefficients b) {
  constexpr int n = 4;
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    double best = std::fabs(a[col][col]);
    for (int row = col + 1; row < n; ++row) {
      const double magnitude = std::fabs(a[row][col]);
      if (magnitude >= best) {
        best = magnitude;
        pivot = row;
      }
    }
    if (std::isnan(best) || best <= kSingular) return std::nullopt;
    std::swap(a[col], a[pivot]);
    std::swap(b[col], b[pivot]);
    for (int row = col + 1; row < n; ++row) {
      const double factor = a[row][col] / a[col][col];
      for (int k = col; k < n; ++k) a[row][k] -= factor * a[col][k];
      b[row] -= factor * b[col];
    }
  }
  RadialCoefficients x{};
  for (int row = n - 1; row >= 0; --row) {
    double sum = b[row];
    for (int k = row + 1; k < n; ++k) sum -= a[row][k] * x[k];
    x[row] = sum / a[row][row];
  }
  return x;
}

}  // namespace

std::optional<RadialCoefficients> fit_radial_warp(base::FunctionRef<double(double)> g, double tolerance,
                                                  double used) {
  std::array<double, kSamples> t{};
  std::array<double, kSamples> value{};
  for (int i = 0; i < kSamples; ++i) {
    t[i] = static_cast<double>(i) / kWarpFitSteps;
    value[i] = g(t[i]);
    if (!std::isfinite(value[i])) return std::nullopt;
  }

  std::array<std::array<double, 4>, 4> a{};
  RadialCoefficients b{};
  for (int i = 0; i < kSamples; ++i) {
    std::array<double, 4> power{};  // t, t^3, t^5, t^7
    power[0] = t[i];
    for (int j = 1; j < 4; ++j) power[j] = power[j - 1] * t[i] * t[i];
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) a[j][k] += power[j] * power[k];
      b[j] += value[i] * power[j];
    }
  }
  const auto k = solve(a, b);
  if (!k) return std::nullopt;
  for (double c : *k) {
    if (!std::isfinite(c)) return std::nullopt;
  }

  // The samples judged: t <= min(ceil(64 used), 64) / 64. A used fraction
  // of 0 or below (or NaN) still judges t = 0.
  const double scaled = std::ceil(kWarpFitSteps * used);
  const int last = scaled >= kWarpFitSteps ? kWarpFitSteps : scaled > 0 ? static_cast<int>(scaled) : 0;
  double worst = 0.0;
  for (int i = 0; i <= last; ++i) {
    const double error = std::fabs(polynomial(*k, t[i]) - value[i]);
    if (!std::isnan(error) && error > worst) worst = error;
  }
  if (!(worst <= tolerance)) return std::nullopt;
  return k;
}

std::optional<RadialCoefficients> warp_from_forward_map(base::FunctionRef<double(double)> forward, double r_max,
                                                        double tolerance) {
  if (!(r_max > 0.0) || !std::isfinite(r_max)) return std::nullopt;
  std::optional<double> r_hi;
  double previous = 0.0;
  for (int i = 1; i <= kBracketSteps; ++i) {
    const double r = static_cast<double>(i) * 3.0 * r_max / kBracketSteps;
    const double f = forward(r);
    if (std::isnan(f) || !(f > previous)) return std::nullopt;
    previous = f;
    if (f >= r_max) {
      r_hi = r;
      break;
    }
  }
  if (!r_hi) return std::nullopt;
  const double upper = *r_hi;
  const auto inverse = [&](double t) {
    const double target = t * r_max;
    double lo = 0.0;
    double hi = upper;
    for (int step = 0; step < kBisections; ++step) {
      const double mid = (lo + hi) / 2;
      if (forward(mid) < target) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return (lo + hi) / 2;
  };
  return fit_radial_warp(inverse, tolerance, 1.0);
}

}  // namespace osprane::raw::vendor
