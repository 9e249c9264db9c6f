#include "raw/decoders/arw_tiles.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/format.h"
#include "base/numbers.h"
#include "base/parallel.h"
#include "raw/containers/tiffraw.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::arw {
namespace {

constexpr std::size_t kQuadComponents = 4;
constexpr std::size_t kMinQuadBudget = 65536;

// Runs decode(i) for every chunk on the worker pool, keeping the results in
// chunk order.
template <class T, class Decode>
std::vector<RawResult<T>> decode_all(std::size_t count, Decode&& decode) {
  std::vector<RawResult<T>> results(count, std::unexpected(RawError::corrupt("tile not decoded")));
  base::parallel_ranges(count, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) results[i] = decode(i);
  });
  return results;
}

}  // namespace

bool is_quad_tiled(io::Bytes file, const tiff::Ifd&, const tiff::image::ImageInfo& info) {
  if (!info.tiled() || info.samples_per_pixel != 1) return false;
  const auto chunks = info.chunks(file.size());
  if (chunks.empty()) return false;
  const auto bytes = tiff::image::chunk_bytes(file, chunks.front());
  if (!bytes) return false;
  const auto frame = ljpeg::frame_info(*bytes);
  if (!frame) return false;
  const auto& tile = std::get<tiff::image::TileLayout>(info.layout);
  return tile.tile_width == 2 * frame->width && tile.tile_length == 2 * frame->height &&
         frame->components == kQuadComponents;
}

RawResult<ljpeg::Frame> decode_quad_tile(io::Bytes file, const tiff::image::Chunk& chunk) {
  const auto bytes = tiff::image::chunk_bytes(file, chunk);
  if (!bytes) return std::unexpected(RawError::corrupt("tile offset past end of file"));
  const std::size_t budget = std::max<std::size_t>(std::size_t{chunk.width} * chunk.height, kMinQuadBudget);
  auto frame = ljpeg::decode(*bytes, budget);
  if (!frame) return std::unexpected(frame.error());
  if (frame->components != kQuadComponents ||
      frame->samples.size() < frame->width * frame->height * kQuadComponents) {
    return std::unexpected(RawError::corrupt(base::format("lossless ARW tile: {} samples in a {}×{}×{} frame",
                                                          frame->samples.size(), frame->width, frame->height,
                                                          frame->components)));
  }
  return frame;
}

RawResult<U16Samples> read_quad_tiles(io::Bytes file, const tiff::Ifd&, const tiff::image::ImageInfo& info) {
  if (auto checked = tiffraw::check_image(file, info); !checked) return std::unexpected(checked.error());
  const auto chunks = info.chunks(file.size());
  const auto frames = decode_all<ljpeg::Frame>(chunks.size(), [&](std::size_t i) { return decode_quad_tile(file, chunks[i]); });
  const std::size_t width = info.width, height = info.height;
  U16Samples out(width * height);
  std::optional<RawError> first_error;
  bool placed = false;
  for (std::size_t t = 0; t < chunks.size(); ++t) {
    if (!frames[t]) {
      if (!first_error) first_error = frames[t].error();
      continue;
    }
    placed = true;
    const ljpeg::Frame& f = *frames[t];
    const std::size_t x0 = chunks[t].x, y0 = chunks[t].y;
    for (std::size_t j = 0; j < f.height; ++j) {
      for (std::size_t i = 0; i < f.width; ++i) {
        const std::uint16_t* cell = f.samples.data() + (j * f.width + i) * kQuadComponents;
        for (std::size_t c = 0; c < kQuadComponents; ++c) {
          const std::size_t row = y0 + 2 * j + c / 2, col = x0 + 2 * i + c % 2;
          if (row < height && col < width) out[row * width + col] = cell[c];
        }
      }
    }
  }
  if (placed) return out;
  return std::unexpected(first_error.value_or(RawError::corrupt("no decodable tiles")));
}

RawResult<YcbcrParameters> ycbcr_parameters(const tiff::Ifd& tags) {
  YcbcrParameters p;
  if (const auto k = tags.f64s(tiff::tag::YCbCrCoefficients)) {
    if (k->size() != 3) return std::unexpected(RawError::corrupt("YCbCr coefficients"));
    std::copy(k->begin(), k->end(), p.coefficients.begin());
  }
  const auto [kr, kg, kb] = p.coefficients;
  const auto unit = [](double v) { return std::isfinite(v) && v > 0 && v < 1; };
  if (!unit(kr) || !unit(kg) || !unit(kb) || std::abs(kr + kg + kb - 1) > 0.001) {
    return std::unexpected(RawError::corrupt("invalid YCbCr coefficients"));
  }
  if (const auto r = tags.f64s(tiff::tag::ReferenceBlackWhite)) {
    if (r->size() != 6) return std::unexpected(RawError::corrupt("YCbCr reference levels"));
    std::copy(r->begin(), r->end(), p.reference.begin());
  }
  const auto& r = p.reference;
  const bool sane = std::all_of(r.begin(), r.end(), [](double v) { return v == 0 || (std::isfinite(v) && v > 0 && v <= 65535); });
  if (!sane || r[0] != 0 || r[1] != 16383 || r[2] != r[3] || r[4] != r[5]) {
    return std::unexpected(RawError::unsupported("Sony YCbCr reference levels"));
  }
  return p;
}

