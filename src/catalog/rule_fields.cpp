#include "catalog/rule_fields.h"

#include <array>
#include <cmath>

#include "base/format.h"
#include "catalog/catalog.h"
#include "catalog/rule_dates.h"
#include "json/codec.h"

namespace osprane::catalog::rules {

namespace {

constexpr std::array kFlagChoices{Choice{"pick", "Picked"}, Choice{"reject", "Rejected"}, Choice{"none", "Unflagged"}};
constexpr std::array kLabelChoices{Choice{"red", "Red"},       Choice{"yellow", "Yellow"}, Choice{"green", "Green"},
                                   Choice{"blue", "Blue"},     Choice{"purple", "Purple"}, Choice{"none", "No Label"}};
constexpr std::array kKindChoices{Choice{"image", "Image"}, Choice{"raw", "Raw"}, Choice{"video", "Video"}};
constexpr std::array kCopyrightChoices{Choice{"copyrighted", "Copyrighted"}, Choice{"publicDomain", "Public Domain"},
                                       Choice{"unknown", "Unknown"}};
constexpr std::array kAspectChoices{Choice{"landscape", "Landscape (wide)"}, Choice{"portrait", "Portrait (tall)"},
                                    Choice{"square", "Square"}};
constexpr std::array kTreatmentChoices{Choice{"color", "In Color"}, Choice{"monochrome", "Black & White"}};

constexpr Field plain(std::string_view key, std::string_view label, Kind kind) { return {key, label, kind, {}}; }
template <std::size_t N>
constexpr Field choice(std::string_view key, std::string_view label, const std::array<Choice, N>& choices) {
  return {key, label, Kind::Choice, choices};
}

constexpr std::array kFields{
    plain("rating", "Rating", Kind::Number),
    choice("flag", "Pick Flag", kFlagChoices),
    choice("label", "Color Label", kLabelChoices),
    plain("text", "Any Searchable Text", Kind::Text),
    plain("album", "Album", Kind::Album),
    plain("virtualCopy", "Virtual Copy", Kind::Bool),
    plain("copyName", "Copy Name", Kind::Text),
    plain("stacked", "In a Stack", Kind::Bool),
    plain("fileName", "Filename", Kind::Text),
    plain("extension", "File Extension", Kind::Text),
    plain("filePath", "File Path", Kind::Text),
    choice("kind", "File Type", kKindChoices),
    plain("format", "File Format", Kind::Text),
    plain("duration", "Video Duration", Kind::Number),
    plain("captureDate", "Capture Date", Kind::Date),
    plain("importDate", "Import Date", Kind::Date),
    plain("editDate", "Edit Date", Kind::Date),
    plain("keywords", "Keywords", Kind::Keywords),
    plain("keywordCount", "Keyword Count", Kind::Number),
    plain("person", "People", Kind::Keywords),
    plain("personCount", "People Count", Kind::Number),
    plain("title", "Title", Kind::Text),
    plain("caption", "Caption", Kind::Text),
    plain("altText", "Alt Text", Kind::Text),
    plain("creator", "Creator", Kind::Text),
    plain("copyright", "Copyright", Kind::Text),
    choice("copyrightStatus", "Copyright Status", kCopyrightChoices),
    plain("camera", "Camera", Kind::Text),
    plain("lens", "Lens", Kind::Text),
    plain("focalLength", "Focal Length", Kind::Number),
    plain("aperture", "Aperture", Kind::Number),
    plain("shutterSpeed", "Shutter Speed", Kind::Number),
    plain("iso", "ISO Speed", Kind::Number),
    plain("location", "Location", Kind::Text),
    plain("city", "City", Kind::Text),
    plain("state", "State / Province", Kind::Text),
    plain("country", "Country", Kind::Text),
    plain("hasGps", "Has GPS", Kind::Bool),
    plain("longEdge", "Long Edge", Kind::Number),
    plain("shortEdge", "Short Edge", Kind::Number),
    choice("aspect", "Aspect Ratio", kAspectChoices),
    plain("megapixels", "Megapixels", Kind::Number),
    plain("edited", "Has Edits", Kind::Bool),
    plain("cropped", "Cropped", Kind::Bool),
    choice("treatment", "Treatment", kTreatmentChoices),
    plain("sharpness", "Focus (assisted culling)", Kind::Number),
    plain("bestOfGroup", "Best of Similar Shots", Kind::Bool),
};
static_assert(kFields.size() == 47);

constexpr std::array<std::string_view, 4> kSource{"album", "virtualCopy", "copyName", "stacked"};
constexpr std::array<std::string_view, 6> kFile{"fileName", "extension", "filePath", "kind", "format", "duration"};
constexpr std::array<std::string_view, 3> kDate{"captureDate", "importDate", "editDate"};
constexpr std::array<std::string_view, 4> kKeywordsPeople{"keywords", "keywordCount", "person", "personCount"};
constexpr std::array<std::string_view, 6> kDescription{"title", "caption", "altText", "creator", "copyright",
                                                       "copyrightStatus"};
constexpr std::array<std::string_view, 6> kCameraInfo{"camera", "lens", "focalLength", "aperture", "shutterSpeed", "iso"};
constexpr std::array<std::string_view, 5> kLocation{"location", "city", "state", "country", "hasGps"};
constexpr std::array<std::string_view, 4> kSize{"longEdge", "shortEdge", "aspect", "megapixels"};
constexpr std::array<std::string_view, 3> kDevelop{"edited", "cropped", "treatment"};
constexpr std::array<std::string_view, 2> kCulling{"sharpness", "bestOfGroup"};

constexpr std::array kGroups{
    FieldGroup{"Source", kSource},           FieldGroup{"File", kFile},
    FieldGroup{"Date", kDate},               FieldGroup{"Keywords & People", kKeywordsPeople},
    FieldGroup{"Description", kDescription}, FieldGroup{"Camera Info", kCameraInfo},
    FieldGroup{"Location", kLocation},       FieldGroup{"Size", kSize},
    FieldGroup{"Develop", kDevelop},         FieldGroup{"Assisted Culling", kCulling},
};

constexpr std::array kTextOps{Operator{"contains", "contains"}, Operator{"notContains", "doesn't contain"},
                              Operator{"is", "is"},             Operator{"isNot", "isn't"},
                              Operator{"startsWith", "starts with"}, Operator{"endsWith", "ends with"},
                              Operator{"isEmpty", "is empty"},  Operator{"isNotEmpty", "isn't empty"}};
constexpr std::array kKeywordsOps{Operator{"contains", "contains"}, Operator{"notContains", "doesn't contain"},
                                  Operator{"is", "is"},             Operator{"startsWith", "starts with"},
                                  Operator{"isEmpty", "are empty"}, Operator{"isNotEmpty", "aren't empty"}};
constexpr std::array kNumberOps{Operator{"is", "is"},   Operator{"isNot", "isn't"}, Operator{"gte", "is ≥"},
                                Operator{"lte", "is ≤"}, Operator{"gt", "is >"},     Operator{"lt", "is <"},
                                Operator{"between", "is between"}};
constexpr std::array kDateOps{Operator{"is", "is"},
                              Operator{"after", "is after"},
                              Operator{"before", "is before"},
                              Operator{"between", "is between"},
                              Operator{"inLast", "is in the last"},
                              Operator{"notInLast", "isn't in the last"},
                              Operator{"isEmpty", "is unknown"}};
constexpr std::array kChoiceOps{Operator{"is", "is"}, Operator{"isNot", "isn't"}};
constexpr std::array kBoolOps{Operator{"is", "is"}};

}  // namespace

std::span<const Field> fields() { return kFields; }
std::span<const FieldGroup> field_groups() { return kGroups; }

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Text: return "text";
    case Kind::Keywords: return "keywords";
    case Kind::Number: return "number";
    case Kind::Date: return "date";
    case Kind::Album: return "album";
    case Kind::Choice: return "choice";
    case Kind::Bool: return "bool";
  }
  return "text";
}

