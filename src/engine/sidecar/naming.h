// What a photo's XMP sidecar is called, where an existing one is looked
// for, and which photo owns a sidecar name that several originals of one
// folder would share (IMG_1.CR2 and IMG_1.JPG both map to IMG_1.xmp).
// Nothing here changes the catalog or the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalog/model/ids.h"
#include "engine/sidecar/xmp_prefs.h"

namespace osprane::catalog {
class Catalog;
namespace model {
struct Photo;
}
}  // namespace osprane::catalog

namespace osprane::engine::sidecar {

// "stem" or "full".
std::string_view json_name(SidecarNaming naming);

// Every path an existing sidecar of `original` may have, in the order they
// are probed: the preferred naming's candidates first, each base name in
// three spellings of its extension (xmp, XMP, Xmp); for the full naming
// also the original's extension respelled in lower and upper case, since a
// card may have stored IMG_1.cr2 while another program wrote IMG_1.CR2.xmp.
// Produced on demand so that a search usually probes one path.
class SidecarCandidates {
 public:
  SidecarCandidates(const std::filesystem::path& original, SidecarNaming preferred);
  // The next candidate; nothing once all have been given.
  std::optional<std::filesystem::path> next();
  // All that remain, in order.
  std::vector<std::filesystem::path> rest();

 private:
  std::filesystem::path base(std::size_t index) const;
  std::size_t base_count(SidecarNaming naming) const;

  std::string whole_;                  // the original's path bytes
  std::string without_extension_;      // the path with ".ext" cut
  bool has_extension_ = false;
  std::vector<std::string> respelled_;  // the original with its extension re-cased
  SidecarNaming order_[2];
  std::size_t naming_ = 0;
  std::size_t base_ = 0;
  std::size_t spelling_ = 0;
};

SidecarCandidates sidecar_candidates(const std::filesystem::path& original, SidecarNaming preferred);

// The first candidate that is an existing regular file (links followed); a
// path that cannot be examined counts as absent.
std::optional<std::filesystem::path> find_sidecar(const std::filesystem::path& original, SidecarNaming preferred);

// The stem-named sidecar path of an original: its extension replaced by
// "xmp", or ".xmp" appended when it has none.
std::filesystem::path stem_sidecar_path(const std::filesystem::path& original);
// The full-named sidecar path: the whole path followed by ".xmp".
std::filesystem::path full_sidecar_path(const std::filesystem::path& original);
// The sidecar path under a naming.
std::filesystem::path sidecar_path(const std::filesystem::path& original, SidecarNaming naming);

// The stem-named sidecar path as text (invalid UTF-8 replaced), Unicode
// lower-cased: /p/IMG_1.CR2 and /p/img_1.jpg both give /p/img_1.xmp.
std::string stem_key(std::string_view original);

// The owner of each stem that two or more photos share; stems of a single
// photo are left out, so an empty map means nothing is shared.
class StemOwners {
 public:
  // Owners of the stems of the listed photos (virtual copies count for
  // wanting a stem, but only originals can own one). The catalog is walked
  // only when some listed photo has a file.
  static StemOwners among(const catalog::Catalog& catalog, std::span<const catalog::model::PhotoId> ids);
  // Owners of the wanted stem keys among all the catalog's originals.
  static StemOwners where_wanted(const catalog::Catalog& catalog, const std::unordered_set<std::string>& wanted);

  // The naming this photo's sidecar uses: full when full is preferred or
  // another photo owns the shared stem, else stem (the preferred naming for
  // a photo without a file).
  SidecarNaming naming(const catalog::model::Photo& photo, SidecarNaming preferred) const;

  bool empty() const { return owners_.empty(); }
  std::size_t size() const { return owners_.size(); }
  // The owner of a stem key, if the stem is shared.
  std::optional<catalog::model::PhotoId> owner(std::string_view key) const;

 private:
  std::unordered_map<std::string, catalog::model::PhotoId> owners_;
};

// One naming per id, in order; ids that name no photo get stem.
std::vector<SidecarNaming> namings_in(const catalog::Catalog& catalog, SidecarNaming preferred,
                                      std::span<const catalog::model::PhotoId> ids);

}  // namespace osprane::engine::sidecar

