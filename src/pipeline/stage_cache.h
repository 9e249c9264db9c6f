// The per-view cache of the early render stages: the sampled image, the
// noise-reduced linear image and the prepare stage's reusable planes of
// recent renders, so that the next render of the same photo repeats only
// what changed. One extension slot holds the GPU back end's own cache.
//
// A source is identified by its shared allocation; an entry holds a
// reference to it, so the identity cannot be reused by another image while
// the entry lives. The lists are locked only for lookups, stores and
// reports, never while a stage computes.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "pipeline/prepare.h"
#include "raster/image.h"

namespace osprane::pipeline {

using SharedImage = std::shared_ptr<const raster::Image<raster::Rgb>>;

struct CacheEntry {
  prepare::Planes planes;
  SharedImage source;  // identity of the source; kept alive by the entry
  SharedImage linear;  // the sampled image
  std::uint64_t key = 0;  // the plan's sample key
  std::uint64_t nr_key = 0;
  SharedImage nr;  // the noise-reduced linear image; absent without one
};

// What a lookup hands out: shared images and a copy of the planes.
struct CacheHit {
  SharedImage linear;
  std::uint64_t nr_key = 0;
  SharedImage nr;
  prepare::Planes planes;
};

class StageCache {
 public:
  explicit StageCache(std::uint64_t limit) : limit_(limit) {}

  // The first entry with this sample key for this very source allocation.
  std::optional<CacheHit> lookup(std::uint64_t key, const SharedImage& source) const;
  // Replaces the entry of the same key and source, appends the new one and
  // drops the oldest while more than the limit remain.
  void store(CacheEntry entry);
  // Pixel bytes of the distinct images held: 12 per pixel of each linear
  // and noise-reduced image, 4 per pixel of each one-channel plane.
  std::uint64_t bytes() const;
  std::size_t size() const;
  void clear();
  std::uint64_t limit() const { return limit_; }

  // The value of type T in the extension slot, made (replacing a value of
  // another type) when there is none.
  template <class T>
  std::shared_ptr<T> extension() {
    std::lock_guard lock(slot_mutex_);
    if (auto* held = std::any_cast<std::shared_ptr<T>>(&slot_)) return *held;
    auto made = std::make_shared<T>();
    slot_ = made;
    return made;
  }
  template <class T>
  std::shared_ptr<T> peek_extension() const {
    std::lock_guard lock(slot_mutex_);
    if (const auto* held = std::any_cast<std::shared_ptr<T>>(&slot_)) return *held;
    return nullptr;
  }

 private:
  mutable std::mutex slot_mutex_;
  std::any slot_;
  mutable std::mutex entries_mutex_;
  std::vector<CacheEntry> entries_;
  std::uint64_t limit_ = 0;
};

}  // namespace osprane::pipeline
