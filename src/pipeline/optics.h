// The lens and perspective model of one photo: everything that moves or
// re-weights source pixels between the transformed output geometry and the
// decoded source (inverse perspective, manual barrel term, the lens maker's
// distortion model, lateral chromatic aberration, vignetting gains), and
// the turning of a lens model into the displayed orientation.
//
// Spaces, all in display orientation and in pixels of the w × h image:
// source (the decoded, oriented image), corrected (lens corrections undone)
// and transformed (after the perspective). The perspective homographies act
// on centred coordinates: p becomes (p − (w/2, h/2)) / (max(w, h)/2).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "develop/embedded_lens.h"
#include "geom/affine.h"
#include "geom/homography.h"
#include "geom/orientation.h"
#include "geom/point.h"

namespace osprane::pipeline::optics {

using develop::settings::EmbeddedLens;
using develop::settings::EmbeddedVignette;
using develop::settings::EmbeddedWarp;
using develop::settings::EmbeddedWarpStage;

// The corrected point and the green source point of one output pixel.
struct FramePoint {
  geom::Point corrected;
  geom::Point source;
};

// What the conservative block test found for a block of output pixels.
enum class Coverage : std::uint8_t {
  None = 0,   // no pixel maps into the source
  All = 1,    // every pixel maps into the source
  Mixed = 2,  // some do, or the test cannot tell
};

// Immutable after construction; every operation is a pure function of the
// warp and its arguments, safe from any number of threads.
struct Warp {
  double w = 0.0;  // the oriented image size in pixels
  double h = 0.0;
  geom::Homography persp;      // corrected to transformed, centred coordinates
  geom::Homography persp_inv;  // transformed to corrected
  double k1 = 0.0;             // manual radial term, relative to the half diagonal
  double vig_stops = 0.0;      // manual vignetting correction at the half diagonal
  double vig_power = 4.0;      // exponent of the manual vignetting profile
  std::array<double, 3> ca{};  // per-channel radial scale offsets (red, green, blue)
  std::optional<EmbeddedLens> lens;  // the lens maker's model, display orientation
  double lens_dist = 0.0;      // weight of the supplied distortion model, 0 to 2
  double lens_vig = 0.0;       // weight of the supplied vignetting model, 0 to 2

  // Transformed-space pixel point to source pixel point for channel 0, 1 or 2.
  geom::Point to_source(int channel, geom::Point p) const;
  // Transformed to corrected: the inverse perspective alone.
  geom::Point to_corrected(geom::Point p) const;
  // Corrected to source for channel 0, 1 or 2 (anything else is a contract
  // failure): manual distortion, the supplied model, then the channel's
  // chromatic aberration term.
  geom::Point corrected_to_source_real(int channel, geom::Point p) const;

  // Output pixel (x, y) through the sample plan's map: the pixel centre's
  // corrected point and green source point, or nothing when the source
  // point lies more than half a pixel outside the image.
  std::optional<FramePoint> frame(const geom::Affine& map, double x, double y) const;
  bool covers(const geom::Affine& map, double x, double y) const { return frame(map, x, y).has_value(); }

  // The output pixels x0 <= x < x1, y0 <= y < y1 tested at once with
  // interval arithmetic: None and All are certain, Mixed means "test the
  // pixels one by one". An empty block is Mixed.
  Coverage block_coverage(const geom::Affine& map, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                          std::uint32_t y1) const;

  // The vignetting gain (manual and supplied) at a source pixel point.
  float gain(double x, double y) const;
  // Whether a vignetting term is active, so that the sampler multiplies by gain().
  bool has_gain() const;
  // Whether red and blue need their own mapping.
  bool per_channel() const;
  // Whether an active staged lens model asks for double precision.
  bool needs_f64() const;

  // Every field by name in declaration order, numbers in round-trip form.
  std::string debug_text() const;

  friend bool operator==(const Warp&, const Warp&) = default;
};

// Whether every entry equals the identity's exactly.
bool is_identity(const geom::Homography& h);

// One staged model applied to pixel point p of a W × H image.
geom::Point embedded_stage_real(const EmbeddedWarpStage& stage, int channel, geom::Point p, double W, double H);

// The supplied vignetting polynomial 1 + k0·r² + … + k4·r¹⁰ at pixel point
// (x, y) of a W × H image, without any weighting.
double embedded_vignette_gain(const EmbeddedVignette& vignette, double x, double y, double W, double H);

// Lens data of a W × H image in stored orientation turned into the
// displayed orientation: centres mapped, tangential pairs turned with the
// map's linear part; radii, radial coefficients and flags unchanged.
EmbeddedLens reorient_lens(const EmbeddedLens& lens, geom::Orientation orient, double W, double H);

}  // namespace osprane::pipeline::optics
