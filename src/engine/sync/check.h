// The per-photo questions of a folder scan: is the photo's file still
// there, and does its XMP sidecar say something the library does not?
// Answered from the folder listing where it can, on up to eight threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "engine/import/scan.h"
#include "engine/sidecar/naming.h"
#include "engine/sidecar/read.h"
#include "engine/sync/listing.h"

namespace osprane::engine::sync {

// Sidecars larger than this are never read.
inline constexpr std::uint64_t kSidecarLimit = std::uint64_t{16} << 20;

enum class Check : std::uint8_t {
  // Present and nothing newer to read, not checkable, or not reached.
  Unchanged = 0,
  // Its file is gone.
  Missing = 1,
  // Its sidecar was saved later and says something the library does not.
  News = 2,
};

// Shared by the thread that scans or applies and the one that shows
// progress. The import scan of a folder scan counts into `scan` directly.
struct SyncProgress {
  import::ScanProgress scan;
  // Photos checked (during a run: items handled), and how many there are.
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};

  bool cancelled() const { return scan.cancel && scan.cancel->load(); }
  // (scan done + done, scan total + total), each saturating.
  std::pair<std::uint64_t, std::uint64_t> counts() const;
};

using PhotoAndNaming = std::pair<catalog::model::PhotoPtr, sidecar::SidecarNaming>;

Check check_photo(const catalog::model::Photo& photo, sidecar::SidecarNaming naming, const catalog::Catalog& catalog,
                  const Listing& listing);

// One check per pair, in pair order; pairs not reached before a cancel
// stay Unchanged.
std::vector<Check> check_photos(const std::vector<PhotoAndNaming>& pairs, const catalog::Catalog& catalog,
                                const Listing& listing, SyncProgress& progress);

// The photo's sidecar read in full for a synchronize run; every problem is
// a message naming the sidecar.
std::expected<sidecar::SidecarData, std::string> read_sidecar(const std::string& original,
                                                              sidecar::SidecarNaming naming, int wb_mode);

}  // namespace osprane::engine::sync
