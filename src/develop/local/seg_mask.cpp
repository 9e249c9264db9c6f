#include "develop/local/seg_mask.h"

#include <algorithm>
#include <cmath>

#include "develop/local/internal/seg_grid_codec.h"

namespace osprane::develop::settings {

std::int8_t quantise_logit(float value) {
  if (std::isnan(value)) return 0;
  const float scaled = std::round(value * 8.0f);
  if (scaled >= 127.0f) return 127;
  if (scaled <= -127.0f) return -127;
  return static_cast<std::int8_t>(scaled);
}

SegMask SegMask::from_logits(std::uint32_t side, std::span<const float> logits) {
  const std::uint64_t cells = std::uint64_t{side} * side;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cells, logits.size()));
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(quantise_logit(logits[i]));
  const std::string packed = internal::deflate_raw(bytes);
  return SegMask{side, internal::base64_encode(packed), std::nullopt};
}

SegMask SegMask::from_logits_in(std::uint32_t side, std::span<const float> logits,
                                const geom::Rect& rect) {
  SegMask mask = from_logits(side, logits);
  mask.rect = std::array<double, 4>{rect.x0, rect.y0, rect.x1, rect.y1};
  return mask;
}

std::optional<geom::Rect> SegMask::bounds() const {
  if (!rect) return geom::Rect{0.0, 0.0, 1.0, 1.0};
  const auto& r = *rect;
  for (double v : r) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  if (!(r[0] < r[2]) || !(r[1] < r[3])) return std::nullopt;
  return geom::Rect{r[0], r[1], r[2], r[3]};
}

std::optional<std::vector<float>> SegMask::logits() const {
  if (side < 1 || side > kMaxSide) return std::nullopt;
  const std::size_t cells = std::size_t{side} * side;
  const auto packed = internal::base64_decode(data);
  if (!packed) return std::nullopt;
  const auto bytes = internal::inflate_raw(*packed, cells);
  if (!bytes || bytes->size() != cells) return std::nullopt;
  std::vector<float> out(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    out[i] = static_cast<float>(static_cast<std::int8_t>((*bytes)[i])) * 0.125f;
  }
  return out;
}

void cap_detail(std::vector<SegMask>& detail) {
  if (detail.size() > SegMask::kMaxDetail) detail.resize(SegMask::kMaxDetail);
}

}  // namespace osprane::develop::settings
