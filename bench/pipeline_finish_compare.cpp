// The finish stage of a 24 MP picture side by side with libvips' ICC
// transform, in one process, on the same picture and to the same result:
// linear Rec.2020 floats in, 8-bit sRGB out.
//
// Same input: our side reads the linear floats as they are (its working
// space is linear Rec.2020). vips reads the very same values scaled by 255
// (its ICC transform takes float samples on the 0..255 scale of 8-bit
// device values; given 0..1 it turns every pixel black), tagged with a
// linear Rec.2020 profile made here with Little CMS; the scaling is done
// once, before timing. Same output: both write new memory for every run
// (our render returns a fresh image; vips writes into a fresh block from
// the same allocator), so first-touch faults cost both the same. The
// difference between the two results is printed: our unedited finish tone
// maps and maps the gamut where vips clips, so they are close, not equal.
//
// Threads: one row with every pool thread on both sides (vips' concurrency
// set to the same count) and one row with one thread on each side. Each row
// warms both sides up once, then alternates ours, vips, ours, ... and
// prints the medians and the median of the run-by-run ratios (ours / vips:
// below 1 we are faster).
//
// A second table times the finish of a busy edit (every finishing step
// switched on: masks, dehaze, clarity, texture, sharpening, calibration,
// colour operators, vignette, curves, grain) against the memory floor: one
// parallel pass reading the prepared picture and writing the 8-bit result.
//
//   pipeline_finish_compare [runs (9)]
#include <lcms2.h>
#include <malloc.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "pipeline/finish.h"
#include "pipeline/render.h"
#include "raster/pixel_list.h"

namespace {

using namespace osprane;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kWidth = 6000, kHeight = 4000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "pipeline_finish_compare: %s: %s\n", what.c_str(), vips_error_buffer());
  std::exit(1);
}

