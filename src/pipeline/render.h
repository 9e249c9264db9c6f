// The processor render of one decoded photo: plan, sample, white balance
// with spots and noise reduction, prepare, finish, histogram and overlay,
// with the early stages looked up in and stored to a per-view stage cache
// when one is given. No entry point reports errors: sizes are at least one
// pixel and optional results are absent when they cannot be made.
//
// With the environment variable OSPRANE_PROFILE present, every render
// writes one timing line per stage to standard error.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "develop/settings.h"
#include "pipeline/geometry.h"
#include "pipeline/plan.h"
#include "pipeline/request.h"
#include "pipeline/stage_cache.h"
#include "raster/histogram.h"

namespace osprane::pipeline {

// Without a stage cache.
Rendered render(const raster::Image<raster::Rgb>& source, const SourceInfo& info,
                const develop::settings::DevelopSettings& settings, const RenderRequest& request);

// Stages are looked up in and stored to `cache`; the source is identified
// by its shared allocation.
Rendered render_cached(const SharedImage& source, const SourceInfo& info,
                       const develop::settings::DevelopSettings& settings, const RenderRequest& request,
                       StageCache& cache);

// The settings a request renders: as they are for FloatHdr, else their SDR
// rendition. Does not apply `effective`.
develop::settings::SettingsView settings_for(const develop::settings::DevelopSettings& settings,
                                             const RenderRequest& request);

// The histogram of a small HDR render (384 pixels on the long side at
// most), with the headroom in its upper bins; absent unless HDR is on and
// the request is a plain, exact, whole-image Rgba8 render.
std::optional<raster::Histogram> hdr_histogram(const raster::Image<raster::Rgb>& source, const SourceInfo& info,
                                               const develop::settings::DevelopSettings& settings,
                                               const RenderRequest& request);

struct ColorSample {
  double l = 0.0;
  double a = 0.0;
  double b = 0.0;
  friend bool operator==(const ColorSample&, const ColorSample&) = default;
};

// The mean Oklab colour (of exposed, softly compressed linear values) of
// the 3 × 3 block under a normalised source point; absent when the point
// maps outside the rendered image.
std::optional<ColorSample> color_range_sample(const raster::Image<raster::Rgb>& source, const SourceInfo& info,
                                              const develop::settings::DevelopSettings& settings,
                                              const RenderRequest& request, double x, double y);

// Whether the linear steps need the processor (defringe, spots, camera
// local tone).
bool linear_steps_need_processor(const develop::settings::DevelopSettings& settings, const SourceInfo& info);

// The linear steps without sampling and noise reduction: local tone, white
// balance, defringe, spots and red eye.
void apply_linear_steps(raster::Image<raster::Rgb>& image, const SourceInfo& info, const Plan& plan);

// The geometry frame of a photo with its automatic lateral CA terms.
geometry::Frame frame_for(const raster::Image<raster::Rgb>& source, const SourceInfo& info,
                          const develop::settings::DevelopSettings& settings, bool apply_crop);

// The full-resolution output size (no automatic CA, no lower bound).
std::array<double, 2> native_output_size(std::uint64_t width, std::uint64_t height,
                                         const develop::settings::DevelopSettings& settings);

}  // namespace osprane::pipeline
