#include "pipeline/stage_cache.h"

#include <algorithm>

namespace osprane::pipeline {

std::optional<CacheHit> StageCache::lookup(std::uint64_t key, const SharedImage& source) const {
  std::lock_guard lock(entries_mutex_);
  for (const CacheEntry& e : entries_) {
    if (e.key == key && e.source == source) return CacheHit{e.linear, e.nr_key, e.nr, e.planes};
  }
  return std::nullopt;
}

void StageCache::store(CacheEntry entry) {
  std::lock_guard lock(entries_mutex_);
  std::erase_if(entries_, [&](const CacheEntry& e) { return e.key == entry.key && e.source == entry.source; });
  entries_.push_back(std::move(entry));
  while (entries_.size() > limit_) entries_.erase(entries_.begin());
}

std::uint64_t StageCache::bytes() const {
  std::lock_guard lock(entries_mutex_);
  std::vector<const void*> counted;
  std::uint64_t total = 0;
  const auto add = [&](const void* address, std::uint64_t pixels, std::uint64_t per_pixel) {
    if (!address || std::find(counted.begin(), counted.end(), address) != counted.end()) return;
    counted.push_back(address);
    total += pixels * per_pixel;
  };
  for (const CacheEntry& e : entries_) {
    for (const SharedImage* image : {&e.linear, &e.nr})
      if (*image) add(image->get(), (*image)->pixels.size(), 12);
    for (const prepare::SharedPlane* plane :
         {&e.planes.log_l, &e.planes.base.plane, &e.planes.clarity.plane, &e.planes.texture.plane,
          &e.planes.dehaze.plane}) {
      if (*plane) add(plane->get(), (*plane)->pixels.size(), 4);
    }
  }
  return total;
}

std::size_t StageCache::size() const {
  std::lock_guard lock(entries_mutex_);
  return entries_.size();
}

void StageCache::clear() {
  {
    std::lock_guard lock(entries_mutex_);
    entries_.clear();
  }
  std::lock_guard lock(slot_mutex_);
  slot_.reset();
}

}  // namespace osprane::pipeline
