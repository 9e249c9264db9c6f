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

namespace osprane::engine::camera_preview {

// How a CR3's JPEG framing differs from its raw: a magnification about the
// centre and a shift in fractions of the proxy size. A preview pixel centre
// p maps to the raw position ((offset.x + 0.5) w + scale (p.x - w/2), ...).
struct Cr3Framing {
  float scale = 1.0f;
  std::array<float, 2> offset{0.0f, 0.0f};
  friend bool operator==(const Cr3Framing&, const Cr3Framing&) = default;
};

// The framing whose edge directions agree best with the preview's, or the
// identity when none beats it clearly on held-out edges. Both images are
// upright; the raw is colour-stepped.
Cr3Framing estimate_cr3_framing(const Image& raw, const Image& preview);

// The image resampled so that its pixel (x, y) shows the raw position of
// the preview pixel (x, y); NaN outside.
Image align_cr3_framing(const Image& image, const Cr3Framing& framing);

}  // namespace osprane::engine::camera_preview
