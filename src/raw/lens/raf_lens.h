// Fujifilm lens corrections: the distortion and vignetting tables a camera
// records in the RAF raw directory (sampled over the radius), turned into
// DNG opcodes for after demosaicing. Each table is fitted with a polynomial
// that approximates the minimax fit by iteratively reweighted least
// squares; a correction whose fit is poor or ill-behaved is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "raw/opcode.h"
#include "raw/rect.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::raf_lens {

// Values a table tag holds: the scale, then n radii, then n values.
inline constexpr std::size_t kMinTableValues = 7;
inline constexpr std::size_t kMaxTableValues = 81;
// Samples of a fit over the normalised radius 0..1.
inline constexpr std::size_t kFitSteps = 1024;

struct Table {
  std::vector<double> x;  // strictly increasing radii
  std::vector<double> y;  // values at those radii

  // The value at radius r: linear between the radii, the end values beyond
  // them; with `ramp` and a first radius above 0, a line from `origin` at 0
  // to the first value below the first radius.
  double at(bool ramp, double r, double origin) const;
};

// The table of a tag, checked; `expected_scale` is half the picture area's
// diagonal.
std::optional<Table> read(const tiff::Ifd& ifd, std::uint16_t tag, double expected_scale);

// The basis r^first, r^(first + step), ... (count functions) at r.
std::vector<double> polynomial(double r, unsigned first, unsigned step, std::size_t count);

struct Fit {
  std::vector<double> k;
  double max_error = 0;
};

// The coefficients k minimising, approximately, the largest |phi_j . k - y_j|
// over the samples (basis rows phi_j, targets y_j); nothing when the
// weighted normal equations are singular or give non-finite numbers.
std::optional<Fit> minimax(std::span<const std::vector<double>> basis, std::span<const double> target);

// The output scale that keeps the frame filled once the distortion d(r) in
// percent is removed (`nearest_edge` the normalised radius of the nearest
// picture edge); nothing when the zoom is unstable.
std::optional<double> zoom(const Table& distortion, double nearest_edge);

// The distortion correction of a table for a picture area of width x height.
std::optional<opcodes::WarpRectilinear> warp(const Table& distortion, std::uint64_t width, std::uint64_t height);

// The fall-off correction of a table.
std::optional<opcodes::FixVignetteRadial> vignette(const Table& vignetting);

// The opcodes for list 3: a WarpRectilinear and a FixVignetteRadial, each
// when the camera is a known one and its table gives a good fit.
std::vector<opcodes::Opcode> corrections(std::string_view camera, const tiff::Ifd& raw_ifd, const Rect& area);

}  // namespace osprane::raw::vendor::raf_lens
