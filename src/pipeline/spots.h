// Spot removal: each spot record repairs a round brush trace of the photo
// by healing (texture from a source area, colour and brightness of the
// surroundings), cloning (the source as it is) or filling (texture
// synthesis inside the hole). Also the automatic choice of a source area and
// how far outside an output window spots and edge-aware brush strokes read.
//
// Spots work on the linear RGB float image of one output window; spot points
// are normalised source coordinates mapped through the frame, radii
// fractions of the photo's longer side.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "geom/point.h"
#include "pipeline/pixel_window.h"
#include "raster/image.h"

namespace osprane::develop::settings {
struct DevelopSettings;
struct EmbeddedLens;
struct Spot;
}  // namespace osprane::develop::settings

namespace osprane::pipeline::geometry {
struct Frame;
}

namespace osprane::pipeline::spots {

// Longest side of the area a window render may have to read.
inline constexpr double kMaxReadExtent = 8192.0;
// Longer side of the working image of the automatic source search.
inline constexpr std::size_t kSearchSide = 512;
// Samples of a ring: 24 directions at three radii.
inline constexpr std::size_t kRingDirections = 24;

// The spot radius in pixels for an image whose longer side is `scale`
// pixels: size (at most 2, NaN as 0) times the scale, at least one pixel.
double radius_px(double size, double scale);

// 72 samples around `centre`: for each of 24 directions the inner radius,
// the mean radius and the outer radius; none when any position lies outside
// the image.
std::optional<std::vector<raster::Rgb>> ring_stats(const raster::Image<raster::Rgb>& image, geom::Point centre,
                                                   double inner, double outer);

// Source offsets (pixels of `image`) around a spot of radius r at `centre`,
// best first: 48 candidates at 2.4, 3.2 and 4.2 radii whose surrounding
// rings match the spot's and whose interior is even.
std::vector<geom::Point> ranked_sources(const raster::Image<raster::Rgb>& image, geom::Point centre, double r);

// A source offset for the spot in normalised source coordinates, searched on
// a 512-pixel rendering of the cropped photo; with `previous` the first
// candidate farther than one radius from it. None without points or
// candidates. `source` is the photo's linear source, `lens` its lens data.
std::optional<geom::Point> pick_source(const raster::Image<raster::Rgb>& source,
                                       const develop::settings::EmbeddedLens* lens,
                                       const develop::settings::DevelopSettings& settings,
                                       const develop::settings::Spot& spot, std::optional<geom::Point> previous);

// Repairs the image (the rendered window of `frame`, whose photo's longer
// side is `scale` pixels) spot by spot in list order; each spot sees the
// result of those before it.
void apply(raster::Image<raster::Rgb>& image, std::span<const develop::settings::Spot> spots,
           const geometry::Frame& frame, double scale);

// The part of a width × height output that must be rendered for `window`
// to come out right: grown by the reach of edge-aware brush strokes and,
// repeatedly, by the areas spots over it read. The window itself when the
// settings have neither; none when the area would exceed 8192 pixels either
// way.
std::optional<PixelWindow> window_for_reads_checked(const develop::settings::DevelopSettings& settings,
                                                    const geometry::Frame& frame, std::size_t width,
                                                    std::size_t height, const PixelWindow& window, double scale);

}  // namespace osprane::pipeline::spots
