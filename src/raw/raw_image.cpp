#include "raw/raw_image.h"

#include "base/numbers.h"

namespace osprane::raw {

std::expected<void, RawError> RawImage::check(bool check_length) const {
  if (width == 0 || height == 0 || samples_per_pixel < 1 || samples_per_pixel > 4) {
    return std::unexpected(RawError::corrupt("bad dimensions"));
  }
  if (samples_per_pixel == 2) return std::unexpected(RawError::unsupported("2 samples per pixel"));
  if (check_length) {
    const auto pixels = base::checked_mul(width, height);
    const auto count = pixels ? base::checked_mul(*pixels, samples_per_pixel) : std::nullopt;
    if (!count || *count != data.size()) return std::unexpected(RawError::corrupt("data length mismatch"));
  }
  if (cfa && !cfa->is_valid()) return std::unexpected(RawError::unsupported("CFA pattern " + cfa->name()));
  const auto right = base::checked_add(active_area.x, active_area.width);
  const auto bottom = base::checked_add(active_area.y, active_area.height);
  if (active_area.width == 0 || active_area.height == 0 || !right || *right > width || !bottom || *bottom > height) {
    return std::unexpected(RawError::corrupt("active area outside image"));
  }
  return {};
}

float RawImage::white_level(std::size_t plane) const {
  if (plane < white.size()) return white[plane];
  if (!white.empty()) return white.front();
  return 65535.0f;
}

}  // namespace osprane::raw
