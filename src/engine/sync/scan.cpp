#include "engine/sync/scan.h"

#include <sys/stat.h>

#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "catalog/folders.h"
#include "engine/cmd/library_view.h"
#include "engine/import/job.h"
#include "engine/session.h"

namespace osprane::engine::sync {

namespace {

namespace fs = std::filesystem;
using catalog::model::PhotoId;
using catalog::model::PhotoPtr;

Seen scan_seen(walk::EntryKind kind) {
  switch (kind) {
    case walk::EntryKind::File:
      return Seen::File;
    case walk::EntryKind::Folder:
      return Seen::Folder;
    case walk::EntryKind::Other:
      break;
  }
  return Seen::Other;
}

std::string scan_hash_key(const std::string& hash) { return hash.substr(0, hash.find(':')); }

// Old path to new path for the missing photos whose file turned up
// elsewhere in the folder tree: by content hash first, else by a unique
// (size, width, height).
std::map<std::string, std::string> scan_find_moved(const FolderChanges& changes, const catalog::Catalog& catalog,
                                                   const std::vector<import::ImportCandidate>& candidates,
                                                   const import::ProbeCache& probe_cache) {
  std::map<std::string, std::string> moved;
  std::vector<PhotoPtr> gone;
  std::unordered_set<std::string> seen_paths;
  for (const FolderPhoto& missing : changes.missing) {
    if (!seen_paths.insert(missing.path).second) continue;
    if (auto photo = catalog.photo(missing.id)) gone.push_back(std::move(photo));
  }
  std::vector<const import::ImportCandidate*> fresh;
  for (const auto& c : candidates) {
    if (!c.error && c.duplicate != std::optional<std::string>("path")) fresh.push_back(&c);
  }
  std::unordered_map<std::string, std::deque<std::string>> by_hash;
  for (const PhotoPtr& photo : gone) {
    if (photo->content_hash) by_hash[scan_hash_key(*photo->content_hash)].push_back(*photo->source.path());
  }
  std::unordered_set<std::string> taken;
  if (!by_hash.empty()) {
    for (const auto* c : fresh) {
      const auto probe = probe_cache.find(c->path);
      if (probe == probe_cache.end() || !probe->second.content_hash) continue;
      auto queue = by_hash.find(scan_hash_key(*probe->second.content_hash));
      if (queue == by_hash.end() || queue->second.empty()) continue;
      moved[queue->second.front()] = c->path;
      taken.insert(c->path);
      queue->second.pop_front();
    }
  }
  using Facts = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>;
  std::map<Facts, std::pair<std::vector<std::string>, std::vector<std::string>>> by_facts;
  for (const PhotoPtr& photo : gone) {
    if (photo->content_hash || photo->file_size == 0 || photo->width == 0 || photo->height == 0) continue;
    by_facts[{photo->file_size, photo->width, photo->height}].first.push_back(*photo->source.path());
  }
  if (!by_facts.empty()) {
    for (const auto* c : fresh) {
      if (taken.contains(c->path) || c->file_size == 0 || c->width == 0 || c->height == 0) continue;
      if (auto it = by_facts.find({c->file_size, c->width, c->height}); it != by_facts.end()) {
        it->second.second.push_back(c->path);
      }
    }
    for (const auto& [facts, sides] : by_facts) {
      if (sides.first.size() == 1 && sides.second.size() == 1) moved[sides.first.front()] = sides.second.front();
    }
  }
  return moved;
}

}  // namespace

std::string offline_message(std::string_view path) {
  return std::string(path) + " is not there (moved, renamed, or on a disk that isn't connected)";
}

std::expected<SyncInput, EngineError> SyncInput::make(Session& session, std::string_view path, bool disk) {
  const std::string trimmed(base::trim_white_space(path));
  if (trimmed.empty()) return std::unexpected(EngineError::message("missing `path`"));
  if (catalog::folders::is_startup_disk(trimmed)) {
    return std::unexpected(EngineError::message("choose a folder, not the whole startup disk"));
  }
  catalog::query::Filter only_folder;
  only_folder.library_folder = trimmed;
  std::vector<PhotoId> photos = session.catalog.query(only_folder, catalog::query::Sort{});
  if (photos.empty()) {
    return std::unexpected(EngineError::message(trimmed + ": no photo in the library was imported from it"));
  }
  if (!disk && (catalog::folders::is_disk_root(trimmed) || cmd::covers_other_disks(session, trimmed, photos))) {
    return std::unexpected(
        EngineError::message(trimmed + " is a whole disk or holds disks: pass `disk: true` to synchronize it"));
  }
  SyncInput input;
  input.naming = session.xmp_naming;
  const std::string paths[] = {trimmed};
  input.scan = std::move(import::ScanInput::create(session, paths).first);
  input.path = trimmed;
  input.photos = std::move(photos);
  return input;
}

FolderChanges scan_with(SyncInput input, SyncProgress& progress) {
  FolderChanges changes;
  changes.path = input.path;
  // The scan input goes to the import scan below; this handle keeps the
  // catalog copy alive for the checks and the comparison.
  const std::shared_ptr<const catalog::Catalog> shared_catalog =
      input.scan.catalog ? input.scan.catalog : std::make_shared<const catalog::Catalog>();
  const catalog::Catalog& catalog = *shared_catalog;
  for (const PhotoId id : input.photos) {
    if (auto photo = catalog.photo(id)) changes.photos.push_back(std::move(photo));
  }
  std::error_code ec;
  if (!fs::is_directory(input.path, ec)) {
    changes.offline = true;
    return changes;
  }
  std::vector<PhotoId> ids;
  for (const PhotoPtr& photo : changes.photos) ids.push_back(photo->id);
  const auto namings = sidecar::namings_in(catalog, input.naming, ids);
  std::vector<PhotoAndNaming> pairs;
  for (std::size_t i = 0; i < changes.photos.size(); ++i) pairs.emplace_back(changes.photos[i], namings[i]);
  progress.total.store(pairs.size());

  Listing listing;
  const import::ListingCallback recorder = [&listing](const fs::path& folder,
                                                      const std::vector<import::ListedEntry>& entries, bool complete) {
    std::vector<std::pair<std::string, Seen>> named;
    named.reserve(entries.size());
    for (const auto& entry : entries) named.emplace_back(entry.path.filename().native(), scan_seen(entry.kind));
    listing.record(folder, named, complete);
  };
  const std::string chosen[] = {input.path};
  const auto expansion =
      import::expand_noting(chosen, input.scan.library, import::kWalkLevels, import::kWalkEntries, &recorder);

  // The photo checks run beside the import scan; the listing is complete
  // and read-only from here on.
  std::vector<Check> checks;
  std::exception_ptr check_failure;
  std::optional<std::thread> checker;
  const auto run_checks = [&] {
    try {
      checks = check_photos(pairs, catalog, listing, progress);
    } catch (...) {
      check_failure = std::current_exception();
    }
  };
  try {
    checker.emplace(run_checks);
  } catch (const std::system_error&) {
    // Without a thread of its own the checks run here, before the scan.
    run_checks();
  }
  import::ScanOutput output = import::scan_files(std::move(input.scan), expansion.paths, progress.scan);
  if (checker) checker->join();
  if (check_failure) std::rethrow_exception(check_failure);
  base::log_debug("osprane_engine::sync",
                  base::format("synchronize: {} folders listed; the disk was asked {} times about the library's photos",
                               listing.folder_count(), listing.disk_asks()));

  for (std::size_t i = 0; i < pairs.size() && i < checks.size(); ++i) {
    const auto& photo = *pairs[i].first;
    if (!photo.source.path() || photo.deleted || photo.local) continue;
    if (checks[i] == Check::Missing) changes.missing.push_back({photo.id, *photo.source.path()});
    if (checks[i] == Check::News) changes.metadata.push_back({photo.id, *photo.source.path()});
  }
  const auto moved = scan_find_moved(changes, catalog, output.candidates, output.probe_cache);
  std::unordered_set<std::string> moved_to;
  for (const auto& [from, to] : moved) moved_to.insert(to);
  for (auto& c : output.candidates) {
    if (moved_to.contains(c.path)) continue;
    if (!c.duplicate) {
      (c.error ? changes.unreadable : changes.new_files).push_back(std::move(c));
      continue;
    }
    if (*c.duplicate == "path") {
      const auto existing = c.existing ? catalog.photo(*c.existing) : PhotoPtr{};
      if (existing && existing->local && !existing->deleted) {
        c.duplicate.reset();
        c.existing.reset();
        changes.new_files.push_back(std::move(c));
      }
      continue;
    }
    ++changes.duplicates;
  }
  std::vector<FolderPhoto> still_missing;
  for (auto& missing : changes.missing) {
    if (auto it = moved.find(missing.path); it != moved.end()) {
      changes.moved.push_back({missing.id, missing.path, it->second});
    } else {
      still_missing.push_back(std::move(missing));
    }
  }
  changes.missing = std::move(still_missing);
  changes.probe_cache = std::move(output.probe_cache);
  return changes;
}

std::expected<FolderChanges, EngineError> scan(Session& session, std::string_view path, bool disk) {
  auto input = SyncInput::make(session, path, disk);
  if (!input) return std::unexpected(std::move(input.error()));
  SyncProgress progress;
  FolderChanges changes = scan_with(std::move(*input), progress);
  if (changes.offline) return std::unexpected(EngineError::message(offline_message(changes.path)));
  return changes;
}

}  // namespace osprane::engine::sync
