#include "engine/sync/folder_changes.h"

#include "json/codec.h"

namespace osprane::engine::sync {

namespace {

json::Value folder_photos_json(const std::vector<FolderPhoto>& photos) {
  json::Value out = json::Value::array();
  for (const FolderPhoto& photo : photos) {
    json::Value item = json::Value::object();
    item.insert("id", photo.id);
    item.insert("path", photo.path);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

json::Value to_json(const FolderChanges& changes) {
  json::Value out = json::Value::object();
  out.insert("path", changes.path);
  out.insert("new", json::to_value(changes.new_files));
  out.insert("duplicates", changes.duplicates);
  out.insert("unreadable", json::to_value(changes.unreadable));
  out.insert("missing", folder_photos_json(changes.missing));
  out.insert("metadata", folder_photos_json(changes.metadata));
  json::Value moved = json::Value::array();
  for (const FolderMoved& move : changes.moved) {
    json::Value item = json::Value::object();
    item.insert("id", move.id);
    item.insert("from", move.from);
    item.insert("to", move.to);
    moved.push_back(std::move(item));
  }
  out.insert("moved", std::move(moved));
  out.insert("offline", changes.offline);
  return out;
}

bool same_for_sync(const catalog::model::PhotoPtr& a, const catalog::model::PhotoPtr& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  const catalog::model::Photo& x = *a;
  const catalog::model::Photo& y = *b;
  if (!(x.source == y.source && x.deleted == y.deleted && x.local == y.local && x.copy_of == y.copy_of &&
        x.content_hash == y.content_hash && x.label == y.label && x.flag == y.flag && x.rating == y.rating &&
        x.file_size == y.file_size && x.captured == y.captured && x.edited == y.edited)) {
    return false;
  }
  if (!(*x.develop == *y.develop)) return false;
  // Face regions are the analysis's business, not a synchronize's.
  catalog::model::Meta mx = x.meta;
  catalog::model::Meta my = y.meta;
  mx.regions.clear();
  my.regions.clear();
  return mx == my;
}

}  // namespace osprane::engine::sync
