// Automatic adjustments estimated from a photo's decoded source (linear
// Rec.2020): a tone starting point from the mean log luminance, a white
// balance from near-neutral mid-tones, and a black-and-white mix that pushes
// each hue band away from the mean lightness. Each works on a small copy of
// the source (at most 512 or 256 pixels a side).
//
// The white balance that the source is rendered with is passed in as the
// matrix that moves the source's pixels to it (none when the source is
// already there), and a raw source's camera neutral as a function; the
// callers derive both from the source information and the settings.
#pragma once

#include <array>
#include <functional>
#include <optional>

#include "color/cct.h"
#include "color/perceptual.h"
#include "develop/sections/bw_mix.h"
#include "develop/sections/light.h"
#include "raster/image.h"

namespace osprane::json {
class Value;
}

namespace osprane::pipeline::automatic {

inline constexpr std::size_t TONE_LIMIT = 512;
inline constexpr std::size_t WB_LIMIT = 256;

// The eight slider values of an automatic tone edit.
// The Light section's sliders, then the two presence sliders.
struct AutoTone : develop::settings::Light {
  double vibrance = 0.0;
  double saturation = 0.0;

  // {"exposure":..,"contrast":..,...,"saturation":..} in this order.
  json::Value serialize() const;

  friend bool operator==(const AutoTone&, const AutoTone&) = default;
};

using WbMatrix = std::optional<color::Mat3F>;

// The source resized with the box filter to fit `limit` pixels a side
// (never enlarged, at least one pixel).
raster::Image<raster::Rgb> downsample(const raster::Image<raster::Rgb>& source, std::size_t limit);

// The mean of log2(Y / 0.18) over the finite pixels after white balance;
// nothing when no pixel is finite.
std::optional<double> scene_log_mean(const raster::Image<raster::Rgb>& source, const WbMatrix& wb);

// The tone edit for a mean log luminance: exposure -0.41 m - 0.58 within
// -2..3 (0 without a mean) rounded to hundredths, and fixed other sliders.
AutoTone auto_tone_for(std::optional<double> log_mean);
AutoTone auto_tone(const raster::Image<raster::Rgb>& source, const WbMatrix& wb);

// The camera's own answer to "under which light is this colour neutral",
// for raw sources with camera colour data; nothing when it has none.
using CameraNeutral = std::function<std::optional<color::Xy>(const std::array<double, 3>& working_rgb)>;

// Temperature (2000..50000 K) and tint (-150..150), whole numbers; the
// as-shot pair unchanged when no pixel is usable.
color::TempTint auto_wb(const raster::Image<raster::Rgb>& source, color::TempTint as_shot,
                        const CameraNeutral& camera_neutral = {});

// The eight black-and-white mix values (-60..60, whole numbers) after white
// balance and the photo's exposure (stops).
develop::settings::BwMix auto_bw_mix(const raster::Image<raster::Rgb>& source, const WbMatrix& wb, double exposure);

}  // namespace osprane::pipeline::automatic
