// Evaluating the calibration models and condensing them into the develop
// settings' fixed radial polynomials for one shot.
#include <algorithm>
#include <cmath>

#include "lensdb/lens_db.h"

namespace osprane::lensdb {
namespace model {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 16 cannot deduce an aggregate's pack from its initialisers.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Solves m·x = v in place by Gauss-Jordan elimination with partial
// pivoting (the later row on equal magnitudes). Nothing when a pivot is
// below kMinPivot in magnitude or not finite, or a result is not finite.
constexpr double kMinPivot = 1e-14;

template <std::size_t N>
std::optional<std::array<double, N>> solve(std::array<std::array<double, N>, N> m, std::array<double, N> v) {
  for (std::size_t i = 0; i < N; ++i) {
    std::size_t pivot_row = i;
    for (std::size_t row = i + 1; row < N; ++row) {
      if (std::abs(m[row][i]) >= std::abs(m[pivot_row][i])) pivot_row = row;
    }
    std::swap(m[i], m[pivot_row]);
    std::swap(v[i], v[pivot_row]);
    const double pivot = m[i][i];
    if (!std::isfinite(pivot) || std::abs(pivot) < kMinPivot) return std::nullopt;
    for (std::size_t row = 0; row < N; ++row) {
      if (row == i) continue;
      const double factor = m[row][i] / pivot;
      for (std::size_t col = 0; col < N; ++col) m[row][col] -= factor * m[i][col];
      v[row] -= factor * v[i];
    }
  }
  std::array<double, N> x{};
  for (std::size_t k = 0; k < N; ++k) {
    x[k] = v[k] / m[k][k];
    if (!std::isfinite(x[k])) return std::nullopt;
  }
  return x;
}

double sample_radius(int j) { return static_cast<double>(j) / kSampleSteps; }

double odd_poly(const std::array<double, 4>& c, double r) {
  const double r2 = r * r;
  return r * (c[0] + c[1] * r2 + c[2] * r2 * r2 + c[3] * r2 * r2 * r2);
}

double even_gain(const std::array<double, 5>& k, double r) {
  const double r2 = r * r;
  const double r4 = r2 * r2;
  const double r6 = r4 * r2;
  const double r8 = r4 * r4;
  return 1.0 + k[0] * r2 + k[1] * r4 + k[2] * r6 + k[3] * r8 + k[4] * r8 * r2;
}

}  // namespace

double ratio(const Distortion& d, double r) {
  return std::visit(
      Overloaded{
          [r](const Poly3& p) { return (1.0 - p.k1) + p.k1 * r * r; },
          [r](const Poly5& p) {
            const double r2 = r * r;
            return 1.0 + p.k1 * r2 + p.k2 * r2 * r2;
          },
          [r](const PtLens& p) { return p.a * r * r * r + p.b * r * r + p.c * r + (1.0 - p.a - p.b - p.c); },
      },
      d);
}

double ratio(const Tca& t, std::size_t channel, double r) {
  if (channel == 1) return 1.0;
  const bool red = channel == 0;
  return std::visit(
      Overloaded{
          [red](const TcaLinear& p) { return red ? p.kr : p.kb; },
          [red, r](const TcaPoly3& p) { return red ? p.vr + p.cr * r + p.br * r * r : p.vb + p.cb * r + p.bb * r * r; },
      },
      t);
}

std::optional<Even4Fit> fit_even4(base::FunctionRef<double(double)> target) {
  std::array<std::array<double, 4>, 4> m{};
  std::array<double, 4> v{};
  for (int j = 0; j <= kSampleSteps; ++j) {
    const double r = sample_radius(j);
    const double r2 = r * r;
    const std::array<double, 4> basis{r, r * r2, r * r2 * r2, r * r2 * r2 * r2};
    const double y = target(r);
    for (std::size_t a = 0; a < 4; ++a) {
      for (std::size_t b = 0; b < 4; ++b) m[a][b] += basis[a] * basis[b];
      v[a] += y * basis[a];
    }
  }
  const auto c = solve(m, v);
  if (!c) return std::nullopt;
  Even4Fit fit{*c, 0.0};
  double previous = 0.0;
  for (int j = 0; j <= kSampleSteps; ++j) {
    const double r = sample_radius(j);
    const double fitted = odd_poly(fit.c, r);
    const double difference = std::abs(fitted - target(r));
    if (!std::isnan(difference)) fit.residual = std::max(fit.residual, difference);
    // A fitted radius that stops growing would fold the image back on itself.
    if (j > 0 && !(fitted > previous)) return std::nullopt;
    previous = fitted;
  }
  if (!std::isfinite(fit.residual)) return std::nullopt;
  return fit;
}

std::optional<Gain5Fit> fit_gain5(base::FunctionRef<std::optional<double>(double)> attenuation) {
  constexpr double kMinAttenuation = 0.05;  // so the gain is at most 20
  auto target_gain = [&](double r) {
    const std::optional<double> a = attenuation(r);
    if (!a) return 1.0;
    return 1.0 / (*a < kMinAttenuation ? kMinAttenuation : *a);
  };
  std::array<std::array<double, 5>, 5> m{};
  std::array<double, 5> v{};
  std::array<double, kSampleSteps + 1> gains{};
  for (int j = 0; j <= kSampleSteps; ++j) {
    const double r = sample_radius(j);
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    const std::array<double, 5> basis{r2, r4, r4 * r2, r8, r8 * r2};
    gains[static_cast<std::size_t>(j)] = target_gain(r);
    const double y = gains[static_cast<std::size_t>(j)] - 1.0;
    for (std::size_t a = 0; a < 5; ++a) {
      for (std::size_t b = 0; b < 5; ++b) m[a][b] += basis[a] * basis[b];
      v[a] += y * basis[a];
    }
  }
  const auto k = solve(m, v);
  if (!k) return std::nullopt;
  Gain5Fit fit{*k, 0.0};
  for (int j = 0; j <= kSampleSteps; ++j) {
    const double g = gains[static_cast<std::size_t>(j)];
    const double relative = std::abs(even_gain(fit.k, sample_radius(j)) - g) / std::max(g, 1e-9);
    if (!std::isnan(relative)) fit.residual = std::max(fit.residual, relative);
  }
  if (!std::isfinite(fit.residual)) return std::nullopt;
  return fit;
}

}  // namespace model

