// The catalog's queries: one pass over the photos in id order, matched on
// the shared pool, then one sort by the view's total order; and the
// following of an earlier result from the photos touched since.
#include <algorithm>
#include <array>
#include <compare>
#include <cstring>

#include "base/parallel.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/folder_key.h"
#include "catalog/internal/column_screen.h"
#include "catalog/internal/photo_pass.h"

namespace osprane::catalog {

namespace {

// A scope filter needs only its folder key; its `only` list is searched as
// it stands.
query::Prepared folder_key_only(const query::Filter& filter) {
  query::Prepared prepared;
  if (filter.library_folder && !base::trim_white_space(*filter.library_folder).empty()) {
    prepared.root = query::folder_key(*filter.library_folder);
  }
  return prepared;
}

std::vector<const Photo*> all_photos(const PhotoTable& table) { return table.records(); }

// The record fields the common tests read, and then the texts they point to.
void fetch_photo_fields(const Photo& p) {
  __builtin_prefetch(&p.captured);
  __builtin_prefetch(&p.meta.keywords);
  __builtin_prefetch(&p.rating);
  __builtin_prefetch(&p.deleted);
}

void fetch_photo_texts(const Photo& p) {
  if (p.captured) __builtin_prefetch(p.captured->data());
  if (!p.meta.keywords.empty()) __builtin_prefetch(p.meta.keywords.data());
}

// The photos that pass `filter`, in id order: each block's compact rows
// rule out what they can, and the rest take the full test. Blocks run on
// the shared pool, as one photo pass.
std::vector<const Photo*> screened_photos(const PhotoTable& table, const query::Filter& filter, const Catalog& catalog) {
  const query::Prepared prepared = filter.prepare();
  const internal::Screen screen(filter);
  const std::size_t blocks = table.block_count();
  std::vector<std::vector<const Photo*>> found(blocks);
  internal::photo_pass(blocks, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      const auto entries = table.block_entries(b);
      const internal::PhotoColumns& rows = table.block_columns(b);
      std::vector<const Photo*>& out = found[b];
      // The rows first; then the full test on what they let through, the
      // records (which lie anywhere in memory) fetched some photos ahead.
      std::array<const Photo*, 2 * 512 + 1> kept;
      std::size_t count = 0;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        kept[count] = entries[i].second.get();
        count += screen.passes(rows[i]) && count + 1 < kept.size() ? 1 : 0;
      }
      if (count + 1 >= kept.size()) {
        // A block this large does not occur (blocks split at twice their
        // size); test it all rather than trust a full buffer.
        for (const auto& e : entries) {
          if (filter.matches_in(*e.second, catalog, prepared)) out.push_back(e.second.get());
        }
        continue;
      }
      constexpr std::size_t kAhead = 8;
      for (std::size_t j = 0; j < count && j < kAhead; ++j) fetch_photo_fields(*kept[j]);
      for (std::size_t j = 0; j < count; ++j) {
        if (j + kAhead < count) fetch_photo_fields(*kept[j + kAhead]);
        if (j + kAhead / 2 < count) fetch_photo_texts(*kept[j + kAhead / 2]);
        if (filter.matches_in(*kept[j], catalog, prepared)) out.push_back(kept[j]);
      }
    }
  });
  std::size_t total = 0;
  for (const auto& part : found) total += part.size();
  std::vector<const Photo*> all;
  all.reserve(total);
  for (const auto& part : found) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Sorts by `less`, a total order, in parts on the shared pool merged pairwise.
