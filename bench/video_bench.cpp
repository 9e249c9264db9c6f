// AV1 slideshow encoding: 100 RGBA frames through the encoder into an MP4
// in memory. The frames come from OSPRANE_BENCH_FRAMES (raw RGBA of
// OSPRANE_BENCH_WIDTH × OSPRANE_BENCH_HEIGHT, default 640 × 360), so that
// bench/video_compare.sh can hand the same pixels to ffmpeg; without it a
// moving gradient is made here. OSPRANE_BENCH_OUT names a file to keep the
// MP4 in, for checking it with ffprobe.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codecs/video.h"

namespace {

using namespace osprane::codecs::video;

constexpr int kFrames = 100;

std::uint32_t env_or(const char* name, std::uint32_t fallback) {
  const char* v = std::getenv(name);
  return v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : fallback;
}

struct Frames {
  std::uint32_t width = env_or("OSPRANE_BENCH_WIDTH", 640);
  std::uint32_t height = env_or("OSPRANE_BENCH_HEIGHT", 360);
  std::vector<std::uint8_t> pixels;

  Frames() {
    const std::size_t frame = std::size_t{width} * height * 4;
    if (const char* path = std::getenv("OSPRANE_BENCH_FRAMES")) {
      std::ifstream in(path, std::ios::binary);
      pixels.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (pixels.size() < frame * kFrames) {
      pixels.resize(frame * kFrames);
      for (int f = 0; f < kFrames; ++f)
        for (std::uint32_t y = 0; y < height; ++y)
          for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[f * frame + (std::size_t{y} * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x + static_cast<std::uint32_t>(f) * 3);
            p[1] = static_cast<std::uint8_t>(y * 2);
            p[2] = static_cast<std::uint8_t>((x ^ y) + static_cast<std::uint32_t>(f));
            p[3] = 255;
          }
    }
  }
  std::span<const std::uint8_t> frame(int i) const {
    const std::size_t n = std::size_t{width} * height * 4;
    return std::span(pixels).subspan(static_cast<std::size_t>(i) * n, n);
  }
};

const Frames& frames() {
  static const Frames f;
  return f;
}

// Quality 75 (quantizer 128), speed 10, 30 fps: the slideshow defaults.
void BM_SlideshowEncode(benchmark::State& state) {
  const Frames& in = frames();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto enc = Av1Encoder::create(in.width, in.height, 30, 75, 10);
    auto writer = VideoWriter::create(std::make_unique<MemorySink>(), Container::Mp4, enc->width(),
                                      enc->height(), 30);
    auto hand_over = [&](const std::vector<Sample>& samples) {
      for (const Sample& s : samples) {
        if (auto c = enc->config_record()) writer->set_config(*c);
        if (!writer->add(s)) state.SkipWithError("writer refused a sample");
      }
    };
    for (int i = 0; i < kFrames; ++i) {
      auto out = enc->push(in.frame(i), 1, i == 0);
      if (!out) {
        state.SkipWithError("encoder refused a frame");
        return;
      }
      hand_over(*out);
    }
    auto rest = enc->finish();
    if (!rest) {
      state.SkipWithError("encoder failed at the end");
      return;
    }
    hand_over(*rest);
    auto sink = std::move(*writer).finish();
    if (!sink) {
      state.SkipWithError("writer failed");
      return;
    }
    const auto& file = static_cast<const MemorySink&>(**sink).bytes();
    bytes = file.size();
    if (const char* out = std::getenv("OSPRANE_BENCH_OUT"))
      std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                 static_cast<std::streamsize>(file.size()));
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SlideshowEncode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
