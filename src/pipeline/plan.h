// The plan of one render, made before any pixel is touched: the settings
// actually rendered (look, upright, overlay adjustments, spot sources), the
// geometry frame, the fitted output size, the window that must really be
// rendered, the red-eye terms and the three stage keys under which the
// stage cache keeps the sampled, linear and noise-reduced images.
//
// A key changes whenever anything its stage's output depends on changes and
// stays equal otherwise, so that editing a later stage reuses the earlier
// ones. Keys are SipHash-1-3 (both keys 0) over a byte encoding of the
// inputs: u64 as 8 bytes little-endian, doubles and floats as their bit
// patterns, texts as UTF-8 followed by 0xFF, arrays as their length (u64)
// and their elements. They are equal in every process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "develop/settings.h"
#include "pipeline/geometry.h"
#include "pipeline/redeye.h"
#include "pipeline/request.h"

namespace osprane::pipeline {

struct Plan {
  geometry::Frame frame;
  // Where the requested window lies inside the rendered image when a larger
  // read window had to be rendered.
  std::optional<PixelWindow> crop;
  develop::settings::SettingsView settings;
  std::vector<redeye::EyeCorrection> eyes;
  // The whole frame's airlight, for window renders that need dehaze.
  std::optional<float> airlight;
  std::uint64_t width = 1;  // the size the stages render
  std::uint64_t height = 1;
  double scale = 1.0;  // long side of the whole uncropped frame in output pixels
  std::uint64_t long_side = 1;  // of the full-resolution source
  std::uint64_t sample_key = 0;
  std::uint64_t nr_key = 0;
  std::uint64_t lin_key = 0;
  std::shared_ptr<const masks::Mattes> mattes;
  float detail_scale = 1.0f;  // scale / long_side within 0..1
};

// Never fails; the rendered size is at least 1 × 1.
Plan plan(const raster::Image<raster::Rgb>& source, const SourceInfo& info,
          const develop::settings::DevelopSettings& settings, const RenderRequest& request);

// The size the frame's crop has at the source's resolution, each side at
// least 1 when `at_least_one`.
std::array<double, 2> native_size(const geometry::Frame& frame, bool at_least_one);

// The output box fitted to the aspect ratio of a native size: unchanged
// when within half a pixel (plus `slack`, a relative error the aspect ratio
// itself may carry), else the long way shrunk; 0 counts as 1.
std::array<std::uint64_t, 2> fitted_size(std::uint64_t width, std::uint64_t height, double aspect,
                                         double slack = 0.0);

// The bytes each key hashes, in the encoding described above.
std::string sample_key_input(const geometry::Frame& frame, std::uint64_t width, std::uint64_t height);
std::string lin_key_input(std::uint64_t sample_key, const std::array<double, 4>& white_balance,
                          const develop::settings::DevelopSettings& settings, const std::vector<redeye::EyeCorrection>& eyes,
                          bool local_tone, std::uint64_t long_side);
std::string nr_key_input(std::uint64_t lin_key, const develop::settings::Detail& detail, float detail_scale);
// SipHash-1-3 with keys 0 and 0.
std::uint64_t stage_key(const std::string& input);

// The white-balance part of the linear key: the temperature and tint in
// force, then the source's as-shot pair.
std::array<double, 4> key_white_balance(const SourceInfo& info, const develop::settings::DevelopSettings& settings);

}  // namespace osprane::pipeline
