// Background preview building and smart previews: rendering the grid
// thumbnail and loupe view of many photos into the preview cache, and
// keeping the library's compact stand-ins (written, repaired, refreshed to
// the current camera look, or discarded) photo by photo under one
// process-wide lock. One build at a time per session; its progress record
// is shared with the threads that run it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/model/ids.h"
#include "engine/activity.h"
#include "engine/media.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd::previews {

using catalog::model::PhotoId;

// Held while one photo's smart-preview file is examined and written.
std::mutex& smart_write_lock();

struct PreviewBuild {
  PreviewBuild(activity::CancelFlag flag, std::string_view kind, std::uint64_t count)
      : cancel(std::move(flag)), what(kind), total(count) {}

  activity::CancelFlag cancel;
  std::string_view what;  // empty for preview building
  const std::uint64_t total;
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> repaired{0};
  std::atomic<bool> finished{false};

  // {cancelled, done, error, failed, repaired, running, total, what}.
  json::Value json() const;
  std::optional<std::string> error() const;
  void set_error(std::string text);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
};

struct SmartCounts {
  std::vector<std::pair<PhotoId, std::string>> failed;
  std::uint64_t built = 0;
  std::uint64_t repaired = 0;
  std::uint64_t refreshed = 0;
  std::uint64_t stale_kept = 0;
  std::uint64_t removed = 0;

  // {built, repaired, refreshed, staleKept, removed, failed: [[id, message]]}.
  json::Value json() const;
};

struct SmartItem {
  PhotoId id = 0;
  std::filesystem::path path;  // sharded layout
  std::optional<media::SourceRef> source;  // none when discarding
  bool fitted = false;  // renders with the fitted camera look: may be stale
};

// The loupe job (a square of the loupe size, framed) and the 512-pixel
// thumbnail, the larger first; none for a photo the catalog lacks.
std::vector<media::RenderJob> jobs_for(Session& session, PhotoId id, bool standard, std::uint64_t edge);

// A quarter of the machine's parallelism (1 below 4), at most 4, at most
// the photos (at least 1), at most 2 for full-size renders.
std::size_t worker_count(std::size_t parallelism, std::uint64_t total, bool full);

// Runs the jobs in order; a later job reuses the source the first decoded.
bool run_photo(std::vector<media::RenderJob>& jobs);

// Runs the lists on `workers` threads (the caller's counting as one), then
// marks the build finished.
void run_all(std::vector<std::vector<media::RenderJob>> lists, const std::shared_ptr<PreviewBuild>& build,
             activity::TaskGuard* task, std::size_t workers);

// Examines and (re)writes or discards each item's file; the counts, or why
// the run could not start.
std::expected<SmartCounts, std::string> smart_run(const std::filesystem::path& folder, bool custom, bool discard,
                                                  const std::vector<SmartItem>& items,
                                                  const std::shared_ptr<PreviewBuild>& build,
                                                  activity::TaskGuard* task);

bool has_smart_preview(const Session& session, PhotoId id);

// {path, default, custom, available, count, bytes}.
json::Value location_json(const Session& session);

// Rewrites the stale files among the items and marks the folder checked.
void refresh_stale(const std::filesystem::path& folder, const std::vector<SmartItem>& items);

}  // namespace osprane::engine::cmd::previews
