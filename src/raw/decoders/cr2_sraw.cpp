#include "raw/decoders/cr2_sraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/contract.h"
#include "base/format.h"
#include "base/numbers.h"
#include "base/parallel.h"
#include "meta/exif.h"
#include "ljpeg/ljpeg_subsampled.h"
#include "raw/decoders/cr2.h"
#include "raw/decoders/assembly.h"
#include "raw/decoders/vendor.h"
#include "tiff/image.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::cr2::sraw {
namespace {

// ITU-R BT.601 luma weight ratios: red 0.299 / 0.587, blue 0.114 / 0.587.
constexpr double kGreenFromRed = 0.5093696763202726;
constexpr double kGreenFromBlue = 0.19420783645655879;
constexpr std::uint64_t kMaxFrameSamples = std::uint64_t{1} << 30;
constexpr std::size_t kMaxSliceCount = 64;
// Preview pixels darker than this, or with a channel outside (0, 4096),
// take no part in the fit; a fit needs this many pixels.
constexpr double kMinLuma = 150;
constexpr std::uint16_t kMaxPreviewChannel = 4096;
constexpr double kMinFitSamples = 500;

// Least squares of y = a x + c from running sums.
struct Regression {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
  void add(double x, double y) {
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    syy += y * y;
  }
  struct Fit {
    double slope;
    double error;
  };
  std::optional<Fit> fit() const {
    const double det = n * sxx - sx * sx;
    if (n < kMinFitSamples || !(det > 1e-9 * n * n)) return std::nullopt;
    const double a = (n * sxy - sx * sy) / det;
    const double c = (sy - a * sx) / n;
    const double e = syy - 2 * a * sxy - 2 * c * sy + a * a * sxx + 2 * a * c * sx + n * c * c;
    return Fit{a, e < 0 ? 0 : e};
  }
};

struct Placement {
  double x0, y0, sx, sy;
};

// Truncation toward zero into an unsigned index; negative values give 0.
std::size_t to_index(double v) { return v <= 0 ? 0 : static_cast<std::size_t>(v); }

double block_mean(const std::vector<std::uint16_t>& plane, std::size_t stride, std::size_t r0, std::size_t r1,
                  std::size_t c0, std::size_t c1) {
  double sum = 0;
  for (std::size_t r = r0; r < r1; ++r) {
    for (std::size_t c = c0; c < c1; ++c) sum += plane[r * stride + c];
  }
  return sum / static_cast<double>((r1 - r0) * (c1 - c0));
}

struct CandidateFit {
  double red_slope, blue_slope, score;
};

std::optional<CandidateFit> fit_candidate(const Planes& p, Placement at, std::span<const std::uint16_t> preview,
                                          std::size_t pw, std::size_t ph) {
  const std::size_t W = p.width, H = p.height, v = p.v;
  const std::size_t chroma_w = W / 2, chroma_h = H / v;
  Regression red, blue;
  for (std::size_t d = 0; d < ph; ++d) {
    const std::size_t r0 = to_index(std::floor(static_cast<double>(d) * at.sy + at.y0));
    const std::size_t r1 = std::min(H, to_index(std::floor(static_cast<double>(d + 1) * at.sy + at.y0)));
    if (r0 >= r1) continue;
    for (std::size_t i = 0; i < pw; ++i) {
      const std::size_t c0 = to_index(std::floor(static_cast<double>(i) * at.sx + at.x0));
      const std::size_t c1 = std::min(W, to_index(std::floor(static_cast<double>(i + 1) * at.sx + at.x0)));
      if (c0 >= c1) continue;
      const std::uint16_t* rgb = preview.data() + 3 * (d * pw + i);
      if (rgb[0] == 0 || rgb[1] == 0 || rgb[2] == 0 || rgb[0] >= kMaxPreviewChannel || rgb[1] >= kMaxPreviewChannel ||
          rgb[2] >= kMaxPreviewChannel) {
        continue;
      }
      const double ym = block_mean(p.y, W, r0, r1, c0, c1);
      const std::size_t cr0 = r0 / v, cc0 = c0 / 2;
      const std::size_t cr1 = std::min(chroma_h, std::max((r1 + v - 1) / v, cr0 + 1));
      const std::size_t cc1 = std::min(chroma_w, std::max((c1 + 1) / 2, cc0 + 1));
      if (cr0 >= cr1 || cc0 >= cc1) continue;
      if (ym < kMinLuma) continue;
      const double crm = block_mean(p.cr, chroma_w, cr0, cr1, cc0, cc1);
      const double cbm = block_mean(p.cb, chroma_w, cr0, cr1, cc0, cc1);
      red.add(crm - kChromaZero, rgb[0] - ym);
      blue.add(cbm - kChromaZero, rgb[2] - ym);
    }
  }
  const auto r = red.fit();
  if (!r) return std::nullopt;
  const auto b = blue.fit();
  if (!b || !std::isfinite(r->slope) || !std::isfinite(b->slope)) return std::nullopt;
  return CandidateFit{r->slope, b->slope, (r->error + b->error) / (red.n + blue.n)};
}

// Where each slice of the frame goes: (n, w, w_last) as slice widths.
RawResult<std::vector<std::uint64_t>> slice_layout(const tiff::Ifd& raw) {
  const auto tag = raw.u64s(tiff::tag::CanonSlices);
  if (!tag) return std::unexpected(RawError::corrupt("sRAW without slice layout"));
  if (tag->size() != 3 || (*tag)[0] > kMaxSliceCount || (*tag)[1] == 0 || (*tag)[2] == 0) {
    return std::unexpected(RawError::corrupt("sRAW slice layout"));
  }
  std::vector<std::uint64_t> widths((*tag)[0], (*tag)[1]);
  widths.push_back((*tag)[2]);
  return widths;
}

// The frame's MCUs moved into the image planes, slice by slice.
Planes reassemble(const ljpeg::FrameSubsampled& frame, const std::vector<std::uint64_t>& widths, std::size_t rows,
                  std::size_t mcus_per_row, unsigned v) {
  const std::size_t g = 2 * v + 2;
  Planes p;
  p.width = 2 * mcus_per_row;
  p.height = rows * v;
  p.v = v;
  p.y.assign(p.width * p.height, 0);
  p.cb.assign(rows * mcus_per_row, 0);
  p.cr.assign(rows * mcus_per_row, 0);
  const std::size_t X = frame.width, frame_mcus = X / 2;
  const std::uint16_t* fy = frame.planes[0].data();
  std::size_t first_column = 0;
  for (std::uint64_t w : widths) {
    const std::size_t m = static_cast<std::size_t>(w / g);
    const std::size_t base = first_column * rows;
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t j = 0; j < m; ++j) {
        const std::size_t f = base + r * m + j;
        const std::size_t fr = f / frame_mcus, fc = f % frame_mcus;
        const std::size_t x = first_column + j;
        for (unsigned dy = 0; dy < v; ++dy) {
          std::memcpy(&p.y[(r * v + dy) * p.width + 2 * x], fy + (fr * v + dy) * X + 2 * fc, 2 * sizeof(std::uint16_t));
        }
        p.cb[r * mcus_per_row + x] = frame.planes[1][fr * frame_mcus + fc];
        p.cr[r * mcus_per_row + x] = frame.planes[2][fr * frame_mcus + fc];
      }
    }
    first_column += m;
  }
  return p;
}