std::array<std::uint16_t, 3> ycbcr_to_rgb(double y, double cb, double cr, const YcbcrParameters& p) {
  const auto [kr, kg, kb] = p.coefficients;
  const double r = y + (2 - 2 * kr) * (cr - p.reference[4]);
  const double b = y + (2 - 2 * kb) * (cb - p.reference[2]);
  const double g = (y - kr * r - kb * b) / kg;
  const auto level = [](double v) {
    return static_cast<std::uint16_t>(std::clamp<double>(base::round_half_away(v), 0.0, 65535.0));
  };
  return {level(r), level(g), level(b)};
}

RawResult<ljpeg::FrameSubsampled> decode_ycbcr_tile(io::Bytes file, const tiff::image::Chunk& chunk) {
  const auto bytes = tiff::image::chunk_bytes(file, chunk);
  if (!bytes) return std::unexpected(RawError::corrupt("YCbCr tile outside file"));
  const auto budget = base::checked_mul<std::uint64_t>(std::uint64_t{chunk.width} * chunk.height, 3);
  if (!budget) return std::unexpected(RawError::limit("tile too large"));
  auto frame = ljpeg::decode_subsampled(*bytes, static_cast<std::size_t>(*budget), false);
  if (!frame) return std::unexpected(frame.error());
  if (frame->width != chunk.width || frame->height != chunk.height) {
    return std::unexpected(RawError::corrupt("Sony YCbCr tile dimensions"));
  }
  // The chroma index of the placement reaches (width / 2) x ceil(height / v).
  const unsigned v = std::max(frame->v_factor, 1u);
  const std::size_t chroma = (frame->width / 2) * ((frame->height + v - 1) / v);
  if (frame->planes[0].size() < frame->width * frame->height || frame->planes[1].size() < chroma ||
      frame->planes[2].size() < chroma) {
    return std::unexpected(RawError::corrupt("Sony YCbCr tile planes smaller than the tile"));
  }
  return frame;
}

RawResult<U16Samples> read_ycbcr_tiles(io::Bytes file, const tiff::Ifd&, const tiff::image::ImageInfo& info,
                                       const tiff::Ifd& tags, bool header_only) {
  if (auto checked = tiffraw::check_image(file, info); !checked) return std::unexpected(checked.error());
  if (info.samples_per_pixel != 3 || info.planar_config != 1 || !info.tiled()) {
    return std::unexpected(RawError::unsupported("Sony linear YCbCr tile layout"));
  }
  const auto chunks = info.chunks(file.size());
  const auto first = chunks.empty() ? std::nullopt : tiff::image::chunk_bytes(file, chunks.front());
  if (!first) return std::unexpected(RawError::corrupt("missing YCbCr tile"));
  if (auto header = ljpeg::frame_info_subsampled(*first); !header) return std::unexpected(header.error());
  const auto parameters = ycbcr_parameters(tags);
  if (!parameters) return std::unexpected(parameters.error());
  if (header_only) return U16Samples{};

  const auto frames =
      decode_all<ljpeg::FrameSubsampled>(chunks.size(), [&](std::size_t i) { return decode_ycbcr_tile(file, chunks[i]); });
  for (const auto& frame : frames) {
    if (!frame) return std::unexpected(frame.error());
  }
  const std::size_t width = info.width, height = info.height;
  U16Samples out(width * height * 3);
  for (std::size_t t = 0; t < chunks.size(); ++t) {
    const ljpeg::FrameSubsampled& f = *frames[t];
    const std::size_t tw = chunks[t].width, x0 = chunks[t].x, y0 = chunks[t].y;
    const unsigned v = std::max(f.v_factor, 1u);
    for (std::size_t i = 0; i < chunks[t].height && y0 + i < height; ++i) {
      for (std::size_t k = 0; k < tw && x0 + k < width; ++k) {
        const std::size_t c = k / 2 + (tw / 2) * (i / v);
        const auto rgb = ycbcr_to_rgb(f.planes[0][i * tw + k], f.planes[1][c], f.planes[2][c], *parameters);
        std::copy(rgb.begin(), rgb.end(), out.begin() + static_cast<std::ptrdiff_t>(((y0 + i) * width + x0 + k) * 3));
      }
    }
  }
  return out;
}

}  // namespace osprane::raw::vendor::arw
