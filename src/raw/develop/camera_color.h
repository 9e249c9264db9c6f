// The DNG colour model of a raw file's camera: illuminant weighting of the
// two calibrations, XYZ to camera, the white point of a camera neutral,
// white-balance multipliers, camera to XYZ (D50) by the forward matrices,
// and the transform from white-balanced camera RGB to the linear Rec.2020
// working space; with the fallbacks files that carry part of the data, or
// none of it, need. All double precision and pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "color/spaces.h"
#include "raw/color_data.h"
#include "raw/info.h"
#include "raw/raw_image.h"

namespace osprane::raw::camera_color {

using color::Mat3;
using color::Xy;
using Triple = std::array<double, 3>;

// The colour temperature (kelvin) of an EXIF LightSource code used as
// calibration illuminant 1 or 2; codes without a light source take 2856 K
// for the first and 6504 K for the second.
double illuminant_temperature(std::uint16_t code, bool first);

// Either calibration holds a colour matrix.
bool has_matrix(const ColorData& data);

// The weight in [0, 1] of calibration 1 for white (x, y), interpolated in
// inverse colour temperature; 1 when both calibrations share a temperature.
double illuminant_weight(const ColorData& data, double x, double y);

// Analog balance times the interpolated camera calibration (identity for
// what is absent).
Mat3 ab_cc(const ColorData& data, double weight);

// XYZ to camera RGB for white (x, y); without a colour matrix the camera
// counts as linear sRGB.
Mat3 xyz_to_camera(const ColorData& data, double x, double y);

// The white under which a camera neutral is white: a fixed-point search
// from D50, clamped to [0.1, 0.7] each way.
Xy neutral_to_xy(const ColorData& data, const Triple& neutral);

// Camera multipliers that make white (x, y) neutral, the smallest exactly 1.
Triple wb_multipliers(const ColorData& data, double x, double y);

// Camera RGB to XYZ with a D50 white: the forward matrices where the data
// allows, else Bradford from (x, y) to D50 after the inverse colour matrix.
Mat3 camera_to_xyz_d50(const ColorData& data, double x, double y);

struct CameraTransform {
  // White-balanced camera RGB to linear Rec.2020 (D65), scaled so that
  // camera white maps to (1, 1, 1); the division by the multipliers is in.
  Mat3 matrix;
  Xy white;                        // the white it was built for
  double baseline_exposure = 0.0;  // EV
  std::array<float, 3> multipliers{1.0f, 1.0f, 1.0f};  // for `white`, smallest 1
  bool generic = false;                                  // no colour matrix: linear sRGB assumed
};

CameraTransform camera_transform_of(const ColorData& data, double x, double y);
CameraTransform camera_transform(const RawImage& image, double x, double y);

// The as-shot white: the stored white point, else the stored neutral's
// white, else that of the reciprocal as-shot multipliers (all positive and
// finite), else D65.
Xy as_shot_white_xy(const RawImage& image);
Xy as_shot_white_xy_of(const RawInfo& info);
Xy as_shot_white_from(const ColorData& data, const std::optional<std::array<float, 3>>& multipliers);

// The white under which a working-space colour developed with (x, y) would
// be neutral; nothing without a colour matrix or when the colour maps to a
// camera colour that is not positive.
std::optional<Xy> neutral_white(const ColorData& data, const Triple& colour, double x, double y);

// Linear Rec.2020 developed with white `from` to the same developed with
// white `to`; nothing without a colour matrix.
std::optional<Mat3> rebalance(const ColorData& data, Xy from, Xy to);

}  // namespace osprane::raw::camera_color
