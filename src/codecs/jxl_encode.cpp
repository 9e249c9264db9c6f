#include "codecs/jxl_encode.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <jxl/encode.h>

#include "base/format.h"

namespace osprane::codecs {

std::optional<JxlEffort> parse_jxl_effort(std::string_view text) {
  const auto equals = [&](std::string_view word) {
    return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
  };
  if (equals("fast")) return JxlEffort::Fast;
  if (equals("normal")) return JxlEffort::Normal;
  return std::nullopt;
}

std::string_view jxl_effort_name(JxlEffort effort) { return effort == JxlEffort::Fast ? "fast" : "normal"; }

}  // namespace osprane::codecs

namespace osprane::codecs::jxl_encode {
namespace {

// HDR float samples: 1.0 is this many cd/m², the PQ peak 10000.
constexpr double kReferenceWhite = 203.0;
constexpr double kPqPeak = 10000.0;

std::uint16_t round_to_u16(float unit) {
  return static_cast<std::uint16_t>(std::lround(std::clamp(unit, 0.0f, 1.0f) * 65535.0f));
}

// In double precision: single precision puts 203 cd/m² at 38055.54, one
// code above the true PQ value 38055.45.
std::uint16_t pq(float v) {
  if (!std::isfinite(v)) return 0;
  const double y = std::min(std::max(double(v), 0.0) * kReferenceWhite / kPqPeak, 1.0);
  constexpr double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  const double p = std::pow(y, m1);
  const double e = std::pow((c1 + c2 * p) / (1.0 + c3 * p), m2);
  return static_cast<std::uint16_t>(std::lround(std::clamp(e, 0.0, 1.0) * 65535.0));
}

// Integer samples widened to RGB(A); alpha kept only when not all opaque.
template <class T>
std::vector<T> widen(std::span<const T> in, std::size_t pixels, unsigned channels, T opaque, bool& alpha) {
  alpha = false;
  if (channels == 2 || channels == 4)
    for (std::size_t p = 0; p < pixels && !alpha; ++p) alpha = in[p * channels + channels - 1] < opaque;
  const unsigned out_channels = alpha ? 4 : 3;
  std::vector<T> out(pixels * out_channels);
  for (std::size_t p = 0; p < pixels; ++p) {
    const T* s = in.data() + p * channels;
    T* d = out.data() + p * out_channels;
    if (channels <= 2) d[0] = d[1] = d[2] = s[0];
    else d[0] = s[0], d[1] = s[1], d[2] = s[2];
    if (alpha) d[3] = s[channels - 1];
  }
  return out;
}

struct EncoderFree {
  void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};

std::string_view error_text(JxlEncoderError error) {
  switch (error) {
    case JXL_ENC_ERR_OOM: return "out of memory";
    case JXL_ENC_ERR_JBRD: return "JPEG reconstruction data";
    case JXL_ENC_ERR_BAD_INPUT: return "bad input";
    case JXL_ENC_ERR_NOT_SUPPORTED: return "not supported";
    case JXL_ENC_ERR_API_USAGE: return "API usage";
    default: return "generic error";
  }
}

}  // namespace

float distance_for_quality(std::uint8_t quality) {
  const float q = static_cast<float>(std::clamp<int>(quality, 1, 100));
  if (q >= 100.0f) return 0.0f;
  if (q >= 30.0f) return 0.1f + (100.0f - q) * 0.09f;
  // Below 30 the distance grows geometrically, continuing the line above.
  return 6.4f + std::pow(2.5f, (30.0f - q) / 5.0f) / 6.25f;
}

int effort_number(JxlEffort effort) { return effort == JxlEffort::Fast ? 3 : 7; }

Pixels Pixels::from(const EncodeImage& image) {
  Pixels out;
  const std::size_t pixels = std::size_t{image.width} * image.height;
  const unsigned channels = image.channels;
  if (image.samples.is_u8()) {
    out.u8 = widen<std::uint8_t>(image.samples.u8(), pixels, channels, 255, out.alpha);
  } else if (image.samples.is_u16()) {
    out.sixteen = true;
    out.u16 = widen<std::uint16_t>(image.samples.u16(), pixels, channels, 65535, out.alpha);
  } else {
    out.sixteen = true;
    const auto in = image.samples.f32();
    std::vector<std::uint16_t> rgba(pixels * 4);
    for (std::size_t p = 0; p < pixels; ++p) {
      const float* s = in.data() + p * channels;
      std::uint16_t* d = rgba.data() + p * 4;
      if (channels <= 2) d[0] = d[1] = d[2] = pq(s[0]);
      else d[0] = pq(s[0]), d[1] = pq(s[1]), d[2] = pq(s[2]);
      const float a = channels == 2 ? s[1] : channels >= 4 ? s[3] : 1.0f;
      d[3] = (channels == 2 || channels >= 4) && std::isfinite(a) ? round_to_u16(a) : 65535;
      out.alpha = out.alpha || d[3] != 65535;
    }
    if (out.alpha) {
      out.u16 = std::move(rgba);
    } else {
      out.u16.resize(pixels * 3);
      for (std::size_t p = 0; p < pixels; ++p) std::copy_n(rgba.data() + p * 4, 3, out.u16.data() + p * 3);
    }
  }
  return out;
}

Result<std::vector<std::uint8_t>> encode_jxl(const EncodeImage& image, const JxlOptions& options,
                                             const EncodeMetadata& metadata) {
  if (auto valid = image.validate(); !valid) return std::unexpected(valid.error());
  if (image.samples.is_f32() && options.encoding != 3)
    return std::unexpected(Error::encode("JPEG XL float samples are written as HDR (Rec. 2020 PQ) only"));
  const Pixels pixels = Pixels::from(image);

  std::unique_ptr<JxlEncoder, EncoderFree> encoder(JxlEncoderCreate(nullptr));
  if (!encoder) return std::unexpected(Error::encode("JPEG XL: the encoder could not be created"));
  JxlEncoder* enc = encoder.get();
  const auto fail = [&] {
    return std::unexpected(Error::encode(base::format("JPEG XL: {}", error_text(JxlEncoderGetError(enc)))));
  };
  const bool boxes = metadata.exif || metadata.xmp;
  if (boxes && JxlEncoderUseBoxes(enc) != JXL_ENC_SUCCESS) return fail();

  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = image.width;
  info.ysize = image.height;
  info.bits_per_sample = pixels.sixteen ? 16 : 8;
  info.num_color_channels = 3;
  info.num_extra_channels = pixels.alpha ? 1 : 0;
  info.alpha_bits = pixels.alpha ? info.bits_per_sample : 0;
  info.uses_original_profile = options.lossless ? JXL_TRUE : JXL_FALSE;
  if (options.encoding == 3) info.intensity_target = kPqPeak;
  if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS) return fail();

