#include "catalog/model/photo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/text.h"
#include "raw/develop/camera_table.h"
#include "raw/kelvin_presets.h"

namespace osprane::catalog::model {

using develop::settings::WbMode;
using develop::settings::WbScale;

Photo Photo::make(PhotoId id, Source source, std::string_view file_name, std::string_view format,
                  std::uint32_t width, std::uint32_t height, std::string_view imported) {
  Photo p;
  p.id = id;
  p.source = std::move(source);
  p.file_name = std::string(file_name);
  p.format = std::string(format);
  p.width = width;
  p.height = height;
  p.imported = std::string(imported);
  return p;
}

std::pair<double, double> Photo::shown_size() const {
  double w = width;
  double h = height;
  switch (develop->orientation) {
    case geom::Orientation::Transpose:
    case geom::Orientation::Rotate90:
    case geom::Orientation::Transverse:
    case geom::Orientation::Rotate270:
      std::swap(w, h);
      break;
    default:
      break;
  }
  const geom::Rect& r = develop->crop.geometry.rect;
  const double fw = r.x1 - r.x0;
  const double fh = r.y1 - r.y0;
  if (std::isfinite(fw)) w *= std::clamp(fw, 0.0, 1.0);
  if (std::isfinite(fh)) h *= std::clamp(fh, 0.0, 1.0);
  return {w, h};
}

std::string_view Photo::extension() const {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return std::string_view(file_name).substr(dot + 1);
}

std::vector<std::string_view> Photo::people() const {
  std::vector<std::string_view> names;
  std::vector<std::string> lowered;
  for (const auto& region : meta.regions) {
    if (!std::holds_alternative<osprane::meta::region_kind::Face>(region.kind) || !region.name) continue;
    const std::string_view name = base::trim_white_space(*region.name);
    if (name.empty()) continue;
    std::string lower = base::to_lower(name);
    if (std::find(lowered.begin(), lowered.end(), lower) != lowered.end()) continue;
    lowered.push_back(std::move(lower));
    names.push_back(name);
  }
  return names;
}

std::size_t Photo::keyword_count() const {
  std::vector<std::string> words;
  for (const auto& k : meta.keywords) {
    std::string lower = base::to_lower(base::trim_white_space(k));
    if (!lower.empty()) words.push_back(std::move(lower));
  }
  std::sort(words.begin(), words.end());
  return static_cast<std::size_t>(std::unique(words.begin(), words.end()) - words.begin());
}

std::optional<std::size_t> Photo::history_index() const {
  if (history.empty()) return std::nullopt;
  const std::size_t last = history.size() - 1;
  if (history_cursor && *history_cursor <= last) return static_cast<std::size_t>(*history_cursor);
  return last;
}

void Photo::set_preview_only(std::optional<std::string> value) {
  preview_checked = preview_stamp(value);
  preview_only = std::move(value);
}

SharedSettings default_settings() {
  static const SharedSettings shared = develop::settings::default_shared();
  return shared;
}

std::string preview_stamp(const std::optional<std::string>& value) {
  return value ? std::string(kPreviewStamp) : std::string();
}

namespace {

std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  // strtod also takes hexadecimal forms, which the decimal grammar does not.
  if (copy.find_first_of("xX") != std::string::npos) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> parse_shutter_seconds(std::string_view text) {
  std::string_view t = base::trim_white_space(text);
  while (!t.empty() && (t.back() == 's' || t.back() == '"')) t.remove_suffix(1);
  t = base::trim_white_space(t);
  std::optional<double> value;
  if (const std::size_t slash = t.find('/'); slash != std::string_view::npos) {
    auto num = parse_decimal(base::trim_white_space(t.substr(0, slash)));
    auto den = parse_decimal(base::trim_white_space(t.substr(slash + 1)));
    if (!num || !den) return std::nullopt;
    value = *num / *den;
  } else {
    value = parse_decimal(t);
  }
  if (!value || !std::isfinite(*value) || *value <= 0.0) return std::nullopt;
  return value;
}

bool relative_wb_format(std::string_view format) {
  static constexpr std::array<std::string_view, 13> kFormats = {"arw", "cr2", "cr3", "erf", "nef", "nrw", "orf",
                                                                "pef", "raf", "raw", "rw2", "rwl", "srw"};
  if (format.size() != 3) return false;
  std::string lower(format);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return std::find(kFormats.begin(), kFormats.end(), lower) != kFormats.end();
}

bool relative_wb_camera(std::string_view format, std::string_view camera) {
  return relative_wb_format(format) && raw::camera_table::find_camera(camera) == nullptr &&
         !raw::kelvin_presets::covers_camera(camera);
}

bool Photo::relative_wb() const {
  return kind == MediaKind::Raw && !preview_only && relative_wb_camera(format, meta.camera);
}

bool Photo::fitted_look() const { return kind == MediaKind::Raw && !preview_only && relative_wb_format(format); }

DevelopSettings Photo::camera_defaults() const {
  const bool developed_raw = kind == MediaKind::Raw && !preview_only;
  const bool relative = developed_raw && relative_wb_camera(format, meta.camera);
  DevelopSettings d;
  if (relative) d = DevelopSettings::for_raw(6500.0, 0.0);
  else if (as_shot_wb) d = DevelopSettings::for_raw(as_shot_wb->first, as_shot_wb->second);
  else d = DevelopSettings::defaults();
  if (developed_raw && !relative) d.wb.scale = WbScale::Kelvin;
  if (embedded_lens) d.optics.lens_profile = true;
  d.process = develop->process;
  return d;
}

DevelopSettings Photo::import_defaults() const {
  if (import_look) {
    DevelopSettings d = **import_look;
    d.process = develop->process;
    return d;
  }
  return camera_defaults();
}

bool Photo::is_edited() const {
  DevelopSettings d = import_defaults();
  const DevelopSettings& c = *develop;
  if (d.wb.mode == WbMode::AsShot && c.wb.mode == WbMode::AsShot) d.wb = c.wb;
  if (c == d) return false;
  return !c.is_unedited();
}

UserFields user_fields(const Photo& photo) {
  return {photo.rating, photo.flag, photo.label, &photo.meta, &photo.captured, photo.develop.get()};
}

bool user_fields_ne(const UserFields& a, const UserFields& b) {
  return a.rating != b.rating || a.flag != b.flag || a.label != b.label || !(*a.meta == *b.meta) ||
         *a.captured != *b.captured || !(*a.develop == *b.develop);
}

}  // namespace osprane::catalog::model
