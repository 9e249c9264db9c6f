// The building blocks of rule evaluation, shared by the evaluator and by
// validation. Each is a pure function of its arguments.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace osprane::catalog::rules {

// A photo text against the rule's comparison text (already lower-cased):
// the photo text is trimmed and lower-cased first. "contains" wants every
// word of the comparison somewhere, "notContains" none of them.
bool text_op(std::string_view op, std::string_view photo_text, std::string_view comparison);
// A list of names (keywords, people) against the comparison text; "is"
// also matches one level of a hierarchical keyword ("Places|Paris").
bool names_op(std::string_view op, std::span<const std::string> names, std::string_view comparison);
bool names_op(std::string_view op, std::span<const std::string_view> names, std::string_view comparison);
// A photo number, when present, against the rule value: "is" within 1e-6,
// "gte"/"lte" with 1e-9 of slack, "between" inclusive with bounds in either
// order. A missing photo value or a value that is not a number matches
// only "isNot", and that only when the photo value is missing.
bool num_op(std::string_view op, bool present, const json::Value& value, double photo_value);
// A shutter-speed rule value in seconds: "1/250" reads as 0.004; a positive
// finite number stays; a list converts member by member; else null.
json::Value shutter_value(const json::Value& value);
// null and 1, "yes", "true" are yes; 0, "no", "false" no; else invalid.
std::optional<bool> bool_value(const json::Value& value);
// The text a rule's value is compared as: a text trimmed, any other value
// its compact JSON text; lower-cased.
std::string comparison_text(const json::Value& value);

}  // namespace osprane::catalog::rules
