// Tone maps: scene-linear luminance to display luminance as a 4096-entry
// table over -14 to +10 stops around mid grey, with an eight-value chroma
// curve by output level; and camera makers' own global tone curves.
//
// Three families: the scene-referred map for raw sources (an extended
// Reinhard curve bent by contrast, whites and blacks), the display-referred
// map for sources that are already rendered, and the camera map that runs a
// camera tone first. Above SDR white each ramps smoothly into the HDR
// headroom (1 for SDR output, at most 32).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace osprane::pipeline::tone {

inline constexpr float GREY = 0.18f;
inline constexpr std::size_t TONE_N = 4096;
inline constexpr float TONE_MIN_EV = -14.0f;
inline constexpr float TONE_MAX_EV = 10.0f;
inline constexpr float TONE_MIN_GAIN = 0x1p-14f;
inline constexpr std::size_t CHROMA_N = 8;
inline constexpr std::size_t CAMERA_KNOTS = 32;

using Chroma = std::array<float, CHROMA_N>;
// (scene luminance x, display-linear luminance y)
using Knot = std::array<float, 2>;
using Knots = std::array<Knot, CAMERA_KNOTS>;

inline constexpr Chroma NEUTRAL_CHROMA = {1, 1, 1, 1, 1, 1, 1, 1};

// A camera maker's global tone curve. Always valid: finite knots with x
// rising strictly from above 0, y never falling and below 1, and chroma
// factors within 0..4.
class CameraTone {
 public:
  // Nothing when a knot breaks the rules; the chroma curve is neutral.
  static std::optional<CameraTone> from_knots(const Knots& knots);
  // The same knots with another chroma curve; nothing when a value is not
  // finite or outside 0..4.
  std::optional<CameraTone> with_chroma(const Chroma& chroma) const;

  // Display luminance of a scene luminance: a line from the origin to the
  // first knot, straight segments between knots, and beyond the last knot a
  // shoulder that approaches 1 without reaching it. Zero, negative and
  // non-finite inputs give 0.
  float apply(float x) const;

  const Knots& knots() const { return knots_; }
  const Chroma& chroma() const { return chroma_; }

  friend bool operator==(const CameraTone&, const CameraTone&) = default;

 private:
  Knots knots_{};
  Chroma chroma_ = NEUTRAL_CHROMA;
};

// The built-in reference tone (Sony, dynamic-range optimiser off, standard
// style), read once from its embedded document; absent if that fails.
const std::optional<CameraTone>& sony_dro_off_tone();

struct ToneMap {
  // Entry i is the output for scene luminance 0.18 * 2^(i * 24 / 4095 - 14).
  std::vector<float> table;
  Chroma chroma = NEUTRAL_CHROMA;

  // Sliders in their units (-100..100); a headroom that is not finite or
  // below 1 counts as 1.
  static ToneMap hdr(double contrast, double whites, double blacks, float headroom);
  static ToneMap sdr(double contrast, double whites, double blacks);
  static ToneMap display_hdr(double contrast, double whites, double blacks, float headroom);
  static ToneMap camera_hdr(const CameraTone& camera, double contrast, double whites, double blacks,
                            float headroom);
  static ToneMap camera(const CameraTone& camera, double contrast, double whites, double blacks);

  // The tone-mapped value of a scene luminance; linear to black below the
  // table, 0 for zero and negative input.
  float apply(float luminance) const;
  // The chroma factor at a tone-mapped value (clamped to 0..1).
  float chroma_scale(float mapped) const;

  friend bool operator==(const ToneMap&, const ToneMap&) = default;
};

// Both are called once per pixel by the finish stage, so they live here where
// the pixel loop can inline them.
namespace detail {
// min(max(t, 0), 1) with a NaN taken to 0.
inline float unit_clamp(float t) { return t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f; }
}  // namespace detail

inline float ToneMap::apply(float y) const {
  if (!(y > 0.0f)) return 0.0f;
  const float ev = std::log2(y / GREY);
  const float f = detail::unit_clamp((ev - TONE_MIN_EV) / (TONE_MAX_EV - TONE_MIN_EV)) * static_cast<float>(TONE_N - 1);
  const std::size_t j = std::min(static_cast<std::size_t>(f), TONE_N - 2);
  float value = table[j] + (table[j + 1] - table[j]) * (f - static_cast<float>(j));
  // Below the table the curve runs linearly to black.
  if (ev < TONE_MIN_EV) value *= y / (GREY * TONE_MIN_GAIN);
  return value;
}

inline float ToneMap::chroma_scale(float mapped) const {
  const float f = detail::unit_clamp(mapped) * static_cast<float>(CHROMA_N - 1);
  const std::size_t j = std::min(static_cast<std::size_t>(f), CHROMA_N - 2);
  const float a = chroma[j], b = chroma[j + 1];
  return a == b ? a : a + (b - a) * (f - static_cast<float>(j));
}

// The exposure of table entry i in stops from mid grey, and its luminance,
// in single precision as the builders compute them.
float entry_ev(std::size_t i);
float entry_luminance(std::size_t i);

}  // namespace osprane::pipeline::tone
