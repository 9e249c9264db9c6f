// The input record every image encoder takes: borrowed interleaved samples
// with their size and channel count, and the metadata an encoder may embed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "codecs/error.h"
#include "raster/image.h"

namespace osprane::codecs {

// Interleaved samples, row after row, no row padding; the length counts
// samples, not bytes. Each encoder states which forms it accepts.
struct EncodeSamples {
  using U8 = std::span<const std::uint8_t>;
  using U16 = std::span<const std::uint16_t>;
  using F32 = std::span<const float>;
  std::variant<U8, U16, F32> samples;

  std::size_t size() const {
    return std::visit([](const auto& s) { return s.size(); }, samples);
  }
  bool is_u8() const { return std::holds_alternative<U8>(samples); }
  bool is_u16() const { return std::holds_alternative<U16>(samples); }
  bool is_f32() const { return std::holds_alternative<F32>(samples); }
  // The samples of one form; a contract failure for another.
  U8 u8() const;
  U16 u16() const;
  F32 f32() const;
};

// Borrows the caller's pixels and copies nothing. Channels: 1 grey, 2 grey
// and alpha, 3 RGB, 4 RGBA.
struct EncodeImage {
  EncodeSamples samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;

  // 8-bit samples over the image's RGBA bytes, 4 channels. The image must
  // outlive the record, and fit 32-bit sizes (a contract failure otherwise).
  static EncodeImage rgba8(const raster::Image<raster::Rgba8>& image);

  // The first check of every encoder: a channel count of 1 to 4, both sizes
  // nonzero, and at least width × channels × height samples.
  std::expected<void, Error> validate() const;

  // width × channels × height: the samples an encoder reads.
  std::uint64_t sample_count() const {
    return std::uint64_t{width} * channels * height;
  }
};

// Borrowed metadata; each encoder says which items it writes.
struct EncodeMetadata {
  std::optional<std::span<const std::uint8_t>> icc = std::nullopt;   // an ICC profile
  std::optional<std::span<const std::uint8_t>> exif = std::nullopt;  // TIFF structure, no "Exif" identifier
  std::optional<std::span<const std::uint8_t>> xmp = std::nullopt;   // a complete XMP packet
  std::optional<std::uint16_t> dpi = std::nullopt;                  // counts only when nonzero

  // The resolution when present and nonzero.
  std::optional<std::uint16_t> density() const {
    if (dpi && *dpi != 0) return dpi;
    return std::nullopt;
  }
};

}  // namespace osprane::codecs