// The preview directory's 3 x width x height values when it is a plain
// 16-bit RGB image inside the file.
std::optional<std::pair<std::vector<std::uint16_t>, std::pair<std::size_t, std::size_t>>> calibration_preview(
    const tiff::Tiff& tiff, io::Bytes file) {
  if (tiff.ifds.size() <= 2) return std::nullopt;
  const auto info = tiff.ifds[2].image();
  if (!info || info->samples_per_pixel != 3 || info->bits_per_sample.size() != 3 ||
      std::any_of(info->bits_per_sample.begin(), info->bits_per_sample.end(), [](std::uint16_t b) { return b != 16; }) ||
      info->compression != 1 || info->planar_config != 1 || info->sample_format != 1) {
    return std::nullopt;
  }
  const std::uint64_t values = 3 * std::uint64_t{info->width} * info->height;
  if (values < 1 || values > kMaxPreviewValues) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (const auto& chunk : info->chunks(file.size())) {
    if (bytes.size() >= 2 * values) break;
    const auto data = tiff::image::chunk_bytes(file, chunk);
    if (!data || data->size() < chunk.len) return std::nullopt;
    bytes.insert(bytes.end(), data->begin(), data->end());
  }
  if (bytes.size() < 2 * values) return std::nullopt;
  return std::make_pair(read_preview(bytes, tiff.byte_order, static_cast<std::size_t>(values)),
                        std::make_pair(std::size_t{info->width}, std::size_t{info->height}));
}

}  // namespace

