// Editing the descriptive metadata of photos (titles, captions, rights,
// places, the GPS position and keywords), and copying one photo's
// descriptive metadata to others through the session's metadata clipboard.
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/text.h"
#include "catalog/keyword_list.h"
#include "catalog/keywords.h"
#include "catalog/model/enums.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/keywords.h"
#include "engine/cmd/library_info.h"
#include "engine/cmd/params.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

using catalog::Op;
using catalog::model::Meta;
namespace ops = catalog::ops;

// The texts of the information panel: parameter key and field.
struct TextKey {
  std::string_view key;
  std::string Meta::*field;
};

constexpr std::array<TextKey, 12> kTextKeys = {{
    {"title", &Meta::title},
    {"caption", &Meta::caption},
    {"altText", &Meta::alt_text},
    {"extendedDescription", &Meta::extended_description},
    {"copyright", &Meta::copyright},
    {"usageTerms", &Meta::usage_terms},
    {"copyrightUrl", &Meta::copyright_url},
    {"creator", &Meta::creator},
    {"location", &Meta::location},
    {"city", &Meta::city},
    {"state", &Meta::state},
    {"country", &Meta::country},
}};

// One coordinate of a text position; `negative` is the letter that makes
// it negative (S or W).
std::optional<double> read_coordinate(std::string_view part, char negative) {
  std::string upper(part);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  double sign = 1.0;
  if (upper.find(negative) != std::string::npos) {
    sign = -1.0;
  } else {
    const std::string_view rest = base::trim_start_white_space(upper);
    if (!rest.empty() && rest.front() == '-') sign = -1.0;
  }
  std::array<double, 3> numbers{};
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < upper.size()) {
    const auto is_number_char = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    if (!is_number_char(upper[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    std::size_t dots = 0;
    std::size_t digits = 0;
    while (end < upper.size() && is_number_char(upper[end])) {
      if (upper[end] == '.') {
        ++dots;
      } else {
        ++digits;
      }
      ++end;
    }
    if (dots > 1 || digits == 0 || count == 3) return std::nullopt;
    const std::string run = upper.substr(i, end - i);
    numbers[count++] = std::strtod(run.c_str(), nullptr);
    i = end;
  }
  if (count == 0) return std::nullopt;
  double value = numbers[0];
  if (count >= 2) value += numbers[1] / 60.0;
  if (count == 3) value += numbers[2] / 3600.0;
  return sign * value;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The "can't read" refusal of a gps text, quoting it as sent.
EngineError unreadable_gps(const std::string& text) {
  return bad("", "can't read `" + text + "` as coordinates (e.g. 51.5072, -0.1276)");
}

// What `gps` asks for: absent → keep (nullopt); clear → an empty optional
// inside; else a position.
std::expected<std::optional<std::optional<std::pair<double, double>>>, EngineError> read_gps(const json::Value& params) {
  using Position = std::optional<std::pair<double, double>>;
  const json::Value* gps = params.find("gps");
  if (!gps) return std::optional<Position>{};
  if (gps->is_null()) return std::optional<Position>{Position{}};
  if (const std::string* text = gps->if_string()) {
    if (base::trim_white_space(*text).empty()) return std::optional<Position>{Position{}};
    auto position = parse_gps(*text);
    if (!position) return std::unexpected(unreadable_gps(*text));
    return std::optional<Position>{Position{*position}};
  }
  if (const auto* array = gps->if_array(); array && array->size() == 2) {
    // Plain doubles with a NaN for "not a number": the range test refuses NaN.
    const double lat = (*array)[0].is_number() ? (*array)[0].as_f64().value_or(NAN) : NAN;
    const double lon = (*array)[1].is_number() ? (*array)[1].as_f64().value_or(NAN) : NAN;
    if (!(std::fabs(lat) <= 90.0) || !(std::fabs(lon) <= 180.0)) {
      return std::unexpected(bad("", "gps is [latitude, longitude] in degrees"));
    }
    return std::optional<Position>{Position{std::pair{lat, lon}}};
  }
  return std::unexpected(bad("", "gps is \"lat, lon\", [lat, lon] or null"));
}

std::vector<std::string> string_elements(const json::Value* value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const auto& element : *value->if_array()) {
    if (const std::string* text = element.if_string()) out.push_back(*text);
  }
  return out;
}

void add_keywords(std::vector<std::string>& list, const std::vector<std::string>& given) {
  for (const auto& text : given) {
    std::string cleaned = catalog::keywords::clean(text);
    if (cleaned.empty()) continue;
    bool present = false;
    for (const auto& existing : list) {
      if (catalog::keywords::same(existing, cleaned)) {
        present = true;
        break;
      }
    }
    if (!present) list.push_back(std::move(cleaned));
  }
}

void remove_keywords(std::vector<std::string>& list, const std::vector<std::string>& given) {
  for (const auto& text : given) {
    const std::string cleaned = catalog::keywords::clean(text);
    std::erase_if(list, [&](const std::string& existing) {
      return catalog::keywords::same(catalog::keywords::clean(existing), cleaned);
    });
  }
}

CommandResult set_meta_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto gps = read_gps(params);
  if (!gps) return std::unexpected(std::move(gps.error()));
  std::optional<catalog::model::CopyrightStatus> status;
  if (auto text = str_param(params, "copyrightStatus")) {
    status = catalog::model::parse_copyright_status(*text);
    if (!status) {
      return std::unexpected(bad("", "copyrightStatus `" + *text + "`: unknown, copyrighted or publicDomain"));
    }
  }
  const json::Value* replace_value = params.find("keywords");
  const bool replace = replace_value && replace_value->is_array();
  const auto replacing = string_elements(replace_value);
  const auto adding = string_elements(params.find("addKeywords"));
  const auto removing = string_elements(params.find("removeKeywords"));
  std::vector<Op> records;
  for (PhotoId id : *targets) {
    auto photo = session.catalog.photo(id);
    if (!photo) continue;
    Meta meta = photo->meta;
    if (*gps) meta.gps = **gps;
    if (status) meta.copyright_status = *status;
    for (const auto& key : kTextKeys) {
      if (auto text = str_param(params, key.key)) meta.*key.field = std::move(*text);
    }
    if (replace) {
      meta.keywords.clear();
      add_keywords(meta.keywords, replacing);
    }
    add_keywords(meta.keywords, adding);
    remove_keywords(meta.keywords, removing);
    records.push_back(Op(ops::SetMeta{id, std::move(meta)}));
  }
  const std::size_t n = records.size();
  if (auto done = session.commit("Edit Info", Op(ops::Batch{std::move(records)})); !done) {
    return std::unexpected(done.error());
  }
  if (n > 0) {
    std::vector<std::string> noted = adding;
    noted.insert(noted.end(), replacing.begin(), replacing.end());
    if (!noted.empty()) note_recent(session, noted);
  }
  json::Value out = json::Value::object();
  out.insert("changed", static_cast<std::uint64_t>(n));
  return out;
}

CommandResult copy_metadata_command(Session& session, const json::Value&) {
  auto active = session.active();
  auto photo = active ? session.catalog.photo(*active) : catalog::model::PhotoPtr{};
  if (!photo) return std::unexpected(bad("", "no active photo"));
  json::Value copied = metadata_object(photo->meta);
  session.metadata_clipboard = copied;
  return copied;
}

CommandResult paste_metadata_command(Session& session, const json::Value& params) {
  if (!session.metadata_clipboard) return std::unexpected(bad("", "nothing copied (photo.copyMetadata)"));
  const json::Value* fields = params.find("fields");
  std::optional<std::vector<std::string>> wanted;
  if (fields && fields->is_array()) wanted = string_elements(fields);
  json::Value next = json::Value::object();
  if (const auto* copied = session.metadata_clipboard->if_object()) {
    for (const auto& [key, value] : *copied) {
      if (wanted && std::find(wanted->begin(), wanted->end(), key) == wanted->end()) continue;
      next.insert(key, value);
    }
  }
  if (const json::Value* ids = params.find("ids")) next.insert("ids", *ids);
  return session.execute("photo.setMeta", next);
}

}  // namespace

