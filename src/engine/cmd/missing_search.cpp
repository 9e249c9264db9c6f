// The walk behind the search for missing originals.
#include <filesystem>
#include <system_error>

#include "engine/cmd/missing.h"
#include "engine/import/job.h"

namespace osprane::engine::cmd::missing {

std::expected<FindPlan, std::string> plan_find_missing(const std::vector<FindCandidate>& candidates,
                                                       const std::string& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::unexpected(folder + ": not a folder");
  std::vector<std::string> walked;
  // Nothing missing: the folder is not walked at all.
  const bool any_missing =
      std::any_of(candidates.begin(), candidates.end(), [](const FindCandidate& c) { return !exists_on_disk(c.path); });
  if (any_missing) {
    const std::string chosen[] = {folder};
    walked = import::expand_noting(chosen, std::nullopt, import::kWalkLevels, import::kWalkEntries, nullptr).paths;
  }
  return plan_find_in(candidates, walked, exists_on_disk);
}

}  // namespace osprane::engine::cmd::missing
