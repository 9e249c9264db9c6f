// The ICC engine (Little CMS) behind small owning handles. Every call runs
// in its own engine context whose error handler records a failure instead
// of printing it, so that concurrent calls never share error state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <lcms2.h>

#include "color/spaces.h"
#include "io/bytes.h"

namespace osprane::codecs::internal::lcms {

class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  cmsContext get() const { return context_; }
  // True once the engine has reported an error in this context.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // Forgets errors reported while a long-lived object was being built, so
  // that later failures are its own.
  void clear_failures() { failed_.store(false, std::memory_order_relaxed); }

 private:
  static void on_error(cmsContext context, cmsUInt32Number code, const char* text);
  cmsContext context_;
  std::atomic<bool> failed_{false};
};

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

// The bytes as a profile; nothing below 132 bytes, at 10 MiB or above, or
// when the engine refuses them.
Profile open(const Context& context, io::Bytes bytes);
// The engine's sRGB profile.
Profile srgb(const Context& context);
// Linear Rec.2020: its primaries and D65 white with an identity
// parametric curve on every channel.
Profile linear_rec2020(const Context& context);
// An RGB profile of the primaries of `to_xyz_d50`'s columns with the sRGB
// curve on every channel.
Profile srgb_curves_with_colorants(const Context& context, const color::Mat3& to_xyz_d50);

// A profile's data colour space and connection space as the raw header
// signatures: a file may hold any value there, so they are never kept in
// the engine's enumeration types.
std::uint32_t data_space(const Profile& profile);
std::uint32_t connection_space(const Profile& profile);
inline constexpr std::uint32_t RGB_DATA = cmsSigRgbData;
inline constexpr std::uint32_t GRAY_DATA = cmsSigGrayData;
inline constexpr std::uint32_t CMYK_DATA = cmsSigCmykData;
inline constexpr std::uint32_t XYZ_DATA = cmsSigXYZData;
inline constexpr std::uint32_t LAB_DATA = cmsSigLabData;

// The float pixel layout of a data colour space: RGB, grey or CMYK (values
// 0..100 in the engine); 0 for any other space.
cmsUInt32Number float_layout(std::uint32_t space);
// Channels of that layout: 3, 1, 4, or 0.
std::uint32_t channels_of(std::uint32_t space);

// A transform with the engine's default options; nothing on failure.
Transform transform(const Context& context, const Profile& from, cmsUInt32Number from_layout, const Profile& to,
                    cmsUInt32Number to_layout, cmsUInt32Number intent, cmsUInt32Number flags = 0);

// The raw bytes of a tag as stored (linked tags resolved); empty when absent.
std::vector<std::uint8_t> raw_tag(const Profile& profile, cmsTagSignature tag);

}  // namespace osprane::codecs::internal::lcms

namespace osprane::codecs::internal::lcms {

// Runs the transform over `pixels` pixels of `in_bytes` and `out_bytes`
// bytes each, in chunks of `chunk` pixels spread over the shared pool; each
// chunk writes only its own part of `out`. False when the engine reported an
// error in the context (chunks not yet started are then skipped).
bool transform_chunks(const Context& context, const Transform& transform, const void* in, std::size_t in_bytes,
                      void* out, std::size_t out_bytes, std::size_t pixels, std::size_t chunk);
// The same for float input whose values must first be multiplied by
// `scale` (the engine's CMYK runs 0..100); each chunk scales its own copy.
bool transform_scaled_chunks(const Context& context, const Transform& transform, const float* in,
                             std::size_t in_channels, float scale, void* out, std::size_t out_bytes,
                             std::size_t pixels, std::size_t chunk);

}  // namespace osprane::codecs::internal::lcms

namespace osprane::codecs::internal {

// A transform that outlives the call that built it, with its context.
struct EngineTransform {
  std::shared_ptr<lcms::Context> context;
  lcms::Transform transform;
};

}  // namespace osprane::codecs::internal
