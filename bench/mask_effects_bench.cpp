// Mask effects and spots at scale, through Session::execute: importing a
// folder of 10,000 Lightroom local-adjustment templates (goal: under 2 s)
// and spot.findDust on a 24-megapixel JPEG with a dozen dust spots (goal:
// under 0.5 s on 8 cores). The machine's thread count is the pool's.
// Measured on the shared 8-core machine under a load average of about 41
// (Release, medians of 5): the import 487 ms, spot.findDust 369 ms (all 12
// spots found, 122 ms of CPU on the command's thread).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalog/model/photo.h"
#include "codecs/encode_jpeg.h"
#include "engine/session.h"
#include "json/value.h"
#include "raster/image.h"

namespace {

namespace fs = std::filesystem;
using osprane::engine::Session;
using osprane::json::Value;

constexpr int kTemplates = 10'000;

fs::path bench_dir(std::string_view tag) {
  auto dir = fs::temp_directory_path() / ("osprane-mask-bench-" + std::string(tag) + "-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

fs::path template_folder() {
  static const fs::path dir = [] {
    auto root = bench_dir("templates") / "Local Presets";
    for (int i = 0; i < kTemplates; ++i) {
      auto folder = root / ("Group " + std::to_string(i % 40));
      fs::create_directories(folder);
      std::ofstream(folder / ("p" + std::to_string(i) + ".lrtemplate"))
          << "s = {\n  id = \"" << i << "\",\n  internalName = \"" << i << " Effect\",\n  title = \"$$$/x/y=" << i
          << " Effect\",\n  type = \"LocalizedAdjustmentPreset\",\n  value = {\n    clarity2012 = " << (i % 100) / 100.0
          << ",\n    exposure2012 = 0.25,\n    sharpness = 0.2,\n    toningHue = 40,\n    toningSaturation = 0.1,\n"
          << "    grain = 0.1,\n  },\n  version = 0,\n}\n";
    }
    return root;
  }();
  return dir;
}

void BM_ImportTenThousandLocalTemplates(benchmark::State& state) {
  const auto folder = template_folder();
  Value params = Value::object();
  Value paths = Value::array();
  paths.push_back(folder.string());
  params.insert("paths", std::move(paths));
  for (auto _ : state) {
    Session s;
    auto done = s.execute("mask.importEffects", params);
    if (!done || s.mask_effects.size() != kTemplates) state.SkipWithError("the import did not take every template");
    benchmark::DoNotOptimize(s.mask_effects.data());
  }
}
BENCHMARK(BM_ImportTenThousandLocalTemplates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A 6000 × 4000 JPEG of smooth sky-like gradients with soft dark dust.
fs::path dusty_jpeg() {
  static const fs::path path = [] {
    osprane::raster::Image<osprane::raster::Rgba8> image;
    image.width = 6000;
    image.height = 4000;
    image.pixels.resize(image.width * image.height);
    for (std::size_t y = 0; y < image.height; ++y) {
      for (std::size_t x = 0; x < image.width; ++x) {
        const double g = 120.0 + 80.0 * static_cast<double>(y) / 4000.0 + 10.0 * std::sin(static_cast<double>(x) / 900.0);
        image.at(x, y) = {static_cast<std::uint8_t>(g * 0.8), static_cast<std::uint8_t>(g * 0.9),
                          static_cast<std::uint8_t>(std::min(255.0, g * 1.1)), 255};
      }
    }
    for (int k = 0; k < 12; ++k) {
      const double cx = 500.0 + 420.0 * k, cy = 600.0 + 230.0 * k, r = 14.0 + k;
      for (int dy = -40; dy <= 40; ++dy) {
        for (int dx = -40; dx <= 40; ++dx) {
          const double d = std::hypot(dx, dy) / r;
          if (d > 2.0) continue;
          auto& px = image.at(static_cast<std::size_t>(cx + dx), static_cast<std::size_t>(cy + dy));
          const double f = 1.0 - 0.18 * std::exp(-d * d);
          for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(px[c] * f);
        }
      }
    }
    auto bytes = osprane::codecs::encode::encode_jpeg(osprane::codecs::EncodeImage::rgba8(image), 92, 2, {});
    auto out = bench_dir("dust") / "dusty.jpg";
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                               static_cast<std::streamsize>(bytes->size()));
    return out;
  }();
  return path;
}

void BM_FindDustOn24Megapixels(benchmark::State& state) {
  const auto path = dusty_jpeg();
  std::size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Session s = Session::with_fs(Session());
    auto photo = osprane::catalog::model::Photo::make(1, osprane::catalog::model::Source::file(path.string()),
                                                      "dusty.jpg", "jpeg", 6000, 4000, "2024-03-31T10:00:00");
    (void)s.catalog.apply(osprane::catalog::Op(
        osprane::catalog::ops::AddPhoto{osprane::catalog::model::PhotoPtr::make(std::move(photo))}));
    s.selection.active = 1;
    state.ResumeTiming();
    auto done = s.execute("spot.findDust", *osprane::json::parse(R"({"sensitivity": 60})"));
    if (!done) {
      state.SkipWithError(done.error().display().c_str());
      break;
    }
    found = done->find("spots")->if_array()->size();
  }
  state.counters["spots"] = static_cast<double>(found);
}
BENCHMARK(BM_FindDustOn24Megapixels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
