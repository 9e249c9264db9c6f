// The colour half of a camera look: pairs from two aligned proxies, the
// damped 3x3 chromaticity matrix, the hue and saturation table, the chroma
// curve, the display rendering of one pixel through a tone map, and the
// matrix that declares a camera neutral. Every function is pure and returns
// nothing when its data do not support a fit; the caller tries its next
// variant.
#pragma once

#include <optional>

#include "engine/camera_preview/look.h"

namespace osprane::engine::camera_preview {

inline constexpr std::size_t kMinStrictPairs = 256;
inline constexpr std::size_t kMinTableSamples = 64;
inline constexpr std::size_t kMinChromaSamples = 64;
// The hue and saturation table a fit produces: 72 hues x 5 saturations x 5
// values, the value axis sRGB-encoded.
inline constexpr std::size_t kTableHues = 72;
inline constexpr std::size_t kTableSats = 5;
inline constexpr std::size_t kTableVals = 5;

std::optional<PairLists> collect_pairs(const Image& raw, const Image& jpeg, bool away_from_edges, bool include_dark,
                                       float colour_min, float edge_ratio);

std::optional<Mat3> fit_matrix(const std::vector<ColourPair>& pairs);

std::optional<HsvTable> fit_hue_sat(const std::vector<ColourPair>& pairs, const Mat3& matrix);

// Linear Rec.2020 (D65) to linear ProPhoto RGB (D50), in double precision.
Mat3 rec2020_to_prophoto();

// A hue and saturation table applied to working-space colours: it changes
// hue and saturation only, never luma, and fades out where its result keeps
// less than a quarter of the input's luma. Borrows the table.
class HueSat {
 public:
  static std::optional<HueSat> make(const HsvTable& table);
  raster::Rgb apply(const raster::Rgb& rgb) const;
  // Sixteen pixels in planar form, in place.
  void apply_lanes(std::array<float, 16>& red, std::array<float, 16>& green, std::array<float, 16>& blue) const;

 private:
  const HsvTable* table_ = nullptr;
  std::array<std::array<float, 3>, 3> to_table_{};
  std::array<std::array<float, 3>, 3> from_table_{};
};

// matrix · raw, then the table when there is one.
Triple render_colour(const Mat3& matrix, const HueSat* hue_sat, const Triple& raw);

// The display-referred value of a working-space colour: its luma through
// the tone map, its distance from grey scaled by the map's chroma curve.
Triple displayed(const Triple& rgb, const ToneMap& map);

std::optional<CameraTone> fit_chroma(const std::vector<ColourPair>& all, const CameraLook& look);

// A colour matrix (as ColorMatrix1) under which white (x, y) maps to the
// camera neutral.
std::optional<Mat3> declaring(const Triple& neutral, double x, double y);

// The default display tone map (all settings 0) and a camera tone's map.
const ToneMap& default_tone_map();
ToneMap camera_tone_map(const CameraTone& tone);

}  // namespace osprane::engine::camera_preview
