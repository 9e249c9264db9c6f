#include "codecs/jxl.h"

#include <jxl/decode.h>
#include <jxl/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "codecs/convert.h"
#include "codecs/internal/side_data.h"
#include "codecs/internal/sample_buffer.h"
#include "io/byte_cursor.h"
#include "color/spaces.h"
#include "color/transfer.h"

namespace osprane::codecs::jxl {

namespace {

// Metadata boxes may be Brotli-compressed; a small file must not inflate
// into an unbounded buffer.
constexpr std::size_t MAX_BOX_BYTES = 64u << 20;
constexpr std::size_t FIRST_BOX_BUFFER = 64u << 10;

struct DecoderGuard {
  JxlDecoder* d = JxlDecoderCreate(nullptr);
  ~DecoderGuard() {
    if (d) JxlDecoderDestroy(d);
  }
};

// libjxl's parallel runner on our pool: the range is cut into one chunk per
// worker; a chunk runs on one thread at a time, so its index serves as the
// thread id libjxl keys its scratch space by.
JxlParallelRetCode run_on_pool(void*, void* jxl_opaque, JxlParallelRunInit init, JxlParallelRunFunction func,
                               std::uint32_t start, std::uint32_t end) {
  if (end <= start) return 0;
  const std::size_t count = end - start;
  const std::size_t chunks = std::max<std::size_t>(1, std::min(count, base::pool_threads()));
  if (const auto rc = init(jxl_opaque, chunks); rc != 0) return rc;
  base::parallel_ranges(chunks, [&](std::size_t begin, std::size_t stop) {
    for (std::size_t c = begin; c < stop; ++c) {
      const std::size_t lo = count * c / chunks;
      const std::size_t hi = count * (c + 1) / chunks;
      for (std::size_t i = lo; i < hi; ++i) func(jxl_opaque, static_cast<std::uint32_t>(start + i), c);
    }
  });
  return 0;
}

Error rejected() { return err("the JPEG XL decoder rejected the data"); }
Error truncated() { return err("truncated: the data ends before the image is complete"); }

std::pair<std::uint32_t, std::uint32_t> oriented_size(const JxlBasicInfo& info) {
  if (info.orientation >= JXL_ORIENT_TRANSPOSE) return {info.ysize, info.xsize};
  return {info.xsize, info.ysize};
}

// One encoded value to linear light by the transfer function.
float to_linear(const JxlColorEncoding& enc, float intensity_target, float v) {
  const float a = std::fabs(v);
  float y = a;
  switch (enc.transfer_function) {
    case JXL_TRANSFER_FUNCTION_LINEAR: y = a; break;
    case JXL_TRANSFER_FUNCTION_709:
      y = a < 0.081f ? a / 4.5f : std::pow((a + 0.099f) / 1.099f, 1.0f / 0.45f);
      break;
    case JXL_TRANSFER_FUNCTION_GAMMA:
      y = enc.gamma > 0 ? std::pow(a, static_cast<float>(1.0 / enc.gamma)) : a;
      break;
    case JXL_TRANSFER_FUNCTION_DCI: y = std::pow(a, 2.6f); break;
    case JXL_TRANSFER_FUNCTION_PQ: {
      // Absolute luminance relative to 10000 cd/m², then to the file's
      // intensity target, as the decoder's own linear output is scaled.
      const float m1 = 0.1593017578125f, m2 = 78.84375f, c1 = 0.8359375f, c2 = 18.8515625f, c3 = 18.6875f;
      const float p = std::pow(a, 1.0f / m2);
      const float num = std::max(p - c1, 0.0f);
      y = std::pow(num / (c2 - c3 * p), 1.0f / m1) * (10000.0f / (intensity_target > 0 ? intensity_target : 10000.0f));
      break;
    }
    case JXL_TRANSFER_FUNCTION_HLG: {
      const float ha = 0.17883277f, hb = 0.28466892f, hc = 0.55991073f;
      y = a <= 0.5f ? a * a / 3.0f : (std::exp((a - hc) / ha) + hb) / 12.0f;
      break;
    }
    default:  // sRGB and unknown
      y = color::srgb_decode(a);
  }
  return v < 0 ? -y : y;
}

color::RgbSpace rgb_space_of(const JxlColorEncoding& enc) {
  color::RgbSpace s = color::SRGB;
  switch (enc.primaries) {
    case JXL_PRIMARIES_2100: s = color::REC2020; break;
    case JXL_PRIMARIES_P3: s = color::DISPLAY_P3; break;
    case JXL_PRIMARIES_CUSTOM:
      s.red = {enc.primaries_red_xy[0], enc.primaries_red_xy[1]};
      s.green = {enc.primaries_green_xy[0], enc.primaries_green_xy[1]};
      s.blue = {enc.primaries_blue_xy[0], enc.primaries_blue_xy[1]};
      break;
    default: break;
  }
  switch (enc.white_point) {
    case JXL_WHITE_POINT_E: s.white = {1.0 / 3, 1.0 / 3}; break;
    case JXL_WHITE_POINT_DCI: s.white = {0.314, 0.351}; break;
    case JXL_WHITE_POINT_CUSTOM: s.white = {enc.white_point_xy[0], enc.white_point_xy[1]}; break;
    default: s.white = color::D65_WHITE; break;
  }
  s.name = "JPEG XL colour encoding";
  return s;
}

// The named space an enumerated encoding stands for: its primaries, a D65
// white and the space's own curve; nothing for any other encoding.
std::optional<NamedSpace> named_space_of(const JxlColorEncoding& enc) {
  if (enc.color_space == JXL_COLOR_SPACE_GRAY)
    return enc.transfer_function == JXL_TRANSFER_FUNCTION_SRGB ? std::optional(NamedSpace::Srgb) : std::nullopt;
  if (enc.white_point != JXL_WHITE_POINT_D65) return std::nullopt;
  if (enc.primaries == JXL_PRIMARIES_SRGB && enc.transfer_function == JXL_TRANSFER_FUNCTION_SRGB)
    return NamedSpace::Srgb;
  if (enc.primaries == JXL_PRIMARIES_P3 && enc.transfer_function == JXL_TRANSFER_FUNCTION_SRGB)
    return NamedSpace::DisplayP3;
  if (enc.primaries == JXL_PRIMARIES_2100 && enc.transfer_function == JXL_TRANSFER_FUNCTION_709)
    return NamedSpace::Rec2020;
  return std::nullopt;
}

// Samples in an enumerated colour encoding to linear Rec.2020, in place.
void to_linear_rec2020(convert::Samples<float>& samples, std::size_t stride, std::size_t colours,
                       const JxlColorEncoding& enc, float intensity_target) {
  const bool identity_curve = enc.transfer_function == JXL_TRANSFER_FUNCTION_LINEAR;
  const color::Mat3 m = colours == 1 ? color::Mat3::identity() : rgb_space_of(enc).to_space(color::REC2020);
  const bool identity_matrix = m == color::Mat3::identity();
  const auto mf = m.to_f32();
  const std::size_t pixels = samples.size() / stride;
  const std::size_t row = 4096;
  base::parallel_ranges((pixels + row - 1) / row, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b * row; i < std::min(pixels, e * row); ++i) {
      float* px = samples.data() + i * stride;
      if (!identity_curve)
        for (std::size_t c = 0; c < colours; ++c) px[c] = to_linear(enc, intensity_target, px[c]);
      if (!identity_matrix) {
        const float r = px[0], g = px[1], bl = px[2];
        for (int k = 0; k < 3; ++k) px[k] = mf[k][0] * r + mf[k][1] * g + mf[k][2] * bl;
      }
    }
  });
}

