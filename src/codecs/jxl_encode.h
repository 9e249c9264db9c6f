// JPEG XL files through libjxl: lossy or lossless, 8- or 16-bit RGB(A), in
// one of four signalled colour encodings, and HDR from linear float samples
// as Rec.2100 PQ.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "codecs/encode.h"
#include "codecs/error.h"

namespace osprane::codecs {

// How hard the encoder searches.
enum class JxlEffort : std::uint8_t { Fast = 0, Normal = 1 };

// "fast" or "normal", ignoring ASCII case; nothing otherwise.
std::optional<JxlEffort> parse_jxl_effort(std::string_view text);
// The settings text: "fast" or "normal".
std::string_view jxl_effort_name(JxlEffort effort);

struct JxlOptions {
  bool lossless = false;  // also embeds the ICC profile of the metadata
  JxlEffort effort = JxlEffort::Normal;
  bool progressive = false;
  // 0 sRGB, 1 Display P3, 2 Rec.2020, 3 Rec.2100 PQ (float input only here).
  std::uint8_t encoding = 0;
  std::uint8_t quality = 90;  // 1 to 100
};

}  // namespace osprane::codecs

namespace osprane::codecs::jxl_encode {

// The samples handed to the encoder: RGB or RGBA, 8 or 16 bits.
struct Pixels {
  std::vector<std::uint8_t> u8;
  std::vector<std::uint16_t> u16;
  bool sixteen = false;
  bool alpha = false;

  // Grey widened to RGB; alpha kept only when some pixel is not opaque;
  // float samples (linear Rec.2020, 1.0 = 203 cd/m²) encoded with PQ.
  static Pixels from(const EncodeImage& image);
};

// The encoder distance for a quality of 1 to 100 (0 is lossless-grade).
float distance_for_quality(std::uint8_t quality);
// The encoder's effort number for the effort setting.
int effort_number(JxlEffort effort);

// The whole file, or Error::Encode.
Result<std::vector<std::uint8_t>> encode_jxl(const EncodeImage& image, const JxlOptions& options,
                                             const EncodeMetadata& metadata);

}  // namespace osprane::codecs::jxl_encode
