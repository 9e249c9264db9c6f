#include "codecs/internal/format_table.h"

namespace osprane::codecs::format_table {
namespace {

Error not_built(Format format) { return Error::unsupported(format, "no decoder for this format is built in"); }

}  // namespace

Result<Decoded> decode(io::Bytes, Format format, const DecodeOptions&, std::optional<NamedSpace>) {
  switch (format) {
    case Format::Jpeg:
    case Format::Png:
    case Format::Tiff:
    case Format::WebP:
    case Format::Heif:
    case Format::Jxl:
    case Format::Gif:
    case Format::Bmp:
    case Format::Psd:
    case Format::Avif:
    case Format::RawTiffLike:
    case Format::RawOther:
      break;
  }
  return std::unexpected(not_built(format));
}

std::optional<Result<HeaderFacts>> header(io::Bytes, Format format) {
  switch (format) {
    case Format::Jpeg:
    case Format::Png:
    case Format::Tiff:
    case Format::WebP:
    case Format::Psd:
    case Format::Heif:
      return std::unexpected(not_built(format));
    case Format::Jxl:
    case Format::Gif:
    case Format::Bmp:
    case Format::Avif:
    case Format::RawTiffLike:
    case Format::RawOther:
      break;
  }
  return std::nullopt;
}

}  // namespace osprane::codecs::format_table
