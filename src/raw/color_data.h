// The camera colour data of a raw file in the terms of the DNG
// format; each field carries the DNG tag named beside it. A decoder
// that knows none leaves every optional field absent and the numbers 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "color/spaces.h"
#include "raw/gain_table_map.h"
#include "raw/hsv_table.h"
#include "raw/kelvin_presets.h"
#include "raw/tone_curve.h"

namespace osprane::raw {

struct ColorData {
  std::optional<color::Mat3> color_matrix1;         // ColorMatrix1 (50721)
  std::optional<color::Mat3> color_matrix2;         // ColorMatrix2 (50722)
  std::optional<color::Mat3> forward_matrix1;       // ForwardMatrix1 (50964)
  std::optional<color::Mat3> forward_matrix2;       // ForwardMatrix2 (50965)
  std::optional<color::Mat3> camera_calibration1;   // CameraCalibration1 (50723)
  std::optional<color::Mat3> camera_calibration2;   // CameraCalibration2 (50724)
  std::optional<std::array<double, 3>> analog_balance;    // AnalogBalance (50727)
  std::optional<std::array<double, 3>> as_shot_neutral;   // AsShotNeutral (50728)
  std::optional<std::array<double, 2>> as_shot_white_xy;  // AsShotWhiteXY (50729)
  std::optional<double> baseline_sharpness;               // BaselineSharpness (50732)
  std::optional<profile::HsvTable> hue_sat_map1;  // ProfileHueSatMapDims, ProfileHueSatMapData1 (50937, 50938)
  std::optional<profile::HsvTable> hue_sat_map2;  // ProfileHueSatMapData2 (50939)
  std::optional<profile::HsvTable> look_table;    // ProfileLookTableDims, ProfileLookTableData (50981, 50982)
  std::optional<profile::ToneCurve> tone_curve;                    // ProfileToneCurve (50940)
  std::optional<gaintable::GainTableMap> gain_table_map;            // ProfileGainTableMap (52525 or 52544)
  double baseline_exposure = 0.0;                                   // BaselineExposure (50730)
  std::optional<kelvin_presets::KelvinPresets> kelvin_presets;      // Sony SR2 white-balance presets
  std::uint16_t calibration_illuminant1 = 0;  // CalibrationIlluminant1 (50778), an EXIF light source
  std::uint16_t calibration_illuminant2 = 0;  // CalibrationIlluminant2 (50779)

  friend bool operator==(const ColorData&, const ColorData&) = default;
};

}  // namespace osprane::raw
