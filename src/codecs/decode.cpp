#include "codecs/decode.h"

#include "codecs/internal/format_table.h"
#include "codecs/internal/guard.h"
#include "codecs/sniff.h"

namespace osprane::codecs {
namespace {

// The size read_header decodes into for formats without a header reader.
constexpr TargetSize HEADER_PROBE_TARGET{64, 64};

ImageHeader header_of(const HeaderFacts& facts, Format format) {
  return ImageHeader{facts.width, facts.height, facts.orientation, format};
}

}  // namespace

Result<Decoded> decode(io::Bytes bytes, const DecodeOptions& options) {
  const auto format = sniff::sniff(bytes);
  if (!format) return std::unexpected(Error::unrecognised());
  return internal::guarded(*format, "decoder panicked", [&] { return decode_unguarded(bytes, *format, options); });
}

Result<ImageHeader> read_header(io::Bytes bytes) {
  const auto format = sniff::sniff(bytes);
  if (!format) return std::unexpected(Error::unrecognised());
  return internal::guarded(*format, "header reader panicked", [&] { return read_header_unguarded(bytes, *format); });
}

Result<Decoded> decode_jpeg_with_fallback(io::Bytes bytes, const DecodeOptions& options,
                                          std::optional<NamedSpace> assumed) {
  return internal::guarded(Format::Jpeg, "decoder panicked",
                 [&] { return format_table::decode(bytes, Format::Jpeg, options, assumed); });
}

Result<Decoded> decode_unguarded(io::Bytes bytes, Format format, const DecodeOptions& options) {
  switch (format) {
    case Format::Avif:
      return std::unexpected(
          Error::unsupported(format, "no AV1 decoder under a permissive licence is available yet"));
    case Format::RawTiffLike:
    case Format::RawOther:
      return std::unexpected(Error::unsupported(format, "camera raw: decode with osprane-raw"));
    default:
      return format_table::decode(bytes, format, options, std::nullopt);
  }
}

Result<ImageHeader> read_header_unguarded(io::Bytes bytes, Format format) {
  if (auto facts = format_table::header(bytes, format)) {
    if (!*facts) return std::unexpected(std::move(facts->error()));
    return header_of(**facts, format);
  }
  DecodeOptions probe;
  probe.max_pixels = HEADER_MAX_PIXELS;
  probe.target = HEADER_PROBE_TARGET;
  auto decoded = decode_unguarded(bytes, format, probe);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return ImageHeader{decoded->full_width, decoded->full_height, decoded->orientation, format};
}

}  // namespace osprane::codecs
