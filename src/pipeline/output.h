// The colour spaces a finished render can be expressed in, their transfer
// curves in both directions, and finished renders kept at more than 8 bits
// with their 8-bit view.
//
// The pipeline computes in linear Rec.2020 (D65); matrices between it and an
// output space come from color::RgbSpace::to_space on codecs::rgb_space(space).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "codecs/space.h"
#include "color/spaces.h"
#include "raster/image.h"

namespace osprane::pipeline::output {

// The codecs' named spaces: what a decoder recognises is what a render can
// be expressed in. Stored and compared by its ordinal; the JSON names are
// those of output_json.h. Their primaries come from codecs::rgb_space.
using OutputSpace = codecs::NamedSpace;

inline constexpr std::array<OutputSpace, 5> ALL_OUTPUT_SPACES = codecs::ALL_NAMED_SPACES;

// One of three curve shapes; `exponent` only matters for Gamma. Passed by
// value and stored as these two fields by the finish parameters.
struct OutputTrc {
  enum class Kind : std::uint8_t { Srgb = 0, Gamma = 1, Rec709 = 2 };
  Kind kind = Kind::Srgb;
  float exponent = 1.0f;

  static constexpr OutputTrc srgb() { return {Kind::Srgb, 1.0f}; }
  static constexpr OutputTrc gamma(float exponent) { return {Kind::Gamma, exponent}; }
  static constexpr OutputTrc rec709() { return {Kind::Rec709, 1.0f}; }

  // Linear to encoded and back, in single precision; the input is clamped
  // to 0..1 first (a NaN stays NaN). One power function call at most.
  float encode(float linear) const;
  float decode(float encoded) const;

  friend constexpr bool operator==(const OutputTrc&, const OutputTrc&) = default;
};

// The space named by a user-facing text: only ASCII letters and digits are
// kept, lower-cased, and matched whole against the known names and aliases
// ("Display P3", "p-3", "Adobe RGB (1998)", "ROMM RGB", "BT.2020" ...).
// Nothing when the name is not recognised.
std::optional<OutputSpace> parse_space(std::string_view name);


// The space's encoding curve, the codecs' named curve in the form the
// finish stage evaluates: sRGB for sRGB and Display P3, gamma 563/256 for
// Adobe RGB, gamma 1.8 for ProPhoto, Rec.709 for Rec.2020.
OutputTrc trc(OutputSpace space);

// Luminance weights of the space's linear RGB: the Rec.709 weights for sRGB,
// the Y row of the space's RGB-to-XYZ matrix (rounded once) for the others.
std::array<float, 3> luma(OutputSpace space);

// The working-space (linear Rec.2020) to output-space matrix, built in
// double precision.
color::Mat3 from_working(OutputSpace space);

// A finished render at more than 8 bits: three values per pixel, row by
// row. 16-bit samples are already encoded with the space's curve (65535 is
// full scale); float samples are linear values in the output space. Only
// whole triples count; the list may be shorter than width * height pixels.
struct DeepImage {
  using U16 = std::vector<std::uint16_t>;
  using F32 = std::vector<float>;
  std::variant<U16, F32> samples;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  OutputSpace space = OutputSpace::Srgb;

  // The 8-bit RGBA view: 16-bit values scaled with rounding, float values
  // clamped, encoded and rounded; alpha 255. Pixels beyond the samples stay
  // (0, 0, 0, 0).
  raster::Image<raster::Rgba8> to_rgba8() const;

  friend bool operator==(const DeepImage&, const DeepImage&) = default;
};

}  // namespace osprane::pipeline::output
