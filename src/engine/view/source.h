// Which part of the library the view shows: everything, the recent imports,
// one album, Recently Deleted, the picks, a browsed disk folder, the photos
// whose original is missing, or one of the library's folders. The user's
// browse filter narrows it further; to_filter adds the source's own
// condition on top of it.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/model/ids.h"
#include "catalog/query.h"
#include "json/declare.h"

namespace osprane::catalog {
class Catalog;
}

namespace osprane::engine::view {

struct LibrarySource {
  enum class Kind : std::uint8_t { All, RecentlyAdded, Album, RecentlyDeleted, Picks, Folder, Missing, LibraryFolder };
  Kind kind = Kind::All;
  // Only for Kind::Album.
  catalog::model::AlbumId album = 0;

  static LibrarySource all() { return {}; }
  static LibrarySource of_album(catalog::model::AlbumId id) { return {Kind::Album, id}; }
  static LibrarySource of(Kind kind) { return {kind, 0}; }

  // The English label: "All Photos", the album's name ("Album" when it is
  // gone), "Folder" for both folder kinds, and so on.
  std::string label(const catalog::Catalog& catalog) const;
  // A copy of `base` with the source's condition; the source's value of a
  // key replaces the base's.
  catalog::query::Filter to_filter(const catalog::query::Filter& base, const catalog::Catalog& catalog) const;
  // A text that differs for every distinct source (view keys).
  std::string key_text() const;

  friend bool operator==(const LibrarySource&, const LibrarySource&) = default;
};

// The JSON tag of a kind ("recentlyAdded"), and back (exact spelling).
std::string_view kind_tag(LibrarySource::Kind kind);
std::optional<LibrarySource::Kind> kind_from_tag(std::string_view tag);

// The start of the recent-imports window: 30 days before the latest import
// of a photo that is neither deleted nor Local; empty when there is none.
std::string recent_window_start(const catalog::Catalog& catalog);

}  // namespace osprane::engine::view

// {"kind":"album","id":12}, {"kind":"picks"}; also read from ["album", 12].
OSPRANE_JSON_DECLARE(osprane::engine::view::LibrarySource);
