// camera_look RAW PREVIEW OUT.png: fits the raw's camera look against
// PREVIEW (in place of the preview embedded in the raw) and renders the raw
// at PREVIEW's size with it. With --no-look the raw renders without any
// look, PREVIEW giving only the size.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/decode.h"
#include "codecs/encode.h"
#include "codecs/encode_png.h"
#include "engine/camera_preview/look_render.h"
#include "engine/camera_preview/proxies.h"

namespace {

std::optional<std::vector<std::uint8_t>> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int fail(const std::string& what) {
  std::cerr << "camera_look: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace osprane;
  std::vector<std::string> args(argv + 1, argv + argc);
  bool no_look = false;
  if (!args.empty() && args[0] == "--no-look") {
    no_look = true;
    args.erase(args.begin());
  }
  if (args.size() != 3) {
    std::cerr << "usage: camera_look [--no-look] RAW PREVIEW OUT.png\n";
    return 2;
  }
  const auto raw = read_all(args[0]);
  if (!raw) return fail("cannot read " + args[0]);
  const auto jpeg = read_all(args[1]);
  if (!jpeg) return fail("cannot read " + args[1]);
  auto full = codecs::decode(*jpeg, codecs::DecodeOptions{});
  if (!full) return fail(args[1] + ": " + full.error().message());
  const std::uint64_t w = full->width, h = full->height;
  std::optional<codecs::Decoded> preview;
  if (!no_look) {
    codecs::DecodeOptions options;
    options.max_pixels = engine::camera_preview::kPreviewPixelLimit;
    const auto edge = static_cast<std::uint32_t>(engine::camera_preview::kProxyWorkEdge);
    options.target = codecs::TargetSize{edge, edge};
    auto small = codecs::decode(*jpeg, options);
    if (!small) return fail(args[1] + ": " + small.error().message());
    preview = std::move(*small);
  }
  auto image = engine::camera_preview::render_raw_against(*raw, preview, w, h);
  if (!image) return fail(args[0] + ": " + image.error());
  auto encoded = codecs::encode::encode_png(codecs::EncodeImage::rgba8(*image), codecs::EncodeMetadata{});
  if (!encoded) return fail(args[2] + ": " + encoded.error().message());
  std::ofstream out(args[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
  if (!out) return fail("cannot write " + args[2]);
  return 0;
}
