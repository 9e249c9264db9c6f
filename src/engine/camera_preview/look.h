// A camera look: the colour and tone that carry the program's own raw
// rendering onto the camera's finished JPEG, and the colour pairs every fit
// of one is made from.
//
// All proxy pixels are linear Rec.2020; the raw side is scene-referred, the
// JPEG side display-referred (1.0 is the JPEG's white). Every list of pairs
// splits the same way: positions 0, 3, 6, ... are held out for scoring and
// the others train, so a fit and its score never see the same pair.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "color/spaces.h"
#include "pipeline/tone.h"
#include "raster/image.h"
#include "raw/hsv_table.h"

namespace osprane::engine::camera_preview {

using Image = raster::Image<raster::Rgb>;
using Triple = std::array<double, 3>;
using color::Mat3;
using pipeline::tone::CameraTone;
using pipeline::tone::ToneMap;
using raw::profile::HsvTable;

// One proxy pixel seen twice: the program's rendering and the camera's.
struct ColourPair {
  Triple raw{};
  Triple jpeg{};
};

// The strict list (trusted for matrix, table and tone) and the all list
// (reaches brighter colours; trusted for the chroma curve).
struct PairLists {
  std::vector<ColourPair> strict;
  std::vector<ColourPair> all;
};

struct CameraLook {
  Mat3 matrix = Mat3::identity();  // on working-space raw RGB, before everything else
  std::optional<HsvTable> hue_sat;  // in linear ProPhoto RGB (D50)
  CameraTone tone;
};

// The colour model a fit may start from and keep.
struct PriorLook {
  Mat3 matrix = Mat3::identity();
  std::optional<HsvTable> hue_sat;
};

// A colour model as a function of working-space raw RGB.
using Render = std::function<Triple(const Triple&)>;

inline constexpr double kLumaR = 0.2627;
inline constexpr double kLumaG = 0.678;
inline constexpr double kLumaB = 0.0593;

inline double luma(const Triple& c) { return kLumaR * c[0] + kLumaG * c[1] + kLumaB * c[2]; }
inline float luma_f(const raster::Rgb& c) {
  return static_cast<float>(kLumaR) * c[0] + static_cast<float>(kLumaG) * c[1] + static_cast<float>(kLumaB) * c[2];
}
inline Triple widen(const raster::Rgb& c) { return {c[0], c[1], c[2]}; }
inline bool held_out(std::size_t position) { return position % 3 == 0; }

// m · v in double precision.
Triple times(const Mat3& m, const Triple& v);
// The inverse by cofactors; nothing when |det| < 1e-300 or not finite.
std::optional<Mat3> inverse3(const Mat3& m);

}  // namespace osprane::engine::camera_preview
