// What importing chosen paths would do, file by file, without changing
// anything: path and content duplicates from the catalog, probe results
// for the rest. Probing fans out to at most 8 threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "engine/files.h"
#include "engine/import/candidate.h"
#include "engine/import/job.h"

namespace osprane::engine::import {

struct ScanInput {
  std::optional<std::filesystem::path> library;
  std::shared_ptr<const catalog::Catalog> catalog;
  // Taken from the session, which keeps an empty map meanwhile.
  ProbeCache probe_cache;
  ProbeHook probe_hook;

  // The input and an owned copy of the paths.
  static std::pair<ScanInput, std::vector<std::string>> create(Session& session,
                                                               std::span<const std::string> paths);
};

// Shared between a scanning thread and whoever shows its progress.
struct ScanProgress {
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // Files not matched by path, and of these the ones answered so far.
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> done{0};
};

struct ScanOutput {
  // One per scanned file, in file order.
  std::vector<ImportCandidate> candidates;
  // The successful probe results, for the caller to give back.
  ProbeCache probe_cache;
};

// Expands the chosen paths (leaving out the library) and scans the files.
ScanOutput scan_with(ScanInput input, std::span<const std::string> chosen, ScanProgress& progress);
// Scans an already expanded file list.
ScanOutput scan_files(ScanInput input, std::span<const std::string> files, ScanProgress& progress);
// The whole scan on the calling thread; the probe cache goes back to the
// session.
std::vector<ImportCandidate> scan(Session& session, std::span<const std::string> chosen);

// One result per path, in path order. Anything that is not a regular file
// fails with "not a regular file" without being opened for reading.
// Without a hook each path gets its upper-cased extension as format.
std::vector<files::ProbeResult> probe_all(const ProbeHook& hook, std::span<const std::string> paths,
                                          std::atomic<std::uint64_t>& done, const std::atomic<bool>& cancel);
std::vector<files::ProbeResult> probe_with(const ProbeHook& hook, std::span<const std::string> paths);
std::vector<files::ProbeResult> probe_paths(const Session& session, std::span<const std::string> paths);

// How many threads per-file work fans out to for `items` items: the
// machine's parallelism (4 when unknown) capped at 8, at most the items.
std::size_t fan_out(std::size_t items);

// Why a path cannot be imported as a file: "not a regular file" for a
// folder, pipe, device or socket (links followed); the system's message
// when it cannot be examined; none for a regular file. Never blocks.
std::optional<std::string> not_regular(const std::string& path);

}  // namespace osprane::engine::import
