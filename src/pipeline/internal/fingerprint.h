// Content keys of linear RGB images that sample a fixed set of pixels
// instead of hashing them all, and the small process-wide caches keyed by
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "raster/image.h"

namespace osprane::pipeline::internal {

// Pixels sampled by the fingerprint.
inline constexpr std::uint64_t kFingerprintSamples = 512;

// FNV-1a over the size and the bit patterns of 512 pixels spread over the
// image (index (i · 0x9E3779B1 xor i) modulo the pixel count), each channel
// folded in as one 32-bit word, red first.
std::uint64_t fingerprint(const raster::Image<raster::Rgb>& image);

// At most N (key, value) entries, oldest first, behind one mutex that is held
// only for a lookup or an insertion, never while a value is computed. Two
// threads missing on one key both compute and both insert; the older entry
// is then found first.
template <class V, std::size_t N>
class KeyedCache {
 public:
  std::optional<V> find(std::uint64_t key) const {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : entries_) {
      if (k == key) return v;
    }
    return std::nullopt;
  }
  void insert(std::uint64_t key, V value) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(key, std::move(value));
    if (entries_.size() > N) entries_.pop_front();
  }
  template <class Compute>
  V get_or_compute(std::uint64_t key, Compute&& compute) {
    if (auto hit = find(key)) return std::move(*hit);
    V value = compute();
    insert(key, value);
    return value;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, V>> entries_;
};

}  // namespace osprane::pipeline::internal
