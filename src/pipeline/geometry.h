// The output frame of one render: which source pixel lands on which output
// pixel (orientation, rotated crop, flips, lens and perspective), and the
// sampling of a decoded linear source through it into an output of any size.
//
// Spaces, all in display orientation: source pixels (the decoded image after
// its orientation, ow × oh, pixel centres at i + 0.5); corrected (lens
// corrections undone); transformed (after the perspective, where the crop
// lives); normalised transformed (divided by ow, oh); output pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "develop/embedded_lens.h"
#include "geom/affine.h"
#include "geom/crop_geometry.h"
#include "geom/orientation.h"
#include "geom/point.h"
#include "pipeline/optics.h"
#include "raster/image.h"

namespace osprane::develop::settings {
struct DevelopSettings;
}

namespace osprane::pipeline::geometry {

// A window of a larger output, for callers that render a sub-window.
struct ViewWindow {
  double x = 0.0;
  double y = 0.0;
  double full_w = 0.0;
  double full_h = 0.0;
  friend bool operator==(const ViewWindow&, const ViewWindow&) = default;
};

enum class SampleKind : std::uint8_t {
  Direct,  // the oriented (possibly resized) source already is the output
  Affine,  // one bilinear sample per output pixel through an affine map
  Warped,  // every output pixel goes through the warp
};

struct SamplePlan {
  bool prescale = false;  // resized first because the output is much smaller than the crop
  std::size_t pre_w = 0;  // the resized source (the oriented size without prescale)
  std::size_t pre_h = 0;
  SampleKind kind = SampleKind::Direct;
  // Affine: output pixel to pixel of the resized oriented source. Warped:
  // output pixel to transformed-space pixel. Unused for Direct.
  geom::Affine map;
  std::size_t src_ow = 0;  // oriented size of the image being sampled
  std::size_t src_oh = 0;
  std::array<double, 2> scale{1.0, 1.0};  // oriented source pixels to resized pixels
  friend bool operator==(const SamplePlan&, const SamplePlan&) = default;
};

// The fill of output pixels that the warp sends outside the source.
inline constexpr float kOutsideGrey = 0.55f;
// Outputs narrower than the crop by more than this factor resize the source
// first.
inline constexpr double kPrescaleRatio = 1.25;

// An immutable value, built only by with_lens (and given automatic
// chromatic aberration terms by the render planner).
struct Frame {
  std::size_t src_w = 0;  // decoded size, before orientation
  std::size_t src_h = 0;
  geom::Orientation orient = geom::Orientation::Normal;
  double ow = 0.0;  // oriented size
  double oh = 0.0;
  geom::CropGeometry crop;
  bool flip_h = false;
  bool flip_v = false;
  std::optional<optics::Warp> warp;  // only when lens or perspective change anything
  std::optional<ViewWindow> view;    // carried for callers; with_lens leaves it empty

  // The frame of a src_w × src_h decoded image for the settings; `lens` is
  // the lens model that came with the source (stored orientation), if any.
  // Without `with_crop` the crop is the whole image at angle 0; the flips
  // apply either way.
  static Frame with_lens(std::size_t src_w, std::size_t src_h, const develop::settings::DevelopSettings& settings,
                         bool with_crop, const develop::settings::EmbeddedLens* lens);

  // The source (linear RGB, decoded orientation, src_w × src_h) rendered at
  // out_w × out_h through the frame. Rows run on the shared pool.
  raster::Image<raster::Rgb> sample(const raster::Image<raster::Rgb>& source, std::size_t out_w,
                                    std::size_t out_h) const;
  SamplePlan sample_plan(std::size_t src_w, std::size_t src_h, std::size_t out_w, std::size_t out_h) const;

  // Output pixels of an out_w × out_h rendering to normalised transformed
  // coordinates, and back (the identity when it cannot be inverted).
  geom::Affine out_to_norm(std::size_t out_w, std::size_t out_h) const;
  geom::Affine norm_to_out(std::size_t out_w, std::size_t out_h) const;

  // The crop's corners in normalised transformed coordinates: (x0, y0),
  // (x1, y0), (x1, y1), (x0, y1) of the unrotated rectangle.
  std::array<geom::Point, 4> crop_quad_norm() const;

  // A normalised point moved across the perspective; the identity without one.
  geom::Point corrected_to_transformed(double x, double y) const;
  geom::Point transformed_to_corrected(double x, double y) const;

  // Adds automatic lateral chromatic aberration terms to the warp's red and
  // blue scales, creating a neutral warp when there is none (and a term is
  // not zero).
  void add_lateral_ca(double red, double blue);

  // Shrinks the crop about its centre, keeping its proportions, until the
  // green mapping of its edges stays inside the source (never below 2 %).
  void constrain_to_image();

  // Every field by name in declaration order, numbers in round-trip form:
  // two frames print alike only when they are the same geometry.
  std::string debug_text() const;

  friend bool operator==(const Frame&, const Frame&) = default;
};

// The frame of the source for the settings, with the automatic lateral
// chromatic aberration estimate added when the settings ask for it.
Frame frame_for(const raster::Image<raster::Rgb>& source, const develop::settings::EmbeddedLens* lens,
                const develop::settings::DevelopSettings& settings, bool with_crop);

// a after b: a point goes through b first.
geom::Affine compose(const geom::Affine& a, const geom::Affine& b);

}  // namespace osprane::pipeline::geometry
