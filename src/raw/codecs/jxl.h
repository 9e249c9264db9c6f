// JPEG XL strips and tiles of raw files (TIFF compression 52546): opened
// with the JPEG XL decoder under a memory limit, checked against what the
// image directory says, and rendered into the chunk's samples.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "raw/error.h"
#include "raw/raw_data.h"

namespace osprane::raw::jxl {

// What the image directory says of one chunk.
struct TileSpec {
  std::uint32_t width = 0;   // declared chunk width
  std::uint32_t height = 0;  // declared chunk height
  // The part of the chunk inside the image (0 when it starts outside).
  std::uint32_t clipped_width = 0;
  std::uint32_t clipped_height = 0;
  unsigned channels = 1;  // samples per pixel of one chunk
  unsigned bits = 16;     // the directory's first bits-per-sample value
  bool floating = false;  // sample format 3
};

// How decoded colour becomes the tile's samples.
enum class OutputColour : std::uint8_t {
  LinearSrgb,  // the tile's primaries are sRGB: linear sRGB is copied
  Matrix,      // linear sRGB times a matrix into the tile's own primaries
  AsCoded,     // samples as the decoder renders them, no colour request
};
struct OutputChoice {
  OutputColour colour = OutputColour::AsCoded;
  std::array<std::array<float, 3>, 3> matrix{};  // row-major, Matrix only
  friend bool operator==(const OutputChoice&, const OutputChoice&) = default;
};

// A tile's declared colour encoding as the decoder reports it.
struct ColourEncoding {
  enum class Space : std::uint8_t { Rgb, Grey, Xyb, Unknown };
  enum class Primaries : std::uint8_t { Srgb, Custom, Bt2100, P3, Other };
  bool icc = false;  // described by an ICC profile, the fields below unset
  Space space = Space::Rgb;
  bool white_d65 = true;
  Primaries primaries = Primaries::Srgb;
  // Custom primaries as stored: red x, y, green x, y, blue x, y in millionths.
  std::array<std::int32_t, 6> custom{};
  bool linear = false;  // linear transfer function
};

// The output for a tile: lossless tiles are copied as coded; lossy (XYB)
// tiles only with linear RGB, D65 and at most 255 nits, rendered as linear
// sRGB and taken back to their primaries.
RawResult<OutputChoice> output_for(bool xyb, const ColourEncoding& encoding, unsigned colour_planes,
                                                 float intensity_target);

// Reads the tile's headers and checks them against `spec`.
RawResult<void> check(std::span<const std::uint8_t> bytes, const TileSpec& spec);

// The tile's samples: clipped_width × clipped_height × channels values,
// rows of clipped_width pixels with interleaved channels; 16-bit integers
// scaled to the coded bit depth, or floats.
RawResult<ChunkPx> decode(std::span<const std::uint8_t> bytes, const TileSpec& spec);

}  // namespace osprane::raw::jxl
