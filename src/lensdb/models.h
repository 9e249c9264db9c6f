// The calibration model families of the lens database and the least-squares
// fits that condense them into the develop settings' fixed polynomials.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <variant>

#include "base/function_ref.h"

namespace osprane::lensdb::model {

// Distortion models, named as the database files name them. Each gives the
// ratio of distorted to undistorted radius at the model radius r.
struct Poly3 {
  double k1 = 0.0;
  friend bool operator==(const Poly3&, const Poly3&) = default;
};
struct Poly5 {
  double k1 = 0.0;
  double k2 = 0.0;
  friend bool operator==(const Poly5&, const Poly5&) = default;
};
struct PtLens {
  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
  friend bool operator==(const PtLens&, const PtLens&) = default;
};
using Distortion = std::variant<Poly3, Poly5, PtLens>;

double ratio(const Distortion& d, double r);

// Lateral chromatic aberration models: each channel's radius over green's.
struct TcaLinear {
  double kr = 1.0;
  double kb = 1.0;
  friend bool operator==(const TcaLinear&, const TcaLinear&) = default;
};
struct TcaPoly3 {
  double vr = 1.0;
  double vb = 1.0;
  double cr = 0.0;
  double cb = 0.0;
  double br = 0.0;
  double bb = 0.0;
  friend bool operator==(const TcaPoly3&, const TcaPoly3&) = default;
};
using Tca = std::variant<TcaLinear, TcaPoly3>;

// Channel 0 red, 1 green (always 1), anything else blue.
double ratio(const Tca& t, std::size_t channel, double r);

// Both fits sample the radii j / 64, j = 0 ... 64 (1 at the image corner).
inline constexpr int kSampleSteps = 64;

struct Even4Fit {
  std::array<double, 4> c{};
  double residual = 0.0;  // largest absolute difference at the samples
};

// Fits r·(c0 + c1·r² + c2·r⁴ + c3·r⁶) to target(r). Nothing when the system
// is singular, a value is not finite, or the fitted radius does not grow
// strictly from sample to sample.
std::optional<Even4Fit> fit_even4(base::FunctionRef<double(double)> target);

struct Gain5Fit {
  std::array<double, 5> k{};
  double residual = 0.0;  // largest difference relative to the target gain
};

// Fits 1 + k0·r² + … + k4·r¹⁰ to the inverse of the attenuation (at least
// 0.05, so the gain is at most 20); an absent attenuation means gain 1.
std::optional<Gain5Fit> fit_gain5(base::FunctionRef<std::optional<double>(double)> attenuation);

}  // namespace osprane::lensdb::model
