#include "codecs/encode_jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <jpeglib.h>

#include "io/byte_writer.h"

namespace osprane::codecs::encode {

namespace {

// One APP1 segment holds 65533 payload bytes: "Exif\0\0" leaves 65527.
constexpr std::size_t MAX_EXIF = 65527;
constexpr std::size_t MAX_SEGMENT_PAYLOAD = 65533;
// 65535 less the length field and the 14-byte ICC chunk header.
constexpr std::size_t ICC_CHUNK = 65519;
constexpr std::string_view XMP_ID{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view EXIF_ID{"Exif\0\0", 6};
constexpr std::uint32_t MAX_JPEG_SIDE = 65535;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The platform encoder for 4:2:2. libjpeg reports errors by longjmp; the
// frame of the setjmp and of every libjpeg call below it holds no object
// with a destructor.
struct Compressor {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  unsigned char* buffer;
  unsigned long size;
};

void on_error(j_common_ptr cinfo) {
  auto* c = static_cast<Compressor*>(cinfo->client_data);
  (*cinfo->err->format_message)(cinfo, c->message);
  std::longjmp(c->jump, 1);
}

void on_message(j_common_ptr) {}

struct Request {
  const std::uint8_t* pixels;
  std::uint32_t width, height;
  int components;  // 1, 3 or 4
  int quality;
  int dpi;  // 0: the encoder's default density
  const std::uint8_t* exif;
  std::size_t exif_size;
  const std::uint8_t* xmp;  // identifier and packet
  std::size_t xmp_size;
  const std::uint8_t* icc;
  std::size_t icc_size;
};

bool compress_422(Compressor* c, const Request* r) {
  c->buffer = nullptr;
  c->size = 0;
  c->message[0] = 0;
  c->cinfo.err = jpeg_std_error(&c->err);
  c->err.error_exit = on_error;
  c->err.output_message = on_message;
  c->cinfo.client_data = c;
  if (setjmp(c->jump)) {
    jpeg_destroy_compress(&c->cinfo);
    return false;
  }
  jpeg_create_compress(&c->cinfo);
  jpeg_mem_dest(&c->cinfo, &c->buffer, &c->size);
  c->cinfo.image_width = r->width;
  c->cinfo.image_height = r->height;
  c->cinfo.input_components = r->components;
  c->cinfo.in_color_space = r->components == 1 ? JCS_GRAYSCALE : (r->components == 3 ? JCS_RGB : JCS_EXT_RGBX);
  jpeg_set_defaults(&c->cinfo);
  jpeg_set_quality(&c->cinfo, r->quality, TRUE);
  if (r->components != 1) {
    c->cinfo.comp_info[0].h_samp_factor = 2;
    c->cinfo.comp_info[0].v_samp_factor = 1;
    c->cinfo.comp_info[1].h_samp_factor = c->cinfo.comp_info[1].v_samp_factor = 1;
    c->cinfo.comp_info[2].h_samp_factor = c->cinfo.comp_info[2].v_samp_factor = 1;
  }
  if (r->dpi > 0) {
    c->cinfo.density_unit = 1;
    c->cinfo.X_density = c->cinfo.Y_density = static_cast<UINT16>(r->dpi);
  }
  jpeg_start_compress(&c->cinfo, TRUE);
  if (r->exif) jpeg_write_marker(&c->cinfo, JPEG_APP0 + 1, r->exif, static_cast<unsigned>(r->exif_size));
  if (r->xmp) jpeg_write_marker(&c->cinfo, JPEG_APP0 + 1, r->xmp, static_cast<unsigned>(r->xmp_size));
  if (r->icc) jpeg_write_icc_profile(&c->cinfo, r->icc, static_cast<unsigned>(r->icc_size));
  const std::size_t stride = std::size_t{r->width} * r->components;
  while (c->cinfo.next_scanline < c->cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(r->pixels + std::size_t{c->cinfo.next_scanline} * stride);
    jpeg_write_scanlines(&c->cinfo, &row, 1);
  }
  jpeg_finish_compress(&c->cinfo);
  jpeg_destroy_compress(&c->cinfo);
  return true;
}

std::expected<std::vector<std::uint8_t>, Error> platform_422(std::span<const std::uint8_t> pixels,
                                                             const EncodeImage& image, int components,
                                                             std::uint8_t quality, const EncodeMetadata& metadata) {
  std::vector<std::uint8_t> exif;
  if (metadata.exif) {
    if (metadata.exif->size() > MAX_EXIF) return encode_failure("EXIF larger than one APP1 segment (64 KiB)");
    exif = bytes_of(EXIF_ID);
    exif.insert(exif.end(), metadata.exif->begin(), metadata.exif->end());
  }
  std::vector<std::uint8_t> xmp;
  if (metadata.xmp) {
    auto payload = xmp_segment(*metadata.xmp);
    if (!payload) return std::unexpected(payload.error());
    xmp = std::move(*payload);
  }
  const Request request{
      .pixels = pixels.data(),
      .width = image.width,
      .height = image.height,
      .components = components,
      .quality = std::clamp<int>(quality, 1, 100),
      .dpi = metadata.density().value_or(0),
      .exif = metadata.exif ? exif.data() : nullptr,
      .exif_size = exif.size(),
      .xmp = metadata.xmp ? xmp.data() : nullptr,
      .xmp_size = xmp.size(),
      .icc = metadata.icc && !metadata.icc->empty() ? metadata.icc->data() : nullptr,
      .icc_size = metadata.icc ? metadata.icc->size() : 0,
  };
  auto* c = static_cast<Compressor*>(std::calloc(1, sizeof(Compressor)));
  if (!c) return encode_failure("out of memory");
  const bool ok = compress_422(c, &request);
  std::vector<std::uint8_t> out;
  if (ok) out.assign(c->buffer, c->buffer + c->size);
  std::string message = c->message;
  std::free(c->buffer);
  std::free(c);
  if (!ok) return encode_failure(message);
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> xmp_segment(std::span<const std::uint8_t> packet) {
  if (XMP_ID.size() + packet.size() > MAX_SEGMENT_PAYLOAD)
    return encode_failure("XMP larger than one APP1 segment (extended XMP not supported)");
  std::vector<std::uint8_t> payload = bytes_of(XMP_ID);
  payload.insert(payload.end(), packet.begin(), packet.end());
  return payload;
}

std::expected<std::vector<jpeg_par::Segment>, Error> jpeg_app_segments(const EncodeMetadata& metadata) {
  std::vector<jpeg_par::Segment> segments;
  const std::uint16_t density = metadata.density().value_or(1);
  const std::uint8_t units = metadata.density() ? 1 : 0;
  io::ByteWriter jfif;
  jfif.text(std::string_view("JFIF\0", 5)).raw({1, 2}).u8(units).u16(density).u16(density).raw({0, 0});
  segments.push_back({0xE0, std::move(jfif).take()});
  if (metadata.exif) {
    if (metadata.exif->size() > MAX_EXIF) return encode_failure("EXIF larger than one APP1 segment (64 KiB)");
    auto payload = bytes_of(EXIF_ID);
    payload.insert(payload.end(), metadata.exif->begin(), metadata.exif->end());
    segments.push_back({0xE1, std::move(payload)});
  }
  if (metadata.xmp) {
    auto payload = xmp_segment(*metadata.xmp);
    if (!payload) return std::unexpected(payload.error());
    segments.push_back({0xE1, std::move(*payload)});
  }
  if (metadata.icc && !metadata.icc->empty()) {
    const auto icc = *metadata.icc;
    const std::size_t chunks = (icc.size() + ICC_CHUNK - 1) / ICC_CHUNK;
    if (chunks >= 256) return encode_failure("ICC profile too large for JPEG");
    for (std::size_t i = 0; i < chunks; ++i) {
      auto payload = bytes_of(std::string_view("ICC_PROFILE\0", 12));
      payload.push_back(static_cast<std::uint8_t>(i + 1));
      payload.push_back(static_cast<std::uint8_t>(chunks));
      const auto chunk = icc.subspan(i * ICC_CHUNK, std::min(ICC_CHUNK, icc.size() - i * ICC_CHUNK));
      payload.insert(payload.end(), chunk.begin(), chunk.end());
      segments.push_back({0xE2, std::move(payload)});
    }
  }
  return segments;
}

std::expected<std::vector<std::uint8_t>, Error> encode_jpeg(const EncodeImage& image, std::uint8_t quality,
                                                            std::uint8_t chroma, const EncodeMetadata& metadata) {
  if (auto valid = image.validate(); !valid) return std::unexpected(valid.error());
  if (!image.samples.is_u8()) return encode_failure("JPEG needs 8-bit samples");
  if (image.width > MAX_JPEG_SIDE || image.height > MAX_JPEG_SIDE) return encode_failure("JPEG dimensions are limited to 65535");
  const std::size_t pixel_count = std::size_t{image.width} * image.height;
  const auto samples = image.samples.u8();
  std::vector<std::uint8_t> grey;
  std::span<const std::uint8_t> pixels;
  std::uint8_t channels = image.channels;
  if (channels == 2) {
    grey.resize(pixel_count);
    for (std::size_t i = 0; i < pixel_count; ++i) grey[i] = samples[2 * i];
    pixels = grey;
    channels = 1;
  } else {
    pixels = samples.first(pixel_count * channels);
  }
  if (chroma == static_cast<std::uint8_t>(JpegSubsampling::S422))
    return platform_422(pixels, image, channels, quality, metadata);
  auto segments = jpeg_app_segments(metadata);
  if (!segments) return std::unexpected(segments.error());
  return jpeg_par::encode(pixels, image.width, image.height, channels, quality, chroma != 0, *segments);
}

}  // namespace osprane::codecs::encode
