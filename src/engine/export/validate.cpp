#include "engine/export/validate.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/format.h"
#include "engine/export/options.h"
#include "engine/export/watermark.h"
#include "json/codec.h"

namespace osprane::engine::exporting {

namespace {

using json::Value;

constexpr std::array<std::string_view, 39> kParamKeys = {
    "format",          "quality",     "resize",          "longEdge",        "shortEdge",      "width",
    "height",          "megapixels",  "percent",         "dontEnlarge",     "ppi",            "limitKb",
    "sharpen",         "sharpenAmount", "naming",        "startNumber",     "destinationMode", "subfolder",
    "conflict",        "tiffCompression", "dngCompression", "metadata",     "removeLocation", "watermark",
    "colorSpace",      "bitDepth",    "hdr",             "jxlLossless",     "jxlEffort",      "jxlProgressive",
    "addToPhotos",     "photosAlbum", "hdrTransfer",     "id",              "ids",            "path",
    "dir",             "preset",      "background"};
constexpr std::size_t kOptionCount = 33;
constexpr std::array<std::string_view, 4> kResizeKeys = {"mode", "value", "height", "dontEnlarge"};
constexpr std::array<std::string_view, 13> kWatermarkKeys = {"text",   "vertical", "size",     "opacity", "anchor",
                                                             "insetX", "insetY",   "inset",    "rotation", "color",
                                                             "shadow", "image",    "imageWidth"};

char val_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool val_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return val_fold(x) == val_fold(y);
         });
}

