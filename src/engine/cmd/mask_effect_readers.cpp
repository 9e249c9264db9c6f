// The readers of mask-effect files and the grouping of what they find:
// pure functions over bytes, names and records.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "base/text.h"
#include "engine/cmd/mask_effect_files.h"
#include "engine/interchange/crs_masks.h"
#include "engine/interchange/preset_import.h"
#include "engine/interchange/zip.h"
#include "json/codec.h"

namespace osprane::engine::cmd::mask_effect_files {

namespace {

namespace fs = std::filesystem;
using preset_import::Lua;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kNotEffectFile = "not an effect preset file";
constexpr std::string_view kNotLocalPreset = "not a local adjustment preset";

std::string_view effect_strip_boms(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

// A kept setting that says nothing: null, false, a zero, an empty text,
// list or object.
bool effect_value_empty(const json::Value& value) {
  if (value.is_null()) return true;
  if (const auto* b = value.if_bool()) return !*b;
  if (value.is_number()) return !(std::abs(*value.as_f64()) > 1e-9);
  if (const auto* s = value.if_string()) return s->empty();
  if (const auto* a = value.if_array()) return a->empty();
  if (const auto* o = value.if_object()) return o->empty();
  return false;
}

// "Local" and the key with its first character upper-cased (ASCII).
std::string effect_local_name(std::string_view key) {
  std::string out = "Local";
  out += key;
  if (out.size() > 5 && out[5] >= 'a' && out[5] <= 'z') out[5] = static_cast<char>(out[5] - 'a' + 'A');
  return out;
}

// Code points of valid UTF-8 text, each as its byte range.
std::vector<std::string_view> effect_chars(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    n = std::min(n, text.size() - i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

bool effect_alnum(std::string_view ch) { return ch != "_" && base::starts_with_word_character(ch); }

bool effect_is_letter(std::string_view ch) {
  if (ch.size() == 1) {
    const char c = ch[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  // A word character that no digit is: letters of every script.
  return effect_alnum(ch) && base::to_lower(ch) != base::to_upper(ch);
}

bool effect_is_rule(std::string_view ch) {
  static constexpr std::array<std::string_view, 10> kRules = {"-", "=", "_", "*", "#", "~",
                                                              "\u2014", "\u2013", "\u2022", "."};
  return std::find(kRules.begin(), kRules.end(), ch) != kRules.end();
}

bool effect_ascii_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<Read> effect_plain(std::vector<MaskEffect> effects) {
  std::vector<Read> out;
  for (auto& e : effects) out.emplace_back(std::move(e), std::vector<std::string>{});
  return out;
}

}  // namespace

// ---- One file ----

std::string ext_of(std::string_view name) {
  const fs::path path(name);
  if (!path.has_extension()) return {};
  std::string ext = base::utf8_lossy(path.extension().string());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string stem_of(std::string_view name) {
  std::string stem = base::utf8_lossy(fs::path(name).stem().string());
  return stem.empty() ? std::string("Effect") : stem;
}

std::string to_file(std::span<const MaskEffect> effects) {
  json::Value list = json::Value::array();
  for (const auto& effect : effects) list.push_back(json::to_value(effect));
  json::Value file = json::Value::object();
  file.insert("effects", std::move(list));
  file.insert("format", kEffectFileFormat);
  file.insert("version", kEffectFileVersion);
  std::string text = json::print_pretty(file);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::expected<std::vector<MaskEffect>, std::string> parse_file(std::string_view bytes) {
  auto content = json::parse_content(bytes);
  const std::string prefix = std::string(kNotEffectFile) + ": ";
  if (!content) return std::unexpected(prefix + content.error().display());
  std::vector<MaskEffect> effects;
  if (content->if_array()) {
    auto read = json::from_content<std::vector<MaskEffect>>(*content);
    if (!read) return std::unexpected(prefix + read.error().display());
    effects = std::move(*read);
  } else if (content->if_object()) {
    if (const auto* inner = content->find("effects")) {
      auto read = json::from_content<std::vector<MaskEffect>>(*inner);
      if (!read) return std::unexpected(prefix + read.error().display());
      effects = std::move(*read);
    } else {
      auto read = json::from_content<MaskEffect>(*content);
      if (!read) return std::unexpected(prefix + read.error().display());
      effects.push_back(std::move(*read));
    }
  } else {
    return std::unexpected(std::string(kNotEffectFile));
  }
  std::vector<MaskEffect> out;
  for (auto& effect : effects) {
    if (base::trim_white_space(base::utf8_lossy(effect.name)).empty()) continue;
    out.push_back(effect.normalized());
  }
  if (out.empty()) return std::unexpected(std::string("no effect presets in the file"));
  return out;
}

std::optional<json::Value::Object> xmp_local_fields(const meta::xmp::XmpData& xmp) {
  json::Value::Object out;
  for (const auto& [name, texts] : xmp.props) {
    if (!name.starts_with("crs:Local") || name.find('/', 4) != std::string::npos) continue;
    if (texts.empty()) continue;
    out.insert_or_assign(name.substr(4), json::Value(std::string(base::trim_white_space(texts.front()))));
  }
  if (!out.empty()) return out;
  const auto type = xmp.props.find("crs:PresetType");
  if (type == xmp.props.end() || type->second.empty() ||
      !base::equals_ignoring_ascii_case(base::trim_white_space(type->second.front()), "local")) {
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 4> kLists = {
      "crs:MaskGroupBasedCorrections", "crs:GradientBasedCorrections", "crs:CircularGradientBasedCorrections",
      "crs:PaintBasedCorrections"};
  for (std::string_view list : kLists) {
    auto it = xmp.values.find(list);
    if (it == xmp.values.end()) continue;
    const meta::xmp::XmpValue* value = &it->second;
    if (const auto* items = std::get_if<meta::xmp::XmpValue::List>(&value->value)) {
      if (items->empty()) continue;
      value = &items->front();
    }
    const auto* fields = std::get_if<meta::xmp::XmpValue::Struct>(&value->value);
    if (!fields) return std::nullopt;
    for (const auto& [field, member] : *fields) {
      if (!field.starts_with("crs:Local")) continue;
      if (auto text = member.text()) out.insert_or_assign(field.substr(4), json::Value(*text));
    }
    return out;
  }
  return std::nullopt;
}

bool is_local_xmp(std::string_view text) {
  auto xmp = meta::xmp::parse_xmp(effect_strip_boms(text));
  return xmp && xmp_local_fields(*xmp).has_value();
}

std::expected<Read, std::string> parse_local_xmp(std::string_view text, std::string_view stem) {
  auto xmp = meta::xmp::parse_xmp(effect_strip_boms(text));
  if (!xmp) return std::unexpected(xmp.error().display());
  auto fields = xmp_local_fields(*xmp);
  if (!fields) return std::unexpected(std::string("not a local correction preset (no crs:Local\u2026 settings)"));
  json::Value values = crs_masks::local_values(*fields);
  json::Value::Object extra;
  for (const auto& [key, value] : *fields) {
    if (crs_masks::is_local_field(key)) continue;
    json::Value kept = value;
    if (const auto* s = value.if_string()) {
      std::string_view number = *s;
      if (number.starts_with('+')) number.remove_prefix(1);
      double parsed = 0.0;
      const auto* end = number.data() + number.size();
      auto [ptr, ec] = std::from_chars(number.data(), end, parsed);
      if (!number.empty() && ec == std::errc() && ptr == end && std::isfinite(parsed)) kept = json::Value(parsed);
    }
    if (!effect_value_empty(kept)) extra.insert_or_assign(key, std::move(kept));
  }
  auto first_text = [&](std::string_view prop) -> std::string {
    auto it = xmp->props.find(prop);
    if (it == xmp->props.end() || it->second.empty()) return {};
    return std::string(base::trim_white_space(it->second.front()));
  };
  std::string name = first_text("crs:Name");
  if (name.empty()) name = std::string(stem);
  auto read = build(std::move(name), values, std::move(extra));
  if (!read) return read;
  read->first.group = first_text("crs:Group");
  return read;
}

namespace {

bool effect_is_local_root(const Lua& root) {
  const Lua* type = root.as_table() ? root.get("type") : nullptr;
  const std::string* text = type ? type->as_str() : nullptr;
  return text && *text == "LocalizedAdjustmentPreset";
}

}  // namespace

bool is_lr_local_template(std::string_view text) {
  auto root = preset_import::parse_lua(effect_strip_boms(text));
  return root && effect_is_local_root(*root);
}

std::expected<Read, std::string> parse_lr_local_template(std::string_view text, std::string_view stem) {
  auto root = preset_import::parse_lua(effect_strip_boms(text));
  if (!root) return std::unexpected(root.error());
  if (!effect_is_local_root(*root)) return std::unexpected(std::string(kNotLocalPreset));
  const Lua* value = root->get("value");
  if (!value || !value->as_table()) return std::unexpected(std::string("no adjustments in this local preset"));
  json::Value values = crs_masks::local_values(*value);
  json::Value::Object extra;
  for (const auto& field : value->as_table()->fields) {
    if (crs_masks::is_local_field(effect_local_name(field.key))) continue;
    json::Value kept = lua_json(field.value, 0);
    if (effect_value_empty(kept)) {
      extra.erase(field.key);
    } else {
      extra.insert_or_assign(field.key, std::move(kept));
    }
  }
  std::string name;
  const Lua* title = root->get("title");
  if (!title) title = root->get("internalName");
  if (const std::string* given = title ? title->as_str() : nullptr) {
    const std::string text = base::utf8_lossy(*given);
    std::string_view t = base::trim_white_space(text);
    if (!t.empty()) {
      if (t.starts_with("$$$/")) {
        if (auto eq = t.find('=', 4); eq != std::string_view::npos) t = t.substr(eq + 1);
      }
      name = std::string(base::trim_white_space(t));
    }
  }
  if (name.empty()) name = std::string(stem);
  return build(std::move(name), values, std::move(extra));
}

json::Value lua_json(const Lua& value, int depth) {
  if (value.is_nil()) return {};
  if (const bool* b = value.as_bool()) return *b;
  if (const double* n = value.as_num()) return std::isfinite(*n) ? json::Value(*n) : json::Value();
  if (const std::string* s = value.as_str()) return base::utf8_lossy(*s);
  const auto* table = value.as_table();
  if (!table || depth >= kLuaJsonDepth) return {};
  if (!table->fields.empty()) {
    json::Value::Object out;
    for (const auto& field : table->fields) {
      out.insert_or_assign(base::utf8_lossy(field.key), lua_json(field.value, depth + 1));
    }
    return json::Value(std::move(out));
  }
  json::Value out = json::Value::array();
  for (const auto& item : table->items) out.push_back(lua_json(item, depth + 1));
  return out;
}

std::expected<Read, std::string> build(std::string name, const json::Value& values, json::Value::Object extra) {
  auto adjust = json::from_value<develop::settings::LocalAdjustments>(values);
  if (!adjust) return std::unexpected("unreadable local preset: " + adjust.error().display());
  std::set<std::string> labels;
  for (const auto& [key, v] : extra) labels.insert(setting_label(key));
  MaskEffect effect;
  effect.name = base::utf8_lossy(name);
  effect.adjust = *adjust;
  effect.extra = std::map<std::string, json::Value>(extra.begin(), extra.end());
  return Read{effect.normalized(), std::vector<std::string>(labels.begin(), labels.end())};
}

std::string setting_label(std::string_view key) {
  while (key.starts_with("Local")) key.remove_prefix(5);
  if (key.empty()) return {};
  std::string lower(key);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "grain") return "Grain";
  if (lower == "redcurve" || lower == "greencurve" || lower == "bluecurve" || lower == "maincurve") return "Curve";
  if (lower == "pointcolors") return "Point Color";
  if (lower == "toningluminance") return "Color luminance";
  if (lower == "refinesaturation" || lower == "curverefinesaturation") return "Refine Saturation";
  return std::string(key);
}

std::optional<std::expected<std::vector<Read>, std::string>> parse_bytes(std::string_view name,
                                                                         std::string_view bytes) {
  const std::string ext = ext_of(name);
  using Out = std::expected<std::vector<Read>, std::string>;
  if (ext == "qveffect") {
    auto effects = parse_file(bytes);
    if (!effects) return Out(std::unexpected(std::move(effects.error())));
    return Out(effect_plain(std::move(*effects)));
  }
  if (ext != "xmp" && ext != "lrtemplate") return std::nullopt;
  const std::string text = base::utf8_lossy(bytes);
  std::expected<Read, std::string> read;
  if (ext == "xmp") {
    if (!is_local_xmp(text)) return std::nullopt;
    read = parse_local_xmp(text, stem_of(name));
  } else {
    if (!is_lr_local_template(text)) return std::nullopt;
    read = parse_lr_local_template(text, stem_of(name));
  }
  if (!read) return Out(std::unexpected(std::move(read.error())));
  return Out(std::vector<Read>{std::move(*read)});
}

// ---- Finding and grouping ----

namespace {

void effect_push(std::vector<Found>& found, std::vector<Read> effects, const std::string& file,
                 const std::string& source, const std::optional<std::string>& group, std::string_view name) {
  const bool own_file = ext_of(name) == "qveffect";
  for (auto& [effect, unmapped] : effects) {
    const bool keep = !effect.group.empty() || own_file;
    found.push_back({std::move(effect), std::move(unmapped), file, source, group, keep});
  }
}

}  // namespace

bool found_in(std::string_view path, std::string_view bytes, const std::optional<std::string>& group,
              std::vector<Found>& found, Failures& failed) {
  const std::string shown(path);
  const std::string source = base::utf8_lossy(fs::path(path).parent_path().string());
  if (ext_of(path) != "zip") {
    auto parsed = parse_bytes(path, bytes);
    if (!parsed) return false;
    if (!*parsed) {
      failed.emplace_back(shown, std::move(parsed->error()));
    } else {
      effect_push(found, std::move(**parsed), shown, source, group, path);
    }
    return true;
  }
  auto entries = preset_import::read_zip(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!entries) return false;
  auto bundle_group = effect_group_from_dir(stem_of(path));
  if (!bundle_group) bundle_group = group;
  bool any = false;
  for (const auto& entry : *entries) {
    const auto slash = entry.name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : entry.name.substr(0, slash);
    auto entry_group = effect_group_from_dir(folder);
    if (!entry_group) entry_group = bundle_group;
    const std::string label = shown + "/" + entry.name;
    const std::string_view data(reinterpret_cast<const char*>(entry.bytes.data()), entry.bytes.size());
    auto parsed = parse_bytes(entry.name, data);
    if (!parsed) continue;
    any = true;
    if (!*parsed) {
      failed.emplace_back(label, std::move(parsed->error()));
    } else {
      effect_push(found, std::move(**parsed), label, shown + "/" + folder, entry_group, entry.name);
    }
  }
  return any;
}

std::optional<std::string> effect_group_from_dir(std::string_view dir) {
  static constexpr std::array<std::string_view, 12> kMarkers = {
      "mask",        "masks",       "local",      "brush",       "brushes",    "effect",
      "effects",     "adjustment",  "adjustments", "correction", "corrections", "localcorrections"};
  static constexpr std::array<std::string_view, 6> kGeneric = {"raw",    "preset",  "presets",
                                                               "camera", "classic", "lightroom"};
  const auto is_marker = [](std::string_view w) { return std::find(kMarkers.begin(), kMarkers.end(), w) != kMarkers.end(); };
  const auto is_generic = [&](std::string_view w) {
    return is_marker(w) || std::find(kGeneric.begin(), kGeneric.end(), w) != kGeneric.end();
  };
  const std::string text = base::utf8_lossy(dir);
  std::string kept;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view segment = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    std::string lowered(segment);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::vector<std::string> words;
    std::string word;
    for (std::string_view ch : effect_chars(lowered)) {
      if (effect_alnum(ch)) {
        word += ch;
      } else if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
    const bool drop = std::any_of(words.begin(), words.end(), is_marker) &&
                      std::all_of(words.begin(), words.end(), is_generic);
    if (drop) continue;
    if (!kept.empty()) kept += "/";
    kept += segment;
  }
  return preset_import::group_from_dir(kept);
}

std::optional<std::string> divider_title(const MaskEffect& effect) {
  if (!effect.is_empty()) return std::nullopt;
  const auto chars = effect_chars(effect.name);
  bool run = false;
  for (std::size_t i = 0; i + 2 < chars.size(); ++i) {
    if (effect_is_rule(chars[i]) && chars[i] == chars[i + 1] && chars[i] == chars[i + 2]) {
      run = true;
      break;
    }
  }
  if (!run) return std::nullopt;
  std::string replaced;
  for (std::string_view ch : chars) replaced += effect_is_rule(ch) ? std::string_view(" ") : ch;
  std::string_view t = base::trim_white_space(replaced);
  const auto digit_or_white = [](char c) { return (c >= '0' && c <= '9') || effect_ascii_white(c); };
  // Digits and white space off both ends, over and over.
  for (bool changed = true; changed;) {
    changed = false;
    const auto before = t.size();
    while (!t.empty() && digit_or_white(t.front())) t.remove_prefix(1);
    while (!t.empty() && digit_or_white(t.back())) t.remove_suffix(1);
    const std::string_view trimmed = base::trim_white_space(t);
    if (trimmed.size() != t.size()) t = trimmed;
    changed = t.size() != before;
  }
  std::string title;
  for (std::string_view word : base::split_white_space(t)) {
    if (!title.empty()) title += ' ';
    title += word;
  }
  const auto title_chars = effect_chars(title);
  if (std::none_of(title_chars.begin(), title_chars.end(), effect_alnum)) return std::nullopt;
  const bool has_letter = std::any_of(title_chars.begin(), title_chars.end(), effect_is_letter);
  const bool has_lower = std::any_of(title_chars.begin(), title_chars.end(), [](std::string_view ch) {
    return effect_is_letter(ch) && base::to_upper(ch) != ch;
  });
  if (has_letter && !has_lower) {
    std::string cased;
    for (std::string_view word : base::split_white_space(title)) {
      if (!cased.empty()) cased += ' ';
      const auto wc = effect_chars(word);
      if (wc.empty()) continue;
      cased += base::to_upper(wc.front());
      cased += base::to_lower(word.substr(wc.front().size()));
    }
    title = std::move(cased);
  }
  return title;
}

std::optional<std::uint64_t> leading_number(std::string_view name) {
  const std::string text = base::utf8_lossy(name);
  const std::string_view t = base::trim_white_space(text);
  std::uint64_t value = 0;
  std::size_t n = 0;
  while (n < t.size() && n < 18 && t[n] >= '0' && t[n] <= '9') value = value * 10 + static_cast<std::uint64_t>(t[n++] - '0');
  if (n == 0) return std::nullopt;
  return value;
}

Grouped assign_groups(std::vector<Found> found, const std::optional<std::string>& group) {
  Grouped out;
  for (auto& one : found) {
    std::optional<std::string> title = one.keep_group ? std::nullopt : divider_title(one.effect);
    if (title) {
      out.dividers.push_back({std::move(one), std::move(*title)});
    } else {
      out.effects.push_back(std::move(one));
    }
  }
  if (group) {
    for (auto& one : out.effects) one.effect.group = *group;
    return out;
  }
  for (auto& one : out.effects) {
    if (one.keep_group) continue;
    const Divider* best = nullptr;
    std::uint64_t best_number = 0;
    if (auto n = leading_number(one.effect.name)) {
      for (const auto& divider : out.dividers) {
        if (divider.found.source != one.source) continue;
        auto m = leading_number(divider.found.effect.name);
        if (!m || *m > *n) continue;
        if (!best || *m >= best_number) {
          best = &divider;
          best_number = *m;
        }
      }
    }
    one.effect.group = best ? best->title : one.folder_group.value_or(std::string());
  }
  return out;
}

}  // namespace osprane::engine::cmd::mask_effect_files
