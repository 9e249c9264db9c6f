// The album tree (new albums and folders, renaming, deleting a branch,
// moving and ordering), smart albums and their rules, the photos and
// covers of albums, and the one-key target album with the quick
// collection. Every change is one undo step.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "base/text.h"
#include "catalog/rule_fields.h"
#include "catalog/rules.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/library_albums.h"
#include "engine/cmd/library_view.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd {

namespace {

using catalog::Op;
using catalog::model::Album;
using catalog::query::Filter;
namespace ops = catalog::ops;
using Kind = view::LibrarySource::Kind;

std::optional<AlbumId> album_id_value_of(const json::Value* value) {
  if (!value) return std::nullopt;
  const std::uint64_t* n = value->if_u64();
  if (!n) return std::nullopt;
  return *n;
}

std::expected<AlbumId, EngineError> album_required_album(const json::Value& params) {
  auto id = album_id_value_of(params.find("id"));
  if (!id) return std::unexpected(bad("", "missing album `id`"));
  return *id;
}

std::optional<AlbumId> album_optional_parent(const json::Value& params) { return album_id_value_of(params.find("parent")); }

// Absent: `absent`; null: the top level; a whole number: that album;
// anything else refused naming the key.
std::expected<std::optional<AlbumId>, EngineError> album_id_or_null(const json::Value& params, std::string_view key,
                                                            std::optional<AlbumId> absent) {
  const json::Value* value = params.find(key);
  if (!value) return absent;
  if (value->is_null()) return std::optional<AlbumId>{};
  if (const std::uint64_t* n = value->if_u64()) return std::optional<AlbumId>{*n};
  return std::unexpected(bad("", "`" + std::string(key) + "` must be an album id or null"));
}

json::Value album_count_object(std::string_view key, std::uint64_t n) {
  json::Value out = json::Value::object();
  out.insert(std::string(key), n);
  return out;
}

std::expected<void, EngineError> album_commit_batch(Session& session, std::string_view label, std::vector<Op> records) {
  return session.commit(label, Op(ops::Batch{std::move(records)}));
}

// The photo ids of `ids` when it is an array (whole numbers only, others
// skipped), else the session's selected photos.
std::vector<PhotoId> album_photo_targets(const Session& session, const json::Value& params) {
  const json::Value* ids = params.find("ids");
  if (ids && ids->is_array()) {
    std::vector<PhotoId> out;
    for (const auto& v : *ids->if_array()) {
      if (const std::uint64_t* n = v.if_u64()) out.push_back(*n);
    }
    return out;
  }
  return session.selected();
}

struct AlbumTargets {
  std::vector<PhotoId> ids;
  std::uint64_t skipped = 0;
};

std::expected<AlbumTargets, EngineError> album_targets_or_err(const Session& session, std::vector<PhotoId> ids) {
  AlbumTargets out;
  for (PhotoId id : ids) {
    auto photo = session.catalog.photo(id);
    if (photo && photo->local) {
      ++out.skipped;
    } else {
      out.ids.push_back(id);
    }
  }
  if (!ids.empty() && out.ids.empty()) {
    return std::unexpected(bad("", "only Local photos: albums hold library photos (Add to My Photos first)"));
  }
  return out;
}

std::vector<PhotoId> album_appended(const std::vector<PhotoId>& list, const std::vector<PhotoId>& more) {
  std::vector<PhotoId> out = list;
  std::unordered_set<PhotoId> present(list.begin(), list.end());
  for (PhotoId id : more) {
    if (present.insert(id).second) out.push_back(id);
  }
  return out;
}

std::vector<PhotoId> album_without(const std::vector<PhotoId>& list, const std::vector<PhotoId>& gone) {
  const std::unordered_set<PhotoId> drop(gone.begin(), gone.end());
  std::vector<PhotoId> out;
  for (PhotoId id : list) {
    if (!drop.contains(id)) out.push_back(id);
  }
  return out;
}

std::expected<std::string, EngineError> album_trimmed_name(const json::Value& params, std::string_view fallback) {
  const json::Value* value = params.find("name");
  const std::string* text = value ? value->if_string() : nullptr;
  if (!text) return std::string(fallback);
  std::string name(base::trim_white_space(*text));
  if (name.empty()) return std::unexpected(bad("", "empty name"));
  return name;
}

// ---- The album tree ----

CommandResult album_create_command(Session& session, const json::Value& params) {
  auto name = album_trimmed_name(params, "Untitled Album");
  if (!name) return std::unexpected(std::move(name.error()));
  const json::Value* folder_value = params.find("folder");
  const bool folder = folder_value && folder_value->if_bool() && *folder_value->if_bool();
  const json::Value* add_value = params.find("addSelected");
  const bool add_selected = add_value && add_value->if_bool() && *add_value->if_bool();
  Album album;
  album.name = std::move(*name);
  album.parent = album_optional_parent(params);
  album.folder = folder;
  std::uint64_t skipped = 0;
  if (!folder && add_selected) {
    for (PhotoId id : session.selected()) {
      auto photo = session.catalog.photo(id);
      if (photo && photo->local) {
        ++skipped;
      } else {
        album.photos.push_back(id);
      }
    }
  }
  if (!album.photos.empty()) album.cover = album.photos.front();
  album.id = session.catalog.alloc_album_id();
  const AlbumId id = album.id;
  if (auto done = session.commit(folder ? "New Folder" : "New Album", Op(ops::AddAlbum{std::move(album)})); !done) {
    return std::unexpected(done.error());
  }
  json::Value out = json::Value::object();
  out.insert("id", id);
  out.insert("skipped", skipped);
  return out;
}

CommandResult album_rename_command(Session& session, const json::Value& params) {
  auto id = album_required_album(params);
  if (!id) return std::unexpected(std::move(id.error()));
  auto name = str_param(params, "name");
  if (!name) return std::unexpected(bad("", "missing name"));
  if (auto done = session.commit("Rename Album", Op(ops::RenameAlbum{*id, std::move(*name)})); !done) {
    return std::unexpected(done.error());
  }
  return json::Value();
}

CommandResult album_delete_command(Session& session, const json::Value& params) {
  auto id = album_required_album(params);
  if (!id) return std::unexpected(std::move(id.error()));
  const Album* album = session.catalog.album(*id);
  if (!album) return std::unexpected(bad("", "no such album"));
  const bool folder = album->folder;
  std::map<AlbumId, std::vector<AlbumId>> children;
  for (const auto& [child, record] : session.catalog.albums()) {
    if (record.parent) children[*record.parent].push_back(child);
  }
  std::vector<AlbumId> stack{*id};
  std::vector<AlbumId> visits;
  std::set<AlbumId> seen;
  while (!stack.empty()) {
    const AlbumId next = stack.back();
    stack.pop_back();
    if (!seen.insert(next).second) return std::unexpected(bad("", "cycle in album folders"));
    visits.push_back(next);
    if (auto it = children.find(next); it != children.end()) {
      stack.insert(stack.end(), it->second.begin(), it->second.end());
    }
  }
  std::vector<Op> records;
  for (auto it = visits.rbegin(); it != visits.rend(); ++it) records.push_back(Op(ops::RemoveAlbum{*it}));
  if (auto done = album_commit_batch(session, folder ? "Delete Folder" : "Delete Album", std::move(records)); !done) {
    return std::unexpected(done.error());
  }
  if (session.source.kind == Kind::Album && seen.contains(session.source.album)) {
    session.source = view::LibrarySource::all();
  }
  return json::Value();
}

CommandResult album_move_command(Session& session, const json::Value& params) {
  auto id = album_required_album(params);
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto done = session.commit("Move Album", Op(ops::MoveAlbum{*id, album_optional_parent(params)})); !done) {
    return std::unexpected(done.error());
  }
  return json::Value();
}

