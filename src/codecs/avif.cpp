// AVIF writing: libavif for standard dynamic range, and for HDR our own
// container around a rav1e still picture (libavif 0.11 can neither write a
// content-light-level box nor wrap an AV1 payload encoded elsewhere).
#include "codecs/avif.h"

#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "base/format.h"
#include "base/numbers.h"
#include "base/parallel.h"
#include "codecs/internal/avif_planes.h"
#include "codecs/internal/be_bytes.h"
#include "codecs/internal/rav1e_handles.h"
#include "codecs/internal/video_boxes.h"
#include "codecs/pq.h"
#include "codecs/video.h"

namespace osprane::codecs {
namespace {

Error av1_error(std::string_view text) { return Error::encode(base::format("AV1: {}", text)); }

// Rounds half away from zero and clamps to 10 bits.
std::uint16_t to_10bit(float v) {
  return static_cast<std::uint16_t>(std::clamp(base::round_half_away(v), 0.0f, 1023.0f));
}

// Reference white of the HDR signal, in cd/m².
constexpr float kReferenceWhite = 203.0f;

struct EncoderFree {
  void operator()(avifEncoder* e) const { avifEncoderDestroy(e); }
};
struct ImageFree {
  void operator()(avifImage* i) const { avifImageDestroy(i); }
};

// libavif counts quantizers 0 to 63 and scales them to the AV1 range 0 to
// 255 itself.
int libavif_quantizer(std::uint8_t quality) {
  return (video::av1_quantizer(quality) * 63 + 127) / 255;
}

std::string libavif_message(avifResult result, const avifEncoder* encoder) {
  if (encoder && encoder->diag.error[0] != '\0') return encoder->diag.error;
  return avifResultToString(result);
}

}  // namespace

namespace avif {

Planes10 ycbcr10_bt601(const EncodeImage& image) {
  const auto samples = image.samples.u16();
  const std::size_t w = image.width, h = image.height, c = image.channels;
  const std::size_t n = w * h;
  Planes10 out;
  out.y.resize(n);
  out.cb.resize(n);
  out.cr.resize(n);
  const bool has_alpha_channel = c == 2 || c == 4;
  bool translucent = false;
  if (has_alpha_channel)
    for (std::size_t i = 0; i < n && !translucent; ++i) translucent = samples[i * c + c - 1] < 65535;
  if (translucent) out.alpha.emplace(n);

  base::parallel_ranges(h, [&](std::size_t begin, std::size_t end) {
    for (std::size_t row = begin; row < end; ++row)
      for (std::size_t i = row * w; i < (row + 1) * w; ++i) {
        const std::uint16_t* p = &samples[i * c];
        constexpr float kTo10 = 0.015609980f;  // 1023 / 65535
        const float r = static_cast<float>(p[0]) * kTo10;
        const float g = c >= 3 ? static_cast<float>(p[1]) * kTo10 : r;
        const float b = c >= 3 ? static_cast<float>(p[2]) * kTo10 : r;
        const float y = (0.299f * r + 0.587f * g) + 0.114f * b;
        out.y[i] = to_10bit(y);
        out.cb[i] = to_10bit((b - y) * 0.564334f + 512.0f);
        out.cr[i] = to_10bit((r - y) * 0.713267f + 512.0f);
        if (out.alpha) (*out.alpha)[i] = static_cast<std::uint16_t>((std::uint32_t{p[c - 1]} * 1023 + 32767) / 65535);
      }
  });
  return out;
}

namespace {

// The HLG signal of a light value scaled so that 1.0 is the HLG peak.
float hlg_curve(float e) {
  const double v = e;
  const double signal = v <= 1.0 / 12.0 ? std::sqrt(3.0 * v) : 0.17883277 * std::log(12.0 * v - 0.28466892) + 0.55991073;
  return static_cast<float>(std::clamp(signal, 0.0, 1.0));
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

Planes10 hdr_ycbcr10(std::uint32_t width, std::uint32_t height, std::span<const float> pixels, bool hlg,
                     LightLevels& levels) {
  const std::size_t w = width, h = height, n = w * h;
  Planes10 out;
  out.y.resize(n);
  out.cb.resize(n);
  out.cr.resize(n);
  // Per-row statistics, combined in row order so that the result does not
  // depend on how the rows were spread over threads.
  std::vector<float> row_max(h, 0.0f);
  std::vector<double> row_sum(h, 0.0);

  base::parallel_ranges(h, [&](std::size_t begin, std::size_t end) {
    for (std::size_t row = begin; row < end; ++row) {
      float peak = 0.0f;
      double sum = 0.0;
      for (std::size_t i = row * w; i < (row + 1) * w; ++i) {
        const float c[3] = {finite_or_zero(pixels[3 * i]), finite_or_zero(pixels[3 * i + 1]),
                            finite_or_zero(pixels[3 * i + 2])};
        float nits[3];
        for (int k = 0; k < 3; ++k) nits[k] = std::max(c[k], 0.0f) * kReferenceWhite;
        peak = std::max({peak, nits[0], nits[1], nits[2]});
        sum += static_cast<double>((0.678f * nits[1] + 0.2627f * nits[0]) + 0.0593f * nits[2]);

        float e[3];
        if (!hlg) {
          for (int k = 0; k < 3; ++k) e[k] = pq_encode(nits[k]);
        } else {
          float s[3];
          for (int k = 0; k < 3; ++k) s[k] = std::max(c[k], 0.0f) * 0.203f;
          const float ys = std::min((0.2627f * s[0] + 0.678f * s[1]) + 0.0593f * s[2], 1.0f);
          const float gain = ys > 0.0f ? std::pow(ys, -0.16666670f) : 0.0f;
          for (int k = 0; k < 3; ++k) e[k] = hlg_curve(std::clamp(s[k] * gain, 0.0f, 1.0f));
        }
        const float y = (0.2627f * e[0] + 0.678f * e[1]) + 0.0593f * e[2];
        out.y[i] = to_10bit(y * 1023.0f);
        out.cr[i] = to_10bit(((e[0] - y) / 1.4746f + 0.5f) * 1023.0f);
        out.cb[i] = to_10bit(((e[2] - y) / 1.8814f + 0.5f) * 1023.0f);
      }
      row_max[row] = peak;
      row_sum[row] = sum;
    }
  });

  float peak = 0.0f;
  double sum = 0.0;
  for (std::size_t row = 0; row < h; ++row) {
    peak = std::max(peak, row_max[row]);
    sum += row_sum[row];
  }
  auto level = [](double v) { return static_cast<std::uint16_t>(std::clamp(std::ceil(v), 1.0, 10000.0)); };
  levels.max_cll = level(peak);
  levels.max_fall = level(n ? sum / static_cast<double>(n) : 0.0);
  return out;
}

namespace {

Result<ByteVec> meta_box(const ContainerInfo& info, std::uint64_t payload_offset, std::uint64_t exif_offset,
                         std::uint64_t exif_length) {
  using video::full_box;
  using video::mp4_box;
  const bool has_exif = info.exif.has_value();
  ByteVec meta;
  auto add = [](ByteVec& out, Result<ByteVec> box) -> Result<void> {
    if (!box) return std::unexpected(box.error());
    put_bytes(out, *box);
    return {};
  };

  ByteVec hdlr;
  put_u32(hdlr, 0);
  put_text(hdlr, "pict");
  put_zeros(hdlr, 12);
  put_u8(hdlr, 0);
  if (auto r = add(meta, full_box("hdlr", 0, 0, hdlr)); !r) return std::unexpected(r.error());

  ByteVec pitm;
  put_u16(pitm, 1);
  if (auto r = add(meta, full_box("pitm", 0, 0, pitm)); !r) return std::unexpected(r.error());

  ByteVec iloc;
  put_u8(iloc, 0x44);  // 32-bit offsets and lengths
  put_u8(iloc, 0x00);  // no base offset
  put_u16(iloc, has_exif ? 2 : 1);
  auto item_location = [&](std::uint16_t id, std::uint64_t offset, std::uint64_t length) {
    put_u16(iloc, id);
    put_u16(iloc, 0);
    put_u16(iloc, 1);
    put_u32(iloc, offset);
    put_u32(iloc, length);
  };
  item_location(1, payload_offset, info.payload.size());
  if (has_exif) item_location(2, exif_offset, exif_length);
  if (auto r = add(meta, full_box("iloc", 0, 0, iloc)); !r) return std::unexpected(r.error());

  ByteVec iinf;
  put_u16(iinf, has_exif ? 2 : 1);
  auto item_info = [&](std::uint16_t id, std::string_view type) -> Result<void> {
    ByteVec infe;
    put_u16(infe, id);
    put_u16(infe, 0);
    put_text(infe, type);
    put_u8(infe, 0);
    return add(iinf, full_box("infe", 2, 0, infe));
  };
  if (auto r = item_info(1, "av01"); !r) return std::unexpected(r.error());
  if (has_exif)
    if (auto r = item_info(2, "Exif"); !r) return std::unexpected(r.error());
  if (auto r = add(meta, full_box("iinf", 0, 0, iinf)); !r) return std::unexpected(r.error());

  if (has_exif) {
    ByteVec cdsc;
    put_u16(cdsc, 2);
    put_u16(cdsc, 1);
    put_u16(cdsc, 1);
    ByteVec iref;
    if (auto r = add(iref, mp4_box("cdsc", cdsc)); !r) return std::unexpected(r.error());
    if (auto r = add(meta, full_box("iref", 0, 0, iref)); !r) return std::unexpected(r.error());
  }

  ByteVec ipco;
  ByteVec ispe;
  put_u32(ispe, info.width);
  put_u32(ispe, info.height);
  if (auto r = add(ipco, full_box("ispe", 0, 0, ispe)); !r) return std::unexpected(r.error());
  ByteVec pixi;
  put_u8(pixi, 3);
  for (int i = 0; i < 3; ++i) put_u8(pixi, info.depth);
  if (auto r = add(ipco, full_box("pixi", 0, 0, pixi)); !r) return std::unexpected(r.error());
  if (auto r = add(ipco, mp4_box("av1C", info.av1_config)); !r) return std::unexpected(r.error());
  ByteVec colr;
  put_text(colr, "nclx");
  put_u16(colr, info.primaries);
  put_u16(colr, info.transfer);
  put_u16(colr, info.matrix);
  put_u8(colr, info.full_range ? 0x80 : 0x00);
  if (auto r = add(ipco, mp4_box("colr", colr)); !r) return std::unexpected(r.error());
  if (info.light) {
    ByteVec clli;
    put_u16(clli, info.light->max_cll);
    put_u16(clli, info.light->max_fall);
    if (auto r = add(ipco, mp4_box("clli", clli)); !r) return std::unexpected(r.error());
  }
  ByteVec iprp;
  if (auto r = add(iprp, mp4_box("ipco", ipco)); !r) return std::unexpected(r.error());
  ByteVec ipma;
  put_u32(ipma, 1);
  put_u16(ipma, 1);
  put_u8(ipma, info.light ? 5 : 4);
  put_u8(ipma, 0x01);  // ispe
  put_u8(ipma, 0x02);  // pixi
  put_u8(ipma, 0x83);  // av1C, essential
  put_u8(ipma, 0x04);  // colr
  if (info.light) put_u8(ipma, 0x05);  // clli
  if (auto r = add(iprp, full_box("ipma", 0, 0, ipma)); !r) return std::unexpected(r.error());
  if (auto r = add(meta, mp4_box("iprp", iprp)); !r) return std::unexpected(r.error());
  return full_box("meta", 0, 0, meta);
}

}  // namespace

Result<std::vector<std::uint8_t>> write_container(const ContainerInfo& info) {
  ByteVec ftyp_payload;
  put_text(ftyp_payload, "avif");
  put_u32(ftyp_payload, 0);
  for (std::string_view brand : {"avif", "mif1", "miaf"}) put_text(ftyp_payload, brand);
  auto ftyp = video::mp4_box("ftyp", ftyp_payload);
  if (!ftyp) return std::unexpected(ftyp.error());

  // The Exif item: the offset of the TIFF header within it (0), then the block.
  ByteVec exif_item;
  if (info.exif) {
    put_u32(exif_item, 0);
    put_bytes(exif_item, *info.exif);
  }
  // The meta box has the same size whatever the offsets, so measure it first.
  auto sizing = meta_box(info, 0, 0, exif_item.size());
  if (!sizing) return std::unexpected(sizing.error());
  const std::uint64_t data_start = ftyp->size() + sizing->size() + 8;
  const std::uint64_t exif_start = data_start + info.payload.size();
  if (exif_start + exif_item.size() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(Error::encode("AVIF: file too large"));
  auto meta = meta_box(info, data_start, exif_start, exif_item.size());
  if (!meta) return std::unexpected(meta.error());

  ByteVec mdat_payload(info.payload.begin(), info.payload.end());
  put_bytes(mdat_payload, exif_item);
  auto mdat = video::mp4_box("mdat", mdat_payload);
  if (!mdat) return std::unexpected(mdat.error());

  ByteVec out = std::move(*ftyp);
  put_bytes(out, *meta);
  put_bytes(out, *mdat);
  return out;
}

}  // namespace avif

Result<std::vector<std::uint8_t>> encode_avif(const EncodeImage& image, std::uint8_t quality, std::uint8_t speed,
                                              const EncodeMetadata& metadata) {
  if (auto valid = image.validate(); !valid) return std::unexpected(valid.error());
  if (image.samples.is_f32()) return std::unexpected(Error::encode("AVIF encoder needs 8- or 16-bit samples"));

  std::unique_ptr<avifEncoder, EncoderFree> encoder(avifEncoderCreate());
  std::unique_ptr<avifImage, ImageFree> picture(
      avifImageCreate(image.width, image.height, 10, AVIF_PIXEL_FORMAT_YUV444));
  if (!encoder || !picture) return std::unexpected(Error::encode("AVIF encoder could not be created"));
  const int q = libavif_quantizer(quality);
  encoder->codecChoice = AVIF_CODEC_CHOICE_RAV1E;
  encoder->minQuantizer = encoder->maxQuantizer = q;
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = q;
  encoder->speed = video::av1_speed(speed);
  // libavif would otherwise encode on one thread; give it as many as the
  // shared pool has (its output does not depend on the count).
  encoder->maxThreads = static_cast<int>(std::max<std::size_t>(base::pool_threads(), 1));
  picture->yuvRange = AVIF_RANGE_FULL;
  picture->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
  picture->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  picture->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
  picture->alphaPremultiplied = AVIF_FALSE;
  if (metadata.exif) avifImageSetMetadataExif(picture.get(), metadata.exif->data(), metadata.exif->size());

  const std::size_t w = image.width, h = image.height, c = image.channels, n = w * h;
  std::vector<std::uint8_t> rgba;
  if (image.samples.is_u8()) {
    const auto samples = image.samples.u8();
    rgba.resize(n * 4);
    bool translucent = false;
    base::parallel_ranges(h, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin * w; i < end * w; ++i) {
        const std::uint8_t* p = &samples[i * c];
        std::uint8_t* q8 = &rgba[i * 4];
        q8[0] = p[0];
        q8[1] = c >= 3 ? p[1] : p[0];
        q8[2] = c >= 3 ? p[2] : p[0];
        q8[3] = (c == 2 || c == 4) ? p[c - 1] : 255;
        // Fully transparent pixels carry no colour worth keeping: black
        // compresses best and leaks nothing hidden.
        if (q8[3] == 0) q8[0] = q8[1] = q8[2] = 0;
      }
    });
    if (c == 2 || c == 4)
      for (std::size_t i = 3; i < rgba.size() && !translucent; i += 4) translucent = rgba[i] != 255;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, picture.get());
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.pixels = rgba.data();
    rgb.rowBytes = static_cast<std::uint32_t>(w * 4);
    rgb.ignoreAlpha = translucent ? AVIF_FALSE : AVIF_TRUE;
    rgb.alphaPremultiplied = AVIF_FALSE;
    if (const avifResult r = avifImageRGBToYUV(picture.get(), &rgb); r != AVIF_RESULT_OK)
      return std::unexpected(Error::encode(avifResultToString(r)));
  } else {
    const avif::Planes10 planes = avif::ycbcr10_bt601(image);
    const avifPlanesFlags flags = planes.alpha ? AVIF_PLANES_ALL : AVIF_PLANES_YUV;
    if (const avifResult r = avifImageAllocatePlanes(picture.get(), flags); r != AVIF_RESULT_OK)
      return std::unexpected(Error::encode(avifResultToString(r)));
    auto copy_plane = [&](const std::vector<std::uint16_t>& src, std::uint8_t* dst, std::uint32_t row_bytes) {
      for (std::size_t y = 0; y < h; ++y)
        std::copy_n(&src[y * w], w, reinterpret_cast<std::uint16_t*>(dst + y * row_bytes));
    };
    copy_plane(planes.y, picture->yuvPlanes[AVIF_CHAN_Y], picture->yuvRowBytes[AVIF_CHAN_Y]);
    copy_plane(planes.cb, picture->yuvPlanes[AVIF_CHAN_U], picture->yuvRowBytes[AVIF_CHAN_U]);
    copy_plane(planes.cr, picture->yuvPlanes[AVIF_CHAN_V], picture->yuvRowBytes[AVIF_CHAN_V]);
    if (planes.alpha) copy_plane(*planes.alpha, picture->alphaPlane, picture->alphaRowBytes);
  }

