#include "engine/rename/moves.h"

#include <algorithm>

#include "base/text.h"

namespace osprane::engine::rename {

namespace {

fs::path replace_ext(fs::path path, const char* ext) {
  path.replace_extension(ext);
  return path;
}

fs::path add_xmp(const fs::path& path) {
  fs::path out = path;
  out += ".xmp";
  return out;
}

bool contains(const std::vector<fs::path>& list, const fs::path& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

// Step 5.2 and 5.3 of a sidecar move: whether candidate S goes to D, and
// whether it is shared.
struct SidecarStep {
  bool go = false;
  bool shared = false;
};

SidecarStep sidecar_step(MoveFs& fs, const SidecarCandidate& candidate, const fs::path& dest) {
  SidecarStep step;
  if (!sidecar_present(fs, candidate)) return step;
  step.shared = candidate.naming == SidecarNaming::Stem && fs.stem_sibling(candidate.path).has_value();
  if (!fs.is_file(candidate.path)) return step;
  step.go = !fs.exists(dest) || (!step.shared && is_respelling(fs, candidate.path, dest));
  return step;
}

struct DoneMove {
  fs::path from;
  fs::path to;
  bool shared = false;
};

}  // namespace

std::vector<SidecarCandidate> sidecars(const fs::path& photo) {
  return {
      {replace_ext(photo, ".XMP"), SidecarNaming::Stem, true},
      {replace_ext(photo, ".xmp"), SidecarNaming::Stem, false},
      {replace_ext(add_xmp(photo), ".XMP"), SidecarNaming::Full, true},
      {add_xmp(photo), SidecarNaming::Full, false},
  };
}

fs::path sidecar_destination(const SidecarCandidate& candidate, const fs::path& photo_to) {
  fs::path dest = candidate.naming == SidecarNaming::Stem ? replace_ext(photo_to, ".xmp") : add_xmp(photo_to);
  if (candidate.upper) dest.replace_extension(".XMP");
  return dest;
}

bool sidecar_present(MoveFs& fs, const SidecarCandidate& candidate) {
  if (!fs.is_file(candidate.path)) return false;
  return !candidate.upper || fs.listed(candidate.path);
}

std::vector<fs::path> packet_aliases(const std::vector<RetainedPacket>& retained, const fs::path& path, MoveFs& fs) {
  std::vector<fs::path> out;
  for (const RetainedPacket& packet : retained) {
    if (packet.path == path || fs.same_file(packet.path, path)) out.push_back(packet.path);
  }
  return out;
}

void advance_packets(std::vector<RetainedPacket>& retained, const std::vector<fs::path>& aliases, const fs::path& to,
                     bool copied, MoveFs& fs) {
  auto first = std::find_if(retained.begin(), retained.end(),
                            [&](const RetainedPacket& p) { return contains(aliases, p.path); });
  if (first == retained.end()) return;
  const std::optional<PacketVersion> version = first->version;
  if (!copied) {
    std::erase_if(retained, [&](const RetainedPacket& p) { return contains(aliases, p.path) && !fs.is_file(p.path); });
  }
  const bool known = std::any_of(retained.begin(), retained.end(), [&](const RetainedPacket& p) { return p.path == to; });
  if (!known) retained.push_back(RetainedPacket{version, to});
}

void note_companions(std::vector<SidecarMove>& moves, const std::vector<RetainedPacket>& retained) {
  for (SidecarMove& move : moves) move.retained = retained;
}

std::expected<void, MoveError> move_file_with(MoveFs& fs, const std::string& from_text, const std::string& to_text) {
  const fs::path from(from_text);
  const fs::path to(to_text);
  if (from == to) return {};
  if (fs.exists(to) && !is_respelling(fs, from, to)) {
    return std::unexpected(MoveError{to_text + " already exists", {}, false});
  }
  const std::vector<SidecarCandidate> candidates = sidecars(from);
  std::vector<RetainedPacket> retained;
  for (const SidecarCandidate& candidate : candidates) {
    if (!sidecar_present(fs, candidate)) continue;
    auto version = fs.packet_version(candidate.path);
    retained.push_back(RetainedPacket{version ? std::optional(*version) : std::nullopt, candidate.path});
  }
  if (auto moved = move_one(fs, from, to); !moved) {
    return std::unexpected(MoveError{"rename " + from_text + ": " + moved.error().message, {}, false});
  }

  std::vector<DoneMove> done;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const SidecarCandidate& candidate = candidates[i];
    const fs::path dest = sidecar_destination(candidate, to);
    const SidecarStep step = sidecar_step(fs, candidate, dest);
    if (!step.go) continue;
    const auto aliases = packet_aliases(retained, candidate.path, fs);
    auto result = step.shared ? fs.copy_no_replace(candidate.path, dest) : move_one(fs, candidate.path, dest);
    if (result) {
      advance_packets(retained, aliases, dest, step.shared, fs);
      done.push_back(DoneMove{candidate.path, dest, step.shared});
      continue;
    }

    // Roll back: the photo first, then the sidecars already moved.
    std::string message = "rename " + path_text(candidate.path) + ": " + result.error().message;
    std::vector<SidecarMove> unfinished;
    if (auto back = move_one(fs, to, from); !back) {
      message += "; " + from_text + " could not be moved back (" + back.error().message + "): it is now " + to_text;
      if (!done.empty()) {
        message += " with its sidecar ";
        for (std::size_t k = 0; k < done.size(); ++k) {
          if (k > 0) message += ", ";
          message += path_text(done[k].to);
        }
      }
      unfinished.push_back(SidecarMove{candidate.path, dest, {}, step.shared});
      for (std::size_t j = i + 1; j < candidates.size(); ++j) {
        const fs::path later_dest = sidecar_destination(candidates[j], to);
        const SidecarStep later = sidecar_step(fs, candidates[j], later_dest);
        if (!later.go) continue;
        const std::string later_from = base::to_lower(path_text(candidates[j].path));
        const std::string later_to = base::to_lower(path_text(later_dest));
        const bool duplicate = std::any_of(unfinished.begin(), unfinished.end(), [&](const SidecarMove& m) {
          return base::to_lower(path_text(m.from)) == later_from && base::to_lower(path_text(m.to)) == later_to &&
                 fs.same_file(m.from, candidates[j].path);
        });
        if (!duplicate) unfinished.push_back(SidecarMove{candidates[j].path, later_dest, {}, later.shared});
      }
      note_companions(unfinished, retained);
      return std::unexpected(MoveError{std::move(message), std::move(unfinished), true});
    }
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      if (it->shared) {
        if (fs.remove_file(it->to)) std::erase_if(retained, [&](const RetainedPacket& p) { return p.path == it->to; });
        continue;
      }
      const auto back_aliases = packet_aliases(retained, it->to, fs);
      if (auto returned = move_one(fs, it->to, it->from); returned) {
        advance_packets(retained, back_aliases, it->from, false, fs);
      } else {
        message += "; sidecar " + path_text(it->from) + " could not be moved back (" + returned.error().message +
                   "): it is now " + path_text(it->to);
        unfinished.push_back(SidecarMove{it->to, it->from, {}, false});
      }
    }
    note_companions(unfinished, retained);
    return std::unexpected(MoveError{std::move(message), std::move(unfinished), false});
  }
  return {};
}

std::expected<void, BatchMoveError> move_all(MoveFs& fs, const std::vector<FilePair>& pairs) {
  std::vector<const FilePair*> moved;
  for (const FilePair& pair : pairs) {
    auto result = move_file_with(fs, pair.first, pair.second);
    if (result) {
      moved.push_back(&pair);
      continue;
    }
    BatchMoveError error{std::move(result.error().message), {}, std::move(result.error().sidecar_moves)};
    if (result.error().moved) error.stuck.push_back(pair);
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      const FilePair& done = **it;
      auto back = move_file_with(fs, done.second, done.first);
      if (back) continue;
      error.message += "; " + done.second + " could not be moved back to " + done.first + ": " + back.error().message;
      if (!back.error().moved) error.stuck.push_back(done);
      for (SidecarMove& m : back.error().sidecar_moves) error.sidecar_moves.push_back(std::move(m));
    }
    return std::unexpected(std::move(error));
  }
  return {};
}

}  // namespace osprane::engine::rename