CommandResult album_reorder_command(Session& session, const json::Value& params) {
  auto id = album_required_album(params);
  if (!id) return std::unexpected(std::move(id.error()));
  const Album* album = session.catalog.album(*id);
  if (!album) return std::unexpected(bad("", "no such album"));
  auto parent = album_id_or_null(params, "parent", album->parent);
  if (!parent) return std::unexpected(std::move(parent.error()));
  auto before = album_id_or_null(params, "before", std::nullopt);
  if (!before) return std::unexpected(std::move(before.error()));
  if (*before == *id) return album_count_object("changed", 0);
  std::vector<const Album*> siblings;
  for (const Album* sibling : session.catalog.album_children(*parent)) {
    if (sibling->id != *id) siblings.push_back(sibling);
  }
  std::size_t at = siblings.size();
  if (*before) {
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const Album* a) { return a->id == **before; });
    if (it == siblings.end()) return std::unexpected(bad("", "`before` is not inside that folder"));
    if ((*it)->folder != album->folder) {
      return std::unexpected(bad("", "folders are placed among folders and albums among albums"));
    }
    at = static_cast<std::size_t>(it - siblings.begin());
  } else if (album->folder) {
    at = static_cast<std::size_t>(
        std::find_if(siblings.begin(), siblings.end(), [](const Album* a) { return !a->folder; }) - siblings.begin());
  }
  siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(at), album);
  std::vector<Op> records;
  const bool moved = *parent != album->parent;
  if (moved) records.push_back(Op(ops::MoveAlbum{*id, *parent}));
  for (std::size_t k = 0; k < siblings.size(); ++k) {
    const auto order = static_cast<std::uint32_t>(k);
    const bool is_moved = moved && siblings[k]->id == *id;
    if (!is_moved && siblings[k]->order == order) continue;
    records.push_back(Op(ops::SetAlbumOrder{siblings[k]->id, order}));
  }
  if (records.empty()) return album_count_object("changed", 0);
  const std::size_t n = records.size();
  if (auto done = album_commit_batch(session, "Reorder Album", std::move(records)); !done) {
    return std::unexpected(done.error());
  }
  return album_count_object("changed", n);
}

