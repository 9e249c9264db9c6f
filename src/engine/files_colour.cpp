// How a developed raw becomes colour: the camera colour model, where the
// as-shot white comes from, how coarsely a raw may be binned, the white
// level highlight reconstruction works against; and the fit rule.
#include <cmath>
#include <limits>

#include "base/numbers.h"
#include "color/cct.h"
#include "color/perceptual.h"
#include "engine/files.h"
#include "meta/metadata.h"
#include "raw/binned.h"
#include "engine/camera_preview/colour_fit.h"
#include "raw/develop/camera_color.h"
#include "raw/develop/camera_table.h"
#include "raw/develop/lanes.h"
#include "raw/develop/profile_tables.h"
#include "raw/finish.h"
#include "raw/raw_image.h"

namespace osprane::engine::files {

namespace {

using raw::RawFormat;

// Formats whose files state the as-shot white as multipliers that only a
// camera table turns into a white point.
bool table_white_format(RawFormat f) {
  switch (f) {
    case RawFormat::Cr2:
    case RawFormat::Cr3:
    case RawFormat::Nef:
    case RawFormat::Nrw:
    case RawFormat::Arw:
    case RawFormat::Raf:
    case RawFormat::Orf:
    case RawFormat::Rw2:
    case RawFormat::Pef:
    case RawFormat::Srw:
    case RawFormat::Erf:
      return true;
    default:
      return false;
  }
}

double luminance2020(const std::array<double, 3>& c) { return 0.2627 * c[0] + 0.6780 * c[1] + 0.0593 * c[2]; }

std::array<double, 3> times(const color::Mat3& m, const std::array<double, 3>& v) {
  std::array<double, 3> out{};
  for (int r = 0; r < 3; ++r) out[r] = m.at(r, 0) * v[0] + m.at(r, 1) * v[1] + m.at(r, 2) * v[2];
  return out;
}

double max_row_sum(const color::Mat3& m) {
  double best = 0.0;
  for (int r = 0; r < 3; ++r) {
    const double s = std::abs(m.at(r, 0)) + std::abs(m.at(r, 1)) + std::abs(m.at(r, 2));
    if (!(s <= best)) best = s;  // a NaN wins and fails the finiteness test later
  }
  return best;
}

}  // namespace

// ------------------------------------------------------------- fit rule

std::pair<std::size_t, std::size_t> fit_size(std::size_t width, std::size_t height, std::uint64_t max_edge) {
  if (width == 0 || height == 0) return {std::max<std::size_t>(width, 1), std::max<std::size_t>(height, 1)};
  const double limit = static_cast<double>(max_edge);
  const double s = std::min({limit / static_cast<double>(width), limit / static_cast<double>(height), 1.0});
  const auto side = [s](std::size_t v) {
    const double scaled = base::round_half_away(static_cast<double>(v) * s);
    return std::max<std::size_t>(base::saturating_cast<std::size_t>(scaled), 1);
  };
  return {side(width), side(height)};
}

geom::Orientation exif_orientation_or(std::uint32_t exif, geom::Orientation fallback) {
  if (exif == 0 || exif == 1) return fallback;
  if (exif <= 8) return static_cast<geom::Orientation>(exif - 1);
  return geom::Orientation::Normal;
}

std::pair<double, double> rounded_temp_tint(color::Xy white) {
  const color::TempTint tt = color::xy_to_temp_tint(white);
  return {base::round_half_away(tt.temperature), base::round_half_away(tt.tint)};
}

// ------------------------------------------------------------ colour model

namespace {

namespace lanes = raw::demosaic::lanes;

// The model with its matrix narrowed once, for the pixel loop.
struct PreparedModel {
  color::Mat3F matrix;
  const raw::profile::ProfileTables* tables;
  std::array<float, 3> wb;
  float gain;
  // The look's matrix, folded into `matrix` when there are no profile tables.
  std::optional<color::Mat3F> look;
  std::optional<camera_preview::HueSat> hue_sat;

