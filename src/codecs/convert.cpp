#include "codecs/convert.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numbers.h"
#include "base/parallel.h"
#include "codecs/exif.h"
#include "codecs/icc.h"
#include "raster/resample.h"

namespace osprane::codecs::convert {

std::size_t Raw::colour_channels() const {
  switch (layout) {
    case SampleLayout::Gray:
      return 1;
    case SampleLayout::Rgb:
      return 3;
    case SampleLayout::Cmyk:
      return 4;
  }
  return 3;
}

std::size_t Raw::stride() const { return colour_channels() + (has_alpha ? 1 : 0); }

std::uint64_t pixel_count(std::uint64_t width, std::uint64_t height) {
  std::uint64_t n;
  if (__builtin_mul_overflow(width, height, &n)) return std::numeric_limits<std::uint64_t>::max();
  return n;
}

Result<void> check_size(Format format, std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) {
  if (width == 0 || height == 0) return std::unexpected(Error::malformed(format, "zero dimension"));
  if (pixel_count(width, height) > max_pixels) return std::unexpected(Error::too_large(width, height));
  return {};
}

}  // namespace osprane::codecs::convert

namespace osprane::codecs::convert {
namespace {

// Below this reduction the fit filters with the Mitchell cubic; at or above
// it a box filter averages enough source pixels by itself.
constexpr double CUBIC_FIT_LIMIT = 2.0;

float clamp01(float v) {
  v = v > 0.0f ? v : 0.0f;  // NaN reads as 0
  return v < 1.0f ? v : 1.0f;
}

float normalised(std::uint8_t s) { return static_cast<float>(s) / 255.0f; }
float normalised(std::uint16_t s) { return static_cast<float>(s) / 65535.0f; }
float normalised(float s) { return s; }

std::size_t sample_count(const Buf& buf) {
  return std::visit([](const auto& v) { return v.size(); }, buf);
}

bool same_curve(const Trc& a, const Trc& b) { return a == b; }

// Runs body(samples) with the buffer's typed samples.
template <class Body>
decltype(auto) with_samples(const Buf& buf, Body&& body) {
  return std::visit([&](const auto& v) -> decltype(auto) { return body(v.data()); }, buf);
}

raster::Image<raster::Rgb> new_image(const Raw& raw) {
  return raster::Image<raster::Rgb>{raster::PixelList<raster::Rgb>::uninitialized(raw.width * raw.height), raw.width,
                                    raw.height};
}

// Fills every output pixel from its input samples: kernel(samples of the
// pixel) -> Rgb. Rows in parallel.
template <class T, class Kernel>
void fill(raster::Image<raster::Rgb>& out, const T* samples, std::size_t stride, Kernel&& kernel) {
  const std::size_t w = out.width;
  raster::par_rows(out.pixels, w, [&](std::size_t y, std::span<raster::Rgb> row) {
    const T* in = samples + y * w * stride;
    for (std::size_t x = 0; x < row.size(); ++x, in += stride) row[x] = kernel(in);
  });
}

// The first n samples of each pixel through per-channel tables indexed by
// the sample value.
template <class T>
void through_tables(raster::Image<raster::Rgb>& out, const T* samples, std::size_t stride, bool gray,
                    const std::array<const float*, 3>& tables) {
  if (gray) {
    const float* t = tables[1];
    fill(out, samples, stride, [t](const T* p) {
      const float v = t[p[0]];
      return raster::Rgb{v, v, v};
    });
  } else {
    fill(out, samples, stride,
         [&tables](const T* p) { return raster::Rgb{tables[0][p[0]], tables[1][p[1]], tables[2][p[2]]}; });
  }
}

raster::Image<raster::Rgb> linearize_u8(const Raw& raw, const std::uint8_t* samples, std::size_t stride,
                                        const std::array<Trc, 3>& curves) {
  const bool gray = raw.layout == SampleLayout::Gray;
  std::array<std::vector<float>, 3> luts;
  for (std::size_t c = 0; c < 3; ++c) {
    if (!gray || c == 1) luts[c] = curves[c].lut8();
  }
  auto out = new_image(raw);
  through_tables(out, samples, stride, gray, {luts[0].data(), luts[1].data(), luts[2].data()});
  return out;
}

raster::Image<raster::Rgb> linearize_u16(const Raw& raw, const std::uint16_t* samples, std::size_t stride,
                                         const std::array<Trc, 3>& curves) {
  const bool gray = raw.layout == SampleLayout::Gray;
  const bool shared = gray || (same_curve(curves[0], curves[1]) && same_curve(curves[1], curves[2]));
  std::array<std::vector<float>, 3> luts;
  luts[1] = curves[1].lut16();
  if (!shared) {
    luts[0] = curves[0].lut16();
    luts[2] = curves[2].lut16();
  }
  const float* g = luts[1].data();
  auto out = new_image(raw);
  through_tables(out, samples, stride, gray, {shared ? g : luts[0].data(), g, shared ? g : luts[2].data()});
  return out;
}

raster::Image<raster::Rgb> linearize_f32(const Raw& raw, const float* samples, std::size_t stride,
                                         const std::array<Trc, 3>& curves) {
  const bool gray = raw.layout == SampleLayout::Gray;
  const bool identity = curves[0].is_identity() && curves[1].is_identity() && curves[2].is_identity();
  auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  auto out = new_image(raw);
  if (gray) {
    fill(out, samples, stride, [&](const float* p) {
      const float v = identity ? finite(p[0]) : curves[1].to_linear(finite(p[0]));
      return raster::Rgb{v, v, v};
    });
  } else {
    fill(out, samples, stride, [&](const float* p) {
      raster::Rgb rgb;
      for (std::size_t c = 0; c < 3; ++c) rgb[c] = identity ? finite(p[c]) : curves[c].to_linear(finite(p[c]));
      return rgb;
    });
  }
  return out;
}

std::array<Trc, 3> three(const Trc& curve) { return {curve, curve, curve}; }

raster::Image<float> alpha_plane(const Raw& raw, std::size_t stride) {
  raster::Image<float> alpha{raster::PixelList<float>::uninitialized(raw.width * raw.height), raw.width, raw.height};
  const std::size_t at = raw.colour_channels();
  with_samples(raw.buf, [&](const auto* samples) {
    const std::size_t w = raw.width;
    raster::par_rows(alpha.pixels, w, [&](std::size_t y, std::span<float> row) {
      const auto* in = samples + y * w * stride + at;
      for (std::size_t x = 0; x < row.size(); ++x, in += stride) row[x] = clamp01(normalised(*in));
    });
  });
  return alpha;
}

struct Converted {
  raster::Image<raster::Rgb> image;
  SourceSpace space;
};

raster::Image<raster::Rgb> from_pixels(const Raw& raw, raster::PixelList<raster::Rgb> pixels) {
  return raster::Image<raster::Rgb>{std::move(pixels), raw.width, raw.height};
}

SourceSpace with_curves(SourceSpace space, const std::array<Trc, 3>& curves) {
  space.trc = curves;
  return space;
}

SourceSpace without_curves(SourceSpace space) {
  space.trc.reset();
  return space;
}

// The colour sources in their order of precedence.
Converted to_linear_light(const Raw& raw, std::size_t stride, const Meta& meta) {
  if (meta.linear) return {to_rgb_passthrough(raw, stride), *meta.linear};

  const std::optional<IccInfo> profile = meta.icc ? icc::parse(*meta.icc) : std::nullopt;
  const bool gray = raw.layout == SampleLayout::Gray;

  if (raw.layout == SampleLayout::Cmyk) {
    if (profile && profile->model == IccModel::Cmyk) {
      if (auto pixels = icc::cms_to_linear_rec2020(*meta.icc, device_samples(raw, stride, 4), 4))
        return {from_pixels(raw, std::move(*pixels)),
                without_curves(SourceSpace::of(NamedSpace::Rec2020, SpaceOrigin::Converted))};
    }
    auto out = new_image(raw);
    with_samples(raw.buf, [&](const auto* samples) {
      fill(out, samples, stride, [](const auto* p) {
        return cmyk(clamp01(normalised(p[0])), clamp01(normalised(p[1])), clamp01(normalised(p[2])),
                    clamp01(normalised(p[3])));
      });
    });
    return {std::move(out),
            SourceSpace::of(NamedSpace::Srgb, meta.icc ? SpaceOrigin::ProfileIgnored : SpaceOrigin::NaiveCmyk)};
  }

  if (meta.icc) {
    if (profile) {
      if (const auto* matrix = std::get_if<IccMatrix>(&profile->kind)) {
        const std::array<Trc, 3> used = gray ? three(matrix->trc[1]) : matrix->trc;
        return {linearize(raw, stride, used), SourceSpace{used, matrix->to_xyz, profile->named, SpaceOrigin::Profile}};
      }
      if (const auto* grey = std::get_if<IccGray>(&profile->kind); grey && gray) {
        const std::array<Trc, 3> used = three(grey->trc);
        return {linearize(raw, stride, used),
                with_curves(SourceSpace::of(NamedSpace::Srgb, SpaceOrigin::Profile), used)};
      }
      const bool model_matches = profile->model == (gray ? IccModel::Gray : IccModel::Rgb);
      if (std::holds_alternative<IccUnsupported>(profile->kind) && model_matches) {
        const std::size_t n = gray ? 1 : 3;
        if (auto pixels = icc::cms_to_linear_rec2020(*meta.icc, device_samples(raw, stride, n), n))
          return {from_pixels(raw, std::move(*pixels)),
                  without_curves(SourceSpace::of(NamedSpace::Rec2020, SpaceOrigin::Converted))};
      }
    }
    return {linearize(raw, stride, three(Trc::srgb())), SourceSpace::of(NamedSpace::Srgb, SpaceOrigin::ProfileIgnored)};
  }

  if (meta.declared) {
    const std::array<Trc, 3> curves = meta.declared->trc.value_or(three(Trc::srgb()));
    return {linearize(raw, stride, curves), *meta.declared};
  }

  const bool adobe = meta.exif && exif::summarize(*meta.exif).adobe_rgb;
  SourceSpace space = adobe ? SourceSpace::of(NamedSpace::AdobeRgb, SpaceOrigin::Declared)
                            : SourceSpace::of(NamedSpace::Srgb, SpaceOrigin::Assumed);
  if (std::holds_alternative<Samples<float>>(raw.buf)) space.trc = three(Trc::linear());
  return {linearize(raw, stride, *space.trc), std::move(space)};
}

void unpremultiply(raster::Image<raster::Rgb>& image, const raster::Image<float>& alpha) {
  const std::size_t n = std::min(alpha.pixels.size(), image.pixels.size());
  const float* a = alpha.pixels.data();
  const std::size_t w = image.width;
  raster::par_rows(std::span<raster::Rgb>(image.pixels.data(), n), w, [&](std::size_t y, std::span<raster::Rgb> row) {
    const float* a_row = a + y * w;
    for (std::size_t x = 0; x < row.size(); ++x) {
      if (a_row[x] > 0.0f) {
        for (float& c : row[x]) c /= a_row[x];
      }
    }
  });
}

std::uint16_t orientation_of(const Meta& meta) {
  if (meta.orientation) return *meta.orientation >= 1 && *meta.orientation <= 8 ? *meta.orientation : 1;
  if (meta.exif) {
    if (const auto o = exif::summarize(*meta.exif).orientation) return *o;
  }
  return 1;
}

}  // namespace

raster::Rgb cmyk(float c, float m, float y, float k) {
  const Trc srgb = Trc::srgb();
  return {srgb.to_linear((1.0f - c) * (1.0f - k)), srgb.to_linear((1.0f - m) * (1.0f - k)),
          srgb.to_linear((1.0f - y) * (1.0f - k))};
}

raster::Image<raster::Rgb> linearize(const Raw& raw, std::size_t stride, const std::array<Trc, 3>& curves) {
  struct Visit {
    const Raw& raw;
    std::size_t stride;
    const std::array<Trc, 3>& curves;
    auto operator()(const Samples<std::uint8_t>& v) const { return linearize_u8(raw, v.data(), stride, curves); }
    auto operator()(const Samples<std::uint16_t>& v) const { return linearize_u16(raw, v.data(), stride, curves); }
    auto operator()(const Samples<float>& v) const { return linearize_f32(raw, v.data(), stride, curves); }
  };
  return std::visit(Visit{raw, stride, curves}, raw.buf);
}

std::vector<float> device_samples(const Raw& raw, std::size_t stride, std::size_t n) {
  const std::size_t pixels = raw.width * raw.height;
  std::vector<float> out(pixels * n);
  with_samples(raw.buf, [&](const auto* samples) {
    base::parallel_ranges(pixels, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        for (std::size_t c = 0; c < n; ++c) out[i * n + c] = clamp01(normalised(samples[i * stride + c]));
      }
    });
  });
  return out;
}