CommandResult album_sort_command(Session& session, const json::Value& params) {
  auto parent = album_id_or_null(params, "parent", std::nullopt);
  if (!parent) return std::unexpected(std::move(parent.error()));
  std::vector<Op> records;
  for (const Album* child : session.catalog.album_children(*parent)) {
    if (child->order) records.push_back(Op(ops::SetAlbumOrder{child->id, std::nullopt}));
  }
  if (records.empty()) return album_count_object("changed", 0);
  const std::size_t n = records.size();
  if (auto done = album_commit_batch(session, "Sort Albums by Name", std::move(records)); !done) {
    return std::unexpected(done.error());
  }
  return album_count_object("changed", n);
}

// ---- Smart albums ----

std::string album_joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += "; ";
    out += t;
  }
  return out;
}

CommandResult album_create_smart_command(Session& session, const json::Value& params) {
  auto name = album_trimmed_name(params, "Smart Album");
  if (!name) return std::unexpected(std::move(name.error()));
  Filter filter;
  if (const json::Value* rules = params.find("rules")) {
    auto merged = merge_rules(Filter{}, *rules, session.catalog, std::nullopt);
    if (!merged) return std::unexpected(std::move(merged.error()));
    filter = std::move(*merged);
  } else {
    filter = view_rules(session);
  }
  Album album;
  album.name = std::move(*name);
  album.parent = album_optional_parent(params);
  album.smart = std::move(filter);
  album.id = session.catalog.alloc_album_id();
  const AlbumId id = album.id;
  if (auto done = session.commit("New Smart Album", Op(ops::AddAlbum{std::move(album)})); !done) {
    return std::unexpected(done.error());
  }
  json::Value out = json::Value::object();
  out.insert("id", id);
  out.insert("count", static_cast<std::uint64_t>(session.catalog.album_count(id)));
  return out;
}

CommandResult album_rule_fields_command(Session&, const json::Value&) { return rule_fields_json(); }

