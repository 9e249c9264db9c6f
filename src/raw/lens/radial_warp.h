// Converting a camera maker's radial lens mapping into the radial
// coefficients of a DNG WarpRectilinear plane: the odd polynomial
// g(t) = k0 t + k1 t^3 + k2 t^5 + k3 t^7 over the normalised radius t in
// [0, 1], fitted by least squares and refused when it cannot follow the
// mapping within a tolerance.
#pragma once

#include <array>
#include <optional>

#include "base/function_ref.h"

namespace osprane::raw::vendor {

// Points at which the mapping is sampled: t = i / 64 for i = 0 ... 64.
inline constexpr int kWarpFitSteps = 64;

using RadialCoefficients = std::array<double, 4>;  // k0, k1, k2, k3

// The least-squares fit of g over [0, 1]; nothing when g is not finite at a
// sample point, the normal equations are singular, or the largest error over
// the samples with t <= ceil(64 used) / 64 exceeds `tolerance`.
std::optional<RadialCoefficients> fit_radial_warp(base::FunctionRef<double(double)> g, double tolerance,
                                                  double used);

// The fit of the inverse of a strictly increasing forward mapping F, scaled
// so that t = 1 is the radius F maps to r_max; nothing when r_max is not
// positive and finite, F is not strictly increasing up to r_max, does not
// reach r_max within 3 r_max, or the fit fails over the whole range.
std::optional<RadialCoefficients> warp_from_forward_map(base::FunctionRef<double(double)> forward, double r_max,
                                                        double tolerance);

}  // namespace osprane::raw::vendor
