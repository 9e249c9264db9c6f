// Renaming and moving photo files from the session: files move first, with
// their sidecars and never over another file; the catalog commits after;
// files go back when the catalog refuses, and files that can neither move
// nor go back are followed by the catalog.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "catalog/folder_key.h"
#include "engine/folder_on_disk.h"
#include "engine/rename/repair.h"
#include "engine/session.h"

namespace osprane::engine {

namespace {

using catalog::Op;
namespace ops = catalog::ops;
using rename::BatchMoveError;
using rename::FilePair;
using rename::SidecarMove;

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

std::vector<FilePair> reversed_pairs(const std::vector<FilePair>& pairs) {
  std::vector<FilePair> out;
  out.reserve(pairs.size());
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) out.emplace_back(it->second, it->first);
  return out;
}

void last_set_files(const Op& record, std::map<PhotoId, const ops::SetFile*>& last, std::vector<PhotoId>& order) {
  if (const auto* batch = std::get_if<ops::Batch>(&record)) {
    for (const Op& inner : batch->ops) last_set_files(inner, last, order);
    return;
  }
  if (const auto* set_file = std::get_if<ops::SetFile>(&record)) {
    if (!last.contains(set_file->id)) order.push_back(set_file->id);
    last[set_file->id] = set_file;
  }
}

std::string fail_back(const std::string& text) { return "can't move the files back: " + text; }

}  // namespace

void Session::retire_moves(std::vector<SidecarMove>& moves) {
  for (SidecarMove& move : moves) retired_moves.push_back(std::move(move));
  moves.clear();
}

std::vector<rename::RenamePlan> Session::plan_rename(const std::vector<PhotoId>& ids, std::string_view tmpl,
                                                     std::uint64_t start) {
  rename::MoveFs& fs = *move_fs;
  return rename::plan_rename_core(
      rename::rename_photos(catalog, ids), tmpl, start, [&](const std::string& p) { return fs.exists(p); },
      [&](const std::string& a, const std::string& b) { return fs.same_file(a, b); });
}

// Every list of unfinished sidecar moves, in the order they are walked:
// the retired ones, then the undo steps oldest first, then the redo steps.
std::vector<std::vector<SidecarMove>*> Session::sidecar_move_lists() {
  std::vector<std::vector<SidecarMove>*> lists;
  lists.push_back(&retired_moves);
  for (UndoEntry& entry : undo) lists.push_back(&entry.moves);
  for (UndoEntry& entry : redo) lists.push_back(&entry.moves);
  return lists;
}

std::expected<void, EngineError> Session::repair_sidecars_with() {
  rename::MoveFs& fs = *move_fs;
  const auto lists = sidecar_move_lists();
  for (auto* list : lists) {
    for (const SidecarMove& move : *list) {
      if (auto allowed = move.validate_repair(fs); !allowed) return std::unexpected(EngineError::message(allowed.error()));
    }
  }
  for (auto* list : lists) {
    while (!list->empty()) {
      for (const SidecarMove& move : *list) {
        if (auto allowed = move.validate_repair(fs); !allowed) {
          return std::unexpected(EngineError::message(allowed.error()));
        }
      }
      if (auto message = rename::apply_repair(fs, *list, 0)) return std::unexpected(EngineError::message(*message));
    }
  }
  return {};
}

std::optional<std::string> Session::retry_sidecar_moves_for_paths(std::span<const std::filesystem::path> paths) {
  const std::vector<std::filesystem::path> list(paths.begin(), paths.end());
  for (auto* moves : sidecar_move_lists()) {
    if (moves->empty()) continue;
    if (auto failed = rename::retry_sidecars_for_paths(*move_fs, *moves, list)) return failed;
  }
  return std::nullopt;
}

void Session::note_sidecar_write(const std::filesystem::path& path, std::string_view bytes) {
  const rename::PacketVersion written{preview::hash_bytes(bytes), bytes.size()};
  for (auto* moves : sidecar_move_lists()) {
    for (SidecarMove& move : *moves) {
      for (rename::RetainedPacket& packet : move.retained) {
        if (move_fs->same_file(packet.path, path)) packet.version = written;
      }
    }
  }
}

std::expected<void, EngineError> Session::validate_sidecar_packets_for_paths(
    std::span<const std::filesystem::path> paths) {
  if (paths.empty()) return {};
  rename::MoveFs& fs = *move_fs;
  for (auto* moves : sidecar_move_lists()) {
    for (const SidecarMove& move : *moves) {
      const bool touched =
          std::any_of(paths.begin(), paths.end(), [&](const std::filesystem::path& p) { return move.touches(p, fs); });
      if (touched) {
        if (auto allowed = move.validate_repair(fs); !allowed) return std::unexpected(EngineError::message(allowed.error()));
        continue;
      }
      for (const rename::RetainedPacket& packet : move.retained) {
        const bool same = std::any_of(paths.begin(), paths.end(),
                                      [&](const std::filesystem::path& p) { return fs.same_file(packet.path, p); });
        if (!same) continue;
        if (auto message = packet.validate(fs)) return std::unexpected(EngineError::message(*message));
      }
    }
  }
  return {};
}

