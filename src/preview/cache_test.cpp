#include "preview/cache.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "preview/testing/images.h"

namespace osprane::preview {
namespace {

namespace fs = std::filesystem;
using testing::shared_ramp;

Hash128 key(int i) { return Hasher128().u64(static_cast<std::uint64_t>(i)).finish(); }

void wait_for_writer(const PreviewCache& cache) {
  for (int i = 0; i < 2000 && cache.pending_bytes() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(cache.pending_bytes(), 0u);
}

TEST(PreviewCache, MemoryLevelAndGenerations) {
  auto cache = PreviewCache::memory(1 << 20);
  EXPECT_EQ(image_bytes(testing::ramp(10, 10)), 464u);
  const auto g = cache->generation();
  EXPECT_EQ(g, 0u);
  auto image = shared_ramp(10, 10);
  cache->put_at(g, key(1), image);
  EXPECT_EQ(cache->get(key(1)), image);
  EXPECT_EQ(cache->mem_usage(), (std::pair<std::size_t, std::size_t>{1, 464}));
  // A job that read g before a clear stores nothing.
  cache->clear();
  EXPECT_EQ(cache->generation(), 1u);
  EXPECT_EQ(cache->get(key(1)), nullptr);
  cache->put_at(g, key(2), image);
  PreviewCache::put_deferred_at(cache, g, key(3), image);
  EXPECT_EQ(cache->mem_usage().first, 0u);
  EXPECT_EQ(cache->get_at(g, key(2)), nullptr);
  // Retired: nothing is found, even what was in memory.
  cache->put_at(1, key(4), image);
  cache->retire();
  EXPECT_EQ(cache->generation(), RETIRED_GENERATION);
  EXPECT_EQ(cache->get_at(1, key(4)), nullptr);
  cache->clear();  // nothing happens to a retired cache
  EXPECT_EQ(cache->generation(), RETIRED_GENERATION);
}

TEST(PreviewCache, BudgetAndEviction) {
  auto cache = PreviewCache::memory(100);  // smaller than one image
  cache->put_at(0, key(1), shared_ramp(10, 10));
  cache->put_at(0, key(2), shared_ramp(10, 10, 1));
  EXPECT_EQ(cache->mem_usage().first, 1u);
  EXPECT_NE(cache->get(key(2)), nullptr);
  EXPECT_TRUE(cache->oldest_tick().has_value());
  EXPECT_EQ(cache->evict_oldest(), 464u);
  EXPECT_EQ(cache->evict_oldest(), std::nullopt);
  EXPECT_EQ(cache->oldest_tick(), std::nullopt);
  cache->set_mem_budget(10000);
  for (int i = 0; i < 5; ++i) cache->put_at(0, key(i), shared_ramp(10, 10));
  cache->set_mem_budget(1000);
  EXPECT_EQ(cache->mem_usage(), (std::pair<std::size_t, std::size_t>{2, 928}));
}

TEST(PreviewCache, DiskHitsFillMemory) {
  osprane::testing::TempDir dir;
  {
    auto writer = PreviewCache::with_disk(1 << 20, dir.path(), 1 << 30);
    writer->put_at(0, key(1), shared_ramp(32, 16));
  }
  auto cache = PreviewCache::with_disk(1 << 20, dir.path(), 1 << 30);
  auto first = cache->get(key(1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width, 32u);
  EXPECT_EQ(cache->disk()->hits(), 1u);
  EXPECT_EQ(cache->get(key(1)), first);  // from memory now
  EXPECT_EQ(cache->disk()->hits(), 1u);
  EXPECT_EQ(cache->disk()->misses(), 0u);
}

TEST(PreviewCache, DeferredWritesReachTheDiskUnlessCleared) {
  osprane::testing::TempDir dir;
  auto cache = PreviewCache::with_disk(1 << 24, dir.path(), 1 << 30);
  for (int i = 0; i < 20; ++i) PreviewCache::put_deferred_at(cache, 0, key(i), shared_ramp(64, 64));
  EXPECT_EQ(cache->mem_usage().first, 20u);
  wait_for_writer(*cache);
  EXPECT_EQ(cache->disk()->scan().size(), 20u);

  // Queued under generation 0, then cleared: none is on disk afterwards.
  for (int i = 20; i < 60; ++i) PreviewCache::put_deferred_at(cache, 0, key(i), shared_ramp(64, 64));
  cache->clear();
  wait_for_writer(*cache);
  EXPECT_TRUE(cache->disk()->scan().empty());
  EXPECT_EQ(cache->mem_usage().first, 0u);
}

TEST(PreviewCache, DeferredWritesBeyondThePendingCapStayInMemory) {
  osprane::testing::TempDir dir;
  auto cache = PreviewCache::with_disk(1 << 24, dir.path(), 1 << 30);
  cache->add_pending_for_test(MAX_PENDING_BYTES - 100);
  PreviewCache::put_deferred_at(cache, 0, key(1), shared_ramp(10, 10));
  EXPECT_EQ(cache->pending_bytes(), MAX_PENDING_BYTES - 100);
  EXPECT_NE(cache->get(key(1)), nullptr);
  EXPECT_FALSE(fs::exists(cache->disk()->named(key(1), "qvthumb")));
}

TEST(PreviewCache, WriterHoldsTheCacheOnlyWeakly) {
  osprane::testing::TempDir dir;
  std::weak_ptr<PreviewCache> weak;
  {
    auto cache = PreviewCache::with_disk(1 << 24, dir.path(), 1 << 30);
    weak = cache;
    for (int i = 0; i < 10; ++i) PreviewCache::put_deferred_at(cache, 0, key(i), shared_ramp(256, 256));
  }
  // Dropping the owner's reference lets the cache go even with writes queued.
  for (int i = 0; i < 2000 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace osprane::preview