CommandResult album_set_rules_command(Session& session, const json::Value& params) {
  auto id = album_required_album(params);
  if (!id) return std::unexpected(std::move(id.error()));
  const Album* album = session.catalog.album(*id);
  if (!album || !album->smart) return std::unexpected(bad("", "not a smart album"));
  Filter filter;
  const json::Value* from_view = params.find("fromView");
  if (from_view && from_view->if_bool() && *from_view->if_bool()) {
    filter = view_rules(session);
    std::vector<std::string> problems;
    if (filter.rule_set) {
      for (const auto& p : filter.rule_set->check_for(session.catalog, *id)) {
        if (p.code == catalog::rules::ProblemCode::IncludesItself) problems.push_back(p.display());
      }
    }
    if (auto p = session.catalog.album_filter_problem(filter, *id)) {
      if (p->code == catalog::rules::ProblemCode::IncludesItself) problems.push_back(p->display());
    }
    if (!problems.empty()) return std::unexpected(bad("", album_joined(problems)));
  } else {
    const json::Value* replace_value = params.find("replace");
    const bool replace = replace_value && replace_value->if_bool() && *replace_value->if_bool();
    const Filter base = replace ? Filter{} : *album->smart;
    // Without `rules` the merge changes nothing: a rename or a replace that
    // keeps the library folder still works.
    static const json::Value kNoChange = json::Value::object();
    const json::Value* rules = params.find("rules");
    auto merged = merge_rules(base, rules ? *rules : kNoChange, session.catalog, *id);
    if (!merged) return std::unexpected(std::move(merged.error()));
    filter = std::move(*merged);
    if (replace && !(rules && rules->find("libraryFolder"))) filter.library_folder = album->smart->library_folder;
  }
  std::vector<Op> records;
  if (auto name = str_param(params, "name")) {
    std::string trimmed(base::trim_white_space(*name));
    if (!trimmed.empty() && trimmed != album->name) records.push_back(Op(ops::RenameAlbum{*id, std::move(trimmed)}));
  }
  records.push_back(Op(ops::SetAlbumRules{*id, std::move(filter)}));
  Op op = records.size() == 1 ? std::move(records.front()) : Op(ops::Batch{std::move(records)});
  if (auto done = session.commit("Edit Smart Album", std::move(op)); !done) return std::unexpected(done.error());
  return album_count_object("count", session.catalog.album_count(*id));
}

// ---- Album photos, covers and the target album ----

CommandResult album_add_photos_command(Session& session, const json::Value& params) {
  auto id = album_required_album(params);
  if (!id) return std::unexpected(std::move(id.error()));
  auto wanted = album_photo_targets(session, params);
  const Album* album = session.catalog.album(*id);
  if (!album) return std::unexpected(bad("", "no such album"));
  if (album->smart || album->folder) return std::unexpected(bad("", "smart albums and folders can't hold photos"));
  auto targets = album_targets_or_err(session, std::move(wanted));
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto list = album_appended(album->photos, targets->ids);
  const std::uint64_t added = list.size() - album->photos.size();
  std::optional<PhotoId> cover = album->cover;
  if (!cover && !list.empty()) cover = list.front();
  std::vector<Op> records;
  records.push_back(Op(ops::SetAlbumPhotos{*id, std::move(list)}));
  records.push_back(Op(ops::SetAlbumCover{*id, cover}));
  if (auto done = album_commit_batch(session, "Add to Album", std::move(records)); !done) {
    return std::unexpected(done.error());
  }
  json::Value out = json::Value::object();
  out.insert("added", added);
  out.insert("skipped", targets->skipped);
  return out;
}

CommandResult album_remove_photos_command(Session& session, const json::Value& params) {
  AlbumId id = 0;
  if (params.find("id")) {
    auto given = album_required_album(params);
    if (!given) return std::unexpected(std::move(given.error()));
    id = *given;
  } else if (session.source.kind == Kind::Album) {
    id = session.source.album;
  } else {
    return std::unexpected(bad("", "no album: pass `id` or show an album"));
  }
  auto targets = album_photo_targets(session, params);
  const Album* album = session.catalog.album(id);
  if (!album) return std::unexpected(bad("", "no such album"));
  if (album->smart) return std::unexpected(bad("", "smart albums update automatically: change their rules"));
  if (album->folder) return std::unexpected(bad("", "album folders don't hold photos"));
  auto list = album_without(album->photos, targets);
  const std::uint64_t removed = album->photos.size() - list.size();
  std::string name = album->name;
  if (removed > 0) {
    if (auto done = session.commit("Remove from Album", Op(ops::SetAlbumPhotos{id, std::move(list)})); !done) {
      return std::unexpected(done.error());
    }
  }
  json::Value out = json::Value::object();
  out.insert("removed", removed);
  out.insert("album", std::move(name));
  return out;
}

