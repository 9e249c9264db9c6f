#include "pipeline/testing/images.h"

#include <bit>
#include <cstdint>
#include <fstream>

#include "base/testing/shared_data.h"

namespace osprane::pipeline::testing {

using raster::Image;
using raster::Rgb;

void write_pfm(const std::filesystem::path& path, const Image<Rgb>& image) {
  std::ofstream out(path, std::ios::binary);
  out << "PF\n" << image.width << " " << image.height << "\n-1.0\n";
  for (std::size_t y = image.height; y-- > 0;) {
    out.write(reinterpret_cast<const char*>(&image.pixels[y * image.width]),
              static_cast<std::streamsize>(image.width * sizeof(Rgb)));
  }
}

std::optional<Image<Rgb>> read_pfm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  std::size_t w = 0, h = 0;
  double scale = 0;
  in >> magic >> w >> h >> scale;
  in.get();
  if (!in || magic != "PF" || scale == 0 || w == 0 || h == 0) return std::nullopt;
  Image<Rgb> image{raster::PixelList<Rgb>(w * h), w, h};
  for (std::size_t y = h; y-- > 0;) {
    in.read(reinterpret_cast<char*>(&image.pixels[y * w]), static_cast<std::streamsize>(w * sizeof(Rgb)));
  }
  if (!in) return std::nullopt;
  // A positive scale means big-endian floats.
  if (scale > 0) {
    for (Rgb& p : image.pixels)
      for (float& c : p) c = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(c)));
  }
  return image;
}

namespace {

std::optional<Image<Rgb>> run_convert(const std::string& input, const std::string& arguments) {
  osprane::testing::TempDir dir;
  const auto out = dir.path() / "out.pfm";
  int status = 0;
  osprane::testing::run_command("convert " + input + " " + arguments +
                                    " -colorspace sRGB -type TrueColor -define quantum:format=floating-point -depth 32 '" +
                                    out.string() + "' 2>&1",
                                &status);
  if (status != 0) return std::nullopt;
  return read_pfm(out);
}

}  // namespace

std::optional<Image<Rgb>> load_with_convert(const std::filesystem::path& input, const std::string& arguments) {
  return run_convert("'" + input.string() + "[0]'", arguments);
}

std::optional<Image<Rgb>> convert_image(const Image<Rgb>& image, const std::string& arguments) {
  osprane::testing::TempDir dir;
  const auto in = dir.path() / "in.pfm";
  write_pfm(in, image);
  return run_convert("'" + in.string() + "'", arguments);
}

}  // namespace osprane::pipeline::testing
