#include "raw/lens/raf_lens.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "tiff/tags.h"

namespace osprane::raw::vendor::raf_lens {
namespace {

constexpr double kScaleTolerance = 0.005;
constexpr double kMinLastRadius = 0.5;
constexpr double kMaxLastRadius = 2.0;
constexpr double kMaxDistortion = 30.0;  // percent
constexpr double kMinBrightness = 10.0;  // percent of the centre
constexpr double kMaxBrightness = 130.0;
constexpr int kSourceIterations = 24;
constexpr int kZoomSteps = 512;
constexpr int kZoomIterations = 8;
constexpr double kMaxWarpError = 8e-4;
constexpr double kMaxVignetteError = 0.025;
constexpr double kFlatVignette = 1e-4;
constexpr double kMinGain = 0.5;
constexpr int kFitIterations = 40;
constexpr double kMinPivot = 1e-12;
constexpr double kReweightFloor = 0.3;

// The bodies whose tables are known to describe the lens as the fit expects.
constexpr std::array<std::string_view, 59> kCameras = {
    "FinePix F770EXR", "FinePix HS30EXR", "FinePix HS33EXR", "FinePix HS50EXR", "FinePix X100", "GFX 100",
    "GFX 50R",         "GFX 50S",         "GFX100 II",       "GFX100RF",        "GFX100S",      "GFX100S II",
    "GFX50S II",       "X-A1",            "X-A10",           "X-A2",            "X-A3",         "X-A5",
    "X-A7",            "X-E1",            "X-E2",            "X-E2S",           "X-E3",         "X-E4",
    "X-E5",            "X-H1",            "X-H2",            "X-H2S",           "X-M1",         "X-M5",
    "X-Pro1",          "X-Pro2",          "X-Pro3",          "X-S1",            "X-S10",        "X-S20",
    "X-T1",            "X-T10",           "X-T100",          "X-T2",            "X-T20",        "X-T200",
    "X-T3",            "X-T30",           "X-T30 II",        "X-T30 III",       "X-T4",         "X-T5",
    "X-T50",           "X100F",           "X100S",           "X100T",           "X100V",        "X100VI",
    "X20",             "X30",             "X70",             "XF10",            "XQ2"};

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Solves a x = b by Gaussian elimination, the row with the largest pivot
// magnitude swapped up (the first such row on ties); nothing on a pivot
// that is not finite or below kMinPivot, or a non-finite solution.
std::optional<std::vector<double>> solve(std::vector<std::vector<double>> a, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t row = col + 1; row < n; ++row) {
      if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
    }
    const double p = a[pivot][col];
    if (!std::isfinite(p) || std::fabs(p) < kMinPivot) return std::nullopt;
    std::swap(a[col], a[pivot]);
    std::swap(b[col], b[pivot]);
    for (std::size_t row = col + 1; row < n; ++row) {
      const double factor = a[row][col] / p;
      for (std::size_t k = col; k < n; ++k) a[row][k] -= factor * a[col][k];
      b[row] -= factor * b[col];
    }
  }
  std::vector<double> x(n);
  for (std::size_t row = n; row-- > 0;) {
    double sum = b[row];
    for (std::size_t k = row + 1; k < n; ++k) sum -= a[row][k] * x[k];
    x[row] = sum / a[row][row];
    if (!std::isfinite(x[row])) return std::nullopt;
  }
  return x;
}

double dot(std::span<const double> a, std::span<const double> b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// The source radius of output radius rho under distortion d (percent of
// the radius): the fixed point of s = (1 + d(s) / 100) rho.
template <class D>
double source_radius(const D& d, double rho) {
  double s = rho;
  for (int i = 0; i < kSourceIterations; ++i) s = (1 + d(s) / 100) * rho;
  return s;
}

// The distortion in percent at normalised radius r.
auto distortion_at(const Table& table) {
  const double last = table.x.back();
  return [&table, last](double r) { return table.at(true, r * last, 0.0); };
}

double sample_radius(std::size_t j) { return static_cast<double>(j) / kFitSteps; }

}  // namespace