namespace {

// Where a requested value lies among ascending keys: one entry alone, or
// two neighbours and the fraction of the way from the first to the second.
// Outside the keys the nearest end entry stands alone; no extrapolation.
struct Bracket {
  std::size_t lo = 0;
  std::size_t hi = 0;
  double t = 0.0;
  bool pair = false;
};

template <class KeyAt>
Bracket bracket(std::size_t count, KeyAt key, double f) {
  std::size_t hi = count - 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (key(i) >= f) {
      hi = i;
      break;
    }
  }
  const std::size_t lo = hi == 0 ? 0 : hi - 1;
  if (f <= key(lo) || key(lo) >= key(hi)) return Bracket{lo, lo, 0.0, false};
  if (f >= key(hi)) return Bracket{hi, hi, 0.0, false};
  return Bracket{lo, hi, (f - key(lo)) / (key(hi) - key(lo)), true};
}

template <class ValueAt>
double interpolate(const Bracket& b, ValueAt value) {
  if (!b.pair) return value(b.lo);
  const double v_lo = value(b.lo);
  const double v_hi = value(b.hi);
  return v_lo + b.t * (v_hi - v_lo);
}

double nearness_key(double distance) { return 1.0 / std::fmax(distance, 0.01); }

// The vignetting attenuation at one calibrated focal length.
std::optional<double> attenuation_at(const std::vector<VignettingPoint>& all, double focal,
                                     std::optional<double> aperture, std::optional<double> distance, double r) {
  std::vector<const VignettingPoint*> at_focal;
  for (const VignettingPoint& p : all) {
    if (p.focal == focal) at_focal.push_back(&p);
  }
  if (at_focal.empty()) return std::nullopt;
  const double wanted = distance ? nearness_key(*distance) : 0.0;
  double chosen = at_focal.front()->distance;
  double best_gap = std::abs(nearness_key(chosen) - wanted);
  for (const VignettingPoint* p : at_focal) {
    const double gap = std::abs(nearness_key(p->distance) - wanted);
    if (gap < best_gap) {
      best_gap = gap;
      chosen = p->distance;
    }
  }
  std::vector<const VignettingPoint*> points;
  for (const VignettingPoint* p : at_focal) {
    if (p->distance == chosen) points.push_back(p);
  }
  std::ranges::stable_sort(
      points, [](const VignettingPoint* a, const VignettingPoint* b) { return a->aperture < b->aperture; });
  auto key = [&](std::size_t i) { return std::log2(points[i]->aperture); };
  // Interpolation runs in stops; without an f-number the widest aperture
  // calibrated stands.
  const double target = aperture && *aperture > 0.0 ? std::log2(*aperture) : key(0);
  const double r2 = r * r;
  return interpolate(bracket(points.size(), key, target), [&](std::size_t i) {
    const VignettingPoint& p = *points[i];
    return 1.0 + p.k1 * r2 + p.k2 * r2 * r2 + p.k3 * r2 * r2 * r2;
  });
}

