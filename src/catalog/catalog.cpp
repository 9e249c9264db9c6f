#include "catalog/catalog.h"

#include <algorithm>
#include <tuple>

#include "catalog/folder_key.h"
#include "catalog/internal/records_json.h"
#include "catalog/internal/stored_form.h"

namespace osprane::json {

// Colour labels keying an object by their JSON names, in label order.
template <>
struct Codec<std::map<catalog::model::ColorLabel, std::string>> {
  using Map = std::map<catalog::model::ColorLabel, std::string>;
  static Status read(const Value& v, Map& out) { return read(to_content(v), out); }
  static Status read(const Content& n, Map& out) {
    const auto* o = n.if_object();
    if (!o) return std::unexpected(invalid_type(describe(n), "a map"));
    out.clear();
    for (const auto& [k, v] : *o) {
      auto label = enum_from_name<catalog::model::ColorLabel>(k);
      if (!label) return std::unexpected(unknown_variant(k, {"red", "yellow", "green", "blue", "purple"}));
      std::string name;
      if (Status s = json::read(v, name); !s) return s;
      out.insert_or_assign(*label, std::move(name));
    }
    return {};
  }
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    for (const auto& [label, name] : v) {
      w.key(catalog::model::json_name(label));
      w.string(name);
    }
    w.end_object();
  }
  static void debug(std::string& out, const Map& v) {
    out += '{';
    for (const auto& [label, name] : v) {
      out += catalog::model::display_name(label);
      out += ": ";
      json::debug(out, name);
      out += ", ";
    }
    out += '}';
  }
};

template <>
struct Describe<catalog::CatalogData> {
  using T = catalog::CatalogData;
  static constexpr std::string_view name = "Catalog";
  static constexpr auto fields = std::make_tuple(
      field("photos", &T::photos).required(), field("albums", &T::albums).required(),
      field("next_photo", &T::next_photo).required(), field("next_album", &T::next_album).required(),
      field("stacks", &T::stacks).skip_if(catalog::internal::IsEmpty{}), field("next_stack", &T::next_stack),
      field("label_names", &T::label_names).skip_if(catalog::internal::IsEmpty{}),
      field("browsed", &T::browsed).skip_if(catalog::internal::IsEmpty{}),
      field("keyword_list", &T::keyword_list).skip_if(catalog::internal::IsEmpty{}),
      field("folder_records", &T::folder_records).skip_if(catalog::internal::IsEmpty{}));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::catalog::CatalogData);