std::expected<std::size_t, EngineError> Session::apply_file_plans(
    const std::vector<rename::RenamePlan>& plans, const std::function<std::string(std::size_t)>& label) {
  if (auto repaired = repair_sidecars_with(); !repaired) return std::unexpected(std::move(repaired.error()));

  std::unordered_map<std::string, const rename::RenamePlan*> by_path;
  std::unordered_map<PhotoId, const rename::RenamePlan*> by_id;
  for (const rename::RenamePlan& plan : plans) {
    if (plan.from_path) {
      by_path.emplace(*plan.from_path, &plan);
    } else {
      by_id.emplace(plan.id, &plan);
    }
  }
  ops::Batch batch;
  for (const auto& [id, photo] : catalog.photos()) {
    const std::string* path = photo->source.path();
    const rename::RenamePlan* plan = nullptr;
    if (path) {
      if (auto it = by_path.find(*path); it != by_path.end()) plan = it->second;
    } else if (auto it = by_id.find(id); it != by_id.end()) {
      plan = it->second;
    }
    if (!plan) continue;
    catalog::model::Source source = plan->to_path ? catalog::model::Source::file(*plan->to_path) : photo->source;
    if (plan->to == photo->file_name && source == photo->source) continue;
    batch.ops.push_back(Op(ops::SetFile{id, plan->to, std::move(source)}));
  }
  const std::size_t changed = batch.ops.size();
  Op record(std::move(batch));

  std::vector<FilePair> pairs;
  for (const rename::RenamePlan& plan : plans) {
    if (!plan.from_path || !plan.to_path) continue;
    if (std::filesystem::path(*plan.from_path) == std::filesystem::path(*plan.to_path)) continue;
    pairs.emplace_back(*plan.from_path, *plan.to_path);
  }
  if (auto moved = rename::move_all(*move_fs, pairs); !moved) {
    auto [message, follow_ups] = follow_stuck(record, std::move(moved.error()), true);
    return std::unexpected(EngineError::message(std::move(message)));
  }
  if (changed == 0) return 0;
  auto committed = commit(label(changed), std::move(record));
  if (committed) return changed;
  auto back = rename::move_all(*move_fs, reversed_pairs(pairs));
  if (back) return std::unexpected(std::move(committed.error()));
  return std::unexpected(EngineError::message(committed.error().display() +
                                              "; the renamed files could not all be moved back: " +
                                              back.error().message));
}

std::pair<std::string, std::vector<Op>> Session::follow_stuck(const Op& record, BatchMoveError error, bool commit_step) {
  if (error.stuck.empty() && !(commit_step && !error.sidecar_moves.empty())) return {std::move(error.message), {}};
  std::set<std::string> destinations;
  for (const FilePair& pair : error.stuck) destinations.insert(pair.second);
  std::vector<Op> followed;
  rename::set_file_ops_to(record, destinations, followed);
  Op batch(ops::Batch{std::move(followed)});
  std::string joined;
  for (const FilePair& pair : error.stuck) {
    if (!joined.empty()) joined += ", ";
    joined += pair.first + " → " + pair.second;
  }
  const std::size_t count = error.stuck.size();
  std::string message = std::move(error.message);
  std::vector<Op> follow_ups;
  std::expected<void, EngineError> done;
  if (commit_step) {
    const std::string label =
        count == 0 ? std::string("Repair Rename Sidecars") : "Rename " + std::to_string(count) + " Photo" + plural(count) + " (partly)";
    done = commit(label, std::move(batch));
    if (done) {
      for (SidecarMove& move : error.sidecar_moves) undo.back().moves.push_back(std::move(move));
    }
  } else {
    Op copy = batch.clone();
    auto inverse = apply_catalog(std::move(batch));
    if (inverse) {
      applied_ops.push_back(std::move(copy));
      follow_ups.push_back(std::move(*inverse));
    } else {
      done = std::unexpected(std::move(inverse.error()));
    }
  }
  if (count == 0) return {std::move(message), std::move(follow_ups)};
  if (done) {
    message += ". " + std::to_string(count) + " file" + plural(count) +
               " could not be moved back and kept the new name; the library now points there: " + joined;
  } else {
    message += ". " + std::to_string(count) + " file" + plural(count) +
               " could not be moved back and the library could not follow (" + done.error().display() +
               "); relink with Find Missing Photos: " + joined;
  }
  return {std::move(message), std::move(follow_ups)};
}