double Table::at(bool ramp, double r, double origin) const {
  if (ramp && x.front() > 0 && r < x.front()) {
    const double t = std::max(0.0, r / x.front());
    return origin + (y.front() - origin) * t;
  }
  if (r <= x.front()) return y.front();
  if (r > x.back()) return y.back();
  const std::size_t hi = static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), r) - x.begin());
  const std::size_t lo = hi - 1;
  return y[lo] + (y[hi] - y[lo]) * (r - x[lo]) / (x[hi] - x[lo]);
}

std::optional<Table> read(const tiff::Ifd& ifd, std::uint16_t tag, double expected_scale) {
  const auto values = ifd.f64s(tag);
  if (!values) return std::nullopt;
  const std::vector<double>& v = *values;
  if (std::any_of(v.begin(), v.end(), [](double d) { return !std::isfinite(d); })) return std::nullopt;
  if (v.size() % 2 == 0 || v.size() < kMinTableValues || v.size() > kMaxTableValues) return std::nullopt;
  const std::size_t n = (v.size() - 1) / 2;
  const double scale = v[0];
  if (!(scale > 0) || std::fabs(scale * static_cast<double>(n) / expected_scale - 1) > kScaleTolerance) {
    return std::nullopt;
  }
  Table table;
  table.x.assign(v.begin() + 1, v.begin() + 1 + static_cast<std::ptrdiff_t>(n));
  table.y.assign(v.begin() + 1 + static_cast<std::ptrdiff_t>(n), v.end());
  if (table.x.front() < 0) return std::nullopt;
  for (std::size_t i = 1; i < n; ++i) {
    if (!(table.x[i] > table.x[i - 1])) return std::nullopt;
  }
  if (table.x.back() < kMinLastRadius || table.x.back() > kMaxLastRadius) return std::nullopt;
  return table;
}

std::vector<double> polynomial(double r, unsigned first, unsigned step, std::size_t count) {
  std::vector<double> out(count);
  const double stride = std::pow(r, step);
  double p = std::pow(r, first);
  for (double& v : out) {
    v = p;
    p *= stride;
  }
  return out;
}

std::optional<Fit> minimax(std::span<const std::vector<double>> basis, std::span<const double> target) {
  if (basis.empty() || basis.size() != target.size()) return std::nullopt;
  const std::size_t m = basis.front().size();
  const std::size_t samples = basis.size();
  std::vector<double> weights(samples, 1.0);
  std::vector<double> errors(samples);
  std::optional<Fit> best;
  for (int iteration = 0; iteration < kFitIterations; ++iteration) {
    std::vector<std::vector<double>> a(m, std::vector<double>(m, 0.0));
    std::vector<double> b(m, 0.0);
    for (std::size_t j = 0; j < samples; ++j) {
      const std::vector<double>& phi = basis[j];
      for (std::size_t r = 0; r < m; ++r) {
        for (std::size_t c = 0; c < m; ++c) a[r][c] += weights[j] * phi[r] * phi[c];
        b[r] += weights[j] * phi[r] * target[j];
      }
    }
    auto k = solve(std::move(a), std::move(b));
    if (!k) return std::nullopt;
    double largest = 0;
    for (std::size_t j = 0; j < samples; ++j) {
      errors[j] = std::fabs(dot(basis[j], *k) - target[j]);
      largest = std::max(largest, errors[j]);
    }
    if (!best || largest < best->max_error) best = Fit{*k, largest};
    double mean = 0;
    for (double w : weights) mean += w;
    mean /= static_cast<double>(samples);
    const double scale = std::max(largest, 1e-15);
    for (std::size_t j = 0; j < samples; ++j) weights[j] = weights[j] * (errors[j] / scale + kReweightFloor) / mean;
  }
  return best;
}

std::optional<double> zoom(const Table& distortion, double nearest_edge) {
  const auto d = distortion_at(distortion);
  double c = 1;
  for (int iteration = 0; iteration < kZoomIterations; ++iteration) {
    double m = -HUGE_VAL;
    for (int i = 0; i <= kZoomSteps; ++i) {
      const double rho = (nearest_edge + i * (1 - nearest_edge) / kZoomSteps) * c;
      m = std::max(m, 1 + d(source_radius(d, rho)) / 100);
    }
    if (m < 0.5 || !(m < 2)) return std::nullopt;
    c = 1 / m;
  }
  return c;
}

