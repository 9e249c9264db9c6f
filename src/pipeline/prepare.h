// The local-adjustment prepare stage: from the linear image at the end of
// the linear stage, everything the finish stage needs for local effects (log
// luminance, the smooth bases of highlights/shadows, clarity, texture and
// dehaze, a blurred chromaticity plane, the dehaze airlight and the
// evaluated masks). The planes are kept between renders of one source in a
// `Planes` record, each in a slot keyed by what it was built with, so that
// moving one slider does not recompute the rest.
//
// Radii are fractions of the scale length m (the long side of the whole
// source in output pixels), so effects look alike at every output size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pipeline/masks.h"
#include "pipeline/timing.h"
#include "pipeline/white_balance.h"
#include "raster/image.h"

namespace osprane::develop::settings {
struct DevelopSettings;
}

namespace osprane::pipeline::geometry {
struct Frame;
}

namespace osprane::pipeline::prepare {

using Plane = raster::Image<float>;
using SharedPlane = std::shared_ptr<const Plane>;
using SharedRgb = std::shared_ptr<const raster::Image<raster::Rgb>>;

// Largest tone-base radius in output pixels unless a render is exact, and
// largest median radius.
inline constexpr float kMaxBaseRadius = 24.0f;
inline constexpr std::uint32_t kMaxMedianRadius = 24;
// The dehaze airlight is estimated from one value in this many.
inline constexpr std::size_t kAirlightStride = 7;
// Entries of the process-wide cache of whole-frame airlight proxies.
inline constexpr std::size_t kAirlightProxies = 4;

// The radii one render needs; absent means the plane is not needed.
struct PlaneSigmas {
  std::optional<float> base_radius;     // guided-filter scale of the tone base
  std::optional<float> clarity_radius;  // guided-filter scale of the clarity base
  std::optional<float> texture_sigma;   // Gaussian of the texture base
  std::optional<float> dehaze_sigma;    // Gaussian of the dark-channel plane
  std::optional<float> chroma_sigma;    // Gaussian of the chromaticity plane
  std::uint32_t median_radius = 0;      // median pre-filter of the tone base; 0 = none
  friend bool operator==(const PlaneSigmas&, const PlaneSigmas&) = default;
};

// What the tone base was built with.
struct BaseKey {
  std::uint32_t radius_bits = 0;
  bool current_process = true;
  std::uint32_t median_radius = 0;
  friend bool operator==(const BaseKey&, const BaseKey&) = default;
};

// One cached plane and the key it was built with; empty without a plane.
template <class Key, class P>
struct Slot {
  std::shared_ptr<const P> plane;
  Key key{};
};

// The working planes of one source between renders. A slot whose plane is
// not needed by a render is neither used nor cleared.
struct Planes {
  Slot<BaseKey, Plane> base;
  std::uint64_t nr_key = 0;      // the linear input, noise reduction included
  std::uint64_t pre_nr_key = 0;  // the same without the noise-reduction part
  SharedPlane log_l;             // belongs to nr_key
  Slot<std::uint32_t, Plane> clarity;
  Slot<std::uint32_t, Plane> texture;
  Slot<std::uint32_t, Plane> dehaze;
  float dehaze_airlight = 1.0f;  // estimated with the dehaze plane
  Slot<std::uint32_t, raster::Image<raster::Rgb>> chroma;

  // Both keys set, every plane absent.
  static Planes fresh(std::uint64_t nr_key, std::uint64_t pre_nr_key);
  // What survives a change of the noise-reduction settings alone: the tone
  // base, clarity, dehaze (with its airlight) and chroma planes and
  // pre_nr_key; nr_key becomes 0 and log_l and texture go.
  Planes for_other_nr() &&;
};

// The prepare stage's result, handed to the finish stage. Planes are shared
// read-only.
struct Prepared {
  std::vector<masks::Evaluated> masks;
  SharedRgb image;  // the linear image the planes were computed from
  SharedPlane log_l;
  SharedPlane base;  // the tone base, or log_l when none is needed
  SharedPlane clarity;
  SharedPlane texture;
  SharedPlane dehaze;
  std::shared_ptr<const raster::Image<raster::Rgb>> chroma;
  double scale = 0.0;     // the scale length m
  float airlight = 1.0f;  // 1 without a dehaze plane
};

// The radii for the settings at scale length m; `exact` lifts the cap on
// the tone-base radius.
PlaneSigmas plane_sigmas(const develop::settings::DevelopSettings& settings, double m, bool exact);

// The tone-base key: radius bits, the settings' process and the median.
BaseKey base_key(const develop::settings::DevelopSettings& settings, float radius, std::uint32_t median_radius);

// The slot's plane when it was built with an equal key; otherwise the step
// is run (timed under `label`), its plane stored with the key and returned.
template <class Key, class P, class Build>
std::shared_ptr<const P> plane_at(Slot<Key, P>& slot, const Key& key, std::string_view label, Build&& build) {
  if (slot.plane && slot.key == key) return slot.plane;
  slot.plane = std::make_shared<const P>(timed(label, std::forward<Build>(build)));
  slot.key = key;
  return slot.plane;
}

// The median-prefiltered (median radius above 0), fast-guided tone base.
Plane tone_base(const Plane& log_l, std::uint32_t median_radius, float radius);

// log2(max(Y, 1e-7) / 0.18) of the Rec.2020 luminance Y: 0 is mid grey, one
// unit one stop.
float log_lum(const raster::Rgb& p);
// The smallest channel; a NaN channel yields to the others.
float dark_of(const raster::Rgb& p);

// The value at 99.5 % of the samples in the IEEE total order (a selection,
// not a sort), at least 0.05; 1 without samples.
float airlight_of(std::vector<float> samples);

// Everything the finish stage needs for local effects, built or reused
// through `planes`. `image` is the noise-reduced linear image of the output
// window, `frame` the render's frame, m its scale length, `mattes` the
// source's camera mattes if any.
Prepared prepare(SharedRgb image, const develop::settings::DevelopSettings& settings, const geometry::Frame& frame,
                 bool exact, Planes& planes, const masks::Mattes* mattes, double m);

// The dehaze airlight of the whole frame (not of a zoomed window) from a
// proxy of the source sampled through the frame at proxy_w × proxy_h and
// white-balanced; proxies are cached process-wide (the last four) by the
// source's sampled pixels, the frame and the proxy size.
float frame_airlight(const raster::Image<raster::Rgb>& source, const white_balance::WbSource& wb,
                     const develop::settings::DevelopSettings& settings, const geometry::Frame& frame,
                     std::size_t proxy_w, std::size_t proxy_h);

}  // namespace osprane::pipeline::prepare

namespace osprane::pipeline {
// The finish stage and the render driver name the prepare stage's result
// without the module.
using prepare::Prepared;
}  // namespace osprane::pipeline
