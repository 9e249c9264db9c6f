#include "codecs/other.h"

#include <utility>

#include "codecs/convert.h"
#include "codecs/internal/bmp.h"
#include "codecs/internal/gif.h"

namespace osprane::codecs::other {

namespace {

Error not_handled(Format format) { return Error::unsupported(format, "not handled by this decoder"); }

}  // namespace

std::expected<Decoded, Error> decode(io::Bytes bytes, Format format, const DecodeOptions& options) {
  if (format == Format::Gif) {
    auto frame = gif::first_frame(bytes, options.max_pixels);
    if (!frame) return std::unexpected(frame.error());
    convert::Raw raw;
    raw.buf = std::move(frame->rgba);
    raw.width = frame->width;
    raw.height = frame->height;
    raw.has_alpha = true;
    raw.layout = SampleLayout::Rgb;
    raw.bits = 8;
    convert::Meta meta;
    meta.icc = std::move(frame->icc);
    return convert::finish(Format::Gif, std::move(raw), std::move(meta), frame->width, frame->height, options);
  }
  if (format == Format::Bmp) {
    auto px = bmp::read_pixels(bytes, options.max_pixels);
    if (!px) return std::unexpected(px.error());
    convert::Raw raw;
    raw.buf = std::move(px->samples);
    raw.width = px->width;
    raw.height = px->height;
    raw.has_alpha = px->channels == 4;
    raw.layout = px->channels == 1 ? SampleLayout::Gray : SampleLayout::Rgb;
    raw.bits = 8;
    return convert::finish(Format::Bmp, std::move(raw), convert::Meta{}, px->width, px->height, options);
  }
  return std::unexpected(not_handled(format));
}

std::expected<HeaderFacts, Error> bmp_header(io::Bytes bytes) {
  auto size = bmp::read_size(bytes, HEADER_MAX_PIXELS);
  if (!size) return std::unexpected(size.error());
  return HeaderFacts{size->width, size->height, 1};
}

}  // namespace osprane::codecs::other
