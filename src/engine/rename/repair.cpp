#include "engine/rename/repair.h"

#include <algorithm>
#include <map>

namespace osprane::engine::rename {

namespace {

bool same_place(MoveFs& fs, const fs::path& p, const fs::path& x) {
  if (p == x || fs.same_file(p, x)) return true;
  if (p.filename() != x.filename()) return false;
  if (!p.has_parent_path() || !x.has_parent_path()) return false;
  return p.parent_path() == x.parent_path() || fs.same_file(p.parent_path(), x.parent_path());
}

void collect_set_files(const catalog::Op& record, std::map<catalog::model::PhotoId, const catalog::ops::SetFile*>& last,
                       std::vector<catalog::model::PhotoId>& order) {
  if (const auto* batch = std::get_if<catalog::ops::Batch>(&record)) {
    for (const catalog::Op& inner : batch->ops) collect_set_files(inner, last, order);
    return;
  }
  if (const auto* set_file = std::get_if<catalog::ops::SetFile>(&record)) {
    if (!last.contains(set_file->id)) order.push_back(set_file->id);
    last[set_file->id] = set_file;
  }
}

std::string repairing(const SidecarMove& move) {
  return " while repairing " + path_text(move.from) + " → " + path_text(move.to);
}

}  // namespace

std::optional<std::string> RetainedPacket::validate(MoveFs& fs) const {
  if (!version) {
    return "can't verify retained XMP " + path_text(path) +
           ": its content was unreadable when the partial move was recorded";
  }
  auto now = fs.packet_version(path);
  if (!now) return "can't verify retained XMP " + path_text(path) + ": " + now.error().message;
  if (*now != *version) {
    return "retained XMP " + path_text(path) +
           " changed since the partial move; packet ownership must be resolved before retrying";
  }
  return std::nullopt;
}

std::expected<bool, std::string> SidecarMove::validate_repair(MoveFs& fs) const {
  for (const RetainedPacket& packet : retained) {
    if (auto message = packet.validate(fs)) return std::unexpected(std::move(*message));
  }
  if (!shared && is_respelling(fs, from, to)) return false;
  const bool copy = shared || fs.stem_sibling(from).has_value();
  if (fs.exists(to)) return std::unexpected(path_text(to) + " already exists" + repairing(*this));
  return copy;
}

bool SidecarMove::touches(const fs::path& path, MoveFs& fs) const {
  return same_place(fs, path, from) || same_place(fs, path, to);
}

std::optional<std::string> apply_repair(MoveFs& fs, std::vector<SidecarMove>& moves, std::size_t index) {
  if (index >= moves.size()) return std::nullopt;
  const SidecarMove move = moves[index];
  auto allowed = move.validate_repair(fs);
  if (!allowed) return allowed.error();
  const bool copy = *allowed;
  const auto aliases = packet_aliases(move.retained, move.from, fs);
  auto done = copy ? fs.copy_no_replace(move.from, move.to) : move_one(fs, move.from, move.to);
  if (!done) return "rename " + path_text(move.from) + " → " + path_text(move.to) + ": " + done.error().message;
  for (SidecarMove& other : moves) advance_packets(other.retained, aliases, move.to, copy, fs);
  moves.erase(moves.begin() + static_cast<std::ptrdiff_t>(index));
  return std::nullopt;
}

std::optional<std::string> retry_sidecars_for_paths(MoveFs& fs, std::vector<SidecarMove>& moves,
                                                    const std::vector<fs::path>& paths) {
  auto touched = [&](const SidecarMove& move) {
    return std::any_of(paths.begin(), paths.end(), [&](const fs::path& p) { return move.touches(p, fs); });
  };
  for (const SidecarMove& move : moves) {
    if (!touched(move)) continue;
    if (auto allowed = move.validate_repair(fs); !allowed) return allowed.error();
  }
  std::size_t i = 0;
  while (i < moves.size()) {
    const SidecarMove& move = moves[i];
    if (!touched(move)) {
      ++i;
      continue;
    }
    for (const fs::path& p : paths) {
      if (!fs.exists(p)) continue;
      if (fs.same_file(p, move.from) || fs.same_file(p, move.to)) continue;
      const bool retained = std::any_of(move.retained.begin(), move.retained.end(),
                                        [&](const RetainedPacket& r) { return fs.same_file(p, r.path); });
      if (retained) continue;
      return path_text(p) + " already exists" + repairing(move);
    }
    if (auto message = apply_repair(fs, moves, i)) return message;
  }
  return std::nullopt;
}

void set_file_ops_to(const catalog::Op& record, const std::set<std::string>& paths, std::vector<catalog::Op>& out) {
  if (paths.empty()) return;
  std::map<catalog::model::PhotoId, const catalog::ops::SetFile*> last;
  std::vector<catalog::model::PhotoId> order;
  collect_set_files(record, last, order);
  for (catalog::model::PhotoId id : order) {
    const catalog::ops::SetFile* set_file = last.at(id);
    const std::string* path = set_file->source.path();
    if (path && paths.contains(*path)) out.push_back(catalog::Op(*set_file));
  }
}

}  // namespace osprane::engine::rename