// Scalar values of UTF-8 text; a byte that starts no valid sequence counts
// as one value of its own.
std::vector<char32_t> val_scalars(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 0x2;
    if (!ok) {
      out.push_back(0x110000u + b);  // outside Unicode, so it equals no real scalar
      ++i;
      continue;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

std::string val_join(std::span<const std::string_view> names, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += sep;
    out += names[i];
  }
  return out;
}

std::string val_short(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The check of one entry: the message, or none when it passes.
using Check = std::optional<std::string>;

Check val_string_choice(std::string_view key, const Value& v, bool accepted, std::string_view choices) {
  if (!v.is_string()) return base::format("`{}` must be a string", key);
  if (!accepted) return base::format("`{}` must be one of {}", key, choices);
  return std::nullopt;
}

Check val_integer(std::string_view key, const Value& v, std::uint64_t lo, std::uint64_t hi) {
  const auto* u = v.if_u64();
  if (u == nullptr || *u < lo || *u > hi) return base::format("`{}` must be an integer {}..{}", key, lo, hi);
  return std::nullopt;
}

bool val_is_one_of(const std::string& s, std::initializer_list<std::string_view> names) {
  return std::ranges::any_of(names, [&](std::string_view n) { return val_iequal(s, n); });
}

Check val_resize(std::string_view key, const Value& v) {
  const auto* obj = v.if_object();
  if (obj == nullptr) return base::format("`{}` must be an object {{mode, value, height?, dontEnlarge?}}", key);
  for (const auto& [k, _] : *obj) {
    if (std::ranges::find(kResizeKeys, k) == kResizeKeys.end()) return unknown_key("resize key", k, kResizeKeys);
  }
  auto read = json::from_value<Resize>(v);
  if (!read) return base::format("`{}`: {}", key, read.error().message);
  return std::nullopt;
}

Check val_watermark_number(std::string_view key, const Value& v, float lo, float hi, std::string_view hint) {
  auto d = v.as_f64();
  if (!d || !std::isfinite(*d) || *d < static_cast<double>(lo) || *d > static_cast<double>(hi)) {
    return base::format("`watermark.{}` must be a number {}..{} ({})", key, val_short(lo), val_short(hi), hint);
  }
  return std::nullopt;
}

Check val_watermark_entry(const std::string& key, const Value& v) {
  if (key == "text" || key == "image") {
    if (!v.is_string()) return base::format("`watermark.{}` must be a string", key);
    return std::nullopt;
  }
  if (key == "vertical" || key == "shadow") {
    if (!v.is_bool()) return base::format("`watermark.{}` must be true or false", key);
    return std::nullopt;
  }
  if (key == "size") return val_watermark_number(key, v, 0.005f, 0.5f, "fraction of the short edge");
  if (key == "imageWidth") return val_watermark_number(key, v, 0.01f, 1.0f, "fraction of the photo's width");
  if (key == "opacity") return val_watermark_number(key, v, 0.0f, 1.0f, "0 = invisible, 1 = solid");
  if (key == "insetX" || key == "insetY" || key == "inset") {
    return val_watermark_number(key, v, 0.0f, 0.4f, "fraction of the short edge");
  }
  if (key == "rotation") {
    const auto* u = v.if_u64();
    if (u == nullptr || (*u != 0 && *u != 90 && *u != 180 && *u != 270)) {
      return "`watermark.rotation` must be 0, 90, 180 or 270 (degrees clockwise)";
    }
    return std::nullopt;
  }
  if (key == "color") {
    const auto* a = v.if_array();
    bool ok = a != nullptr && a->size() == 3 && std::ranges::all_of(*a, [](const Value& e) {
                return e.if_u64() != nullptr && *e.if_u64() <= 255;
              });
    if (!ok) return "`watermark.color` must be [r, g, b] with 0..255 each (sRGB)";
    return std::nullopt;
  }
  if (key == "anchor") {
    static constexpr std::array<std::string_view, 9> kAnchors = {"topLeft",    "top",    "topRight",
                                                                 "left",       "center", "right",
                                                                 "bottomLeft", "bottom", "bottomRight"};
    const auto* s = v.if_string();
    if (s == nullptr || std::ranges::find(kAnchors, *s) == kAnchors.end()) {
      return "`watermark.anchor` must be one of " + val_join(kAnchors, "|");
    }
    return std::nullopt;
  }
  return unknown_key("watermark key", key, kWatermarkKeys);
}

Check val_watermark(const Value& value) {
  if (value.is_string()) return std::nullopt;
  const auto* obj = value.if_object();
  if (obj == nullptr) {
    return "`watermark` must be text or an object {text, vertical, size, opacity, anchor, insetX, insetY, inset, "
           "rotation, color, shadow, image, imageWidth}";
  }
  for (const auto& [key, v] : *obj) {
    if (v.is_null()) continue;
    if (auto bad = val_watermark_entry(key, v)) return bad;
  }
  if (auto read = watermark_from_json(value); !read) return base::format("`watermark`: {}", read.error().message);
  return std::nullopt;
}

Check val_entry(const std::string& key, const Value& v) {
  if (key == "format") {
    const auto* s = v.if_string();
    return val_string_choice(key, v, s != nullptr && parse_export_format(*s).has_value(),
                             "jpeg|png|tiff|webp|avif|jxl|dng|original");
  }
  if (key == "quality") return val_integer(key, v, 1, 100);
  if (key == "resize") return val_resize(key, v);
  if (key == "longEdge" || key == "shortEdge" || key == "width" || key == "height" || key == "megapixels" ||
      key == "percent") {
    auto d = v.as_f64();
    if (!d || !std::isfinite(*d) || *d < 0.0 || *d > 1e9) {
      return base::format("`{}` must be a number 0..1000000000", key);
    }
    return std::nullopt;
  }
  if (key == "dontEnlarge" || key == "removeLocation" || key == "hdr" || key == "jxlLossless" ||
      key == "jxlProgressive" || key == "addToPhotos" || key == "background") {
    if (!v.is_bool()) return base::format("`{}` must be true or false", key);
    return std::nullopt;
  }
  if (key == "ppi") return val_integer(key, v, 1, 65535);
  if (key == "limitKb") return val_integer(key, v, 0, 4294967295ull);
  if (key == "startNumber") return val_integer(key, v, 0, 999999);
  if (key == "id") return val_integer(key, v, 0, 9223372036854775807ull);
  if (key == "ids") {
    const auto* a = v.if_array();
    if (a == nullptr || !std::ranges::all_of(*a, [](const Value& e) { return e.if_u64() != nullptr; })) {
      return base::format("`{}` must be an array of photo ids", key);
    }
    return std::nullopt;
  }
  const std::string* s = v.if_string();
  if (key == "sharpen") {
    return val_string_choice(key, v, s && parse_sharpen_for(*s).has_value(), "none|screen|matte|glossy");
  }
  if (key == "sharpenAmount") {
    return val_string_choice(key, v, s && parse_sharpen_amount(*s).has_value(), "low|standard|high");
  }
  if (key == "conflict") {
    return val_string_choice(key, v, s && parse_conflict(*s).has_value(), "unique|overwrite|skip");
  }
  if (key == "metadata") {
    return val_string_choice(key, v, s && parse_metadata_policy(*s).has_value(),
                             "all|allExceptCamera|copyright|none");
  }
  if (key == "colorSpace") {
    return val_string_choice(key, v, s && pipeline::output::parse_space(*s).has_value(),
                             "srgb|displayP3|adobeRgb|proPhoto|rec2020");
  }
  if (key == "destinationMode") {
    return val_string_choice(key, v, s && val_is_one_of(*s, {"specificFolder", "sameAsOriginal"}),
                             "specificFolder|sameAsOriginal");
  }
  if (key == "tiffCompression") {
    return val_string_choice(key, v, s && val_is_one_of(*s, {"none", "lzw", "zip", "deflate"}),
                             "none|lzw|zip|deflate");
  }
  if (key == "jxlEffort") return val_string_choice(key, v, s && val_is_one_of(*s, {"fast", "normal"}), "fast|normal");
  if (key == "hdrTransfer") return val_string_choice(key, v, s && val_is_one_of(*s, {"pq", "hlg"}), "pq|hlg");
  if (key == "dngCompression") {
    if (s == nullptr || !parse_dng_compression(*s)) {
      return base::format("`{}` must be one of lossless|deflate|uncompressed|lossy", key);
    }
    return std::nullopt;
  }
  if (key == "bitDepth") {
    const auto* u = v.if_u64();
    if (u == nullptr || (*u != 8 && *u != 10 && *u != 16 && *u != 32)) {
      return base::format("`{}` must be 8, 10, 16 or 32", key);
    }
    return std::nullopt;
  }
  if (key == "photosAlbum") {
    if (s == nullptr) return base::format("`{}` must be a string", key);
    if (s->find('\0') != std::string::npos) return base::format("`{}` can't contain a NUL character", key);
    return std::nullopt;
  }
  if (key == "subfolder") {
    if (s == nullptr) return base::format("`{}` must be a string", key);
    // Presets may come from someone else's library: a subfolder must not
    // lead out of the destination folder. Checked on the form the reader
    // makes of it.
    return subfolder_escape(ExportOptions::from_json(Value(Value::Object{{"subfolder", *s}})).subfolder);
  }
  if (key == "naming" || key == "path" || key == "dir" || key == "preset") {
    if (s == nullptr) return base::format("`{}` must be a string", key);
    return std::nullopt;
  }
  if (key == "watermark") return val_watermark(v);
  return unknown_key("parameter", key, kParamKeys);
}

}  // namespace

std::span<const std::string_view> option_keys() { return std::span(kParamKeys).first(kOptionCount); }
std::span<const std::string_view> parameter_keys() { return kParamKeys; }
std::span<const std::string_view> resize_keys() { return kResizeKeys; }
std::span<const std::string_view> watermark_keys() { return kWatermarkKeys; }

std::expected<void, EngineError> validate(std::string_view id, const Value& params) {
  const auto* obj = params.if_object();
  if (obj == nullptr) return std::unexpected(EngineError::invalid_params(id, "params must be an object"));
  for (const auto& [key, v] : *obj) {
    if (v.is_null()) continue;
    if (auto bad = val_entry(key, v)) return std::unexpected(EngineError::invalid_params(id, std::move(*bad)));
  }
  return {};
}

std::expected<void, EngineError> validate_watermark(std::string_view id, const Value& value) {
  if (auto bad = val_watermark(value)) return std::unexpected(EngineError::invalid_params(id, std::move(*bad)));
  return {};
}

Value known_keys_only(const Value& params) {
  Value copy = params;
  auto* obj = copy.if_object();
  if (obj == nullptr) return copy;
  std::erase_if(*obj, [](const auto& entry) { return std::ranges::find(kParamKeys, entry.first) == kParamKeys.end(); });
  if (auto it = obj->find("watermark"); it != obj->end()) {
    if (auto* mark = it->second.if_object()) {
      std::erase_if(*mark, [](const auto& entry) {
        return std::ranges::find(kWatermarkKeys, entry.first) == kWatermarkKeys.end();
      });
    }
  }
  return copy;
}

std::string unknown_key(std::string_view label, std::string_view key, std::span<const std::string_view> names) {
  auto folded = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = val_fold(c);
    return out;
  };
  const std::string fkey = folded(key);
  std::optional<std::pair<std::size_t, std::string_view>> best;
  for (std::string_view n : names) {
    std::size_t d = edit_distance(fkey, folded(n));
    if (d > 2) continue;
    if (!best || d < best->first || (d == best->first && n < best->second)) best = {d, n};
  }
  if (best) return base::format("unknown {} `{}` (did you mean `{}`?)", label, key, best->second);
  return base::format("unknown {} `{}` (one of {})", label, key, val_join(names, ", "));
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  const auto sa = val_scalars(a);
  const auto sb = val_scalars(b);
  if (sa.empty()) return sb.size();
  if (sb.empty()) return sa.size();
  std::vector<std::size_t> prev(sb.size() + 1), cur(sb.size() + 1);
  for (std::size_t j = 0; j <= sb.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= sa.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= sb.size(); ++j) {
      std::size_t sub = prev[j - 1] + (sa[i - 1] == sb[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return prev[sb.size()];
}

}  // namespace osprane::engine::exporting
