#include "engine/interchange/crs_masks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/format.h"
#include "base/numbers.h"
#include "base/text.h"

namespace osprane::engine::crs_masks {

namespace {

using meta::xmp::XmpValue;

struct LocalRow {
  std::string_view field;
  std::string_view key;
  double scale;
};

constexpr std::array<LocalRow, 22> kLocalRows = {{
    {"LocalExposure2012", "exposure", 4},      {"LocalContrast2012", "contrast", 100},
    {"LocalHighlights2012", "highlights", 100}, {"LocalShadows2012", "shadows", 100},
    {"LocalWhites2012", "whites", 100},        {"LocalBlacks2012", "blacks", 100},
    {"LocalClarity2012", "clarity", 100},      {"LocalTexture", "texture", 100},
    {"LocalDehaze", "dehaze", 100},            {"LocalTemperature", "temp", 100},
    {"LocalTint", "tint", 100},                {"LocalSaturation", "saturation", 100},
    {"LocalHue", "hue", 100},                  {"LocalSharpness", "sharpness", 100},
    {"LocalLuminanceNoise", "noise", 100},     {"LocalMoire", "moire", 100},
    {"LocalDefringe", "defringe", 100},        {"LocalToningSaturation", "color_sat", 100},
    {"LocalToningHue", "color_hue", 1},        {"LocalExposure", "exposure", 4},
    {"LocalContrast", "contrast", 100},        {"LocalClarity", "clarity", 100},
}};

constexpr std::array<std::string_view, 4> kCorrectionLists = {
    "crs:MaskGroupBasedCorrections", "crs:GradientBasedCorrections", "crs:CircularGradientBasedCorrections",
    "crs:PaintBasedCorrections"};

double masks_clamp_for(std::string_view key, double v) {
  if (key == "exposure") return std::clamp(v, -4.0, 4.0);
  if (key == "color_hue") return std::clamp(v, 0.0, 360.0);
  return std::clamp(v, -100.0, 100.0);
}

// Decimal floating-point text (sign, digits, fraction, exponent, or the
// words inf, infinity and nan); no white space.
std::optional<double> masks_parse(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double x = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), x, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    const std::size_t e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    return tiny ? 0.0 : (s.starts_with('-') ? -HUGE_VAL : HUGE_VAL);
  }
  if (ec != std::errc{}) return std::nullopt;
  return x;
}

// The list-items rule: a list yields its items, any other value itself.
std::vector<const XmpValue*> masks_items(const XmpValue* value) {
  std::vector<const XmpValue*> out;
  if (value == nullptr) return out;
  if (const auto* list = std::get_if<XmpValue::List>(&value->value)) {
    for (const XmpValue& item : *list) out.push_back(&item);
  } else {
    out.push_back(value);
  }
  return out;
}

bool masks_flag(std::string_view t) {
  return t == "1" || (t.size() == 4 && base::equals_ignoring_ascii_case(t, "true"));
}

std::optional<double> masks_number(const XmpValue& s, std::string_view member) {
  auto t = text(s, member);
  if (!t) return std::nullopt;
  std::string_view v = *t;
  if (v.starts_with('+')) v.remove_prefix(1);
  return masks_parse(v);
}

