// The looks commands' hand-off to the interchange readers.
#include <span>

#include "engine/cmd/internal/looks_common.h"
#include "engine/interchange/preset_import.h"
#include "engine/interchange/profile_refs.h"
#include "engine/interchange/zip.h"

namespace osprane::engine::cmd {

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> looks_zip_entries(
    std::string_view bytes) {
  auto entries = preset_import::read_zip(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(entries->size());
  for (auto& entry : *entries) {
    out.emplace_back(std::move(entry.name), std::string(entry.bytes.begin(), entry.bytes.end()));
  }
  return out;
}

std::optional<std::string> looks_group_from_dir(std::string_view folder) {
  return preset_import::group_from_dir(folder);
}

void looks_refresh_profile_refs(Session& session) { profile_refs::refresh(session); }

}  // namespace osprane::engine::cmd
