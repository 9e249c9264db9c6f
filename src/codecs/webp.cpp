#include "codecs/webp.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "codecs/convert.h"
#include "codecs/exif.h"
#include "codecs/internal/side_data.h"
#include "codecs/internal/sample_buffer.h"
#include "io/byte_cursor.h"

namespace osprane::codecs::webp {

namespace {

// The first bytes of the file after "RIFF", the size and "WEBP".
constexpr std::uint64_t FIRST_CHUNK = 12;

std::string status_text(VP8StatusCode code) {
  switch (code) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
  }
  return "decoder error " + std::to_string(static_cast<int>(code));
}

struct Demux {
  WebPDemuxer* d = nullptr;
  explicit Demux(io::Bytes bytes) {
    const WebPData data{bytes.data(), bytes.size()};
    d = WebPDemux(&data);
  }
  ~Demux() { WebPDemuxDelete(d); }
  Demux(const Demux&) = delete;
  Demux& operator=(const Demux&) = delete;

  // The first chunk of that type, when the demuxer can read it.
  std::optional<io::Bytes> chunk(const char* fourcc) const {
    if (!d) return std::nullopt;
    WebPChunkIterator it;
    if (!WebPDemuxGetChunk(d, fourcc, 1, &it)) return std::nullopt;
    const io::Bytes out(it.chunk.bytes, it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
    return out;
  }
};

// Whether the first frame of an animation decodes, into a buffer of its own
// size that only the decoded rows touch. The animation decoder claims and
// clears its whole canvas before it reads a frame, so a few bytes declaring
// a huge canvas with a cut first frame are refused here instead.
bool first_frame_decodes(const Demux& demux) {
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux.d, 1, &frame)) return false;
  bool decodes = false;
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) &&
      WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &config.input) == VP8_STATUS_OK &&
      config.input.width > 0 && config.input.height > 0) {
    // The demuxer has kept the frame within a canvas of at most 2^32 pixels.
    const std::size_t stride = 4 * static_cast<std::size_t>(config.input.width);
    const std::size_t bytes = stride * static_cast<std::size_t>(config.input.height);
    convert::Samples<std::uint8_t> pixels = sample_buffer::zeroed<std::uint8_t>(bytes);
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = bytes;
    decodes = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
  }
  WebPDemuxReleaseIterator(&frame);
  return decodes;
}

// The first frame of an animation, composited onto its canvas.
std::expected<void, Error> first_animation_frame(io::Bytes bytes, bool alpha, std::uint32_t width,
                                                 std::uint32_t height, std::uint64_t size,
                                                 convert::Samples<std::uint8_t>& out) {
  {
    const Demux demux(bytes);
    if (!demux.d) return std::unexpected(err("cannot read the animation"));
    if (!first_frame_decodes(demux)) return std::unexpected(err("cannot decode the first frame"));
  }
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return std::unexpected(err("cannot set up the animation decoder"));
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
  if (!dec) return std::unexpected(err("cannot read the animation"));
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  WebPAnimInfo info;
  const bool ok = WebPAnimDecoderGetInfo(dec, &info) && info.canvas_width == width &&
                  info.canvas_height == height && WebPAnimDecoderGetNext(dec, &frame, &timestamp) && frame;
  if (ok) {
    out = sample_buffer::zeroed<std::uint8_t>(static_cast<std::size_t>(size));
    const std::size_t pixels = std::size_t{width} * height;
    const std::size_t channels = alpha ? 4 : 3;
    for (std::size_t i = 0; i < pixels; ++i)
      for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = frame[i * 4 + c];
  }
  WebPAnimDecoderDelete(dec);
  if (!ok) return std::unexpected(err("cannot decode the first frame"));
  return {};
}

std::optional<Bytes> exif_of(const Demux& demux) {
  auto chunk = demux.chunk("EXIF");
  if (!chunk) return std::nullopt;
  return side_data::exif_block(*chunk);
}

}  // namespace

Error err(std::string_view text) { return Error::malformed(Format::WebP, std::string(text)); }

