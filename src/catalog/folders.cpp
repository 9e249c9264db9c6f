#include "catalog/folders.h"

#include "catalog/folder_key.h"

namespace osprane::catalog::folders {

std::optional<std::string> record_key(std::string_view folder) {
  const query::SplitPath split = query::split_path(folder, true);
  if (!split.absolute) return std::nullopt;
  std::string key = query::folder_key(folder);
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace osprane::catalog::folders