namespace osprane::catalog {

PhotoPtr Catalog::photo(PhotoId id) const {
  auto it = data_.photos.find(id);
  return it == data_.photos.end() ? PhotoPtr() : it->second;
}

const Album* Catalog::album(AlbumId id) const {
  auto it = data_.albums.find(id);
  return it == data_.albums.end() ? nullptr : &it->second;
}

const Stack* Catalog::stack(StackId id) const {
  auto it = data_.stacks.find(id);
  return it == data_.stacks.end() ? nullptr : &it->second;
}

std::set<PhotoId> Catalog::referenced() const {
  std::set<PhotoId> ids;
  for (const auto& [id, a] : data_.albums) {
    ids.insert(a.photos.begin(), a.photos.end());
    if (a.cover) ids.insert(*a.cover);
  }
  for (const auto& [id, s] : data_.stacks) ids.insert(s.photos.begin(), s.photos.end());
  for (const auto& [id, p] : data_.photos) {
    if (p->copy_of) ids.insert(*p->copy_of);
  }
  return ids;
}

// ---- albums ---------------------------------------------------------------

namespace {

using AlbumSortKey = std::tuple<bool, bool, std::uint32_t, std::string, AlbumId>;

AlbumSortKey album_sort_key(const Album& a) {
  return {!a.folder, !a.order.has_value(), a.order.value_or(0), base::to_lower(a.name), a.id};
}

void sort_siblings(std::vector<const Album*>& list) {
  if (list.size() < 2) return;
  std::vector<std::pair<AlbumSortKey, const Album*>> keyed;
  keyed.reserve(list.size());
  for (const Album* a : list) keyed.emplace_back(album_sort_key(*a), a);
  std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = keyed[i].second;
}

}  // namespace

std::vector<const Album*> Catalog::album_children(std::optional<AlbumId> parent) const {
  std::vector<const Album*> list;
  for (const auto& [id, a] : data_.albums) {
    if (a.parent == parent) list.push_back(&a);
  }
  sort_siblings(list);
  return list;
}

std::map<std::optional<AlbumId>, std::vector<const Album*>> Catalog::album_children_by_parent() const {
  std::map<std::optional<AlbumId>, std::vector<const Album*>> groups;
  for (const auto& [id, a] : data_.albums) groups[a.parent].push_back(&a);
  for (auto& [parent, list] : groups) sort_siblings(list);
  return groups;
}

bool Catalog::album_children_are_ordered(std::optional<AlbumId> parent) const {
  return std::any_of(data_.albums.begin(), data_.albums.end(),
                     [&](const auto& e) { return e.second.parent == parent && e.second.order.has_value(); });
}

std::shared_ptr<const index::AlbumLists> Catalog::album_lists() const {
  return indexes_.album_lists([this] {
    index::AlbumLists lists;
    lists.reserve(data_.albums.size());
    for (const auto& [id, a] : data_.albums) lists.emplace(id, std::unordered_set<PhotoId>(a.photos.begin(), a.photos.end()));
    return lists;
  });
}

bool Catalog::album_list_holds(AlbumId album_id, PhotoId photo_id) const {
  if (!data_.albums.contains(album_id)) return false;
  const auto lists = album_lists();
  auto it = lists->find(album_id);
  return it != lists->end() && it->second.contains(photo_id);
}

CatalogResult<void> Catalog::validate_rules(const std::map<AlbumId, Album>& albums, const query::Filter& filter) {
  if (filter.deleted) return std::unexpected(CatalogError::invalid("smart album rules can't select deleted photos"));
  if (filter.album) {
    auto it = albums.find(*filter.album);
    if (it != albums.end() && it->second.smart) {
      return std::unexpected(CatalogError::invalid("smart album rules can't reference another smart album"));
    }
  }
  return {};
}

std::optional<AlbumId> Catalog::quick_collection() const {
  for (const auto& [id, a] : data_.albums) {
    if (a.quick) return id;
  }
  return std::nullopt;
}

std::string Catalog::label_name(ColorLabel label) const {
  if (const std::string* custom = custom_label_name(label)) return *custom;
  return std::string(model::display_name(label));
}

const std::string* Catalog::custom_label_name(ColorLabel label) const {
  auto it = data_.label_names.find(label);
  return it == data_.label_names.end() ? nullptr : &it->second;
}

std::optional<ColorLabel> Catalog::label_from_name(std::string_view text) const {
  const std::string_view trimmed = base::trim_white_space(text);
  const std::string wanted = base::to_lower(trimmed);
  for (const auto& [label, name] : data_.label_names) {
    if (base::to_lower(base::trim_white_space(name)) == wanted) return label;
  }
  return model::parse_color_label(trimmed);
}

const std::string* Catalog::last_browsed(std::string_view path) const {
  auto it = data_.browsed.find(query::folder_key(path));
  return it == data_.browsed.end() ? nullptr : &it->second;
}

const std::string* Catalog::listed_path(std::string_view keyword) const {
  auto it = data_.keyword_list.find(base::to_lower(keywords::clean(keyword)));
  return it == data_.keyword_list.end() ? nullptr : &it->second.path;
}

Op Catalog::delete_photos_permanently_ops(std::span<const PhotoId> ids) const {
  ops::Batch batch;
  const std::set<PhotoId> gone(ids.begin(), ids.end());
  for (const auto& [id, a] : data_.albums) {
    if (std::none_of(a.photos.begin(), a.photos.end(), [&](PhotoId p) { return gone.contains(p); })) continue;
    std::vector<PhotoId> kept;
    for (PhotoId p : a.photos) {
      if (!gone.contains(p)) kept.push_back(p);
    }
    batch.ops.emplace_back(ops::SetAlbumPhotos{id, std::move(kept)});
  }
  for (Op& op : remove_from_stacks_ops(ids)) batch.ops.push_back(std::move(op));
  for (PhotoId id : gone) batch.ops.emplace_back(ops::RemovePhoto{id});
  return Op(std::move(batch));
}

// ---- JSON -----------------------------------------------------------------

const json::WriteOptions& Catalog::stored_options() { return internal::stored_form(); }

std::string Catalog::to_snapshot() const {
  std::string out;
  out.reserve(128);
  json::append_text(out, data_, internal::stored_form());
  return out;
}

json::Result<Catalog> Catalog::read_json(std::string_view text) {
  auto data = json::from_text<CatalogData>(text);
  if (!data) return std::unexpected(std::move(data.error()));
  return Catalog(std::move(*data));
}

}  // namespace osprane::catalog