  avifRWData output = AVIF_DATA_EMPTY;
  const avifResult result = avifEncoderWrite(encoder.get(), picture.get(), &output);
  if (result != AVIF_RESULT_OK) {
    avifRWDataFree(&output);
    return std::unexpected(Error::encode(libavif_message(result, encoder.get())));
  }
  std::vector<std::uint8_t> bytes(output.data, output.data + output.size);
  avifRWDataFree(&output);
  return bytes;
}

Result<std::vector<std::uint8_t>> encode_avif_hdr(std::uint32_t width, std::uint32_t height,
                                                  std::span<const float> pixels, std::uint8_t quality,
                                                  std::uint8_t speed, const EncodeMetadata& metadata, bool hlg) {
  if (width == 0 || height == 0 || pixels.size() / 3 / width < height)
    return std::unexpected(Error::encode("HDR AVIF: sample buffer too short"));
  if (width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
    return std::unexpected(av1_error("invalid size"));

  avif::LightLevels levels;
  const avif::Planes10 planes = avif::hdr_ycbcr10(width, height, pixels, hlg, levels);

  Rav1eConfig cfg(rav1e_config_default());
  if (!cfg) return std::unexpected(av1_error("no configuration"));
  const int quantizer = video::av1_quantizer(quality);
  const std::pair<const char*, int> settings[] = {
      {"speed", video::av1_speed(speed)},
      {"width", static_cast<int>(width)},
      {"height", static_cast<int>(height)},
      {"quantizer", quantizer},
      {"min_quantizer", quantizer},
      {"rdo_lookahead_frames", 1},
  };
  for (auto [key, value] : settings)
    if (rav1e_config_parse_int(cfg.get(), key, value) < 0)
      return std::unexpected(av1_error(base::format("invalid {} {}", key, value)));
  if (rav1e_config_parse(cfg.get(), "still_picture", "true") < 0)
    return std::unexpected(av1_error("invalid still_picture"));
  rav1e_config_set_time_base(cfg.get(), RaRational{1, 1});
  if (rav1e_config_set_pixel_format(cfg.get(), 10, RA_CHROMA_SAMPLING_CS444, RA_CHROMA_SAMPLE_POSITION_UNKNOWN,
                                    RA_PIXEL_RANGE_FULL) < 0)
    return std::unexpected(av1_error("invalid pixel format"));
  if (rav1e_config_set_color_description(
          cfg.get(), RA_MATRIX_COEFFICIENTS_BT2020NCL, RA_COLOR_PRIMARIES_BT2020,
          hlg ? RA_TRANSFER_CHARACTERISTICS_HLG : RA_TRANSFER_CHARACTERISTICS_SMPTE2084) < 0)
    return std::unexpected(av1_error("invalid colour description"));
  if (!hlg && rav1e_config_set_content_light(cfg.get(), levels.max_cll, levels.max_fall) < 0)
    return std::unexpected(av1_error("invalid content light level"));

  Rav1eContext ctx(rav1e_context_new(cfg.get()));
  if (!ctx) return std::unexpected(av1_error("invalid configuration"));
  Rav1eFrame frame(rav1e_frame_new(ctx.get()));
  if (!frame) return std::unexpected(av1_error("no frame"));
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) * 2;
  const std::vector<std::uint16_t>* sources[3] = {&planes.y, &planes.cb, &planes.cr};
  for (int p = 0; p < 3; ++p)
    rav1e_frame_fill_plane(frame.get(), p, reinterpret_cast<const std::uint8_t*>(sources[p]->data()),
                           sources[p]->size() * 2, stride, 2);
  if (const RaEncoderStatus s = rav1e_send_frame(ctx.get(), frame.get()); s != RA_ENCODER_STATUS_SUCCESS)
    return std::unexpected(av1_error(rav1e_status_to_str(s)));
  (void)rav1e_send_frame(ctx.get(), nullptr);

  // Keep asking until the encoder says it is done: a frame reported as
  // encoded may still have its packet to come.
  ByteVec payload;
  for (;;) {
    RaPacket* raw = nullptr;
    const RaEncoderStatus s = rav1e_receive_packet(ctx.get(), &raw);
    Rav1ePacket packet(raw);
    if (s == RA_ENCODER_STATUS_SUCCESS && packet) {
      if (packet->frame_type != RA_FRAME_TYPE_KEY) continue;
      auto data = video::to_sample_data({packet->data, packet->len});
      if (!data) return std::unexpected(av1_error(data.error().text()));
      put_bytes(payload, data->bytes);
      continue;
    }
    if (s == RA_ENCODER_STATUS_ENCODED) continue;
    if (s == RA_ENCODER_STATUS_LIMIT_REACHED) break;
    return std::unexpected(av1_error(rav1e_status_to_str(s)));
  }
  if (payload.empty()) return std::unexpected(av1_error("no key frame"));

  Rav1eData header(rav1e_container_sequence_header(ctx.get()));
  if (!header || header->len == 0) return std::unexpected(av1_error("no sequence header"));

  avif::ContainerInfo info;
  info.width = width;
  info.height = height;
  info.depth = 10;
  info.primaries = 9;
  info.transfer = hlg ? 18 : 16;
  info.matrix = 9;
  info.full_range = true;
  if (!hlg) info.light = levels;
  info.av1_config = {header->data, header->len};
  info.payload = payload;
  info.exif = metadata.exif;
  return avif::write_container(info);
}

}  // namespace osprane::codecs