double time_ms(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The picture of the render benchmark: linear, with noise and structure,
// the same on every run.
std::shared_ptr<const raster::Image<raster::Rgb>> photo() {
  return std::make_shared<const raster::Image<raster::Rgb>>(
      raster::from_fn(kWidth, kHeight, [](std::size_t x, std::size_t y) {
        const std::uint32_t h = static_cast<std::uint32_t>(x * 2654435761u ^ y * 40503u);
        const float n = static_cast<float>(h >> 20) / 4096.0f;
        const float ramp = static_cast<float>((x + y) % 1024) / 1024.0f;
        return raster::Rgb{0.05f + 0.5f * ramp + 0.1f * n, 0.08f + 0.3f * n, 0.02f + 0.6f * (1.0f - ramp)};
      }));
}

// A linear-light profile with the Rec.2020 primaries and D65 white, written
// to `path` for vips to read.
void write_linear_rec2020_profile(const std::string& path) {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  if (profile == nullptr || !cmsSaveProfileToFile(profile, path.c_str())) {
    std::fprintf(stderr, "pipeline_finish_compare: cannot write the linear Rec.2020 profile\n");
    std::exit(1);
  }
  cmsCloseProfile(profile);
}

struct Side {
  double ours_ms;
  double vips_ms;
  double ratio;
};

// Warm-up of each side, then `runs` alternating pairs.
Side alternate(int runs, const std::function<void()>& ours, const std::function<void()>& vips) {
  ours();
  vips();
  std::vector<double> o, v, r;
  for (int i = 0; i < runs; ++i) {
    o.push_back(time_ms(ours));
    v.push_back(time_ms(vips));
    r.push_back(o.back() / v.back());
  }
  return {median(o), median(v), median(r)};
}

// Every finishing step on, with one radial mask.
develop::settings::DevelopSettings busy_edit() {
  develop::settings::DevelopSettings s;
  s.light.exposure = 0.4;
  s.light.contrast = 20;
  s.light.highlights = -40;
  s.light.shadows = 35;
  s.effects.texture = 25;
  s.effects.clarity = 30;
  s.effects.dehaze = 20;
  s.vignette.amount = -30;
  s.vignette.roundness = -40;
  s.grain.amount = 30;
  s.calibration.shadows_tint = 20;
  s.calibration.red_hue = 10;
  s.curve.shadows = 10;
  s.curve.lights = -15;
  s.curve.refine_saturation = 60;
  s.color.vibrance = 20;
  s.color.saturation = 10;
  s.detail.sharpen_amount = 60;
  s.detail.sharpen_masking = 30;
  develop::settings::Mask mask;
  mask.id = 1;
  develop::settings::MaskComponent component;
  component.shape = develop::settings::MaskShape::Radial{{0.5, 0.5}, 0.3, 0.2, 10.0, 50.0, false};
  mask.components.push_back(component);
  mask.adjust.exposure = 0.5;
  mask.adjust.temp = 20;
  mask.adjust.clarity = 15;
  mask.adjust.saturation = 20;
  mask.adjust.color_hue = 200;
  mask.adjust.color_sat = 40;
  s.masks.push_back(mask);
  return s;
}

// One parallel pass that reads every prepared float sample and writes every
// output byte: the least a finish can cost.
void memory_floor(const raster::Image<raster::Rgb>& in, raster::Image<raster::Rgba8>& out) {
  std::atomic<std::uint32_t> sink{0};
  raster::par_rows(out.pixels, in.width, [&](std::size_t y, std::span<raster::Rgba8> row) {
    float acc = 0.0f;
    const raster::Rgb* src = in.pixels.data() + y * in.width;
    for (std::size_t x = 0; x < row.size(); ++x) {
      acc += src[x][0] + src[x][1] + src[x][2];
      row[x] = {static_cast<std::uint8_t>(x), 0, 0, 255};
    }
    sink += static_cast<std::uint32_t>(acc);
  });
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  if (VIPS_INIT(argv[0]) != 0) fail("starting libvips");
  const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 9;
  vips_cache_set_max(0);

  const auto picture = photo();
  const std::size_t samples = kWidth * kHeight * 3;
  std::vector<float> scaled(samples);
  const float* linear = picture->pixels.data()->data();
  for (std::size_t i = 0; i < samples; ++i) scaled[i] = linear[i] * 255.0f;
  const std::string profile_path = "/dev/shm/pipeline_finish_compare_" + std::to_string(getpid()) + ".icc";
  write_linear_rec2020_profile(profile_path);

  const develop::settings::DevelopSettings unedited;
  const auto frame = pipeline::geometry::Frame::with_lens(kWidth, kHeight, unedited, true, nullptr);
  pipeline::prepare::Planes planes = pipeline::prepare::Planes::fresh(1, 2);
  const pipeline::Prepared prepared =
      pipeline::prepare::prepare(picture, unedited, frame, true, planes, nullptr, static_cast<double>(kWidth));

  raster::Image<raster::Rgba8> ours_out;
  std::vector<std::uint8_t> vips_out;
  const auto run_ours = [&] {
    ours_out = pipeline::finish::finish(prepared, unedited, frame, {}, pipeline::OutputSpace::Srgb, std::nullopt,
                                        std::nullopt);
  };
  const auto run_vips = [&] {
    VipsImage* in = vips_image_new_from_memory(scaled.data(), samples * sizeof(float), kWidth, kHeight, 3,
                                               VIPS_FORMAT_FLOAT);
    if (in == nullptr) fail("wrapping the input");
    in->Type = VIPS_INTERPRETATION_sRGB;
    VipsImage* out = nullptr;
    if (vips_icc_transform(in, &out, "srgb", "input_profile", profile_path.c_str(), "embedded", FALSE, "intent",
                           VIPS_INTENT_RELATIVE, "depth", 8, nullptr) != 0)
      fail("icc_transform");
    const std::size_t bytes = kWidth * kHeight * 3;
    void* block = raster::pixel_memory::allocate(bytes);
    VipsImage* target = vips_image_new_from_memory(block, bytes, kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
    if (out->BandFmt != VIPS_FORMAT_UCHAR || out->Bands != 3) fail("unexpected vips result");
    if (vips_image_write(out, target) != 0) fail("computing the vips result");
    // The first result (a warm-up run) is kept for the comparison.
    if (vips_out.empty()) {
      vips_out.assign(static_cast<const std::uint8_t*>(block), static_cast<const std::uint8_t*>(block) + bytes);
    }
    g_object_unref(target);
    g_object_unref(out);
    g_object_unref(in);
    raster::pixel_memory::release(block, bytes);
  };

  const std::size_t all = base::pool_threads();
  std::printf("finish of an unedited 24 MP picture (linear Rec.2020 float -> 8-bit sRGB) vs vips icc_transform\n");
  std::printf("%-8s %-8s %10s %10s %12s\n", "ours_thr", "vips_thr", "ours_ms", "vips_ms", "ours/vips");
  for (const std::size_t threads : {all, std::size_t{1}}) {
    const base::PoolThreadLimit limit(threads);
    vips_concurrency_set(static_cast<int>(threads));
    const Side s = alternate(threads == 1 ? std::max(5, runs / 2) : runs, run_ours, run_vips);
    std::printf("%-8zu %-8zu %10.1f %10.1f %12.3f\n", threads, threads, s.ours_ms, s.vips_ms, s.ratio);
  }
  // The two results side by side.
  int worst = 0;
  std::size_t off_by_more = 0;
  for (std::size_t i = 0; i < kWidth * kHeight; ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      const int d = std::abs(int(ours_out.pixels[i][k]) - int(vips_out[i * 3 + k]));
      worst = std::max(worst, d);
      if (d > 1) ++off_by_more;
    }
  }
  std::printf("results: largest difference %d levels; %.3f %% of samples differ by more than 1\n", worst,
              100.0 * static_cast<double>(off_by_more) / static_cast<double>(samples));

  // A busy edit against the memory floor, every pool thread.
  const auto busy = busy_edit();
  const auto busy_frame = pipeline::geometry::Frame::with_lens(kWidth, kHeight, busy, true, nullptr);
  pipeline::prepare::Planes busy_planes = pipeline::prepare::Planes::fresh(1, 2);
  const pipeline::Prepared busy_prepared =
      pipeline::prepare::prepare(picture, busy, busy_frame, true, busy_planes, nullptr, static_cast<double>(kWidth));
  raster::Image<raster::Rgba8> floor_out;
  const Side b = alternate(
      runs,
      [&] {
        ours_out = pipeline::finish::finish(busy_prepared, busy, busy_frame, {}, pipeline::OutputSpace::Srgb,
                                            std::nullopt, std::nullopt);
      },
      [&] {
        floor_out = raster::Image<raster::Rgba8>{raster::PixelList<raster::Rgba8>::uninitialized(kWidth * kHeight),
                                                 kWidth, kHeight};
        memory_floor(*picture, floor_out);
      });
  std::printf("busy-edit finish, %zu threads: %.1f ms; memory floor (read float RGB, write fresh 8-bit RGBA) %.1f ms; "
              "ratio %.2f\n",
              all, b.ours_ms, b.vips_ms, b.ratio);
  std::remove(profile_path.c_str());
  vips_shutdown();
  return 0;
}
