// The fixed vocabulary of smart-album rules: the 47 fields a rule may test
// with their value kinds and labels, the editor's groups, the operators of
// each kind with the phrases that put a rule into words, the choices of the
// choice fields, and how a rule value names an album. Keys, operators and
// values compare byte for byte: no trimming, no case folding.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalog/model/ids.h"
#include "json/value.h"

namespace osprane::catalog {
class Catalog;
}

namespace osprane::catalog::rules {

enum class Kind : std::uint8_t { Text, Keywords, Number, Date, Album, Choice, Bool };

struct Choice {
  std::string_view value;
  std::string_view label;
};

struct Operator {
  std::string_view key;
  std::string_view phrase;
};

struct Field {
  std::string_view key;
  std::string_view label;
  Kind kind;
  std::span<const Choice> choices;  // empty unless the kind is Choice
};

struct FieldGroup {
  std::string_view label;
  std::span<const std::string_view> keys;
};

// The 47 fields in table order, and the 10 editor groups.
std::span<const Field> fields();
std::span<const FieldGroup> field_groups();

// The text under which the kind is published ("text", "keywords", ...).
std::string_view kind_name(Kind kind);
// The operators a rule of the kind may use, in order.
std::span<const Operator> kind_ops(Kind kind);
// The phrase of an operator of the kind; none when the kind lacks it.
std::optional<std::string_view> op_phrase(Kind kind, std::string_view op);

const Field* find_field(std::string_view key);
std::optional<Kind> field_kind(std::string_view key);
std::optional<std::string_view> field_label(std::string_view key);
std::optional<std::string_view> field_group(std::string_view key);
// The choices of a choice field; empty for any other key.
std::span<const Choice> field_choices(std::string_view key);
std::optional<std::string_view> choice_label(std::string_view field, std::string_view value);

// The album a rule value names: a whole number of at least 0 (a JSON
// number or a text `number` reads); beyond 64 bits, the largest id.
std::optional<model::AlbumId> album_rule_id(const json::Value& value);
// How an album rule value is shown: "“Trips”" for an album the catalog
// holds, "#12" for an id without one, else the value's JSON text.
std::string album_name(const json::Value& value, const Catalog* catalog);

// The compact JSON text of a value ("\"a\"", "[1,2]", "null").
std::string json_text(const json::Value& value);

}  // namespace osprane::catalog::rules