  explicit PreparedModel(const CameraColourModel& model)
      : matrix(model.matrix.to_f32()), tables(model.tables.get()), wb(model.wb), gain(model.gain) {
    if (model.look != color::Mat3::identity()) {
      if (tables) {
        look = model.look.to_f32();
      } else {
        matrix = color::Mat3::mul(model.look, model.matrix).to_f32();
      }
    }
    if (model.look_table) hue_sat = camera_preview::HueSat::make(*model.look_table);
  }

  raster::Rgb operator()(const raster::Rgb& c) const {
    raster::Rgb x = color::apply_float(matrix, {c[0] * wb[0], c[1] * wb[1], c[2] * wb[2]});
    if (tables) {
      raster::Rgb t = color::apply_float(tables->to_profile, x);
      if (tables->hue_sat) t = tables->hue_sat->apply(t);
      t = {t[0] * gain, t[1] * gain, t[2] * gain};
      if (tables->look) t = tables->look->apply(t);
      x = color::apply_float(tables->from_profile, t);
      if (look) x = color::apply_float(*look, x);
    } else {
      x = {x[0] * gain, x[1] * gain, x[2] * gain};
    }
    // NaN also becomes 0.
    for (float& v : x) v = v > 0.0f ? v : 0.0f;
    if (hue_sat) x = hue_sat->apply(x);
    return x;
  }

  // Sixteen finished pixels through the look's table, in place.
  void look_sixteen(raster::Rgb* p) const {
    std::array<float, 16> r{}, g{}, b{};
    for (std::size_t l = 0; l < 16; ++l) {
      r[l] = p[l][0];
      g[l] = p[l][1];
      b[l] = p[l][2];
    }
    hue_sat->apply_lanes(r, g, b);
    for (std::size_t l = 0; l < 16; ++l) p[l] = {r[l], g[l], b[l]};
  }

