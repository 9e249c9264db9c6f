// The process-wide 8-bit sRGB tables: decoding a code value to a linear
// value, and encoding a linear value to a code value without a power
// function. Each table is built once, on first use, and never changes.
//
// Per-pixel loops should fetch the table once before the loop.
#pragma once

#include <array>
#include <cstddef>
#include <cmath>
#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace osprane::color {

inline constexpr std::size_t DEC_LUT_SIZE = 256;
inline constexpr std::size_t ENC_LUT_SIZE = 16384;

using DecLut = std::array<float, DEC_LUT_SIZE>;
// Entry i is the code value of the linear value (i / 16383)^2: the table is
// indexed by the square root of the linear value, denser near black.
using EncLut = std::array<std::uint8_t, ENC_LUT_SIZE>;

// Entry b is the linear value of sRGB code value b; entry 255 is exactly 1.
const DecLut& dec_lut();
const EncLut& enc_lut();

// The index of the encoding table a linear value reads, in single precision:
// min(trunc(sqrt(clamp(v, 0, 1)) * 16383 + 0.5), 16383). Values at or below
// 0, and NaN, read entry 0; values at or above 1 read the last entry.
inline std::size_t enc_index(float linear) {
  // Written so that a NaN fails the first comparison and lands on 0; both
  // clamps compile to single min/max instructions.
  float t = linear > 0.0f ? linear : 0.0f;
  t = t < 1.0f ? t : 1.0f;
#if defined(__SSE__)
  // The library square root carries an errno path for negative input that
  // t can never take; the instruction alone gives the same rounded result.
  const float root = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(t)));
#else
  const float root = std::sqrt(t);
#endif
  const int i = static_cast<int>(root * 16383.0f + 0.5f);
  return static_cast<std::size_t>(i < static_cast<int>(ENC_LUT_SIZE) - 1 ? i : static_cast<int>(ENC_LUT_SIZE) - 1);
}

// One linear value encoded through the given table (pass enc_lut()).
inline std::uint8_t encode_srgb8(const EncLut& table, float linear) { return table[enc_index(linear)]; }

// Convenience forms for single values; loops should hold the table instead.
inline float decode_srgb8(std::uint8_t code) { return dec_lut()[code]; }
inline std::uint8_t encode_srgb8(float linear) { return encode_srgb8(enc_lut(), linear); }

// The sRGB curve computed in single precision, without the tables, for the
// few values that need its exact shape.
inline float srgb_encode(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f; }
inline float srgb_decode(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

}  // namespace osprane::color
