// The print colour transform: a composed page, 16-bit Rec.2020 primaries
// with the Rec.709 curve, becomes the 16-bit RGB, grey or CMYK samples the
// printer profile expects, after the print's brightness and contrast and,
// when asked, black-point compensation.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "codecs/display.h"
#include "codecs/space.h"

namespace osprane::codecs {

struct PrintTarget {
  // One of the named RGB spaces, written as a matrix/curve profile.
  struct Managed {
    NamedSpace space = NamedSpace::Srgb;
  };
  // A printer profile, shared with the caller.
  struct Icc {
    std::shared_ptr<const std::vector<std::uint8_t>> profile;
  };
  std::variant<Managed, Icc> kind;
};

struct PrintTransformSettings {
  float brightness = 0.0f;  // ±100 full strength; larger magnitudes act as ±100
  float contrast = 0.0f;    // the same scale
  std::uint8_t intent = 0;  // 0 perceptual, 1 relative colorimetric
  bool black_point_compensation = false;
};

enum class DeviceLayout : std::uint8_t { Rgb, Gray, Cmyk };

class PrintTransform {
 public:
  // Errors: "the profile is too large", "not a valid ICC profile", "only RGB,
  // CMYK and grey printer profiles can be printed to", "can't convert to
  // this profile", "can't convert from this profile".
  static std::expected<PrintTransform, std::string> create(const PrintTarget& target,
                                                           const PrintTransformSettings& settings);

  // Interleaved page codes (red, green, blue) to interleaved device samples,
  // `channels()` per pixel. Errors: "the page isn't whole RGB pixels", "the
  // page is too large", "the profile's tables can't be applied".
  std::expected<std::vector<std::uint16_t>, std::string> apply(std::span<const std::uint16_t> page) const;

  // For each 16-bit page code, the linear working value after brightness,
  // contrast and the black lift.
  const std::vector<float>& lut() const { return lut_; }
  const std::optional<std::string>& description() const { return description_; }
  std::uint32_t channels() const { return channels_; }
  DeviceLayout layout() const { return layout_; }
  // The black level black-point compensation adds, 0 to 0.5.
  float black() const { return black_; }

 private:
  PrintTransform() = default;

  std::vector<float> lut_;
  std::optional<std::string> description_;
  EngineTransformHandle transform_;
  std::shared_ptr<const std::vector<std::uint8_t>> profile_;
  std::uint32_t channels_ = 3;
  float black_ = 0.0f;
  DeviceLayout layout_ = DeviceLayout::Rgb;
};

namespace print {

// The page-code table for the settings and black level.
std::vector<float> tone_table(const PrintTransformSettings& settings, float black);

}  // namespace print
}  // namespace osprane::codecs
