// Virtual copies and stacks: a second catalog entry for the same file with
// settings of its own, and grouping photos into one grid cell whose first
// photo is its top. Every change is one undo step; collapsing a stack never
// leaves the active photo hidden inside it.
#include "engine/cmd/organize.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_set>

#include "base/text.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

using catalog::Op;
using catalog::model::Photo;
using catalog::model::PhotoPtr;
using catalog::model::StackId;
namespace ops = catalog::ops;

constexpr double kDefaultGap = 60.0;

json::Value organize_count(std::string_view key, std::uint64_t n) {
  json::Value out = json::Value::object();
  out.insert(std::string(key), n);
  return out;
}

bool organize_bool_param(const json::Value& params, std::string_view key, bool fallback) {
  const json::Value* value = params.find(key);
  const bool* b = value ? value->if_bool() : nullptr;
  return b ? *b : fallback;
}

// `id` when it is a whole number, else the active photo when the catalog
// holds it.
std::expected<PhotoId, EngineError> organize_explicit_photo(const Session& session, const json::Value& params) {
  const json::Value* id = params.find("id");
  if (id && id->if_u64()) return *id->if_u64();
  auto active = session.active();
  if (!active || !session.catalog.photo(*active)) return std::unexpected(bad("", "no photo"));
  return *active;
}

// The records that add one virtual copy of `source` named `name`.
std::vector<Op> organize_copy_records(Session& session, const Photo& source, PhotoId copy_id, std::string name) {
  const PhotoId master = source.copy_of.value_or(source.id);
  Photo copy = source;
  copy.id = copy_id;
  copy.copy_of = master;
  copy.copy_name = std::move(name);
  copy.versions.clear();
  copy.history = {catalog::model::HistoryStep{"Virtual Copy", source.develop}};
  copy.deleted = false;
  std::vector<Op> records;
  records.push_back(Op(ops::AddPhoto{PhotoPtr::make(std::move(copy))}));
  for (const auto& [id, album] : session.catalog.albums()) {
    if (album.smart) continue;
    auto at = std::find(album.photos.begin(), album.photos.end(), source.id);
    if (at == album.photos.end()) continue;
    std::vector<PhotoId> list = album.photos;
    list.insert(list.begin() + (at - album.photos.begin()) + 1, copy_id);
    records.push_back(Op(ops::SetAlbumPhotos{id, std::move(list)}));
  }
  if (const auto* stack = session.catalog.stack_of(source.id)) {
    std::vector<PhotoId> list = stack->photos;
    auto at = std::find(list.begin(), list.end(), source.id);
    list.insert(at + 1, copy_id);
    records.push_back(Op(ops::SetStack{stack->id, std::move(list), false}));
  } else {
    catalog::model::Stack fresh;
    fresh.id = session.catalog.alloc_stack_id();
    fresh.photos = {source.id, copy_id};
    fresh.collapsed = false;
    records.push_back(Op(ops::AddStack{std::move(fresh)}));
  }
  return records;
}

CommandResult organize_virtual_copy_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::optional<std::string> given = str_param(params, "name");
  if (given && base::trim_white_space(*given).empty()) given.reset();
  std::vector<PhotoId> made;
  for (PhotoId id : *targets) {
    auto source = session.catalog.photo(id);
    if (!source) continue;
    const PhotoId master = source->copy_of.value_or(source->id);
    std::string name = given ? *given : "Copy " + std::to_string(next_copy_number(session.catalog, master));
    const PhotoId copy_id = session.catalog.alloc_photo_id();
    auto records = organize_copy_records(session, *source, copy_id, std::move(name));
    // A failure keeps the copies made before it, each its own undo step.
    if (auto done = session.commit("Create Virtual Copy", Op(ops::Batch{std::move(records)})); !done) {
      return std::unexpected(done.error());
    }
    made.push_back(copy_id);
  }
  session.merge_undo(made.size(), "Create Virtual Copy");
  if (!made.empty()) {
    session.selection.ids = made;
    session.selection.active = made.back();
  }
  json::Value ids = json::Value::array();
  for (PhotoId id : made) ids.push_back(id);
  json::Value out = json::Value::object();
  out.insert("ids", std::move(ids));
  return out;
}

