// The per-format decoders and header readers the entry points route to.
// Each is defined in its format's module; internal/format_table routes a
// sniffed format to them.
#pragma once

#include <cstdint>
#include <optional>

#include "codecs/decoded.h"
#include "codecs/error.h"
#include "io/bytes.h"

namespace osprane::codecs {

// What a header reader gives: the full size stored in the file and the
// orientation (1 when the file states none).
struct HeaderFacts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t orientation = 1;
  friend bool operator==(const HeaderFacts&, const HeaderFacts&) = default;
};

namespace jpeg {
// `assumed` is used when the file has neither an ICC profile nor EXIF.
Result<Decoded> decode_with_fallback(io::Bytes bytes, const DecodeOptions& options,
                                     std::optional<NamedSpace> assumed);
Result<HeaderFacts> header(io::Bytes bytes);
}  // namespace jpeg

namespace png_codec {
Result<Decoded> decode(io::Bytes bytes, const DecodeOptions& options);
Result<HeaderFacts> header(io::Bytes bytes);
}  // namespace png_codec

namespace webp {
Result<Decoded> decode(io::Bytes bytes, const DecodeOptions& options);
Result<HeaderFacts> header(io::Bytes bytes);
}  // namespace webp

namespace jxl {
Result<Decoded> decode(io::Bytes bytes, const DecodeOptions& options);
// The basic information only: no pixels are decoded or allocated.
Result<HeaderFacts> header(io::Bytes bytes);
}  // namespace jxl

// GIF and BMP.
namespace other {
Result<Decoded> decode(io::Bytes bytes, Format format, const DecodeOptions& options);
// The BMP file and information headers only: no pixels are decoded.
Result<HeaderFacts> bmp_header(io::Bytes bytes);
}  // namespace other

namespace tiff_codec {
Result<Decoded> decode(io::Bytes bytes, const DecodeOptions& options);
Result<HeaderFacts> header(io::Bytes bytes);
}  // namespace tiff_codec

namespace psd {
Result<Decoded> decode(io::Bytes bytes, const DecodeOptions& options);
Result<HeaderFacts> header(io::Bytes bytes);
}  // namespace psd

namespace heif {
Result<Decoded> decode(io::Bytes bytes, const DecodeOptions& options);
// The primary image's size after the container's crop and rotation; no
// picture is decoded.
Result<HeaderFacts> header(io::Bytes bytes);
}  // namespace heif

}  // namespace osprane::codecs
