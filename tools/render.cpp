// render [--gpu [--allow-cpu-adapter]] FILE SETTINGS.json OUT.{png,tif,tiff,jpg,jpeg}
//
// Decodes any picture (camera raw or not) through the engine's own loader,
// the one the library's renders use (camera profile tables, lens and tone
// data, highlight reconstruction), renders it at its full size
// with the develop settings of SETTINGS.json through the processor render,
// and encodes the result by OUT's extension: 8-bit PNG, 16-bit TIFF (LZW),
// or JPEG (quality 90, 4:2:0), all sRGB. Settings without an orientation
// take the file's. With --gpu the GPU render is tried first, as the develop
// job does, and one line on standard error says what became of it:
// "gpu: rendered (ADAPTER)", "gpu: declined: REASON" or "gpu: fallback:
// REASON"; --allow-cpu-adapter lets it run on a software adapter. Errors go
// to standard error with exit status 1; wrong arguments give the usage and
// status 2.
#include <algorithm>
#include <cmath>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "codecs/encode.h"
#include "codecs/encode_jpeg.h"
#include "codecs/encode_png.h"
#include "codecs/encode_tiff.h"
#include "develop/settings.h"
#include "engine/files.h"
#include "gpu/develop.h"
#include "pipeline/render.h"
#include "pipeline/source.h"
#include "read_file.h"

namespace {

using namespace osprane;
namespace fs = std::filesystem;

constexpr std::uint8_t kJpegQuality = 90;

int usage() {
  std::cerr << "usage: render [--gpu [--allow-cpu-adapter]] FILE SETTINGS.json OUT.{png,tif,tiff,jpg,jpeg}\n";
  return 2;
}

int fail(const std::string& what) {
  std::cerr << "render: " << what << "\n";
  return 1;
}

enum class Out { Png, Tiff, Jpeg };

std::optional<Out> output_kind(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".png") return Out::Png;
  if (ext == ".tif" || ext == ".tiff") return Out::Tiff;
  if (ext == ".jpg" || ext == ".jpeg") return Out::Jpeg;
  return std::nullopt;
}

}  // namespace

// The GPU attempt of the develop job; nothing when the processor must render.
std::optional<pipeline::Rendered> try_gpu(const pipeline::LoadedSource& source,
                                          const develop::settings::DevelopSettings& settings,
                                          const pipeline::RenderRequest& request) {
  std::string declined;
  if (!gpu::job_may_use_gpu(true, settings, request)) {
    declined = "the settings need the CPU pipeline (a LUT profile, a refined mask or a soft proof)";
  } else if (!gpu::handles(request)) {
    declined = "the GPU renders 8-bit pictures only";
  } else {
    gpu::Outcome got = gpu::try_render(source.image, source.info, settings, request, nullptr);
    if (got.kind == gpu::Outcome::Kind::Rendered) {
      std::cerr << "gpu: rendered (" << gpu::adapter_name().value_or("") << ")\n";
      return std::move(got.rendered);
    }
    if (got.kind == gpu::Outcome::Kind::Fallback) {
      std::cerr << "gpu: fallback: " << got.reason << "\n";
      return std::nullopt;
    }
    declined = gpu::unavailable_reason().value_or("the GPU is not available");
  }
  std::cerr << "gpu: declined: " << declined << "\n";
  return std::nullopt;
}

int main(int argc, char** argv) {
  bool use_gpu = false, allow_cpu_adapter = false;
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--gpu") {
      use_gpu = true;
    } else if (a == "--allow-cpu-adapter") {
      allow_cpu_adapter = true;
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 3 || (allow_cpu_adapter && !use_gpu)) return usage();
  gpu::allow_software_adapter(allow_cpu_adapter);
  const fs::path input = args[0], settings_path = args[1], output = args[2];
  const auto kind = output_kind(output);
  if (!kind) return usage();

  const auto bytes = tools::MappedFile::open(input);
  if (!bytes) return fail("cannot read " + input.string());
  const auto text = tools::MappedFile::open(settings_path);
  if (!text) return fail("cannot read " + settings_path.string());
  auto settings = develop::settings::DevelopSettings::read_json_text(
      std::string_view(reinterpret_cast<const char*>(text->bytes().data()), text->bytes().size()));
  if (!settings) return fail(settings_path.string() + ": " + settings.error().display());
  // The loader turns the picture upright by the file's orientation, as the
  // library does; the settings' orientation comes on top.
  auto loaded = engine::files::load_bytes(bytes->bytes(), std::numeric_limits<std::uint64_t>::max());
  if (!loaded) return fail(input.string() + ": " + loaded.error());
  pipeline::LoadedSource source_value;
  source_value.image = std::make_shared<const raster::Image<raster::Rgb>>(std::move(loaded->first));
  source_value.info = std::move(loaded->second);
  const pipeline::LoadedSource* source = &source_value;

  const auto [w, h] = pipeline::native_output_size(source->image->width, source->image->height, *settings);
  pipeline::RenderRequest request;
  request.width = static_cast<std::uint64_t>(std::max(1.0, std::round(w)));
  request.height = static_cast<std::uint64_t>(std::max(1.0, std::round(h)));
  request.exact = true;
  request.kind = *kind == Out::Tiff ? pipeline::RenderKind::Rgb16 : pipeline::RenderKind::Rgba8;
  std::optional<pipeline::Rendered> on_gpu;
  if (use_gpu) on_gpu = try_gpu(*source, *settings, request);
  const pipeline::Rendered rendered =
      on_gpu ? std::move(*on_gpu) : pipeline::render(*source->image, source->info, *settings, request);

  const codecs::EncodeMetadata metadata;
  std::expected<std::vector<std::uint8_t>, codecs::Error> encoded;
  if (*kind == Out::Tiff) {
    const auto& samples = std::get<pipeline::DeepImage::U16>(rendered.deep->samples);
    codecs::EncodeImage image{{codecs::EncodeSamples::U16(samples)},
                              static_cast<std::uint32_t>(rendered.deep->width),
                              static_cast<std::uint32_t>(rendered.deep->height),
                              3};
    encoded = codecs::encode::encode_tiff(image, codecs::TiffCompression::Lzw, metadata);
  } else {
    const auto image = codecs::EncodeImage::rgba8(rendered.image);
    encoded = *kind == Out::Png ? codecs::encode::encode_png(image, metadata)
                                : codecs::encode::encode_jpeg(image, kJpegQuality,
                                                      static_cast<std::uint8_t>(codecs::JpegSubsampling::S420), metadata);
  }
  if (!encoded) return fail(output.string() + ": " + encoded.error().message());
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
  if (!out) return fail("cannot write " + output.string());
  return 0;
}
