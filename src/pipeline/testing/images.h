// Test support: moving float RGB images in and out of ImageMagick through
// PFM files, and small synthetic pictures.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "raster/image.h"

namespace osprane::pipeline::testing {

// PFM: header, rows bottom to top, little-endian floats.
void write_pfm(const std::filesystem::path& path, const raster::Image<raster::Rgb>& image);
std::optional<raster::Image<raster::Rgb>> read_pfm(const std::filesystem::path& path);

// The first frame of any file ImageMagick reads, after `arguments` (inserted
// after the input), as float RGB in the file's own encoding (0 to 1).
std::optional<raster::Image<raster::Rgb>> load_with_convert(const std::filesystem::path& input,
                                                            const std::string& arguments = "");

// The image written to a PFM, run through ImageMagick with `arguments` and
// read back.
std::optional<raster::Image<raster::Rgb>> convert_image(const raster::Image<raster::Rgb>& image,
                                                        const std::string& arguments);

}  // namespace osprane::pipeline::testing
