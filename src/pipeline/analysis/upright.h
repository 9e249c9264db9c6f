// Automatic perspective correction ("upright"): straight edges found in a
// small analysis image of the photo, their vanishing points, the correction
// each upright mode asks for, user-drawn guides, and the upright map the
// output frame applies.
//
// Coordinates are analysis units: origin at the centre of the oriented,
// lens-corrected, uncropped photo, one unit = half its longer side, y down.
// A homography here maps a point of the uncorrected photo to its corrected
// position, both in these units.
//
// Detectors never fail: anything unusable ends in fewer segments, no
// vanishing point, or the identity correction.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "develop/embedded_lens.h"
#include "develop/sections/geometry.h"
#include "develop/settings.h"
#include "geom/homography.h"
#include "raster/image.h"

namespace osprane::pipeline::upright {

using develop::settings::Upright;

// One straight edge; (x0, y0) is the end at the smaller position along the
// segment's fitted direction.
struct Segment {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
  double length() const;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// A homogeneous 3-vector of unit length; w near 0 is a point at infinity.
using Vp = std::array<double, 3>;

struct Analysis {
  std::optional<Vp> vertical_vp;
  std::optional<Vp> horizontal_vp;
  std::vector<Segment> vertical;
  std::vector<Segment> horizontal;
  friend bool operator==(const Analysis&, const Analysis&) = default;
};

// A 3 × 3 rotation, row-major.
using Rotation = std::array<double, 9>;

// ---- Photo analysis ----------------------------------------------------

// The analysis of a photo (its linear RGB source as the render holds it and
// the lens model that came with it): a geometry-neutral, tone-normalised
// grey image at most 1024 pixels long, its segments and vanishing points.
// Cached process-wide (the last 8) by the source's sampled pixels, its
// size, the lens corrections and the orientation.
Analysis analyze_source(const raster::Image<raster::Rgb>& source, const develop::settings::EmbeddedLens* lens,
                        const develop::settings::DevelopSettings& settings);

// The settings to render: a copy holding the solved upright transform when
// the mode needs the analysis, none is stored and the geometry section is
// on; otherwise the settings themselves.
develop::settings::SettingsView resolve(const raster::Image<raster::Rgb>& source,
                                        const develop::settings::EmbeddedLens* lens,
                                        const develop::settings::DevelopSettings& settings);

// The automatic straighten angle in degrees, if the photo shows one.
std::optional<double> level_degrees(const raster::Image<raster::Rgb>& source,
                                    const develop::settings::EmbeddedLens* lens,
                                    const develop::settings::DevelopSettings& settings);

// The correction for a mode, computed now.
geom::Homography auto_transform(const raster::Image<raster::Rgb>& source,
                                const develop::settings::EmbeddedLens* lens,
                                const develop::settings::DevelopSettings& settings, Upright mode);

// Line segments of a grey image by gradient region growing, in the order
// their regions were completed.
std::vector<Segment> detect_segments(const raster::Image<float>& image);

// ---- Geometry ----------------------------------------------------------

// Segments classified (vertical below 30° from the vertical, horizontal
// above 60°) with the vanishing point of each class when it is reliable.
Analysis analyze(const std::vector<Segment>& segments);

std::optional<Vp> vanishing_point(const std::vector<Segment>& segments);
// The length-weighted least-squares intersection of all the segments.
Vp refine_vp(const std::vector<Segment>& segments);
bool reliable(const std::vector<Segment>& segments, const Vp& point, bool vertical);
// The rotation in degrees that levels the photo, when enough of the
// segments agree on it.
std::optional<double> level_angle(const std::vector<Segment>& vertical, const std::vector<Segment>& horizontal);
// The least rotation that turns the vertical vanishing point onto the y axis.
Rotation solve_vertical(const Vp& v);
geom::Homography solve(Upright mode, const Analysis& analysis);
// Guides already in analysis units.
geom::Homography solve_guided(const std::vector<Segment>& guides);

// The upright map the output frame applies for a width × height oriented
// photo: solved guides in guided mode, else the stored transform.
geom::Homography homography(const develop::settings::DevelopSettings& settings, double width, double height);

// Whether the mode needs the photo analysis (auto, level, vertical, full).
constexpr bool needs_analysis(Upright mode) {
  const auto n = static_cast<unsigned>(mode);
  return (n & 1u) != 0 || (n & 4u) != 0;
}

}  // namespace osprane::pipeline::upright
