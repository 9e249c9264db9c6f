// Bringing a raw rendering and its camera's preview to the same picture:
// the declared lens distortion and its warp, the fine-structure alignment
// score, the structure test of the DNG route, and the clipped-pixel
// helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/camera_preview/look.h"
#include "raw/opcode.h"

namespace osprane::raw {
struct RawImage;
}

namespace osprane::engine::camera_preview {

// A declared radial distortion (DNG WarpRectilinear kr0..kr3) about an
// optical centre given as fractions of width and height.
struct LensGeometry {
  std::array<double, 4> radial{};
  std::array<double, 2> centre{0.5, 0.5};
};

std::optional<LensGeometry> lens_geometry(std::span<const raw::opcodes::Opcode> list);

// A proxy binned by `factor` warped through the distortion; pixels whose
// source lies outside the proxy are NaN.
std::optional<Image> into_lens_geometry(const Image& proxy, const raw::RawImage& raw, std::size_t factor,
                                        const LensGeometry& lens);

// Pearson correlation of the high-passed log-luma maps, or -1 when the
// images cannot be compared.
double alignment(const Image& a, const Image& b);

// The proxy with clipped pixels set to NaN; nothing when none is clipped.
std::optional<Image> without_clipped(const Image& raw, const std::vector<std::uint8_t>& clipped);

// The share of pixels a tone map takes to display white (0.98 or more).
double clips_more(std::span<const raster::Rgb> pixels, const ToneMap& map);

// The log-luma map and its 5x5 local mean, the maps the structure test
// correlates.
std::vector<double> structure_map(const Image& image);

// The structure test of the DNG route: correlation of the two maps over the
// interior at least 0.85 unshifted, and the best shift within one pixel.
bool structure_agrees(const Image& raw, const Image& jpeg);

}  // namespace osprane::engine::camera_preview
