// The catalog's lazily built derived tables: photo → stack and album →
// photo set. Built once on first use (other askers wait), kept current by
// Catalog::apply, unbuilt in a copy and after a repair.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalog/model/ids.h"

namespace osprane::catalog::index {

using model::AlbumId;
using model::PhotoId;
using model::StackId;

// Photo → the stack listing it; `available` false when, as it was built,
// some photo was listed by two stacks (lookups then walk the stacks).
struct StackIds {
  bool available = true;
  std::unordered_map<PhotoId, StackId> map;
};

using AlbumLists = std::unordered_map<AlbumId, std::unordered_set<PhotoId>>;

class Indexes {
 public:
  Indexes() = default;
  // A copy starts unbuilt.
  Indexes(const Indexes&) {}
  Indexes& operator=(const Indexes&) {
    reset();
    return *this;
  }

  template <class Build>
  std::shared_ptr<const StackIds> stack_ids(Build&& build) const {
    std::lock_guard lock(mutex_);
    if (!stack_ids_) stack_ids_ = std::make_shared<StackIds>(build());
    return stack_ids_;
  }
  template <class Build>
  std::shared_ptr<const AlbumLists> album_lists(Build&& build) const {
    std::lock_guard lock(mutex_);
    if (!album_lists_) album_lists_ = std::make_shared<AlbumLists>(build());
    return album_lists_;
  }

  // Upkeep while a change record is applied (exclusive access). A table
  // that is not built, or a stack table built unavailable, is left alone.
  void stack_changed(StackId id, const std::vector<PhotoId>& before, const std::vector<PhotoId>& after);
  void album_changed(AlbumId id, const std::vector<PhotoId>* photos);
  void reset();
  bool built() const;

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<StackIds> stack_ids_;
  mutable std::shared_ptr<AlbumLists> album_lists_;
};

}  // namespace osprane::catalog::index
