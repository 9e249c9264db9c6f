#include "engine/interchange/preset_luminar.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/format.h"
#include "base/text.h"
#include "engine/interchange/lua.h"
#include "engine/interchange/zip.h"

namespace osprane::engine::preset_luminar {

namespace {

constexpr std::array<std::string_view, 9> kDevelopIds = {
    "MIPLDevelopCommonEffectID", "MIPLExposureEffect",   "MIPLContrastEffect",
    "MIPLVibranceEffect",        "MIPLClarityEffect",    "MIPLWhiteBalanceEffect",
    "MIPLHighlightsEffect",      "MIPLBlackWhiteEffect", "MIPLSaturationEffect"};

constexpr std::array<std::string_view, 8> kLookColours = {"Red",  "Orange", "Yellow", "Green",
                                                          "Aqua", "Blue",   "Purple", "Magenta"};

enum class LookMode { Add, Set };

struct LookTarget {
  std::string property;
  double scale = 1.0;
  double min = -100.0;
  double max = 100.0;
  LookMode mode = LookMode::Add;
};

bool look_ascii_iequal(std::string_view a, std::string_view b) { return base::equals_ignoring_ascii_case(a, b); }

std::string look_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<LookTarget> look_target(std::string_view effect, std::string_view parameter, double number) {
  const bool develop = std::find(kDevelopIds.begin(), kDevelopIds.end(), effect) != kDevelopIds.end();
  if (develop) {
    struct Row {
      std::string_view parameter;
      std::string_view property;
    };
    static constexpr std::array<Row, 10> kPlain = {{{"Contrast", "Contrast2012"},
                                                    {"Highlights", "Highlights2012"},
                                                    {"Shadows", "Shadows2012"},
                                                    {"Whites", "Whites2012"},
                                                    {"Blacks", "Blacks2012"},
                                                    {"Clarity", "Clarity2012"},
                                                    {"Dehaze", "Dehaze"},
                                                    {"Vibrance", "Vibrance"},
                                                    {"Saturation", "Saturation"},
                                                    {"Tint", "IncrementalTint"}}};
    if (parameter == "Exposure") return LookTarget{"Exposure2012", 0.04, -5.0, 5.0, LookMode::Add};
    if (parameter == "Temperature") {
      if (std::abs(number) > 1000) return LookTarget{"Temperature", 1.0, 2000.0, 50000.0, LookMode::Set};
      return LookTarget{"IncrementalTemperature", 1.0, -100.0, 100.0, LookMode::Add};
    }
    for (const Row& row : kPlain) {
      if (row.parameter == parameter) return LookTarget{std::string(row.property)};
    }
    return std::nullopt;
  }
  if (effect == "MIPLDehazeEffect" && parameter == "Amount") return LookTarget{"Dehaze"};
  if ((effect == "MIPLStructureEffect" || effect == "MIPLAIStructureEffect") && parameter == "Amount") {
    return LookTarget{"Clarity2012"};
  }
  if (effect == "MIPLVignetteEffect") {
    if (parameter == "Amount") return LookTarget{"PostCropVignetteAmount"};
    if (parameter == "Size" || parameter == "Vignette Size") {
      return LookTarget{"PostCropVignetteMidpoint", 1.0, 0.0, 100.0, LookMode::Set};
    }
    return std::nullopt;
  }
  if ((effect == "MIPLGrainEffect" || effect == "MIPLGrainNewEffect") && parameter == "Amount") {
    return LookTarget{"GrainAmount", 1.0, 0.0, 100.0, LookMode::Add};
  }
  if ((effect == "MIPLHSLEffect" || effect == "MIPLChannelsEffect") && parameter.size() > 1) {
    const std::string_view colour = parameter.substr(1);
    if (std::find(kLookColours.begin(), kLookColours.end(), colour) == kLookColours.end()) return std::nullopt;
    std::string_view prefix;
    switch (parameter.front()) {
      case 'h': prefix = "HueAdjustment"; break;
      case 's': prefix = "SaturationAdjustment"; break;
      case 'l': prefix = "LuminanceAdjustment"; break;
      default: return std::nullopt;
    }
    return LookTarget{std::string(prefix) + std::string(colour)};
  }
  return std::nullopt;
}

std::string look_effect_name(std::string_view id) {
  if (id.starts_with("MIPL")) id.remove_prefix(4);
  for (const std::string_view suffix : {"_v1_Effect", "EffectID", "Effect"}) {
    if (id.ends_with(suffix)) {
      id.remove_suffix(suffix.size());
      break;
    }
  }
  return std::string(id);
}

void look_note(std::vector<std::string>& notes, std::string note) {
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

bool look_masked(const Plist::Dict& layer) {
  for (const PlistPair& pair : layer.pairs) {
    if (look_ascii_lower(pair.key).find("mask") == std::string::npos) continue;
    const Plist& v = pair.value;
    if (const bool* b = v.as_bool(); b != nullptr && !*b) continue;
    if (const Plist::Dict* d = v.as_dict(); d != nullptr && d->pairs.empty()) continue;
    if (const Plist::Array* a = v.as_array(); a != nullptr && a->items.empty()) continue;
    return true;
  }
  return false;
}

std::optional<std::string_view> look_curve_property(std::string_view name) {
  if (name == "RGB") return "ToneCurvePV2012";
  if (name == "Red") return "ToneCurvePV2012Red";
  if (name == "Green") return "ToneCurvePV2012Green";
  if (name == "Blue") return "ToneCurvePV2012Blue";
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::pair<double, double>>> curve_points(const Plist& data) {
  const auto numbers = data.numbers();
  if (!numbers || numbers->size() < 5 || numbers->size() % 2 == 0) return std::nullopt;
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 1; i + 1 < numbers->size(); i += 2) points.emplace_back((*numbers)[i], (*numbers)[i + 1]);
  return points;
}

void Acc::layers(const Plist& list, double weight) {
  const Plist::Array* array = list.as_array();
  if (array == nullptr) return;
  for (const Plist& layer_value : array->items) {
    const Plist::Dict* layer = layer_value.as_dict();
    if (layer == nullptr) continue;
    if (const Plist* enabled = layer_value.get("Enabled"); enabled != nullptr && enabled->as_bool() != nullptr &&
                                                           !*enabled->as_bool()) {
      continue;
    }
    double own = 1.0;
    if (const Plist* amount = layer_value.get("Amount"); amount != nullptr && amount->num()) own = *amount->num();
    const double layer_weight = std::clamp(own, 0.0, 1.0) * weight;
    if (!(layer_weight > 0.0)) continue;
    std::string blend = "Normal";
    if (const Plist* mode = layer_value.get("BlendModeIdentifier"); mode != nullptr && mode->as_string() != nullptr) {
      blend = *mode->as_string();
    }
    const bool masked = look_masked(*layer);
    const bool applies = look_ascii_iequal(blend, "normal") && !masked;
    bool has_notes = false;
    auto note = [&](const std::string& effect, std::string_view parameter) {
      look_note(notes, base::format("{}.{}", effect, parameter));
      has_notes = true;
    };

    const Plist* effects = layer_value.get("Effects");
    if (effects != nullptr && effects->as_array() != nullptr && !effects->as_array()->items.empty()) {
      for (const Plist& effect : effects->as_array()->items) {
        if (effect.as_dict() == nullptr) continue;
        const Plist* id_value = effect.get("Identifier");
        const std::string id = id_value != nullptr && id_value->as_string() != nullptr ? *id_value->as_string() : "?";
        const Plist* parameters = effect.get("Parameters");
        if (parameters == nullptr || parameters->as_dict() == nullptr || parameters->as_dict()->pairs.empty()) continue;
        const std::string effect_name = look_effect_name(id);
        for (const PlistPair& parameter : parameters->as_dict()->pairs) {
          std::optional<double> number = parameter.value.num();
          if (!number && parameter.value.as_dict() != nullptr) {
            if (const Plist* v = parameter.value.get("Value")) number = v->num();
          }
          if (applies && id == "MIPLCurveEffect") {
            const Plist* data = parameter.value.as_dict() != nullptr ? parameter.value.get("OptionalData") : nullptr;
            if (data == nullptr) continue;
            const std::string curve_note_name = "Curve";
            if (number) {
              note(curve_note_name, parameter.key);
              continue;
            }
            const auto property = look_curve_property(parameter.key);
            auto points = curve_points(*data);
            bool valid = points.has_value();
            if (valid) {
              for (std::size_t i = 0; i < points->size() && valid; ++i) {
                const auto [x, y] = (*points)[i];
                if (!(x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0)) valid = false;
                if (i > 0 && !(x > (*points)[i - 1].first)) valid = false;
              }
            }
            if (property && valid && !curves.contains(*property)) {
              for (auto& [x, y] : *points) y = x + (y - x) * layer_weight;
              curves.emplace(std::string(*property), std::move(*points));
            } else {
              note(curve_note_name, parameter.key);
            }
            continue;
          }
          if (!number || *number == 0.0) continue;
          const auto target = look_target(id, parameter.key, *number);
          if (!target || !applies) {
            note(effect_name, parameter.key);
            continue;
          }
          auto [it, inserted] = values.try_emplace(target->property, Entry{0.0, target->min, target->max});
          const double scaled = *number * target->scale;
          if (target->mode == LookMode::Add) {
            it->second.value += scaled * layer_weight;
          } else {
            it->second.value = scaled;
          }
        }
      }
    }
    if (!applies && has_notes) {
      const Plist* ident = layer_value.get("Identifier");
      const std::string who = ident != nullptr && ident->as_string() != nullptr ? *ident->as_string() : "layer";
      look_note(notes, masked ? base::format("{}: mask", who) : base::format("{}: blend mode {}", who, blend));
    }
    if (const Plist* sub = layer_value.get("Sublayers"); sub != nullptr && sub->as_dict() != nullptr) {
      if (const Plist* nested = sub->get("AdjustmentLayers")) layers(*nested, layer_weight);
    }
  }
}

namespace {

std::string_view look_file_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name without its last extension; nothing for an empty name.
std::optional<std::string> look_stem(std::string_view path) {
  const std::string_view name = look_file_name(path);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  return base::utf8_lossy(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

std::string_view look_parent(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool look_has_extension(std::string_view path, std::string_view ext) {
  const std::string_view name = look_file_name(path);
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && look_ascii_iequal(name.substr(dot + 1), ext);
}

std::optional<std::string> look_usable_text(const Plist* value) {
  if (value == nullptr || value->as_string() == nullptr) return std::nullopt;
  const std::string& text = *value->as_string();
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::expected<preset_import::Imported, std::string> read_lmp(std::string_view path, std::span<const std::uint8_t> bytes,
                                                             std::optional<std::string_view> group) {
  auto root = parse_plist(bytes);
  if (!root) return std::unexpected(std::move(root.error()));
  const Plist* layers = root->get("AdjustmentLayers");
  if (layers == nullptr) return std::unexpected(std::string("not a Luminar look (no adjustment layers)"));
  Acc acc;
  acc.layers(*layers, 1.0);

  crs::PropertyTable props;
  for (const auto& [property, entry] : acc.values) {
    props["crs:" + property] = {preset_import::lua_number_text(std::clamp(entry.value, entry.min, entry.max))};
  }
  for (const auto& [property, points] : acc.curves) {
    std::vector<std::string> texts;
    for (const auto& [x, y] : points) {
      texts.push_back(base::format("{}, {}", preset_import::lua_number_text(x * 255.0),
                                   preset_import::lua_number_text(y * 255.0)));
    }
    props["crs:" + property] = std::move(texts);
  }
  if (auto uuid = look_usable_text(root->get("uuid"))) props["crs:UUID"] = {std::move(*uuid)};

  std::string name;
  if (auto named = look_usable_text(root->get("Name"))) {
    name = std::move(*named);
  } else {
    const std::string_view folder = look_parent(path);
    if (look_ascii_iequal(look_file_name(folder), "Contents") && look_has_extension(look_parent(folder), "lmp")) {
      name = look_stem(look_parent(folder)).value_or("Look");
    } else {
      name = look_stem(path).value_or("Look");
    }
  }
  auto imported = preset_import::build(props, crs::StructuredTable{}, name, group, false);
  if (!imported) {
    if (acc.notes.empty()) return std::unexpected(std::string("this look has no adjustments"));
    std::string joined;
    for (const std::string& note : acc.notes) {
      if (!joined.empty()) joined += ", ";
      joined += note;
    }
    return std::unexpected(base::format("none of this look's settings have a counterpart here ({})", joined));
  }
  std::string& id = imported->preset.id;
  if (id.starts_with("user.xmp.")) id.replace(0, 9, "user.lmp.");
  for (std::string& note : acc.notes) imported->warnings.push_back(std::move(note));
  return std::move(*imported);
}

std::expected<std::vector<preset_import::Imported>, std::string> read_mplumpack(std::string_view path,
                                                                                std::span<const std::uint8_t> bytes) {
  auto entries = preset_import::read_zip(bytes);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::optional<std::string> group;
  for (const preset_import::ZipEntry& entry : *entries) {
    if (!look_ascii_iequal(look_file_name(entry.name), "PresetsInfo.plist")) continue;
    if (auto info = parse_plist(entry.bytes)) group = look_usable_text(info->get("GroupName"));
    break;
  }
  if (!group) {
    if (auto stem = look_stem(path)) group = preset_import::group_from_dir(*stem);
  }
  if (!group) group = "Luminar Looks";
  std::vector<preset_import::Imported> result;
  std::vector<std::string> failures;
  for (const preset_import::ZipEntry& entry : *entries) {
    if (!look_has_extension(entry.name, "lmp")) continue;
    auto look = read_lmp(entry.name, entry.bytes, *group);
    if (look) {
      result.push_back(std::move(*look));
    } else {
      failures.push_back(base::format("{}: {}", entry.name, look.error()));
    }
  }
  if (!result.empty()) return result;
  if (failures.empty()) return std::unexpected(std::string("no looks in this collection"));
  std::string joined;
  for (const std::string& failure : failures) {
    if (!joined.empty()) joined += "; ";
    joined += failure;
  }
  return std::unexpected(std::move(joined));
}

}  // namespace osprane::engine::preset_luminar
