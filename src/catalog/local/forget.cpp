#include "catalog/local/forget.h"

#include <algorithm>
#include <optional>
#include <set>

#include "catalog/local/fingerprint.h"
#include "catalog/stacks.h"

namespace osprane::catalog::local {

std::vector<Op> ForgetPlan::ops() const {
  std::vector<Op> out;
  for (const std::string& folder : unbrowsed_folders) out.emplace_back(ops::SetBrowsed{folder, browse_time});
  for (std::size_t i = 0; i < forgotten.size(); i += kForgetBatch) {
    ops::Batch batch;
    const std::size_t end = std::min(forgotten.size(), i + kForgetBatch);
    batch.ops.reserve(end - i);
    for (std::size_t j = i; j < end; ++j) batch.ops.emplace_back(ops::RemovePhoto{forgotten[j]});
    out.emplace_back(std::move(batch));
  }
  for (const std::string& folder : stale_folders) out.emplace_back(ops::SetBrowsed{folder, std::nullopt});
  return out;
}

std::expected<ForgetPlan, std::string> forget_local_plan(const Catalog& catalog, std::string_view now,
                                                         std::uint32_t days,
                                                         base::FunctionRef<bool(const model::Photo&)> keep) {
  const std::optional<std::int64_t> now_seconds = stacks::iso_seconds(now);
  const std::int64_t age_limit = static_cast<std::int64_t>(days) * 86400;
  const std::set<model::PhotoId> referenced = catalog.referenced();
  const auto& browsed = catalog.data().browsed;

  // Whether a folder's Local records are old enough to forget.
  auto old_enough = [&](const std::string& folder) {
    const auto it = browsed.find(folder);
    if (it == browsed.end() || days == 0 || !now_seconds) return false;
    const auto at = stacks::iso_seconds(it->second);
    return at && *now_seconds - *at >= age_limit;
  };

  std::vector<model::PhotoPtr> candidates;
  for (const auto& [id, photo] : catalog.photos()) {
    if (!photo->local || referenced.contains(id)) continue;
    const auto folder = folder_of(*photo);
    if (folder && old_enough(*folder)) candidates.push_back(photo);
  }
  auto untouched = untouched_of(candidates);
  if (!untouched) return std::unexpected(std::move(untouched.error()));

  ForgetPlan plan;
  plan.browse_time = std::string(now);
  std::set<std::string, base::ByteLess> unbrowsed;
  std::set<std::string, base::ByteLess> holding;  // folders that keep a Local record
  for (const auto& [id, photo] : catalog.photos()) {
    if (!photo->local) continue;
    ++plan.local_seen;
    const auto folder = folder_of(*photo);
    if (!folder) {
      ++plan.kept_in_use;
      continue;
    }
    if (!browsed.contains(*folder)) {
      unbrowsed.insert(*folder);
      ++plan.kept_recent;
    } else if (!old_enough(*folder)) {
      ++plan.kept_recent;
    } else if (referenced.contains(id) || keep(*photo)) {
      ++plan.kept_in_use;
    } else if (untouched->contains(id)) {
      plan.forgotten.push_back(id);
      continue;
    } else {
      ++plan.kept_touched;
    }
    holding.insert(*folder);
  }
  plan.unbrowsed_folders.assign(unbrowsed.begin(), unbrowsed.end());
  for (const auto& [folder, at] : browsed) {
    if (!holding.contains(folder)) plan.stale_folders.push_back(folder);
  }
  return plan;
}

std::expected<std::vector<model::PhotoId>, std::string> forgettable_local(const Catalog& catalog,
                                                                          std::span<const model::PhotoId> ids) {
  const std::set<model::PhotoId> referenced = catalog.referenced();
  std::vector<model::PhotoPtr> candidates;
  for (model::PhotoId id : ids) {
    if (referenced.contains(id)) continue;
    if (auto photo = catalog.photo(id); photo && photo->local) candidates.push_back(photo);
  }
  auto untouched = untouched_of(candidates);
  if (!untouched) return std::unexpected(std::move(untouched.error()));
  std::vector<model::PhotoId> out;
  for (model::PhotoId id : ids) {
    if (untouched->contains(id)) out.push_back(id);
  }
  return out;
}

}  // namespace osprane::catalog::local
