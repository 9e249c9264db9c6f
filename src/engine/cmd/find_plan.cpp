#include "engine/cmd/find_plan.h"

#include <optional>
#include <utility>

namespace osprane::engine::cmd::missing {

json::Value FindPlan::to_json() const {
  json::Value out = json::Value::object();
  json::Value found_rows = json::Value::array();
  for (const auto& f : found) {
    json::Value row = json::Value::object();
    row.insert("id", f.id);
    row.insert("from", f.from);
    row.insert("to", f.to);
    row.insert("by", f.by == FoundBy::Content ? "content" : "name");
    found_rows.push_back(std::move(row));
  }
  json::Value ambiguous_rows = json::Value::array();
  for (const auto& a : ambiguous) {
    json::Value row = json::Value::object();
    row.insert("id", a.id);
    row.insert("from", a.from);
    json::Value list = json::Value::array();
    for (const auto& c : a.candidates) list.push_back(c);
    row.insert("candidates", std::move(list));
    ambiguous_rows.push_back(std::move(row));
  }
  out.insert("found", std::move(found_rows));
  out.insert("missing", missing);
  out.insert("ambiguous", std::move(ambiguous_rows));
  return out;
}

FindPlan FindPlan::from_json(const json::Value& params) {
  FindPlan plan;
  const auto entry_head = [](const json::Value& entry) -> std::optional<std::pair<PhotoId, std::string>> {
    const json::Value* id = entry.find("id");
    const json::Value* from = entry.find("from");
    if (!id || !id->if_u64() || !from || !from->if_string()) return std::nullopt;
    return std::pair{*id->if_u64(), *from->if_string()};
  };
  if (params.if_object() == nullptr) return plan;
  if (const json::Value* found = params.find("found"); found && found->if_array()) {
    for (const auto& entry : *found->if_array()) {
      auto head = entry_head(entry);
      const json::Value* to = entry.find("to");
      if (!head || !to || !to->if_string()) continue;
      const json::Value* by = entry.find("by");
      const bool content = by && by->if_string() && *by->if_string() == "content";
      plan.found.push_back(
          FoundFile{head->first, std::move(head->second), *to->if_string(), content ? FoundBy::Content : FoundBy::Name});
    }
  }
  if (const json::Value* ambiguous = params.find("ambiguous"); ambiguous && ambiguous->if_array()) {
    for (const auto& entry : *ambiguous->if_array()) {
      auto head = entry_head(entry);
      if (!head) continue;
      AmbiguousFile row{head->first, std::move(head->second), {}};
      if (const json::Value* list = entry.find("candidates"); list && list->if_array()) {
        for (const auto& c : *list->if_array()) {
          if (c.if_string()) row.candidates.push_back(*c.if_string());
        }
      }
      plan.ambiguous.push_back(std::move(row));
    }
  }
  if (const json::Value* count = params.find("missing"); count && count->if_u64()) plan.missing = *count->if_u64();
  return plan;
}

}  // namespace osprane::engine::cmd::missing
