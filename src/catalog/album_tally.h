// The photo counts of every album for the album sidebar, kept up to date
// from the catalog's record of recent changes: a smart album re-tests only
// the photos touched since the counts were taken.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "catalog/catalog.h"

namespace osprane::catalog {

// The photo ids one smart album holds: one bit per id while the ids stay
// close together, a hash set once an id lies far beyond the others.
struct DenseMembers {
  std::vector<std::uint64_t> words;
  std::uint64_t count = 0;
};

class Members {
 public:
  void set(PhotoId id, bool present);
  bool contains(PhotoId id) const;
  std::uint64_t count() const;
  bool is_sparse() const { return std::holds_alternative<std::unordered_set<PhotoId>>(form_); }
  std::size_t words() const;

 private:
  using Dense = DenseMembers;
  std::variant<Dense, std::unordered_set<PhotoId>> form_;
};

struct AlbumTally {
  std::unordered_map<AlbumId, std::uint64_t> counts;
  std::unordered_map<AlbumId, Members> members;
  std::uint64_t version = 0;

  // Incremental updates stop being cheaper than a rebuild beyond this.
  static constexpr std::size_t kMaxTouched = 256;

  static AlbumTally of(const Catalog& catalog);
  // True when the tally was current or was brought up to date in place;
  // false when it was rebuilt.
  bool update(const Catalog& catalog);
};

}  // namespace osprane::catalog