// Warp fits must match their target within this (in units of the half
// diagonal); vignette fits within this fraction of the target gain.
constexpr double kMaxWarpResidual = 0.001;
constexpr double kMaxVignetteResidual = 0.01;

}  // namespace

double Profile::distortion_ratio(double focal, double r) const {
  if (!rectilinear || distortion.empty()) return 1.0;
  const Bracket b = bracket(
      distortion.size(), [&](std::size_t i) { return distortion[i].first; }, focal);
  return interpolate(b, [&](std::size_t i) { return model::ratio(distortion[i].second, r); });
}

double Profile::tca_ratio(std::size_t channel, double focal, double r) const {
  if (tca.empty() || channel == 1) return 1.0;
  const Bracket b = bracket(
      tca.size(), [&](std::size_t i) { return tca[i].first; }, focal);
  return interpolate(b, [&](std::size_t i) { return model::ratio(tca[i].second, channel, r); });
}

std::optional<double> Profile::vignetting_attenuation(double focal, std::optional<double> aperture,
                                                      std::optional<double> distance, double r) const {
  std::vector<double> focals;
  focals.reserve(vignetting.size());
  for (const VignettingPoint& p : vignetting) focals.push_back(p.focal);
  if (focals.empty()) return std::nullopt;
  std::ranges::sort(focals);
  focals.erase(std::unique(focals.begin(), focals.end()), focals.end());
  const Bracket b = bracket(
      focals.size(), [&](std::size_t i) { return focals[i]; }, focal);
  const auto v_lo = attenuation_at(vignetting, focals[b.lo], aperture, distance, r);
  if (!b.pair) return v_lo;
  const auto v_hi = attenuation_at(vignetting, focals[b.hi], aperture, distance, r);
  if (!v_lo || !v_hi) return std::nullopt;
  return *v_lo + b.t * (*v_hi - *v_lo);
}

std::optional<develop::settings::EmbeddedLens> Profile::correction(const ShotInfo& shot) const {
  if (!std::isfinite(shot.width) || !std::isfinite(shot.height) || shot.width < 2.0 || shot.height < 2.0) {
    return std::nullopt;
  }
  if (!std::isfinite(shot.focal) || !(shot.focal > 0.0)) return std::nullopt;
  const double q = shot.crop_factor && std::isfinite(*shot.crop_factor) && *shot.crop_factor > 0.0
                       ? crop_factor / *shot.crop_factor
                       : 1.0;
  // Output radius 1 is the image corner; model radius 1 is half the shorter
  // side of the calibration frame.
  const double s = q * std::sqrt(aspect_ratio * aspect_ratio + 1.0);
  const geom::Point centre{0.5, 0.5};
  const double radius = std::hypot(shot.width, shot.height) / 2.0 / std::max(shot.width, shot.height);

  develop::settings::EmbeddedLens out;
  if ((rectilinear && !distortion.empty()) || !tca.empty()) {
    develop::settings::EmbeddedWarp warp;
    warp.center = centre;
    warp.radius = radius;
    bool all_fit = true;
    for (std::size_t k = 0; k < 3; ++k) {
      const auto fit = model::fit_even4([&](double r) {
        const double d = distortion_ratio(shot.focal, s * r);
        // Lateral colour is measured at the distorted radius.
        const double t = tca_ratio(k, shot.focal, s * r * d);
        return r * d * t;
      });
      if (!fit || fit->residual > kMaxWarpResidual) {
        all_fit = false;
        continue;
      }
      warp.planes[k] = {fit->c[0], fit->c[1], fit->c[2], fit->c[3], 0.0, 0.0};
    }
    if (all_fit) out.warp = warp;
  }
  if (!vignetting.empty()) {
    const auto fit = model::fit_gain5(
        [&](double r) { return vignetting_attenuation(shot.focal, shot.aperture, shot.distance, q * r); });
    if (fit && fit->residual <= kMaxVignetteResidual) {
      out.vignette = develop::settings::EmbeddedVignette{fit->k, centre, radius};
    }
  }
  if (!out.warp && !out.vignette) return std::nullopt;
  return out;
}

}  // namespace osprane::lensdb