U16Samples Planes::to_rgb(float kr, float kb) const {
  U16Samples out = U16Samples::uninitialized(width * height * 3);
  const float g_red = static_cast<float>(kGreenFromRed * static_cast<double>(kr));
  const float g_blue = static_cast<float>(kGreenFromBlue * static_cast<double>(kb));
  auto to_u16 = [](float value) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(base::round_to<std::int64_t>(value), 0, 65535));
  };
  base::par_rows(std::span<std::uint16_t>(out.data(), out.size()), 3 * width, [&](std::size_t row, std::span<std::uint16_t> rgb) {
    const std::size_t chroma_row = (row / v) * (width / 2);
    for (std::size_t col = 0; col < width; ++col) {
      const float luma = y[row * width + col];
      const float dr = static_cast<float>(cr[chroma_row + col / 2]) - kChromaZero;
      const float db = static_cast<float>(cb[chroma_row + col / 2]) - kChromaZero;
      rgb[3 * col] = to_u16(luma + kr * dr);
      rgb[3 * col + 1] = to_u16(luma - g_red * dr - g_blue * db);
      rgb[3 * col + 2] = to_u16(luma + kb * db);
    }
  });
  return out;
}

std::vector<std::uint16_t> read_preview(io::Bytes bytes, io::ByteOrder order, std::size_t count) {
  std::vector<std::uint16_t> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count && 2 * i + 1 < bytes.size(); ++i) {
    values.push_back(io::load<std::uint16_t>(bytes, 2 * i, order));
  }
  return values;
}

std::optional<std::pair<float, float>> chroma_scales(const Planes& planes, Rect active,
                                                     std::span<const std::uint16_t> preview, std::size_t pw,
                                                     std::size_t ph) {
  if (pw == 0 || ph == 0 || preview.size() < 3 * pw * ph) return std::nullopt;
  const double W = static_cast<double>(planes.width), H = static_cast<double>(planes.height);
  const Placement candidates[] = {
      {0, 0, W / static_cast<double>(pw), H / static_cast<double>(ph)},
      {static_cast<double>(active.x), static_cast<double>(active.y), static_cast<double>(active.width) / pw,
       static_cast<double>(active.height) / ph},
      {0, 0, base::round_half_away(2 * W / pw) / 2, base::round_half_away(2 * H / ph) / 2},
  };
  std::optional<CandidateFit> best;
  for (const Placement& at : candidates) {
    if (at.sx < 1 || at.sy < 1) continue;
    const auto fit = fit_candidate(planes, at, preview, pw, ph);
    if (fit && (!best || fit->score < best->score)) best = fit;
  }
  if (!best) return std::nullopt;
  if (!(best->red_slope >= 0.25 && best->red_slope <= 16 && best->blue_slope >= 0.25 && best->blue_slope <= 16)) {
    return std::nullopt;
  }
  return std::make_pair(static_cast<float>(best->red_slope), static_cast<float>(best->blue_slope));
}

