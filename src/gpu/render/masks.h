// Mask evaluation for the GPU render: one alpha plane per visible mask in a
// single buffer, with the rows of mask terms the finish kernel sums. Shapes
// are rasterised by the processor's routine on planes read back once per
// render; components are merged and finalised on the device.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gpu/render/filters.h"
#include "pipeline/finish.h"
#include "pipeline/masks.h"
#include "pipeline/plan.h"
#include "pipeline/visualize.h"

namespace osprane::gpu::render {

// Processor copies fetched at most once per render.
struct MaskHost {
  std::optional<raster::Image<raster::Rgb>> image;
  std::optional<raster::Image<float>> log_l;
};

struct MaskResult {
  // `count` planes of n floats, then the chromaticity (3n) when one was given.
  std::optional<Buf> alpha;
  std::vector<pipeline::finish::MaskTerms> terms;
  std::uint32_t count = 0;
};

MaskResult masks(Cx& cx, const Buf& image, const Buf& log_l, const Buf* chroma, const pipeline::Plan& plan,
                 MaskHost& host);

// The brush strokes' records for the `shape` kernel: 12 floats per stroke
// (offset of its dabs, dab count, radius, hard radius, flow, density, erase,
// bounding box x0, y0, x1, y1, auto-mask), then per dab its centre and its
// reference pixel (column, row before clamping to the window). With
// `keep_erase` false the erase flags are written as 0.
std::vector<float> brush_aux(std::span<const pipeline::masks::BrushDabs> strokes, bool keep_erase);

inline constexpr std::size_t kDabWords = 4;
// Strokes with more dabs than this together are drawn by the processor.
inline constexpr std::size_t kMaxGpuDabs = 4096;

// Plane `index` of an alpha buffer, read back.
raster::Image<float> read_plane(Cx& cx, const Buf& alpha, std::size_t index, std::size_t w, std::size_t h);

// One mask evaluated by the processor on read-back planes.
raster::Image<float> evaluate_on_host(Cx& cx, const develop::settings::Mask& mask, const Buf& image, const Buf& log_l,
                                      const pipeline::Plan& plan, MaskHost& host);

}  // namespace osprane::gpu::render