template <class T, class Less>
void parallel_sort(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  const std::size_t parts = n < 8192 ? 1 : std::min<std::size_t>(base::pool_threads(), 16);
  if (parts <= 1) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  std::vector<std::size_t> bounds(parts + 1);
  for (std::size_t i = 0; i <= parts; ++i) bounds[i] = n * i / parts;
  const auto at = [](std::vector<T>& v, std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
  base::parallel_ranges(parts, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) std::sort(at(items, bounds[p]), at(items, bounds[p + 1]), less);
  });
  std::vector<T> merged(n);
  while (bounds.size() > 2) {
    const std::size_t runs = bounds.size() - 1;
    base::parallel_ranges((runs + 1) / 2, [&](std::size_t begin, std::size_t end) {
      for (std::size_t q = begin; q < end; ++q) {
        const std::size_t lo = bounds[2 * q];
        const std::size_t mid = bounds[std::min(2 * q + 1, runs)];
        const std::size_t hi = bounds[std::min(2 * q + 2, runs)];
        std::merge(std::make_move_iterator(at(items, lo)), std::make_move_iterator(at(items, mid)),
                   std::make_move_iterator(at(items, mid)), std::make_move_iterator(at(items, hi)), at(merged, lo),
                   less);
      }
    });
    std::vector<std::size_t> next;
    for (std::size_t q = 0; 2 * q < runs; ++q) next.push_back(bounds[2 * q]);
    next.push_back(n);
    items.swap(merged);
    bounds = std::move(next);
  }
}

// The first criterion of the date orders, copied out of the photo records
// so that the sort compares compact keys; equal keys fall back to the full
// order, so the result is exactly Sort::order's.
const std::optional<std::string>* date_key(const Photo& p, query::SortKey key) {
  switch (key) {
    case query::SortKey::CaptureDate: return &p.captured;
    case query::SortKey::EditDate: return &p.edited;
    default: return nullptr;
  }
}

std::vector<PhotoId> sorted_ids(std::vector<const Photo*>& taken, const query::Sort& sort) {
  const auto full = [&](const Photo* a, const Photo* b) { return sort.order(*a, *b) < 0; };
  if (sort.key == query::SortKey::CaptureDate || sort.key == query::SortKey::EditDate ||
      sort.key == query::SortKey::ImportDate) {
    // The first bytes of each key sit beside the record pointer, so most
    // comparisons touch neither the records nor the key texts.
    struct Keyed {
      std::array<std::uint64_t, 3> head{};  // the first 24 bytes, big-endian words
      const std::string* key = nullptr;
      const Photo* photo = nullptr;
      PhotoId id = 0;
    };
    std::vector<Keyed> keyed(taken.size());
    base::parallel_ranges(taken.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const Photo* p = taken[i];
        const auto* text = date_key(*p, sort.key);
        const std::string* key = text ? (*text ? &**text : nullptr) : &p->imported;
        keyed[i].photo = p;
        keyed[i].id = p->id;
        keyed[i].key = key;
        if (key) {
          std::array<char, 24> bytes{};
          std::copy_n(key->data(), std::min(key->size(), bytes.size()), bytes.begin());
          for (std::size_t w = 0; w < 3; ++w) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + 8 * w, 8);
            keyed[i].head[w] = __builtin_bswap64(word);
          }
        }
      }
    });
    parallel_sort(keyed, [&](const Keyed& a, const Keyed& b) {
      // Missing sorts before present, then bytes; reversed when descending.
      // Zero-filled heads order as the texts do wherever they differ.
      std::strong_ordering first = std::strong_ordering::equal;
      if (a.key && b.key) {
        first = a.head <=> b.head;
        if (first == 0) first = a.key->compare(*b.key) <=> 0;
      } else {
        first = (a.key != nullptr) <=> (b.key != nullptr);
      }
      if (first != 0) return sort.ascending ? first < 0 : first > 0;
      return full(a.photo, b.photo);
    });
    std::vector<PhotoId> ids(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) ids[i] = keyed[i].id;
    return ids;
  }
  std::stable_sort(taken.begin(), taken.end(), full);
  std::vector<PhotoId> ids;
  ids.reserve(taken.size());
  for (const Photo* p : taken) ids.push_back(p->id);
  return ids;
}

}  // namespace

std::vector<PhotoId> Catalog::query(const query::Filter& filter, const query::Sort& sort) const {
  return query_keeping(filter, sort, {}, filter);
}

std::uint64_t Catalog::count(const query::Filter& filter) const {
  return screened_photos(data_.photos, filter, *this).size();
}