CommandResult organize_group_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  const json::Value* top_value = params.find("top");
  const bool collapsed = organize_bool_param(params, "collapsed", true);
  std::optional<PhotoId> top;
  if (top_value && top_value->if_u64()) {
    top = *top_value->if_u64();
  } else if (auto active = session.active();
             active && std::find(targets->begin(), targets->end(), *active) != targets->end()) {
    top = *active;
  } else if (!targets->empty()) {
    top = targets->front();
  }
  if (!top) return std::unexpected(bad("", "no photos"));
  auto op = session.catalog.group_ops(*top, *targets, collapsed);
  if (!op) return std::unexpected(bad("", "select at least two photos"));
  if (auto done = session.commit("Group into Stack", std::move(*op)); !done) return std::unexpected(done.error());
  session.selection = view::Selection::single(*top);
  const auto* stack = session.catalog.stack_of(*top);
  json::Value out = json::Value::object();
  out.insert("stack", stack ? json::Value(stack->id) : json::Value());
  out.insert("count", static_cast<std::uint64_t>(stack ? stack->photos.size() : 0));
  return out;
}

CommandResult organize_commit_each(Session& session, std::vector<Op> records, std::string_view label, std::string_view key) {
  const std::size_t n = records.size();
  if (n > 0) {
    if (auto done = session.commit(label, Op(ops::Batch{std::move(records)})); !done) {
      return std::unexpected(done.error());
    }
  }
  return organize_count(key, n);
}

CommandResult organize_ungroup_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  return organize_commit_each(session, session.catalog.ungroup_ops(*targets), "Ungroup Stack", "ungrouped");
}

CommandResult organize_remove_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  return organize_commit_each(session, session.catalog.remove_from_stacks_ops(*targets), "Remove from Stack", "changed");
}

CommandResult organize_one_record(Session& session, std::optional<Op> op, std::string_view label) {
  if (!op) return organize_count("changed", 0);
  std::vector<Op> records;
  records.push_back(std::move(*op));
  return organize_commit_each(session, std::move(records), label, "changed");
}

CommandResult organize_set_top_command(Session& session, const json::Value& params) {
  auto photo = organize_explicit_photo(session, params);
  if (!photo) return std::unexpected(std::move(photo.error()));
  return organize_one_record(session, session.catalog.set_top_ops(*photo), "Set Top of Stack");
}

CommandResult organize_move_up_command(Session& session, const json::Value& params) {
  auto photo = organize_explicit_photo(session, params);
  if (!photo) return std::unexpected(std::move(photo.error()));
  return organize_one_record(session, session.catalog.move_in_stack_ops(*photo, -1), "Move in Stack");
}

CommandResult organize_move_down_command(Session& session, const json::Value& params) {
  auto photo = organize_explicit_photo(session, params);
  if (!photo) return std::unexpected(std::move(photo.error()));
  return organize_one_record(session, session.catalog.move_in_stack_ops(*photo, 1), "Move in Stack");
}

CommandResult organize_split_command(Session& session, const json::Value& params) {
  auto photo = organize_explicit_photo(session, params);
  if (!photo) return std::unexpected(std::move(photo.error()));
  auto op = session.catalog.split_stack_ops(*photo);
  if (!op) return std::unexpected(bad("", "pick a photo below the top of a stack"));
  std::vector<Op> records;
  records.push_back(std::move(*op));
  if (auto done = session.commit("Split Stack", Op(ops::Batch{std::move(records)})); !done) {
    return std::unexpected(done.error());
  }
  return organize_count("changed", 1);
}

CommandResult organize_toggle_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::vector<StackId> stacks;
  std::unordered_set<StackId> seen;
  for (PhotoId id : *targets) {
    if (auto stack = session.catalog.stack_id_of(id); stack && seen.insert(*stack).second) stacks.push_back(*stack);
  }
  bool collapsed = true;
  if (const json::Value* given = params.find("collapsed"); given && given->if_bool()) {
    collapsed = *given->if_bool();
  } else if (!stacks.empty()) {
    const auto* first = session.catalog.stack(stacks.front());
    collapsed = !(first && first->collapsed);
  }
  return set_collapsed(session, stacks, collapsed, collapsed ? "Collapse Stack" : "Expand Stack");
}

std::vector<StackId> organize_all_stacks(const Session& session) {
  std::vector<StackId> out;
  for (const auto& [id, stack] : session.catalog.stacks()) out.push_back(id);
  return out;
}