// Collects the first Exif and the first XML box.
struct Boxes {
  std::vector<std::uint8_t> buffer;
  enum class Kind { None, Exif, Xml } current = Kind::None;
  std::optional<Bytes> exif;
  std::optional<Bytes> xml;
  bool dropped = false;

  void finish(JxlDecoder* d) {
    if (current == Kind::None) return;
    const std::size_t unused = JxlDecoderReleaseBoxBuffer(d);
    buffer.resize(buffer.size() - std::min(unused, buffer.size()));
    if (!dropped) {
      if (current == Kind::Exif) {
        // The box starts with the offset of the TIFF header after it.
        io::ByteCursor box(buffer);
        if (auto offset = box.u32be())
          if (auto tiff = box.sub_to_end(box.pos() + *offset)) exif = Bytes(tiff->data().begin(), tiff->data().end());
      } else {
        xml = side_data::xmp_text(buffer);
      }
    }
    current = Kind::None;
    dropped = false;
    buffer.clear();
  }
  void start(JxlDecoder* d) {
    JxlBoxType type;
    if (JxlDecoderGetBoxType(d, type, JXL_TRUE) != JXL_DEC_SUCCESS) return;
    if (std::memcmp(type, "Exif", 4) == 0 && !exif) current = Kind::Exif;
    else if (std::memcmp(type, "xml ", 4) == 0 && !xml) current = Kind::Xml;
    else return;
    buffer.assign(FIRST_BOX_BUFFER, 0);
    JxlDecoderSetBoxBuffer(d, buffer.data(), buffer.size());
  }
  void grow(JxlDecoder* d) {
    const std::size_t unused = JxlDecoderReleaseBoxBuffer(d);
    const std::size_t used = buffer.size() - std::min(unused, buffer.size());
    if (buffer.size() >= MAX_BOX_BYTES) {
      // Too big to keep: read on into the same buffer and drop the box.
      dropped = true;
      JxlDecoderSetBoxBuffer(d, buffer.data(), buffer.size());
      return;
    }
    buffer.resize(buffer.size() * 2);
    JxlDecoderSetBoxBuffer(d, buffer.data() + used, buffer.size() - used);
  }
};

}  // namespace

