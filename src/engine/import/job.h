// One import run and the walk that turns the files and folders a user chose
// into photo files: the walk's limits, its listing callback for folder
// synchronisation, and the job that carries a run from its first batch to
// its commit.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/model/ids.h"
#include "engine/error.h"
#include "engine/files.h"
#include "engine/import/options.h"
#include "engine/sidecar/naming.h"
#include "engine/walk/walk.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::import {

struct Prepared;

// Every walk stops at these: folder levels below a chosen folder, and
// directory entries per chosen folder.
inline constexpr std::size_t kWalkLevels = 32;
inline constexpr std::size_t kWalkEntries = 1'000'000;

// One entry of a listed folder as the listing callback reports it.
struct ListedEntry {
  std::filesystem::path path;
  walk::EntryKind kind = walk::EntryKind::Other;
};

// Called once per listed folder with its reported entries (hidden ones
// included) and whether every entry could be read within the limits.
using ListingCallback =
    std::function<void(const std::filesystem::path& folder, const std::vector<ListedEntry>& entries, bool complete)>;

struct Expansion {
  std::vector<std::string> paths;
  // A walk stopped at one of its limits.
  bool truncated = false;
};

// The chosen paths as photo files: folders walked depth-first in ascending
// path order (hidden entries passed over, links to folders followed once,
// the skip folder left out), other paths passed through as given; each
// text once, at its first position.
Expansion expand_noting(std::span<const std::string> chosen, const std::optional<std::filesystem::path>& skip,
                        std::size_t levels, std::size_t entries, const ListingCallback* callback);

// expand_noting with the standard limits and no callback.
std::vector<std::string> expand(std::span<const std::string> chosen, const std::optional<std::filesystem::path>& skip);

// The current UTC time as 2024-05-17T09:03:07.
std::string system_clock();

// How many files one prepared batch holds: max(8, 2 x min(cores, 8)).
std::size_t batch_size();

// The session's probe function, shared with whoever holds a copy.
using ProbeHook = std::shared_ptr<const files::Prober>;
// Converts a copied raw to DNG; the DNG written, or why not.
using DngConvert =
    std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path& raw)>;
using DngHook = std::shared_ptr<const DngConvert>;
// Probe results by file path.
using ProbeCache = std::map<std::string, files::ProbeInfo>;
using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The probe function of the session: the one installed in its media cache,
// else with file access the file-system probe; none without either.
ProbeHook session_probe_hook(const Session& session);

// The library folder when the library is kept on disk.
std::optional<std::filesystem::path> library_on_disk(const Session& session);

// One import run. Made on the thread that owns the session, then used by
// one thread; only the counters and the hooks are shared.
struct ImportJob {
  ImportOptions options;
  std::string import_time;
  std::optional<std::filesystem::path> library;
  std::optional<std::filesystem::path> destination;
  // The session's catalog as it was; the first batch builds the indexes.
  std::optional<catalog::Catalog> catalog;
  bool fresh = false;
  // Path text to (photo, the photo is Local).
  std::unordered_map<std::string, std::pair<catalog::model::PhotoId, bool>> path_index;
  // Content hash to the photo that has it; none for files of this job.
  std::unordered_map<std::string, std::optional<catalog::model::PhotoId>> content_index;
  ProbeCache probe_cache;
  Counter found = std::make_shared<std::atomic<std::uint64_t>>(0);
  Counter done = std::make_shared<std::atomic<std::uint64_t>>(0);
  Counter to_probe = std::make_shared<std::atomic<std::uint64_t>>(0);
  Counter probed = std::make_shared<std::atomic<std::uint64_t>>(0);
  ProbeHook probe_hook;
  DngHook dng_hook;
  std::uint64_t rename_counter = 1;
  sidecar::SidecarNaming sidecar_naming = sidecar::SidecarNaming::Stem;
  // The effective mode: a library kept in memory only adds.
  ImportMode mode = ImportMode::Add;

  // Takes the session's probe cache (the session keeps an empty one).
  static std::expected<ImportJob, EngineError> create(Session& session, ImportOptions options);

  // expand() leaving out the library folder; counts the files in found.
  std::vector<std::string> expand(std::span<const std::string> chosen);

  // Decides every file of one batch and runs its transfers (see prepare.h).
  Prepared prepare_files(std::vector<std::string> paths, const CancelFlag& cancel);
};

}  // namespace osprane::engine::import
