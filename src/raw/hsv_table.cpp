#include "raw/hsv_table.h"

#include <algorithm>
#include <cmath>

#include "color/transfer.h"

namespace osprane::raw::profile {
namespace {

using Entry = std::array<float, 3>;

constexpr Entry kNeutral = {0.0f, 1.0f, 1.0f};

float wrap_degrees(float h) {
  if (h < 0.0f && h >= -360.0f) return h + 360.0f;
  if (h >= 360.0f && h < 720.0f) return h - 360.0f;
  if (h >= 0.0f && h < 360.0f) return h;
  float r = std::fmod(h, 360.0f);
  if (r < 0.0f) r += 360.0f;
  return r;
}

float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN gives 0

Entry lerp(const Entry& a, const Entry& b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// A colour in hue (degrees), saturation and value terms.
struct Hsv {
  bool changes = false;  // false: the colour passes unchanged
  float hue = 0.0f, saturation = 0.0f, top = 0.0f;
};

Hsv to_hsv(float r, float g, float b) {
  Hsv out;
  const float top = std::fmax(std::fmax(r, g), b);
  if (!(top > 0.0f) || !std::isfinite(top)) return out;
  const float bottom = std::fmin(std::fmin(r, g), b);
  const float delta = top - bottom;
  float hue = 0.0f;
  if (delta > 0.0f) {
    if (r == top) {
      float sector = (g - b) / delta;
      if (sector < 0.0f) sector += 6.0f;
      if (sector >= 6.0f) sector -= 6.0f;
      hue = 60.0f * sector;
    } else if (g == top) {
      hue = 60.0f * ((b - r) / delta + 2.0f);
    } else {
      hue = 60.0f * ((r - g) / delta + 4.0f);
    }
  }
  out.changes = true;
  out.hue = hue;
  out.saturation = delta / top;
  out.top = top;
  return out;
}

// The colour with its hue shifted, saturation and value scaled.
std::array<float, 3> from_hsv(const HsvTable& t, const Hsv& c, const Entry& scales) {
  const float saturation =
      c.saturation <= 1.0f ? std::fmin(c.saturation * scales[1], 1.0f) : c.saturation * std::fmin(scales[1], 1.0f);
  float v;
  if (t.srgb_value) {
    if (c.top <= 1.0f) {
      v = scales[2] == 1.0f ? c.top : color::srgb_decode(std::fmin(color::srgb_encode(c.top) * scales[2], 1.0f));
    } else {
      v = c.top * std::fmin(color::srgb_decode(std::fmin(scales[2], 1.0f)), 1.0f);
    }
  } else {
    v = c.top <= 1.0f ? std::fmin(c.top * scales[2], 1.0f) : c.top * std::fmin(scales[2], 1.0f);
  }
  const float h6 = wrap_degrees(c.hue + scales[0]) / 60.0f;
  const int sector = std::min(static_cast<int>(h6 > 0.0f ? h6 : 0.0f), 5);
  const float f = h6 - static_cast<float>(sector);
  const float p = (1.0f - saturation) * v;
  const float q = (1.0f - saturation * f) * v;
  const float u = (1.0f - saturation * (1.0f - f)) * v;
  switch (sector) {
    case 0: return {v, u, p};
    case 1: return {q, v, p};
    case 2: return {p, v, u};
    case 3: return {p, q, v};
    case 4: return {u, p, v};
    default: return {v, p, q};
  }
}

}  // namespace

std::optional<HsvTable> HsvTable::from_tags(std::span<const std::uint64_t> dims, std::span<const double> values,
                                            std::uint64_t encoding) {
  if (dims.size() != 3) return std::nullopt;
  const std::uint64_t h = dims[0], s = dims[1], v = dims[2];
  if (h < 1 || s < 2 || v < 1 || h > kMaxDivisions || s > kMaxDivisions || v > kMaxDivisions) return std::nullopt;
  const std::uint64_t entries = h * s * v;
  if (entries > kMaxEntries || values.size() != 3 * entries) return std::nullopt;
  HsvTable table;
  table.hue_divisions = h;
  table.sat_divisions = s;
  table.val_divisions = v;
  table.srgb_value = encoding == 1 && v >= 2;
  table.data.resize(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    table.data[i] = {static_cast<float>(values[3 * i]), static_cast<float>(std::max(values[3 * i + 1], 0.0)),
                     static_cast<float>(std::max(values[3 * i + 2], 0.0))};
    if (!std::isfinite(values[3 * i + 1]) || !std::isfinite(values[3 * i + 2]) || !usable(table.data[i]))
      return std::nullopt;
  }
  return table;
}

bool HsvTable::usable(const std::array<float, 3>& entry) {
  return std::all_of(entry.begin(), entry.end(), [](float v) { return std::fabs(v) <= kMaxEntryMagnitude; });
}

std::array<float, 3> HsvTable::lookup(float hue, float saturation, float value) const {
  const std::size_t H = hue_divisions, S = sat_divisions, V = val_divisions;
  if (H == 0 || S == 0) return kNeutral;
  const float fh_total = std::clamp(wrap_degrees(hue) / 360.0f * static_cast<float>(H), 0.0f, static_cast<float>(H));
  const float x = fh_total == fh_total ? fh_total : 0.0f;
  const std::size_t i0 = std::min(static_cast<std::size_t>(x), H - 1);
  const float fh = clamp01(x - static_cast<float>(i0));
  const std::size_t i1 = (i0 + 1) % H;
  const float y = clamp01(saturation) * static_cast<float>(S - 1);
  const std::size_t j0 = std::min(static_cast<std::size_t>(y), S >= 2 ? S - 2 : 0);
  const std::size_t j1 = std::min(j0 + 1, S - 1);
  const float fs = clamp01(y - static_cast<float>(j0));
  auto entry = [&](std::size_t i, std::size_t j, std::size_t k) {
    const std::size_t index = j + S * (i + H * k);
    return index < data.size() ? data[index] : kNeutral;
  };
  auto plane = [&](std::size_t k) {
    return lerp(lerp(entry(i0, j0, k), entry(i0, j1, k), fs), lerp(entry(i1, j0, k), entry(i1, j1, k), fs), fh);
  };
  if (V < 2) return plane(0);
  const float z = clamp01(value) * static_cast<float>(V - 1);
  const std::size_t k0 = std::min(static_cast<std::size_t>(z), V - 2);
  const float fv = clamp01(z - static_cast<float>(k0));
  return lerp(plane(k0), plane(k0 + 1), fv);
}

std::array<float, 3> HsvTable::apply(const std::array<float, 3>& rgb) const {
  const Hsv c = to_hsv(rgb[0], rgb[1], rgb[2]);
  if (!c.changes) return rgb;
  const float value = srgb_value ? color::srgb_encode(std::fmin(c.top, 1.0f)) : c.top;
  return from_hsv(*this, c, lookup(c.hue, c.saturation, value));
}

bool HsvTable::fits_lanes() const {
  return hue_divisions >= 1 && sat_divisions >= 1 && hue_divisions <= kMaxDivisions &&
         sat_divisions <= kMaxDivisions && val_divisions <= kMaxDivisions &&
         hue_divisions * sat_divisions * std::max<std::size_t>(val_divisions, 1) <= (std::size_t{1} << 23);
}

void HsvTable::apply_lanes(std::array<float, 16>& red, std::array<float, 16>& green, std::array<float, 16>& blue) const {
  if (!fits_lanes()) {
    for (std::size_t l = 0; l < 16; ++l) {
      const auto out = apply({red[l], green[l], blue[l]});
      red[l] = out[0], green[l] = out[1], blue[l] = out[2];
    }
    return;
  }
  // Stage by stage across the sixteen pixels, so that the arithmetic of a
  // stage runs on vector lanes; the table reads in between are gathers.
  std::array<Hsv, 16> hsv;
  std::array<float, 16> value;
  for (std::size_t l = 0; l < 16; ++l) hsv[l] = to_hsv(red[l], green[l], blue[l]);
  for (std::size_t l = 0; l < 16; ++l) value[l] = srgb_value ? color::srgb_encode(std::fmin(hsv[l].top, 1.0f)) : hsv[l].top;
  std::array<Entry, 16> scales;
  for (std::size_t l = 0; l < 16; ++l) scales[l] = hsv[l].changes ? lookup(hsv[l].hue, hsv[l].saturation, value[l]) : kNeutral;
  for (std::size_t l = 0; l < 16; ++l) {
    if (!hsv[l].changes) continue;
    const auto out = from_hsv(*this, hsv[l], scales[l]);
    red[l] = out[0], green[l] = out[1], blue[l] = out[2];
  }
}

std::optional<HsvTable> HsvTable::blend(const HsvTable& first, const HsvTable& second, double weight) {
  if (first.hue_divisions != second.hue_divisions || first.sat_divisions != second.sat_divisions ||
      first.val_divisions != second.val_divisions)
    return std::nullopt;
  const float w = static_cast<float>(std::clamp(weight, 0.0, 1.0));
  HsvTable out;
  out.hue_divisions = first.hue_divisions;
  out.sat_divisions = first.sat_divisions;
  out.val_divisions = first.val_divisions;
  out.srgb_value = first.srgb_value;
  const std::size_t n = std::min(first.data.size(), second.data.size());
  out.data.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) out.data[i][c] = w * first.data[i][c] + (1.0f - w) * second.data[i][c];
  return out;
}

}  // namespace osprane::raw::profile
