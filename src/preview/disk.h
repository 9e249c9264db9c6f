// The disk level of the preview cache: a folder of JPEG files, one per
// Hash128 key, spread over 256 shard folders, kept within a byte budget by
// deleting the least recently used files, and tagged with CACHEDIR.TAG so
// backup tools skip it. No operation reports an error: a failed read is a
// miss and a failed write simply did not happen.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "preview/hash.h"
#include "raster/image.h"

namespace osprane::preview {

using RgbaImage = raster::Image<raster::Rgba8>;

// The three lines of the cache tag.
inline constexpr std::string_view CACHE_TAG =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This folder holds Osprane's thumbnail cache. It is safe to delete: Osprane renders what it needs again.\n"
    "# See https://bford.info/cachedir/\n";
inline constexpr std::string_view CACHE_TAG_NAME = "CACHEDIR.TAG";
inline constexpr std::string_view TIDY_MARKER_NAME = ".osprane-thumbs";
// Files in the cache folder are outside input: larger ones are not read.
inline constexpr std::uint64_t MAX_CACHE_FILE_BYTES = 256ull << 20;
// A read refreshes a file's time when it is older than this.
inline constexpr std::int64_t TOUCH_AFTER_SECONDS = 604800;
inline constexpr int CACHE_JPEG_QUALITY = 90;

class DiskCache {
 public:
  struct File {
    std::filesystem::path path;
    std::uint64_t length = 0;
    std::filesystem::file_time_type modified{};
  };
  using StopTest = std::function<bool()>;

  // Touches nothing on disk.
  DiskCache(std::filesystem::path root, std::uint64_t budget);
  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // root / hh / <32 hex digits>.<extension>
  std::filesystem::path named(const Hash128& key, std::string_view extension) const;
  // The key whose text form is the path's stem (either case), or nothing.
  static std::optional<Hash128> key_of(const std::filesystem::path& path);

  std::optional<RgbaImage> get(const Hash128& key);
  void put(const Hash128& key, const RgbaImage& image);

  // The total bytes of the cache files, scanned once and then kept.
  std::uint64_t size();
  std::uint64_t budget() const { return budget_.load(std::memory_order_relaxed); }
  // Nothing is pruned until the next write.
  void set_budget(std::uint64_t bytes) { budget_.store(bytes, std::memory_order_relaxed); }
  void clear();
  // Deletes least recently used files until the total is at most 4/5 of
  // the budget.
  void prune();
  // The root exists and has neither the tag nor the converted marker.
  bool needs_tidying() const;
  // Moves files of the older .jpg naming to .qvthumb; the number moved.
  std::size_t take_over_old(const StopTest& stop, const std::function<void(std::size_t, std::size_t)>& progress);

  std::optional<std::vector<File>> scan_until(const StopTest& stop) const;
  std::vector<File> scan() const;

  std::uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  std::uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }
  std::uint64_t writes() const { return writes_.load(std::memory_order_relaxed); }

  // 8-bit RGB decoded, alpha 255 added; nothing for bytes that do not decode.
  static std::optional<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes);
  // Baseline JPEG, quality 90, 4:2:0, alpha dropped; nothing for an image
  // 0 or more than 65535 pixels on a side.
  static std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& image);
  // What prune deletes down to: (budget / 5) × 4.
  static std::uint64_t prune_target(std::uint64_t budget) { return budget / 5 * 4; }
  // The name test of files in a shard folder.
  static bool is_cache_file(std::string_view folder, std::string_view file);

 private:
  std::uint64_t scanned_total() const;
  void add_hit(const Hash128& key);

  std::filesystem::path root_;
  std::atomic<std::uint64_t> budget_;
  std::mutex size_mutex_;
  std::optional<std::uint64_t> size_;
  std::atomic<std::uint64_t> hits_{0};
  std::atomic<std::uint64_t> misses_{0};
  std::atomic<std::uint64_t> writes_{0};
  std::mutex touched_mutex_;
  std::unordered_set<Hash128> touched_;
};

}  // namespace osprane::preview
