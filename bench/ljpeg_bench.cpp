// Lossless JPEG decoding of a 24 MP 14-bit mosaic, against LibRaw and dcraw
// on the same files.
//
// The mosaic comes from a real photograph of the shared data (6000 × 4000,
// linearised, with photon and read noise so that the entropy-coded data has
// the statistics of a camera file) and is written as three DNGs with the
// project's encoder and TIFF writer: 256 × 256 lossless JPEG tiles (as DNG
// writers make them), one lossless JPEG strip (one frame, as most vendor
// raws hold it) and uncompressed strips. Both sides decode the same files.
//
// Peers run as processes. LibRaw's own timing (`dcraw_emu -timing`) gives
// its unpack time alone, without start-up, parsing or output. dcraw has no
// timing of its own: its decode time is the processor time of its run on
// the lossless JPEG file minus that of its run on the uncompressed file of
// the same picture (start-up, parsing and writing the same output), and
// both runs are reported too. The ratios take the best time of each side;
// on a busy machine the processor-time ratios are the steadier ones.
// The last benchmark prints our time over each peer's (below 1: faster).
// Set OSPRANE_LJPEG_BENCH_DIR to keep the three files in that folder.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/parallel.h"
#include "peer_process.h"
#include "ljpeg/ljpeg.h"
#include "ljpeg/ljpeg_encode.h"
#include "raw/containers/tiffraw.h"
#include "tiff/reader.h"
#include "tiff/writer.h"

namespace {

using namespace osprane;
namespace fs = std::filesystem;
using bench::best;
using bench::have;
using bench::own_cpu_seconds;
using bench::record;
using bench::run;
using ByteList = std::vector<std::uint8_t>;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000, kBits = 14, kTile = 256;

std::optional<fs::path> shared_data() {
  if (const char* env = std::getenv("OSPRANE_SHARED_DATA"); env && *env) return fs::path(env);
  for (const char* candidate : {"../shared/data", "../../shared/data", "../../../shared/data"}) {
    if (fs::is_directory(candidate)) return fs::path(candidate);
  }
  return std::nullopt;
}

ByteList load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteList(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 14-bit RGGB mosaic of the photograph, scaled up to 6000 × 4000.
std::vector<std::uint16_t> mosaic_of(const ByteList& jpeg) {
  tjhandle h = tjInitDecompress();
  int w = 0, ht = 0, sub = 0, cs = 0;
  tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &ht, &sub, &cs);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * ht * 3);
  tjDecompress2(h, jpeg.data(), jpeg.size(), rgb.data(), w, 0, ht, TJPF_RGB, 0);
  tjDestroy(h);
  float linear[256];
  for (int i = 0; i < 256; ++i) {
    const float v = static_cast<float>(i) / 255.0f;
    linear[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  }
  std::vector<std::uint16_t> out(std::size_t{kWidth} * kHeight);
  std::mt19937 rng(7);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  const float black = 512.0f, scale = 14000.0f, read_noise = 3.0f, gain = 0.8f;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    const std::size_t sy = static_cast<std::size_t>(y) * ht / kHeight;
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::size_t sx = static_cast<std::size_t>(x) * w / kWidth;
      const int channel = (y & 1) + (x & 1);  // 0 red, 1 green, 2 blue
      const float signal = linear[rgb[(sy * w + sx) * 3 + channel]] * scale;
      const float noisy = black + signal + unit(rng) * std::sqrt(read_noise * read_noise + signal * gain);
      out[std::size_t{y} * kWidth + x] = static_cast<std::uint16_t>(std::clamp(noisy, 0.0f, 16383.0f));
    }
  }
  return out;
}

ByteList dng(const std::vector<ByteList>& chunks, std::uint16_t compression, std::uint16_t bits, bool tiled,
             std::uint32_t rows_per_strip) {
  tiff::IfdBuilder ifd;
  ifd.set(254, tiff::Value::long_({0}));
  ifd.set(256, tiff::Value::long_({kWidth}));
  ifd.set(257, tiff::Value::long_({kHeight}));
  ifd.set(258, tiff::Value::short_({bits}));
  ifd.set(259, tiff::Value::short_({compression}));
  ifd.set(262, tiff::Value::short_({32803}));
  ifd.set(271, tiff::Value::ascii("Osprane"));
  ifd.set(272, tiff::Value::ascii("Benchmark"));
  ifd.set(277, tiff::Value::short_({1}));
  ifd.set(33421, tiff::Value::short_({2, 2}));
  ifd.set(33422, tiff::Value::byte({0, 1, 1, 2}));
  ifd.set(50706, tiff::Value::byte({1, 4, 0, 0}));
  ifd.set(50708, tiff::Value::ascii("Osprane Benchmark"));
  ifd.set(50717, tiff::Value::long_({(1u << kBits) - 1}));
  if (tiled) {
    ifd.set_image(tiff::Tiles{kTile, kTile, chunks});
  } else {
    ifd.set_image(tiff::Strips{rows_per_strip, chunks});
  }
  return *tiff::TiffWriter{tiff::ByteOrder::Little, false}.write({ifd});
}

