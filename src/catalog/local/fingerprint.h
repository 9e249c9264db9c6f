// The fingerprint of a photo record and the scan for untouched local copies.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "base/hash.h"
#include "catalog/model/photo.h"

namespace osprane::catalog::local {

// The fingerprint sink: FNV-1a 64 over the bytes written.
using Fnv = base::Fnv;

// The folder of the photo's file in folder-key form: nothing for a demo
// scene or a key without "/"; "/" when the only "/" comes first.
std::optional<std::string> folder_of(const model::Photo& photo);

// The ids of the photos for which Photo::untouched_local holds. From 256
// photos the list is cut into up to 8 contiguous chunks tested on their own
// threads; a worker that fails makes the whole scan fail with its message.
std::expected<std::unordered_set<model::PhotoId>, std::string> untouched_of(std::span<const model::PhotoPtr> photos);

// How untouched_of cuts a list: the number of workers and the chunk size
// (1 worker: the calling thread alone).
struct ScanPlan {
  std::size_t workers = 1;
  std::size_t chunk = 0;
};
ScanPlan plan_scan(std::size_t photos, std::size_t available_threads);

}  // namespace osprane::catalog::local
