// The two-level preview cache: rendered previews and thumbnails as shared
// 8-bit RGBA images under a Hash128 key, in a memory LRU with a byte budget
// and, optionally, in a DiskCache folder. A generation number lets the
// owner invalidate everything at once while render jobs still run: a job
// stores only under the generation it read. Deferred disk writes go to one
// writer thread so render workers do not encode JPEG files.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "preview/channel.h"
#include "preview/disk.h"
#include "preview/hash.h"
#include "preview/lru.h"

namespace osprane::preview {

using SharedImage = std::shared_ptr<const RgbaImage>;

// Bytes of images waiting for the writer thread at most; a deferred write
// beyond it stays in memory only.
inline constexpr std::size_t MAX_PENDING_BYTES = 128ull << 20;
// The value generation() reports for a retired cache.
inline constexpr std::uint64_t RETIRED_GENERATION = UINT64_MAX;

// width × height × 4 + 64: an image's share of the memory budget.
std::size_t image_bytes(const RgbaImage& image);

class PreviewCache {
 public:
  PreviewCache(std::size_t memory_budget, std::optional<std::pair<std::filesystem::path, std::uint64_t>> disk);
  static std::shared_ptr<PreviewCache> memory(std::size_t memory_budget);
  static std::shared_ptr<PreviewCache> with_disk(std::size_t memory_budget, std::filesystem::path folder,
                                                 std::uint64_t disk_budget);
  PreviewCache(const PreviewCache&) = delete;
  PreviewCache& operator=(const PreviewCache&) = delete;

  // The current generation; RETIRED_GENERATION once retired.
  std::uint64_t generation() const;

  SharedImage get_at(std::uint64_t generation, const Hash128& key);
  SharedImage get(const Hash128& key) { return get_at(generation(), key); }
  // Stores in memory and writes to disk on the calling thread.
  void put_at(std::uint64_t generation, const Hash128& key, SharedImage image);
  // Stores in memory now and queues the disk write for the writer thread,
  // which holds the cache only weakly.
  static void put_deferred_at(const std::shared_ptr<PreviewCache>& cache, std::uint64_t generation,
                              const Hash128& key, SharedImage image);

  // Empties both levels and moves to the next generation. Touches the disk:
  // not for the UI thread.
  void clear();
  // Empties memory and retires the cache for good.
  void retire();
  void set_mem_budget(std::size_t bytes);
  // (entries, bytes) of the memory level.
  std::pair<std::size_t, std::size_t> mem_usage() const;
  std::optional<std::uint64_t> oldest_tick() const;
  // May remove the last entry, unlike the budget eviction.
  std::optional<std::size_t> evict_oldest();

  // The disk level, or null for a memory-only cache.
  DiskCache* disk() { return disk_.get(); }

  // Bytes queued for the writer thread (for tests and reports).
  std::size_t pending_bytes() const { return pending_->load(); }
  // Adds to the pending count as if writes were queued (tests only).
  void add_pending_for_test(std::size_t bytes) { pending_->fetch_add(bytes); }

 private:
  struct Write {
    Hash128 key;
    std::uint64_t generation;
    std::size_t size;
    SharedImage image;
  };
  static void writer_loop(Receiver<Write> receiver, std::weak_ptr<PreviewCache> cache,
                          std::shared_ptr<std::atomic<std::size_t>> pending);

  std::unique_ptr<DiskCache> disk_;
  std::shared_ptr<std::atomic<std::size_t>> pending_ = std::make_shared<std::atomic<std::size_t>>(0);
  mutable std::shared_mutex generation_mutex_;
  std::optional<std::uint64_t> generation_{0};
  mutable std::mutex memory_mutex_;
  Lru<Hash128, SharedImage> memory_;
  std::mutex writer_mutex_;
  std::optional<Sender<Write>> writer_;
};

}  // namespace osprane::preview