std::optional<double> masks_finite(const XmpValue& s, std::string_view member) {
  auto x = masks_number(s, member);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

double masks_or(const XmpValue& s, std::string_view member, double fallback) {
  return masks_finite(s, member).value_or(fallback);
}

std::vector<double> masks_number_list(std::string_view t) {
  std::vector<double> out;
  const std::string valid = base::is_valid_utf8(t) ? std::string(t) : base::utf8_lossy(t);
  for (const std::string_view piece : base::split_white_space(valid)) {
    if (auto x = masks_parse(piece)) out.push_back(*x);
  }
  return out;
}

std::string masks_strip_prefix(std::string_view what) {
  while (what.starts_with("Mask/")) what.remove_prefix(5);
  return std::string(what);
}

void masks_sort_unique(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

double masks_w(double a) { return std::min(1.0, a); }
double masks_h(double a) { return a >= 1.0 ? 1.0 / a : 1.0; }

std::variant<json::Value, std::string> masks_brush(const XmpValue& value) {
  json::Value points = json::Value::array();
  for (const XmpValue* item : masks_items(value.field("crs:Dabs"))) {
    const auto t = item->text();
    if (!t || t->empty()) continue;
    if (auto p = dab_point(*t)) points.push_back(std::move(*p));
  }
  if (points.if_array()->empty()) return std::string("empty brush");
  json::Value stroke = json::Value::object();
  stroke.insert("points", std::move(points));
  stroke.insert("size", std::clamp(masks_or(value, "crs:Radius", 0.03), 0.001, 1.0));
  stroke.insert("feather", std::clamp(masks_or(value, "crs:CenterWeight", 0.5) * 100.0, 0.0, 100.0));
  stroke.insert("flow", std::clamp(masks_or(value, "crs:Flow", 1.0) * 100.0, 0.0, 100.0));
  const auto mask_value = masks_finite(value, "crs:MaskValue");
  stroke.insert("density", std::min(100.0, std::abs(mask_value.value_or(1.0) * 100.0)));
  stroke.insert("erase", mask_value.has_value() && *mask_value <= 0.0);
  json::Value strokes = json::Value::array();
  strokes.push_back(std::move(stroke));
  json::Value shape = json::Value::object();
  shape.insert("kind", "brush");
  shape.insert("strokes", std::move(strokes));
  return shape;
}

std::variant<json::Value, std::string> masks_radial(const XmpValue& value, std::string_view list, double aspect) {
  const double left = masks_or(value, "crs:Left", 0.25);
  const double right = masks_or(value, "crs:Right", 0.75);
  const double top = masks_or(value, "crs:Top", 0.25);
  const double bottom = masks_or(value, "crs:Bottom", 0.75);
  const double w = std::isnan(aspect) ? 1.0 : std::min(1.0, aspect);
  const double h = std::isnan(aspect) || aspect < 1.0 ? 1.0 : 1.0 / aspect;
  const bool group = list == "crs:MaskGroupBasedCorrections";
  const auto version = masks_finite(value, "crs:Version");
  const bool modern = version && *version >= 2.0;
  double feather = masks_or(value, "crs:Feather", 50.0);
  if (group && !modern) feather *= 0.5;
  std::optional<bool> flipped;
  if (auto t = text(value, "crs:Flipped")) flipped = masks_flag(*t);
  bool invert = false;
  if (group) {
    invert = modern && flipped ? !*flipped : false;
  } else {
    invert = flipped ? !*flipped : true;
  }
  json::Value shape = json::Value::object();
  shape.insert("kind", "radial");
  shape.insert("center", pt((left + right) * 0.5, (top + bottom) * 0.5));
  shape.insert("rx", std::max(std::abs(right - left) * 0.5 * w, 0.001));
  shape.insert("ry", std::max(std::abs(bottom - top) * 0.5 * h, 0.001));
  shape.insert("angle", masks_or(value, "crs:Angle", 0.0));
  shape.insert("feather", std::clamp(feather, 0.0, 100.0));
  shape.insert("invert", invert);
  return shape;
}

double masks_lum(double v) {
  const double u = std::clamp(v, 0.0001, 1.0);
  return std::clamp((std::log2(std::pow(u, 2.2)) + 8.0) / 12.0, 0.0, 1.0);
}

std::variant<json::Value, std::string> masks_range(const XmpValue& value) {
  const XmpValue* settings = value.field("crs:CorrectionRangeMask");
  const XmpValue& range = settings != nullptr ? *settings : value;
  const auto type = text(range, "crs:Type");
  if (!type || type->size() != 1 || (*type != "2" && *type != "3")) return std::string("colour range");
  const bool luminance = *type == "2";
  const auto list_text = text(range, luminance ? "crs:LumRange" : "crs:DepthRange");
  const std::vector<double> n = masks_number_list(list_text.value_or("0 0 1 1"));
  if (n.size() != 4) return std::string(luminance ? "luminance range" : "depth range");
  json::Value shape = json::Value::object();
  if (luminance) {
    const double a = masks_lum(n[0]), b = masks_lum(n[1]), c = masks_lum(n[2]), d = masks_lum(n[3]);
    shape.insert("kind", "luminanceRange");
    shape.insert("lo", b);
    shape.insert("hi", c);
    shape.insert("lo_feather", std::max(b - a, 0.0));
    shape.insert("hi_feather", std::max(d - c, 0.0));
  } else {
    shape.insert("kind", "depthRange");
    shape.insert("lo", n[1]);
    shape.insert("hi", n[2]);
    shape.insert("feather", std::max(n[1] - n[0], 0.0));
  }
  return shape;
}

json::Value masks_adjust(const XmpValue& correction) {
  json::Value adjust = json::Value::object();
  for (const LocalRow& row : kLocalRows) {
    if (adjust.find(row.key) != nullptr) continue;
    const auto x = masks_finite(correction, "crs:" + std::string(row.field));
    if (!x) continue;
    adjust.insert(std::string(row.key), masks_clamp_for(row.key, *x * row.scale));
  }
  const auto amount = masks_finite(correction, "crs:CorrectionAmount");
  adjust.insert("amount", std::clamp(amount ? *amount * 100.0 : 100.0, 0.0, 200.0));
  return adjust;
}

const std::string* masks_kind(const json::Value& component) {
  const json::Value* shape = component.find("shape");
  const json::Value* kind = shape != nullptr ? shape->find("kind") : nullptr;
  return kind != nullptr ? kind->if_string() : nullptr;
}

// Brush components of one combination mode gathered into the first of them.
json::Value::Array masks_merge_brushes(json::Value::Array components) {
  json::Value::Array merged;
  for (json::Value& c : components) {
    const std::string* kind = masks_kind(c);
    if (kind == nullptr || *kind != "brush") {
      merged.push_back(std::move(c));
      continue;
    }
    json::Value* target = nullptr;
    for (json::Value& m : merged) {
      const std::string* mk = masks_kind(m);
      if (mk != nullptr && *mk == "brush" && m.find("op") != nullptr && c.find("op") != nullptr &&
          *m.find("op") == *c.find("op")) {
        target = &m;
        break;
      }
    }
    json::Value* into = target != nullptr ? target->find("shape")->find("strokes") : nullptr;
    json::Value* from = c.find("shape")->find("strokes");
    if (into != nullptr && from != nullptr && into->is_array() && from->is_array()) {
      for (json::Value& stroke : *from->if_array()) into->push_back(std::move(stroke));
      continue;
    }
    merged.push_back(std::move(c));
  }
  return merged;
}

std::string masks_field_from_key(std::string_view key) {
  std::string out = "Local";
  out.push_back(key[0] >= 'a' && key[0] <= 'z' ? static_cast<char>(key[0] - 'a' + 'A') : key[0]);
  out.append(key.substr(1));
  return out;
}

}  // namespace

json::Value pt(double x, double y) {
  json::Value p = json::Value::object();
  p.insert("x", std::isfinite(x) ? json::Value(x) : json::Value(nullptr));
  p.insert("y", std::isfinite(y) ? json::Value(y) : json::Value(nullptr));
  return p;
}

std::optional<std::string> text(const XmpValue& value, std::string_view member) {
  const XmpValue* field = value.field(member);
  if (field == nullptr) return std::nullopt;
  auto t = field->text();
  if (!t || t->empty()) return std::nullopt;
  return t;
}

std::optional<json::Value> dab_point(std::string_view dab) {
  const std::string valid = base::is_valid_utf8(dab) ? std::string(dab) : base::utf8_lossy(dab);
  const auto pieces = base::split_white_space(valid);
  std::vector<double> numbers;
  for (std::size_t i = 1; i < pieces.size() && numbers.size() < 2; ++i) {
    if (auto x = masks_parse(pieces[i])) numbers.push_back(*x);
  }
  if (numbers.size() < 2) return std::nullopt;
  return pt(numbers[0], numbers[1]);
}

std::variant<json::Value, std::string> component(const XmpValue& value, std::string_view list, double aspect) {
  const std::string what = text(value, "crs:What").value_or("");
  const auto blend = masks_finite(value, "crs:MaskBlendMode");
  const int mode = blend ? base::saturating_cast<int>(std::trunc(*blend)) : 0;
  const bool invert = text(value, "crs:MaskInverted").transform([](const std::string& t) { return masks_flag(t); })
                          .value_or(false);
  std::variant<json::Value, std::string> shape;
  if (what.empty()) {
    return std::string("unknown mask");
  } else if (what == "Mask/Gradient") {
    json::Value s = json::Value::object();
    s.insert("kind", "linear");
    s.insert("start", pt(masks_or(value, "crs:FullX", 0.5), masks_or(value, "crs:FullY", 0.0)));
    s.insert("end", pt(masks_or(value, "crs:ZeroX", 0.5), masks_or(value, "crs:ZeroY", 1.0)));
    shape = std::move(s);
  } else if (what == "Mask/CircularGradient") {
    shape = masks_radial(value, list, aspect);
  } else if (what == "Mask/Paint") {
    shape = masks_brush(value);
  } else if (what == "Mask/Image") {
    const auto sub = text(value, "crs:MaskSubType");
    if (sub == "1" || sub == "2") {
      json::Value s = json::Value::object();
      s.insert("kind", *sub == "1" ? "subject" : "sky");
      shape = std::move(s);
    } else {
      return base::format("AI mask ({})", sub.value_or("?"));
    }
  } else if (what == "Mask/RangeMask") {
    shape = masks_range(value);
  } else {
    return masks_strip_prefix(what);
  }
  if (auto* refused = std::get_if<std::string>(&shape)) return std::move(*refused);
  json::Value out = json::Value::object();
  out.insert("op", mode == 1 ? "subtract" : mode == 2 ? "intersect" : "add");
  out.insert("invert", invert);
  out.insert("shape", std::move(std::get<json::Value>(shape)));
  return out;
}

MaskRead masks(const StructuredTable& props, double aspect) {
  MaskRead read;
  for (const std::string_view list : kCorrectionLists) {
    const auto it = props.find(list);
    if (it == props.end()) continue;
    for (const XmpValue* correction : masks_items(&it->second)) {
      if (auto active = text(*correction, "crs:CorrectionActive"); active && !masks_flag(*active)) continue;
      const XmpValue* parts = correction->field("crs:CorrectionMasks");
      if (parts == nullptr) continue;
      json::Value::Array components;
      for (const XmpValue* part : masks_items(parts)) {
        auto c = component(*part, list, aspect);
        if (auto* refused = std::get_if<std::string>(&c)) {
          read.texts.push_back(std::move(*refused));
        } else {
          components.push_back(std::move(std::get<json::Value>(c)));
        }
      }
      if (components.empty()) continue;
      const std::size_t id = read.masks.size() + 1;
      json::Value mask = json::Value::object();
      mask.insert("id", static_cast<std::uint64_t>(id));
      mask.insert("name", text(*correction, "crs:CorrectionName").value_or(base::format("Mask {}", id)));
      mask.insert("visible", true);
      mask.insert("invert", false);
      mask.insert("components", json::Value(masks_merge_brushes(std::move(components))));
      mask.insert("adjust", masks_adjust(*correction));
      read.masks.push_back(std::move(mask));
    }
  }
  masks_sort_unique(read.texts);
  return read;
}

namespace {

std::variant<json::Value, std::string> spots_area(const XmpValue& area, double aspect) {
  const double k = std::isnan(aspect) ? 1.0 : std::min(aspect, 1.0);
  const std::string mode = text(area, "crs:SpotType") == std::optional<std::string>("clone") ? "clone" : "heal";
  const auto mask_items = masks_items(area.field("crs:Masks"));
  if (mask_items.empty()) return std::string("spot without a mask");
  const XmpValue& mask = *mask_items.front();
  const auto what = text(mask, "crs:What");
  json::Value points = json::Value::array();
  double size = 0;
  if (!what) return std::string("unknown spot");
  if (*what == "Mask/Paint") {
    for (const XmpValue* item : masks_items(mask.field("crs:Dabs"))) {
      const auto t = item->text();
      if (!t || t->empty()) continue;
      if (auto p = dab_point(*t)) points.push_back(std::move(*p));
    }
    if (points.if_array()->empty()) return std::string("empty brushed spot");
    size = masks_or(mask, "crs:Radius", 0.02);
  } else if (*what == "Mask/Ellipse") {
    const auto x = masks_finite(mask, "crs:X");
    const auto y = masks_finite(mask, "crs:Y");
    const auto sx = masks_finite(mask, "crs:SizeX");
    if (!x || !y || !sx) return std::string("ellipse spot");
    points.push_back(pt(*x, *y));
    size = k * *sx;
  } else if (*what == "Mask/CircularGradient") {
    const auto top = masks_finite(mask, "crs:Top");
    const auto left = masks_finite(mask, "crs:Left");
    const auto bottom = masks_finite(mask, "crs:Bottom");
    const auto right = masks_finite(mask, "crs:Right");
    if (!top || !left || !bottom || !right) return std::string("circular spot");
    points.push_back(pt((*left + *right) * 0.5, (*top + *bottom) * 0.5));
    size = k * std::abs(*right - *left) * 0.5;
  } else {
    return masks_strip_prefix(*what);
  }
  json::Value offset;
  const auto state = text(area, "crs:SourceState");
  const bool source_set = !state || *state == "sourceSetExplicitly";
  const auto sx = masks_finite(area, "crs:SourceX");
  const auto sy = masks_finite(area, "crs:OffsetY");
  if (source_set && sx && sy) {
    const json::Value& first = points.if_array()->front();
    const auto x = first.find("x")->as_f64();
    const auto y = first.find("y")->as_f64();
    if (!x || !y) return std::string("spot centre");
    const double dx = *sx - *x;
    const double dy = *sy - *y;
    if (std::isfinite(dx) && std::isfinite(dy) && (dx != 0.0 || dy != 0.0)) offset = pt(dx, dy);
  }
  json::Value spot = json::Value::object();
  spot.insert("mode", mode);
  spot.insert("points", std::move(points));
  spot.insert("size", std::clamp(size, 0.001, 0.25));
  spot.insert("feather", std::clamp(masks_or(area, "crs:Feather", 0.0) * 100.0, 0.0, 100.0));
  spot.insert("opacity", std::clamp(masks_or(area, "crs:Opacity", 1.0) * 100.0, 0.0, 100.0));
  spot.insert("source_offset", std::move(offset));
  return spot;
}

std::optional<double> spots_finite(const std::map<std::string, std::string, std::less<>>& pairs, std::string_view key) {
  const auto it = pairs.find(key);
  if (it == pairs.end()) return std::nullopt;
  auto x = masks_parse(it->second);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

std::string_view spots_trim(std::string_view s) {
  return base::is_valid_utf8(s) ? base::trim_white_space(s) : s;
}

}  // namespace

std::optional<json::Value> retouch_info_spot(std::string_view info, double aspect) {
  std::map<std::string, std::string, std::less<>> pairs;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = info.find(',', start);
    const std::string_view piece = info.substr(start, comma == std::string_view::npos ? info.npos : comma - start);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      pairs.insert_or_assign(std::string(spots_trim(piece.substr(0, eq))), std::string(spots_trim(piece.substr(eq + 1))));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  const auto cx = spots_finite(pairs, "centerX");
  const auto cy = spots_finite(pairs, "centerY");
  const auto radius = spots_finite(pairs, "radius");
  if (!cx || !cy || !radius) return std::nullopt;
  const double k = std::isnan(aspect) ? 1.0 : std::min(aspect, 1.0);
  const auto type = pairs.find("spotType");
  const std::string mode = type != pairs.end() && type->second == "clone" ? "clone" : "heal";
  const auto state = pairs.find("sourceState");
  const bool source_set = state == pairs.end() || state->second == "sourceSetExplicitly";
  const auto sx = spots_finite(pairs, "sourceX");
  const auto sy = spots_finite(pairs, "sourceY");
  json::Value offset;
  if (source_set && sx && sy && (*sx != *cx || *sy != *cy)) offset = pt(*sx - *cx, *sy - *cy);
  const auto opacity = spots_finite(pairs, "opacity");
  json::Value points = json::Value::array();
  points.push_back(pt(*cx, *cy));
  json::Value spot = json::Value::object();
  spot.insert("mode", mode);
  spot.insert("points", std::move(points));
  spot.insert("size", std::clamp(k * *radius, 0.001, 0.25));
  spot.insert("feather", 0.0);
  spot.insert("opacity", std::clamp(opacity ? *opacity * 100.0 : 100.0, 0.0, 100.0));
  spot.insert("source_offset", std::move(offset));
  return spot;
}

SpotRead spots(const StructuredTable& props, double aspect) {
  SpotRead read;
  if (const auto it = props.find("crs:RetouchAreas"); it != props.end()) {
    for (const XmpValue* area : masks_items(&it->second)) {
      auto spot = spots_area(*area, aspect);
      if (auto* refused = std::get_if<std::string>(&spot)) {
        read.texts.push_back(std::move(*refused));
      } else {
        read.spots.push_back(std::move(std::get<json::Value>(spot)));
      }
    }
  }
  if (read.spots.empty()) {
    if (const auto it = props.find("crs:RetouchInfo"); it != props.end()) {
      for (const XmpValue* item : masks_items(&it->second)) {
        const auto t = item->text();
        if (!t) continue;
        if (auto spot = retouch_info_spot(*t, aspect)) read.spots.push_back(std::move(*spot));
      }
    }
  }
  masks_sort_unique(read.texts);
  return read;
}

bool is_local_field(std::string_view name) {
  return std::any_of(kLocalRows.begin(), kLocalRows.end(), [&](const LocalRow& row) { return row.field == name; });
}

json::Value local_values(const json::Value::Object& fields) {
  json::Value adjust = json::Value::object();
  for (const LocalRow& row : kLocalRows) {
    if (adjust.find(row.key) != nullptr) continue;
    const auto it = fields.find(row.field);
    if (it == fields.end() || it->second.if_string() == nullptr) continue;
    std::string_view s = *it->second.if_string();
    if (s.starts_with('+')) s.remove_prefix(1);
    const auto x = masks_parse(s);
    if (!x || !std::isfinite(*x)) continue;
    adjust.insert(std::string(row.key), masks_clamp_for(row.key, *x * row.scale));
  }
  return adjust;
}

json::Value local_values(const preset_import::Lua& table) {
  json::Value adjust = json::Value::object();
  const preset_import::Lua::Table* t = table.as_table();
  if (t == nullptr) return adjust;
  for (const LocalRow& row : kLocalRows) {
    if (adjust.find(row.key) != nullptr) continue;
    for (const preset_import::LuaField& field : t->fields) {
      if (field.key.empty() || masks_field_from_key(field.key) != row.field) continue;
      if (const double* x = field.value.as_num(); x != nullptr && std::isfinite(*x)) {
        adjust.insert(std::string(row.key), masks_clamp_for(row.key, *x * row.scale));
      }
      break;
    }
  }
  return adjust;
}

void refit_radials(json::Value& partial, double from_aspect, double to_aspect) {
  json::Value* list = partial.find("masks");
  if (list == nullptr || !list->is_array()) return;
  for (json::Value& mask : *list->if_array()) {
    json::Value* components = mask.is_object() ? mask.find("components") : nullptr;
    if (components == nullptr || !components->is_array()) continue;
    for (json::Value& c : *components->if_array()) {
      if (!c.is_object()) continue;
      json::Value* shape = c.find("shape");
      if (shape == nullptr || !shape->is_object()) continue;
      const json::Value* kind = shape->find("kind");
      if (kind == nullptr || kind->if_string() == nullptr || *kind->if_string() != "radial") continue;
      if (json::Value* rx = shape->find("rx"); rx != nullptr && rx->is_number()) {
        *rx = json::Value(*rx->as_f64() / masks_w(from_aspect) * masks_w(to_aspect));
      }
      if (json::Value* ry = shape->find("ry"); ry != nullptr && ry->is_number()) {
        *ry = json::Value(*ry->as_f64() / masks_h(from_aspect) * masks_h(to_aspect));
      }
    }
  }
}

meta::xmp::XmpValue from_lua(const preset_import::Lua& value) {
  if (value.is_nil()) return XmpValue{std::string()};
  if (const bool* b = value.as_bool()) return XmpValue{std::string(*b ? "true" : "false")};
  if (const double* n = value.as_num()) return XmpValue{preset_import::lua_number_text(*n)};
  if (const std::string* s = value.as_str()) return XmpValue{*s};
  const preset_import::Lua::Table& table = *value.as_table();
  if (!table.fields.empty()) {
    XmpValue::Struct members;
    for (const preset_import::LuaField& field : table.fields) {
      members.insert_or_assign("crs:" + field.key, from_lua(field.value));
    }
    return XmpValue{std::move(members)};
  }
  XmpValue::List items;
  items.reserve(table.items.size());
  for (const preset_import::Lua& item : table.items) items.push_back(from_lua(item));
  return XmpValue{std::move(items)};
}

}  // namespace osprane::engine::crs_masks