std::optional<opcodes::WarpRectilinear> warp(const Table& distortion, std::uint64_t width, std::uint64_t height) {
  const auto& y = distortion.y;
  if (std::any_of(y.begin(), y.end(), [](double v) { return std::fabs(v) > kMaxDistortion; })) return std::nullopt;
  if (std::all_of(y.begin(), y.end(), [](double v) { return v == 0; })) return std::nullopt;
  const double w1 = static_cast<double>(width - 1), h1 = static_cast<double>(height - 1);
  const auto c = zoom(distortion, std::min(w1, h1) / std::hypot(w1, h1));
  if (!c) return std::nullopt;
  const auto d = distortion_at(distortion);
  std::vector<std::vector<double>> basis;
  std::vector<double> target;
  for (std::size_t j = 0; j <= kFitSteps; ++j) {
    const double r = sample_radius(j);
    const double t = source_radius(d, r * *c);
    if (!std::isfinite(t) || (!target.empty() && !(t > target.back()))) return std::nullopt;
    target.push_back(t);
    basis.push_back(polynomial(r, 1, 2, 4));
  }
  const auto fit = minimax(basis, target);
  if (!fit || fit->max_error > kMaxWarpError) return std::nullopt;
  const auto& k = fit->k;
  for (std::size_t j = 0; j <= kFitSteps; ++j) {
    const double r2 = sample_radius(j) * sample_radius(j);
    if (!(k[0] + 3 * k[1] * r2 + 5 * k[2] * r2 * r2 + 7 * k[3] * r2 * r2 * r2 > 0)) return std::nullopt;
  }
  opcodes::WarpRectilinear out;
  out.planes = {{k[0], k[1], k[2], k[3], 0.0, 0.0}};
  return out;
}

std::optional<opcodes::FixVignetteRadial> vignette(const Table& vignetting) {
  const auto& y = vignetting.y;
  if (std::any_of(y.begin(), y.end(), [](double v) { return v < kMinBrightness || v > kMaxBrightness; })) {
    return std::nullopt;
  }
  const double last = vignetting.x.back();
  const auto gain = [&](double r) { return 100 / vignetting.at(true, r * last, 100.0) - 1; };
  bool flat = true;
  for (std::size_t j = 0; j <= kFitSteps && flat; ++j) flat = std::fabs(gain(sample_radius(j))) < kFlatVignette;
  if (flat) return std::nullopt;
  std::vector<std::vector<double>> basis;
  std::vector<double> target;
  for (std::size_t j = 0; j <= kFitSteps; ++j) {
    basis.push_back(polynomial(sample_radius(j), 2, 2, 5));
    target.push_back(gain(sample_radius(j)));
  }
  const auto fit = minimax(basis, target);
  if (!fit || fit->max_error > kMaxVignetteError) return std::nullopt;
  for (std::size_t j = 0; j <= kFitSteps; ++j) {
    if (!(1 + dot(basis[j], fit->k) >= kMinGain)) return std::nullopt;
  }
  opcodes::FixVignetteRadial out;
  std::copy(fit->k.begin(), fit->k.end(), out.k.begin());
  return out;
}

std::vector<opcodes::Opcode> corrections(std::string_view camera, const tiff::Ifd& raw_ifd, const Rect& area) {
  std::vector<opcodes::Opcode> out;
  if (std::find(kCameras.begin(), kCameras.end(), trimmed(camera)) == kCameras.end()) return out;
  if (area.width < 2 || area.height < 2) return out;
  const double expected = std::hypot(static_cast<double>(area.width), static_cast<double>(area.height)) / 2;
  if (const auto table = read(raw_ifd, tiff::fujifilm_raw_tag::DistortionTable, expected)) {
    if (auto op = warp(*table, area.width, area.height)) out.emplace_back(std::move(*op));
  }
  if (const auto table = read(raw_ifd, tiff::fujifilm_raw_tag::VignettingTable, expected)) {
    if (auto op = vignette(*table)) out.emplace_back(std::move(*op));
  }
  return out;
}

}  // namespace osprane::raw::vendor::raf_lens
