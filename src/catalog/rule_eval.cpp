#include "catalog/rule_eval.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numbers.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/model/photo.h"
#include "catalog/rule_dates.h"
#include "catalog/rule_fields.h"
#include "catalog/rules.h"

namespace osprane::catalog::rules {

namespace {

constexpr double kIsTolerance = 0.000001;
constexpr double kBoundSlack = 0.000000001;

bool contains_words(std::string_view text, std::string_view comparison, bool all) {
  for (std::string_view word : base::split_white_space(comparison)) {
    const bool found = text.find(word) != std::string_view::npos;
    if (all && !found) return false;
    if (!all && found) return false;
  }
  return true;
}

template <class Name>
bool names_op_impl(std::string_view op, std::span<const Name> names, std::string_view c) {
  auto clean = [](std::string_view n) { return base::to_lower(base::trim_white_space(n)); };
  auto blank = [](std::string_view n) { return base::trim_white_space(n).empty(); };
  if (op == "isEmpty") return std::all_of(names.begin(), names.end(), blank);
  if (op == "isNotEmpty") return !std::all_of(names.begin(), names.end(), blank);
  if (op == "notContains") {
    return std::none_of(names.begin(), names.end(), [&](const Name& n) { return text_op("contains", n, c); });
  }
  if (names.empty()) return false;
  if (op == "is") {
    for (const Name& n : names) {
      if (clean(n) == c) return true;
      const std::string lower = base::to_lower(n);
      std::string_view rest = lower;
      while (true) {
        const std::size_t bar = rest.find('|');
        if (base::trim_white_space(rest.substr(0, bar)) == c) return true;
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
      }
    }
    return false;
  }
  if (op.size() <= 2) return false;
  return std::any_of(names.begin(), names.end(), [&](const Name& n) { return text_op(op, n, c); });
}

std::optional<double> finite_positive(const json::Value& v) {
  const auto n = number(v);
  if (n && std::isfinite(*n) && *n > 0) return n;
  return std::nullopt;
}

json::Value shutter_member(const json::Value& v) {
  if (const std::string* s = v.if_string()) {
    if (auto secs = model::parse_shutter_seconds(*s)) return json::Value(*secs);
    return json::Value();
  }
  if (v.is_array() || !finite_positive(v)) return json::Value();
  return v;
}

// Longer and shorter side of the shown size, a side that is not a number
// standing in for by the other.
std::pair<double, double> edges(const model::Photo& p) {
  auto [w, h] = p.shown_size();
  if (std::isnan(w)) w = h;
  if (std::isnan(h)) h = w;
  return {std::max(w, h), std::min(w, h)};
}

bool cropped(const model::Photo& p) {
  const auto& crop = p.develop->crop.geometry;
  const auto& r = crop.rect;
  // Written so that a coordinate that is not a number counts as changed.
  return !(crop.angle == 0) || !(r.x0 == 0 && r.y0 == 0 && r.x1 == 1 && r.y1 == 1);
}

std::optional<bool> bool_property(std::string_view key, const model::Photo& p, const Catalog& catalog) {
  if (key == "edited") return p.is_edited();
  if (key == "hasGps") return p.meta.gps.has_value();
  if (key == "virtualCopy") return p.copy_of.has_value();
  if (key == "stacked") return catalog.stack_of(p.id) != nullptr;
  if (key == "cropped") return cropped(p);
  if (key == "bestOfGroup") return p.analysis && (!p.analysis->group || p.analysis->best);
  return std::nullopt;
}

// The photo value of a number field and whether it is present.
std::pair<bool, double> number_property(std::string_view key, const model::Photo& p) {
  const model::Meta& m = p.meta;
  if (key == "rating") return {true, p.rating};
  if (key == "iso") return {m.iso.has_value(), m.iso.value_or(0)};
  if (key == "focalLength") return {m.focal_mm.has_value(), m.focal_mm.value_or(0)};
  if (key == "aperture") return {m.aperture.has_value(), m.aperture.value_or(0)};
  if (key == "duration") return {p.duration && std::isfinite(*p.duration), p.duration.value_or(0)};
  if (key == "keywordCount") return {true, static_cast<double>(p.keyword_count())};
  if (key == "personCount") return {true, static_cast<double>(p.people().size())};
  if (key == "longEdge") return {true, base::round_half_away(edges(p).first)};
  if (key == "shortEdge") return {true, base::round_half_away(edges(p).second)};
  if (key == "megapixels") {
    const auto [w, h] = p.shown_size();
    return {true, w * h / 1'000'000.0};
  }
  if (key == "sharpness") return {p.analysis.has_value(), p.analysis ? p.analysis->sharpness : 0.0};
  if (key == "shutterSpeed") {
    const auto secs = model::parse_shutter_seconds(m.shutter);
    return {secs.has_value(), secs.value_or(0)};
  }
  return {false, 0};
}

// The yes-or-no answer of a choice or album field before the operator.
bool choice_answer(std::string_view key, const json::Value& value, const model::Photo& p, const Catalog& catalog) {
  if (key == "album") {
    const auto id = album_rule_id(value);
    return id && catalog.album_contains(*id, p);
  }
  const std::string c = comparison_text(value);
  if (key == "flag") {
    return c == model::json_name(p.flag) || (c == "picked" && p.flag == model::Flag::Pick) ||
           (c == "rejected" && p.flag == model::Flag::Reject);
  }
  if (key == "label") {
    if (!p.label) return c == "none";
    if (c == model::json_name(*p.label)) return true;
    const std::string* custom = catalog.custom_label_name(*p.label);
    return custom && c == base::to_lower(*custom);
  }
  if (key == "kind") return c == model::json_name(p.kind);
  if (key == "copyrightStatus") {
    const auto status = model::parse_copyright_status(c);
    return status && *status == p.meta.copyright_status;
  }
  if (key == "aspect") {
    const auto [w, h] = p.shown_size();
    if (!(w > 0 && h > 0)) return false;
    const std::string_view shape = std::abs(w - h) <= 0.01 * std::max(w, h) ? "square"
                                   : w > h                                  ? "landscape"
                                                                            : "portrait";
    return c == shape;
  }
  if (key == "treatment") {
    return c == (p.develop->treatment == develop::settings::Treatment::Bw ? "monochrome" : "color");
  }
  return false;
}

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (std::string_view s : parts) {
    if (!first) out += ' ';
    out += s;
    first = false;
  }
  return out;
}

template <class List>
std::string join_spaced(const List& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ' ';
    out += list[i];
  }
  return out;
}

