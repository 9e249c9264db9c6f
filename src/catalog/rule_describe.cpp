#include <vector>

#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/rule_eval.h"
#include "catalog/rule_fields.h"
#include "catalog/rules.h"

namespace osprane::catalog::rules {

namespace {

std::string value_text(const FieldRule& rule, const Field* field, const Catalog* catalog) {
  const json::Value& v = rule.value;
  if (rule.field == "album" && catalog) return album_name(v, catalog);
  if (field && field->kind == Kind::Bool) {
    if (const auto b = bool_value(v)) return *b ? "yes" : "no";
    return json_text(v);
  }
  if (v.is_null()) return {};
  if (const std::string* s = v.if_string()) {
    if (field && field->kind == Kind::Choice) {
      if (const auto label = choice_label(field->key, *s)) return base::to_lower(*label);
    }
    return *s;
  }
  if (const json::Value::Array* list = v.if_array()) {
    std::string out;
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i) out += " – ";
      const json::Value& m = (*list)[i];
      out += m.is_string() ? *m.if_string() : json_text(m);
    }
    return out;
  }
  if (v.is_object()) {
    const json::Value* n = v.find("n");
    const json::Value* unit = v.find("unit");
    return (n ? json_text(*n) : std::string()) + " " +
           (unit && unit->is_string() ? *unit->if_string() : std::string("days"));
  }
  return json_text(v);
}

std::string describe_field(const FieldRule& rule, const Catalog* catalog) {
  const Field* field = find_field(rule.field);
  const std::string name = base::to_lower(field ? field->label : std::string_view(rule.field));
  std::optional<std::string_view> phrase;
  if (field) phrase = op_phrase(field->kind, rule.op);
  const std::string text = name + " " + std::string(phrase.value_or(rule.op)) + " " + value_text(rule, field, catalog);
  return std::string(base::trim_white_space(text));
}

std::string_view joiner(Match mode) {
  switch (mode) {
    case Match::All: return " and ";
    case Match::Any: return " or ";
    case Match::None: return " nor ";
  }
  return " and ";
}

}  // namespace

std::string RuleSet::describe_in(const Catalog* catalog) const {
  // Each frame gathers the texts of its rules; a finished group's text goes
  // to its parent between parentheses.
  struct Frame {
    const RuleSet* set;
    std::size_t next;
    std::vector<std::string> parts;
  };
  auto finish = [](const Frame& f) {
    std::string joined;
    for (std::size_t i = 0; i < f.parts.size(); ++i) {
      if (i) joined += joiner(f.set->mode);
      joined += f.parts[i];
    }
    return f.set->mode == Match::None ? "none of: " + joined : joined;
  };
  std::vector<Frame> frames;
  frames.push_back({this, 0, {}});
  while (true) {
    Frame& top = frames.back();
    if (top.next == top.set->rules.size()) {
      std::string text = finish(top);
      frames.pop_back();
      if (frames.empty()) return text;
      frames.back().parts.push_back("(" + text + ")");
      continue;
    }
    const Rule& rule = top.set->rules[top.next++];
    if (const auto* g = std::get_if<GroupRule>(&rule)) {
      frames.push_back({&g->group, 0, {}});
    } else {
      top.parts.push_back(describe_field(std::get<FieldRule>(rule), catalog));
    }
  }
}

}  // namespace osprane::catalog::rules
