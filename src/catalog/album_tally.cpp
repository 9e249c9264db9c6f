#include "catalog/album_tally.h"

#include <limits>

namespace osprane::catalog {

namespace {

// A folder holds albums, not photos: its count is never the sum of theirs,
// nor a photo list it might carry.
std::uint64_t plain_count(const Catalog& catalog, const Album& album) {
  return album.folder ? 0 : catalog.album_count(album.id);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a ? std::numeric_limits<std::uint64_t>::max()
                                                                      : a * b;
}

}  // namespace

void Members::set(PhotoId id, bool present) {
  if (auto* sparse = std::get_if<std::unordered_set<PhotoId>>(&form_)) {
    if (present) sparse->insert(id);
    else sparse->erase(id);
    return;
  }
  Dense& dense = std::get<Dense>(form_);
  const std::uint64_t w = id / 64;
  const std::uint64_t bit = std::uint64_t{1} << (id % 64);
  if (w < dense.words.size()) {
    std::uint64_t& word = dense.words[static_cast<std::size_t>(w)];
    if ((word & bit) && !present) {
      word &= ~bit;
      if (dense.count > 0) --dense.count;
    } else if (!(word & bit) && present) {
      word |= bit;
      dense.count = saturating_add(dense.count, 1);
    }
    return;
  }
  if (!present) return;
  if (w >= saturating_add(saturating_mul(4, dense.count), 1024)) {
    std::unordered_set<PhotoId> ids;
    for (std::size_t i = 0; i < dense.words.size(); ++i) {
      for (unsigned b = 0; b < 64; ++b) {
        if (dense.words[i] >> b & 1) ids.insert(i * 64 + b);
      }
    }
    ids.insert(id);
    form_ = std::move(ids);
    return;
  }
  dense.words.resize(static_cast<std::size_t>(w) + 1, 0);
  dense.words[static_cast<std::size_t>(w)] |= bit;
  dense.count = saturating_add(dense.count, 1);
}

bool Members::contains(PhotoId id) const {
  if (const auto* sparse = std::get_if<std::unordered_set<PhotoId>>(&form_)) return sparse->contains(id);
  const Dense& dense = std::get<Dense>(form_);
  const std::uint64_t w = id / 64;
  return w < dense.words.size() && (dense.words[static_cast<std::size_t>(w)] >> (id % 64) & 1);
}

std::uint64_t Members::count() const {
  if (const auto* sparse = std::get_if<std::unordered_set<PhotoId>>(&form_)) return sparse->size();
  return std::get<Dense>(form_).count;
}

std::size_t Members::words() const {
  const auto* dense = std::get_if<Dense>(&form_);
  return dense ? dense->words.size() : 0;
}

AlbumTally AlbumTally::of(const Catalog& catalog) {
  AlbumTally tally;
  for (const auto& [id, album] : catalog.albums()) {
    if (!album.smart) {
      tally.counts[id] = plain_count(catalog, album);
      continue;
    }
    Members members;
    for (const auto& [photo_id, photo] : catalog.photos()) {
      if (catalog.album_contains(id, *photo)) members.set(photo_id, true);
    }
    tally.counts[id] = members.count();
    tally.members.emplace(id, std::move(members));
  }
  tally.version = catalog.version();
  return tally;
}

bool AlbumTally::update(const Catalog& catalog) {
  if (version == catalog.version()) return true;
  const auto touched = catalog.touched_since(version);
  const auto changed = catalog.aspects_since(version);
  if (!touched || !changed || touched->size() > kMaxTouched) {
    *this = of(catalog);
    return false;
  }
  for (auto& [album, held] : members) {
    for (const PhotoId id : *touched) {
      const PhotoPtr photo = catalog.photo(id);
      held.set(id, photo && catalog.album_contains(album, *photo));
    }
    counts[album] = held.count();
  }
  if (*changed & aspects::OTHER) {
    for (const auto& [id, album] : catalog.albums()) {
      if (!album.smart) counts[id] = plain_count(catalog, album);
    }
  }
  version = catalog.version();
  return true;
}

}  // namespace osprane::catalog