// The photo text of a text field; none for a key that is not one.
std::optional<std::string> text_property(std::string_view key, const model::Photo& p) {
  const model::Meta& m = p.meta;
  if (key == "title") return m.title;
  if (key == "caption") return m.caption;
  if (key == "creator") return m.creator;
  if (key == "copyright") return m.copyright;
  if (key == "camera") return m.camera;
  if (key == "lens") return m.lens;
  if (key == "city") return m.city;
  if (key == "state") return m.state;
  if (key == "country") return m.country;
  if (key == "altText") return m.alt_text;
  if (key == "fileName") return p.file_name;
  if (key == "format") return p.format;
  if (key == "copyName") return p.copy_name.value_or("");
  if (key == "location") return joined({m.location, m.city, m.state, m.country});
  if (key == "text") {
    return joined({p.file_name, m.title, m.caption, m.camera, m.lens, m.location, m.city, m.state, m.country,
                   m.alt_text, p.format, join_spaced(m.keywords), join_spaced(p.people()),
                   p.copy_name ? std::string_view(*p.copy_name) : std::string_view()});
  }
  return std::nullopt;
}

bool file_path_op(std::string_view op, const model::Photo& p, const json::Value& value) {
  const std::string* source = p.source.path();
  std::string path = source ? *source : std::string();
  std::string c = comparison_text(value);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::replace(c.begin(), c.end(), '\\', '/');
  if (op == "contains" || op == "notContains") {
    const std::string_view t = base::trim_white_space(c);
    if (t.empty()) return op == "notContains";
    const bool found = base::to_lower(path).find(t) != std::string::npos;
    return op == "contains" ? found : !found;
  }
  return text_op(op, path, c);
}