struct Inputs {
  fs::path dir;
  ByteList tiled, strip, plain;
  fs::path tiled_path, strip_path, plain_path;
  std::string error;
};

Inputs& inputs() {
  static Inputs in = [] {
    Inputs r;
    const auto data = shared_data();
    if (!data) {
      r.error = "shared sample files are absent (set OSPRANE_SHARED_DATA)";
      return r;
    }
    const ByteList jpeg = load(*data / "images" / "jpeg" / "oiio_ultrahdr_sky.jpg");
    if (jpeg.empty()) {
      r.error = "images/jpeg/oiio_ultrahdr_sky.jpg is missing";
      return r;
    }
    const std::vector<std::uint16_t> image = mosaic_of(jpeg);
    std::vector<ByteList> tiles;
    for (std::uint32_t ty = 0; ty < kHeight; ty += kTile) {
      for (std::uint32_t tx = 0; tx < kWidth; tx += kTile) {
        std::vector<std::uint16_t> part(std::size_t{kTile} * kTile, 0);
        for (std::uint32_t r = 0; r < kTile && ty + r < kHeight; ++r) {
          for (std::uint32_t c = 0; c < kTile && tx + c < kWidth; ++c) {
            part[std::size_t{r} * kTile + c] = image[std::size_t{ty + r} * kWidth + tx + c];
          }
        }
        tiles.push_back(ljpeg::encode(part, kTile / 2, kTile, 2, kBits, 1, 0));
      }
    }
    r.tiled = dng(tiles, 7, kBits, true, 0);
    r.strip = dng({ljpeg::encode(image, kWidth / 2, kHeight, 2, kBits, 1, 0)}, 7, kBits, false, kHeight);
    std::vector<ByteList> strips;
    for (std::uint32_t y = 0; y < kHeight; y += 100) {
      ByteList s;
      for (std::uint32_t i = y * kWidth; i < (y + 100) * kWidth; ++i) {
        s.push_back(static_cast<std::uint8_t>(image[i]));
        s.push_back(static_cast<std::uint8_t>(image[i] >> 8));
      }
      strips.push_back(std::move(s));
    }
    r.plain = dng(strips, 1, 16, false, 100);
    // OSPRANE_LJPEG_BENCH_DIR keeps the files for running other tools on them.
    const char* keep = std::getenv("OSPRANE_LJPEG_BENCH_DIR");
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    r.dir = keep && *keep ? fs::path(keep) : base / ("osprane_ljpeg_bench_" + std::to_string(::getpid()));
    fs::create_directories(r.dir);
    auto save = [&](const char* name, const ByteList& bytes) {
      const fs::path p = r.dir / name;
      std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
      return p;
    };
    r.tiled_path = save("tiled.dng", r.tiled);
    r.strip_path = save("strip.dng", r.strip);
    r.plain_path = save("plain.dng", r.plain);
    if (!(keep && *keep)) {
      static fs::path made;  // outlives `in`, whose destructor runs before this handler
      made = r.dir;
      std::atexit([] {
        std::error_code ec;
        fs::remove_all(made, ec);
      });
    }
    return r;
  }();
  return in;
}

void ours(benchmark::State& state, const ByteList Inputs::*file, const char* name, std::size_t threads) {
  Inputs& in = inputs();
  if (!in.error.empty()) return state.SkipWithError(in.error.c_str());
  const ByteList& bytes = in.*file;
  const auto parsed = tiff::Tiff::parse(bytes);
  const auto info = parsed->ifds.front().image();
  std::optional<base::PoolThreadLimit> limit;
  if (threads > 0) limit.emplace(threads);
  double best_cpu = 1e9;
  for (auto _ : state) {
    const double cpu_start = own_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto data = raw::tiffraw::read_image(bytes, *info, false, raw::tiffraw::Packing::Msb);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best_cpu = std::min(best_cpu, own_cpu_seconds() - cpu_start);
    if (!data) return state.SkipWithError(data.error().message().c_str());
    benchmark::DoNotOptimize(data->u16()->data());
    state.SetIterationTime(seconds);
    record(name, seconds);
  }
  // Processor time of all threads: the work done, whatever else runs.
  state.counters["cpu_s"] = best_cpu;
  record(std::string(name) + "_cpu", best_cpu);
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                              benchmark::Counter::kIsRate);
}


