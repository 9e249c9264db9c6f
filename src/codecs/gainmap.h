// The HDR gain-map JPEG: an ordinary SDR JPEG followed by a second JPEG
// holding a gain map, tied together by a Multi-Picture Format index. The map
// is described three ways so every published reader finds it: the hdrgm XMP
// namespace (version 1.0), Apple's HDR gain-map XMP, and the ISO 21496-1
// metadata block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/encode.h"

namespace osprane::codecs::gainmap {

struct GainMapParams {
  std::size_t scale = 2;    // map pixel size in image pixels: 1, 2 or 4
  float gamma = 1.0f;       // encoding exponent of the map; finite, > 0
  float offset = 0.015625f; // added to both renditions before the ratio; finite, > 0
  bool multichannel = false;  // one gain per colour channel, or one luminance gain
};

// Bytes row after row, channels interleaved R, G, B when there are three.
struct GainMapImage {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 1;  // 1 or 3
};

// All gains in log2 units; per-channel triplets are equal unless multichannel.
struct GainMapMeta {
  float hdr_capacity_min = 0;  // headroom where the map starts to apply
  float hdr_capacity_max = 0;  // headroom where it applies in full
  std::array<float, 3> gain_map_min{};  // the gain map value 0 stands for
  std::array<float, 3> gain_map_max{};  // the gain map value 255 stands for
  std::array<float, 3> gamma{};
  std::array<float, 3> offset_sdr{};
  std::array<float, 3> offset_hdr{};
  bool multichannel = false;
  bool use_base_color_space = true;

  // Every float finite, gammas positive, max ≥ min per channel, and a
  // capacity range that is not empty.
  bool is_valid() const;
  // The complete XMP packet of the gain-map image (hdrgm and Apple).
  std::string to_gain_map_xmp() const;
  // The ISO 21496-1 APP2 payload, identifier included: 89 bytes for one
  // channel, 169 for three.
  std::vector<std::uint8_t> to_iso() const;
};

struct GainMap {
  GainMapImage image;
  GainMapMeta meta;
};

// The map from two linear renditions of the same picture (RGB triples row
// after row); `luma` weighs R, G, B for the luminance mode.
std::expected<GainMap, Error> compute(std::span<const float> sdr, std::span<const float> hdr, std::size_t width,
                                      std::size_t height, const std::array<float, 3>& luma,
                                      const GainMapParams& params);

// The 86-byte MPF APP2 payload for two images, sizes and offsets zero.
std::vector<std::uint8_t> mpf_placeholder();

// `description` inserted before the last "</rdf:RDF>" of `existing`, or
// wrapped in a fresh packet when there is none.
std::string merge_xmp(const std::optional<std::string_view>& existing, std::string_view description);

// The number format of the XMP: six decimals at most, trailing zeros and
// point removed, "0" for anything not finite and for negative zero.
std::string num(float value);

// The whole file: the primary (base, 8-bit RGB or RGBA, `chroma` S444 or
// else 4:2:0) carrying `metadata` and the container XMP, then the map JPEG.
std::expected<std::vector<std::uint8_t>, Error> encode_jpeg(const EncodeImage& base, const GainMapImage& gain,
                                                            const GainMapMeta& meta, std::uint8_t quality,
                                                            std::uint8_t chroma, const EncodeMetadata& metadata);

}  // namespace osprane::codecs::gainmap
