// Paints one demo scene at a fitted size and writes it as an 8-bit sRGB
// PNG. Usage: scene N MAX_SIDE OUT.png [--threads T]
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>

#include "base/parallel.h"
#include "codecs/encode.h"
#include "codecs/encode_png.h"
#include "color/spaces.h"
#include "raster/image.h"
#include "scenes/scene.h"

using namespace osprane;

namespace {

std::optional<std::size_t> parse_count(std::string_view text) {
  std::size_t value = 0;
  auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int usage() {
  std::cerr << "usage: scene N MAX_SIDE OUT.png [--threads T]   (N from 1 to 24)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) return usage();
  auto const number = parse_count(argv[1]);
  auto const max_side = parse_count(argv[2]);
  std::optional<std::size_t> threads;
  if (argc == 6) {
    if (std::string_view(argv[4]) != "--threads") return usage();
    threads = parse_count(argv[5]);
    if (!threads || *threads == 0) return usage();
  }
  auto const scenes = scenes::demo_library();
  if (!number || *number < 1 || *number > scenes.size() || !max_side) return usage();

  std::optional<base::PoolThreadLimit> limit;
  if (threads) limit.emplace(*threads);
  auto linear = scenes[*number - 1].render_fit(*max_side);
  // The working space's primaries to sRGB's before encoding.
  auto const m = color::REC2020.to_space(color::SRGB).to_f32();
  for (auto& p : linear.pixels) {
    raster::Rgb const c = p;
    for (std::size_t k = 0; k < 3; ++k) p[k] = m[k][0] * c[0] + m[k][1] * c[1] + m[k][2] * c[2];
  }
  auto const srgb = raster::to_srgb8(linear);
  auto const encoded = codecs::encode::encode_png(codecs::EncodeImage::rgba8(srgb), {});
  if (!encoded) {
    std::cerr << "scene: " << encoded.error().message() << "\n";
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
  if (!out) {
    std::cerr << "scene: cannot write " << argv[3] << "\n";
    return 1;
  }
  std::cout << linear.width << " x " << linear.height << "\n";
  return 0;
}