std::optional<std::pair<double, double>> parse_gps(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  std::size_t split = std::string_view::npos;
  std::size_t rest = 0;
  if (auto comma = trimmed.find(','); comma != std::string_view::npos) {
    split = comma;
    rest = comma + 1;
  } else if (auto ns = trimmed.find_first_of("NSns"); ns != std::string_view::npos) {
    split = ns + 1;
    rest = ns + 1;
  } else {
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
      if (is_ascii_space(trimmed[i])) {
        split = i;
        rest = i;
        break;
      }
    }
  }
  if (split == std::string_view::npos) return std::nullopt;
  auto lat = read_coordinate(base::trim_white_space(trimmed.substr(0, split)), 'S');
  auto lon = read_coordinate(base::trim_white_space(trimmed.substr(rest)), 'W');
  if (!lat || !lon || !(std::fabs(*lat) <= 90.0) || !(std::fabs(*lon) <= 180.0)) return std::nullopt;
  return std::pair{*lat, *lon};
}

json::Value metadata_object(const Meta& meta) {
  json::Value out = json::Value::object();
  for (const auto& key : kTextKeys) out.insert(std::string(key.key), meta.*key.field);
  out.insert("copyrightStatus", catalog::model::json_name(meta.copyright_status));
  json::Value keywords = json::Value::array();
  for (const auto& k : meta.keywords) keywords.push_back(k);
  out.insert("keywords", std::move(keywords));
  return out;
}

void bind_library_info(Binder& binder) {
  binder.bind("photo.setMeta", set_meta_command);
  binder.bind("photo.copyMetadata", copy_metadata_command);
  binder.bind("photo.pasteMetadata", paste_metadata_command);
}

}  // namespace osprane::engine::cmd
