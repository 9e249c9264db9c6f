// The two small pictures a camera look is fitted between: the raw rendered
// through the camera transform into working RGB, and the camera's own
// preview decoded into the same space, framed and sized alike, with a mask
// of the proxy pixels whose sensor values clipped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "codecs/decoded.h"
#include "engine/camera_preview/framing.h"
#include "engine/camera_preview/look.h"
#include "raw/develop/camera_color.h"

namespace osprane::codecs {
struct Decoded;
}

namespace osprane::engine::camera_preview {

inline constexpr std::size_t kProxySize = 96;
inline constexpr std::size_t kProxyWorkEdge = 384;
inline constexpr std::uint64_t kPreviewPixelLimit = 128'000'000;
inline constexpr float kProxyClipLevel = 0.99f;

struct Proxies {
  Image raw;
  Image jpeg;
  std::vector<std::uint8_t> clipped;  // one flag per pixel, row-major
};

// The camera's preview decoded towards kProxyWorkEdge; the file's embedded
// preview unless a caller supplies another picture in its place.
using PreviewSource = std::function<std::optional<codecs::Decoded>()>;

// The best embedded preview of the raw file's bytes.
PreviewSource embedded_preview_of(std::span<const std::uint8_t> bytes);

// The even binning factor that brings the longer crop side to at most
// kProxyWorkEdge: ceil(side / 384), at least 2, rounded up to even.
std::size_t proxy_bin_factor(std::size_t crop_long_side);

std::optional<Proxies> proxies(const raw::RawImage& raw, const PreviewSource& preview,
                               const raw::camera_color::CameraTransform& transform, std::size_t size,
                               double min_preview_scale, const std::optional<LensGeometry>& lens);

// The preview's part that shows the crop: the whole preview when its aspect
// matches the crop's within 2 %, the crop's part when it matches the
// sensor's, nothing otherwise. Returns (x, y, width, height).
struct PreviewRect {
  std::size_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PreviewRect&, const PreviewRect&) = default;
};
std::optional<PreviewRect> preview_framing(std::size_t pw, std::size_t ph, std::size_t rw, std::size_t rh,
                                           std::size_t cx, std::size_t cy, std::size_t cw, std::size_t ch);

}  // namespace osprane::engine::camera_preview
