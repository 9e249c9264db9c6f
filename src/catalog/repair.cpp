// Mending a catalog read from a snapshot before anything else sees it.
#include <limits>
#include <unordered_set>

#include "catalog/catalog.h"

namespace osprane::catalog {

std::vector<std::string> Catalog::repair() {
  std::vector<std::string> messages;
  auto say = [&messages](std::string text) { messages.push_back(std::move(text)); };

  std::vector<PhotoId> misfiled;
  for (const auto& [key, ptr] : data_.photos) {
    if (ptr->id != key) {
      say("photo " + std::to_string(ptr->id) + " was filed as " + std::to_string(key));
      misfiled.push_back(key);
    }
  }
  for (PhotoId key : misfiled) data_.photos.find_mut(key)->make_exclusive().id = key;
  for (auto& [key, a] : data_.albums) {
    if (a.id != key) {
      say("album " + std::to_string(a.id) + " was filed as " + std::to_string(key));
      a.id = key;
    }
  }
  for (auto it = data_.stacks.begin(); it != data_.stacks.end();) {
    const StackId key = it->first;
    Stack& s = it->second;
    if (s.id != key) {
      say("stack " + std::to_string(s.id) + " was filed as " + std::to_string(key));
      s.id = key;
    }
    std::vector<PhotoId> kept;
    std::unordered_set<PhotoId> seen;
    for (PhotoId p : s.photos) {
      if (data_.photos.contains(p) && seen.insert(p).second) kept.push_back(p);
    }
    if (kept.size() != s.photos.size()) {
      say("stack " + std::to_string(key) + ": " + std::to_string(s.photos.size() - kept.size()) +
          " missing or repeated photo(s) left out");
      s.photos = std::move(kept);
    }
    if (s.photos.size() < 2) {
      say("stack " + std::to_string(key) + " had fewer than two photos: removed");
      it = data_.stacks.erase(it);
    } else {
      ++it;
    }
  }
  std::unordered_set<PhotoId> claimed;
  for (auto it = data_.stacks.begin(); it != data_.stacks.end();) {
    Stack& s = it->second;
    std::vector<PhotoId> kept;
    for (PhotoId p : s.photos) {
      if (claimed.insert(p).second) kept.push_back(p);
    }
    if (kept.size() != s.photos.size()) {
      say("stack " + std::to_string(it->first) + ": " + std::to_string(s.photos.size() - kept.size()) +
          " photo(s) already in another stack left out");
      s.photos = std::move(kept);
    }
    if (s.photos.size() < 2) it = data_.stacks.erase(it);
    else ++it;
  }
  std::vector<std::pair<AlbumId, std::optional<AlbumId>>> parents;
  for (const auto& [key, a] : data_.albums) parents.emplace_back(key, a.parent);
  for (const auto& [id, parent] : parents) {
    if (!parent) continue;
    bool bad = false;
    AlbumId cur = *parent;
    std::size_t steps = 0;
    while (true) {
      const Album* a = album(cur);
      if (cur == id || steps > data_.albums.size() || !a || !a->folder) {
        bad = true;
        break;
      }
      ++steps;
      if (!a->parent) break;
      cur = *a->parent;
    }
    if (bad) {
      say("album " + std::to_string(id) + ": its folder " + std::to_string(*parent) +
          " is missing, not a folder or inside it: moved to the top level");
      data_.albums.at(id).parent.reset();
    }
  }
  auto needed = [](const auto& map) -> std::uint64_t {
    if (map.empty()) return 0;
    const std::uint64_t top = map.rbegin()->first;
    return top == std::numeric_limits<std::uint64_t>::max() ? top : top + 1;
  };
  const std::uint64_t photo_need = needed(data_.photos);
  const std::uint64_t album_need = needed(data_.albums);
  const std::uint64_t stack_need = needed(data_.stacks);
  if (data_.next_photo < photo_need || data_.next_album < album_need || data_.next_stack < stack_need) {
    say("id counters behind the ids in use: moved past them");
    data_.next_photo = std::max(data_.next_photo, photo_need);
    data_.next_album = std::max(data_.next_album, album_need);
    data_.next_stack = std::max(data_.next_stack, stack_need);
  }
  if (!messages.empty()) indexes_.reset();
  return messages;
}

}  // namespace osprane::catalog
