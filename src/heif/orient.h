// The container's geometric transforms of an item (clean aperture,
// rotation, mirror), applied to interleaved 16-bit samples in the order the
// item lists them.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "base/sample_vector.h"
#include "heif/error.h"

namespace osprane::heif {

// A crop to the clean aperture: size and centre offset as fractions.
struct CleanAperture {
  std::uint32_t width_n = 0, width_d = 0;
  std::uint32_t height_n = 0, height_d = 0;
  std::int32_t horizontal_offset_n = 0;
  std::uint32_t horizontal_offset_d = 0;
  std::int32_t vertical_offset_n = 0;
  std::uint32_t vertical_offset_d = 0;
  friend bool operator==(const CleanAperture&, const CleanAperture&) = default;
};
// Anticlockwise rotation by angle × 90°.
struct Rotate {
  std::uint8_t angle = 0;
  friend bool operator==(const Rotate&, const Rotate&) = default;
};
// Axis 0 reverses the rows (top to bottom), axis 1 the columns.
struct Mirror {
  std::uint8_t axis = 0;
  friend bool operator==(const Mirror&, const Mirror&) = default;
};
using TransformStep = std::variant<CleanAperture, Rotate, Mirror>;

}  // namespace osprane::heif

namespace osprane::heif::orient {

// Interleaved samples, row after row.
struct Samples {
  base::SampleVector<std::uint16_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 3;
};

struct CropRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const CropRect&, const CropRect&) = default;
};

// The rectangle a clean aperture selects on a width × height picture;
// Malformed("clap selects an impossible rectangle") when it does not fit.
Result<CropRect> crop_rect(std::uint32_t width, std::uint32_t height, const CleanAperture& clap);

// Whether some clean-aperture step starts on an odd column or row (which
// calls for interpolated chroma).
Result<bool> odd_crop(std::uint32_t width, std::uint32_t height, std::span<const TransformStep> steps);

// The size after the steps.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
Result<Size> transformed_size(Size size, std::span<const TransformStep> steps);

// The steps carried out one after another.
Result<Samples> apply(Samples image, std::span<const TransformStep> steps);

}  // namespace osprane::heif::orient
