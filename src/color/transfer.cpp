#include "color/transfer.h"

#include <cmath>

namespace osprane::color {
namespace {

DecLut build_dec_lut() {
  DecLut table{};
  for (std::size_t i = 0; i < DEC_LUT_SIZE; ++i) {
    const float c = static_cast<float>(i) / 255.0f;
    table[i] = c > 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
  }
  return table;
}

EncLut build_enc_lut() {
  EncLut table{};
  for (std::size_t i = 0; i < ENC_LUT_SIZE; ++i) {
    const float q = static_cast<float>(i) / 16383.0f;
    const float v = q * q;
    const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
    const float code = std::fmin(std::fmax(255.0f * e + 0.5f, 0.0f), 255.0f);
    table[i] = static_cast<std::uint8_t>(code);
  }
  return table;
}

}  // namespace

// Function-local statics give the one-time guard: concurrent first callers
// wait for the one that builds the table.
const DecLut& dec_lut() {
  static const DecLut table = build_dec_lut();
  return table;
}

const EncLut& enc_lut() {
  static const EncLut table = build_enc_lut();
  return table;
}

}  // namespace osprane::color
