// image_decode FILE OUT.pam [--target N] [--working] [--orient]
//
// Decodes any picture through the codecs entry point and writes a PAM file,
// so that scripts can compare with the reference decoders:
//   default      8-bit sRGB (RGB, or RGB_ALPHA when the image has alpha)
//   --working    16-bit linear Rec.2020 with alpha composited over white,
//                each value clamped to 0..1
//   --target N   decode to fit inside N x N
//   --orient     turn the pixels to the EXIF orientation first
// A summary of what was decoded goes to standard error; a decode error is
// printed and the exit status is 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "codecs/decode.h"
#include "raster/orient.h"
#include "read_file.h"

namespace {

using namespace osprane;

const char* origin_name(codecs::SpaceOrigin origin) {
  switch (origin) {
    case codecs::SpaceOrigin::Assumed: return "assumed";
    case codecs::SpaceOrigin::Declared: return "declared";
    case codecs::SpaceOrigin::Profile: return "profile";
    case codecs::SpaceOrigin::Converted: return "converted";
    case codecs::SpaceOrigin::ProfileIgnored: return "profile ignored";
    case codecs::SpaceOrigin::NaiveCmyk: return "naive CMYK";
  }
  return "?";
}

// The space the file declares: when the decoder converted the samples into
// its working space on the way, that is not the space to report.
std::string space_text(const codecs::Decoded& d) {
  if (d.declared_space) return std::string(codecs::rgb_space(*d.declared_space).name) + " (declared)";
  return std::string(d.space.named ? codecs::rgb_space(*d.space.named).name : "matrix") + " (" +
         origin_name(d.space.origin) + ")";
}

int usage() {
  std::cerr << "usage: image_decode FILE OUT.pam [--target N] [--working] [--orient]\n";
  return 2;
}

template <class P>
raster::Image<P> maybe_oriented(raster::Image<P> image, bool orient, std::uint16_t orientation) {
  if (!orient) return image;
  return raster::oriented(image, geom::orientation_from_exif(orientation).value_or(geom::Orientation::Normal));
}

bool write_pam(const std::string& path, std::size_t w, std::size_t h, int depth, int maxval, const char* tuple,
               const std::vector<std::uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << w << "\nHEIGHT " << h << "\nDEPTH " << depth << "\nMAXVAL " << maxval << "\nTUPLTYPE "
      << tuple << "\nENDHDR\n";
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string input = argv[1], output = argv[2];
  codecs::DecodeOptions options;
  bool working = false, orient = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc) {
      const unsigned long n = std::strtoul(argv[++i], nullptr, 10);
      if (n == 0 || n > 0xFFFFFFFFul) return usage();
      options.target = codecs::TargetSize{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n)};
    } else if (std::strcmp(argv[i], "--working") == 0) {
      working = true;
    } else if (std::strcmp(argv[i], "--orient") == 0) {
      orient = true;
    } else {
      return usage();
    }
  }
  const auto file = tools::MappedFile::open(input);
  if (!file) {
    std::cerr << "image_decode: cannot read " << input << "\n";
    return 1;
  }
  const io::Bytes bytes = file->bytes();
  const auto decoded = codecs::decode(bytes, options);
  if (!decoded) {
    std::cerr << "image_decode: " << decoded.error().message() << "\n";
    return 1;
  }
  const codecs::Decoded& d = *decoded;
  std::cerr << codecs::format_name(d.format) << " " << d.width << "x" << d.height << " (full " << d.full_width
            << "x" << d.full_height << ") orientation " << d.orientation << ", " << int(d.bits) << " bits"
            << (d.gray ? ", grey" : "") << (d.cmyk ? ", CMYK" : "") << (d.has_alpha ? ", alpha" : "")
            << (d.float_samples ? ", float" : "") << ", space "
            << space_text(d) << "\n";

  std::vector<std::uint8_t> data;
  if (working) {
    const auto image = maybe_oriented(d.to_working(), orient, d.orientation);
    data.reserve(image.pixels.size() * 6);
    for (const auto& p : image.pixels) {
      for (float v : p) {
        const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        const auto code = static_cast<std::uint16_t>(c * 65535.0f + 0.5f);
        data.push_back(static_cast<std::uint8_t>(code >> 8));
        data.push_back(static_cast<std::uint8_t>(code & 0xFF));
      }
    }
    return write_pam(output, image.width, image.height, 3, 65535, "RGB", data) ? 0 : 1;
  }
  const auto image = maybe_oriented(d.to_srgb8(), orient, d.orientation);
  const int depth = d.has_alpha ? 4 : 3;
  data.reserve(image.pixels.size() * depth);
  for (const auto& p : image.pixels) data.insert(data.end(), p.begin(), p.begin() + depth);
  return write_pam(output, image.width, image.height, depth, 255, d.has_alpha ? "RGB_ALPHA" : "RGB", data) ? 0 : 1;
}
