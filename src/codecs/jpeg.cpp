#include "codecs/jpeg.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "codecs/exif.h"
#include "codecs/internal/jpeg_bands.h"
#include "codecs/internal/libjpeg_glue.h"
#include "codecs/jpeg_markers.h"
#include "codecs/internal/sample_buffer.h"
#include "io/byte_cursor.h"
#include "ljpeg/ljpeg.h"

namespace osprane::codecs::jpeg {

namespace {

constexpr int MAX_SCANS = 100;
constexpr std::uint32_t MAX_SIDE = 65536;
constexpr std::uint8_t SOF0 = 0xC0, SOF1 = 0xC1, SOF2 = 0xC2, SOF3 = 0xC3;

Error bad(std::string text) { return Error::malformed(Format::Jpeg, std::move(text)); }

// Owns a libjpeg session; destroys it on every path out.
struct SessionGuard {
  glue::Session s{};
  ~SessionGuard() { glue::destroy(&s); }
};

struct Target {
  std::uint32_t width;
  std::uint32_t height;
};

std::uint32_t saturating_double(std::uint32_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() / 2 ? std::numeric_limits<std::uint32_t>::max() : v * 2;
}

// The target box when it asks for at most half the frame in some direction.
std::optional<Target> reduced_target(const DecodeOptions& options, std::uint32_t width, std::uint32_t height) {
  if (!options.target) return std::nullopt;
  const std::uint32_t tw = options.target->width;
  const std::uint32_t th = options.target->height;
  if (tw == 0 || th == 0) return std::nullopt;
  if (width >= saturating_double(tw) || height >= saturating_double(th)) return Target{tw, th};
  return std::nullopt;
}

// The smallest DCT scale M / 8 whose output is at least the requested size.
int scale_for(std::uint32_t width, std::uint32_t height, Target target) {
  double r = static_cast<double>(target.width) / width;
  const double rh = static_cast<double>(target.height) / height;
  if (!std::isnan(rh)) r = std::min(r, rh);
  r = std::min(r, 1.0);
  auto clamp_side = [](double v) {
    double c = std::ceil(v);
    c = std::clamp(c, 0.0, 4294967295.0);
    auto u = static_cast<std::uint64_t>(c);
    u = std::min<std::uint64_t>(u, 65535);
    return u == 0 ? std::uint64_t{1} : u;
  };
  const std::uint64_t want_w = clamp_side(r * width);
  const std::uint64_t want_h = clamp_side(r * height);
  for (int m = 1; m < 8; ++m) {
    const std::uint64_t w = (std::uint64_t{width} * m + 7) / 8;
    const std::uint64_t h = (std::uint64_t{height} * m + 7) / 8;
    if (w >= want_w && h >= want_h) return m;
  }
  return 8;
}

std::expected<convert::Raw, Error> run(io::Bytes bytes, glue::Output output, int scale_eighths) {
  SessionGuard g;
  const glue::Request request{output, MAX_SCANS, scale_eighths};
  if (!glue::begin(&g.s, bytes.data(), bytes.size(), &request)) return std::unexpected(bad(g.s.message));
  const std::uint32_t w = glue::output_width(&g.s);
  const std::uint32_t h = glue::output_height(&g.s);
  const int channels = glue::output_components(&g.s);
  if (w == 0 || h == 0 || channels <= 0) return std::unexpected(bad("no info"));
  if (w > MAX_SIDE || h > MAX_SIDE) return std::unexpected(bad("image is larger than 65536 pixels on a side"));
  const std::size_t stride = std::size_t{w} * static_cast<std::size_t>(channels);
  auto samples = sample_buffer::zeroed<std::uint8_t>(stride * h);
  if (!bands::decode(bytes, g.s, request, samples.data(), stride) && !glue::read_all(&g.s, samples.data(), stride))
    return std::unexpected(bad(g.s.message));
  if (output == glue::Output::Cmyk && glue::adobe_marker(&g.s)) {
    // Adobe writers store inverted inks; 0 must mean no ink.
    for (auto& v : samples) v = static_cast<std::uint8_t>(255 - v);
  }
  convert::Raw raw;
  raw.width = w;
  raw.height = h;
  raw.has_alpha = false;
  raw.premultiplied = false;
  raw.layout = output == glue::Output::Gray ? SampleLayout::Gray
               : output == glue::Output::Rgb ? SampleLayout::Rgb
                                             : SampleLayout::Cmyk;
  raw.bits = 8;
  raw.buf = std::move(samples);
  return raw;
}

// Lossless frames through the raw core's decoder: precisions above 8 bits
// are widened to span the full 16-bit range (a 12-bit value 1 becomes 16).
std::expected<convert::Raw, Error> decode_lossless(io::Bytes bytes, const Markers& markers) {
  const std::size_t max_samples = std::size_t{markers.width} * markers.height * markers.components;
  auto frame = ljpeg::decode(bytes, max_samples);
  if (!frame) return std::unexpected(bad(frame.error().message()));
  const std::size_t c = frame->components;
  if (c != 1 && c != 3 && c != 4) return std::unexpected(bad(std::to_string(c) + " colour components"));
  const std::size_t n = frame->width * frame->height * c;
  if (frame->width == 0 || frame->height == 0 || frame->samples.size() < n) return std::unexpected(bad("no info"));
  convert::Raw raw;
  raw.width = frame->width;
  raw.height = frame->height;
  raw.layout = c == 1 ? SampleLayout::Gray : c == 3 ? SampleLayout::Rgb : SampleLayout::Cmyk;
  const std::uint8_t precision = frame->precision;
  if (precision > 8) {
    const unsigned shift = precision > 16 ? 0 : 16u - precision;
    auto out = sample_buffer::zeroed<std::uint16_t>(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(frame->samples[i] << shift);
    raw.buf = std::move(out);
    raw.bits = 16;
  } else {
    const unsigned shift = 8u - precision;
    auto out = sample_buffer::zeroed<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(frame->samples[i] << shift);
    raw.buf = std::move(out);
    raw.bits = 8;
  }
  return raw;
}

}  // namespace

std::expected<convert::Raw, Error> decode_primary(io::Bytes bytes, std::uint8_t components) {
  return run(bytes, components == 1 ? glue::Output::Gray : glue::Output::Rgb, 8);
}

std::expected<convert::Raw, Error> decode_secondary(io::Bytes bytes, const Markers& markers,
                                                    std::optional<std::pair<std::uint32_t, std::uint32_t>> target) {
  if (markers.frame_marker == SOF3) return decode_lossless(bytes, markers);
  if (markers.precision > 8) return std::unexpected(Error::unsupported(Format::Jpeg, "DCT JPEG above 8 bits"));
  const glue::Output output = markers.components == 1   ? glue::Output::Gray
                              : markers.components == 4 ? glue::Output::Cmyk
                                                        : glue::Output::Rgb;
  int scale = 8;
  if (target) scale = scale_for(markers.width, markers.height, Target{target->first, target->second});
  return run(bytes, output, scale);
}

std::expected<Decoded, Error> decode_with_fallback(io::Bytes bytes, const DecodeOptions& options,
                                                   std::optional<NamedSpace> assumed) {
  std::optional<Markers> markers = parse_markers(bytes);
  if (!markers) return std::unexpected(bad("missing SOI"));
  if (markers->components == 0) return std::unexpected(bad("no frame header"));
  if (markers->width == 0 || markers->height == 0) return std::unexpected(bad("zero dimension"));
  if (std::uint64_t{markers->width} * markers->height > options.max_pixels)
    return std::unexpected(Error::too_large(markers->width, markers->height));

  const auto target = reduced_target(options, markers->width, markers->height);
  const bool partial_first_scan = (markers->frame_marker == SOF0 || markers->frame_marker == SOF1) &&
                                  markers->scan_components < markers->components;
  const bool secondary = markers->frame_marker == SOF3 || partial_first_scan || markers->components == 4 ||
                         target.has_value() || markers->precision > 8;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> box;
  if (target) box = std::pair{target->width, target->height};
  auto raw = secondary ? decode_secondary(bytes, *markers, box) : decode_primary(bytes, markers->components);
  if (!raw) return std::unexpected(raw.error());

  convert::Meta meta;
  if (assumed && !markers->icc && !markers->exif) meta.declared = SourceSpace::of(*assumed, SpaceOrigin::Declared);
  meta.icc = std::move(markers->icc);
  meta.exif = std::move(markers->exif);
  if (markers->xmp) meta.xmp = std::vector<std::uint8_t>(markers->xmp->begin(), markers->xmp->end());
  return convert::finish(Format::Jpeg, std::move(*raw), std::move(meta), markers->width, markers->height, options);
}

namespace {

// True when an end-of-image marker is reachable by walking the segments
// and the entropy-coded data from the start.
bool reaches_eoi(io::Bytes bytes) {
  io::ByteCursor cur(bytes, io::ByteOrder::Big);
  std::uint64_t pos = 2;
  const std::uint64_t n = bytes.size();
  while (pos < n) {
    const auto rest = bytes.subspan(pos);
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0xFF, rest.size()));
    if (!ff) return false;
    const std::uint64_t i = pos + static_cast<std::uint64_t>(ff - rest.data());
    auto m = cur.at<std::uint8_t>(i + 1);
    if (!m) return false;
    if (*m == 0x00 || *m == 0x01) {
      pos = i + 2;
    } else if (*m == 0xFF) {
      pos = i + 1;
    } else if (*m == 0xD9) {
      return true;
    } else if (*m >= 0xD0 && *m <= 0xD8) {
      pos = i + 2;
    } else {
      auto len = cur.at<std::uint16_t>(i + 2);
      if (!len || *len < 2) return false;
      pos = i + 2 + *len;
    }
  }
  return false;
}

}  // namespace

