#include "preview/cache.h"

#include <thread>

#include "base/log.h"
#include "base/numbers.h"
#include "base/thread_name.h"

namespace osprane::preview {
namespace {

constexpr std::string_view kCacheTarget = "osprane_preview";

}  // namespace

std::size_t image_bytes(const RgbaImage& image) {
  return base::saturating_add(base::checked_mul(base::checked_mul(image.width, image.height).value_or(SIZE_MAX),
                                                std::size_t{4})
                                  .value_or(SIZE_MAX),
                              std::size_t{64});
}

PreviewCache::PreviewCache(std::size_t memory_budget,
                           std::optional<std::pair<std::filesystem::path, std::uint64_t>> disk)
    : memory_(memory_budget) {
  if (disk) disk_ = std::make_unique<DiskCache>(std::move(disk->first), disk->second);
}

std::shared_ptr<PreviewCache> PreviewCache::memory(std::size_t memory_budget) {
  return std::make_shared<PreviewCache>(memory_budget, std::nullopt);
}

std::shared_ptr<PreviewCache> PreviewCache::with_disk(std::size_t memory_budget, std::filesystem::path folder,
                                                      std::uint64_t disk_budget) {
  return std::make_shared<PreviewCache>(memory_budget, std::pair{std::move(folder), disk_budget});
}

std::uint64_t PreviewCache::generation() const {
  std::shared_lock lock(generation_mutex_);
  return generation_.value_or(RETIRED_GENERATION);
}

SharedImage PreviewCache::get_at(std::uint64_t generation, const Hash128& key) {
  std::shared_lock generation_lock(generation_mutex_);
  if (!generation_ || *generation_ != generation) return nullptr;
  {
    std::lock_guard lock(memory_mutex_);
    if (SharedImage* hit = memory_.get(key)) return *hit;
  }
  if (!disk_) return nullptr;
  auto image = disk_->get(key);
  if (!image) return nullptr;
  auto shared = std::make_shared<const RgbaImage>(std::move(*image));
  const std::size_t bytes = image_bytes(*shared);
  std::lock_guard lock(memory_mutex_);
  memory_.insert(key, shared, bytes);
  return shared;
}

void PreviewCache::put_at(std::uint64_t generation, const Hash128& key, SharedImage image) {
  if (!image) return;
  std::shared_lock generation_lock(generation_mutex_);
  if (!generation_ || *generation_ != generation) return;
  if (disk_) disk_->put(key, *image);
  const std::size_t bytes = image_bytes(*image);
  std::lock_guard lock(memory_mutex_);
  memory_.insert(key, std::move(image), bytes);
}

void PreviewCache::put_deferred_at(const std::shared_ptr<PreviewCache>& cache, std::uint64_t generation,
                                   const Hash128& key, SharedImage image) {
  if (!image) return;
  const std::size_t size = image_bytes(*image);
  {
    std::shared_lock generation_lock(cache->generation_mutex_);
    if (!cache->generation_ || *cache->generation_ != generation) return;
    std::lock_guard lock(cache->memory_mutex_);
    cache->memory_.insert(key, image, size);
  }
  if (!cache->disk_) return;
  if (base::saturating_add(cache->pending_->load(), size) > MAX_PENDING_BYTES) {
    base::log_debug(kCacheTarget, "preview cache: disk writes are behind; this one is skipped (the image stays in memory)");
    return;
  }
  std::lock_guard writer_lock(cache->writer_mutex_);
  if (!cache->writer_) {
    auto [sender, receiver] = make_channel<Write>();
    try {
      std::thread(writer_loop, std::move(receiver), std::weak_ptr<PreviewCache>(cache), cache->pending_).detach();
    } catch (const std::system_error&) {
      base::log_warn(kCacheTarget, "preview cache: could not start the writer thread");
      return;
    }
    cache->writer_ = std::move(sender);
  }
  cache->pending_->fetch_add(size);
  if (cache->writer_->send(Write{key, generation, size, std::move(image)})) {
    cache->pending_->fetch_sub(size);
    cache->writer_.reset();
  }
}

void PreviewCache::writer_loop(Receiver<Write> receiver, std::weak_ptr<PreviewCache> weak,
                               std::shared_ptr<std::atomic<std::size_t>> pending) {
  base::set_thread_name("qv-preview-write");
  while (auto write = receiver.recv()) {
    if (auto cache = weak.lock()) {
      std::shared_lock generation_lock(cache->generation_mutex_);
      if (cache->generation_ && *cache->generation_ == write->generation && cache->disk_)
        cache->disk_->put(write->key, *write->image);
    }
    pending->fetch_sub(write->size);
  }
}

void PreviewCache::clear() {
  std::unique_lock generation_lock(generation_mutex_);
  if (!generation_) return;
  std::uint64_t next = *generation_ + 1;
  if (next == RETIRED_GENERATION) next = 0;
  generation_ = next;
  {
    std::lock_guard lock(memory_mutex_);
    memory_.clear();
  }
  if (disk_) disk_->clear();
}

void PreviewCache::retire() {
  std::unique_lock generation_lock(generation_mutex_);
  generation_.reset();
  std::lock_guard lock(memory_mutex_);
  memory_.clear();
}

void PreviewCache::set_mem_budget(std::size_t bytes) {
  std::lock_guard lock(memory_mutex_);
  memory_.set_budget(bytes);
}

std::pair<std::size_t, std::size_t> PreviewCache::mem_usage() const {
  std::lock_guard lock(memory_mutex_);
  return {memory_.len(), memory_.used()};
}

std::optional<std::uint64_t> PreviewCache::oldest_tick() const {
  std::lock_guard lock(memory_mutex_);
  return memory_.oldest_tick();
}

std::optional<std::size_t> PreviewCache::evict_oldest() {
  std::lock_guard lock(memory_mutex_);
  return memory_.pop_oldest();
}

}  // namespace osprane::preview