CommandResult album_set_cover_command(Session& session, const json::Value& params) {
  auto id = album_required_album(params);
  if (!id) return std::unexpected(std::move(id.error()));
  std::optional<PhotoId> cover = album_id_value_of(params.find("photo"));
  if (!cover) {
    auto active = session.active();
    if (active && session.catalog.photo(*active)) cover = *active;
  }
  if (auto done = session.commit("Set Album Cover", Op(ops::SetAlbumCover{*id, cover})); !done) {
    return std::unexpected(done.error());
  }
  return json::Value();
}

bool album_holds_photos(const Album* album) { return album && !album->smart && !album->folder; }

CommandResult album_toggle_target_command(Session& session, const json::Value& params) {
  auto targets = album_targets_or_err(session, album_photo_targets(session, params));
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::optional<AlbumId> target;
  if (session.target_album && album_holds_photos(session.catalog.album(*session.target_album))) {
    target = session.target_album;
  } else {
    target = session.catalog.quick_collection();
    if (!target) {
      Album quick;
      quick.name = "Quick Collection";
      quick.quick = true;
      quick.id = session.catalog.alloc_album_id();
      target = quick.id;
      if (auto done = session.commit("New Quick Collection", Op(ops::AddAlbum{std::move(quick)})); !done) {
        return std::unexpected(done.error());
      }
    }
  }
  const Album* album = session.catalog.album(*target);
  if (!album) return std::unexpected(bad("", "no target album"));
  const std::unordered_set<PhotoId> members(album->photos.begin(), album->photos.end());
  const bool remove = !album->photos.empty() && std::all_of(targets->ids.begin(), targets->ids.end(),
                                                            [&](PhotoId id) { return members.contains(id); });
  auto list = remove ? album_without(album->photos, targets->ids) : album_appended(album->photos, targets->ids);
  std::optional<PhotoId> cover;
  if (album->cover && std::find(list.begin(), list.end(), *album->cover) != list.end()) {
    cover = album->cover;
  } else if (!list.empty()) {
    cover = list.front();
  }
  std::string name = album->name;
  std::vector<Op> records;
  records.push_back(Op(ops::SetAlbumPhotos{*target, std::move(list)}));
  records.push_back(Op(ops::SetAlbumCover{*target, cover}));
  if (auto done = album_commit_batch(session, remove ? "Remove from Target Album" : "Add to Target Album", std::move(records));
      !done) {
    return std::unexpected(done.error());
  }
  json::Value out = json::Value::object();
  out.insert("album", *target);
  out.insert("name", std::move(name));
  out.insert("added", !remove);
  out.insert("count", static_cast<std::uint64_t>(session.catalog.album_count(*target)));
  out.insert("skipped", targets->skipped);
  return out;
}

CommandResult album_set_target_command(Session& session, const json::Value& params) {
  auto id = album_id_value_of(params.find("id"));
  if (id) {
    const Album* album = session.catalog.album(*id);
    if (!album) return std::unexpected(bad("", "no such album"));
    if (!album_holds_photos(album)) return std::unexpected(bad("", "smart albums and folders can't hold photos"));
  }
  session.target_album = id;
  json::Value out = json::Value::object();
  out.insert("target", id ? json::Value(*id) : json::Value());
  return out;
}

CommandResult album_clear_quick_command(Session& session, const json::Value&) {
  auto quick = session.catalog.quick_collection();
  if (!quick) return json::Value();
  std::vector<Op> records;
  records.push_back(Op(ops::SetAlbumPhotos{*quick, {}}));
  records.push_back(Op(ops::SetAlbumCover{*quick, std::nullopt}));
  if (auto done = album_commit_batch(session, "Clear Quick Collection", std::move(records)); !done) {
    return std::unexpected(done.error());
  }
  return json::Value();
}

}  // namespace

