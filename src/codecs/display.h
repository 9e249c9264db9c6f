// The monitor's colours: built once from the monitor's ICC profile, it says
// how working-space renders reach the screen (a matrix into the monitor's
// primaries, then a per-pixel correction of the sRGB-encoded result) and
// converts 8-bit images between sRGB and the monitor.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "codecs/space.h"
#include "io/bytes.h"
#include "raster/image.h"

namespace osprane::codecs {

namespace internal {
struct EngineTransform;
}

// An 8-bit RGBA to RGBA transform of the ICC engine, shareable between threads.
using EngineTransformHandle = std::shared_ptr<const internal::EngineTransform>;

struct Correction {
  // The monitor's curves are the sRGB curve: nothing to do.
  struct Identity {};
  // A matrix/curve monitor with other curves: a table per channel.
  struct Curves {
    std::array<std::array<std::uint8_t, 256>, 3> tables;
  };
  // A table-based monitor: the engine computes device values.
  struct Lut {
    EngineTransformHandle transform;
  };
  std::variant<Identity, Curves, Lut> kind;
};

class DisplayProfile {
 public:
  // Every failure is a short text: "the profile is too large ({} MB)",
  // "not a valid ICC profile", "not an RGB profile (a display profile
  // describes an RGB device)", "unsupported profile connection space",
  // "the profile's primaries are degenerate", "the profile's tables can't be
  // applied", "can't convert sRGB to this profile", "can't convert this
  // profile to sRGB".
  static std::expected<DisplayProfile, std::string> from_icc(io::Bytes bytes);

  // The monitor's profile as the window system publishes it (the root
  // window's _ICC_PROFILE property under X11), or sRGB when there is no
  // display, no profile, or a profile that cannot be used.
  static DisplayProfile system();

  // Renders in monitor primaries, sRGB-encoded, to device values.
  std::expected<void, std::string> correct(raster::Image<raster::Rgba8>& image) const;
  // A render in monitor primaries converted to sRGB.
  std::expected<raster::Image<raster::Rgba8>, std::string> to_srgb(const raster::Image<raster::Rgba8>& image) const;
  // sRGB pixels converted to device values, in place.
  std::expected<void, std::string> from_srgb(std::span<raster::Rgba8> pixels) const;

  const Correction& correction() const { return correction_; }
  const std::string& description() const { return description_; }
  // Fingerprint of the profile bytes; never zero.
  std::uint64_t hash() const { return hash_; }
  // Monitor linear RGB to linear Rec.2020, white (1, 1, 1) kept.
  const color::Mat3& rgb_to_rec2020() const { return rgb_to_rec2020_; }
  // The device values come from the engine's tables.
  bool uses_tables() const { return uses_tables_; }

 private:
  DisplayProfile() = default;

  Correction correction_;
  std::string description_;
  EngineTransformHandle from_srgb_transform_;
  EngineTransformHandle to_srgb_transform_;
  std::uint64_t hash_ = 1;
  color::Mat3 rgb_to_rec2020_ = color::Mat3::identity();
  bool uses_tables_ = false;
};

namespace display {

// The steps of DisplayProfile::from_icc.

// m with each column scaled so that (1, 1, 1) maps to (1, 1, 1); nothing when
// m is singular or a scale is not finite and positive.
std::optional<color::Mat3> white_balanced(const color::Mat3& m);
// Linear Rec.2020 to XYZ relative to D50.
color::Mat3 rec2020_to_xyz_d50();
// Per channel, the device code whose curve value equals the sRGB value of
// each code 0..255, by bisection.
std::array<std::array<std::uint8_t, 256>, 3> curve_tables(const std::array<Trc, 3>& curves);
// True when the curve follows the sRGB curve within 0.0002 at 33 points.
bool matches_srgb(const Trc& curve);
// SipHash-1-3 (zero key) of the length and the bytes, lowest bit set.
std::uint64_t hash(io::Bytes bytes);
// Runs an 8-bit transform over the pixels in place, in chunks on the pool.
std::expected<void, std::string> apply(const internal::EngineTransform& transform, std::span<raster::Rgba8> pixels);

// The monitor profile the window system publishes; nothing without a
// display or a profile.
std::optional<std::vector<std::uint8_t>> monitor_profile_bytes();

}  // namespace display
}  // namespace osprane::codecs