  // Four pixels in place through a model without profile tables: the
  // operations of operator() in the same order, one lane per pixel.
  void four(raster::Rgb* p) const {
    using lanes::F4;
    F4 c[3];
    for (std::size_t l = 0; l < lanes::kLanes; ++l)
      for (std::size_t k = 0; k < 3; ++k) c[k][l] = p[l][k];
    for (std::size_t k = 0; k < 3; ++k) c[k] = c[k] * lanes::splat(wb[k]);
    const F4 zero = lanes::splat(0.0f);
    F4 out[3];
    for (std::size_t r = 0; r < 3; ++r) {
      const F4 v = ((lanes::splat(matrix[r][0]) * c[0] + lanes::splat(matrix[r][1]) * c[1]) +
                    lanes::splat(matrix[r][2]) * c[2]) *
                   lanes::splat(gain);
      out[r] = lanes::select(v > zero, v, zero);
    }
    for (std::size_t l = 0; l < lanes::kLanes; ++l)
      for (std::size_t k = 0; k < 3; ++k) p[l][k] = out[k][l];
  }
};

}  // namespace

raster::Rgb CameraColourModel::pixel(const raster::Rgb& c) const { return PreparedModel(*this)(c); }

void CameraColourModel::apply(Image& image) const {
  const PreparedModel prepared(*this);
  base::par_rows(std::span<raster::Rgb>(image.pixels.data(), image.pixels.size()), image.width,
                 [&prepared](std::size_t, std::span<raster::Rgb> row) {
                   std::size_t x = 0;
                   if (!prepared.tables && !prepared.hue_sat) {
                     for (; x + lanes::kLanes <= row.size(); x += lanes::kLanes) prepared.four(row.data() + x);
                   } else if (!prepared.tables) {
                     // Sixteen at a time: the matrix four by four, then the
                     // look's table on all sixteen.
                     for (; x + 16 <= row.size(); x += 16) {
                       for (std::size_t k = 0; k < 16; k += lanes::kLanes) prepared.four(row.data() + x + k);
                       prepared.look_sixteen(row.data() + x);
                     }
                   }
                   for (; x < row.size(); ++x) row[x] = prepared(row[x]);
                 });
}

// ------------------------------------------------------ white-balance scale

WbScaleOf WbScaleOf::make(RawFormat format, const raw::ColorData& colour,
                          const std::optional<std::array<float, 3>>& multipliers, const meta::Metadata& metadata) {
  WbScaleOf out;
  out.has_matrix = raw::camera_color::has_matrix(colour);
  if (!table_white_format(format)) return out;
  if (!metadata.model || out.has_matrix) {
    out.wb_unknown = !out.has_matrix;
    return out;
  }
  std::optional<std::string_view> make;
  if (metadata.make) make = *metadata.make;
  if (const auto* row = raw::camera_table::find(make, *metadata.model)) {
    out.xy = raw::camera_table::as_shot_white_through(*row, colour, multipliers);
    out.table_camera = row;
    out.wb_from_tables = true;
  } else if (raw::kelvin_presets::covers(make, *metadata.model)) {
    out.xy = raw::kelvin_presets::as_shot_white(colour, multipliers);
    out.wb_from_tables = true;
  } else {
    out.wb_unknown = true;
  }
  return out;
}

// ----------------------------------------------------------------- binning

std::optional<std::size_t> bin_factor_for(std::uint64_t long_side, std::uint64_t max_edge,
                                          const std::function<bool(std::size_t)>& can_bin) {
  const auto times_sat = [](std::uint64_t a, std::uint64_t b) {
    return base::checked_mul(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
  };
  const std::uint64_t need = std::max<std::uint64_t>(1, times_sat(9, max_edge) / 10);
  const std::uint64_t q = std::max<std::uint64_t>(1, times_sat(3, max_edge) / 4);
  const auto fits = [&](std::size_t n) { return can_bin(n) && long_side / n >= need; };
  if (fits(8)) return 8;
  if (fits(6)) return 6;
  if (fits(4)) return 4;
  if (fits(3)) return 3;
  if (can_bin(3) && !can_bin(2) && long_side / 3 >= q) return 3;
  if (fits(2)) return 2;
  return std::nullopt;
}

std::optional<std::size_t> bin_factor(const raw::RawImage& image, std::uint64_t max_edge) {
  const raw::Rect crop = image.crop.clipped(image.active_area.width, image.active_area.height);
  std::uint64_t long_side = std::max(image.width, image.height);
  if (crop.width >= 2 && crop.height >= 2) long_side = std::max(crop.width, crop.height);
  return bin_factor_for(long_side, max_edge, [&image](std::size_t f) { return raw::can_bin(image, f); });
}

// ---------------------------------------------------------- clipped white

std::array<float, 3> clipped_white(const color::Mat3& m) {
  const std::array<float, 3> fallback{1.0f, 1.0f, 1.0f};
  const double det = m.determinant();
  if (!(std::abs(det) >= 1e-300)) return fallback;
  const color::Mat3 inv = m.inverse_or_identity();
  const double condition = max_row_sum(m) * max_row_sum(inv);
  if (!std::isfinite(condition) || condition > 1000.0) return fallback;
  const std::array<double, 3> w = times(inv, {1.0, 1.0, 1.0});
  const double lv = luminance2020(times(m, {1.0, 1.0, 1.0}));
  const double lw = luminance2020(times(m, w));
  if (!std::isfinite(lv) || !std::isfinite(lw) || !(lv > 0.0) || !(lw > 0.0)) return fallback;
  std::array<double, 3> c{};
  for (int i = 0; i < 3; ++i) {
    c[i] = w[i] * lv / lw;
    if (!std::isfinite(c[i]) || c[i] < 0.25 || c[i] > 4.0) return fallback;
  }
  const std::array<float, 3> cf{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
  const auto r = color::apply_float(m.to_f32(), cf);
  const float lo = std::min({r[0], r[1], r[2]});
  const float hi = std::max({r[0], r[1], r[2]});
  if (!(lo > 0.0f) || !std::isfinite(hi) || hi - lo > 0.001f * hi) return fallback;
  return cf;
}

}  // namespace osprane::engine::files