// LibRaw's unpack time of one file, from its own timing report.
void libraw(benchmark::State& state, fs::path Inputs::*file, const char* name) {
  Inputs& in = inputs();
  if (!in.error.empty()) return state.SkipWithError(in.error.c_str());
  if (!have("dcraw_emu")) return state.SkipWithError("dcraw_emu (libraw-bin) is not installed");
  for (auto _ : state) {
    std::string out;
    // The developed image goes to a file beside the input (its time is not counted).
    const double wall = run("dcraw_emu -timing -disinterp -4 -Z out.tiff '" + (in.*file).string() + "' 2>&1", &out);
    const auto at = out.find("LibRaw::unpack(): ");
    if (wall < 0 || at == std::string::npos) return state.SkipWithError(("dcraw_emu failed: " + out).c_str());
    const double seconds = std::strtod(out.c_str() + at + 18, nullptr) / 1000.0;
    state.SetIterationTime(seconds);
    state.counters["process_s"] = wall;
    record(name, seconds);
  }
}

// dcraw's run on the lossless JPEG file minus its run on the uncompressed
// one, in processor time (dcraw runs on one thread; processor time is less
// disturbed by other work on the machine than wall time). The fastest of
// the runs on each side is taken.
void dcraw(benchmark::State& state, fs::path Inputs::*file, const char* name) {
  Inputs& in = inputs();
  if (!in.error.empty()) return state.SkipWithError(in.error.c_str());
  if (!have("dcraw")) return state.SkipWithError("dcraw is not installed");
  double best_coded = 1e9, best_plain = 1e9;
  for (auto _ : state) {
    double coded = 0, plain = 0;
    if (run("dcraw -D -4 -c '" + (in.*file).string() + "' >/dev/null", nullptr, &coded) < 0 ||
        run("dcraw -D -4 -c '" + in.plain_path.string() + "' >/dev/null", nullptr, &plain) < 0) {
      return state.SkipWithError("dcraw failed");
    }
    best_coded = std::min(best_coded, coded);
    best_plain = std::min(best_plain, plain);
    state.SetIterationTime(std::max(coded - plain, 1e-6));
  }
  state.counters["run_cpu_s"] = best_coded;
  state.counters["uncompressed_run_cpu_s"] = best_plain;
  record(name, std::max(best_coded - best_plain, 1e-6));
}

void ratios(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(best().size());
  auto ratio = [&](const char* counter, const char* mine, const char* theirs) {
    const auto a = best().find(mine), b = best().find(theirs);
    if (a != best().end() && b != best().end()) state.counters[counter] = a->second / b->second;
  };
  // Wall time against LibRaw's own (wall) unpack time.
  ratio("tiled/libraw", "ours_tiled", "libraw_tiled");
  ratio("tiled_1thread/libraw", "ours_tiled_1", "libraw_tiled");
  ratio("strip/libraw", "ours_strip", "libraw_strip");
  // Wall time, and processor time of all our threads, against dcraw's
  // processor time (it runs on one thread).
  ratio("tiled/dcraw", "ours_tiled", "dcraw_tiled");
  ratio("tiled_cpu/dcraw", "ours_tiled_cpu", "dcraw_tiled");
  ratio("strip_cpu/dcraw", "ours_strip_cpu", "dcraw_strip");
}

BENCHMARK_CAPTURE(ours, tiled, &Inputs::tiled, "ours_tiled", 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, tiled_1thread, &Inputs::tiled, "ours_tiled_1", 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, strip, &Inputs::strip, "ours_strip", 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libraw, tiled, &Inputs::tiled_path, "libraw_tiled")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libraw, strip, &Inputs::strip_path, "libraw_strip")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(dcraw, tiled, &Inputs::tiled_path, "dcraw_tiled")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(dcraw, strip, &Inputs::strip_path, "dcraw_strip")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ratios)->Iterations(1);

}  // namespace