raster::Image<raster::Rgb> to_rgb_passthrough(const Raw& raw, std::size_t stride) {
  auto out = new_image(raw);
  const bool gray = raw.layout == SampleLayout::Gray;
  with_samples(raw.buf, [&](const auto* samples) {
    fill(out, samples, stride, [gray](const auto* p) {
      if (gray) {
        const float v = normalised(p[0]);
        return raster::Rgb{v, v, v};
      }
      return raster::Rgb{normalised(p[0]), normalised(p[1]), normalised(p[2])};
    });
  });
  return out;
}

Result<Decoded> finish(Format format, Raw raw, Meta meta, std::uint32_t full_width, std::uint32_t full_height,
                       const DecodeOptions& options) {
  const std::size_t stride = raw.stride();
  const auto pixels = base::checked_mul(raw.width, raw.height);
  const auto needed = pixels ? base::checked_mul(*pixels, stride) : std::nullopt;
  if (!pixels || *pixels == 0 || !needed || sample_count(raw.buf) < *needed)
    return std::unexpected(Error::malformed(format, "sample buffer too short"));
  if (raw.width > std::numeric_limits<std::uint32_t>::max() || raw.height > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(Error::too_large(raw.width, raw.height));

  std::optional<raster::Image<float>> alpha;
  if (raw.has_alpha) alpha = alpha_plane(raw, stride);

  Converted converted = to_linear_light(raw, stride, meta);
  if (alpha && raw.premultiplied) unpremultiply(converted.image, *alpha);

  const std::uint16_t orientation = orientation_of(meta);

  if (options.target && options.target->width > 0 && options.target->height > 0 &&
      (raw.width > options.target->width || raw.height > options.target->height)) {
    const double factor = std::max(static_cast<double>(raw.width) / options.target->width,
                                   static_cast<double>(raw.height) / options.target->height);
    const auto filter = factor < CUBIC_FIT_LIMIT ? raster::ResampleFilter::Mitchell : raster::ResampleFilter::Box;
    converted.image = raster::fit(converted.image, options.target->width, options.target->height, filter);
    if (alpha) alpha = raster::fit(*alpha, options.target->width, options.target->height, filter);
  }

  Decoded out;
  out.width = static_cast<std::uint32_t>(converted.image.width);
  out.height = static_cast<std::uint32_t>(converted.image.height);
  out.image = std::move(converted.image);
  out.alpha = std::move(alpha);
  out.has_alpha = out.alpha.has_value();
  out.exif = std::move(meta.exif);
  out.xmp = std::move(meta.xmp);
  out.icc = std::move(meta.icc);
  out.space = std::move(converted.space);
  out.full_width = full_width;
  out.full_height = full_height;
  out.orientation = orientation;
  out.float_samples = std::holds_alternative<Samples<float>>(raw.buf);
  out.gray = raw.layout == SampleLayout::Gray;
  out.cmyk = raw.layout == SampleLayout::Cmyk;
  out.format = format;
  out.bits = raw.bits;
  return out;
}

}  // namespace osprane::codecs::convert
