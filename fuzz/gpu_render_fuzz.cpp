// The GPU develop render on the software Vulkan device with arbitrary
// develop settings and a 24 × 16 source holding NaN, infinity and negative
// values: it never crashes, never makes the device report an error (which
// would switch the GPU off) and either renders or declines with a size or
// all-black reason.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "develop/settings.h"
#include "gpu/ctx.h"
#include "gpu/develop.h"
#include "gpu/gpu.h"

using namespace osprane;

namespace {

gpu::ctx::Gpu* context() {
  static gpu::ctx::Gpu* made = [] {
    auto g = gpu::ctx::Gpu::create(gpu::backend::kCompiled, true);
    return g ? g->release() : nullptr;
  }();
  return made;
}

pipeline::SharedImage source(std::uint8_t seed) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  return std::make_shared<raster::Image<raster::Rgb>>(raster::from_fn(24, 16, [&](std::size_t x, std::size_t y) {
    const std::size_t i = y * 24 + x;
    if (i == seed % 384u) return raster::Rgb{nan, 0.2f, 0.1f};
    if (i == (seed * 7u + 11u) % 384u) return raster::Rgb{inf, inf, inf};
    if (i == (seed * 13u + 5u) % 384u) return raster::Rgb{-inf, -0.5f, nan};
    return raster::Rgb{0.02f * static_cast<float>(x), 0.03f * static_cast<float>(y), 0.3f - 0.01f * static_cast<float>(x)};
  }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gpu::ctx::Gpu* g = context();
  if (!g || size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  auto settings = develop::settings::DevelopSettings::read_json_text(text);
  if (!settings) return 0;
  pipeline::RenderRequest r;
  r.width = 24;
  r.height = 16;
  r.exact = (data[1] & 1) != 0;
  r.space = pipeline::output::ALL_OUTPUT_SPACES[(data[1] >> 1) % pipeline::output::ALL_OUTPUT_SPACES.size()];
  pipeline::SourceInfo info;
  info.is_raw = (data[1] & 64) != 0;
  const gpu::Outcome got = gpu::try_render_on(*g, source(data[0]), info, *settings, r, nullptr);
  if (gpu::broken()) __builtin_trap();
  if (got.kind == gpu::Outcome::Kind::Declined) return 0;
  if (got.kind == gpu::Outcome::Kind::Fallback &&
      got.reason.find("entirely black") == std::string::npos &&
      got.reason.find("storage-buffer limit") == std::string::npos)
    __builtin_trap();
  return 0;
}