std::vector<PhotoId> Catalog::query_keeping(const query::Filter& filter, const query::Sort& sort,
                                            const std::unordered_set<PhotoId>& keep,
                                            const query::Filter& scope) const {
  if (keep.empty()) {
    std::vector<const Photo*> taken = screened_photos(data_.photos, filter, *this);
    return sorted_ids(taken, sort);
  }
  const std::vector<const Photo*> photos = all_photos(data_.photos);
  const std::vector<std::size_t> hits = filter.matching(photos, *this, filter.prepare());
  std::vector<const Photo*> taken;
  taken.reserve(hits.size());
  const query::Prepared scope_prepared = folder_key_only(scope);
  std::size_t next_hit = 0;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    if (next_hit < hits.size() && hits[next_hit] == i) {
      ++next_hit;
      taken.push_back(photos[i]);
    } else if (keep.contains(photos[i]->id) && scope.matches_in(*photos[i], *this, scope_prepared)) {
      taken.push_back(photos[i]);
    }
  }
  return sorted_ids(taken, sort);
}

std::vector<PhotoId> Catalog::follow(std::span<const PhotoId> previous, std::span<const PhotoId> touched,
                                     const query::Filter& filter, const query::Sort& sort,
                                     const query::Filter* scope) const {
  const auto was_touched = [&](PhotoId id) { return std::binary_search(touched.begin(), touched.end(), id); };
  std::unordered_set<PhotoId> changed;
  std::vector<PhotoId> working;
  working.reserve(previous.size());
  for (const PhotoId id : previous) {
    if (was_touched(id)) changed.insert(id);
    else working.push_back(id);
  }
  const query::Prepared prepared = folder_key_only(filter);
  const query::Prepared scope_prepared = scope ? folder_key_only(*scope) : query::Prepared{};
  for (const PhotoId id : touched) {
    const PhotoPtr photo = this->photo(id);
    if (!photo) continue;
    const bool kept = scope && !changed.empty() && changed.contains(id) &&
                      scope->matches_in(*photo, *this, scope_prepared);
    if (!kept && !filter.matches_in(*photo, *this, prepared)) continue;
    const auto at = std::partition_point(working.begin(), working.end(), [&](PhotoId other) {
      const PhotoPtr p = this->photo(other);
      return p && sort.order(*p, *photo) < 0;
    });
    working.insert(at, id);
  }
  return working;
}

std::vector<query::Person> Catalog::people_in(const query::Filter& filter) const {
  query::Filter without_person = filter;
  without_person.person.reset();
  const std::vector<const Photo*> photos = all_photos(data_.photos);
  const std::vector<std::size_t> hits = without_person.matching(photos, *this, without_person.prepare());

  struct Entry {
    query::Person person;
    double best_area = 0.0;
  };
  std::unordered_map<std::string, std::size_t> by_key;
  std::vector<Entry> entries;
  std::vector<std::string_view> counted;
  for (const std::size_t i : hits) {
    const Photo& photo = *photos[i];
    counted.clear();
    for (const auto& region : photo.meta.regions) {
      if (!std::holds_alternative<osprane::meta::region_kind::Face>(region.kind) || !region.name) continue;
      const std::string_view name = base::trim_white_space(*region.name);
      if (name.empty()) continue;
      std::string key = base::to_lower(name);
      const double area = (region.rect.x1 - region.rect.x0) * (region.rect.y1 - region.rect.y0) *
                          static_cast<double>(photo.width) * static_cast<double>(photo.height);
      auto [found, fresh] = by_key.try_emplace(std::move(key), entries.size());
      if (fresh) entries.push_back({query::Person{std::string(name), 0, photo.id, region.rect}, area});
      Entry& entry = entries[found->second];
      const std::string_view stored_key = found->first;
      if (std::find(counted.begin(), counted.end(), stored_key) == counted.end()) {
        counted.push_back(stored_key);
        ++entry.person.count;
      }
      if (area > entry.best_area || (area == entry.best_area && photo.id < entry.person.cover)) {
        entry.person.cover = photo.id;
        entry.person.cover_rect = region.rect;
        entry.best_area = area;
      }
    }
  }
  std::vector<query::Person> people;
  people.reserve(entries.size());
  for (Entry& entry : entries) people.push_back(std::move(entry.person));
  query::sort_people(people);
  return people;
}

}  // namespace osprane::catalog
