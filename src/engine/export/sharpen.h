// Output sharpening for the medium an export is meant for: an unsharp mask
// over a small box blur, on the final output-size pixels as they are
// encoded (no conversion to linear light). The strength depends only on the
// medium and the amount, never on the size or the resolution.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "engine/export/options.h"
#include "pipeline/output.h"
#include "raster/image.h"

namespace osprane::engine::exporting {

// Box radius in pixels and strength; none for SharpenFor::None.
struct SharpenStrength {
  std::size_t radius = 0;
  float amount = 0.0f;
};
std::optional<SharpenStrength> sharpen_strength(SharpenFor medium, SharpenAmount amount);

// RGB triples (row after row) sharpened: v + (v - blur) × strength, not
// clamped. None when nothing is to be done (no medium, or a side under 3).
std::optional<std::vector<float>> unsharp(std::size_t width, std::size_t height, std::span<const float> rgb,
                                          SharpenFor medium, SharpenAmount amount);

// In place; alpha is never touched; results rounded and clamped.
void output_sharpen(raster::Image<raster::Rgba8>& image, SharpenFor medium, SharpenAmount amount);
// In place: float results kept at 0 or above (highlights over 1 stay),
// 16-bit results rounded and clamped.
void output_sharpen_deep(pipeline::output::DeepImage& image, SharpenFor medium, SharpenAmount amount);

}  // namespace osprane::engine::exporting
