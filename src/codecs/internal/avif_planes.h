// The pixel conversions and the container of the AVIF writers, open to
// their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codecs/encode.h"
#include "codecs/error.h"

namespace osprane::codecs::avif {

// Full-range 10-bit planes, one sample per pixel in each.
struct Planes10 {
  std::vector<std::uint16_t> y, cb, cr;
  std::optional<std::vector<std::uint16_t>> alpha;  // only when some pixel is not opaque
};

// 16-bit samples of 1 to 4 channels to BT.601 YCbCr 4:4:4. The image must
// have passed EncodeImage::validate and hold U16 samples.
Planes10 ycbcr10_bt601(const EncodeImage& image);

// The content light levels of an HDR image, in cd/m², each 1 to 10000.
struct LightLevels {
  std::uint16_t max_cll = 1;
  std::uint16_t max_fall = 1;
};

// Linear Rec.2020 RGB (1.0 = 203 cd/m²) to PQ or HLG BT.2020 YCbCr 4:4:4,
// with the content light levels measured on the way. `pixels` holds at
// least 3 × width × height floats.
Planes10 hdr_ycbcr10(std::uint32_t width, std::uint32_t height, std::span<const float> pixels, bool hlg,
                     LightLevels& levels);

// What the AVIF container says about its one colour item.
struct ContainerInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 10;
  std::uint8_t primaries = 9;
  std::uint8_t transfer = 16;
  std::uint8_t matrix = 9;
  bool full_range = true;
  std::optional<LightLevels> light;                       // a clli property when present
  std::span<const std::uint8_t> av1_config;               // the av1C payload
  std::span<const std::uint8_t> payload;                  // the AV1 still picture
  std::optional<std::span<const std::uint8_t>> exif;      // TIFF structure
};

// An AVIF file of one 4:4:4 colour item without alpha, and an optional
// Exif item describing it.
Result<std::vector<std::uint8_t>> write_container(const ContainerInfo& info);

}  // namespace osprane::codecs::avif
