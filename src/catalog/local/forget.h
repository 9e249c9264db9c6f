// Forgetting Local records: the photo records made for files of a browsed
// disk folder, removed again when nobody changed them and their folder has
// not been browsed for a number of days. The files on disk are never
// touched; browsing the folder again brings the records back.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "catalog/catalog.h"

namespace osprane::catalog::local {

struct ForgetPlan {
  std::vector<model::PhotoId> forgotten;       // Local records to remove, in id order
  std::vector<std::string> unbrowsed_folders;  // folders to stamp with browse_time, in key order
  std::vector<std::string> stale_folders;      // browse times to drop, in key order
  std::string browse_time;                     // the time of this pass
  std::uint64_t local_seen = 0;
  std::uint64_t kept_recent = 0;   // browsed too recently, never browsed, or an unreadable time
  std::uint64_t kept_touched = 0;  // changed since it was made
  std::uint64_t kept_in_use = 0;   // no folder, referenced, or held by the caller

  // Stamps first, then the removals in batches of at most kForgetBatch, then
  // the dropped browse times.
  std::vector<Op> ops() const;
  friend bool operator==(const ForgetPlan&, const ForgetPlan&) = default;
};

inline constexpr std::size_t kForgetBatch = 2000;

// The plan for the whole library; `keep` is asked only about old enough,
// unreferenced Local records. Fails, forgetting nothing, when the untouched
// scan fails.
std::expected<ForgetPlan, std::string> forget_local_plan(const Catalog& catalog, std::string_view now,
                                                         std::uint32_t days,
                                                         base::FunctionRef<bool(const model::Photo&)> keep);
// The given ids, in order, that are unreferenced, unchanged Local records.
std::expected<std::vector<model::PhotoId>, std::string> forgettable_local(const Catalog& catalog,
                                                                          std::span<const model::PhotoId> ids);

}  // namespace osprane::catalog::local
