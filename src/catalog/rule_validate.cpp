#include "catalog/rule_validate.h"

#include <cmath>
#include <limits>

#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/model/enums.h"
#include "catalog/rule_dates.h"
#include "catalog/rule_eval.h"
#include "catalog/rule_fields.h"

namespace osprane::catalog::rules {

namespace {

std::string tick(std::string_view s) { return "`" + std::string(s) + "`"; }

Finding finding(ProblemCode code, std::string message) { return {code, std::move(message)}; }

bool equal_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::optional<Finding> date_problem(std::string_view field, const json::Value& value) {
  const std::string* s = value.if_string();
  if (s && rule_date(*s)) return std::nullopt;
  return finding(ProblemCode::NotADate,
                 tick(field) + " needs a date like 2026, 2026-08 or 2026-08-14, not " + json_text(value));
}

std::optional<Finding> text_problem(const Field& field, std::string_view op, const json::Value& value) {
  const std::string* s = value.if_string();
  if (value.is_null() || (s && base::trim_white_space(*s).empty())) {
    const bool keywords = field.kind == Kind::Keywords;
    const bool negative = op == "notContains" || (!keywords && op == "isNot");
    const ProblemCode code = keywords ? (negative ? ProblemCode::LookForAreNotEmpty : ProblemCode::LookForAreEmpty)
                                      : (negative ? ProblemCode::LookForIsNotEmpty : ProblemCode::LookForIsEmpty);
    const auto suggestion = op_phrase(field.kind, negative ? "isNotEmpty" : "isEmpty");
    return finding(code, tick(field.key) + " needs something to look for (or use “" +
                             std::string(suggestion.value_or("")) + "”)");
  }
  if (s || value.is_number()) return std::nullopt;
  return finding(ProblemCode::NeedsText, tick(field.key) + " needs text, not " + json_text(value));
}

std::optional<Finding> numeric_rule_problem(const Field& field, std::string_view op, const json::Value& value) {
  if (op == "between") {
    const json::Value::Array* pair = value.if_array();
    if (!pair || pair->size() != 2) {
      return finding(ProblemCode::NeedsTwoValues, tick(field.key) + " between needs two values, not " + json_text(value));
    }
    for (const json::Value& member : *pair) {
      if (auto p = number_problem(field.key, member)) return p;
    }
  } else if (auto p = number_problem(field.key, value)) {
    return p;
  }
  if (field.key == "rating") {
    for (int candidate = 0; candidate <= 5; ++candidate) {
      if (num_op(op, true, value, candidate)) return std::nullopt;
    }
    return finding(ProblemCode::NoRatingMatches, "no rating 0–5 " + std::string(op_phrase(field.kind, op).value_or(op)) +
                                                     " " + json_text(value));
  }
  return std::nullopt;
}

std::optional<Finding> date_rule_problem(const Field& field, std::string_view op, const json::Value& value) {
  if (op == "between") {
    const json::Value::Array* pair = value.if_array();
    if (!pair || pair->size() != 2) {
      return finding(ProblemCode::NeedsTwoValues, tick(field.key) + " between needs two dates, not " + json_text(value));
    }
    for (const json::Value& member : *pair) {
      if (auto p = date_problem(field.key, member)) return p;
    }
    const std::string first = *rule_date(*(*pair)[0].if_string());
    const std::string second = *rule_date(*(*pair)[1].if_string());
    // A first date inside the period the second names is no reversal.
    if (first > second && !first.starts_with(second)) {
      return finding(ProblemCode::DatesReversed, tick(field.key) + ": the first date is after the second");
    }
    return std::nullopt;
  }
  if (op == "inLast" || op == "notInLast") {
    std::optional<double> count;
    const json::Value null_unit;
    const json::Value* unit = &null_unit;
    if (value.is_object()) {
      if (const json::Value* n = value.find("n")) count = number(*n);
      if (const json::Value* u = value.find("unit")) unit = u;
    } else {
      count = number(value);
    }
    if (!count || !std::isfinite(*count) || !(*count > 0)) {
      return finding(ProblemCode::NeedsPositiveCount,
                     tick(field.key) + " needs a number of hours, days, weeks, months or years more than 0");
    }
    if (!unit_secs(*unit)) {
      return finding(ProblemCode::NoSuchUnit, tick(field.key) + ": unknown unit " + json_text(*unit) +
                                                  " (hours, days, weeks, months or years)");
    }
    return std::nullopt;
  }
  return date_problem(field.key, value);
}

std::optional<Finding> album_problem(const json::Value& value, const Catalog& catalog,
                                     std::optional<model::AlbumId> album) {
  if (value.is_null()) return finding(ProblemCode::NeedsAlbum, "choose an album");
  const auto id = album_rule_id(value);
  const model::Album* named = id ? catalog.album(*id) : nullptr;
  if (!named) return finding(ProblemCode::NoSuchAlbum, "no album " + json_text(value));
  if (album && (*id == *album || catalog.album_reaches(*id, *album))) {
    return finding(ProblemCode::IncludesItself, "album " + json_text(value) + " would make this album include itself");
  }
  if (named->folder) {
    return finding(ProblemCode::AlbumIsFolder, "album " + json_text(value) + " is a folder; choose an album in it");
  }
  return std::nullopt;
}

std::optional<Finding> choice_problem(const Field& field, const json::Value& value, const Catalog& catalog) {
  auto refuse = [&] {
    std::string values;
    for (std::size_t i = 0; i < field.choices.size(); ++i) {
      if (i) values += ", ";
      values += field.choices[i].value;
    }
    return finding(ProblemCode::NotAChoice, tick(field.key) + " is one of " + values + ", not " + json_text(value));
  };
  const std::string* s = value.if_string();
  if (!s) return refuse();
  const std::string_view trimmed = base::trim_white_space(*s);
  for (const Choice& c : field.choices) {
    if (equal_ascii_folded(trimmed, c.value)) return std::nullopt;
  }
  if (field.key == "flag" && (equal_ascii_folded(trimmed, "picked") || equal_ascii_folded(trimmed, "rejected"))) {
    return std::nullopt;
  }
  if (field.key == "label" && catalog.label_from_name(*s)) return std::nullopt;
  if (field.key == "copyrightStatus" && model::parse_copyright_status(*s)) return std::nullopt;
  return refuse();
}

}  // namespace

std::optional<Finding> number_problem(std::string_view field, const json::Value& value) {
  if (field == "shutterSpeed") {
    if (!shutter_value(value).is_null()) return std::nullopt;
    return finding(ProblemCode::NotAShutterTime,
                   "`shutterSpeed` needs a time like 1/250 or 2, not " + json_text(value));
  }
  const auto n = number(value);
  if (n && std::isfinite(*n)) return std::nullopt;
  return finding(ProblemCode::NotANumber, tick(field) + " needs a number, not " + json_text(value));
}

std::optional<Finding> field_problem(std::string_view key, std::string_view op, const json::Value& value,
                                     const Catalog& catalog, std::optional<model::AlbumId> album) {
  const Field* field = find_field(key);
  if (!field) return finding(ProblemCode::NoSuchField, "unknown field " + tick(key));
  if (!op_phrase(field->kind, op)) {
    return finding(ProblemCode::NoSuchOperator, tick(key) + " has no operator " + tick(op));
  }
  if (op == "isEmpty" || op == "isNotEmpty") return std::nullopt;
  switch (field->kind) {
    case Kind::Text:
    case Kind::Keywords: return text_problem(*field, op, value);
    case Kind::Number: return numeric_rule_problem(*field, op, value);
    case Kind::Date: return date_rule_problem(*field, op, value);
    case Kind::Album: return album_problem(value, catalog, album);
    case Kind::Choice: return choice_problem(*field, value, catalog);
    case Kind::Bool:
      if (bool_value(value)) return std::nullopt;
      return finding(ProblemCode::NotYesOrNo, tick(key) + " is yes or no, not " + json_text(value));
  }
  return std::nullopt;
}

std::vector<Problem> RuleSet::check(const Catalog& catalog) const { return check_for(catalog, std::nullopt); }

std::vector<Problem> RuleSet::check_for(const Catalog& catalog, std::optional<model::AlbumId> album) const {
  std::vector<Problem> out;
  // The frames' positions are the path: the index of the rule being looked
  // at in each set from the top down.
  struct Frame {
    const RuleSet* set;
    std::size_t next;
  };
  std::vector<Frame> frames{{this, 0}};
  std::vector<std::size_t> path;
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.set->rules.size()) {
      frames.pop_back();
      if (!path.empty()) path.pop_back();
      continue;
    }
    const std::size_t index = top.next++;
    const Rule& rule = top.set->rules[index];
    path.push_back(index);
    if (const auto* g = std::get_if<GroupRule>(&rule)) {
      if (g->group.rules.empty()) {
        out.push_back({path, "an empty group", std::nullopt, ProblemCode::EmptyGroup});
      } else {
        frames.push_back({&g->group, 0});
        continue;  // the group's frame owns this path entry until it ends
      }
    } else {
      const auto& f = std::get<FieldRule>(rule);
      if (auto found = field_problem(f.field, f.op, f.value, catalog, album)) {
        out.push_back({path, std::move(found->second), f.field, found->first});
      }
    }
    path.pop_back();
  }
  return out;
}

std::string Problem::display() const {
  if (path.empty()) return message;
  std::string text = "rule ";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) text += '.';
    // The largest index is shown as it is rather than wrapping to 0.
    text += std::to_string(path[i] == std::numeric_limits<std::size_t>::max() ? path[i] : path[i] + 1);
  }
  return text + ": " + message;
}

std::vector<std::string> display_all(const std::vector<Problem>& problems) {
  std::vector<std::string> out;
  out.reserve(problems.size());
  for (const Problem& p : problems) out.push_back(p.display());
  return out;
}

}  // namespace osprane::catalog::rules
