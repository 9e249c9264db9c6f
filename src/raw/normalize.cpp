#include "raw/normalize.h"

#include <cmath>
#include <vector>

#include "base/parallel.h"
#include "raw/dng/opcode_apply.h"

namespace osprane::raw {
namespace {

inline float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Writes one output row: black subtracted and scaled, plane by plane.
// `black_row` holds the row's black levels unless the black is uniform.
template <class T>
void normalize_row(const T* source, std::span<float> out, std::size_t spp, const float* scale,
                   std::optional<float> uniform, const float* black_row) {
  const std::size_t columns = out.size() / spp;
  if (uniform && spp == 1) {
    const float b = *uniform;
    const float s = scale[0];
    for (std::size_t c = 0; c < columns; ++c) out[c] = finite_or_zero((static_cast<float>(source[c]) - b) * s);
    return;
  }
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t p = 0; p < spp; ++p) {
      const std::size_t i = c * spp + p;
      const float b = uniform ? *uniform : black_row[i];
      out[i] = finite_or_zero((static_cast<float>(source[i]) - b) * scale[p]);
    }
  }
}

}  // namespace

float plane_scale(const RawImage& image, std::size_t plane) {
  const float range = image.white_level(plane) - image.black.mean();
  return range > 0.0f ? 1.0f / range : 1.0f;
}

RawResult<Normalized> normalized(const RawImage& image) {
  if (auto checked = image.check(true); !checked) return std::unexpected(checked.error());
  const std::size_t spp = image.samples_per_pixel;
  const Cfa* cfa = image.cfa ? &*image.cfa : nullptr;

  // Opcode list 1 acts on the whole stored image as floats.
  F32Samples list1_copy;
  if (!image.opcodes.list1.empty()) {
    if (const auto* u16 = image.data.u16()) {
      list1_copy = F32Samples::uninitialized(u16->size());
      const std::uint16_t* from = u16->data();
      base::par_rows(std::span<float>(list1_copy), image.width * spp, [&](std::size_t y, std::span<float> row) {
        const std::uint16_t* in = from + y * image.width * spp;
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<float>(in[i]);
      });
    } else {
      list1_copy = *image.data.f32();
    }
    opcodes::apply_list(image.opcodes.list1, list1_copy, image.width, image.height, 65535.0f, spp, cfa);
  }

  std::vector<float> scale(spp);
  for (std::size_t p = 0; p < spp; ++p) scale[p] = plane_scale(image, p);

  const Rect area = image.active_area;
  Normalized out{F32Samples(area.width * area.height * spp), std::nullopt, area.width, area.height, spp};
  const std::optional<float> uniform = image.black.uniform_value();
  const std::size_t row_length = area.width * spp;
  const BlackRows black_rows(image.black, uniform ? 0 : area.width, spp);
  base::par_rows(std::span<float>(out.data), row_length, [&](std::size_t r, std::span<float> row) {
    std::vector<float> black_row(uniform ? 0 : row_length);
    if (!uniform) black_rows.fill(r, black_row);
    const std::size_t first = ((area.y + r) * image.width + area.x) * spp;
    if (!list1_copy.empty()) {
      normalize_row(list1_copy.data() + first, row, spp, scale.data(), uniform, black_row.data());
    } else if (const auto* u16 = image.data.u16()) {
      normalize_row(u16->data() + first, row, spp, scale.data(), uniform, black_row.data());
    } else {
      normalize_row(image.data.f32()->data() + first, row, spp, scale.data(), uniform, black_row.data());
    }
  });

  if (image.cfa) out.cfa = image.cfa->shifted(area.x, area.y);
  opcodes::apply_list(image.opcodes.list2, out.data, out.width, out.height, 1.0f, spp, out.cfa ? &*out.cfa : nullptr);
  return out;
}

}  // namespace osprane::raw
