#include "raw/dng/semantic_mask.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "raster/image.h"
#include "raw/containers/tiffraw.h"
#include "tiff/image.h"
#include "tiff/tags.h"
#include "tiff/tiff.h"

namespace osprane::raw::semantic {
namespace {

namespace tag = tiff::tag;

constexpr std::uint64_t kPhotometricSemanticMask = 52527;
constexpr std::uint32_t kSubfileSemanticMask = 65540;

std::vector<std::uint16_t> to_u16(const RawData& data, unsigned bits) {
  std::vector<std::uint16_t> out;
  if (const F32Samples* f = data.f32()) {
    out.reserve(f->size());
    for (float v : *f) {
      out.push_back(std::isfinite(v) ? static_cast<std::uint16_t>(base::round_half_away(std::clamp(v, 0.0f, 1.0f) * 65535.0f)) : 0);
    }
    return out;
  }
  const U16Samples& u = *data.u16();
  out.assign(u.begin(), u.end());
  if (bits < 16) {
    const float top = static_cast<float>((1u << bits) - 1u);
    for (std::uint16_t& s : out) {
      const float scaled = base::round_half_away(static_cast<float>(s) / top * 65535.0f);
      s = static_cast<std::uint16_t>(std::min(scaled, 65535.0f));
    }
  }
  return out;
}

std::optional<SemanticMask> read_mask(io::Bytes bytes, const tiff::Ifd& ifd, bool big_endian) {
  const auto name = ifd.string(tag::SemanticName);
  if (!name || name->empty()) return std::nullopt;
  const auto info = ifd.image();
  if (!info || info->samples_per_pixel != 1) return std::nullopt;
  const std::uint64_t pixels = std::uint64_t{info->width} * info->height;
  if (pixels > kMaxMaskPixels) return std::nullopt;
  const unsigned bits = info->bits_per_sample.front();
  if (info->sample_format != 3 && (bits < 1 || bits > 16)) return std::nullopt;
  const auto data = tiffraw::read_image(bytes, *info, big_endian, tiffraw::Packing::Msb);
  if (!data) return std::nullopt;
  SemanticMask mask;
  mask.samples = to_u16(*data, bits);
  if (mask.samples.size() != pixels) return std::nullopt;
  mask.name = *name;
  mask.width = info->width;
  mask.height = info->height;
  if (const auto area = ifd.u64s(tag::MaskSubArea); area && area->size() == 4) {
    const auto [top, left, full_width, full_height] = std::array{(*area)[0], (*area)[1], (*area)[2], (*area)[3]};
    constexpr std::uint64_t kMax32 = 4294967295u;
    if (full_width >= 1 && full_width <= kMax32 && full_height >= 1 && full_height <= kMax32 && top <= kMax32 &&
        left <= kMax32 && top + mask.height <= full_height && left + mask.width <= full_width) {
      mask.mask_area = SubArea{static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(left),
                               static_cast<std::uint32_t>(full_width), static_cast<std::uint32_t>(full_height)};
    }
  }
  if (auto id = ifd.string(tag::SemanticInstanceId); id && !id->empty()) mask.instance_id = std::move(*id);
  return mask;
}

}  // namespace

std::vector<SemanticMask> semantic_masks(io::Bytes bytes) {
  std::vector<SemanticMask> masks;
  const auto file = tiff::Tiff::parse(bytes);
  if (!file) return masks;
  const bool big_endian = file->byte_order == io::ByteOrder::Big;
  std::size_t candidates = 0;
  for (const tiff::Ifd* ifd : file->all_ifds()) {
    if (ifd->u64(tag::PhotometricInterpretation) != kPhotometricSemanticMask &&
        ifd->u32(tag::NewSubfileType) != kSubfileSemanticMask) {
      continue;
    }
    if (candidates++ == kMaxMasks) break;
    if (auto mask = read_mask(bytes, *ifd, big_endian)) masks.push_back(std::move(*mask));
  }
  return masks;
}

float SemanticMask::value_at(const SemanticMask& mask, double x, double y) {
  if (mask.width == 0 || mask.height == 0) return 0.0f;
  if (mask.mask_area) {
    x -= mask.mask_area->left;
    y -= mask.mask_area->top;
  }
  const auto w = static_cast<double>(mask.width);
  const auto h = static_cast<double>(mask.height);
  if (!(x >= 0.0 && x <= w && y >= 0.0 && y <= h)) return 0.0f;
  const double fx = std::max(x - 0.5, 0.0);
  const double fy = std::max(y - 0.5, 0.0);
  const auto ix = static_cast<std::size_t>(std::floor(fx));
  const auto iy = static_cast<std::size_t>(std::floor(fy));
  const std::size_t x0 = std::min(ix, mask.width - 1), x1 = std::min(ix + 1, mask.width - 1);
  const std::size_t y0 = std::min(iy, mask.height - 1), y1 = std::min(iy + 1, mask.height - 1);
  auto sample = [&](std::size_t sx, std::size_t sy) {
    const std::size_t i = sy * mask.width + sx;
    return i < mask.samples.size() ? static_cast<double>(mask.samples[i]) / 65535.0 : 0.0;
  };
  const double tx = fx - static_cast<double>(ix);
  const double ty = fy - static_cast<double>(iy);
  const double top = sample(x0, y0) + (sample(x1, y0) - sample(x0, y0)) * tx;
  const double bottom = sample(x0, y1) + (sample(x1, y1) - sample(x0, y1)) * tx;
  return static_cast<float>(top + (bottom - top) * ty);
}

std::optional<raster::Image<std::uint8_t>> SemanticMask::developed(const SemanticMask& mask, const Rect& image,
                                                                   const Rect& crop) {
  const std::size_t W = image.width, H = image.height;
  const std::size_t ox = std::min(crop.x, W), oy = std::min(crop.y, H);
  const std::size_t cw = std::min(crop.width, W - ox), ch = std::min(crop.height, H - oy);
  if (cw == 0 || ch == 0 || mask.width == 0 || mask.height == 0) return std::nullopt;
  const std::size_t fw = mask.mask_area ? mask.mask_area->full_width : mask.width;
  const std::size_t fh = mask.mask_area ? mask.mask_area->full_height : mask.height;
  const double sx = static_cast<double>(fw) / static_cast<double>(W);
  const double sy = static_cast<double>(fh) / static_cast<double>(H);
  auto out_size = [](double extent, std::size_t limit) {
    const auto n = base::saturating_cast<std::size_t>(std::floor(extent + 0.5));
    return std::max<std::size_t>(std::min(n, limit), 1);
  };
  const std::size_t ow = out_size(static_cast<double>(cw) * sx, std::max(mask.width, fw));
  const std::size_t oh = out_size(static_cast<double>(ch) * sy, std::max(mask.height, fh));
  const auto pixels = base::checked_mul(ow, oh);
  if (!pixels || *pixels > kMaxMaskPixels) return std::nullopt;
  const double step_x = static_cast<double>(cw) / static_cast<double>(ow);
  const double step_y = static_cast<double>(ch) / static_cast<double>(oh);
  raster::Image<std::uint8_t> out{raster::PixelList<std::uint8_t>(*pixels), ow, oh};
  raster::par_rows(out.pixels, ow, [&](std::size_t j, std::span<std::uint8_t> row) {
    const double y = sy * (static_cast<double>(oy) + (static_cast<double>(j) + 0.5) * step_y);
    for (std::size_t i = 0; i < row.size(); ++i) {
      const double x = sx * (static_cast<double>(ox) + (static_cast<double>(i) + 0.5) * step_x);
      const double v = std::floor(255.0 * value_at(mask, x, y) + 0.5);
      row[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  });
  return out;
}

}  // namespace osprane::raw::semantic
