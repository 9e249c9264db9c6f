// metadata.presets, metadata.savePreset, metadata.deletePreset and
// metadata.applyPreset, and the laying of a preset over one photo that the
// import shares. Saving and deleting change the library's preferences and
// save them at once (no undo step); applying is photo.setMeta's one step.
#include "engine/cmd/metadata.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "catalog/model/enums.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::metadata {

namespace {

using catalog::model::Meta;
using cmd::bad;
using cmd::CommandResult;
using cmd::str_param;

struct PresetText {
  std::string_view key;
  std::string Meta::*field;
};

constexpr std::array<PresetText, 10> kPresetTexts = {{
    {"title", &Meta::title},
    {"caption", &Meta::caption},
    {"copyright", &Meta::copyright},
    {"usageTerms", &Meta::usage_terms},
    {"copyrightUrl", &Meta::copyright_url},
    {"creator", &Meta::creator},
    {"location", &Meta::location},
    {"city", &Meta::city},
    {"state", &Meta::state},
    {"country", &Meta::country},
}};

// Every field a preset may hold, in the order the refusal lists them.
constexpr std::array<std::string_view, 12> kPresetFields = {
    "title", "caption", "copyright", "copyrightStatus", "usageTerms", "copyrightUrl",
    "creator", "location", "city", "state", "country", "keywords"};

// What a preset taken from a photo holds when the caller names no fields.
constexpr std::array<std::string_view, 9> kDefaultFields = {
    "copyright", "copyrightStatus", "usageTerms", "copyrightUrl", "creator", "location", "city", "state", "country"};

// The three accepted spellings, exactly.
std::optional<catalog::model::CopyrightStatus> strict_status(std::string_view text) {
  if (text == "unknown") return catalog::model::CopyrightStatus::Unknown;
  if (text == "copyrighted") return catalog::model::CopyrightStatus::Copyrighted;
  if (text == "publicDomain") return catalog::model::CopyrightStatus::PublicDomain;
  return std::nullopt;
}

bool same_name(std::string_view a, std::string_view b) { return base::equals_ignoring_ascii_case(a, b); }

json::Value presets_json(const Session& session) {
  json::Value out = json::Value::array();
  for (const MetadataPreset& preset : session.metadata_presets) {
    json::Value item = json::Value::object();
    json::Value fields = json::Value::object();
    for (const auto& [key, value] : preset.fields) fields.insert(key, value);
    item.insert("fields", std::move(fields));
    item.insert("name", preset.name);
    out.push_back(std::move(item));
  }
  return out;
}

CommandResult presets_command(Session& session, const json::Value&) { return presets_json(session); }

CommandResult saved_presets(Session& session) {
  if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  return presets_json(session);
}

std::string joined_fields() {
  std::string out;
  for (std::string_view f : kPresetFields) {
    if (!out.empty()) out += ", ";
    out += f;
  }
  return out;
}

// The fields of a preset taken from the active photo.
std::map<std::string, json::Value> fields_from_photo(const Meta& meta, const json::Value& params) {
  std::vector<std::string> names;
  if (const json::Value* only = params.find("only"); only && only->is_array()) {
    for (const json::Value& element : *only->if_array()) {
      if (const std::string* text = element.if_string()) names.push_back(*text);
    }
  } else {
    names.assign(kDefaultFields.begin(), kDefaultFields.end());
  }
  std::map<std::string, json::Value> fields;
  for (const std::string& name : names) {
    if (name == "keywords") {
      if (meta.keywords.empty()) continue;
      json::Value list = json::Value::array();
      for (const std::string& k : meta.keywords) list.push_back(k);
      fields[name] = std::move(list);
    } else if (name == "copyrightStatus") {
      if (meta.copyright_status != catalog::model::CopyrightStatus::Unknown) {
        fields[name] = std::string(catalog::model::json_name(meta.copyright_status));
      }
    } else if (const std::string* text = text_field(meta, name)) {
      if (!base::trim_white_space(*text).empty()) fields[name] = *text;
    }
  }
  return fields;
}

CommandResult save_preset_command(Session& session, const json::Value& params) {
  const auto given = str_param(params, "name");
  const std::string name(base::trim_white_space(given.value_or("")));
  if (name.empty()) return std::unexpected(bad("", "missing `name`"));
  std::map<std::string, json::Value> fields;
  if (const json::Value* value = params.find("fields")) {
    const json::Value::Object* object = value->if_object();
    if (!object) return std::unexpected(bad("", "`fields` must be an object"));
    for (const auto& [key, field] : *object) {
      if (std::find(kPresetFields.begin(), kPresetFields.end(), key) == kPresetFields.end()) {
        return std::unexpected(bad("", "unknown field `" + std::string(key) + "` (" + joined_fields() + ")"));
      }
    }
    if (const json::Value* status = value->find("copyrightStatus")) {
      const std::string* text = status->if_string();
      if (!text || !strict_status(*text)) {
        return std::unexpected(bad("", "copyrightStatus " + json::to_text(*status) +
                                           ": unknown, copyrighted or publicDomain"));
      }
    }
    for (const auto& [key, field] : *object) fields.emplace(std::string(key), field);
  } else {
    const auto active = session.active();
    catalog::model::PhotoPtr photo;
    if (active) photo = session.catalog.photo(*active);
    if (!photo) return std::unexpected(bad("", "no `fields` and no active photo"));
    fields = fields_from_photo(photo->meta, params);
  }
  MetadataPreset preset{name, std::move(fields)};
  auto same = std::find_if(session.metadata_presets.begin(), session.metadata_presets.end(),
                           [&](const MetadataPreset& p) { return same_name(p.name, name); });
  if (same != session.metadata_presets.end()) {
    *same = std::move(preset);
  } else {
    session.metadata_presets.push_back(std::move(preset));
  }
  return saved_presets(session);
}

CommandResult delete_preset_command(Session& session, const json::Value& params) {
  const auto name = str_param(params, "name");
  if (!name) return std::unexpected(bad("", "missing `name`"));
  const std::size_t removed = std::erase_if(session.metadata_presets,
                                            [&](const MetadataPreset& p) { return same_name(p.name, *name); });
  if (removed == 0) return std::unexpected(bad("", "no metadata preset `" + *name + "`"));
  if (session.import_defaults.metadata_preset && same_name(*session.import_defaults.metadata_preset, *name)) {
    session.import_defaults.metadata_preset.reset();
  }
  return saved_presets(session);
}

CommandResult apply_preset_command(Session& session, const json::Value& params) {
  const auto name = str_param(params, "name");
  if (!name) return std::unexpected(bad("", "missing `name`"));
  auto preset = std::find_if(session.metadata_presets.begin(), session.metadata_presets.end(),
                             [&](const MetadataPreset& p) { return same_name(p.name, *name); });
  if (preset == session.metadata_presets.end()) return std::unexpected(bad("", "no metadata preset `" + *name + "`"));
  json::Value call = json::Value::object();
  for (const auto& [key, value] : preset->fields) call.insert(key == "keywords" ? "addKeywords" : key, value);
  if (const json::Value* ids = params.find("ids")) call.insert("ids", *ids);
  return session.execute("photo.setMeta", call);
}

}  // namespace

