// The ICC engine on a 6-megapixel picture, our way against the peer's way.
//
// Ours: icc::cms_to_linear_rec2020, which builds one transform and runs it
// in 65536-pixel chunks on the shared pool. The peer: Little CMS driven the
// way its own tificc tool drives it, one transform applied row after row on
// one thread. Both start from the same float samples in memory and write the
// same linear Rec.2020 float triples; the transform is built inside the
// timed loop on both sides. The ratio ours / peer is reported per case
// (below 1: we are faster).
//
// Profiles: Debian's default_cmyk.icc (a table-based CMYK printer profile)
// and the table-based RGB profile among the shared samples, found through
// OSPRANE_SHARED_DATA or ../shared/data.
#include <benchmark/benchmark.h>

#include <lcms2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "codecs/icc.h"
#include "codecs/space.h"

namespace {

using namespace osprane;

constexpr std::size_t WIDTH = 3000;
constexpr std::size_t HEIGHT = 2000;

std::filesystem::path shared_dir() {
  if (const char* env = std::getenv("OSPRANE_SHARED_DATA"); env && *env) return env;
  return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "shared" / "data";
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<std::uint8_t> out(std::filesystem::file_size(path));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

struct Case {
  std::vector<std::uint8_t> profile;
  std::size_t channels;
};

const Case& cmyk_case() {
  static const Case c{[] {
                        auto p = read_file("/usr/share/color/icc/ghostscript/default_cmyk.icc");
                        return p.empty() ? read_file(shared_dir() / "icc/ghostscript_default_cmyk.icc") : p;
                      }(),
                      4};
  return c;
}

const Case& rgb_table_case() {
  static const Case c{read_file(shared_dir() / "icc/exiv2_large.icc"), 3};
  return c;
}

const std::vector<float>& samples(std::size_t channels) {
  static std::vector<float> by_channels[5];
  auto& s = by_channels[channels];
  if (s.empty()) {
    s.resize(WIDTH * HEIGHT * channels);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (float& v : s) v = d(rng);
  }
  return s;
}

void ours(benchmark::State& state, const Case& c) {
  if (c.profile.empty()) return state.SkipWithError("profile not found");
  const auto& in = samples(c.channels);
  for (auto _ : state) {
    auto out = codecs::icc::cms_to_linear_rec2020(c.profile, in, c.channels);
    if (!out) return state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * WIDTH * HEIGHT));
}

// The peer: one transform, row by row on this thread, as tificc does.
void peer(benchmark::State& state, const Case& c) {
  if (c.profile.empty()) return state.SkipWithError("profile not found");
  const auto& in = samples(c.channels);
  // The working profile is our own written one: the same bytes both sides use.
  const auto working_bytes = codecs::icc::write_matrix_trc(color::REC2020, codecs::Trc::linear());
  std::vector<float> scaled(in.size());
  std::vector<float> out(WIDTH * HEIGHT * 3);
  for (auto _ : state) {
    // The engine's float CMYK runs 0..100: the peer scales its input too.
    const float scale = c.channels == 4 ? 100.0f : 1.0f;
    for (std::size_t i = 0; i < in.size(); ++i) scaled[i] = in[i] * scale;
    cmsHPROFILE from = cmsOpenProfileFromMem(c.profile.data(), static_cast<cmsUInt32Number>(c.profile.size()));
    cmsHPROFILE to = cmsOpenProfileFromMem(working_bytes.data(), static_cast<cmsUInt32Number>(working_bytes.size()));
    const cmsUInt32Number layout = c.channels == 4 ? TYPE_CMYK_FLT : TYPE_RGB_FLT;
    cmsHTRANSFORM t = cmsCreateTransform(from, layout, to, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
    for (std::size_t y = 0; y < HEIGHT; ++y)
      cmsDoTransform(t, scaled.data() + y * WIDTH * c.channels, out.data() + y * WIDTH * 3,
                     static_cast<cmsUInt32Number>(WIDTH));
    cmsDeleteTransform(t);
    cmsCloseProfile(to);
    cmsCloseProfile(from);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * WIDTH * HEIGHT));
}

void BM_CmykToWorking_Ours(benchmark::State& state) { ours(state, cmyk_case()); }
void BM_CmykToWorking_Tificc(benchmark::State& state) { peer(state, cmyk_case()); }
void BM_RgbTableToWorking_Ours(benchmark::State& state) { ours(state, rgb_table_case()); }
void BM_RgbTableToWorking_Tificc(benchmark::State& state) { peer(state, rgb_table_case()); }

BENCHMARK(BM_CmykToWorking_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CmykToWorking_Tificc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgbTableToWorking_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgbTableToWorking_Tificc)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
