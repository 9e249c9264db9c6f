// The local edits of a develop-settings document from outside (sidecar,
// preset, import) rendered on a small window: masks rasterised and
// evaluated, spots applied, red eyes resolved and corrected, noise reduced,
// the prepare stage and the read window. Nothing may crash, hang or
// allocate beyond the window's size, whatever the records hold.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "develop/settings.h"
#include "pipeline/geometry.h"
#include "pipeline/noise_reduction.h"
#include "pipeline/prepare.h"
#include "pipeline/redeye.h"
#include "pipeline/spots.h"

using namespace osprane;
using raster::Image;
using raster::Rgb;

namespace {

constexpr std::size_t kWidth = 48, kHeight = 36;
// Documents longer than this add nothing the shorter ones do not reach.
constexpr std::size_t kMaxInput = 16 * 1024;

Image<Rgb> window() {
  return raster::from_fn(kWidth, kHeight, [](std::size_t x, std::size_t y) {
    const float v = 0.02f + 0.9f * static_cast<float>((x * 5 + y * 11) % 23) / 23.0f;
    return Rgb{v, v * 0.7f + 0.05f, 0.3f};
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = develop::settings::DevelopSettings::read_json_text(text);
  if (!read) return 0;
  const develop::settings::DevelopSettings& s = *read;
  static const Image<Rgb> source = window();
  const auto frame = pipeline::geometry::Frame::with_lens(kWidth, kHeight, s, true, nullptr);

  Image<Rgb> img = frame.sample(source, kWidth, kHeight);
  pipeline::spots::apply(img, s.spots, frame, static_cast<double>(kWidth));
  const auto eyes = pipeline::redeye::resolve(source, s.orientation, s.red_eye, frame.norm_to_out(kWidth, kHeight),
                                              static_cast<double>(kWidth), kWidth, kHeight);
  pipeline::redeye::apply(img, eyes);
  pipeline::noise_reduction::apply_nr(img, pipeline::noise_reduction::nr_params(s, 1.0f));
  auto planes = pipeline::prepare::Planes::fresh(1, 1);
  const auto prepared = pipeline::prepare::prepare(std::make_shared<const Image<Rgb>>(std::move(img)), s, frame, false,
                                                 planes, nullptr, static_cast<double>(kWidth));
  for (const auto& m : prepared.masks)
    if (m.alpha.width != kWidth || m.alpha.height != kHeight) __builtin_trap();
  const auto read_window = pipeline::spots::window_for_reads_checked(s, frame, kWidth, kHeight, {10, 8, 20, 12},
                                                                     static_cast<double>(kWidth));
  if (read_window && (read_window->x + read_window->width > kWidth || read_window->y + read_window->height > kHeight))
    __builtin_trap();
  return 0;
}
