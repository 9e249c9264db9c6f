#include <string>
#include <vector>

#include "base/text.h"
#include "catalog/query.h"

namespace osprane::catalog::query {

namespace {

std::string_view rating_sign(RatingOp op) {
  switch (op) {
    case RatingOp::AtLeast: return "≥";
    case RatingOp::Exactly: return "=";
    case RatingOp::AtMost: return "≤";
  }
  return "≥";
}

}  // namespace

std::string Filter::describe_in(const Catalog* catalog) const {
  std::vector<std::string> phrases;
  auto add = [&](std::string_view head, std::string_view value) { phrases.push_back(std::string(head) + std::string(value)); };
  if (rating != 0) add("rating " + std::string(rating_sign(rating_op)) + " ", std::to_string(rating));
  if (flag) add("flag ", model::json_name(*flag));
  if (label) add("label ", model::json_name(*label));
  if (!labels.empty()) {
    std::string names;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i) names += " or ";
      names += model::json_name(labels[i]);
    }
    add("label ", names);
  }
  if (kind) add("kind ", model::json_name(*kind));
  if (edited) add(*edited ? "edited" : "unedited", "");
  if (keyword) add("keyword ", *keyword);
  if (person) add("person ", *person);
  if (camera) add("camera ", *camera);
  if (lens) add("lens ", *lens);
  if (date) add("date ", *date);
  if (library_folder) add("folder ", *library_folder);
  if (imported) add("imported ", *imported);
  if (date_from && date_to) add("captured " + *date_from + " – ", *date_to);
  else if (date_from) add("captured from ", *date_from);
  else if (date_to) add("captured until ", *date_to);
  if (const std::string_view t = base::trim_white_space(text); !t.empty()) add("“" + std::string(t), "”");
  if (rule_set && !rule_set->rules.empty()) phrases.push_back(rule_set->describe_in(catalog));
  if (phrases.empty()) return "all photos";
  std::string out;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (i) out += ", ";
    out += phrases[i];
  }
  return out;
}

}  // namespace osprane::catalog::query
