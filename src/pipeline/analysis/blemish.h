// Blemish finder: small dark or reddish skin spots (pimples, small marks)
// inside detected faces, away from eyes, brows, nose and mouth, for the
// "Find Blemishes" command to turn into heal spots. Never fails: faces too
// small and regions too narrow are skipped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geom/point.h"
#include "raster/image.h"

namespace osprane::pipeline::blemish {

// Faces narrower than this many pixels are not searched.
inline constexpr double kMinFaceWidth = 160.0;
// A face with more findings than this is too textured and reports none;
// otherwise at most kMaxPerFace of them.
inline constexpr std::size_t kMaxAccepted = 12;
inline constexpr std::size_t kMaxPerFace = 6;
inline constexpr std::size_t kMinSide = 32;

// One face from the face detector, in normalised image coordinates.
struct FaceBox {
  // First eye, second eye, nose tip, first and second mouth corner.
  std::array<geom::Point, 5> landmarks{};
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
};

struct Blemish {
  std::uint64_t face = 0;  // position of the face in the input list
  double x = 0.0;          // centre, normalised by the width
  double y = 0.0;          // and by the height
  double size = 0.0;       // radius as a fraction of the longer side
  float strength = 0.0f;   // the highest pixel score, for ordering only
  friend bool operator==(const Blemish&, const Blemish&) = default;
};

// Findings face by face in input order, each face's strongest first, in an
// 8-bit RGBA photo (values used as they are, alpha ignored) at
// `sensitivity` 0..100 (values outside count as the nearer end).
std::vector<Blemish> detect(const raster::Image<raster::Rgba8>& image, std::span<const FaceBox> faces,
                            float sensitivity);

}  // namespace osprane::pipeline::blemish
