#include "engine/import/job.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "catalog/dates.h"
#include "engine/cmd/convert.h"
#include "engine/import/prepare.h"
#include "engine/import/supported.h"
#include "engine/media.h"
#include "engine/session.h"

namespace osprane::engine::import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImportTarget = "osprane_engine::import";

std::string path_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

}  // namespace

Expansion expand_noting(std::span<const std::string> chosen, const std::optional<fs::path>& skip, std::size_t levels,
                        std::size_t entries, const ListingCallback* callback) {
  Expansion result;
  std::vector<std::string> found;
  // The listing as synchronisation reads it: links and entries of unknown
  // type are others, pipes and devices count as files.
  std::optional<walk::FolderObserver> observer;
  if (callback && *callback) {
    observer = [callback](const fs::path& folder, const std::vector<walk::SeenEntry>& seen, walk::FolderEnd end) {
      std::vector<ListedEntry> reported;
      reported.reserve(seen.size());
      for (const walk::SeenEntry& e : seen) {
        walk::EntryKind kind = walk::EntryKind::File;
        if (e.type == walk::EntryType::Folder) kind = walk::EntryKind::Folder;
        else if (e.type == walk::EntryType::Link || e.type == walk::EntryType::Unknown) kind = walk::EntryKind::Other;
        reported.push_back({folder / e.name, kind});
      }
      (*callback)(folder, reported, end.complete());
    };
  }
  const walk::FolderObserver* observer_ptr = observer ? &*observer : nullptr;
  for (const std::string& text : chosen) {
    const fs::path path(text);
    if (skip && path == *skip) continue;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      found.push_back(text);
      continue;
    }
    walk::Walked walked = walk::walk_folders(path, skip, levels, entries, observer_ptr,
                                              [](const fs::path& file) { return is_supported(file); });
    for (fs::path& file : walked.files) found.push_back(path_text(file));
    if (walked.truncated) {
      base::log_warn(kImportTarget,
                     base::format("import: stopped looking in {} after {} entries (limits: {} entries, {} folder levels)",
                                  text, walked.examined, entries, levels));
      result.truncated = true;
    }
  }
  std::unordered_set<std::string> seen;
  seen.reserve(found.size());
  for (std::string& text : found) {
    if (seen.insert(text).second) result.paths.push_back(std::move(text));
  }
  return result;
}

std::vector<std::string> expand(std::span<const std::string> chosen, const std::optional<fs::path>& skip) {
  return expand_noting(chosen, skip, kWalkLevels, kWalkEntries, nullptr).paths;
}

std::string system_clock() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return catalog::dates::civil(seconds < 0 ? 0 : static_cast<std::int64_t>(seconds));
}

std::size_t batch_size() {
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores == 0) return 8;
  return std::max<std::size_t>(8, 2 * std::min<std::size_t>(cores, 8));
}

ProbeHook session_probe_hook(const Session& session) {
  if (session.media && session.media->prober()) return session.media->prober();
  if (!session.file_access) return nullptr;
  static const ProbeHook fs_prober = std::make_shared<const files::Prober>(files::fs_hooks().prober);
  return fs_prober;
}

std::optional<fs::path> library_on_disk(const Session& session) {
  if (session.library) return session.library->dir;
  return std::nullopt;
}

std::expected<ImportJob, EngineError> ImportJob::create(Session& session, ImportOptions options) {
  ImportMode mode = options.mode;
  const bool has_folder = session.library_folder.has_value() || session.library.has_value();
  const std::optional<fs::path> library = library_on_disk(session);
  if (mode != ImportMode::Add) {
    if (has_folder && !library) {
      mode = ImportMode::Add;
    } else if (mode == ImportMode::Move && options.local) {
      return std::unexpected(EngineError::message("browsing a folder never moves its files"));
    }
  }
  std::optional<fs::path> destination;
  if (options.destination && !base::trim_white_space(*options.destination).empty()) {
    destination = fs::path(*options.destination);
  } else if (library) {
    destination = *library / "Originals";
  }
  if (mode != ImportMode::Add && !destination) {
    return std::unexpected(EngineError::message("copying or moving needs a destination folder or an open library"));
  }
  ImportJob job;
  job.import_time = session.clock ? session.clock() : system_clock();
  job.library = library;
  job.destination = std::move(destination);
  job.catalog = session.catalog;
  job.fresh = options.on_deleted == OnDeleted::Fresh;
  job.probe_cache = std::exchange(session.probe_cache, {});
  job.probe_hook = session_probe_hook(session);
  // Raws copied as DNG go through the same writer and proof as the
  // conversion command, without a settings packet.
  static const DngHook dng_writer = std::make_shared<const DngConvert>(
      [](const fs::path& raw) -> std::expected<fs::path, std::string> {
        auto written = cmd::convert::write_dng_with(nullptr, raw.string(), std::string());
        if (!written) return std::unexpected(std::move(written.error()));
        return fs::path(*written);
      });
  job.dng_hook = dng_writer;
  job.rename_counter = std::max<std::uint64_t>(options.rename_start, 1);
  job.sidecar_naming = session.xmp_naming;
  job.mode = mode;
  job.options = std::move(options);
  return job;
}

std::vector<std::string> ImportJob::expand(std::span<const std::string> chosen) {
  std::vector<std::string> files = import::expand(chosen, library);
  found->fetch_add(files.size());
  return files;
}

}  // namespace osprane::engine::import
