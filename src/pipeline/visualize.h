// Drawing a render request's overlay into the finished 8-bit picture: the
// range of one point colour, the spot-finding view, one mask or all masks
// in one of the mask views, and the HDR range above SDR white. Also the
// settings change a point-colour overlay asks of the render.
//
// 8-bit results are rounded half away from zero and clamped to 0..255.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "develop/settings.h"
#include "pipeline/overlay.h"
#include "raster/image.h"

namespace osprane::pipeline {
struct Plan;
}

namespace osprane::pipeline::visualize {

using Alpha = raster::Image<float>;

// Under a point-colour overlay the picture shows the point colour's range
// without its own shifts: the entry's hue, saturation and luminance shifts
// and its variance become 0 (the settings copied first when borrowed).
// Every other overlay leaves the settings as they are.
void adjust_settings(const Overlay& overlay, develop::settings::SettingsView& settings);

// Draws the overlay. `plan` supplies the rendered settings and the scale;
// `alpha` is the shown mask for a mask overlay, `alphas` the masks of an
// all-masks overlay (each of the picture's size to count).
void apply(raster::Image<raster::Rgba8>& picture, const Overlay& overlay, const Plan& plan, const Alpha* alpha,
           const std::vector<Alpha>* alphas);

// Colours in the point colour's range keep their colour, the rest turn grey.
void point_color_range(raster::Image<raster::Rgba8>& picture, const develop::settings::PointColor& point);
// Opaque white where the luma differs from its blur by more than the
// sensitivity's threshold, opaque black elsewhere.
void spots(raster::Image<raster::Rgba8>& picture, std::uint8_t sensitivity, double scale);
// Draws a mask (values clamped to 0..1) in one of the views.
void mask_view(raster::Image<raster::Rgba8>& picture, const Alpha& mask, const std::array<std::uint8_t, 3>& rgb,
               std::uint8_t opacity, MaskView view);
// Greys the picture where the HDR rendition (linear, SDR white 1, same
// size) stays within SDR white and colours it by whole stops above.
void hdr_range(raster::Image<raster::Rgba8>& picture, std::span<const float> hdr, const std::array<float, 3>& luma);

}  // namespace osprane::pipeline::visualize
