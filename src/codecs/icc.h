// ICC profiles: what the program reads from an embedded profile, the
// conversion of samples through the ICC engine into linear Rec.2020 for the
// profiles it does not handle itself, and the compact matrix/curve profile
// it writes for an RGB space.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "codecs/space.h"
#include "io/bytes.h"
#include "raster/image.h"

namespace osprane::codecs {

// The profile's data colour space.
enum class IccModel : std::uint8_t { Rgb, Gray, Cmyk, Other };

// An RGB profile usable as three curves and a matrix to XYZ (D50).
struct IccMatrix {
  std::array<Trc, 3> trc;
  color::Mat3 to_xyz;
  friend bool operator==(const IccMatrix&, const IccMatrix&) = default;
};
// A grey profile usable as one curve.
struct IccGray {
  Trc trc;
  friend bool operator==(const IccGray&, const IccGray&) = default;
};
// Anything else: the samples must go through the engine, or the profile is ignored.
struct IccUnsupported {
  friend bool operator==(const IccUnsupported&, const IccUnsupported&) = default;
};
using IccKind = std::variant<IccMatrix, IccGray, IccUnsupported>;

struct IccInfo {
  std::optional<std::string> description;  // trimmed; absent when empty
  IccKind kind;
  IccModel model = IccModel::Other;
  // For a matrix/curve RGB profile whose matrix is one of the named spaces.
  std::optional<NamedSpace> named;
  friend bool operator==(const IccInfo&, const IccInfo&) = default;
};

namespace icc {

// The engine reads profiles of at least 132 bytes and under 10 MiB.
inline constexpr std::size_t MIN_PROFILE_BYTES = 132;
inline constexpr std::size_t MAX_PROFILE_BYTES = 10u << 20;
// Profiles handed to the soft-proof, print and display builders may be
// larger on disk; anything above this is refused before it is read.
inline constexpr std::size_t MAX_OUTPUT_PROFILE_BYTES = 32u << 20;

// The summary of an embedded profile; nothing when the engine refuses it.
std::optional<IccInfo> parse(io::Bytes bytes);

// Interleaved samples (0..1, `channels` of 1, 3 or 4 per pixel) converted
// from the profile to linear Rec.2020, relative colorimetric. Nothing when
// the profile does not read, its colour space does not match the channel
// count, or the engine fails.
std::optional<raster::PixelList<raster::Rgb>> cms_to_linear_rec2020(io::Bytes profile, std::span<const float> samples,
                                                                    std::size_t channels);

// A version 4.4 display-class matrix/curve profile for the space with the
// same curve on all three channels, byte for byte reproducible (no date, no
// profile ID). Empty when the curve cannot be written (a parametric curve
// with 2, 6 or more than 7 parameters).
std::vector<std::uint8_t> write_matrix_trc(const color::RgbSpace& space, const Trc& curve);
// The named space with its own curve.
std::vector<std::uint8_t> write_named(NamedSpace space);

}  // namespace icc
}  // namespace osprane::codecs