  const bool embed_icc = options.lossless && metadata.icc && !metadata.icc->empty();
  if (embed_icc) {
    if (JxlEncoderSetICCProfile(enc, metadata.icc->data(), metadata.icc->size()) != JXL_ENC_SUCCESS) return fail();
  } else {
    JxlColorEncoding colour = {};
    colour.color_space = JXL_COLOR_SPACE_RGB;
    colour.white_point = JXL_WHITE_POINT_D65;
    colour.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
    switch (options.encoding) {
      case 1: colour.primaries = JXL_PRIMARIES_P3, colour.transfer_function = JXL_TRANSFER_FUNCTION_SRGB; break;
      case 2: colour.primaries = JXL_PRIMARIES_2100, colour.transfer_function = JXL_TRANSFER_FUNCTION_709; break;
      case 3: colour.primaries = JXL_PRIMARIES_2100, colour.transfer_function = JXL_TRANSFER_FUNCTION_PQ; break;
      default: colour.primaries = JXL_PRIMARIES_SRGB, colour.transfer_function = JXL_TRANSFER_FUNCTION_SRGB; break;
    }
    if (JxlEncoderSetColorEncoding(enc, &colour) != JXL_ENC_SUCCESS) return fail();
  }

  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  if (!settings) return fail();
  if (options.lossless) {
    if (JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS) return fail();
  } else if (JxlEncoderSetFrameDistance(settings, distance_for_quality(options.quality)) != JXL_ENC_SUCCESS) {
    return fail();
  }
  if (JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, effort_number(options.effort)) !=
      JXL_ENC_SUCCESS)
    return fail();
  if (options.progressive &&
      (JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_RESPONSIVE, 1) != JXL_ENC_SUCCESS ||
       JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_PROGRESSIVE_DC, 1) != JXL_ENC_SUCCESS))
    return fail();

  if (metadata.exif) {
    // The box starts with the offset of the TIFF header within its payload.
    std::vector<std::uint8_t> exif(4, 0);
    exif.insert(exif.end(), metadata.exif->begin(), metadata.exif->end());
    if (JxlEncoderAddBox(enc, "Exif", exif.data(), exif.size(), JXL_FALSE) != JXL_ENC_SUCCESS) return fail();
  }
  if (metadata.xmp && JxlEncoderAddBox(enc, "xml ", metadata.xmp->data(), metadata.xmp->size(), JXL_FALSE) != JXL_ENC_SUCCESS)
    return fail();
  if (boxes) JxlEncoderCloseBoxes(enc);

  const JxlPixelFormat format = {pixels.alpha ? 4u : 3u, pixels.sixteen ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                 JXL_NATIVE_ENDIAN, 0};
  const void* data = pixels.sixteen ? static_cast<const void*>(pixels.u16.data()) : pixels.u8.data();
  const std::size_t bytes = pixels.sixteen ? pixels.u16.size() * 2 : pixels.u8.size();
  if (JxlEncoderAddImageFrame(settings, &format, data, bytes) != JXL_ENC_SUCCESS) return fail();
  JxlEncoderCloseInput(enc);

  std::vector<std::uint8_t> out(64 * 1024);
  std::uint8_t* next = out.data();
  std::size_t avail = out.size();
  for (;;) {
    const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &avail);
    if (status == JXL_ENC_SUCCESS) break;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) return fail();
    const std::size_t used = static_cast<std::size_t>(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
  return out;
}

}  // namespace osprane::codecs::jxl_encode