float color_data_black(const std::optional<std::vector<std::uint64_t>>& words) {
  if (!words || words->empty()) return 0;
  std::size_t at = 0;
  switch ((*words)[0]) {
    case 6: case 7: case 9: at = 231; break;
    case 10: case 11: at = 276; break;
    case 12: case 13: case 15: at = 326; break;
    default: return 0;
  }
  if (words->size() < at + 4) return 0;
  const auto first = words->begin() + static_cast<std::ptrdiff_t>(at);
  const auto [lo, hi] = std::minmax_element(first, first + 4);
  if (*lo < 256 || *lo > 4096 || *hi - *lo > 8) return 0;
  return static_cast<float>(first[0] + first[1] + first[2] + first[3]) * 0.25f;
}

RawResult<RawImage> decode(const Source& s) {
  const auto info = ljpeg::frame_info_subsampled(s.stream);
  if (!info) return std::unexpected(info.error());
  const auto widths = slice_layout(s.raw);
  if (!widths) return std::unexpected(widths.error());
  const unsigned v = info->v_factor;
  const std::uint64_t g = 2 * v + 2;
  for (std::uint64_t w : *widths) {
    if (w % g != 0) return std::unexpected(RawError::corrupt("sRAW slice is not a whole number of MCUs"));
  }
  std::uint64_t luma = 0, frame_samples = 0, sum = 0;
  if (__builtin_mul_overflow(std::uint64_t{info->width}, std::uint64_t{info->height}, &luma) ||
      __builtin_add_overflow(luma, luma / v, &frame_samples)) {
    return std::unexpected(RawError::limit("sRAW frame too large"));
  }
  for (std::uint64_t w : *widths) {
    if (__builtin_add_overflow(sum, w, &sum)) return std::unexpected(RawError::limit("sRAW slice widths"));
  }
  if (frame_samples == 0 || sum == 0 || frame_samples % sum != 0) {
    return std::unexpected(RawError::corrupt(base::format(
        "sRAW slices ({} samples per row) do not divide the frame ({} samples)", sum, frame_samples)));
  }
  const std::uint64_t rows = frame_samples / sum, mcus = sum / g;
  const std::uint64_t width = 2 * mcus, height = rows * v;
  std::uint64_t pixels = 0;
  if (__builtin_mul_overflow(width, height, &pixels) || pixels >= kMaxPixels) {
    return std::unexpected(RawError::limit("sRAW image too large"));
  }

  const Rect active = sensor_area(s.maker, width, height).value_or(Rect{0, 0, width, height});
  const float black = color_data_black(s.maker ? color_data_words(*s.maker) : std::nullopt);

  RawImage image = start_image(RawFormat::Cr2, s.tiff);
  RawData rgb;
  if (!s.header_only) {
    auto frame = ljpeg::decode_subsampled(s.stream, static_cast<std::size_t>(std::min(frame_samples, kMaxFrameSamples)),
                                          true);
    if (!frame) return std::unexpected(frame.error());
    base::require(frame->width == info->width && frame->height == info->height && frame->v_factor == v,
                  "sRAW frame header read twice differently");
    const Planes planes = reassemble(*frame, *widths, rows, mcus, v);
    float kr = 1, kb = 1;
    if (const auto preview = calibration_preview(s.tiff, s.file)) {
      const auto& [values, size] = *preview;
      if (const auto scales = chroma_scales(planes, active, values, size.first, size.second)) {
        std::tie(kr, kb) = *scales;
      }
    }
    rgb = planes.to_rgb(kr, kb);
  }

  image.width = width;
  image.height = height;
  image.samples_per_pixel = 3;
  image.bits_per_sample = 14;
  image.black = BlackLevel::uniform(0);
  image.white = {(16383.0f - black) * 0.875f};
  image.as_shot_wb = std::array<float, 3>{1.0f, 1.0f, 1.0f};
  image.active_area = active;
  image.crop = Rect{0, 0, active.width, active.height};
  return finish_image(std::move(image), std::move(rgb), active, s.header_only);
}

}  // namespace osprane::raw::vendor::cr2::sraw
