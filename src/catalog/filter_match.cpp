#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/folder_key.h"
#include "catalog/folder_match.h"
#include "catalog/internal/photo_pass.h"
#include "catalog/keyword_list.h"
#include "catalog/query.h"
#include "catalog/rule_dates.h"
#include "catalog/text_search.h"

namespace osprane::catalog::query {

namespace {

// The capture text cut to the length of `date_to`, unless that would cut a
// character in two or the text is shorter: then the whole text.
std::string_view cut_to(std::string_view captured, std::size_t length) {
  if (captured.size() <= length) return captured;
  const auto next = static_cast<unsigned char>(captured[length]);
  if ((next & 0xC0) == 0x80) return captured;
  return captured.substr(0, length);
}

bool rating_passes(std::uint8_t photo, std::uint8_t wanted, RatingOp op) {
  switch (op) {
    case RatingOp::AtLeast: return photo >= wanted;
    case RatingOp::Exactly: return photo == wanted;
    case RatingOp::AtMost: return photo <= wanted;
  }
  return false;
}

}  // namespace

Prepared Filter::prepare() const {
  Prepared out;
  if (library_folder && !base::trim_white_space(*library_folder).empty()) out.root = folder_key(*library_folder);
  if (!only.empty()) out.ids.emplace(only.begin(), only.end());
  return out;
}

bool Filter::matches_in(const model::Photo& p, const Catalog& catalog, const Prepared& prepared) const {
  // Single-byte tests first, the text search last.
  if (p.deleted != deleted) return false;
  if (folder) {
    const std::string* path = p.source.path();
    if (!path || !in_folder(*path, *folder, subfolders)) return false;
  } else if (p.local && !p.deleted) {
    return false;
  }
  if (rating != 0 && !rating_passes(p.rating, rating, rating_op)) return false;
  if (flag && *flag != p.flag) return false;
  if (label && p.label != label) return false;
  if (kind && *kind != p.kind) return false;
  if (edited && *edited != p.is_edited()) return false;
  if (rule_set && !rule_set->matches(p, catalog)) return false;
  if (!labels.empty() && (!p.label || std::find(labels.begin(), labels.end(), *p.label) == labels.end())) {
    return false;
  }
  if (!only.empty()) {
    const bool listed = prepared.ids ? prepared.ids->contains(p.id)
                                     : std::find(only.begin(), only.end(), p.id) != only.end();
    if (!listed) return false;
  }
  if (merged) {
    const auto kind_of = merged_kind(p.file_name);
    if (!kind_of || (*merged != "any" && *merged != *kind_of)) return false;
  }
  if (album && !catalog.album_contains(*album, p)) return false;
  if (date_from && (!p.captured || std::string_view(*p.captured) < std::string_view(*date_from))) return false;
  if (date_to && (!p.captured || cut_to(*p.captured, date_to->size()) > std::string_view(*date_to))) return false;
  if (lens && base::to_lower(p.meta.lens).find(base::to_lower(*lens)) == std::string::npos) return false;
  if (date && (!p.captured || !p.captured->starts_with(*date))) return false;
  if (prepared.root && !photo_in_root(p, *prepared.root)) return false;
  if (imported && !p.imported.starts_with(*imported)) return false;
  if (imported_from && std::string_view(p.imported) < std::string_view(*imported_from)) return false;
  if (keyword && std::none_of(p.meta.keywords.begin(), p.meta.keywords.end(),
                              [&](const std::string& k) { return keywords::is_under(k, *keyword); })) {
    return false;
  }
  if (person && !has_person(p, *person)) return false;
  if (camera && !base::equals_ignoring_ascii_case(p.meta.camera, *camera)) return false;
  return text_matches(p, text);
}

std::vector<std::size_t> Filter::matching(std::span<const model::Photo* const> photos, const Catalog& catalog,
                                          const Prepared& prepared) const {
  std::vector<std::uint8_t> pass(photos.size(), 0);
  auto test = [&](std::size_t begin, std::size_t end) {
    // The records lie apart in memory: fetch the fields the common tests
    // read some photos ahead, and the capture text once its record is in.
    constexpr std::size_t kAhead = 8;
    const auto fetch_record = [&](std::size_t i) {
      const model::Photo* p = photos[i];
      __builtin_prefetch(&p->captured);
      __builtin_prefetch(&p->meta.keywords);
      __builtin_prefetch(&p->rating);
      __builtin_prefetch(&p->deleted);
    };
    for (std::size_t i = begin; i < end && i < begin + kAhead; ++i) fetch_record(i);
    for (std::size_t i = begin; i < end; ++i) {
      if (i + kAhead < end) fetch_record(i + kAhead);
      if (i + kAhead / 2 < end) {
        if (const auto& captured = photos[i + kAhead / 2]->captured) __builtin_prefetch(captured->data());
      }
      pass[i] = matches_in(*photos[i], catalog, prepared) ? 1 : 0;
    }
  };
  internal::photo_pass(photos.size(), test);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < pass.size(); ++i) {
    if (pass[i]) out.push_back(i);
  }
  return out;
}

bool Filter::depends_on_now() const { return rule_set && rules::depends_on_now(*rule_set); }

std::vector<model::AlbumId> Filter::albums_tested() const {
  std::vector<model::AlbumId> out;
  if (album) out.push_back(*album);
  if (rule_set) {
    const auto more = rule_set->albums_tested();
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

}  // namespace osprane::catalog::query
