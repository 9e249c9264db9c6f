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

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// `path` begins with `root`, component by component.
bool begins_with(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) return true;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

struct WalkItem {
  fs::path path;
  std::size_t depth = 0;
  bool folder = false;
};

struct FolderWalk {
  const std::optional<fs::path>& skip;
  std::optional<fs::path> skip_canonical;
  std::size_t levels;
  std::size_t limit;
  const ListingCallback* callback;
  std::size_t count = 0;
  bool truncated = false;
  std::set<fs::path> visited;

  bool left_out(const fs::path& folder) const {
    if (!skip) return false;
    if (folder == *skip) return true;
    if (!skip_canonical) return false;
    auto resolved = canonical_or_none(folder);
    return resolved && begins_with(*resolved, *skip_canonical);
  }

  // Lists one folder; its children in ascending order.
  std::vector<WalkItem> list(const fs::path& folder, std::size_t depth) {
    std::vector<WalkItem> children;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return children;
    const int dir_fd = ::dirfd(dir);
    bool complete = true;
    std::vector<ListedEntry> reported;
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) complete = false;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (count >= limit) {
        truncated = true;
        complete = false;
        break;
      }
      ++count;
      const bool hidden = name.front() == '.';
      if (hidden && !callback) continue;
      fs::path path = folder / std::string(name);
      // The entry's own type; DT_UNKNOWN asks the file system.
      int type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
      }
      if (callback) {
        const walk::EntryKind kind = type == DT_DIR ? walk::EntryKind::Folder
                                     : (type == DT_LNK || type == DT_UNKNOWN) ? walk::EntryKind::Other
                                                                               : walk::EntryKind::File;
        reported.push_back({path, kind});
      }
      if (hidden || type == DT_UNKNOWN) continue;
      if (type == DT_LNK) {
        struct stat target {};
        if (::stat(path.c_str(), &target) != 0) {
          children.push_back({std::move(path), depth + 1, false});  // a broken link counts as a file
        } else if (S_ISDIR(target.st_mode)) {
          auto resolved = canonical_or_none(path);
          if (resolved && visited.insert(*resolved).second) children.push_back({std::move(path), depth + 1, true});
        } else {
          children.push_back({std::move(path), depth + 1, false});
        }
        continue;
      }
      const bool is_folder = type == DT_DIR;
      children.push_back({std::move(path), depth + 1, is_folder});
    }
    ::closedir(dir);
    if (callback) (*callback)(folder, reported, complete);
    std::sort(children.begin(), children.end(), [](const WalkItem& a, const WalkItem& b) {
      return a.path.filename().native() < b.path.filename().native();
    });
    return children;
  }

  void walk(const fs::path& chosen, std::vector<std::string>& out) {
    if (auto resolved = canonical_or_none(chosen)) visited.insert(*resolved);
    if (skip) skip_canonical = canonical_or_none(*skip);
    std::vector<WalkItem> stack{{chosen, 0, true}};
    while (!stack.empty()) {
      WalkItem item = std::move(stack.back());
      stack.pop_back();
      if (!item.folder) {
        if (is_supported(item.path)) out.push_back(path_text(item.path));
        continue;
      }
      if (left_out(item.path)) continue;
      if (item.depth >= levels) {
        truncated = true;
        continue;
      }
      std::vector<WalkItem> children = list(item.path, item.depth);
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    }
  }
};

}  // namespace

Expansion expand_noting(std::span<const std::string> chosen, const std::optional<fs::path>& skip, std::size_t levels,
                        std::size_t entries, const ListingCallback* callback) {
  Expansion result;
  std::vector<std::string> found;
  for (const std::string& text : chosen) {
    const fs::path path(text);
    if (skip && path == *skip) continue;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      found.push_back(text);
      continue;
    }
    FolderWalk walk{skip, std::nullopt, levels, entries, callback, 0, false, {}};
    walk.walk(path, found);
    if (walk.truncated) {
      base::log_warn(kImportTarget,
                     base::format("import: stopped looking in {} after {} entries (limits: {} entries, {} folder levels)",
                                  text, walk.count, entries, levels));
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