bool field_matches(const FieldRule& rule, const model::Photo& p, const Catalog& catalog) {
  const Field* field = find_field(rule.field);
  if (!field) return false;
  const std::string_view key = field->key;
  switch (field->kind) {
    case Kind::Text: {
      if (key == "filePath") return file_path_op(rule.op, p, rule.value);
      if (key == "extension") {
        std::string c = comparison_text(rule.value);
        c.erase(0, c.find_first_not_of('.') == std::string::npos ? c.size() : c.find_first_not_of('.'));
        return text_op(rule.op, p.extension(), c);
      }
      const auto text = text_property(key, p);
      return text && text_op(rule.op, *text, comparison_text(rule.value));
    }
    case Kind::Keywords: {
      const std::string c = comparison_text(rule.value);
      if (key == "keywords") return names_op(rule.op, std::span<const std::string>(p.meta.keywords), c);
      const auto people = p.people();
      return names_op(rule.op, std::span<const std::string_view>(people), c);
    }
    case Kind::Number: {
      const auto [present, x] = number_property(key, p);
      if (key == "shutterSpeed") return num_op(rule.op, present, shutter_value(rule.value), x);
      return num_op(rule.op, present, rule.value, x);
    }
    case Kind::Date: {
      std::optional<std::string_view> date;
      if (key == "captureDate" && p.captured) date = *p.captured;
      if (key == "importDate") date = p.imported;
      if (key == "editDate" && p.edited) date = *p.edited;
      return date_matches(rule.op, rule.value, date);
    }
    case Kind::Bool: {
      const auto want = bool_value(rule.value);
      const auto have = bool_property(key, p, catalog);
      return want && have && *want == *have;
    }
    case Kind::Album:
    case Kind::Choice: {
      const bool m = choice_answer(key, rule.value, p, catalog);
      return rule.op == "is" ? m : !m;
    }
  }
  return false;
}

}  // namespace

bool text_op(std::string_view op, std::string_view photo_text, std::string_view c) {
  const std::string v = base::to_lower(base::trim_white_space(photo_text));
  if (op == "is") return v == c;
  if (op == "isNot") return v != c;
  if (op == "contains") return contains_words(v, c, true);
  if (op == "notContains") return contains_words(v, c, false);
  if (op == "startsWith") return v.starts_with(c);
  if (op == "endsWith") return v.ends_with(c);
  if (op == "isEmpty") return v.empty();
  if (op == "isNotEmpty") return !v.empty();
  return false;
}

bool names_op(std::string_view op, std::span<const std::string> names, std::string_view c) {
  return names_op_impl(op, names, c);
}

bool names_op(std::string_view op, std::span<const std::string_view> names, std::string_view c) {
  return names_op_impl(op, names, c);
}

bool num_op(std::string_view op, bool present, const json::Value& value, double x) {
  if (op == "between") {
    const json::Value::Array* pair = value.if_array();
    if (!pair || pair->size() != 2 || !present) return false;
    const auto a = number((*pair)[0]);
    const auto b = number((*pair)[1]);
    if (!a || !b || std::isnan(*a) || std::isnan(*b)) return false;
    return std::min(*a, *b) <= x && x <= std::max(*a, *b);
  }
  const auto v = number(value);
  if (present && v) {
    if (op == "is") return std::abs(x - *v) < kIsTolerance;
    if (op == "isNot") return std::abs(x - *v) >= kIsTolerance;
    if (op == "gte") return x >= *v - kBoundSlack;
    if (op == "lte") return x <= *v + kBoundSlack;
    if (op == "gt") return x > *v;
    if (op == "lt") return x < *v;
    return false;
  }
  return op == "isNot" && !present;
}

