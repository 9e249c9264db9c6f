#include "codecs/internal/lcms.h"

#include <algorithm>

#include "base/parallel.h"
#include "codecs/icc.h"

namespace osprane::codecs::internal::lcms {

Context::Context() : context_(cmsCreateContext(nullptr, this)) {
  if (context_) cmsSetLogErrorHandlerTHR(context_, &Context::on_error);
}

Context::~Context() {
  if (context_) cmsDeleteContext(context_);
}

void Context::on_error(cmsContext context, cmsUInt32Number, const char*) {
  if (auto* self = static_cast<Context*>(cmsGetContextUserData(context)))
    self->failed_.store(true, std::memory_order_relaxed);
}

Profile open(const Context& context, io::Bytes bytes) {
  if (!context.get() || bytes.size() < icc::MIN_PROFILE_BYTES || bytes.size() >= icc::MAX_PROFILE_BYTES) return {};
  return Profile(cmsOpenProfileFromMemTHR(context.get(), bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

Profile srgb(const Context& context) { return Profile(cmsCreate_sRGBProfileTHR(context.get())); }

namespace {

Profile rgb_profile(const Context& context, const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries,
                    cmsToneCurve* curve) {
  if (!curve) return {};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Profile out(cmsCreateRGBProfileTHR(context.get(), &white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return out;
}

cmsToneCurve* srgb_curve(const Context& context) {
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(context.get(), 4, params);
}

}  // namespace

Profile linear_rec2020(const Context& context) {
  const color::RgbSpace& s = color::REC2020;
  const cmsCIExyY white{s.white.x, s.white.y, 1.0};
  const cmsCIExyYTRIPLE primaries{{s.red.x, s.red.y, 1.0}, {s.green.x, s.green.y, 1.0}, {s.blue.x, s.blue.y, 1.0}};
  const cmsFloat64Number gamma_one[1] = {1.0};
  return rgb_profile(context, white, primaries, cmsBuildParametricToneCurve(context.get(), 1, gamma_one));
}

Profile srgb_curves_with_colorants(const Context& context, const color::Mat3& to_xyz_d50) {
  Profile profile = srgb(context);
  if (!profile) return {};
  cmsToneCurve* curve = srgb_curve(context);
  if (!curve) return {};
  bool ok = true;
  const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (int c = 0; c < 3; ++c) {
    const cmsCIEXYZ xyz{to_xyz_d50.at(0, c), to_xyz_d50.at(1, c), to_xyz_d50.at(2, c)};
    ok = ok && cmsWriteTag(profile.get(), colorants[c], &xyz) && cmsWriteTag(profile.get(), trcs[c], curve);
  }
  cmsFreeToneCurve(curve);
  // A profile that names a video signal would be read through it instead.
  if (cmsIsTag(profile.get(), cmsSigcicpTag)) ok = ok && cmsWriteTag(profile.get(), cmsSigcicpTag, nullptr);
  if (!ok) return {};
  return profile;
}

std::uint32_t data_space(const Profile& profile) {
  return static_cast<std::uint32_t>(cmsGetColorSpace(profile.get()));
}

std::uint32_t connection_space(const Profile& profile) { return static_cast<std::uint32_t>(cmsGetPCS(profile.get())); }

cmsUInt32Number float_layout(std::uint32_t space) {
  switch (space) {
    case RGB_DATA:
      return TYPE_RGB_FLT;
    case GRAY_DATA:
      return TYPE_GRAY_FLT;
    case CMYK_DATA:
      return TYPE_CMYK_FLT;
    default:
      return 0;
  }
}

std::uint32_t channels_of(std::uint32_t space) {
  switch (space) {
    case RGB_DATA:
      return 3;
    case GRAY_DATA:
      return 1;
    case CMYK_DATA:
      return 4;
    default:
      return 0;
  }
}

Transform transform(const Context& context, const Profile& from, cmsUInt32Number from_layout, const Profile& to,
                    cmsUInt32Number to_layout, cmsUInt32Number intent, cmsUInt32Number flags) {
  if (!from || !to || from_layout == 0 || to_layout == 0) return {};
  return Transform(
      cmsCreateTransformTHR(context.get(), from.get(), from_layout, to.get(), to_layout, intent, flags));
}

std::vector<std::uint8_t> raw_tag(const Profile& profile, cmsTagSignature tag) {
  if (!profile || !cmsIsTag(profile.get(), tag)) return {};
  const cmsUInt32Number size = cmsReadRawTag(profile.get(), tag, nullptr, 0);
  if (size == 0) return {};
  std::vector<std::uint8_t> out(size);
  if (cmsReadRawTag(profile.get(), tag, out.data(), size) != size) return {};
  return out;
}

bool transform_chunks(const Context& context, const Transform& transform, const void* in, std::size_t in_bytes,
                      void* out, std::size_t out_bytes, std::size_t pixels, std::size_t chunk) {
  if (!transform || chunk == 0) return false;
  const std::size_t chunks = (pixels + chunk - 1) / chunk;
  const auto* src = static_cast<const std::uint8_t*>(in);
  auto* dst = static_cast<std::uint8_t*>(out);
  base::parallel_ranges(chunks, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (context.failed()) return;
      const std::size_t first = i * chunk;
      const std::size_t count = std::min(chunk, pixels - first);
      cmsDoTransform(transform.get(), src + first * in_bytes, dst + first * out_bytes,
                     static_cast<cmsUInt32Number>(count));
    }
  });
  return !context.failed();
}

bool transform_scaled_chunks(const Context& context, const Transform& transform, const float* in,
                             std::size_t in_channels, float scale, void* out, std::size_t out_bytes,
                             std::size_t pixels, std::size_t chunk) {
  if (!transform || chunk == 0) return false;
  const std::size_t chunks = (pixels + chunk - 1) / chunk;
  auto* dst = static_cast<std::uint8_t*>(out);
  base::parallel_ranges(chunks, [&](std::size_t begin, std::size_t end) {
    std::vector<float> scaled;
    for (std::size_t i = begin; i < end; ++i) {
      if (context.failed()) return;
      const std::size_t first = i * chunk;
      const std::size_t count = std::min(chunk, pixels - first);
      const float* src = in + first * in_channels;
      scaled.resize(count * in_channels);
      for (std::size_t k = 0; k < scaled.size(); ++k) scaled[k] = src[k] * scale;
      cmsDoTransform(transform.get(), scaled.data(), dst + first * out_bytes, static_cast<cmsUInt32Number>(count));
    }
  });
  return !context.failed();
}

}  // namespace osprane::codecs::internal::lcms
