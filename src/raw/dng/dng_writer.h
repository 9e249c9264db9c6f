// The DNG writers: a raw image (mosaic or linear, integer or float samples)
// as the bytes of a complete DNG file with its colour, profile, opcode and
// metadata tags, and a developed picture as a linear floating-point DNG.
// Nothing is written to disk.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "color/spaces.h"
#include "meta/metadata.h"
#include "raster/image.h"
#include "raw/dng/sample_encoding.h"
#include "raw/error.h"
#include "raw/raw_image.h"

namespace osprane::raw::dngwrite {

// The Software value of the files written here. It must not be the bare
// program name, which tells the reader not to shift the CFA pattern.
inline constexpr std::string_view kSoftware = "Osprane DNG 2";

struct DngWriteOptions {
  std::optional<std::string> xmp;  // embedded as it is; generated from the metadata when absent
  DngEncoding encoding = Lossless{};
  bool big_endian = false;  // "MM" files; also the order of stored samples and the gain table map
};

// The whole file, or why it cannot be written: the image's consistency
// error, a failed development (Lossy), "empty image", the encoders' errors
// or the TIFF writer's.
RawResult<std::vector<std::uint8_t>> write_dng(const RawImage& image, const DngWriteOptions& options);

// A developed picture (width x height RGB float triples in `space`, rows
// top to bottom; extra values are ignored) as a linear DNG of half floats
// with an identity tone curve.
RawResult<std::vector<std::uint8_t>> write_rendered_dng(std::uint64_t width, std::uint64_t height,
                                                        std::span<const float> samples, const color::RgbSpace& space,
                                                        const meta::Metadata& metadata,
                                                        std::optional<std::string> xmp);

// UniqueCameraModel from make and model: the model alone when it already
// begins with the make as a whole word, else both, else whichever is
// there, else the program's name.
std::string unique_camera_model(std::string_view make, std::string_view model);

// Developed linear RGB as the 8-bit gamma-2.2 codes (in 16-bit samples) of
// the lossy encoding.
U16Samples lossy_source(std::span<const raster::Rgb> pixels);

// The DNG version a file needs to be read correctly (major, minor, 0, 0
// bytes of DNGBackwardVersion), given what it holds.
struct DngFeatures {
  bool float_samples = false;
  std::uint16_t compression = 1;
  bool profile_encodings = false;  // ProfileHueSatMapEncoding or ProfileLookTableEncoding
  std::optional<bool> gain_table_map2;  // which gain table map tag, if any
  std::array<std::uint8_t, 2> opcodes{1, 1};  // the highest opcode version in the lists
};
std::array<std::uint8_t, 4> backward_version(const DngFeatures& features);
// DNGVersion: the backward version, at least 1.4.
std::array<std::uint8_t, 4> dng_version(const DngFeatures& features);

}  // namespace osprane::raw::dngwrite