json::Value shutter_value(const json::Value& value) {
  if (const json::Value::Array* list = value.if_array()) {
    json::Value::Array out;
    out.reserve(list->size());
    for (const json::Value& member : *list) out.push_back(shutter_member(member));
    return json::Value(std::move(out));
  }
  return shutter_member(value);
}

std::optional<bool> bool_value(const json::Value& value) {
  if (value.is_null()) return true;
  if (const bool* b = value.if_bool()) return *b;
  if (value.is_number()) {
    const auto n = value.as_f64();
    if (n && *n == 1) return true;
    if (n && *n == 0) return false;
    return std::nullopt;
  }
  if (const std::string* s = value.if_string()) {
    const std::string t = base::to_lower(base::trim_white_space(*s));
    if (t == "1" || t == "yes" || t == "true") return true;
    if (t == "0" || t == "no" || t == "false") return false;
  }
  return std::nullopt;
}

std::string comparison_text(const json::Value& value) {
  if (const std::string* s = value.if_string()) return base::to_lower(base::trim_white_space(*s));
  return base::to_lower(json_text(value));
}

bool Rule::matches(const model::Photo& photo, const Catalog& catalog) const {
  if (const auto* g = std::get_if<GroupRule>(this)) return g->group.matches(photo, catalog);
  return field_matches(std::get<FieldRule>(*this), photo, catalog);
}

bool RuleSet::matches(const model::Photo& photo, const Catalog& catalog) const {
  // A set's answer once its rules are spent, or when one rule decides it.
  auto settled = [](Match mode) { return mode != Match::Any; };
  auto decides = [](Match mode, bool rule) {
    return mode == Match::All ? !rule : rule;  // any: a match; all, none: all stops at a miss, none at a match
  };
  auto decided = [](Match mode) { return mode == Match::Any; };
  struct Frame {
    const RuleSet* set;
    std::size_t next;
  };
  std::vector<Frame> frames;
  frames.push_back({this, 0});
  std::optional<bool> finished;  // the answer of the innermost set just left
  while (true) {
    Frame& top = frames.back();
    bool answer;
    if (finished) {
      answer = *finished;
      finished.reset();
    } else if (top.next == top.set->rules.size()) {
      finished = settled(top.set->mode);
      frames.pop_back();
      if (frames.empty()) return *finished;
      continue;
    } else {
      const Rule& rule = top.set->rules[top.next++];
      if (const auto* g = std::get_if<GroupRule>(&rule)) {
        frames.push_back({&g->group, 0});
        continue;
      }
      answer = field_matches(std::get<FieldRule>(rule), photo, catalog);
    }
    const Match mode = frames.back().set->mode;
    if (decides(mode, answer)) {
      finished = decided(mode);
      frames.pop_back();
      if (frames.empty()) return *finished;
    }
  }
}

}  // namespace osprane::catalog::rules

namespace osprane::catalog::rules {

std::vector<model::AlbumId> RuleSet::albums_tested() const {
  std::vector<model::AlbumId> out;
  // Depth first in list order: a group's ids come where the group stands.
  struct Frame {
    const RuleSet* set;
    std::size_t next;
  };
  std::vector<Frame> frames{{this, 0}};
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.set->rules.size()) {
      frames.pop_back();
      continue;
    }
    const Rule& rule = top.set->rules[top.next++];
    if (const auto* g = std::get_if<GroupRule>(&rule)) {
      frames.push_back({&g->group, 0});
    } else if (const auto& f = std::get<FieldRule>(rule); f.field == "album") {
      if (const auto id = album_rule_id(f.value)) out.push_back(*id);
    }
  }
  return out;
}

}  // namespace osprane::catalog::rules
