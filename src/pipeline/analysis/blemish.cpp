#include "pipeline/analysis/blemish.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "pipeline/internal/blobs.h"
#include "raster/blur.h"
#include "raster/crop.h"

namespace osprane::pipeline::blemish {
namespace {

using raster::Image;

constexpr double kMargin = 0.15;       // of the face size around its box
constexpr std::size_t kMinRegion = 16;
constexpr float kNoiseFactor = 2.5f;
constexpr double kMaxAspect = 3.0;
constexpr double kMinFill = 0.35;

float unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Full-range YCbCr skin tones.
bool skin_colour(const raster::Rgba8& p) {
  const float r = p[0], g = p[1], b = p[2];
  const float cb = 128.0f - 0.1687f * r - 0.3313f * g + 0.5f * b;
  const float cr = 128.0f + 0.5f * r - 0.4187f * g - 0.0813f * b;
  return cr >= 133.0f && cr < 180.0f && cb >= 77.0f && cb < 130.0f;
}

std::vector<Blemish> detect_face(const Image<raster::Rgba8>& image, const FaceBox& face, std::uint64_t index,
                                 float threshold) {
  const auto W = static_cast<double>(image.width), H = static_cast<double>(image.height);
  const double fw = (face.x1 - face.x0) * W, fh = (face.y1 - face.y0) * H;
  const double left = face.x0 * W, top = face.y0 * H;
  if (!(std::isfinite(fw) && std::isfinite(fh) && fh > 0.0 && fw >= kMinFaceWidth)) return {};
  const auto whole = [](double v, double hi) { return static_cast<std::size_t>(std::clamp(v, 0.0, hi)); };
  const std::size_t rx0 = whole(std::max(left - kMargin * fw, 0.0), W);
  const std::size_t rx1 = whole(std::min(face.x1 * W + kMargin * fw, W), W);
  const std::size_t ry0 = whole(std::max(top - kMargin * fh, 0.0), H);
  const std::size_t ry1 = whole(std::min(face.y1 * H + kMargin * fh, H), H);
  if (rx1 < rx0 + kMinRegion || ry1 < ry0 + kMinRegion) return {};
  const std::size_t rw = rx1 - rx0, rh = ry1 - ry0;

  std::array<geom::Point, 5> lm;
  for (std::size_t i = 0; i < 5; ++i) lm[i] = {face.landmarks[i].x * W, face.landmarks[i].y * H};
  const double eye_line = (lm[0].y + lm[1].y) / 2.0;
  const geom::Point mouth{(lm[3].x + lm[4].x) / 2.0, (lm[3].y + lm[4].y) / 2.0};
  const geom::Point nose = lm[2];

  const Image<raster::Rgba8> region = raster::crop(image, rx0, ry0, rw, rh);
  std::vector<std::uint8_t> skin(rw * rh);
  for (std::size_t j = 0; j < rh; ++j) {
    for (std::size_t i = 0; i < rw; ++i) {
      const double px = static_cast<double>(rx0 + i) + 0.5, py = static_cast<double>(ry0 + j) + 0.5;
      const bool eye_band = eye_line - 0.32 * fh < py && py < eye_line + 0.05 * fh;
      const double ex = (px - (left + 0.5 * fw)) / (0.55 * fw), ey = (py - (top + 0.55 * fh)) / (0.7 * fh);
      const bool in_face = ex * ex + ey * ey <= 1.0;
      const bool clear = geom::Point::dist({px, py}, lm[0]) > 0.12 * fw &&
                         geom::Point::dist({px, py}, lm[1]) > 0.12 * fw &&
                         geom::Point::dist({px, py}, mouth) > 0.16 * fw;
      const double nx = (px - nose.x) / (0.2 * fw), ny = (py - nose.y - 0.02 * fw) / (0.16 * fw);
      const bool off_nose = nx * nx + ny * ny > 1.0;
      skin[j * rw + i] = !eye_band && in_face && clear && off_nose && skin_colour(region.at(i, j)) ? 1 : 0;
    }
  }

  const Image<float> luma = raster::map(region, [](const raster::Rgba8& p) {
    return (0.2126f * static_cast<float>(p[0]) + 0.7152f * static_cast<float>(p[1]) +
            0.0722f * static_cast<float>(p[2])) / 255.0f;
  });
  const Image<float> red = raster::map(region, [](const raster::Rgba8& p) {
    return (static_cast<float>(p[0]) - static_cast<float>(p[1])) / 255.0f;
  });
  const auto s1 = static_cast<float>(std::max(0.035 * fw, 2.0));
  const Image<float> luma_base = raster::gaussian(luma, s1);
  const Image<float> red_base = raster::gaussian(red, s1);
  const Image<float> high = raster::zip_map(luma, luma_base, [](float l, float b) { return std::fabs(l - b); });
  const Image<float> noise = raster::gaussian(high, static_cast<float>(std::max(0.06 * fw, 3.0)));
  std::vector<float> score(rw * rh);
  for (std::size_t i = 0; i < score.size(); ++i)
    score[i] = std::max({luma_base.pixels[i] - luma.pixels[i], red.pixels[i] - red_base.pixels[i], 0.0f});

  const auto qualifies = [&](std::size_t i) {
    return skin[i] && score[i] > threshold && score[i] > kNoiseFactor * noise.pixels[i];
  };
  const auto blobs = internal::grow_blobs(rw, rh, qualifies, [&](std::size_t i) { return score[i]; },
                                          (0.1 * fw) * (0.1 * fw));
  const double longer = std::max(W, H);
  std::vector<Blemish> found;
  for (const internal::Blob& b : blobs) {
    const auto bw = static_cast<double>(b.box_width()), bh = static_cast<double>(b.box_height());
    const double longest = std::max(bw, bh), half = longest / 2.0;
    const auto n = static_cast<double>(b.count);
    if (!(longest / std::min(bw, bh) < kMaxAspect) || n < kMinFill * bw * bh || half < std::max(0.004 * fw, 1.5) ||
        b.count < 3 || half > 0.05 * fw)
      continue;
    found.push_back({index, (static_cast<double>(rx0) + b.sum_x / n + 0.5) / W,
                     (static_cast<double>(ry0) + b.sum_y / n + 0.5) / H,
                     std::max(1.6 * half / longer, 0.012 * fw / longer), b.strength});
  }
  if (found.size() > kMaxAccepted) return {};
  std::stable_sort(found.begin(), found.end(),
                   [](const Blemish& a, const Blemish& b) { return base::total_order_less(b.strength, a.strength); });
  if (found.size() > kMaxPerFace) found.resize(kMaxPerFace);
  return found;
}

}  // namespace

std::vector<Blemish> detect(const Image<raster::Rgba8>& image, std::span<const FaceBox> faces, float sensitivity) {
  if (image.width < kMinSide || image.height < kMinSide || faces.empty()) return {};
  const float threshold = 0.09f - 0.05f * unit(sensitivity / 100.0f);
  std::vector<Blemish> out;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const auto found = detect_face(image, faces[f], f, threshold);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

}  // namespace osprane::pipeline::blemish
