// render FILE SETTINGS.json OUT.{png,tif,tiff,jpg,jpeg}
//
// Decodes any picture (camera raw or not), renders it at its full size
// with the develop settings of SETTINGS.json through the processor render,
// and encodes the result by OUT's extension: 8-bit PNG, 16-bit TIFF (LZW),
// or JPEG (quality 90, 4:2:0), all sRGB. Settings without an orientation
// take the file's. Errors go to standard error with exit status 1; wrong
// arguments give the usage and status 2.
#include <algorithm>
#include <cmath>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "codecs/encode.h"
#include "codecs/encode_jpeg.h"
#include "codecs/encode_png.h"
#include "codecs/encode_tiff.h"
#include "develop/settings.h"
#include "pipeline/render.h"
#include "pipeline/source.h"
#include "read_file.h"

namespace {

using namespace osprane;
namespace fs = std::filesystem;

constexpr std::uint8_t kJpegQuality = 90;

int usage() {
  std::cerr << "usage: render FILE SETTINGS.json OUT.{png,tif,tiff,jpg,jpeg}\n";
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

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const fs::path input = argv[1], settings_path = argv[2], output = argv[3];
  const auto kind = output_kind(output);
  if (!kind) return usage();

  const auto bytes = tools::MappedFile::open(input);
  if (!bytes) return fail("cannot read " + input.string());
  const auto text = tools::MappedFile::open(settings_path);
  if (!text) return fail("cannot read " + settings_path.string());
  auto settings = develop::settings::DevelopSettings::read_json_text(
      std::string_view(reinterpret_cast<const char*>(text->bytes().data()), text->bytes().size()));
  if (!settings) return fail(settings_path.string() + ": " + settings.error().display());
  auto source = pipeline::load_source(bytes->bytes());
  if (!source) return fail(input.string() + ": " + source.error());
  if (settings->orientation == geom::Orientation::Normal) settings->orientation = source->orientation;

  const auto [w, h] = pipeline::native_output_size(source->image->width, source->image->height, *settings);
  pipeline::RenderRequest request;
  request.width = static_cast<std::uint64_t>(std::max(1.0, std::round(w)));
  request.height = static_cast<std::uint64_t>(std::max(1.0, std::round(h)));
  request.exact = true;
  request.kind = *kind == Out::Tiff ? pipeline::RenderKind::Rgb16 : pipeline::RenderKind::Rgba8;
  const pipeline::Rendered rendered = pipeline::render(*source->image, source->info, *settings, request);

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