std::span<const Operator> kind_ops(Kind kind) {
  switch (kind) {
    case Kind::Text: return kTextOps;
    case Kind::Keywords: return kKeywordsOps;
    case Kind::Number: return kNumberOps;
    case Kind::Date: return kDateOps;
    case Kind::Album:
    case Kind::Choice: return kChoiceOps;
    case Kind::Bool: return kBoolOps;
  }
  return {};
}

std::optional<std::string_view> op_phrase(Kind kind, std::string_view op) {
  for (const Operator& o : kind_ops(kind)) {
    if (o.key == op) return o.phrase;
  }
  return std::nullopt;
}

const Field* find_field(std::string_view key) {
  for (const Field& f : kFields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

std::optional<Kind> field_kind(std::string_view key) {
  const Field* f = find_field(key);
  return f ? std::optional(f->kind) : std::nullopt;
}

std::optional<std::string_view> field_label(std::string_view key) {
  const Field* f = find_field(key);
  return f ? std::optional(f->label) : std::nullopt;
}

std::optional<std::string_view> field_group(std::string_view key) {
  for (const FieldGroup& g : kGroups) {
    for (std::string_view k : g.keys) {
      if (k == key) return g.label;
    }
  }
  return std::nullopt;
}

std::span<const Choice> field_choices(std::string_view key) {
  const Field* f = find_field(key);
  return f ? f->choices : std::span<const Choice>();
}

std::optional<std::string_view> choice_label(std::string_view field, std::string_view value) {
  for (const Choice& c : field_choices(field)) {
    if (c.value == value) return c.label;
  }
  return std::nullopt;
}

std::optional<model::AlbumId> album_rule_id(const json::Value& value) {
  const auto n = number(value);
  if (!n || !std::isfinite(*n) || *n < 0 || *n != std::trunc(*n)) return std::nullopt;
  // 2^64 is the first double beyond the range.
  if (*n >= 18446744073709551616.0) return ~model::AlbumId{0};
  return static_cast<model::AlbumId>(*n);
}

std::string album_name(const json::Value& value, const Catalog* catalog) {
  const auto id = album_rule_id(value);
  if (!id) return json_text(value);
  if (catalog) {
    if (const model::Album* album = catalog->album(*id)) return "“" + album->name + "”";
  }
  return "#" + std::to_string(*id);
}

std::string json_text(const json::Value& value) { return json::to_text(value); }

}  // namespace osprane::catalog::rules
