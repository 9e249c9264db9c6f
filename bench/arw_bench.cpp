// Sony curve-compressed decoding of a 24 MP file, against LibRaw and dcraw
// on the same file.
//
// The file is written here: 6000 × 4000 curve-compressed blocks (random
// block contents decode like any others: the work per block does not
// depend on its values) with a Sony make and model. Ours is the whole
// decode (parsing, blocks, tone curve, levels). LibRaw's time is its own
// unpack timing (`dcraw_emu -timing`); dcraw's is the processor time of
// `dcraw -D -4 -c` minus that of `dcraw -i` on the same file (start-up and
// parsing cancel out; writing the 48 MB of samples to /dev/null stays in). The last benchmark prints our time over each peer's
// (below 1: faster).
//
// ARW 6 (tiled wavelet) decoding of a 24 MP file at 1 and 8 pool threads:
// 6016 x 4000 in 4 x 4 tiles, coded by the test encoder from a smooth
// synthetic picture with noise. No peer reads the format; the ratio printed
// is the 8-thread time over the 1-thread time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "peer_process.h"
#include "raw/codecs/testing/arw6_encode.h"
#include "raw/decoders/arw.h"
#include "tiff/tags.h"
#include "tiff/writer.h"

namespace {

using namespace osprane;
namespace fs = std::filesystem;
using ByteList = std::vector<std::uint8_t>;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

constexpr std::uint32_t kArw6Width = 6016, kArw6Height = 4000;

ByteList sony_file(ByteList strip, std::uint16_t compression = 32767, std::uint16_t bits = 12,
                   std::uint32_t width = kWidth, std::uint32_t height = kHeight) {
  tiff::IfdBuilder ifd;
  ifd.set(tiff::tag::Make, tiff::Value::ascii("SONY"));
  ifd.set(tiff::tag::Model, tiff::Value::ascii("ILCE-7M3"));
  ifd.set(tiff::tag::ImageWidth, tiff::Value::long_({width}));
  ifd.set(tiff::tag::ImageLength, tiff::Value::long_({height}));
  ifd.set(tiff::tag::BitsPerSample, tiff::Value::short_({bits}));
  ifd.set(tiff::tag::Compression, tiff::Value::short_({compression}));
  ifd.set(tiff::tag::PhotometricInterpretation, tiff::Value::short_({32803}));
  ifd.set(tiff::tag::SamplesPerPixel, tiff::Value::short_({1}));
  ifd.set(tiff::tag::CfaRepeatPatternDim, tiff::Value::short_({2, 2}));
  ifd.set(tiff::tag::CfaPattern, tiff::Value::byte({0, 1, 1, 2}));
  ifd.set(tiff::tag::SonyToneCurve, tiff::Value::short_({8000, 10400, 12900, 14100}));
  ifd.set_image(tiff::Strips{height, {std::move(strip)}});
  auto bytes = tiff::TiffWriter{tiff::ByteOrder::Little, false}.write({ifd});
  return bytes ? *bytes : ByteList{};
}

// 12-bit codes of a smooth picture with a little noise, as a sensor gives.
ByteList arw6_file() {
  std::mt19937 random(2);
  std::vector<std::uint16_t> codes(std::size_t{kArw6Width} * kArw6Height);
  for (std::uint32_t y = 0; y < kArw6Height; ++y) {
    for (std::uint32_t x = 0; x < kArw6Width; ++x) {
      const double v = 1500 + 1200 * std::sin(0.002 * x + 0.003 * y) + 300 * ((x + y) % 2) + (random() % 64);
      codes[std::size_t{y} * kArw6Width + x] = static_cast<std::uint16_t>(std::clamp(v, 0.0, 4095.0));
    }
  }
  auto coded = raw::vendor::arw6::testing::encode_strip(codes, kArw6Width, kArw6Height, kArw6Width / 4,
                                                        kArw6Height / 4);
  return sony_file(std::move(coded.strip), 32766, 14, kArw6Width, kArw6Height);
}

struct Inputs {
  ByteList curve;
  ByteList arw6 = arw6_file();
  fs::path dir = fs::temp_directory_path() / "osprane_arw_bench";
  fs::path curve_path = dir / "curve.arw";
  Inputs() {
    std::mt19937 random(1);
    ByteList strip(std::size_t{kWidth} * kHeight);
    for (auto& b : strip) b = static_cast<std::uint8_t>(random());
    curve = sony_file(strip);
    fs::create_directories(dir);
    std::ofstream(curve_path, std::ios::binary).write(reinterpret_cast<const char*>(curve.data()), static_cast<std::streamsize>(curve.size()));
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

std::map<std::string, double>& best() {
  static std::map<std::string, double> times;
  return times;
}

void record(const std::string& name, double seconds) {
  auto [it, fresh] = best().emplace(name, seconds);
  if (!fresh) it->second = std::min(it->second, seconds);
}

using bench::run;

void ours(benchmark::State& state, const char* name, std::size_t threads, bool wavelet) {
  const ByteList& bytes = wavelet ? inputs().arw6 : inputs().curve;
  const double pixels = wavelet ? double{kArw6Width} * kArw6Height : double{kWidth} * kHeight;
  std::optional<base::PoolThreadLimit> limit;
  if (threads > 0) limit.emplace(threads);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto image = raw::vendor::arw::decode(bytes, false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!image) return state.SkipWithError(image.error().message().c_str());
    benchmark::DoNotOptimize(image->data.u16()->data());
    state.SetIterationTime(seconds);
    record(name, seconds);
  }
  state.counters["MP/s"] =
      benchmark::Counter(pixels / 1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void libraw(benchmark::State& state) {
  if (!bench::have("dcraw_emu")) return state.SkipWithError("dcraw_emu is not installed");
  for (auto _ : state) {
    std::string out;
    const double wall = run("cd '" + inputs().dir.string() + "' && dcraw_emu -timing -disinterp -4 -Z out.tiff curve.arw 2>&1", &out);
    const auto at = out.find("LibRaw::unpack(): ");
    if (wall < 0 || at == std::string::npos) return state.SkipWithError(("dcraw_emu failed: " + out).c_str());
    const double seconds = std::strtod(out.c_str() + at + 18, nullptr) / 1000.0;
    state.SetIterationTime(seconds);
    record("libraw", seconds);
  }
}

void dcraw(benchmark::State& state) {
  if (!bench::have("dcraw")) return state.SkipWithError("dcraw is not installed");
  double best_coded = 1e9, best_plain = 1e9;
  for (auto _ : state) {
    double coded = 0, plain = 0;
    if (run("dcraw -D -4 -c '" + inputs().curve_path.string() + "' >/dev/null", nullptr, &coded) < 0 ||
        run("dcraw -i '" + inputs().curve_path.string() + "' >/dev/null", nullptr, &plain) < 0) {
      return state.SkipWithError("dcraw failed");
    }
    best_coded = std::min(best_coded, coded);
    best_plain = std::min(best_plain, plain);
    state.SetIterationTime(std::max(coded - plain, 1e-6));
  }
  state.counters["run_cpu_s"] = best_coded;
  state.counters["identify_cpu_s"] = best_plain;
  record("dcraw", std::max(best_coded - best_plain, 1e-6));
}

void ratios(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(best().size());
  auto ratio = [&](const char* counter, const char* mine, const char* theirs) {
    const auto a = best().find(mine), b = best().find(theirs);
    if (a != best().end() && b != best().end()) state.counters[counter] = a->second / b->second;
  };
  ratio("ours/libraw", "ours", "libraw");
  ratio("ours_1thread/libraw", "ours_1", "libraw");
  ratio("ours/dcraw", "ours", "dcraw");
  ratio("ours_1thread/dcraw", "ours_1", "dcraw");
  ratio("arw6_8threads/arw6_1thread", "arw6_8", "arw6_1");
}

BENCHMARK_CAPTURE(ours, curve, "ours", 0, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, curve_1thread, "ours_1", 1, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, arw6_1thread, "arw6_1", 1, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, arw6_8threads, "arw6_8", 8, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(libraw)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(dcraw)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ratios)->Iterations(1);

}  // namespace
