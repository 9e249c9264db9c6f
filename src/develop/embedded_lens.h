// Lens corrections kept with a photo: the parameters of the DNG lens opcodes
// WarpRectilinear, WarpRectilinear2 and FixVignetteRadial, whether a raw file
// carries them or the lens database derives them.
//
// Positions are normalised to the image the data describes (x over its
// width, y over its height); a radius r stands for r × max(width, height)
// pixels. The render pipeline evaluates these records as they stand.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "geom/orientation.h"
#include "geom/point.h"
#include "json/declare.h"

namespace osprane::develop::settings {

// One extended warp stage (WarpRectilinear2). Per channel row: entries 0-14
// the radial coefficients of r⁰ … r¹⁴, entry 16 the tangential coefficient
// along x and 15 along y, entries 17 and 18 the range r is clamped into (no
// clamping when 18 is below 17).
struct EmbeddedWarpStage {
  std::array<std::array<double, 19>, 3> planes{};
  geom::Point center;
  double radius = 0.0;
  bool reciprocal = false;  // divide by the radial polynomial instead of multiplying

  friend bool operator==(const EmbeddedWarpStage&, const EmbeddedWarpStage&) = default;
};

// One rectilinear warp (WarpRectilinear). Per channel row: entries 0-3 the
// radial coefficients of r⁰, r², r⁴, r⁶; entry 5 tangential along x, 4 along y.
struct EmbeddedWarp {
  std::array<std::array<double, 6>, 3> planes{};
  geom::Point center;
  double radius = 0.0;

  friend bool operator==(const EmbeddedWarp&, const EmbeddedWarp&) = default;
};

// One radial vignetting correction (FixVignetteRadial): the gain is
// 1 + k0·r² + k1·r⁴ + k2·r⁶ + k3·r⁸ + k4·r¹⁰.
struct EmbeddedVignette {
  std::array<double, 5> k{};
  geom::Point center;
  double radius = 0.0;

  friend bool operator==(const EmbeddedVignette&, const EmbeddedVignette&) = default;
};

// Comparisons are plain floating-point equality of every number: a NaN makes
// a record unequal even to itself, 0.0 equals -0.0.
struct EmbeddedLens {
  std::optional<EmbeddedWarp> warp;
  std::optional<EmbeddedVignette> vignette;
  // Applied in slot order; an absent slot is skipped.
  std::array<std::optional<EmbeddedWarpStage>, 3> stages;

  // True when any stage slot holds a stage.
  bool has_stages() const;

  // A heap copy, for holders that keep the record behind an owned pointer.
  static std::unique_ptr<EmbeddedLens> box_new(const EmbeddedLens& lens) {
    return std::make_unique<EmbeddedLens>(lens);
  }

  friend bool operator==(const EmbeddedLens&, const EmbeddedLens&) = default;
};

// Pairwise equality of two equally long runs of optional stages.
bool stages_equal(const std::optional<EmbeddedWarpStage>* a, const std::optional<EmbeddedWarpStage>* b,
                  std::size_t count);

// Deterministic debug texts naming every field, every number at full
// precision ("EmbeddedLens { warp: None, vignette: Some(...), stages: [...] }").
// They are hashed into render cache keys and stored nowhere.
std::string to_debug_text(const EmbeddedWarpStage& stage);
std::string to_debug_text(const EmbeddedWarp& warp);
std::string to_debug_text(const EmbeddedVignette& vignette);
std::string to_debug_text(const std::array<std::optional<EmbeddedWarpStage>, 3>& stages);
std::string to_debug_text(const EmbeddedLens& lens);

// A stage turned into another orientation of the image it describes. The
// image is width × height before turning and turned_width × turned_height
// after (swapped for the orientations that exchange the axes); the radius is
// multiplied by radius_factor and `reciprocal` kept.
std::optional<EmbeddedWarpStage> reorient_stage(const std::optional<EmbeddedWarpStage>& stage, double width,
                                                double height, geom::Orientation orientation, double turned_width,
                                                double turned_height, double radius_factor);

// Turns a pixel position (X, Y) of a width × height image by the
// orientation: the optional mirror (X -> width - X), then each clockwise
// quarter turn ((X, Y) -> (height - Y, X), the sizes swapping).
geom::Point turn_pixel_point(geom::Point p, double width, double height, geom::Orientation orientation);

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/embedded_lens_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::EmbeddedWarpStage);
OSPRANE_JSON_DECLARE(osprane::develop::settings::EmbeddedWarp);
OSPRANE_JSON_DECLARE(osprane::develop::settings::EmbeddedVignette);
OSPRANE_JSON_DECLARE(osprane::develop::settings::EmbeddedLens);
