#include "engine/interchange/preset_import.h"

#include <algorithm>
#include <array>

#include "base/format.h"
#include "base/text.h"
#include "engine/interchange/crs_masks.h"
#include "engine/interchange/preset_luminar.h"
#include "engine/interchange/profile_refs.h"
#include "meta/xmp.h"

namespace osprane::engine::preset_import {

namespace {

constexpr std::array<std::string_view, 40> kNoiseWords = {
    "lightroom", "lr",      "lrc",     "classic",  "cc",      "camera",      "raw",       "acr",
    "photoshop", "desktop", "mobile",  "xmp",      "lrtemplate", "lrtemplates", "dng",    "dngs",
    "preset",    "presets", "settings", "qvpreset", "osprane", "user",        "develop",   "files",
    "for",       "and",     "version", "versions", "format",  "formats",     "new",       "old",
    "adobe",     "luminar", "skylum",  "looks",    "lmp",     "mplumpack",   "contents",  "resources",
};

constexpr std::array<std::string_view, 6> kBundleKinds = {"xmp", "dng", "lmp", "qvpreset", "mplumpack", "lrtemplate"};

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the last dot of the file name; a name whose only dot is
// its first character has none.
std::string extension_of(std::string_view path) {
  const std::string_view name = file_name_of(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lower(base::utf8_lossy(name.substr(dot + 1)));
}

std::string stem_of(std::string_view path) {
  const std::string_view name = file_name_of(path);
  if (name.empty() || name == "." || name == "..") return "Preset";
  const std::size_t dot = name.rfind('.');
  return base::utf8_lossy(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

std::string without_boms(std::span<const std::uint8_t> bytes) {
  std::string text = base::utf8_lossy(as_text(bytes));
  std::size_t start = 0;
  while (std::string_view(text).substr(start).starts_with("\xEF\xBB\xBF")) start += 3;
  text.erase(0, start);
  return text;
}

std::optional<std::string> first_trimmed(const crs::PropertyTable& props, std::string_view name) {
  const auto it = props.find(name);
  if (it == props.end() || it->second.empty()) return std::nullopt;
  const std::string& value = it->second.front();
  const std::string_view trimmed = base::is_valid_utf8(value) ? base::trim_white_space(value) : value;
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Words: maximal runs of letters and digits of any script.
std::vector<std::string> words_of(std::string_view component);

std::expected<std::vector<Imported>, std::string> read_xmp_preset(std::span<const std::uint8_t> bytes,
                                                                 std::string_view stem,
                                                                 std::optional<std::string_view> group) {
  const std::string text = without_boms(bytes);
  auto packet = meta::xmp::parse_xmp(text);
  if (!packet) return std::unexpected(packet.error().display());
  const std::string name = first_trimmed(packet->props, "crs:Name").value_or(std::string(stem));
  auto imported = build(packet->props, packet->values, name, group, false);
  if (!imported) return std::unexpected(std::string("no develop settings in this XMP file"));
  std::vector<Imported> out;
  out.push_back(std::move(*imported));
  return out;
}

std::expected<std::vector<Imported>, std::string> read_template(std::span<const std::uint8_t> bytes,
                                                               std::string_view stem,
                                                               std::optional<std::string_view> group) {
  const std::string text = without_boms(bytes);
  auto props = lrtemplate_props(text);
  if (!props) return std::unexpected(std::move(props.error()));
  const std::string name = props->name.value_or(std::string(stem));
  auto imported = build(props->props, props->values, name, group, false);
  if (!imported) return std::unexpected(std::string("no develop settings we can use in this template"));
  std::vector<Imported> out;
  out.push_back(std::move(*imported));
  return out;
}

std::expected<std::vector<Imported>, std::string> read_photo(std::span<const std::uint8_t> bytes,
                                                            std::string_view stem,
                                                            std::optional<std::string_view> group) {
  const auto packet_text = embedded_xmp(bytes);
  if (!packet_text) return std::unexpected(std::string("this photo carries no edits (no XMP)"));
  auto packet = meta::xmp::parse_xmp(*packet_text);
  if (!packet) return std::unexpected(packet.error().display());
  auto imported = build(packet->props, packet->values, stem, group, true);
  if (!imported) return std::unexpected(std::string("this photo carries no edits we can use"));
  std::vector<Imported> out;
  out.push_back(std::move(*imported));
  return out;
}

std::expected<std::vector<Imported>, std::string> read_bundle(std::span<const std::uint8_t> bytes,
                                                             std::string_view stem,
                                                             std::optional<std::string_view> group,
                                                             const OwnPresetReader& own) {
  auto entries = read_zip(bytes);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<Imported> result;
  std::vector<std::string> failures;
  for (const ZipEntry& entry : *entries) {
    const std::string kind = extension_of(entry.name);
    if (std::find(kBundleKinds.begin(), kBundleKinds.end(), kind) == kBundleKinds.end()) continue;
    std::optional<std::string> entry_group;
    if (const std::size_t slash = entry.name.rfind('/'); slash != std::string::npos) {
      entry_group = group_from_dir(std::string_view(entry.name).substr(0, slash));
    }
    if (!entry_group) entry_group = group_from_dir(stem);
    if (!entry_group && group) entry_group = std::string(*group);
    auto read = read_presets(entry.name, entry.bytes, entry_group, own);
    if (read) {
      for (Imported& imported : *read) result.push_back(std::move(imported));
    } else {
      failures.push_back(base::format("{}: {}", entry.name, read.error()));
    }
  }
  if (!result.empty()) return result;
  if (failures.empty()) return std::unexpected(std::string("no presets in this archive"));
  std::string joined;
  for (const std::string& failure : failures) {
    if (!joined.empty()) joined += "; ";
    joined += failure;
  }
  return std::unexpected(std::move(joined));
}

}  // namespace

std::string slug(std::string_view text) {
  std::string out;
  bool dash = false;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (letter || digit) {
      if (dash && !out.empty()) out.push_back('-');
      dash = false;
      out.push_back(letter && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      dash = true;
    }
  }
  return out.empty() ? "preset" : out;
}

std::optional<std::string> group_from_dir(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) components.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  for (auto it = components.rbegin(); it != components.rend(); ++it) {
    const std::string lower = ascii_lower(*it);
    if (lower.ends_with(".lmp")) continue;
    bool all_noise = true;
    for (const std::string& word : words_of(base::utf8_lossy(lower))) {
      const bool digits = std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
      const bool noise = digits || std::find(kNoiseWords.begin(), kNoiseWords.end(), word) != kNoiseWords.end();
      if (!noise) {
        all_noise = false;
        break;
      }
    }
    if (!all_noise) return base::utf8_lossy(*it);
  }
  return std::nullopt;
}

std::optional<std::string> embedded_xmp(std::span<const std::uint8_t> bytes) {
  const std::string_view text = as_text(bytes);
  if (text.size() < 10) return std::nullopt;
  const std::size_t open = text.find("<x:xmpmeta");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find("</x:xmpmeta>", open);
  if (close == std::string_view::npos) return std::nullopt;
  return base::utf8_lossy(text.substr(open, close + 12 - open));
}

std::optional<Imported> build(const crs::PropertyTable& props, const crs::StructuredTable& values,
                              std::string_view name, std::optional<std::string_view> group, bool photo) {
  crs::PartialReport report =
      crs::to_partial_report(props, &values, static_cast<int>(crs::Target::NoPhoto), 1.5);
  json::Value settings = std::move(report.settings);
  if (json::Value::Object* sections = settings.if_object(); photo && sections != nullptr) {
    sections->erase("crop");
    sections->erase("geometry");
    bool keep_wb = false;
    if (const json::Value* wb = settings.find("wb")) {
      if (const json::Value* mode = wb->find("mode"); mode != nullptr && mode->if_string() != nullptr) {
        keep_wb = *mode->if_string() != "custom" && *mode->if_string() != "asShot";
      }
    }
    if (!keep_wb) sections->erase("wb");
  }
  if (auto look = profile_refs::look_ref(props); look && settings.is_object()) {
    json::Value profile = json::Value::object();
    profile.insert("look", std::move(*look));
    settings.insert("profile", std::move(profile));
  }
  if (!settings.is_object() || settings.if_object()->empty()) return std::nullopt;

  std::string preset_group;
  if (auto named = first_trimmed(props, "crs:Group")) {
    preset_group = std::move(*named);
  } else if (group) {
    preset_group = std::string(*group);
  } else {
    preset_group = std::string(kDefaultGroup);
  }
  std::string id;
  if (const auto it = props.find("crs:UUID"); it != props.end() && !it->second.empty()) {
    id = "user.xmp." + ascii_lower(it->second.front());
  } else {
    id = "user.xmp." + slug(base::format("{}-{}", preset_group, name));
  }
  Imported imported;
  imported.preset.id = std::move(id);
  imported.preset.name = std::string(name);
  imported.preset.group = std::move(preset_group);
  imported.preset.settings = std::move(settings);
  imported.warnings = std::move(report.skipped);
  return imported;
}

std::expected<std::vector<Imported>, std::string> read_presets(std::string_view path,
                                                              std::span<const std::uint8_t> bytes,
                                                              std::optional<std::string_view> group,
                                                              const OwnPresetReader& own) {
  const std::string stem = stem_of(path);
  const std::string kind = extension_of(path);
  if (kind == "xmp") return read_xmp_preset(bytes, stem, group);
  if (kind == "lrtemplate") return read_template(bytes, stem, group);
  if (kind == "dng" || kind == "jpg" || kind == "jpeg" || kind == "tif" || kind == "tiff") {
    return read_photo(bytes, stem, group);
  }
  if (kind == "lmp") {
    auto look = preset_luminar::read_lmp(path, bytes, group);
    if (!look) return std::unexpected(std::move(look.error()));
    std::vector<Imported> out;
    out.push_back(std::move(*look));
    return out;
  }
  if (kind == "mplumpack") return preset_luminar::read_mplumpack(path, bytes);
  if (kind == "zip") return read_bundle(bytes, stem, group, own);
  if (!own) return std::unexpected(std::string("not a preset file"));
  auto presets = own(path, bytes);
  if (!presets) return std::unexpected(std::move(presets.error()));
  std::vector<Imported> out;
  out.reserve(presets->size());
  for (develop::presets::Preset& preset : *presets) {
    if (group && preset.group == kDefaultGroup) preset.group = std::string(*group);
    out.push_back(Imported{std::move(preset), {}});
  }
  return out;
}

// ---- Lightroom templates ----

std::string delocalize(std::string_view text) {
  if (!text.starts_with("$$$/")) return std::string(text);
  text.remove_prefix(4);
  const std::size_t eq = text.find('=');
  return std::string(eq == std::string_view::npos ? text : text.substr(eq + 1));
}

namespace {

constexpr std::array<std::string_view, 4> kCorrectionLists = {
    "crs:PaintBasedCorrections", "crs:GradientBasedCorrections", "crs:CircularGradientBasedCorrections",
    "crs:MaskGroupBasedCorrections"};

std::optional<std::vector<std::string>> template_texts(const Lua& value) {
  if (value.is_nil()) return std::nullopt;
  if (const bool* b = value.as_bool()) return std::vector<std::string>{*b ? "True" : "False"};
  if (const double* n = value.as_num()) return std::vector<std::string>{lua_number_text(*n)};
  if (const std::string* s = value.as_str()) return std::vector<std::string>{delocalize(*s)};
  const Lua::Table& table = *value.as_table();
  if (!table.fields.empty()) return std::vector<std::string>{"(table)"};
  if (table.items.empty()) return std::nullopt;
  const bool numbers = std::all_of(table.items.begin(), table.items.end(), [](const Lua& v) { return v.as_num(); });
  if (!numbers) return std::vector<std::string>{"(table)"};
  std::vector<std::string> points;
  for (std::size_t i = 0; i + 1 < table.items.size(); i += 2) {
    points.push_back(base::format("{}, {}", lua_number_text(*table.items[i].as_num()),
                                  lua_number_text(*table.items[i + 1].as_num())));
  }
  return points;
}

}  // namespace

std::expected<TemplateProps, std::string> lua_settings_props(const Lua& settings) {
  const Lua::Table* table = settings.as_table();
  if (table == nullptr) return std::unexpected(std::string("no develop settings in this template"));
  TemplateProps out;
  for (const LuaField& field : table->fields) {
    const std::string name = "crs:" + field.key;
    if (field.key == "Look" && field.value.as_table() != nullptr) {
      for (const LuaField& member : field.value.as_table()->fields) {
        std::string text;
        if (const std::string* s = member.value.as_str()) {
          text = delocalize(*s);
        } else if (const double* n = member.value.as_num()) {
          text = lua_number_text(*n);
        } else {
          continue;
        }
        out.props.insert_or_assign("crs:Look/crs:" + member.key, std::vector<std::string>{std::move(text)});
      }
      continue;
    }
    if (std::find(kCorrectionLists.begin(), kCorrectionLists.end(), name) != kCorrectionLists.end()) {
      out.values.insert_or_assign(name, crs_masks::from_lua(field.value));
    }
    if (auto texts = template_texts(field.value)) {
      out.props.insert_or_assign(name, std::move(*texts));
    } else {
      out.props.erase(name);
    }
  }
  return out;
}

std::expected<TemplateProps, std::string> lrtemplate_props(std::string_view text) {
  auto root = parse_lua(text);
  if (!root) return std::unexpected(std::move(root.error()));
  const std::string no_settings = "no develop settings in this template";
  const Lua::Table* table = root->as_table();
  if (table == nullptr || table->fields.empty()) return std::unexpected(no_settings);
  std::optional<std::string> name;
  const Lua* title = root->get("title");
  if (title == nullptr) title = root->get("internalName");
  if (title != nullptr) {
    if (const std::string* s = title->as_str()) {
      std::string delocalized = delocalize(*s);
      if (!base::trim_white_space(delocalized).empty()) name = std::move(delocalized);
    }
  }
  const Lua* value = root->get("value");
  if (value == nullptr || value->as_table() == nullptr || value->as_table()->fields.empty()) {
    return std::unexpected(no_settings);
  }
  const Lua* settings = value->get("settings");
  if (settings == nullptr) return std::unexpected(no_settings);
  auto props = lua_settings_props(*settings);
  if (!props) return std::unexpected(std::move(props.error()));
  props->name = std::move(name);
  return props;
}

namespace {

std::vector<std::string> words_of(std::string_view component) {
  std::vector<std::string> words;
  std::string current;
  std::size_t i = 0;
  while (i < component.size()) {
    const auto lead = static_cast<unsigned char>(component[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t take = std::min(len, component.size() - i);
    const std::string_view piece = component.substr(i, take);
    if (piece != "_" && base::starts_with_word_character(piece)) {
      current.append(piece);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
    i += take;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

}  // namespace

}  // namespace osprane::engine::preset_import
