// Album membership and counts: plain albums by their lists, smart albums by
// their filters through the per-thread memo of smart-album answers.
#include <unordered_set>

#include "catalog/catalog.h"
#include "catalog/query.h"

namespace osprane::catalog {

bool Catalog::album_contains(AlbumId album_id, const Photo& photo) const {
  const Album* a = album(album_id);
  if (!a) return false;
  if (!a->smart) return album_list_holds(album_id, photo.id);
  if (photo.deleted) return false;
  // One photo: the `only` list is searched as it stands rather than hashed.
  query::Prepared prepared;
  if (a->smart->library_folder) prepared.root = a->smart->prepare().root;
  const query::Filter& filter = *a->smart;
  return rules::smart_album_holds(album_id, photo.id, [&] { return filter.matches_in(photo, *this, prepared); });
}

std::size_t Catalog::album_count(AlbumId album_id) const {
  const Album* a = album(album_id);
  if (!a) return 0;
  std::size_t count = 0;
  if (!a->smart) {
    for (PhotoId id : a->photos) {
      const PhotoPtr p = photo(id);
      if (p && !p->deleted) ++count;
    }
    return count;
  }
  const query::Filter& filter = *a->smart;
  const query::Prepared prepared = filter.prepare();
  for (const auto& [id, p] : data_.photos) {
    if (p->deleted) continue;
    if (rules::smart_album_holds(album_id, id, [&] { return filter.matches_in(*p, *this, prepared); })) ++count;
  }
  return count;
}

bool Catalog::album_reaches(AlbumId from, AlbumId to) const {
  std::vector<AlbumId> pending{from};
  std::unordered_set<AlbumId> visited;
  while (!pending.empty()) {
    const AlbumId id = pending.back();
    pending.pop_back();
    if (!visited.insert(id).second) continue;
    const Album* a = album(id);
    if (!a || !a->smart) continue;
    const std::vector<AlbumId> tested = a->smart->albums_tested();
    for (AlbumId t : tested) {
      if (t == to) return true;
    }
    pending.insert(pending.end(), tested.begin(), tested.end());
  }
  return false;
}

std::optional<rules::Problem> Catalog::album_filter_problem(const query::Filter& filter,
                                                            std::optional<AlbumId> album_id) const {
  if (!filter.album || !album_id) return std::nullopt;
  if (*filter.album != *album_id && !album_reaches(*filter.album, *album_id)) return std::nullopt;
  return rules::Problem{{},
                        "its album filter (album " + std::to_string(*filter.album) +
                            ") would make this album include itself",
                        "album", rules::ProblemCode::IncludesItself};
}

std::vector<rules::Problem> Catalog::smart_album_problems(AlbumId album_id) const {
  const Album* a = album(album_id);
  if (!a || !a->smart) return {};
  std::vector<rules::Problem> out;
  if (auto p = album_filter_problem(*a->smart, album_id)) out.push_back(std::move(*p));
  if (a->smart->rule_set) {
    rules::RuleSet upgraded = *a->smart->rule_set;
    upgraded.upgrade();
    for (rules::Problem& p : upgraded.check_for(*this, album_id)) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace osprane::catalog
