// Soft-proof tables: for one output profile, intent and paper setting, the
// colour the device gives back for every working-space colour on a 33³ grid,
// with how far outside the device's gamut it lies. The render pipeline
// samples the table per pixel.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/bytes.h"

namespace osprane::codecs {

// The ICC rendering-intent numbers.
enum class ProofIntent : std::uint8_t { Perceptual = 0, Relative = 1 };

// "perceptual", "relative" or "relativecolorimetric" in any ASCII case.
std::optional<ProofIntent> parse_proof_intent(std::string_view name);

struct ProofTable {
  // size³ entries, red slowest, blue fastest: the proofed colour in linear
  // Rec.2020 (times the paper white) and the gamut error 0..1.
  std::vector<std::array<float, 4>> entries;
  std::optional<std::string> description;
  std::uint32_t size = 0;
};

namespace proof {

inline constexpr std::uint32_t GRID_SIZE = 33;

// Errors: "the profile is too large", "not a valid ICC profile", "only RGB,
// CMYK and grey output profiles can be proofed", "can't convert to this
// profile", "can't convert from this profile", "the profile's tables can't
// be applied".
std::expected<ProofTable, std::string> proof_table(io::Bytes profile, ProofIntent intent, bool simulate_paper);

// The per-channel factor that darkens and tints proofed colours to the
// paper's media white (XYZ, D50); (1, 1, 1) without one or for implausible
// values.
std::array<float, 3> paper_white(const std::optional<std::array<double, 3>>& media_white);

}  // namespace proof
}  // namespace osprane::codecs