Error err(std::string_view text) { return Error::malformed(Format::Jxl, std::string(text)); }

std::expected<HeaderFacts, Error> header(io::Bytes bytes) {
  DecoderGuard g;
  if (!g.d || JxlDecoderSubscribeEvents(g.d, JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(g.d, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
    return std::unexpected(rejected());
  for (;;) {
    const JxlDecoderStatus st = JxlDecoderProcessInput(g.d);
    if (st == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info;
      if (JxlDecoderGetBasicInfo(g.d, &info) != JXL_DEC_SUCCESS) return std::unexpected(rejected());
      const auto [w, h] = oriented_size(info);
      if (auto ok = convert::check_size(Format::Jxl, w, h, HEADER_MAX_PIXELS); !ok) return std::unexpected(ok.error());
      return HeaderFacts{w, h, 1};
    }
    if (st == JXL_DEC_NEED_MORE_INPUT) return std::unexpected(truncated());
    if (st == JXL_DEC_ERROR || st == JXL_DEC_SUCCESS) return std::unexpected(rejected());
  }
}

std::expected<Decoded, Error> decode(io::Bytes bytes, const DecodeOptions& options) {
  DecoderGuard g;
  JxlDecoder* d = g.d;
  if (!d) return std::unexpected(rejected());
  if (JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetParallelRunner(d, run_on_pool, nullptr) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(d, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
    return std::unexpected(rejected());
  JxlDecoderSetDecompressBoxes(d, JXL_TRUE);
  // The input is left open: a decoder asking for more input then means the
  // file ends early, which an error after closing would not tell apart.

  JxlBasicInfo info{};
  std::uint32_t width = 0, height = 0;
  std::size_t colours = 3, channels = 3;
  bool alpha = false;
  convert::Meta meta;
  std::optional<JxlColorEncoding> data_encoding;
  std::optional<JxlColorEncoding> original_encoding;
  convert::Samples<float> samples;
  bool have_image = false;
  Boxes boxes;
  JxlPixelFormat format{3, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};

  for (bool done = false; !done;) {
    const JxlDecoderStatus st = JxlDecoderProcessInput(d);
    switch (st) {
      case JXL_DEC_ERROR: return std::unexpected(rejected());
      case JXL_DEC_NEED_MORE_INPUT:
        if (!have_image) return std::unexpected(truncated());
        done = true;  // only metadata boxes after the image are missing
        break;
      case JXL_DEC_BASIC_INFO: {
        if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS) return std::unexpected(rejected());
        std::tie(width, height) = oriented_size(info);
        if (auto ok = convert::check_size(Format::Jxl, width, height, options.max_pixels); !ok)
          return std::unexpected(ok.error());
        colours = info.num_color_channels == 1 ? 1 : 3;
        for (std::uint32_t i = 0; i < info.num_extra_channels && !alpha; ++i) {
          JxlExtraChannelInfo extra;
          if (JxlDecoderGetExtraChannelInfo(d, i, &extra) == JXL_DEC_SUCCESS && extra.type == JXL_CHANNEL_ALPHA)
            alpha = true;
        }
        channels = colours + (alpha ? 1 : 0);
        format.num_channels = static_cast<std::uint32_t>(channels);
        break;
      }
      case JXL_DEC_COLOR_ENCODING: {
        JxlColorEncoding original{};
        if (JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &original) ==
            JXL_DEC_SUCCESS) {
          original_encoding = original;
        } else {
          std::size_t n = 0;
          if (JxlDecoderGetICCProfileSize(d, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &n) == JXL_DEC_SUCCESS && n) {
            Bytes icc(n);
            if (JxlDecoderGetColorAsICCProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, icc.data(), n) ==
                JXL_DEC_SUCCESS)
              meta.icc = std::move(icc);
          }
        }
        if (!meta.icc && !info.uses_original_profile) {
          // Ask for linear light; the primaries follow in to_linear_rec2020.
          JxlColorEncoding want{};
          JxlColorEncodingSetToLinearSRGB(&want, colours == 1 ? JXL_TRUE : JXL_FALSE);
          JxlDecoderSetPreferredColorProfile(d, &want);
        }
        break;
      }
      case JXL_DEC_BOX:
        boxes.finish(d);
        boxes.start(d);
        break;
      case JXL_DEC_BOX_NEED_MORE_OUTPUT: boxes.grow(d); break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        if (have_image) {  // a later animation frame: not rendered
          done = true;
          break;
        }
        std::size_t size = 0;
        if (JxlDecoderImageOutBufferSize(d, &format, &size) != JXL_DEC_SUCCESS) return std::unexpected(rejected());
        if (size != std::size_t{width} * height * channels * sizeof(float)) return std::unexpected(err("too few channels"));
        samples = sample_buffer::zeroed<float>(size / sizeof(float));
        // The encoding the samples will arrive in, now that the request is settled.
        JxlColorEncoding data{};
        if (JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &data) == JXL_DEC_SUCCESS &&
            (!meta.icc || !info.uses_original_profile))
          data_encoding = data;
        if (JxlDecoderSetImageOutBuffer(d, &format, samples.data(), size) != JXL_DEC_SUCCESS)
          return std::unexpected(rejected());
        break;
      }
      case JXL_DEC_FULL_IMAGE: have_image = true; break;
      case JXL_DEC_SUCCESS: done = true; break;
      default: break;
    }
  }
  boxes.finish(d);
  if (!have_image) return std::unexpected(truncated());

  if (data_encoding) {
    to_linear_rec2020(samples, channels, colours, *data_encoding, info.intensity_target);
    SourceSpace linear = SourceSpace::of(NamedSpace::Rec2020, SpaceOrigin::Declared);
    linear.trc = std::array<Trc, 3>{Trc::linear(), Trc::linear(), Trc::linear()};
    meta.linear = std::move(linear);
  }
  meta.exif = std::move(boxes.exif);
  meta.xmp = std::move(boxes.xml);
  meta.orientation = 1;

  convert::Raw raw;
  raw.buf = std::move(samples);
  raw.width = width;
  raw.height = height;
  raw.has_alpha = alpha;
  raw.layout = colours == 1 ? SampleLayout::Gray : SampleLayout::Rgb;
  raw.bits = static_cast<std::uint8_t>(std::min<std::uint32_t>(info.bits_per_sample, 255));
  auto decoded = convert::finish(Format::Jxl, std::move(raw), std::move(meta), width, height, options);
  if (decoded) {
    decoded->float_samples = info.exponent_bits_per_sample > 0;
    if (data_encoding && original_encoding) decoded->declared_space = named_space_of(*original_encoding);
  }
  return decoded;
}

}  // namespace osprane::codecs::jxl
