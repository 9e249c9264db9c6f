// The visible list: the photos the library window shows, in order. Cached
// by view key and catalog version; after a few changed photos the last raw
// query is brought up to date instead of run again.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "catalog/rule_dates.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine {

namespace {

using catalog::query::Filter;
using catalog::query::SortKey;
using Kind = view::LibrarySource::Kind;

std::string optional_text(const std::optional<std::string>& text) {
  if (!text) return "~";
  return "\"" + *text + "\"";
}

// Whether an album exists and is a regular (not smart) album.
bool regular_album(const catalog::Catalog& catalog, AlbumId id) {
  const auto* album = catalog.album(id);
  return album && !album->is_smart();
}

bool smart_album(const catalog::Catalog& catalog, AlbumId id) {
  const auto* album = catalog.album(id);
  return album && album->is_smart();
}

// Lower-cased comparison of file names, character by character.
int cmp_names(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char ca = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    const char cb = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

catalog::query::Filter Session::view_filter(const view::LibrarySource& of, const Filter& base) const {
  Filter f = of.to_filter(base, catalog);
  if (of.kind == Kind::LibraryFolder) f.library_folder = library_folder.value_or(".");
  if (of.kind == Kind::Folder) {
    f.folder = browse ? browse->path : std::string();
    f.subfolders = browse ? browse->subfolders : false;
  }
  return f;
}

std::string Session::view_key() const {
  std::string key = source.key_text();
  key += '|';
  key += json::to_text(filter);
  key += '|';
  key += json::to_text(sort);
  key += '|';
  key += browse ? json::to_text(*browse) : std::string("~");
  key += '|';
  key += optional_text(library_folder);
  return key;
}

const std::vector<PhotoId>& Session::visible() {
  const std::string key = view_key();
  if (visible_key == key && visible_version == catalog.version()) return *visible_list;

  const std::uint64_t version = catalog.version();
  catalog::rules::NowScope now(clock());
  const Filter vf = view_filter(source, filter);
  const Filter default_filter;

  std::optional<Filter> keep;
  if (hold_view) {
    if (source.kind == Kind::Picks || (source.kind == Kind::Album && smart_album(catalog, source.album))) {
      keep = default_filter;
    } else if (filter == default_filter) {
      keep.reset();
    } else if (source.kind == Kind::RecentlyAdded) {
      Filter k;
      k.imported_from = vf.imported_from;
      keep = std::move(k);
    } else {
      keep = view_filter(source, default_filter);
    }
  }

  const bool album_order = source.kind == Kind::Album && sort.key == SortKey::CaptureDate &&
                           filter == default_filter && regular_album(catalog, source.album);
  const bool reorders = source.kind == Kind::RecentlyAdded || source.kind == Kind::Missing || album_order;

  bool full = reorders || vf.depends_on_now();
  if (!full && !vf.albums_tested().empty()) {
    for (const auto& [id, album] : catalog.albums()) {
      if (album.smart && album.smart->depends_on_now()) {
        full = true;
        break;
      }
    }
  }

  std::string query_key = key;
  query_key += '|';
  if (source.kind == Kind::Album) {
    if (const auto* album = catalog.album(source.album); album && album->smart) query_key += json::to_text(*album->smart);
  }

  std::optional<QueryCache> cached = std::move(query_cache);
  query_cache.reset();
  std::vector<PhotoId> result;
  bool done = false;
  const bool same_key = cached && cached->key == query_key;
  if (same_key && !full) {
    if (auto changed = catalog.touched_since(cached->version); changed && changed->size() <= kFollowLimit) {
      result = catalog.follow(cached->ids, *changed, vf, sort, keep ? &*keep : nullptr);
      ++view_followed;
      done = true;
    }
  }
  if (!done) {
    ++view_worked_out;
    if (same_key && keep) {
      std::unordered_set<PhotoId> kept(cached->ids.begin(), cached->ids.end());
      result = catalog.query_keeping(vf, sort, kept, *keep);
    } else {
      result = catalog.query(vf, sort);
    }
  }
  if (!(reorders && !keep)) query_cache = QueryCache{query_key, version, result};

  if (source.kind == Kind::LibraryFolder && result.empty()) {
    bool fall_back = !library_folder;
    if (!fall_back) {
      Filter only_folder;
      only_folder.library_folder = library_folder;
      fall_back = catalog.query(only_folder, sort).empty();
    }
    if (fall_back) {
      source = view::LibrarySource::all();
      library_folder.reset();
      return visible();
    }
  }

  if (album_order) {
    const auto& photos = catalog.album(source.album)->photos;
    std::unordered_map<PhotoId, std::size_t> position;
    for (std::size_t i = 0; i < photos.size(); ++i) position.emplace(photos[i], i);
    auto place = [&](PhotoId id) {
      auto it = position.find(id);
      return it == position.end() ? photos.size() : it->second;
    };
    std::stable_sort(result.begin(), result.end(), [&](PhotoId a, PhotoId b) { return place(a) < place(b); });
    if (!sort.ascending) std::reverse(result.begin(), result.end());
  }

  if (source.kind == Kind::RecentlyAdded) {
    static const std::string kEmpty;
    auto imported = [&](const catalog::PhotoPtr& p) -> const std::string& { return p ? p->imported : kEmpty; };
    auto name = [&](const catalog::PhotoPtr& p) -> std::string_view { return p ? std::string_view(p->file_name) : ""; };
    std::stable_sort(result.begin(), result.end(), [&](PhotoId a, PhotoId b) {
      auto pa = catalog.photo(a);
      auto pb = catalog.photo(b);
      if (imported(pa) != imported(pb)) return imported(pa) > imported(pb);
      if (pa && pb) {
        if (int c = cmp_names(name(pa), name(pb)); c != 0) return c < 0;
      }
      return a < b;
    });
  }

  if (source.kind == Kind::Missing) {
    std::erase_if(result, [&](PhotoId id) {
      auto p = catalog.photo(id);
      if (!p || p->deleted || p->local) return true;
      const std::string* path = p->source.path();
      if (!path) return true;
      return availability.exists(*path) != false;
    });
  }

  if (source.kind != Kind::RecentlyDeleted) result = catalog.arrange_stacks(result);

  visible_list = std::make_shared<const std::vector<PhotoId>>(std::move(result));
  visible_gen = VISIBLE_GEN.fetch_add(1);
  visible_key = key;
  visible_version = version;
  return *visible_list;
}

std::pair<std::uint64_t, std::shared_ptr<const std::vector<PhotoId>>> Session::visible_shared() {
  visible();
  return {visible_gen, visible_list};
}

std::optional<std::uint64_t> Session::source_total() {
  if (source.kind == Kind::Missing) return std::nullopt;
  const Filter default_filter;
  if (filter == default_filter && !hold_view) {
    visible();
    if (query_cache && query_cache->version == catalog.version()) return query_cache->ids.size();
  }
  std::string key = source.key_text();
  key += '|';
  key += browse ? json::to_text(*browse) : std::string("~");
  key += '|';
  key += optional_text(library_folder);
  if (total_cache && total_cache->key == key && total_cache->version == catalog.version()) return total_cache->count;
  const std::uint64_t count = catalog.count(view_filter(source, default_filter));
  total_cache = TotalCache{key, catalog.version(), count};
  return count;
}

const std::vector<PhotoId>& Session::keep_active_in_view() {
  const auto& list = visible();
  if (selection.active && std::find(list.begin(), list.end(), *selection.active) != list.end()) return list;
  selection = list.empty() ? view::Selection{} : view::Selection::single(list.front());
  return list;
}

}  // namespace osprane::engine
