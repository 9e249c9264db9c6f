// Which photos are selected and which one is active: selecting given
// photos, everything in view, by flag, rating and label, and moving the
// active photo through the view with the arrow keys. The grid passes the
// distance to the cell above or below, so only the view's order matters.
#include <algorithm>

#include "catalog/model/enums.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/library_select.h"
#include "engine/cmd/params.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

namespace model = catalog::model;

// Farthest the up and down keys move in one command.
constexpr std::uint64_t kMaxRows = 1u << 20;

json::Value selected_reply(const Session& session) {
  json::Value out = json::Value::object();
  out.insert("selected", static_cast<std::uint64_t>(session.selection.ids.size()));
  return out;
}

CommandResult select_command(Session& session, const json::Value& params) {
  std::vector<PhotoId> ids;
  if (const json::Value* list = params.find("ids"); list && list->is_array()) {
    for (const json::Value& v : *list->if_array()) {
      if (const std::uint64_t* n = v.if_u64()) ids.push_back(*n);
    }
  }
  std::optional<PhotoId> active;
  if (const json::Value* a = params.find("active"); a && a->if_u64()) active = *a->if_u64();
  const std::string mode = str_param(params, "mode").value_or("replace");

  for (PhotoId id : ids) {
    if (!session.catalog.photo(id)) return std::unexpected(bad("", "no such photo " + std::to_string(id)));
  }
  if (active && !session.catalog.photo(*active)) {
    return std::unexpected(bad("", "no such photo " + std::to_string(*active)));
  }
  if (auto ended = session.end_interaction(); !ended) return std::unexpected(std::move(ended.error()));

  auto& sel = session.selection;
  if (mode == "replace") {
    sel.ids = ids;
    sel.active = active ? active : (ids.empty() ? std::nullopt : std::optional<PhotoId>(ids.front()));
  } else if (mode == "add") {
    for (PhotoId id : ids) {
      if (!sel.contains(id)) sel.ids.push_back(id);
      sel.active = id;
    }
  } else if (mode == "toggle") {
    for (PhotoId id : ids) sel.toggle(id);
  } else if (mode == "range") {
    if (!ids.empty()) sel.extend_to(ids.front(), session.visible());
  } else {
    return std::unexpected(bad("", "unknown mode `" + mode + "`"));
  }
  session.selected_mask.reset();
  session.selected_spot.reset();
  return selected_reply(session);
}

CommandResult select_all_command(Session& session, const json::Value&) {
  const auto& list = session.visible();
  auto& sel = session.selection;
  const bool active_in_view = sel.active && std::find(list.begin(), list.end(), *sel.active) != list.end();
  sel.ids = list;
  if (!active_in_view) sel.active = list.empty() ? std::nullopt : std::optional<PhotoId>(list.front());
  return selected_reply(session);
}

CommandResult select_none_command(Session& session, const json::Value&) {
  auto& sel = session.selection;
  sel.ids.clear();
  if (sel.active) sel.ids.push_back(*sel.active);
  return json::Value();
}

enum class Compare { AtLeast, Equal, AtMost };

CommandResult select_by_command(Session& session, const json::Value& params) {
  std::optional<model::Flag> flag;
  if (const json::Value* f = params.find("flag")) {
    const std::string* text = f->if_string();
    if (text && *text == "pick") flag = model::Flag::Pick;
    else if (text && *text == "reject") flag = model::Flag::Reject;
    else if (text && *text == "none") flag = model::Flag::None;
    else return std::unexpected(bad("", "flag is pick, reject or none"));
  }
  std::optional<std::uint8_t> rating;
  if (const json::Value* r = params.find("rating"); r && r->if_u64()) {
    rating = static_cast<std::uint8_t>(std::min<std::uint64_t>(*r->if_u64(), 5));
  }
  Compare compare = Compare::AtLeast;
  if (auto op = str_param(params, "ratingOp")) {
    if (*op == "eq") compare = Compare::Equal;
    else if (*op == "lte") compare = Compare::AtMost;
  }
  // `by_label` without a value: photos without a label.
  bool by_label = false;
  std::optional<model::ColorLabel> label;
  if (auto text = str_param(params, "label")) {
    by_label = true;
    if (*text != "none") {
      auto parsed = session.catalog.label_from_name(*text);
      if (!parsed) return std::unexpected(bad("", "unknown label `" + *text + "`"));
      label = parsed;
    }
  }
  if (!flag && !rating && !by_label) return std::unexpected(bad("", "give flag, rating and/or label"));

  const json::Value* add = params.find("add");
  std::vector<PhotoId> list;
  if (add && add->if_bool() && *add->if_bool()) list = session.selection.ids;
  for (PhotoId id : session.visible()) {
    if (std::find(list.begin(), list.end(), id) != list.end()) continue;
    auto photo = session.catalog.photo(id);
    if (!photo) continue;
    if (flag && photo->flag != *flag) continue;
    if (rating) {
      const bool pass = compare == Compare::Equal   ? photo->rating == *rating
                        : compare == Compare::AtMost ? photo->rating <= *rating
                                                     : photo->rating >= *rating;
      if (!pass) continue;
    }
    if (by_label && photo->label != label) continue;
    list.push_back(id);
  }
  auto& sel = session.selection;
  sel.ids = std::move(list);
  if (!sel.active || !sel.contains(*sel.active)) {
    sel.active = sel.ids.empty() ? std::nullopt : std::optional<PhotoId>(sel.ids.front());
  }
  return selected_reply(session);
}

std::int64_t rows_of(const json::Value& params) {
  const json::Value* rows = params.find("rows");
  const std::uint64_t* n = rows ? rows->if_u64() : nullptr;
  if (!n || *n == 0) return 1;
  return static_cast<std::int64_t>(std::min(*n, kMaxRows));
}

CommandResult next_command(Session& session, const json::Value&) { return step(session, 1); }
CommandResult previous_command(Session& session, const json::Value&) { return step(session, -1); }
CommandResult down_command(Session& session, const json::Value& params) { return step(session, rows_of(params)); }
CommandResult up_command(Session& session, const json::Value& params) { return step(session, -rows_of(params)); }

}  // namespace

CommandResult step(Session& session, std::int64_t delta) {
  const std::vector<PhotoId> list = session.visible();
  if (list.empty()) return json::Value();
  std::size_t position = 0;
  const auto& active = session.selection.active;
  if (auto it = active ? std::find(list.begin(), list.end(), *active) : list.end(); it != list.end()) {
    const auto last = static_cast<std::int64_t>(list.size() - 1);
    const std::int64_t here = it - list.begin();
    // Within 0..last without overflowing on extreme deltas.
    std::int64_t target = delta > 0 ? (delta > last - here ? last : here + delta)
                                    : (-delta > here ? 0 : here + delta);
    position = static_cast<std::size_t>(target);
  }
  if (auto ended = session.end_interaction(); !ended) return std::unexpected(std::move(ended.error()));
  session.selection = view::Selection::single(list[position]);
  session.selected_mask.reset();
  session.selected_spot.reset();
  json::Value out = json::Value::object();
  out.insert("active", list[position]);
  return out;
}

void bind_library_select(Binder& binder) {
  binder.bind("library.select", select_command);
  binder.bind("library.selectAll", select_all_command);
  binder.bind("library.selectBy", select_by_command);
  binder.bind("library.selectNone", select_none_command);
  binder.bind("library.next", next_command);
  binder.bind("library.previous", previous_command);
  binder.bind("library.down", down_command);
  binder.bind("library.up", up_command);
}

}  // namespace osprane::engine::cmd
