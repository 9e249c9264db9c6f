// Catalog::apply: every change record kind with its inverse.
#include <algorithm>
#include <cmath>
#include <limits>

#include "catalog/catalog.h"
#include "catalog/folder_key.h"
#include "catalog/internal/non_finite.h"
#include "catalog/stacks.h"

namespace osprane::catalog {

namespace {

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

std::uint64_t plus_one(std::uint64_t v) { return v == kTop ? kTop : v + 1; }

void raise_counter(std::uint64_t& counter, std::uint64_t id) {
  const std::uint64_t needed = plus_one(id);
  if (counter < needed) counter = needed;
}

template <class T>
CatalogResult<void> require_finite(const T& value) {
  if (auto key = internal::non_finite_key(value)) {
    return std::unexpected(CatalogError::invalid("`" + *key + "` is not a finite number"));
  }
  return {};
}

}  // namespace

std::uint64_t Catalog::alloc(std::uint64_t& counter) {
  const std::uint64_t id = counter == 0 ? 1 : counter;
  counter = plus_one(id);
  return id;
}

std::uint64_t Catalog::next_version() const { return plus_one(version_); }

void Catalog::note(PhotoId id, Aspects aspects) {
  ring_.entries.push_back({next_version(), id, aspects});
  while (ring_.entries.size() > kRingSize) {
    ring_.base = ring_.entries.front().version;
    ring_.entries.pop_front();
  }
}

void Catalog::note_floor() { ring_.floor = next_version(); }

CatalogResult<Photo*> Catalog::photo_mut(PhotoId id) {
  note(id, ring_.current);
  PhotoPtr* slot = data_.photos.find_mut(id);
  if (!slot) return std::unexpected(CatalogError::no_such_photo(id));
  return &slot->make_exclusive();
}

CatalogResult<Op> Catalog::apply(Op op) {
  if (ring_.synced != version_) {
    ring_.entries.clear();
    ring_.floor = 0;
    ring_.base = version_;
    ring_.synced = version_;
    ring_.current = 0;
  }
  auto inverse = apply_inner(std::move(op));
  if (!inverse) return inverse;
  version_ = next_version();
  ring_.synced = version_;
  return inverse;
}

std::optional<std::vector<PhotoId>> Catalog::touched_since(std::uint64_t since) const {
  if (ring_.synced != version_ || since > version_ || since < ring_.base || since < ring_.floor) return std::nullopt;
  std::vector<PhotoId> ids;
  for (const auto& e : ring_.entries) {
    if (e.version > since) ids.push_back(e.id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::optional<Aspects> Catalog::aspects_since(std::uint64_t since) const {
  if (ring_.synced != version_ || since > version_ || since < ring_.base || since < ring_.floor) return std::nullopt;
  Aspects all = 0;
  for (const auto& e : ring_.entries) {
    if (e.version > since) all |= e.aspects;
  }
  return all;
}

CatalogResult<Op> Catalog::apply_inner(Op&& op) {
  return std::visit([this](auto&& record) { return apply_kind(std::move(record)); }, static_cast<OpVariant&&>(op));
}

// ---- photo kinds ----------------------------------------------------------

template <class K>
CatalogResult<Op> Catalog::apply_kind(K&& r) {
  using namespace ops;
  using T = std::remove_cvref_t<K>;
  auto exchange_field = [&](auto& rec, Aspects aspects, auto member, auto& value) -> CatalogResult<Op> {
    ring_.current = aspects;
    auto p = photo_mut(rec.id);
    if (!p) return std::unexpected(p.error());
    std::swap((*p)->*member, value);
    return Op(std::move(rec));
  };

  if constexpr (std::is_same_v<T, AddPhoto>) {
    ring_.current = aspects::ALL;
    const PhotoId id = r.photo ? r.photo->id : 0;
    note(id, aspects::ALL);
    if (!r.photo) return std::unexpected(CatalogError::invalid("no photo"));
    if (auto ok = require_finite(*r.photo); !ok) return std::unexpected(ok.error());
    if (data_.photos.contains(id)) {
      return std::unexpected(CatalogError::invalid("photo " + model::photo_id_text(id) + " exists"));
    }
    raise_counter(data_.next_photo, id);
    data_.photos.emplace(id, std::move(r.photo));
    return Op(RemovePhoto{id});
  } else if constexpr (std::is_same_v<T, RemovePhoto>) {
    ring_.current = aspects::ALL;
    note(r.id, aspects::ALL);
    PhotoPtr gone = data_.photos.take(r.id);
    if (!gone) return std::unexpected(CatalogError::no_such_photo(r.id));
    return Op(AddPhoto{std::move(gone)});
  } else if constexpr (std::is_same_v<T, SetRating>) {
    ring_.current = aspects::RATING;
    if (r.rating > 5) return std::unexpected(CatalogError::invalid("rating must be 0..=5"));
    return exchange_field(r, aspects::RATING, &Photo::rating, r.rating);
  } else if constexpr (std::is_same_v<T, SetFlag>) {
    return exchange_field(r, aspects::FLAG, &Photo::flag, r.flag);
  } else if constexpr (std::is_same_v<T, SetLabel>) {
    return exchange_field(r, aspects::LABEL, &Photo::label, r.label);
  } else if constexpr (std::is_same_v<T, SetDevelop>) {
    ring_.current = aspects::DEVELOP;
    if (!r.settings) return std::unexpected(CatalogError::invalid("no develop settings"));
    if (r.settings != finite_settings_) {
      if (auto ok = require_finite(*r.settings); !ok) return std::unexpected(ok.error());
      finite_settings_ = r.settings;
    }
    auto p = photo_mut(r.id);
    if (!p) return std::unexpected(p.error());
    std::swap((*p)->develop, r.settings);
    std::swap((*p)->edited, r.edited);
    return Op(std::move(r));
  } else if constexpr (std::is_same_v<T, SetMeta>) {
    ring_.current = aspects::META;
    if (auto ok = require_finite(*r.meta); !ok) return std::unexpected(ok.error());
    return exchange_field(r, aspects::META, &Photo::meta, *r.meta);
  } else if constexpr (std::is_same_v<T, SetDeleted>) {
    return exchange_field(r, aspects::ALL, &Photo::deleted, r.deleted);
  } else if constexpr (std::is_same_v<T, SetLocal>) {
    return exchange_field(r, aspects::ALL, &Photo::local, r.local);
  } else if constexpr (std::is_same_v<T, SetVersions>) {
    ring_.current = aspects::DEVELOP;
    if (auto ok = require_finite(r.versions); !ok) return std::unexpected(ok.error());
    return exchange_field(r, aspects::DEVELOP, &Photo::versions, r.versions);
  } else if constexpr (std::is_same_v<T, SetHistory>) {
    ring_.current = aspects::DEVELOP;
    if (auto ok = require_finite(r.history); !ok) return std::unexpected(ok.error());
    return exchange_field(r, aspects::DEVELOP, &Photo::history, r.history);
  } else if constexpr (std::is_same_v<T, PushHistory>) {
    ring_.current = aspects::DEVELOP;
    // A step's only numbers are its settings' (the label is text).
    if (!r.step.settings || r.step.settings != finite_settings_) {
      if (auto ok = require_finite(r.step); !ok) return std::unexpected(ok.error());
    }
    auto p = photo_mut(r.id);
    if (!p) return std::unexpected(p.error());
    Photo& photo = **p;
    std::vector<model::HistoryStep> kept = photo.history;
    const std::optional<std::uint64_t> cursor = std::exchange(photo.history_cursor, std::nullopt);
    if (cursor && *cursor < photo.history.size()) photo.history.resize(static_cast<std::size_t>(*cursor) + 1);
    photo.history.push_back(std::move(r.step));
    constexpr std::size_t kMaxSteps = 200;
    if (photo.history.size() > kMaxSteps) {
      photo.history.erase(photo.history.begin(),
                          photo.history.begin() + static_cast<std::ptrdiff_t>(photo.history.size() - kMaxSteps));
    }
    if (!cursor) return Op(SetHistory{r.id, std::move(kept)});
    Batch batch;
    batch.ops.emplace_back(SetHistory{r.id, std::move(kept)});
    batch.ops.emplace_back(SetHistoryCursor{r.id, cursor});
    return Op(std::move(batch));
  } else if constexpr (std::is_same_v<T, SetHistoryCursor>) {
    return exchange_field(r, aspects::DEVELOP, &Photo::history_cursor, r.cursor);
  } else if constexpr (std::is_same_v<T, SetCaptured>) {
    ring_.current = aspects::CAPTURED;
    if (r.captured && !stacks::iso_seconds(*r.captured)) {
      return std::unexpected(CatalogError::invalid("not a date: " + *r.captured));
    }
    return exchange_field(r, aspects::CAPTURED, &Photo::captured, r.captured);
  } else if constexpr (std::is_same_v<T, SetAnalysis>) {
    ring_.current = aspects::ANALYSIS;
    if (auto ok = require_finite(r.analysis); !ok) return std::unexpected(ok.error());
    return exchange_field(r, aspects::ANALYSIS, &Photo::analysis, r.analysis);
  } else if constexpr (std::is_same_v<T, SetFile>) {
    ring_.current = aspects::FILE;
    if (base::trim_white_space(r.file_name).empty()) return std::unexpected(CatalogError::invalid("empty file name"));
    auto p = photo_mut(r.id);
    if (!p) return std::unexpected(p.error());
    std::swap((*p)->file_name, r.file_name);
    std::swap((*p)->source, r.source);
    return Op(std::move(r));
  } else if constexpr (std::is_same_v<T, Relink>) {
    ring_.current = aspects::FILE;
    auto p = photo_mut(r.id);
    if (!p) return std::unexpected(p.error());
    std::swap((*p)->file_name, r.file_name);
    std::swap((*p)->source, r.source);
    if (r.format) std::swap((*p)->format, *r.format);
    return Op(std::move(r));
  } else if constexpr (std::is_same_v<T, SetContent>) {
    ring_.current = aspects::ALL;
    auto p = photo_mut(r.id);
    if (!p) return std::unexpected(p.error());
    Photo& photo = **p;
    std::swap(photo.width, r.width);
    std::swap(photo.height, r.height);
    std::swap(photo.file_size, r.file_size);
    std::swap(photo.content_hash, r.content_hash);
    std::swap(photo.preview_only, r.preview_only);
    std::swap(photo.preview_checked, r.preview_checked);
    return Op(std::move(r));
  } else if constexpr (std::is_same_v<T, SetEmbeddedLens>) {
    ring_.current = aspects::ALL;
    if (r.lens) {
      if (auto ok = require_finite(**r.lens); !ok) return std::unexpected(ok.error());
    }
    auto p = photo_mut(r.id);
    if (!p) return std::unexpected(p.error());
    std::optional<develop::settings::EmbeddedLens> old = std::move((*p)->embedded_lens);
    if (r.lens) (*p)->embedded_lens = std::move(**r.lens);
    else (*p)->embedded_lens.reset();
    if (old) r.lens = model::Box<develop::settings::EmbeddedLens>(std::move(*old));
    else r.lens.reset();
    return Op(std::move(r));
  } else if constexpr (std::is_same_v<T, SetAsShotWb>) {
    ring_.current = aspects::ALL;
    if (r.wb && (!std::isfinite(r.wb->first) || !std::isfinite(r.wb->second))) {
      return std::unexpected(CatalogError::invalid("as-shot white balance is not a number"));
    }
    return exchange_field(r, aspects::ALL, &Photo::as_shot_wb, r.wb);
  } else if constexpr (std::is_same_v<T, Batch>) {
    std::vector<Op> inverses;
    inverses.reserve(r.ops.size());
    for (Op& inner : r.ops) {
      auto inverse = apply_inner(std::move(inner));
      if (!inverse) {
        for (auto it = inverses.rbegin(); it != inverses.rend(); ++it) (void)apply_inner(std::move(*it));
        return std::unexpected(inverse.error());
      }
      inverses.push_back(std::move(*inverse));
    }
    std::reverse(inverses.begin(), inverses.end());
    return Op(Batch{std::move(inverses)});
  } else if constexpr (std::is_same_v<T, AddAlbum>) {
    note_floor();
    Album& a = *r.album;
    if (data_.albums.contains(a.id)) {
      return std::unexpected(CatalogError::invalid("album " + model::album_id_text(a.id) + " exists"));
    }
    if (a.parent) {
      const Album* parent = album(*a.parent);
      if (!parent || !parent->folder) return std::unexpected(CatalogError::invalid("parent must be an existing folder"));
    }
    if (a.smart) {
      if (a.folder || !a.photos.empty()) {
        return std::unexpected(CatalogError::invalid("a smart album holds rules, not photos"));
      }
      if (auto ok = validate_rules(data_.albums, *a.smart); !ok) return std::unexpected(ok.error());
    }
    raise_counter(data_.next_album, a.id);
    indexes_.album_changed(a.id, &a.photos);
    const AlbumId id = a.id;
    data_.albums.emplace(id, std::move(a));
    return Op(RemoveAlbum{id});
  } else if constexpr (std::is_same_v<T, RemoveAlbum>) {
    note_floor();
    for (const auto& [id, a] : data_.albums) {
      if (a.parent == r.id) return std::unexpected(CatalogError::invalid("folder is not empty"));
    }
    auto it = data_.albums.find(r.id);
    if (it == data_.albums.end()) return std::unexpected(CatalogError::no_such_album(r.id));
    AddAlbum inverse{std::move(it->second)};
    data_.albums.erase(it);
    indexes_.album_changed(r.id, nullptr);
    return Op(std::move(inverse));
  } else if constexpr (std::is_same_v<T, RenameAlbum> || std::is_same_v<T, SetAlbumOrder> ||
                       std::is_same_v<T, SetAlbumCover>) {
    note_floor();
    auto it = data_.albums.find(r.id);
    if (it == data_.albums.end()) return std::unexpected(CatalogError::no_such_album(r.id));
    if constexpr (std::is_same_v<T, RenameAlbum>) std::swap(it->second.name, r.name);
    else if constexpr (std::is_same_v<T, SetAlbumOrder>) std::swap(it->second.order, r.order);
    else std::swap(it->second.cover, r.cover);
    return Op(std::move(r));
  } else if constexpr (std::is_same_v<T, MoveAlbum>) {
    note_floor();
    if (r.parent) {
      const Album* parent = album(*r.parent);
      if (*r.parent == r.id || !parent || !parent->folder) {
        return std::unexpected(CatalogError::invalid("parent must be another folder"));
      }
      std::optional<AlbumId> cur = *r.parent;
      std::size_t steps = 0;
      while (cur) {
        if (*cur == r.id) return std::unexpected(CatalogError::invalid("cannot move a folder into itself"));
        const Album* a = album(*cur);
        if (!a || !a->parent) break;
        if (++steps > data_.albums.size()) {
          return std::unexpected(CatalogError::invalid("cannot move a folder into itself"));
        }
        cur = a->parent;
      }
    }
    auto it = data_.albums.find(r.id);
    if (it == data_.albums.end()) return std::unexpected(CatalogError::no_such_album(r.id));
    Album& a = it->second;
    if (a.parent == r.parent) return Op(std::move(r));
    MoveAlbum back{r.id, a.parent};
    const std::optional<std::uint32_t> order = std::exchange(a.order, std::nullopt);
    a.parent = r.parent;
    if (!order) return Op(std::move(back));
    Batch batch;
    batch.ops.emplace_back(std::move(back));
    batch.ops.emplace_back(SetAlbumOrder{r.id, order});
    return Op(std::move(batch));
  } else if constexpr (std::is_same_v<T, SetAlbumPhotos>) {
    note_floor();
    auto it = data_.albums.find(r.id);
    if (it == data_.albums.end()) return std::unexpected(CatalogError::no_such_album(r.id));
    if (!r.photos.empty()) {
      if (it->second.folder) return std::unexpected(CatalogError::invalid("folders can't hold photos"));
      if (it->second.smart) return std::unexpected(CatalogError::invalid("smart albums update automatically"));
    }
    std::swap(it->second.photos, r.photos);
    indexes_.album_changed(r.id, &it->second.photos);
    return Op(std::move(r));
  } else if constexpr (std::is_same_v<T, SetAlbumRules>) {
    note_floor();
    if (auto ok = validate_rules(data_.albums, *r.rules); !ok) return std::unexpected(ok.error());
    auto it = data_.albums.find(r.id);
    if (it == data_.albums.end()) return std::unexpected(CatalogError::no_such_album(r.id));
    if (!it->second.smart) return std::unexpected(CatalogError::invalid("not a smart album"));
    std::swap(*it->second.smart, *r.rules);
    return Op(std::move(r));
  } else if constexpr (std::is_same_v<T, AddStack>) {
    note_floor();
    Stack& s = r.stack;
    if (data_.stacks.contains(s.id)) {
      return std::unexpected(CatalogError::invalid("stack " + model::stack_id_text(s.id) + " exists"));
    }
    if (auto ok = validate_stack(s.id, s.photos); !ok) return std::unexpected(ok.error());
    raise_counter(data_.next_stack, s.id);
    indexes_.stack_changed(s.id, {}, s.photos);
    const StackId id = s.id;
    data_.stacks.emplace(id, std::move(s));
    return Op(RemoveStack{id});
  } else if constexpr (std::is_same_v<T, RemoveStack>) {
    note_floor();
    auto it = data_.stacks.find(r.id);
    if (it == data_.stacks.end()) return std::unexpected(CatalogError::no_such_stack(r.id));
    indexes_.stack_changed(r.id, it->second.photos, {});
    AddStack inverse{std::move(it->second)};
    data_.stacks.erase(it);
    return Op(std::move(inverse));
  } else if constexpr (std::is_same_v<T, SetStack>) {
    note_floor();
    auto it = data_.stacks.find(r.id);
    if (it == data_.stacks.end()) return std::unexpected(CatalogError::no_such_stack(r.id));
    if (auto ok = validate_stack(r.id, r.photos); !ok) return std::unexpected(ok.error());
    indexes_.stack_changed(r.id, it->second.photos, r.photos);
    std::swap(it->second.photos, r.photos);
    std::swap(it->second.collapsed, r.collapsed);
    return Op(std::move(r));
  } else if constexpr (std::is_same_v<T, SetLabelName>) {
    note_floor();
    std::optional<std::string> name;
    if (r.name) {
      const std::string_view trimmed = base::trim_white_space(*r.name);
      if (!trimmed.empty()) name = std::string(trimmed);
    }
    std::optional<std::string> old;
    if (auto it = data_.label_names.find(r.label); it != data_.label_names.end()) {
      old = std::move(it->second);
      data_.label_names.erase(it);
    }
    if (name) data_.label_names[r.label] = std::move(*name);
    return Op(SetLabelName{r.label, std::move(old)});
  } else if constexpr (std::is_same_v<T, SetBrowsed>) {
    note_floor();
    std::string key = query::folder_key(r.folder);
    std::optional<std::string> old;
    if (auto it = data_.browsed.find(key); it != data_.browsed.end()) {
      old = std::move(it->second);
      data_.browsed.erase(it);
    }
    if (r.at) data_.browsed[key] = std::move(*r.at);
    return Op(SetBrowsed{std::move(key), std::move(old)});
  } else if constexpr (std::is_same_v<T, SetKeyword>) {
    note_floor();
    std::string path = keywords::clean(r.path);
    if (path.empty()) return std::unexpected(CatalogError::invalid("keyword names can't be empty"));
    std::string key = base::to_lower(path);
    SetKeyword inverse{path, std::nullopt};
    auto it = data_.keyword_list.lower_bound(key);
    if (it != data_.keyword_list.end() && it->first == key) {
      inverse = SetKeyword{std::move(it->second.path), std::move(it->second.info)};
      it = data_.keyword_list.erase(it);
    }
    if (r.info) {
      data_.keyword_list.emplace_hint(it, std::move(key), keywords::ListedKeyword{std::move(path), std::move(*r.info)});
    }
    return Op(std::move(inverse));
  } else if constexpr (std::is_same_v<T, SetFolderRecord>) {
    note_floor();
    auto key = folders::record_key(r.folder);
    if (!key) return std::unexpected(CatalogError::invalid("not a folder: " + r.folder));
    std::optional<folders::FolderRecord> old;
    if (auto it = data_.folder_records.find(*key); it != data_.folder_records.end()) {
      old = std::move(it->second);
      data_.folder_records.erase(it);
    }
    // Only labelled folders are kept: a record without a label removes one.
    if (r.record && r.record->label) data_.folder_records[*key] = std::move(*r.record);
    return Op(SetFolderRecord{std::move(*key), std::move(old)});
  } else {
    static_assert(std::is_same_v<T, void>, "a change record kind without its rules");
  }
}

}  // namespace osprane::catalog