std::expected<Filter, EngineError> merge_rules(const Filter& base, const json::Value& partial,
                                               const catalog::Catalog& catalog, std::optional<AlbumId> album) {
  auto merged = merge_filter(base, partial, "");
  if (!merged) return std::unexpected(std::move(merged.error()));
  std::vector<std::string> problems;
  const json::Value* rules = partial.find("ruleSet");
  if (rules && !rules->is_null() && merged->rule_set) {
    for (const auto& p : merged->rule_set->check_for(catalog, album)) problems.push_back(p.display());
  }
  const json::Value* album_key = partial.find("album");
  if (album_key && !album_key->is_null()) {
    if (auto p = catalog.album_filter_problem(*merged, album)) problems.push_back(p->display());
  }
  if (!problems.empty()) return std::unexpected(bad("", album_joined(problems)));
  return merged;
}

Filter view_rules(const Session& session) {
  if (session.source.kind == Kind::Album) {
    const Album* album = session.catalog.album(session.source.album);
    if (album && album->smart) {
      const json::Value current = json::to_value(session.filter);
      const json::Value empty = json::to_value(Filter{});
      json::Value changed = json::Value::object();
      if (const auto* fields = current.if_object()) {
        for (const auto& [key, value] : *fields) {
          const json::Value* plain = empty.find(key);
          if (!plain || !(*plain == value)) changed.insert(key, value);
        }
      }
      auto merged = merge_filter(*album->smart, changed, "");
      return merged ? std::move(*merged) : *album->smart;
    }
  }
  Filter filter = session.source.to_filter(session.filter, session.catalog);
  filter.deleted = false;
  if (session.source.kind == Kind::LibraryFolder) filter.library_folder = session.library_folder;
  return filter;
}

json::Value rule_fields_json() {
  json::Value out = json::Value::array();
  for (const auto& field : catalog::rules::fields()) {
    json::Value row = json::Value::object();
    row.insert("field", field.key);
    row.insert("label", field.label);
    row.insert("kind", catalog::rules::kind_name(field.kind));
    auto group = catalog::rules::field_group(field.key);
    row.insert("group", group ? json::Value(*group) : json::Value());
    json::Value op_list = json::Value::array();
    for (const auto& op : catalog::rules::kind_ops(field.kind)) {
      json::Value entry = json::Value::object();
      entry.insert("op", op.key);
      entry.insert("label", op.phrase);
      op_list.push_back(std::move(entry));
    }
    row.insert("ops", std::move(op_list));
    if (field.kind == catalog::rules::Kind::Choice) {
      json::Value choices = json::Value::array();
      json::Value labels = json::Value::object();
      for (const auto& choice : field.choices) {
        choices.push_back(choice.value);
        labels.insert(std::string(choice.value), choice.label);
      }
      row.insert("choices", std::move(choices));
      row.insert("choiceLabels", std::move(labels));
    }
    out.push_back(std::move(row));
  }
  return out;
}

void bind_library_albums(Binder& binder) {
  binder.bind("album.create", album_create_command);
  binder.bind("album.rename", album_rename_command);
  binder.bind("album.delete", album_delete_command);
  binder.bind("album.move", album_move_command);
  binder.bind("album.reorder", album_reorder_command);
  binder.bind("album.sort", album_sort_command);
  binder.bind("album.createSmart", album_create_smart_command);
  binder.bind("album.ruleFields", album_rule_fields_command);
  binder.bind("album.setRules", album_set_rules_command);
  binder.bind("album.addPhotos", album_add_photos_command);
  binder.bind("album.removePhotos", album_remove_photos_command);
  binder.bind("album.setCover", album_set_cover_command);
  binder.bind("album.toggleTarget", album_toggle_target_command);
  binder.bind("album.setTarget", album_set_target_command);
  binder.bind("album.clearQuick", album_clear_quick_command);
}

}  // namespace osprane::engine::cmd
