// The looks commands' hand-off to the interchange readers.
#include "engine/cmd/internal/looks_common.h"

namespace osprane::engine::cmd {

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> looks_zip_entries(std::string_view) {
  return std::unexpected(std::string("not a zip file"));
}

std::optional<std::string> looks_group_from_dir(std::string_view folder) {
  if (folder.empty()) return std::nullopt;
  return std::string(folder);
}

void looks_refresh_profile_refs(Session&) {}

}  // namespace osprane::engine::cmd
