#include "catalog/index.h"

namespace osprane::catalog::index {

void Indexes::stack_changed(StackId id, const std::vector<PhotoId>& before, const std::vector<PhotoId>& after) {
  std::lock_guard lock(mutex_);
  if (!stack_ids_ || !stack_ids_->available) return;
  // Someone still reads the table they were given: change a copy.
  if (stack_ids_.use_count() > 1) stack_ids_ = std::make_shared<StackIds>(*stack_ids_);
  auto& map = stack_ids_->map;
  for (PhotoId p : before) {
    auto it = map.find(p);
    if (it != map.end() && it->second == id) map.erase(it);
  }
  for (PhotoId p : after) map[p] = id;
}

void Indexes::album_changed(AlbumId id, const std::vector<PhotoId>* photos) {
  std::lock_guard lock(mutex_);
  if (!album_lists_) return;
  if (album_lists_.use_count() > 1) album_lists_ = std::make_shared<AlbumLists>(*album_lists_);
  if (photos) (*album_lists_)[id] = std::unordered_set<PhotoId>(photos->begin(), photos->end());
  else album_lists_->erase(id);
}

void Indexes::reset() {
  std::lock_guard lock(mutex_);
  stack_ids_.reset();
  album_lists_.reset();
}

bool Indexes::built() const {
  std::lock_guard lock(mutex_);
  return stack_ids_ || album_lists_;
}

}  // namespace osprane::catalog::index
