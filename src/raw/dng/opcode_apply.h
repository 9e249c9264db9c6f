// Applying DNG opcode lists to pixels: lists 1 and 2 to interleaved sample
// buffers (the stored samples before black subtraction, the normalised
// mosaic), list 3 to the demosaiced RGB image. Every operation works in
// place and reports nothing: an opcode that does not apply changes nothing.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "raster/image.h"
#include "raw/cfa.h"
#include "raw/opcode.h"

namespace osprane::raw::opcodes {

// Bad-pixel repairs collect at most this many positions per opcode.
inline constexpr std::size_t kMaxBadPixels = 4'194'304;

// Applies each opcode in list order to `samples`: width x height pixels of
// `spp` interleaved samples, row after row. `full_scale` is the buffer value
// that stands for 1.0 (65535 for list 1, 1 for lists 2 and 3); `cfa` is the
// buffer's pattern, if any.
void apply_list(std::span<const Opcode> list, std::span<float> samples, std::size_t width, std::size_t height,
                float full_scale, std::size_t spp, const Cfa* cfa);

// Applies list 3 to a demosaiced image, which the warps replace.
void apply_list3(std::span<const Opcode> list, raster::Image<raster::Rgb>& image);

// The opcodes of a list that take effect, in list order: an optional
// WarpRectilinear2 hides the one WarpRectilinear or WarpFisheye directly
// after it.
std::vector<const Opcode*> applied_ops(std::span<const Opcode> list);

// Replaces each listed pixel, in every plane, by the mean of those of its
// eight neighbours at the pattern's step that are inside the buffer and not
// listed themselves; a pixel without such a neighbour keeps its value.
void fix_pixels(std::span<float> samples, std::size_t width, std::size_t height, std::size_t spp, const Cfa* cfa,
                std::span<const std::pair<std::size_t, std::size_t>> positions);

// The warps: a new image of the same size.
raster::Image<raster::Rgb> warp_rectilinear(const raster::Image<raster::Rgb>& image, const WarpRectilinear& warp);
raster::Image<raster::Rgb> warp_rectilinear2(const raster::Image<raster::Rgb>& image, const WarpRectilinear2& warp);

// The radial factor of one WarpRectilinear2 coefficient set at radius r
// (clamped to the set's valid radii), and whether it is finite.
std::pair<bool, double> wr2_factor(const std::array<double, 19>& set, bool reciprocal_radial, double r);

// The largest distance from (cx, cy) to the corners of a width x height
// rectangle, at least 1e-9.
double max_radius(double cx, double cy, double width, double height);

}  // namespace osprane::raw::opcodes
