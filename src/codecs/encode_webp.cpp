#include "codecs/encode_webp.h"

#include <array>
#include <string>

#include <webp/encode.h>
#include <webp/mux.h>

namespace osprane::codecs::encode {

namespace {

std::string encoder_message(WebPEncodingError code) {
  static constexpr std::array<const char*, 11> TEXTS = {
      "OK",
      "out of memory",
      "out of memory while flushing bits",
      "a pointer parameter is NULL",
      "configuration is invalid",
      "picture has invalid width/height",
      "partition is bigger than 512k",
      "partition is bigger than 16M",
      "error while flushing bytes",
      "file is bigger than 4G",
      "abort request by user",
  };
  const auto index = static_cast<std::size_t>(code);
  return index < TEXTS.size() ? TEXTS[index] : "WebP encoder error " + std::to_string(index);
}

std::string mux_message(WebPMuxError error) {
  switch (error) {
    case WEBP_MUX_NOT_FOUND: return "WebP mux: not found";
    case WEBP_MUX_INVALID_ARGUMENT: return "WebP mux: invalid argument";
    case WEBP_MUX_BAD_DATA: return "WebP mux: bad data";
    case WEBP_MUX_MEMORY_ERROR: return "WebP mux: out of memory";
    case WEBP_MUX_NOT_ENOUGH_DATA: return "WebP mux: not enough data";
    default: return "WebP mux error";
  }
}

// Frees the libwebp objects on every path.
struct Resources {
  WebPPicture picture{};
  WebPMemoryWriter writer{};
  WebPMux* mux = nullptr;
  WebPData assembled{};
  bool picture_ready = false;
  Resources() { WebPMemoryWriterInit(&writer); }
  ~Resources() {
    if (picture_ready) WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    if (mux) WebPMuxDelete(mux);
    WebPDataClear(&assembled);
  }
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> encode_webp_lossless(const EncodeImage& image,
                                                                     const EncodeMetadata& metadata) {
  if (auto valid = image.validate(); !valid) return std::unexpected(valid.error());
  if (!image.samples.is_u8()) return encode_failure("WebP needs 8-bit samples");
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
    return encode_failure(encoder_message(VP8_ENC_ERROR_BAD_DIMENSION));

  const auto samples = image.samples.u8();
  const std::size_t pixels = std::size_t{image.width} * image.height;
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  // Grey and grey-alpha go in as RGB and RGBA with equal channels.
  std::vector<std::uint8_t> expanded;
  if (image.channels <= 2) {
    const int out_channels = image.channels == 1 ? 3 : 4;
    expanded.resize(pixels * out_channels);
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t g = samples[i * image.channels];
      std::uint8_t* p = expanded.data() + i * out_channels;
      p[0] = p[1] = p[2] = g;
      if (out_channels == 4) p[3] = samples[i * 2 + 1];
    }
  }
  const bool alpha = image.channels == 2 || image.channels == 4;
  const std::uint8_t* data = expanded.empty() ? samples.data() : expanded.data();

  Resources r;
  WebPConfig config;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&r.picture)) return encode_failure("WebP library version mismatch");
  config.lossless = 1;
  r.picture_ready = true;
  r.picture.use_argb = 1;
  r.picture.width = w;
  r.picture.height = h;
  const int stride = w * (alpha ? 4 : 3);
  const int imported = alpha ? WebPPictureImportRGBA(&r.picture, data, stride)
                             : WebPPictureImportRGB(&r.picture, data, stride);
  if (!imported) return encode_failure(encoder_message(r.picture.error_code));
  r.picture.writer = WebPMemoryWrite;
  r.picture.custom_ptr = &r.writer;
  if (!WebPEncode(&config, &r.picture)) return encode_failure(encoder_message(r.picture.error_code));

  const bool any_metadata = metadata.icc || metadata.exif || metadata.xmp;
  if (!any_metadata) return std::vector<std::uint8_t>(r.writer.mem, r.writer.mem + r.writer.size);

  const WebPData bitstream{r.writer.mem, r.writer.size};
  r.mux = WebPMuxCreate(&bitstream, 1);
  if (!r.mux) return encode_failure("WebP mux: bad data");
  const auto add = [&](const char* fourcc, std::span<const std::uint8_t> bytes) {
    const WebPData chunk{bytes.data(), bytes.size()};
    return WebPMuxSetChunk(r.mux, fourcc, &chunk, 1);
  };
  for (const auto& [fourcc, item] : {std::pair{"ICCP", metadata.icc}, std::pair{"EXIF", metadata.exif},
                                     std::pair{"XMP ", metadata.xmp}}) {
    if (!item) continue;
    if (const WebPMuxError e = add(fourcc, *item); e != WEBP_MUX_OK) return encode_failure(mux_message(e));
  }
  if (const WebPMuxError e = WebPMuxAssemble(r.mux, &r.assembled); e != WEBP_MUX_OK) return encode_failure(mux_message(e));
  return std::vector<std::uint8_t>(r.assembled.bytes, r.assembled.bytes + r.assembled.size);
}

}  // namespace osprane::codecs::encode
