#include "engine/camera_preview/proxies.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "codecs/decoded.h"
#include "engine/files.h"
#include "raster/orient.h"
#include "raster/resample.h"
#include "raw/binned.h"
#include "raw/develop.h"
#include "raw/finish.h"

namespace osprane::engine::camera_preview {

PreviewSource embedded_preview_of(std::span<const std::uint8_t> bytes) {
  return [bytes]() -> std::optional<codecs::Decoded> {
    codecs::DecodeOptions options;
    options.max_pixels = kPreviewPixelLimit;
    options.target = codecs::TargetSize{static_cast<std::uint32_t>(kProxyWorkEdge),
                                        static_cast<std::uint32_t>(kProxyWorkEdge)};
    return files::decode_raw_preview(bytes, options, files::PreviewChoice::Largest, kProxyWorkEdge);
  };
}

std::size_t proxy_bin_factor(std::size_t crop_long_side) {
  const std::size_t b = std::max<std::size_t>((crop_long_side + kProxyWorkEdge - 1) / kProxyWorkEdge, 2);
  return 2 * ((b + 1) / 2);
}

std::optional<PreviewRect> preview_framing(std::size_t pw, std::size_t ph, std::size_t rw, std::size_t rh,
                                           std::size_t cx, std::size_t cy, std::size_t cw, std::size_t ch) {
  if (pw == 0 || ph == 0 || cw == 0 || ch == 0 || rw == 0 || rh == 0) return std::nullopt;
  const double pa = static_cast<double>(pw) / static_cast<double>(ph);
  if (std::abs(pa / (static_cast<double>(cw) / static_cast<double>(ch)) - 1.0) <= 0.02) return PreviewRect{0, 0, pw, ph};
  if (std::abs(pa / (static_cast<double>(rw) / static_cast<double>(rh)) - 1.0) > 0.02) return std::nullopt;
  const double sx = static_cast<double>(pw) / static_cast<double>(rw), sy = static_cast<double>(ph) / static_cast<double>(rh);
  const auto x = static_cast<std::size_t>(base::round_half_away(static_cast<double>(cx) * sx));
  const auto y = static_cast<std::size_t>(base::round_half_away(static_cast<double>(cy) * sy));
  const auto w = static_cast<std::size_t>(base::round_half_away(static_cast<double>(cw) * sx));
  const auto h = static_cast<std::size_t>(base::round_half_away(static_cast<double>(ch) * sy));
  if (w <= 15 || h <= 15 || x + w > pw || y + h > ph) return std::nullopt;
  return PreviewRect{x, y, w, h};
}

namespace proxies_impl {

Image crop_of(const Image& image, const PreviewRect& r) {
  Image out{raster::PixelList<raster::Rgb>::uninitialized(r.width * r.height), r.width, r.height};
  for (std::size_t y = 0; y < r.height; ++y)
    std::copy_n(image.pixels.data() + (r.y + y) * image.width + r.x, r.width, out.pixels.data() + y * r.width);
  return out;
}

Image mask_of(const Image& raw) {
  return raster::map(raw, [](const raster::Rgb& p) -> raster::Rgb {
    const bool clip = p[0] >= kProxyClipLevel || p[1] >= kProxyClipLevel || p[2] >= kProxyClipLevel;
    return clip ? raster::Rgb{1, 1, 1} : raster::Rgb{0, 0, 0};
  });
}

void colour_step(Image& image, const raw::camera_color::CameraTransform& t) {
  const auto m = t.matrix.to_f32();
  const float e = std::exp2(static_cast<float>(t.baseline_exposure));
  const auto wb = t.multipliers;
  raster::map_in_place(image, [&](const raster::Rgb& p) -> raster::Rgb {
    const raster::Rgb c{p[0] * wb[0] * e, p[1] * wb[1] * e, p[2] * wb[2] * e};
    return {m[0][0] * c[0] + m[0][1] * c[1] + m[0][2] * c[2], m[1][0] * c[0] + m[1][1] * c[1] + m[1][2] * c[2],
            m[2][0] * c[0] + m[2][1] * c[1] + m[2][2] * c[2]};
  });
}

constexpr auto kFilter = raster::ResampleFilter::Mitchell;

}  // namespace proxies_impl

std::optional<Proxies> proxies(const raw::RawImage& raw, const PreviewSource& preview_source,
                               const raw::camera_color::CameraTransform& transform, std::size_t size,
                               double min_preview_scale, const std::optional<LensGeometry>& lens) {
  using namespace proxies_impl;
  auto decoded = preview_source ? preview_source() : std::nullopt;
  if (!decoded) return std::nullopt;
  const std::size_t rw = raw.active_area.width, rh = raw.active_area.height;
  const raw::Rect crop = raw::develop_crop(raw, rw, rh);
  const std::size_t cw = crop.width, ch = crop.height;
  if (min_preview_scale > 0.0) {
    const double need = std::max(min_preview_scale * static_cast<double>(std::max(cw, ch)),
                                 static_cast<double>(kProxyWorkEdge));
    if (static_cast<double>(std::max(decoded->full_width, decoded->full_height)) < need) return std::nullopt;
  }
  Image jpeg = decoded->to_working();
  decoded.reset();
  if (jpeg.width == 0 || jpeg.height == 0 || cw == 0 || ch == 0) return std::nullopt;
  const auto frame = preview_framing(jpeg.width, jpeg.height, rw, rh, crop.x, crop.y, cw, ch);
  if (!frame) return std::nullopt;
  if (frame->width != jpeg.width || frame->height != jpeg.height) jpeg = crop_of(jpeg, *frame);

  const std::size_t factor = proxy_bin_factor(std::max(cw, ch));
  Image binned;
  auto result = raw::develop_binned(raw, factor, kProxyClipLevel);
  if (!result) return std::nullopt;
  if (*result) {
    binned = std::move(**result);
  } else if (raw.samples_per_pixel == 3 && !raw.cfa) {
    auto full = raw::develop(raw, 0);
    if (!full) return std::nullopt;
    binned = raster::fit(*full, kProxyWorkEdge, kProxyWorkEdge, kFilter);
  } else {
    return std::nullopt;
  }
  if (binned.width == 0 || binned.height == 0) return std::nullopt;
  Image mask = mask_of(binned);

  std::optional<Image> warped, warped_mask;
  const bool cr3 = raw.format == raw::RawFormat::Cr3;
  if (cr3) {
    binned = raster::into_oriented(std::move(binned), raw.orientation);
    mask = raster::into_oriented(std::move(mask), raw.orientation);
    jpeg = raster::into_oriented(std::move(jpeg), raw.orientation);
    colour_step(binned, transform);
    const Cr3Framing framing = estimate_cr3_framing(binned, jpeg);
    if (framing != Cr3Framing{}) {
      binned = align_cr3_framing(binned, framing);
      mask = align_cr3_framing(mask, framing);
    }
  } else if (lens) {
    warped = into_lens_geometry(binned, raw, factor, *lens);
    warped_mask = into_lens_geometry(mask, raw, factor, *lens);
    if (!warped || !warped_mask) {
      warped.reset();
      warped_mask.reset();
    }
  }
  const double w = static_cast<double>(binned.width), h = static_cast<double>(binned.height);
  const double s = std::min({static_cast<double>(size) / w, static_cast<double>(size) / h, 1.0});
  const auto fw = std::max<std::size_t>(static_cast<std::size_t>(base::round_half_away(w * s)), 1);
  const auto fh = std::max<std::size_t>(static_cast<std::size_t>(base::round_half_away(h * s)), 1);
  Image small_raw = raster::resize(binned, fw, fh, kFilter);
  Image small_jpeg = raster::resize(jpeg, fw, fh, kFilter);
  Image small_mask = raster::resize(mask, fw, fh, raster::ResampleFilter::Box);
  if (warped) {
    Image small_warped = raster::resize(*warped, fw, fh, kFilter);
    if (alignment(small_warped, small_jpeg) > alignment(small_raw, small_jpeg)) {
      small_raw = std::move(small_warped);
      small_mask = raster::resize(*warped_mask, fw, fh, raster::ResampleFilter::Box);
    }
  }
  if (!cr3) colour_step(small_raw, transform);
  Proxies out{std::move(small_raw), std::move(small_jpeg), {}};
  out.clipped.resize(small_mask.pixels.size());
  for (std::size_t i = 0; i < small_mask.pixels.size(); ++i) out.clipped[i] = small_mask.pixels[i][0] > 0.0f ? 1 : 0;
  return out;
}

}  // namespace osprane::engine::camera_preview