std::string* text_field(Meta& meta, std::string_view name) {
  for (const PresetText& t : kPresetTexts) {
    if (t.key == name) return &(meta.*t.field);
  }
  return nullptr;
}

const std::string* text_field(const Meta& meta, std::string_view name) {
  for (const PresetText& t : kPresetTexts) {
    if (t.key == name) return &(meta.*t.field);
  }
  return nullptr;
}

void apply_to(Meta& meta, const std::map<std::string, json::Value>& fields) {
  for (const auto& [key, value] : fields) {
    if (key == "copyrightStatus") {
      if (const std::string* text = value.if_string()) {
        if (auto status = strict_status(*text)) meta.copyright_status = *status;
      }
    } else if (key == "keywords") {
      const auto* list = value.if_array();
      if (!list) continue;
      for (const json::Value& element : *list) {
        const std::string* keyword = element.if_string();
        if (!keyword) continue;
        const bool present = std::any_of(meta.keywords.begin(), meta.keywords.end(),
                                         [&](const std::string& k) { return same_name(k, *keyword); });
        if (!present) meta.keywords.push_back(*keyword);
      }
    } else if (std::string* field = text_field(meta, key)) {
      if (const std::string* text = value.if_string()) *field = *text;
    }
  }
}

void apply_to(Meta& meta, const json::Value& fields) {
  const json::Value::Object* object = fields.if_object();
  if (!object) return;
  std::map<std::string, json::Value> copy;
  for (const auto& [key, value] : *object) copy.emplace(std::string(key), value);
  apply_to(meta, copy);
}

}  // namespace osprane::engine::metadata

namespace osprane::engine::cmd {

void bind_metadata(Binder& binder) {
  binder.bind("metadata.presets", metadata::presets_command);
  binder.bind("metadata.savePreset", metadata::save_preset_command);
  binder.bind("metadata.deletePreset", metadata::delete_preset_command);
  binder.bind("metadata.applyPreset", metadata::apply_preset_command);
}

}  // namespace osprane::engine::cmd