std::expected<convert::Raw, Error> decode_samples(io::Bytes bytes, const DecodeOptions& options) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return std::unexpected(err(status_text(status)));
  const std::uint32_t width = static_cast<std::uint32_t>(std::max(features.width, 0));
  const std::uint32_t height = static_cast<std::uint32_t>(std::max(features.height, 0));
  if (auto ok = convert::check_size(Format::WebP, width, height, options.max_pixels); !ok)
    return std::unexpected(ok.error());
  const bool alpha = features.has_alpha != 0;
  const std::uint64_t channels = alpha ? 4 : 3;
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(std::uint64_t{width} * height, channels, &size) ||
      size > std::numeric_limits<std::size_t>::max() || size > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) * 4)
    return std::unexpected(err("buffer size overflow"));
  convert::Samples<std::uint8_t> samples;

  if (features.has_animation) {
    if (auto ok = first_animation_frame(bytes, alpha, width, height, size, samples); !ok)
      return std::unexpected(ok.error());
  } else {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::unexpected(err("cannot set up the decoder"));
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.stride = static_cast<int>(std::uint64_t{width} * channels);
    // A few bytes can declare an image of hundreds of megabytes: let the
    // decoder read the frame headers against an empty output first. It
    // checks the output only once they hold, and refuses the empty one.
    const VP8StatusCode headers = WebPDecode(bytes.data(), bytes.size(), &config);
    if (headers != VP8_STATUS_INVALID_PARAM) {
      WebPFreeDecBuffer(&config.output);
      return std::unexpected(err(status_text(headers == VP8_STATUS_OK ? VP8_STATUS_BITSTREAM_ERROR : headers)));
    }
    samples = sample_buffer::zeroed<std::uint8_t>(static_cast<std::size_t>(size));
    config.output.u.RGBA.rgba = samples.data();
    config.output.u.RGBA.size = samples.size();
    const VP8StatusCode st = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (st != VP8_STATUS_OK) return std::unexpected(err(status_text(st)));
  }

  convert::Raw raw;
  raw.buf = std::move(samples);
  raw.width = width;
  raw.height = height;
  raw.has_alpha = alpha;
  raw.layout = SampleLayout::Rgb;
  raw.bits = 8;
  return raw;
}

std::expected<Decoded, Error> decode(io::Bytes bytes, const DecodeOptions& options) {
  auto raw = decode_samples(bytes, options);
  if (!raw) return std::unexpected(raw.error());
  const auto width = static_cast<std::uint32_t>(raw->width);
  const auto height = static_cast<std::uint32_t>(raw->height);
  convert::Meta meta;
  const Demux demux(bytes);
  if (auto icc = demux.chunk("ICCP")) meta.icc = Bytes(icc->begin(), icc->end());
  meta.exif = exif_of(demux);
  if (auto xmp = demux.chunk("XMP ")) meta.xmp = side_data::xmp_text(*xmp);
  return convert::finish(Format::WebP, std::move(*raw), std::move(meta), width, height, options);
}

std::expected<HeaderFacts, Error> header(io::Bytes bytes) {
  io::ByteCursor cur(bytes, io::ByteOrder::Little);
  std::uint64_t pos = FIRST_CHUNK;
  for (;;) {
    if (!cur.fits(pos, 8)) return std::unexpected(err("no image data"));
    const std::string_view type = io::as_chars(bytes.subspan(pos, 4));
    const std::uint64_t size = *cur.at<std::uint32_t>(pos + 4);
    const std::uint64_t end = pos + 8 + size;
    if (type == "VP8 " || type == "VP8L" || type == "ANMF") {
      if (end > bytes.size()) return std::unexpected(err("truncated image data"));
      break;
    }
    pos = end + (size & 1);
  }
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return std::unexpected(err(status_text(status)));
  const std::uint32_t width = static_cast<std::uint32_t>(std::max(features.width, 0));
  const std::uint32_t height = static_cast<std::uint32_t>(std::max(features.height, 0));
  if (auto ok = convert::check_size(Format::WebP, width, height, HEADER_MAX_PIXELS); !ok)
    return std::unexpected(ok.error());
  std::uint16_t orientation = 1;
  const Demux demux(bytes);
  if (auto exif = exif_of(demux))
    if (auto o = exif::summarize(*exif).orientation) orientation = *o;
  return HeaderFacts{width, height, orientation};
}

}  // namespace osprane::codecs::webp
