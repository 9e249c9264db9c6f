// A camera profile's hue/saturation/value table: hue shifts, saturation
// scales and value scales sampled over hue, saturation and value, as DNG
// ProfileHueSatMap and ProfileLookTable tags carry them, applied to colours
// in linear ProPhoto RGB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace osprane::raw::profile {

// Tag limits: each division at most 4096 and all entries at most 2^20.
inline constexpr std::uint64_t kMaxDivisions = 4096;
inline constexpr std::uint64_t kMaxEntries = std::uint64_t{1} << 20;
// Entry components beyond this magnitude (in single precision) are refused:
// no meaningful shift or scale comes near it, and interpolating between
// such values could overflow to infinity.
inline constexpr float kMaxEntryMagnitude = 1e9f;

struct HsvTable {
  // (hue shift in degrees, saturation scale, value scale). The entry of value
  // sample k, hue sample i, saturation sample j is at j + S * (i + H * k); an
  // entry past the end counts as the neutral (0, 1, 1).
  std::vector<std::array<float, 3>> data;
  std::size_t hue_divisions = 0;  // H, samples around the hue circle
  std::size_t sat_divisions = 0;  // S, samples from 0 to 1
  std::size_t val_divisions = 0;  // V; 0 or 1 makes the table two-dimensional
  bool srgb_value = false;        // the value axis is indexed by sRGB-encoded value

  // From the DNG tags: dimensions (H, S, V) with H >= 1, S >= 2, V >= 1,
  // each at most 4096 and H * S * V at most 2^20; exactly 3 * H * S * V
  // numbers, each within kMaxEntryMagnitude once rounded to single
  // precision; encoding 1 indexes value by sRGB (with V >= 2). Scales below
  // 0 become 0. Nothing when any of this fails.
  static std::optional<HsvTable> from_tags(std::span<const std::uint64_t> dimensions, std::span<const double> values,
                                           std::uint64_t encoding);

  // Multilinear interpolation at a hue in degrees (wrapping), saturation and
  // value (each clamped to [0, 1]). The table needs at least one hue and one
  // saturation division.
  std::array<float, 3> lookup(float hue, float saturation, float value) const;

  // The table applied to linear RGB: a colour whose largest component is not
  // positive and finite is returned unchanged; a value above 1 is never
  // brightened and a saturation above 1 never increased.
  std::array<float, 3> apply(const std::array<float, 3>& rgb) const;

  // Table positions stay exact in single precision, so apply_lanes may work
  // on sixteen pixels at once.
  bool fits_lanes() const;

  // apply on sixteen pixels given as separate red, green and blue arrays,
  // in place.
  void apply_lanes(std::array<float, 16>& red, std::array<float, 16>& green, std::array<float, 16>& blue) const;

  // w * first + (1 - w) * second entry by entry (w clamped to [0, 1]), with
  // the first table's divisions and encoding; nothing unless both tables
  // have the same divisions.
  static std::optional<HsvTable> blend(const HsvTable& first, const HsvTable& second, double weight);

  // Every component of the entry is finite and within kMaxEntryMagnitude.
  static bool usable(const std::array<float, 3>& entry);

  friend bool operator==(const HsvTable&, const HsvTable&) = default;
};

}  // namespace osprane::raw::profile
