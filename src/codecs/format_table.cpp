#include "codecs/internal/format_table.h"

namespace osprane::codecs::format_table {
namespace {

Error not_built(Format format) { return Error::unsupported(format, "no decoder for this format is built in"); }

}  // namespace

Result<Decoded> decode(io::Bytes bytes, Format format, const DecodeOptions& options,
                       std::optional<NamedSpace> assumed) {
  switch (format) {
    case Format::Jpeg: return jpeg::decode_with_fallback(bytes, options, assumed);
    case Format::Png: return png_codec::decode(bytes, options);
    case Format::Tiff: return tiff_codec::decode(bytes, options);
    case Format::WebP: return webp::decode(bytes, options);
    case Format::Jxl: return jxl::decode(bytes, options);
    case Format::Gif:
    case Format::Bmp: return other::decode(bytes, format, options);
    case Format::Psd: return psd::decode(bytes, options);
    case Format::Heif: return heif::decode(bytes, options);
    case Format::Avif:
    case Format::RawTiffLike:
    case Format::RawOther:
      break;
  }
  return std::unexpected(not_built(format));
}

std::optional<Result<HeaderFacts>> header(io::Bytes bytes, Format format) {
  switch (format) {
    case Format::Jpeg: return jpeg::header(bytes);
    case Format::Png: return png_codec::header(bytes);
    case Format::Tiff: return tiff_codec::header(bytes);
    case Format::WebP: return webp::header(bytes);
    case Format::Psd: return psd::header(bytes);
    // JPEG XL and BMP have header-only readers, so probing a huge file never
    // allocates its pixels.
    case Format::Jxl: return jxl::header(bytes);
    case Format::Bmp: return other::bmp_header(bytes);
    // The container transforms are applied by the reader, so the stated
    // orientation is always 1.
    case Format::Heif: return heif::header(bytes);
    case Format::Gif:
    case Format::Avif:
    case Format::RawTiffLike:
    case Format::RawOther:
      break;
  }
  return std::nullopt;
}

}  // namespace osprane::codecs::format_table
