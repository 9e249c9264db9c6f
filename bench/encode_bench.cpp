// Still-image encoding against the peers on the same pixels, side by side in
// one run: a 24 MP photo (6000 × 4000) as a quality-90 4:2:0 JPEG against
// `cjpeg -optimize` and `vips jpegsave` (optimised Huffman tables, 4:2:0),
// and a 12 MP photo (4240 × 2832, 8-bit RGB) as PNG against `vips pngsave`
// at the same settings (zlib level 1, adaptive filtering) and at libpng's
// defaults.
//
// The pixels come from the shared sample photo, enlarged with `convert`
// into /dev/shm as PPM (cjpeg's input) and as a VIPS native file (mapped,
// so libvips spends nothing on decoding). Ours encodes from memory to
// memory. A peer's time is its wall time minus that of the same command on
// a 16 × 16 picture (start-up and library loading); its output goes to
// /dev/null or /dev/shm. The last benchmark prints our time over each
// peer's (below 1: faster) and the load average while measuring.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "codecs/encode_jpeg.h"
#include "codecs/encode_png.h"
#include "peer_process.h"

namespace {

using namespace osprane;
namespace fs = std::filesystem;
using bench::best;
using bench::record;
using bench::run;

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// A binary P6 file with maxval 255, as `convert` writes it.
Picture read_ppm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  Picture p{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  p.rgb.resize(std::size_t(w) * h * 3);
  in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
  if (magic != "P6" || max != 255 || !in) p = {};
  return p;
}

struct Inputs {
  fs::path dir;
  Picture photo24, photo12;
  bool ready = false;
  Inputs() {
    const char* shared = std::getenv("OSPRANE_SHARED_DATA");
    const fs::path data = shared ? fs::path(shared) : fs::path("../shared/data");
    const fs::path photo = data / "images/jpeg/mei_Canon_EOS-1D_Mark_III_via_Lightroom.jpg";
    dir = fs::exists("/dev/shm") ? fs::path("/dev/shm/osprane_encode_bench") : fs::temp_directory_path() / "osprane_encode_bench";
    fs::create_directories(dir);
    const std::string d = dir.string();
    if (!fs::exists(photo) || !bench::have("convert") || !bench::have("vips")) return;
    const std::string p = photo.string();
    if (run("convert '" + p + "' -resize '6000x4000!' '" + d + "/p24.ppm'") < 0 ||
        run("convert '" + p + "' -resize '4240x2832!' '" + d + "/p12.ppm'") < 0 ||
        run("convert '" + p + "' -resize '16x16!' '" + d + "/tiny.ppm'") < 0)
      return;
    for (const char* name : {"p24", "p12", "tiny"})
      if (run("vips copy '" + d + "/" + name + ".ppm' '" + d + "/" + name + ".v'") < 0) return;
    photo24 = read_ppm(dir / "p24.ppm");
    photo12 = read_ppm(dir / "p12.ppm");
    ready = photo24.width == 6000 && photo12.width == 4240;
  }
  ~Inputs() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

template <class Encode>
void time_ours(benchmark::State& state, const char* name, Encode&& encode) {
  if (!inputs().ready) {
    state.SkipWithError("the shared sample photo, convert or vips is missing");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto bytes = encode();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!bytes) {
      state.SkipWithError("encode failed");
      return;
    }
    benchmark::DoNotOptimize(bytes->data());
    state.SetIterationTime(seconds);
    state.counters["bytes"] = static_cast<double>(bytes->size());
    record(name, seconds);
  }
  state.counters["load"] = load_average();
}

void jpeg_ours(benchmark::State& state) {
  const Picture& p = inputs().photo24;
  time_ours(state, "jpeg_ours", [&] {
    return codecs::encode::encode_jpeg({{codecs::EncodeSamples::U8(p.rgb)}, p.width, p.height, 3}, 90, 2, {});
  });
}

void jpeg_ours_1thread(benchmark::State& state) {
  base::PoolThreadLimit one(1);
  const Picture& p = inputs().photo24;
  time_ours(state, "jpeg_ours_1", [&] {
    return codecs::encode::encode_jpeg({{codecs::EncodeSamples::U8(p.rgb)}, p.width, p.height, 3}, 90, 2, {});
  });
}

void png_ours(benchmark::State& state) {
  const Picture& p = inputs().photo12;
  time_ours(state, "png_ours", [&] {
    return codecs::encode::encode_png({{codecs::EncodeSamples::U8(p.rgb)}, p.width, p.height, 3}, {});
  });
}

// A peer command with {in} replaced by the input stem: timed on the photo
// and on the tiny picture, the difference recorded.
void peer(benchmark::State& state, const char* name, const std::string& pattern, const char* input) {
  if (!inputs().ready) {
    state.SkipWithError("the shared sample photo, convert or vips is missing");
    return;
  }
  const auto command = [&](const std::string& stem) {
    std::string c = pattern;
    for (std::size_t at; (at = c.find("{in}")) != std::string::npos;) c.replace(at, 4, (inputs().dir / stem).string());
    for (std::size_t at; (at = c.find("{out}")) != std::string::npos;)
      c.replace(at, 5, (inputs().dir / "out").string());
    return c + " >/dev/null 2>&1";
  };
  double best_net = 1e9;
  for (auto _ : state) {
    const double full = run(command(input));
    const double tiny = run(command("tiny"));
    if (full < 0 || tiny < 0) {
      state.SkipWithError(("peer failed: " + command(input)).c_str());
      return;
    }
    const double net = std::max(full - tiny, 1e-6);
    state.SetIterationTime(net);
    best_net = std::min(best_net, net);
  }
  record(name, best_net);
  state.counters["load"] = load_average();
}

void ratios(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(best().size());
  const std::pair<const char*, std::pair<const char*, const char*>> pairs[] = {
      {"jpeg_ours/cjpeg_optimize", {"jpeg_ours", "cjpeg"}},
      {"jpeg_ours_1thread/cjpeg_optimize", {"jpeg_ours_1", "cjpeg"}},
      {"jpeg_ours/vips_jpegsave", {"jpeg_ours", "vips_jpeg"}},
      {"png_ours/vips_pngsave_level1", {"png_ours", "vips_png1"}},
      {"png_ours/vips_pngsave_defaults", {"png_ours", "vips_png"}},
  };
  for (const auto& [counter, names] : pairs)
    if (const auto r = bench::ratio(names.first, names.second)) state.counters[counter] = *r;
  state.counters["load"] = load_average();
  state.counters["pool_threads"] = static_cast<double>(base::pool_threads());
}

BENCHMARK(jpeg_ours)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg_ours_1thread)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peer, cjpeg_optimize, "cjpeg", "cjpeg -quality 90 -sample 2x2 -optimize -outfile /dev/null {in}.ppm",
                  "p24")
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peer, vips_jpegsave, "vips_jpeg",
                  "vips jpegsave {in}.v {out}.jpg --Q 90 --subsample-mode on --optimize-coding", "p24")
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(png_ours)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peer, vips_pngsave_level1, "vips_png1", "vips pngsave {in}.v {out}.png --compression 1 --filter all",
                  "p12")
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peer, vips_pngsave_defaults, "vips_png", "vips pngsave {in}.v {out}.png", "p12")
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ratios)->Iterations(1);

}  // namespace