CommandResult organize_expand_all_command(Session& session, const json::Value&) {
  return set_collapsed(session, organize_all_stacks(session), false, "Expand All Stacks");
}

CommandResult organize_collapse_all_command(Session& session, const json::Value&) {
  return set_collapsed(session, organize_all_stacks(session), true, "Collapse All Stacks");
}

CommandResult organize_auto_command(Session& session, const json::Value& params) {
  double gap = kDefaultGap;
  if (const json::Value* value = params.find("gap"); value && value->is_number()) {
    gap = std::max(value->as_f64().value_or(kDefaultGap), 0.0);
  }
  std::vector<PhotoId> photos;
  if (params.find("ids") || session.selection.ids.size() > 1) {
    auto targets = session.targets(params);
    if (!targets) return std::unexpected(std::move(targets.error()));
    photos = std::move(*targets);
  } else {
    photos = session.visible();
  }
  const auto groups = session.catalog.auto_stack_groups(photos, gap);
  std::uint64_t grouped = 0;
  for (const auto& group : groups) grouped += group.size();
  json::Value out = json::Value::object();
  out.insert("stacks", static_cast<std::uint64_t>(groups.size()));
  out.insert("photos", grouped);
  if (organize_bool_param(params, "preview", false)) return out;
  std::vector<Op> records;
  records.reserve(groups.size());
  for (const auto& group : groups) {
    if (auto op = session.catalog.group_ops(group.front(), group, true)) records.push_back(std::move(*op));
  }
  if (!records.empty()) {
    if (auto done = session.commit("Auto-Stack", Op(ops::Batch{std::move(records)})); !done) {
      return std::unexpected(done.error());
    }
  }
  fix_active(session);
  return out;
}

}  // namespace

std::uint32_t copy_number(const std::optional<std::string>& name) {
  constexpr std::string_view kPrefix = "Copy ";
  if (!name || name->size() < kPrefix.size() || !name->starts_with(kPrefix)) return 0;
  std::string_view rest = base::trim_white_space(std::string_view(*name).substr(kPrefix.size()));
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc() || end != rest.data() + rest.size()) return 0;
  return value;
}

std::uint64_t next_copy_number(const catalog::Catalog& catalog, PhotoId master) {
  std::uint64_t largest = 0;
  for (const auto& [id, photo] : catalog.photos()) {
    if (photo->copy_of == master) largest = std::max<std::uint64_t>(largest, copy_number(photo->copy_name));
  }
  return largest + 1;
}

CommandResult set_collapsed(Session& session, std::span<const StackId> stacks, bool collapsed,
                            std::string_view label) {
  auto records = session.catalog.set_collapsed_ops(stacks, collapsed);
  const std::size_t n = records.size();
  if (n > 0) {
    if (auto done = session.commit(label, Op(ops::Batch{std::move(records)})); !done) {
      return std::unexpected(done.error());
    }
  }
  if (collapsed) fix_active(session);
  return organize_count("changed", n);
}

void fix_active(Session& session) {
  if (!session.selection.active) return;
  const PhotoId active = *session.selection.active;
  const auto& view = session.visible();
  if (std::find(view.begin(), view.end(), active) != view.end()) return;
  const auto* stack = session.catalog.stack_of(active);
  if (!stack) return;
  const std::unordered_set<PhotoId> members(stack->photos.begin(), stack->photos.end());
  PhotoId next = stack->photos.front();
  for (PhotoId id : view) {
    if (members.contains(id)) {
      next = id;
      break;
    }
  }
  session.selection = view::Selection::single(next);
}

void bind_organize(Binder& binder) {
  binder.bind("photo.virtualCopy", organize_virtual_copy_command);
  binder.bind("stack.group", organize_group_command);
  binder.bind("stack.ungroup", organize_ungroup_command);
  binder.bind("stack.remove", organize_remove_command);
  binder.bind("stack.setTop", organize_set_top_command);
  binder.bind("stack.moveUp", organize_move_up_command);
  binder.bind("stack.moveDown", organize_move_down_command);
  binder.bind("stack.split", organize_split_command);
  binder.bind("stack.toggle", organize_toggle_command);
  binder.bind("stack.expandAll", organize_expand_all_command);
  binder.bind("stack.collapseAll", organize_collapse_all_command);
  binder.bind("stack.auto", organize_auto_command);
}

}  // namespace osprane::engine::cmd