std::vector<FilePair> Session::file_moves(const UndoEntry& entry) const {
  std::map<PhotoId, const ops::SetFile*> last;
  std::vector<PhotoId> order;
  last_set_files(entry.inverse, last, order);
  std::vector<FilePair> pairs;
  std::set<std::string> used;
  for (PhotoId id : order) {
    const std::string* to = last.at(id)->source.path();
    if (!to) continue;
    auto photo = catalog.photo(id);
    if (!photo) continue;
    const std::string* current = photo->source.path();
    if (!current) continue;
    if (std::filesystem::path(*current) == std::filesystem::path(*to)) continue;
    if (!used.insert(*current).second) continue;
    pairs.emplace_back(*current, *to);
  }
  return pairs;
}

std::expected<Op, EngineError> Session::apply_with_files(UndoEntry& entry) {
  rename::MoveFs& fs = *move_fs;
  for (const SidecarMove& move : entry.moves) {
    if (auto allowed = move.validate_repair(fs); !allowed) return std::unexpected(EngineError::message(fail_back(allowed.error())));
  }
  const std::vector<FilePair> pairs = file_moves(entry);
  if (entry.folder || !entry.moves.empty() || !pairs.empty()) {
    if (auto repaired = repair_sidecars_with(); !repaired) {
      return std::unexpected(EngineError::message(fail_back(repaired.error().display())));
    }
  }
  while (!entry.moves.empty()) {
    for (const SidecarMove& move : entry.moves) {
      if (auto allowed = move.validate_repair(fs); !allowed) {
        return std::unexpected(EngineError::message(fail_back(allowed.error())));
      }
    }
    if (auto message = rename::apply_repair(fs, entry.moves, 0)) return std::unexpected(EngineError::message(fail_back(*message)));
  }
  if (entry.folder) {
    if (auto moved = folder_on_disk(entry.folder->from, entry.folder->to); !moved) {
      return std::unexpected(EngineError::message("can't move the folder back: " + moved.error()));
    }
  }
  const auto undo_folder = [&] {
    if (entry.folder) (void)folder_on_disk(entry.folder->to, entry.folder->from);
  };
  if (auto moved = rename::move_all(fs, pairs); !moved) {
    for (const SidecarMove& move : moved.error().sidecar_moves) entry.moves.push_back(move);
    if (moved.error().stuck.empty()) undo_folder();
    auto [message, follow_ups] = follow_stuck(entry.inverse, std::move(moved.error()), false);
    entry.ops.insert(entry.ops.begin(), std::make_move_iterator(follow_ups.begin()),
                     std::make_move_iterator(follow_ups.end()));
    return std::unexpected(EngineError::message(fail_back(message)));
  }
  auto reverse = apply_catalog(entry.inverse.clone());
  if (!reverse) {
    auto back = rename::move_all(fs, reversed_pairs(pairs));
    if (back) {
      undo_folder();
      return std::unexpected(std::move(reverse.error()));
    }
    for (const SidecarMove& move : back.error().sidecar_moves) entry.moves.push_back(move);
    return std::unexpected(EngineError::message(reverse.error().display() + "; the files could not all be moved back: " +
                                                back.error().message));
  }
  if (entry.folder) follow_folder(*this, entry.folder->from, entry.folder->to);
  if (entry.ops.empty()) return std::move(*reverse);
  ops::Batch combined;
  if (auto* inner = std::get_if<ops::Batch>(&*reverse)) {
    combined.ops = std::move(inner->ops);
  } else {
    combined.ops.push_back(std::move(*reverse));
  }
  for (Op& op : entry.ops) combined.ops.push_back(std::move(op));
  entry.ops.clear();
  return Op(std::move(combined));
}

std::optional<sync::FolderChanges> Session::take_folder_changes(std::string_view folder) {
  std::optional<sync::FolderChanges> kept = std::exchange(folder_changes, std::nullopt);
  if (!kept || catalog::query::folder_key(kept->path) != catalog::query::folder_key(folder)) return std::nullopt;
  catalog::query::Filter in_folder;
  in_folder.library_folder = std::string(folder);
  std::vector<PhotoId> now = catalog.query(in_folder, catalog::query::Sort{});
  std::vector<PhotoId> seen;
  seen.reserve(kept->photos.size());
  for (const catalog::model::PhotoPtr& photo : kept->photos) seen.push_back(photo->id);
  std::sort(now.begin(), now.end());
  std::sort(seen.begin(), seen.end());
  if (now != seen) return std::nullopt;
  for (const catalog::model::PhotoPtr& photo : kept->photos) {
    if (!sync::same_for_sync(photo, catalog.photo(photo->id))) return std::nullopt;
  }
  return kept;
}

}  // namespace osprane::engine
