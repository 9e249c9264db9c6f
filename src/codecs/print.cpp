#include "codecs/print.h"

#include <cmath>
#include <numbers>

#include "base/parallel.h"
#include "codecs/icc.h"
#include "codecs/internal/guard.h"
#include "codecs/internal/lcms.h"
#include "color/transfer.h"

namespace osprane::codecs {
namespace {

namespace lcms = internal::lcms;

using Failure = std::unexpected<std::string>;

constexpr std::size_t PRINT_CHUNK_PIXELS = 65536;
constexpr float MAX_BLACK = 0.5f;
constexpr float CONTRAST_STRENGTH = 0.6f;
// The engine's float CMYK runs 0..100.
constexpr float ENGINE_INK_SCALE = 100.0f;

float clamp(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

// The black a relative colorimetric round trip gives working black, as
// luminance; 0 when the round trip fails.
float black_level(const lcms::Context& context, const lcms::Transform& forward, const lcms::Transform& back) {
  const float black[3] = {0, 0, 0};
  float ink[4] = {};
  float rgb[3] = {};
  cmsDoTransform(forward.get(), black, ink, 1);
  cmsDoTransform(back.get(), ink, rgb, 1);
  if (context.failed()) return 0.0f;
  const float y = color::luminance_2020(rgb[0], rgb[1], rgb[2]);
  if (!std::isfinite(y)) return 0.0f;
  return clamp(y, 0.0f, MAX_BLACK);
}

}  // namespace

namespace print {

std::vector<float> tone_table(const PrintTransformSettings& s, float black) {
  std::vector<float> table = Trc::rec709().lut16();
  const float f = std::isfinite(s.brightness) ? clamp(s.brightness / 100.0f, -1.0f, 1.0f) : 0.0f;
  const float g = std::isfinite(s.contrast) ? CONTRAST_STRENGTH * clamp(s.contrast / 100.0f, -1.0f, 1.0f) : 0.0f;
  const bool adjust = f != 0.0f || g != 0.0f;
  const float exponent = std::exp2(-0.5f * f);
  constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;
  const Trc srgb = Trc::srgb();
  for (float& v : table) {
    float b = clamp(v, 0.0f, 1.0f);
    if (adjust) {
      float e = clamp(color::srgb_encode(b), 0.0f, 1.0f);
      if (f != 0.0f) e = std::pow(e, exponent);
      e = e - g * std::sin(TWO_PI * e) / TWO_PI;
      b = srgb.to_linear(clamp(e, 0.0f, 1.0f));
    }
    v = (1.0f - black) * b + black;
  }
  return table;
}

}  // namespace print

std::expected<PrintTransform, std::string> PrintTransform::create(const PrintTarget& target,
                                                                  const PrintTransformSettings& settings) {
  PrintTransform out;
  if (const auto* managed = std::get_if<PrintTarget::Managed>(&target.kind)) {
    out.profile_ = std::make_shared<const std::vector<std::uint8_t>>(icc::write_named(managed->space));
  } else {
    out.profile_ = std::get<PrintTarget::Icc>(target.kind).profile;
    if (!out.profile_) return Failure("not a valid ICC profile");
  }
  const io::Bytes bytes(*out.profile_);
  if (bytes.size() > icc::MAX_OUTPUT_PROFILE_BYTES) return Failure("the profile is too large");

  auto context = std::make_shared<lcms::Context>();
  const lcms::Profile printer = lcms::open(*context, bytes);
  if (!printer) return Failure("not a valid ICC profile");
  const std::uint32_t space = lcms::data_space(printer);
  const cmsUInt32Number layout = lcms::float_layout(space);
  if (layout == 0) return Failure("only RGB, CMYK and grey printer profiles can be printed to");
  out.channels_ = lcms::channels_of(space);
  out.layout_ = space == lcms::RGB_DATA ? DeviceLayout::Rgb : space == lcms::GRAY_DATA ? DeviceLayout::Gray
                                                                                      : DeviceLayout::Cmyk;

  const lcms::Profile working = lcms::linear_rec2020(*context);
  lcms::Transform forward = lcms::transform(*context, working, TYPE_RGB_FLT, printer, layout, settings.intent);
  if (!forward) return Failure("can't convert to this profile");

  if (settings.intent == INTENT_RELATIVE_COLORIMETRIC && settings.black_point_compensation) {
    const lcms::Transform back =
        lcms::transform(*context, printer, layout, working, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC);
    if (!back) return Failure("can't convert from this profile");
    out.black_ = internal::guarded_optional([&]() -> std::optional<float> {
                   return black_level(*context, forward, back);
                 }).value_or(0.0f);
  }
  out.lut_ = print::tone_table(settings, out.black_);
  if (const auto info = icc::parse(bytes)) out.description_ = info->description;
  context->clear_failures();
  out.transform_ =
      std::make_shared<const internal::EngineTransform>(internal::EngineTransform{context, std::move(forward)});
  return out;
}

std::expected<std::vector<std::uint16_t>, std::string> PrintTransform::apply(
    std::span<const std::uint16_t> page) const {
  if (page.size() % 3 != 0) return Failure("the page isn't whole RGB pixels");
  const std::size_t pixels = page.size() / 3;
  std::size_t length;
  if (__builtin_mul_overflow(pixels, static_cast<std::size_t>(channels_), &length)) return Failure("the page is too large");
  std::vector<std::uint16_t> out(length);
  const lcms::Context& context = *transform_->context;
  const float scale = layout_ == DeviceLayout::Cmyk ? 1.0f / ENGINE_INK_SCALE : 1.0f;
  const std::size_t chunks = (pixels + PRINT_CHUNK_PIXELS - 1) / PRINT_CHUNK_PIXELS;
  const bool ok = internal::guarded_optional([&]() -> std::optional<bool> {
                    base::parallel_ranges(chunks, [&](std::size_t begin, std::size_t end) {
                      std::vector<float> in, device;
                      for (std::size_t chunk = begin; chunk < end && !context.failed(); ++chunk) {
                        const std::size_t first = chunk * PRINT_CHUNK_PIXELS;
                        const std::size_t count = std::min(PRINT_CHUNK_PIXELS, pixels - first);
                        in.resize(3 * count);
                        device.resize(channels_ * count);
                        for (std::size_t i = 0; i < 3 * count; ++i) in[i] = lut_[page[3 * first + i]];
                        cmsDoTransform(transform_->transform.get(), in.data(), device.data(),
                                       static_cast<cmsUInt32Number>(count));
                        std::uint16_t* dst = out.data() + channels_ * first;
                        for (std::size_t i = 0; i < device.size(); ++i) {
                          const float v = device[i] * scale;
                          const float code = std::isfinite(v) ? clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f : 0.0f;
                          dst[i] = static_cast<std::uint16_t>(clamp(code, 0.0f, 65535.0f));
                        }
                      }
                    });
                    return !context.failed();
                  }).value_or(false);
  if (!ok) return Failure("the profile's tables can't be applied");
  return out;
}

}  // namespace osprane::codecs