std::expected<HeaderFacts, Error> header(io::Bytes bytes) {
  std::optional<Markers> markers = parse_markers(bytes);
  if (!markers) return std::unexpected(bad("missing SOI"));
  if (markers->components == 0) return std::unexpected(bad("no frame header"));
  if (markers->width == 0 || markers->height == 0) return std::unexpected(bad("zero dimension"));
  if (std::uint64_t{markers->width} * markers->height > HEADER_MAX_PIXELS)
    return std::unexpected(Error::too_large(markers->width, markers->height));
  const std::uint8_t f = markers->frame_marker;
  if (f != SOF0 && f != SOF1 && f != SOF2 && f != SOF3)
    return std::unexpected(Error::unsupported(Format::Jpeg, "arithmetic-coded or hierarchical JPEG"));
  const std::uint8_t c = markers->components;
  if (c != 1 && c != 3 && c != 4) return std::unexpected(bad(std::to_string(c) + " colour components"));
  if (markers->scan_components == 0 || bytes.size() < 2 || !reaches_eoi(bytes))
    return std::unexpected(bad("truncated: the image data doesn't end with an end-of-image marker"));
  std::uint16_t orientation = 1;
  if (markers->exif)
    if (auto o = exif::summarize(*markers->exif).orientation) orientation = *o;
  return HeaderFacts{markers->width, markers->height, orientation};
}

}  // namespace osprane::codecs::jpeg
