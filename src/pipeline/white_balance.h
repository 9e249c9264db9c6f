// The white balance a render applies: the temperature and tint in force for
// a settings record and a source, the conversion of records written on the
// older relative ("legacy") scale into Kelvin values, the 3 × 3 matrix that
// moves the linear working image (Rec.2020, D65) from the as-shot white to
// that white, and the per-pixel step that applies it.
#pragma once

#include <functional>
#include <optional>

#include "color/cct.h"
#include "color/perceptual.h"
#include "color/spaces.h"
#include "raster/image.h"

namespace osprane::develop::settings {
struct DevelopSettings;
}

namespace osprane::pipeline::white_balance {

// What the white balance needs to know of the source besides its pixels;
// the render's source information provides it.
struct WbSource {
  // The as-shot temperature and tint: a raw photo's own (5500 K and 0 when
  // its metadata has none) unless its white balance is relative; 6500 K and
  // 0 for every other source.
  color::TempTint as_shot{6500.0, 0.0};
  bool raw = false;          // a raw photo developed by the program
  bool relative_wb = false;  // its white balance is edited relative to the as-shot look
  bool fitted_look = false;  // raw, format with relative white balance, camera without
  // The camera colour data's own answer: the matrix taking working RGB
  // rendered for the camera's as-shot white to RGB rendered for `target`,
  // or none (no matrices, a singular matrix). Empty when the source has no
  // camera colour data.
  std::function<std::optional<color::Mat3>(color::Xy target)> rebalance;
};

// The temperature and tint of the white-balance presets for raw photos with
// absolute white balance (daylight, cloudy, shade, tungsten, fluorescent,
// flash).
inline constexpr color::TempTint kDaylight{5500.0, 10.0};
inline constexpr color::TempTint kCloudy{6500.0, 10.0};
inline constexpr color::TempTint kShade{7500.0, 10.0};
inline constexpr color::TempTint kTungsten{2850.0, 0.0};
inline constexpr color::TempTint kFluorescent{3800.0, 21.0};
inline constexpr color::TempTint kFlash{5500.0, 0.0};

// The temperature and tint in force: the as-shot pair for "asShot"; a
// legacy record of a fitted-look raw converted to Kelvin; the preset table
// for the presets of raws with absolute white balance; otherwise the
// record's own numbers.
color::TempTint effective_wb(const WbSource& source, const develop::settings::DevelopSettings& settings);

// The white of a legacy record: the as-shot white moved, in Bradford cone
// space, by the ratio between the legacy white and the 6500 K, tint 0
// reference. None for a non-finite argument or a degenerate result.
std::optional<color::Xy> legacy_white(double temp, double tint, double as_shot_temp, double as_shot_tint);

// Rewrites a fitted-look raw's legacy record (other than "asShot") as a
// "custom" Kelvin record of the same look, then sets the scale the source
// uses: "kelvin" for raws with absolute white balance, "legacy" otherwise.
void normalize_wb(develop::settings::DevelopSettings& settings, const WbSource& source);

// The matrix from the as-shot white to the white in force, scaled so that
// white keeps its luminance; the camera's own rebalance for raws with
// absolute white balance when it answers. None when the white in force is
// the as-shot one (within 1e-6 in temperature and tint).
std::optional<color::Mat3F> wb_matrix_for(const WbSource& source, const develop::settings::DevelopSettings& settings);

// Replaces every pixel p by max(M * p * gain, 0) per channel (max(p * gain,
// 0) without a matrix); negative and NaN results become 0. Rows run on the
// shared pool.
void wb_gain(raster::Image<raster::Rgb>& image, const std::optional<color::Mat3F>& matrix, float gain);

}  // namespace osprane::pipeline::white_balance
